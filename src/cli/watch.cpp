/*
 * Turns inotify events into a list of settled image files and feeds them to a headless run.
 * read_events enters told paths in pending_ with size, date and due time, and settled hands out
 * those that are due and unchanged. watch_into repeats both, sends the files through check_inputs
 * to the run and holds them in in_progress until watch_events sees their result. A path that
 * settles again meanwhile waits in again.
 */
#include "cli/watch.hpp"

#include "jobs/process.hpp"
#include "util/strings.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// How long a told file must keep its size and date to count as whole: a writer
// that closes and opens it again in between would otherwise give half a file.
constexpr auto settle_time = std::chrono::milliseconds (300);

// How long the watch waits at most between two looks at the GIMPs.
constexpr int look_interval_ms = 100;

// IN_CREATE serves to find new subfolders; IN_MODIFY only puts off files already pending.
// IN_ONLYDIR makes adding a path that is not a folder fail.
constexpr uint32_t folder_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE | IN_ONLYDIR;

std::string
joined (const std::string &folder, const char *name)
{
  return folder.back () == '/' ? folder + name : folder + "/" + name;
}

} // namespace

folder_watch::folder_watch (const std::vector<std::string> &folders, bool recursive, const std::string &output_folder)
  : fd_ (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC)), recursive_ (recursive), output_id_ (folder_identity (output_folder))
{
  if (fd_ < 0)
    throw job_error { std::string ("can't watch folders: ") + std::strerror (errno) };
  // Images already in these folders are not told here; the caller scans for them after the watches
  // stand.
  for (const std::string &folder : folders)
    watch_tree (folder, false);
}

folder_watch::~folder_watch ()
{
  close_descriptor (fd_);
}

void
folder_watch::watch_tree (const std::string &folder, bool scan_images)
{
  const std::optional<folder_id> id = folder_identity (folder);
  if (!id || (output_id_ && (*id == *output_id_ || lies_below (folder, *output_id_))))
    return;
  // The watch is added before the folder is listed: a file that comes in between shows up in the
  // events, the listing or both, and both lead to the same pending_ entry.
  const int wd = inotify_add_watch (fd_, folder.c_str (), folder_events);
  if (wd < 0)
    {
      problems_.push_back ("Can't watch \"" + display_name (folder) + "\": " + std::strerror (errno) + ".");
      return;
    }
  // inotify gives one descriptor per folder, whatever path names it. As stat below follows links,
  // this test is what ends the recursion on a link loop.
  if (folders_.count (wd))
    return;     // the same folder by another path, or a link back up
  folders_[wd] = folder;
  if (!recursive_ && !scan_images)
    return;
  DIR *dir = opendir (folder.c_str ());
  if (!dir)
    return;
  // The names are gathered first and the folder closed, so that the recursion doesn't hold one
  // open directory per level.
  std::vector<std::string> entries;
  while (const dirent *entry = readdir (dir))
    if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
      entries.push_back (entry->d_name);
  closedir (dir);
  for (const std::string &name : entries)
    {
      const std::string path = joined (folder, name.c_str ());
      struct stat status {};
      if (stat (path.c_str (), &status) != 0)
        continue;
      if (S_ISDIR (status.st_mode) && recursive_)
        watch_tree (path, scan_images);
      else if (scan_images && S_ISREG (status.st_mode) && scan_takes_name (name.c_str ()))
        // Written before the folder was watched: no event tells of it.
        tell (path);
    }
}

// Enters a path or renews its wait: told at 0 ms it is due at 300, told again at 200 it is due at
// 500. If stat fails, a new entry keeps size and date -1, which match no real file, so settled
// either drops it or has it wait again.
void
folder_watch::tell (const std::string &path)
{
  struct stat status {};
  pending_file &file = pending_[path];
  if (stat (path.c_str (), &status) == 0)
    {
      file.size = status.st_size;
      file.mtime_ns = static_cast<long long> (status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    }
  file.due = clock::now () + settle_time;
}

void
folder_watch::read_events ()
{
  alignas (inotify_event) char buffer[65536];
  ssize_t length;
  // The descriptor doesn't block, so read fails once the queue is empty, and that ends the loop. A
  // read gives whole events only, each followed by len bytes of name.
  while ((length = read (fd_, buffer, sizeof buffer)) > 0)
    for (char *at = buffer; at < buffer + length;)
      {
        const auto *event = reinterpret_cast<const inotify_event *> (at);
        at += sizeof (inotify_event) + event->len;
        // This event belongs to no folder (its wd is -1), so it is handled before the lookup
        // counts.
        if (event->mask & IN_Q_OVERFLOW)
          {
            problems_.push_back ("Too many files arrived at once: some of them may not be taken.");
            continue;
          }
        const auto folder = folders_.find (event->wd);
        // The kernel has dropped this watch, for instance because the folder was deleted.
        if (event->mask & IN_IGNORED)
          {
            if (folder != folders_.end ())
              folders_.erase (folder);
            continue;
          }
        // An event about the watched folder itself carries no name.
        if (folder == folders_.end () || event->len == 0)
          continue;
        const std::string path = joined (folder->second, event->name);
        if (event->mask & IN_ISDIR)
          {
            if (recursive_ && (event->mask & (IN_CREATE | IN_MOVED_TO)))
              watch_tree (path, true);
            continue;
          }
        if (!scan_takes_name (event->name))
          continue;
        // A change, but not yet the end of one, puts off a file already told.
        if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO) || ((event->mask & IN_MODIFY) && pending_.count (path)))
          tell (path);
      }
}

// A forgotten file comes back when it is next closed after writing or moved in; IN_MODIFY alone
// doesn't bring it back, as it is no longer pending.
void
folder_watch::forget (const std::vector<std::string> &files)
{
  for (const std::string &file : files)
    pending_.erase (file);
}

std::vector<std::string>
folder_watch::settled ()
{
  std::vector<std::string> files;
  const clock::time_point now = clock::now ();
  for (auto file = pending_.begin (); file != pending_.end ();)
    {
      if (file->second.due > now)
        {
          ++file;
          continue;
        }
      struct stat status {};
      if (stat (file->first.c_str (), &status) != 0 || !S_ISREG (status.st_mode))
        {
          // Gone again, or no file: nothing to take.
          file = pending_.erase (file);
          continue;
        }
      const long long mtime_ns = static_cast<long long> (status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
      // The file changed though no event read so far has put it off. tell finds the existing key
      // and inserts nothing, so the iterator stays valid.
      if (status.st_size != file->second.size || mtime_ns != file->second.mtime_ns)
        {
          tell (file->first);
          ++file;
          continue;
        }
      files.push_back (file->first);
      file = pending_.erase (file);
    }
  return files;
}

int
folder_watch::next_settle_ms () const
{
  if (pending_.empty ())
    return -1;
  clock::time_point first = clock::time_point::max ();
  for (const auto &file : pending_)
    first = std::min (first, file.second.due);
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (first - clock::now ()).count ();
  // The cast cuts off fractions, so 1 is added to keep poll from waking just before the file is
  // due: 12.7 ms left gives 13, and an overdue file gives 1.
  return static_cast<int> (std::max<long long> (0, wait) + 1);
}

std::vector<std::string>
folder_watch::take_problems ()
{
  std::vector<std::string> problems;
  problems.swap (problems_);
  return problems;
}

void
watch_events::file_done (const file_result &result)
{
  in_progress.erase (result.input);
  view_.file_done (result);
}

void
watch_events::file_lost (const file_result &result)
{
  in_progress.erase (result.input);
  view_.file_lost (result);
}

bool
watch_into (headless_run &run, folder_watch &watch, watch_events &events, uint64_t max_megapixels,
            const std::function<void (const std::string &)> &problem)
{
  bool stopping = false;
  for (;;)
    {
      if (jobs_interrupted)
        {
          // The first signal ends the watch after the files in progress, the
          // second at once.
          if (stopping)
            {
              run.end_all ();
              return false;
            }
          stopping = true;
          // Reset so that the next signal can be told from this one.
          jobs_interrupted = 0;
          run.stop ();
        }
      if (!run.watch (look_interval_ms / 2))
        {
          if (!stopping)
            problem ("zorv-batch: every GIMP has ended; the watch ends.");
          return true;
        }
      // From here on the loop only drives the run until run.watch returns false; arrivals are no
      // longer read.
      if (stopping)
        continue;

      pollfd news { watch.descriptor (), POLLIN, 0 };
      const int settle = watch.next_settle_ms ();
      // run.watch and this poll get 50 ms each, together one look interval; a file due in 13 ms
      // shortens the poll to 13. The result of poll isn't needed, since read_events returns at
      // once when there is nothing to read.
      poll (&news, 1, settle < 0 ? look_interval_ms / 2 : std::min (settle, look_interval_ms / 2));
      watch.read_events ();
      for (const std::string &message : watch.take_problems ())
        problem (message);

      std::vector<std::string> arrived = watch.settled ();
      // A file that came again while in progress is given again after its result.
      for (auto file = events.again.begin (); file != events.again.end ();)
        if (!events.in_progress.count (*file))
          {
            arrived.push_back (*file);
            file = events.again.erase (file);
          }
        else
          ++file;
      // A path can come both from settled and from again in one round, so it is looked up in files
      // before it is added.
      std::vector<std::string> files;
      for (const std::string &file : arrived)
        if (events.in_progress.count (file))
          events.again.insert (file);
        else if (std::find (files.begin (), files.end (), file) == files.end ())
          files.push_back (file);
      if (files.empty ())
        continue;
      // The paths from again were appended at the end, which broke the path order.
      std::sort (files.begin (), files.end ());
      const checked_inputs checked = check_inputs (files, max_megapixels, front_end::COMMAND);
      // Only the files that passed the check are entered, and before run.add, so that no result
      // can come ahead of its entry and leave the path in the set for good.
      events.in_progress.insert (checked.files.begin (), checked.files.end ());
      run.add (checked);
    }
}
