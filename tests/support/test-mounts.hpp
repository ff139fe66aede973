// File systems of the tests' own: a small one that runs full, a read-only one.
// Mounting needs root; a test without one says so and skips.
#pragma once

#include "run-tool.hpp"

#include <glib.h>

#include <string>
#include <vector>

inline bool
run_quietly (std::vector<std::string> args)
{
  std::vector<char *> argv = argv_of (args);
  gint status = -1;
  return g_spawn_sync (nullptr, argv.data (), nullptr,
                       GSpawnFlags (G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, nullptr, &status, nullptr)
         && status == 0;
}

// A tmpfs mounted on folder (made when missing) with mount's options, such as
// "size=2m" or "ro"; unmounted again at the end.
class tmpfs_mount
{
public:
  tmpfs_mount (const std::string &folder, const std::string &options) : folder_ (folder)
  {
    g_mkdir_with_parents (folder.c_str (), 0755);
    mounted_ = run_quietly ({ "mount", "-t", "tmpfs", "-o", options, "tmpfs", folder });
  }
  ~tmpfs_mount ()
  {
    if (mounted_)
      run_quietly ({ "umount", folder_ });
  }
  tmpfs_mount (const tmpfs_mount &) = delete;
  tmpfs_mount &operator= (const tmpfs_mount &) = delete;

  bool mounted () const { return mounted_; }
  bool remount (const std::string &options) { return run_quietly ({ "mount", "-o", "remount," + options, folder_ }); }

private:
  std::string folder_;
  bool mounted_ = false;
};
