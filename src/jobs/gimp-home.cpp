#include "jobs/gimp-home.hpp"

#include "jobs/process.hpp"
#include "util/strings.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>
#include <libgimp/gimp.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Seconds GIMP's first start, which makes its profile, may take.
constexpr int first_start_limit = 300;

// The private home's folders that a GIMP start fills and a later one reuses.
const char *const home_folders[] = { "home", "config", "cache", "data", "profile" };

void
link_plugin (const std::string &profile, const std::string &plugin_folder)
{
  const std::string link = profile + "/plug-ins/zorv";
  fs::remove (link);
  fs::create_directory_symlink (plugin_folder, link);
}

} // namespace

std::string
gimp_console ()
{
  for (const char *name : { "gimp-console-2.10", "gimp-console" })
    if (gchar_ptr path (g_find_program_in_path (name)); path)
      return path.get ();
  throw job_error { _("GIMP is not installed (no gimp-console-2.10 in PATH)") };
}

// A private home for one GIMP: HOME, the XDG folders and GIMP2_DIRECTORY all
// below root, never the user's own profile.
std::vector<std::string>
gimp_environment (const std::string &root, const std::string &display)
{
  for (const char *folder : { "home", "config", "cache", "data", "runtime" })
    g_mkdir_with_parents ((root + "/" + folder).c_str (), 0700);

  gchar **env = g_get_environ ();
  // An X server of the user's wants the cookie from the real home.
  if (!display.empty () && !g_environ_getenv (env, "XAUTHORITY"))
    {
      const std::string cookie = std::string (g_get_home_dir ()) + "/.Xauthority";
      if (g_file_test (cookie.c_str (), G_FILE_TEST_EXISTS))
        env = g_environ_setenv (env, "XAUTHORITY", cookie.c_str (), TRUE);
    }
  env = g_environ_setenv (env, "HOME", (root + "/home").c_str (), TRUE);
  env = g_environ_setenv (env, "XDG_CONFIG_HOME", (root + "/config").c_str (), TRUE);
  env = g_environ_setenv (env, "XDG_CACHE_HOME", (root + "/cache").c_str (), TRUE);
  env = g_environ_setenv (env, "XDG_DATA_HOME", (root + "/data").c_str (), TRUE);
  env = g_environ_setenv (env, "XDG_RUNTIME_DIR", (root + "/runtime").c_str (), TRUE);
  env = g_environ_setenv (env, "GIMP2_DIRECTORY", (root + "/profile").c_str (), TRUE);
  // Set for file plug-ins (a job's environ file), never for a GIMP: without
  // GEGL's modules GIMP does not start. A plug-in inherits them, and the
  // window's runs start GIMPs from a plug-in.
  env = g_environ_unsetenv (env, "GEGL_PATH");
  env = g_environ_unsetenv (env, "BABL_INHIBIT_CACHE");
  if (display.empty ())
    env = g_environ_unsetenv (env, "DISPLAY");
  else
    env = g_environ_setenv (env, "DISPLAY", display.c_str (), TRUE);

  std::vector<std::string> result;
  for (gchar **entry = env; *entry; entry++)
    result.push_back (*entry);
  g_strfreev (env);
  return result;
}

// GIMP makes its profile itself on its first start, which takes seconds (it asks
// every plug-in what it offers, and babl works out its conversions); a second
// start with the plug-in linked in registers Zorv too. That home is kept in the
// user's cache as a template and copied for every GIMP of every run.
std::string
home_template (const std::string &gimp, const std::string &plugin_folder, const std::string &work)
{
  const std::string cache = std::string (g_get_user_cache_dir ()) + "/zorv";
  const std::string kept = cache + "/gimp-" GIMP_VERSION "-home";
  if (g_file_test ((kept + "/profile/pluginrc").c_str (), G_FILE_TEST_IS_REGULAR))
    return kept;

  std::string root = cache + "/new-XXXXXX";
  const bool in_cache = g_mkdir_with_parents (cache.c_str (), 0700) == 0 && g_mkdtemp (root.data ());
  if (!in_cache)
    root = work + "/first-start";
  const auto start = [&] {
    return wait_with_limit (spawn ({ gimp, "-i", "-d", "-f", "-b", "(gimp-quit 0)" }, gimp_environment (root, ""),
                                   false)
                              .pid,
                            first_start_limit);
  };
  bool made = start () == 0 && g_file_test ((root + "/profile/pluginrc").c_str (), G_FILE_TEST_IS_REGULAR);
  if (made)
    {
      link_plugin (root + "/profile", plugin_folder);
      made = start () == 0;
    }
  if (!made)
    {
      std::error_code ignored;
      if (in_cache)
        fs::remove_all (root, ignored);
      throw job_error { _("GIMP could not start (its first start to make a profile failed)") };
    }
  if (!in_cache)
    return root;

  // Another run may have kept its template meanwhile; either one will do.
  std::error_code ignored;
  fs::remove_all (root + "/runtime", ignored);
  fs::rename (root, kept, ignored);
  fs::remove_all (root, ignored);
  if (!g_file_test ((kept + "/profile/pluginrc").c_str (), G_FILE_TEST_IS_REGULAR))
    throw job_error { printf_string (_("can't keep GIMP's profile in %s"), display_name (kept).c_str ()) };
  return kept;
}

void
make_private_home (const std::string &home, const std::string &folder, const std::string &plugin_folder)
{
  g_mkdir_with_parents (folder.c_str (), 0700);
  for (const char *part : home_folders)
    fs::copy (home + "/" + part, folder + "/" + part, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  link_plugin (folder + "/profile", plugin_folder);
  // For the file plug-ins of every load and save: no babl cache file to read,
  // no GEGL modules to scan. Not for GIMP itself, whose start this slows.
  std::ofstream (folder + "/profile/environ/zorv.env") << "BABL_INHIBIT_CACHE=1\nGEGL_PATH=\n";
}

namespace {

const char work_prefix[] = "zorv-batch-";

// The locked descriptor of folder's lock file. It is locked before it gets its
// name, so no other run ever sees it unlocked while this one lives.
int
claim_work_folder (const std::string &folder)
{
  const std::string made = folder + "/lock-new";
  const int fd = open (made.c_str (), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || flock (fd, LOCK_EX | LOCK_NB) != 0 || rename (made.c_str (), (folder + "/lock").c_str ()) != 0)
    throw job_error { printf_string (_("can't lock the temporary folder %s: %s"), display_name (folder).c_str (),
                                    g_strerror (errno)) };
  return fd;
}

// A folder whose lock can be taken belongs to a run that is gone.
void
remove_abandoned_work_folders (const std::string &parent)
{
  std::unique_ptr<GDir, decltype (&g_dir_close)> dir (g_dir_open (parent.c_str (), 0, nullptr), g_dir_close);
  if (!dir)
    return;
  while (const gchar *name = g_dir_read_name (dir.get ()))
    {
      if (!g_str_has_prefix (name, work_prefix))
        continue;
      const std::string folder = parent + "/" + name;
      struct stat status {};
      if (lstat (folder.c_str (), &status) != 0 || !S_ISDIR (status.st_mode) || status.st_uid != getuid ())
        continue;
      const int fd = open ((folder + "/lock").c_str (), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0)
        continue;
      if (flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
          std::error_code ignored;
          fs::remove_all (folder, ignored);
        }
      close (fd);
    }
}

} // namespace

std::string
make_work_folder (const std::string &parent)
{
  remove_abandoned_work_folders (parent);
  std::string work = parent + "/" + work_prefix + "XXXXXX";
  if (!g_mkdtemp (work.data ()))
    throw job_error { printf_string (_("can't make a temporary folder: %s"), g_strerror (errno)) };
  work_lock_fd = claim_work_folder (work);
  return work;
}
