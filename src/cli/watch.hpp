// zorv-batch --watch: the images that arrive in watched folders, each taken once
// it is whole, fed to a resident headless run (its GIMPs stay up between files)
// until a signal asks the command to end.
#pragma once

#include "jobs/headless-run.hpp"
#include "util/folder-scan.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The images that arrive in folders (inotify): a file closed after writing, or
// moved in, taken once its size and date have stopped changing. With recursive,
// folders made below them later are watched too, and the images already in
// them taken. The output folder, and what lies below it, is never watched.
class folder_watch
{
public:
  folder_watch (const std::vector<std::string> &folders, bool recursive, const std::string &output_folder);
  ~folder_watch ();
  folder_watch (const folder_watch &) = delete;
  folder_watch &operator= (const folder_watch &) = delete;

  // The descriptor to wait on for news.
  int descriptor () const { return fd_; }
  // Reads what the folders have told, without waiting.
  void read_events ();
  // Forgets what was told of these files (found by a scan already).
  void forget (const std::vector<std::string> &files);
  // The files that have stopped changing since they were told, in path order.
  std::vector<std::string> settled ();
  // Milliseconds until the next told file may have settled; -1 for none.
  int next_settle_ms () const;
  // Folders that could not be watched or read, with their reason; taken once.
  std::vector<std::string> take_problems ();

private:
  using clock = std::chrono::steady_clock;
  struct pending_file
  {
    off_t size = -1;
    long long mtime_ns = -1;
    clock::time_point due;
  };

  void watch_tree (const std::string &folder, bool scan_images);
  void tell (const std::string &path);

  int fd_ = -1;
  bool recursive_;
  std::optional<folder_id> output_id_;
  std::map<int, std::string> folders_;
  std::map<std::string, pending_file> pending_;
  std::vector<std::string> problems_;
};

// What a watch tells its front end besides a run's events: the files that are
// in the GIMPs' hands, so that one that arrives again meanwhile waits for its
// result before it is given again.
class watch_events : public headless_events
{
public:
  explicit watch_events (headless_events &view) : view_ (view) {}
  void console_line (const std::string &line) override { view_.console_line (line); }
  void set_warning (const std::string &message) override { view_.set_warning (message); }
  void file_started (const file_start &file) override { view_.file_started (file); }
  void file_done (const file_result &result) override;
  void file_lost (const file_result &result) override;

  // Files given to the GIMPs whose result has not come yet.
  std::set<std::string> in_progress;
  // Files that arrived again while in progress: given again once their result has come.
  std::set<std::string> again;

private:
  headless_events &view_;
};

// Feeds run the images that arrive through watch until SIGINT or SIGTERM
// (jobs_interrupted): then no file is taken any more, and the run ends after the
// files in progress; a second signal ends its GIMPs at once. Problems go to
// problem. Returns false when the GIMPs had to be ended at once.
bool watch_into (headless_run &run, folder_watch &watch, watch_events &events, uint64_t max_megapixels,
                 const std::function<void (const std::string &)> &problem);
