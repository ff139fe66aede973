#include "jobs/gimp-home.hpp"

#include "jobs/call-file.hpp"
#include "jobs/conversion-cache.hpp"
#include "jobs/process.hpp"
#include "util/regular-file.hpp"
#include "util/strings.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>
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
// Seconds the lean home's first start, which runs a batch of no file, may take.
constexpr int lean_start_limit = 120;

// Below a lean home: the links to the GEGL modules its core loads, and to
// GIMP's file plug-ins (in the profile, whose gimprc names it).
constexpr char gegl_modules_folder[] = "/gegl-modules";
constexpr char file_plug_ins_folder[] = "/file-plug-ins";

// The private home's folders that a GIMP start fills and a later one reuses.
const char *const home_folders[] = { "home", "config", "cache", "data", "profile" };

void
link_plugin (const std::string &profile, const std::string &plugin_folder)
{
  const std::string link = profile + "/plug-ins/zorv";
  fs::remove (link);
  fs::create_directory_symlink (plugin_folder, link);
}

// A kept home's name tells the build of the plug-in it was made with: GIMP asks
// a plug-in again at every start once its file differs from what the profile
// noted, and every private home is a copy of the template.
std::string
kept_home_name (const char *kind, const std::string &plugin_folder)
{
  struct stat status {};
  stat ((plugin_folder + "/zorv").c_str (), &status);
  return std::string ("gimp-" GIMP_VERSION) + kind + "-" + std::to_string (status.st_mtime) + "-"
         + std::to_string (status.st_size);
}

// Seconds a kept home of another build of the plug-in stays after its last
// use: another copy of the plug-in may still use it, or a run be copying it.
constexpr int stale_home_age = 3600;

// A kept home given to a run is noted as used now (its folder's time).
const std::string &
used (const std::string &kept)
{
  utimensat (AT_FDCWD, kept.c_str (), nullptr, 0);
  return kept;
}

// The homes kept for other builds of the plug-in that no run has used lately.
void
remove_stale_homes (const std::string &cache, const std::string &plugin_folder)
{
  const std::string current[] = { kept_home_name ("-home", plugin_folder), kept_home_name ("-lean-home", plugin_folder) };
  std::error_code failed;
  for (const fs::directory_entry &entry : fs::directory_iterator (cache, failed))
    {
      const std::string name = entry.path ().filename ().string ();
      struct stat status {};
      if (name.rfind ("gimp-" GIMP_VERSION "-", 0) != 0 || name == current[0] || name == current[1]
          || name == current[1] + ".failed" || lstat (entry.path ().c_str (), &status) != 0
          || time (nullptr) - status.st_mtime < stale_home_age)
        continue;
      std::error_code ignored;
      fs::remove_all (entry.path (), ignored);
    }
}

// Links to the modules of GEGL's folder that a lean home's core loads; false
// when the folder cannot be read.
bool
link_core_gegl_modules (const std::string &root)
{
  const std::string folder = root + gegl_modules_folder;
  std::error_code failed;
  fs::create_directories (folder, failed);
  if (failed)
    return false;
  for (const fs::directory_entry &entry : fs::directory_iterator (ZORV_GEGL_MODULE_DIR, failed))
    if (lean_home_takes_gegl_module (entry.path ().filename ().string ()))
      fs::create_symlink (entry.path (), folder + "/" + entry.path ().filename ().string (), failed);
  return !failed;
}

// The plug-in folders GIMP finds in a lean home: Zorv's, and links to GIMP's
// file plug-ins.
bool
link_file_plug_ins (const std::string &profile)
{
  const std::string folder = profile + file_plug_ins_folder;
  const std::string system = std::string (gimp_plug_in_directory ()) + "/plug-ins";
  std::error_code failed;
  fs::create_directories (folder, failed);
  for (const fs::directory_entry &entry : fs::directory_iterator (system, failed))
    if (lean_home_takes_plug_in (entry.path ().filename ().string ()))
      fs::create_directory_symlink (entry.path (), folder + "/" + entry.path ().filename ().string (), failed);
  if (failed)
    return false;
  std::ofstream gimprc (profile + "/gimprc", std::ios::app);
  gimprc << "(plug-in-path \"${gimp_dir}/plug-ins:${gimp_dir}" << file_plug_ins_folder << "\")\n";
  return static_cast<bool> (gimprc.flush ());
}

// A batch of no file through the batch interpreter: the lean home starts, has
// Zorv registered, and quits once the call has run.
bool
lean_home_runs (const std::string &gimp, const std::string &root)
{
  const std::string probe = root + "/probe";
  batch_call call;
  call.set_file = probe + "/set.zorv";
  call.output_folder = probe + "/out";
  call.report_file = probe + "/report";
  call.dry_run = true;
  const std::string text = call_file_text (call);
  if (g_mkdir (probe.c_str (), 0700) != 0 || !g_file_set_contents (call.set_file.c_str (), "[RENAME]\n", -1, nullptr)
      || !g_file_set_contents ((probe + "/call").c_str (), text.data (), static_cast<gssize> (text.size ()), nullptr))
    return false;
  const int status
    = wait_with_limit (spawn ({ gimp, "-i", "-d", "-f", std::string ("--batch-interpreter=") + batch_interpreter_procedure,
                                "-b", probe + "/call" },
                              gimp_environment (root, "", true), false)
                         .pid,
                       lean_start_limit);
  const std::string report = read_regular_file (call.report_file.c_str ()).value_or ("");
  const std::string plugins = read_regular_file ((root + "/profile/pluginrc").c_str ()).value_or ("");
  std::error_code ignored;
  fs::remove_all (probe, ignored);
  const std::string lines = "\n" + report;
  return status == 0 && lines.find ("\nbegin\t") != std::string::npos && lines.find ("\nend\t") != std::string::npos
         && plugins.find (batch_interpreter_procedure) != std::string::npos
         && plugins.find ("\"extension-script-fu\"") == std::string::npos;
}

// The time a file was last changed; 0 when it cannot be read.
time_t
changed_at (const std::string &path)
{
  struct stat status {};
  return stat (path.c_str (), &status) == 0 ? status.st_mtime : 0;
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
gimp_environment (const std::string &root, const std::string &display, bool lean)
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
  if (lean)
    env = g_environ_setenv (env, "GEGL_PATH", (root + gegl_modules_folder).c_str (), TRUE);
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
template_cache ()
{
  return std::string (g_get_user_cache_dir ()) + "/zorv";
}

std::string
home_template (const std::string &gimp, const std::string &plugin_folder, const std::string &work,
               const std::string &cache)
{
  const std::string kept = cache + "/" + kept_home_name ("-home", plugin_folder);
  if (g_file_test ((kept + "/profile/pluginrc").c_str (), G_FILE_TEST_IS_REGULAR))
    return used (kept);
  remove_stale_homes (cache, plugin_folder);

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
  keep_found_conversions (root);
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

bool
lean_home_takes_plug_in (const std::string &name)
{
  // The raw developers' plug-ins start a program of theirs at every GIMP start.
  return name.rfind ("file-", 0) == 0 && name != "file-darktable" && name != "file-rawtherapee";
}

bool
lean_home_takes_gegl_module (const std::string &name)
{
  // GIMP's core reads and writes no file through GEGL and opens no video
  // device: loading these modules (ff-load and ff-save pull in a hundred
  // libraries) only costs its start.
  static const char *const file_modules[]
    = { "ff-load.so",   "ff-save.so",   "pdf-load.so",    "svg-load.so",    "v4l.so",       "exr-load.so",
        "exr-save.so",  "raw-load.so",  "rgbe-load.so",   "rgbe-save.so",   "ppm-load.so",  "ppm-save.so",
        "pixbuf-load.so", "pixbuf-save.so", "tiff-load.so", "tiff-save.so", "gif-load.so",  "jpg-load.so",
        "jpg-save.so",  "png-load.so",  "png-save.so",    "webp-load.so",   "webp-save.so", "npy-save.so" };
  for (const char *module : file_modules)
    if (name == module)
      return false;
  return true;
}

std::optional<std::string>
lean_home_template (const std::string &gimp, const std::string &plugin_folder, const std::string &full,
                    const std::string &work, const std::string &cache)
{
  const std::string kept = cache + "/" + kept_home_name ("-lean-home", plugin_folder);
  if (g_file_test ((kept + "/profile/pluginrc").c_str (), G_FILE_TEST_IS_REGULAR))
    return used (kept);
  // A home that could not be made is made again only for another plug-in.
  const std::string failed = kept + ".failed";
  const time_t failed_at = changed_at (failed);
  if (failed_at != 0 && failed_at >= changed_at (plugin_folder + "/zorv"))
    return std::nullopt;

  std::string root = cache + "/new-XXXXXX";
  const bool in_cache = g_mkdir_with_parents (cache.c_str (), 0700) == 0 && g_mkdtemp (root.data ());
  if (!in_cache)
    root = work + "/lean-start";
  std::error_code ignored;
  bool made = g_mkdir_with_parents (root.c_str (), 0700) == 0;
  for (const char *part : home_folders)
    if (made)
      {
        std::error_code copied;
        fs::copy (full + "/" + part, root + "/" + part,
                  fs::copy_options::recursive | fs::copy_options::copy_symlinks, copied);
        made = !copied;
      }
  made = made && link_file_plug_ins (root + "/profile") && link_core_gegl_modules (root);
  if (made)
    {
      link_plugin (root + "/profile", plugin_folder);
      made = lean_home_runs (gimp, root);
    }
  fs::remove_all (root + "/runtime", ignored);
  fs::remove_all (root + gegl_modules_folder, ignored);
  if (!made)
    {
      fs::remove_all (root, ignored);
      if (in_cache && !jobs_interrupted)
        g_file_set_contents (failed.c_str (), "", 0, nullptr);
      return std::nullopt;
    }
  keep_found_conversions (root);
  if (!in_cache)
    return root;
  fs::rename (root, kept, ignored);
  fs::remove_all (root, ignored);
  fs::remove (failed, ignored);
  if (!g_file_test ((kept + "/profile/pluginrc").c_str (), G_FILE_TEST_IS_REGULAR))
    return std::nullopt;
  return kept;
}

void
make_private_home (const std::string &home, const std::string &folder, const std::string &plugin_folder, bool lean)
{
  g_mkdir_with_parents (folder.c_str (), 0700);
  for (const char *part : home_folders)
    fs::copy (home + "/" + part, folder + "/" + part, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  link_plugin (folder + "/profile", plugin_folder);
  if (lean)
    link_core_gegl_modules (folder);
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
