#include "jobs/conversion-cache.hpp"

#include "util/regular-file.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

namespace {

// babl drops a cached entry whose pixel count equals the current second modulo
// 100, to time it again; at 100 or more it never does. From 128 x 256 pixels
// on, a conversion builds its lookup table (up to 256 MB) at its first use,
// so the count stays far below that: the tables wait for real use as before.
constexpr char kept_pixel_count[] = "pixels=100";

// Larger files are no cache of babl's (a few hundred entries of a few lines).
constexpr size_t largest_cache_file = 4 << 20;

struct conversion_entry
{
  std::string from, to;
  // Its costs (a tab, then space-separated key=value words), then the tab-led
  // names of the steps of its path, if it has one.
  std::vector<std::string> details;
};

struct conversion_file
{
  std::string header;   // babl's version and path settings; another babl drops the whole file
  std::vector<conversion_entry> entries;
};

std::vector<std::string>
nonempty_lines (const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in (text);
  for (std::string line; std::getline (in, line);)
    {
      if (!line.empty () && line.back () == '\r')
        line.pop_back ();
      if (!line.empty ())
        lines.push_back (line);
    }
  return lines;
}

// babl reads a line by its first character: '#' the header, '-' an entry's
// end, a tab a detail, anything else a format's name.
bool
is_name (const std::string &line)
{
  return line[0] != '#' && line[0] != '-' && line[0] != '\t';
}

bool
well_formed (const std::vector<std::string> &lines)
{
  if (lines.size () < 3 || !is_name (lines[0]) || !is_name (lines[1]) || lines[2][0] != '\t'
      || lines[2].find ('=') == std::string::npos)
    return false;
  return std::all_of (lines.begin () + 3, lines.end (), [] (const std::string &line) {
    return line[0] == '\t' && line.find ('=') == std::string::npos;
  });
}

// The costs line with babl's pixel count replaced by kept_pixel_count.
std::string
with_kept_pixel_count (const std::string &costs)
{
  std::string line = std::string ("\t") + kept_pixel_count;
  std::istringstream words (costs.substr (1));
  for (std::string word; words >> word;)
    if (word.rfind ("pixels=", 0) != 0)
      line += " " + word;
  return line;
}

conversion_file
parse_conversion_file (const std::string &text)
{
  conversion_file file;
  const std::vector<std::string> lines = nonempty_lines (text);
  if (lines.empty () || lines[0][0] != '#')
    return file;
  file.header = lines[0];
  std::vector<std::string> pending;
  for (size_t i = 1; i < lines.size (); i++)
    {
      if (lines[i][0] != '-')
        {
          pending.push_back (lines[i]);
          continue;
        }
      if (well_formed (pending))
        {
          conversion_entry entry { pending[0], pending[1], { with_kept_pixel_count (pending[2]) } };
          entry.details.insert (entry.details.end (), pending.begin () + 3, pending.end ());
          file.entries.push_back (std::move (entry));
        }
      pending.clear ();
    }
  return file;
}

std::optional<std::string>
read_cache_file (const std::string &path)
{
  std::optional<std::string> text = read_regular_file (path.c_str ());
  if (text && text->size () > largest_cache_file)
    return std::nullopt;
  return text;
}

} // namespace

std::string
merged_conversion_cache (const std::string &kept, const std::vector<std::string> &found)
{
  std::vector<conversion_file> found_files;
  for (const std::string &text : found)
    if (conversion_file file = parse_conversion_file (text); !file.header.empty ())
      found_files.push_back (std::move (file));
  conversion_file kept_file = parse_conversion_file (kept);
  const bool kept_babl_found = std::any_of (found_files.begin (), found_files.end (), [&] (const conversion_file &file) {
    return file.header == kept_file.header;
  });
  const std::string header = found_files.empty () || kept_babl_found ? kept_file.header : found_files.front ().header;
  if (header.empty ())
    return {};

  std::vector<const conversion_file *> sources;
  if (kept_file.header == header)
    sources.push_back (&kept_file);
  for (const conversion_file &file : found_files)
    if (file.header == header)
      sources.push_back (&file);

  // babl stops reading its cache at an entry it already holds.
  std::set<std::pair<std::string, std::string>> held;
  std::string text = header + "\n";
  for (const conversion_file *file : sources)
    for (const conversion_entry &entry : file->entries)
      {
        if (!held.insert ({ entry.from, entry.to }).second)
          continue;
        text += entry.from + "\n" + entry.to + "\n";
        for (const std::string &line : entry.details)
          text += line + "\n";
        text += "----\n";
      }
  return text;
}

std::string
conversion_cache_path (const std::string &root)
{
  return root + "/cache/babl/babl-fishes";
}

void
keep_found_conversions (const std::string &template_root, const std::vector<std::string> &job_roots)
{
  // Runs side by side may end at once; a run copying the template meanwhile
  // reads the old file or the new one, never a part.
  const int lock = open ((template_root + "/conversions.lock").c_str (), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                         0600);
  if (lock < 0)
    return;
  if (flock (lock, LOCK_EX) == 0)
    {
      const std::string path = conversion_cache_path (template_root);
      const std::string kept = read_cache_file (path).value_or ("");
      std::vector<std::string> found;
      for (const std::string &root : job_roots)
        if (std::optional<std::string> text = read_cache_file (conversion_cache_path (root)))
          found.push_back (std::move (*text));
      const std::string merged = merged_conversion_cache (kept, found);
      std::string written = template_root + "/conversions-XXXXXX";
      if (!merged.empty () && merged != kept && g_mkdir_with_parents ((template_root + "/cache/babl").c_str (), 0700) == 0)
        if (const int fd = g_mkstemp_full (written.data (), O_WRONLY | O_CLOEXEC, 0600); fd >= 0)
          {
            const bool whole = write (fd, merged.data (), merged.size ()) == static_cast<ssize_t> (merged.size ());
            if (close (fd) != 0 || !whole || rename (written.c_str (), path.c_str ()) != 0)
              g_unlink (written.c_str ());
          }
    }
  close (lock);
}
