#include "util/folder-scan.hpp"

#include "util/output-files.hpp"
#include "util/strings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_set>

namespace {

const char *const scanned_extensions[] = {
  ".bmp", ".jpeg", ".jpg", ".jpe", ".gif", ".png", ".tif", ".tiff", ".svg", ".xcf",
  ".webp", ".avif", ".heif", ".heic", ".jxl",
};

bool
is_scanned_image (const char *name)
{
  for (const char *extension : scanned_extensions)
    if (file_has_extension (name, extension))
      return true;
  return false;
}

} // namespace

bool
scan_takes_name (const char *name)
{
  return is_scanned_image (name) && !is_temporary_name (name);
}

namespace {

// What the scan needs to know of a path, following links. A path whose type
// cannot be read (a dangling link, say) is neither a folder nor special.
struct path_kind
{
  bool readable = false;
  bool folder = false;
  bool special = false;
  folder_id id {};
};

path_kind
kind_of (int folder_fd, const char *name)
{
  struct stat info;
  if (fstatat (folder_fd, name, &info, 0) != 0)
    return {};
  return { true, S_ISDIR (info.st_mode), !S_ISDIR (info.st_mode) && !S_ISREG (info.st_mode),
           { info.st_dev, info.st_ino } };
}

// The listing says when an entry is a plain file, which saves reading its type.
path_kind
kind_of (DIR *folder, const dirent &entry)
{
  if (entry.d_type == DT_REG)
    return { true, false, false, {} };
  return kind_of (dirfd (folder), entry.d_name);
}

struct folder_closer
{
  void operator() (DIR *dir) const { closedir (dir); }
};

struct folder_scan
{
  bool recursive;
  std::vector<std::string> &files;
  std::vector<std::string> &unreadable;
  // The paths in files before the scan. The scan itself meets each path once
  // (a path is its folder's path and a name), so only these can come again.
  const std::unordered_set<std::string> listed;
  const std::optional<folder_id> left_out;
  std::set<folder_id> visited;

  void scan (const std::string &folder, const folder_id &id);
};

// Each folder is read once per scan, so links that lead back up the tree end.
void
folder_scan::scan (const std::string &folder, const folder_id &id)
{
  if (!visited.insert (id).second)
    return;
  const std::unique_ptr<DIR, folder_closer> dir (opendir (folder.c_str ()));
  if (!dir)
    {
      unreadable.push_back (folder);
      return;
    }
  const std::string prefix = (!folder.empty () && folder.back () == '/') ? folder : folder + "/";
  while (const dirent *entry = readdir (dir.get ()))
    {
      const char *name = entry->d_name;
      if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
        continue;
      const path_kind kind = kind_of (dir.get (), *entry);
      if (kind.folder)
        {
          // Earlier outputs are no inputs for the next run.
          if (recursive && kind.id != left_out)
            scan (prefix + name, kind.id);
        }
      // A FIFO or a device named like an image would hang GIMP's loader; an
      // output still on its way (or left by a killed run) is no input.
      else if (!kind.special && scan_takes_name (name))
        {
          std::string path = prefix + name;
          if (listed.count (path) == 0)
            files.push_back (std::move (path));
        }
    }
}

} // namespace

std::optional<folder_id>
folder_identity (const std::string &folder)
{
  const path_kind kind = kind_of (AT_FDCWD, folder.c_str ());
  if (!kind.folder)
    return std::nullopt;
  return kind.id;
}

bool
scan_input_folder (const std::string &folder, bool recursive, std::vector<std::string> &files,
                   std::vector<std::string> &unreadable, const std::string &output_folder)
{
  const size_t unreadable_before = unreadable.size ();
  const size_t files_before = files.size ();
  folder_scan scan { recursive,
                     files,
                     unreadable,
                     { files.begin (), files.end () },
                     output_folder.empty () ? std::nullopt : folder_identity (output_folder),
                     {} };
  const path_kind kind = kind_of (AT_FDCWD, folder.c_str ());
  if (kind.readable)
    scan.scan (folder, kind.id);
  else
    unreadable.push_back (folder);
  // Name order numbers the files alike on every machine and in every run, in
  // the window as in zorv-batch.
  std::sort (files.begin () + static_cast<std::ptrdiff_t> (files_before), files.end ());
  return unreadable.size () == unreadable_before;
}


bool
lies_below (const std::string &path, const folder_id &folder)
{
  std::string trimmed = path;
  while (trimmed.size () > 1 && trimmed.back () == '/')
    trimmed.pop_back ();
  const gchar_ptr parent (g_path_get_dirname (trimmed.c_str ()));
  char *real = realpath (parent.get (), nullptr);
  if (!real)
    return false;
  std::string ancestor = real;
  free (real);
  while (true)
    {
      if (folder_identity (ancestor) == folder)
        return true;
      if (ancestor == "/" || ancestor.empty ())
        return false;
      const size_t slash = ancestor.rfind ('/');
      ancestor = slash == 0 ? "/" : ancestor.substr (0, slash);
    }
}
