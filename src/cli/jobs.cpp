#include "cli/jobs.hpp"

#include "cli/limits.hpp"
#include "engine/naming.hpp"
#include "util/image-header.hpp"
#include "util/output-files.hpp"
#include "util/strings.hpp"
#include "util/work-queue.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

volatile sig_atomic_t jobs_interrupted = 0;
int work_lock_fd = -1;

namespace {

// Seconds a GIMP may stay silent before it counts as hung, and may take to quit
// once its batch has ended (a batch command that errors makes it wait forever).
constexpr int silence_limit = 600;
constexpr int quit_limit = 60;
constexpr int first_start_limit = 300;

void
close_fd (int &fd)
{
  if (fd >= 0)
    close (fd);
  fd = -1;
}

std::vector<char *>
c_strings (std::vector<std::string> &texts)
{
  std::vector<char *> pointers;
  for (std::string &text : texts)
    pointers.push_back (text.data ());
  pointers.push_back (nullptr);
  return pointers;
}

// Waits up to limit seconds; -1 when the process had to be ended.
int
wait_with_limit (pid_t pid, int limit)
{
  for (int tick = 0; tick < limit * 10; tick++)
    {
      int status = 0;
      if (waitpid (pid, &status, WNOHANG) == pid)
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
      if (jobs_interrupted)
        break;
      usleep (100000);
    }
  end_process_group (pid);
  waitpid (pid, nullptr, 0);
  return -1;
}

// The private home's folders that a GIMP start fills and a later one reuses.
const char *const home_folders[] = { "home", "config", "cache", "data", "profile" };

void
link_plugin (const std::string &profile, const std::string &plugin_folder)
{
  const std::string link = profile + "/plug-ins/zorv";
  fs::remove (link);
  fs::create_directory_symlink (plugin_folder, link);
}

// The guard of one child: the child runs in the guard's process group, and
// whenever the parent dies, however it dies, the kernel tells the guard, which
// ends the group: the program, and everything it started (GIMP's plug-ins).
// Otherwise the guard passes on the program's exit status.
[[noreturn]] void
guard_child (char *const *args, char *const *envp, pid_t parent)
{
  struct sigaction action {};
  action.sa_handler = [] (int) { kill (0, SIGKILL); };
  sigaction (SIGTERM, &action, nullptr);
  sigaction (SIGINT, &action, nullptr);
  sigaction (SIGHUP, &action, nullptr);
  prctl (PR_SET_PDEATHSIG, SIGTERM);
  if (getppid () != parent)
    kill (0, SIGKILL);
  const pid_t program = fork ();
  if (program == 0)
    {
      signal (SIGTERM, SIG_DFL);
      signal (SIGINT, SIG_DFL);
      signal (SIGHUP, SIG_DFL);
      execvpe (args[0], args, envp);
      _exit (127);
    }
  int status = 0;
  while (program > 0 && waitpid (program, &status, 0) < 0 && errno == EINTR)
    ;
  _exit (program > 0 && WIFEXITED (status) ? WEXITSTATUS (status) : 127);
}

} // namespace

double
file_work (uint64_t pixels)
{
  return std::max (1.0, static_cast<double> (pixels) / static_cast<double> (pixels_per_file));
}

int
default_job_count (int cores, size_t files, double work)
{
  const double by_work = std::ceil (work / static_cast<double> (files_per_job) - 1e-9);
  const double bound = std::min ({ static_cast<double> (std::max (cores, 1)), static_cast<double> (files), by_work });
  return std::max (1, static_cast<int> (bound));
}

int
default_job_count_of (int cores, const std::vector<std::string> &inputs)
{
  // A file's work is at least one: a list this long takes every core unread.
  if (inputs.size () >= files_per_job * static_cast<size_t> (std::max (cores, 1)))
    return default_job_count (cores, inputs.size (), static_cast<double> (inputs.size ()));
  double work = 0;
  for (const std::string &input : inputs)
    {
      const std::optional<image_header> header = read_image_header_of_file (input);
      work += file_work (header ? header->pixels : 0);
    }
  return default_job_count (cores, inputs.size (), work);
}

gimp_needs
needs_of_set (const manipulation_set &set, const std::vector<std::string> &inputs)
{
  gimp_needs needs;
  const bool other_procedure = find_step (set, MANIP_USERDEF) != nullptr;
  needs.fonts = other_procedure || find_step (set, MANIP_WATERMARK);
  if (const manipulation *rename = find_step (set, MANIP_RENAME))
    needs.datetime = rename->get<rename_settings> ().pattern.value_or ("").find ("@@") != std::string::npos;

  if (const manipulation *change = find_step (set, MANIP_CHANGEFORMAT))
    needs.display = change->get<changeformat_settings> ().format == FORMAT_TGA;
  else
    for (const std::string &input : inputs)
      needs.display = needs.display || file_has_extension (input.c_str (), ".tga");
  needs.display = needs.display || other_procedure;
  return needs;
}

child_process
spawn (std::vector<std::string> argv, std::vector<std::string> env, bool capture, int keep_fd)
{
  int out[2] = { -1, -1 }, err[2] = { -1, -1 };
  if (capture && (pipe2 (out, O_CLOEXEC) != 0 || pipe2 (err, O_CLOEXEC) != 0))
    throw job_error { printf_string (_("can't make a pipe: %s"), g_strerror (errno)) };

  std::vector<char *> args = c_strings (argv);
  std::vector<char *> envp = c_strings (env);
  const pid_t parent = getpid ();
  const pid_t pid = fork ();
  if (pid == 0)
    {
      setpgid (0, 0);
      signal (SIGPIPE, SIG_DFL);
      if (work_lock_fd >= 0)
        close (work_lock_fd);
      const int null_fd = open ("/dev/null", O_RDWR);
      dup2 (null_fd, STDIN_FILENO);
      dup2 (capture ? out[1] : null_fd, STDOUT_FILENO);
      dup2 (capture ? err[1] : null_fd, STDERR_FILENO);
      if (keep_fd >= 0)
        fcntl (keep_fd, F_SETFD, 0);
      guard_child (args.data (), envp.data (), parent);
    }
  if (pid < 0)
    throw job_error { printf_string (_("can't start %s: %s"), argv[0].c_str (), g_strerror (errno)) };

  child_process child;
  child.pid = pid;
  if (capture)
    {
      close (out[1]);
      close (err[1]);
      child.out_fd = out[0];
      child.err_fd = err[0];
    }
  return child;
}

void
end_process_group (pid_t pid)
{
  if (pid > 0)
    kill (-pid, SIGKILL);
}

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

gimp_input
gimp_input_check (const std::string &path)
{
  if (!g_utf8_validate (path.c_str (), -1, nullptr))
    return gimp_input::NOT_UTF8;
  if (!g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR))
    return gimp_input::NOT_REGULAR;
  return gimp_input::TAKEN;
}

std::string
scheme_string (const std::string &text)
{
  std::string quoted = "\"";
  for (char c : text)
    {
      if (c == '"' || c == '\\')
        quoted += '\\';
      if (c == '\n')
        quoted += "\\n";
      else
        quoted += c;
    }
  return quoted + "\"";
}

// One GIMP running plug-in-zorv-batch.
struct job
{
  int index = 0;
  child_process process;
  std::string folder;
  std::string report_path;
  std::string out_pending, err_pending, report_pending;
  std::string err_log;
  off_t report_offset = 0;
  time_t last_activity = 0;
  time_t ended_at = 0;          // when its report said "end"
  bool began = false;
  bool exited = false;
  // How the GIMP is started, again after one hung or died on a file.
  std::vector<std::string> argv, env;
  // The file GIMP works on, from its "working" line until its file line.
  std::string current_input, current_output;
  time_t current_since = 0;
};

namespace {

void
prepare_job (job &j, const std::string &work, const std::string &home, const std::string &plugin_folder,
             const job_request &request, const std::string &queue_path, int job_count)
{
  j.folder = work + "/job" + std::to_string (j.index);
  j.report_path = j.folder + "/report";
  g_mkdir_with_parents (j.folder.c_str (), 0700);
  for (const char *folder : home_folders)
    fs::copy (home + "/" + folder, j.folder + "/" + folder,
              fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  link_plugin (j.folder + "/profile", plugin_folder);
  // For the file plug-ins of every load and save: no babl cache file to read,
  // no GEGL modules to scan. Not for GIMP itself, whose start this slows.
  std::ofstream (j.folder + "/profile/environ/zorv.env") << "BABL_INHIBIT_CACHE=1\nGEGL_PATH=\n";
  // GIMP's default tile cache is half the memory, for each GIMP: side by side
  // they share that half.
  const uint64_t memory
    = static_cast<uint64_t> (sysconf (_SC_PHYS_PAGES)) * static_cast<uint64_t> (sysconf (_SC_PAGE_SIZE));
  std::ofstream (j.folder + "/profile/gimprc", std::ios::app)
    << "(num-processors " << threads_per_job << ")\n"
    << "(tile-cache-size " << tile_cache_megabytes (memory, job_count) << "M)\n";

  std::string inputs = "(list";
  for (const std::string &file : request.files)
    inputs += " " + scheme_string (file);
  inputs += ")";
  // Every GIMP gets the whole list and the same share of it: the queue shares that out.
  std::ofstream (j.folder + "/run.scm")
    << "(plug-in-zorv-batch RUN-NONINTERACTIVE " << scheme_string (request.set_file) << " "
    << scheme_string (request.output) << " " << request.files.size () << " " << inputs << " "
    << request.keep_hierarchy << " " << request.keep_dates << " " << request.overwrite_always << " "
    << request.share_index << " " << request.share_count << " "
    << request.dry_run << " " << scheme_string (j.report_path) << " " << scheme_string (request.datetime) << " "
    << scheme_string (queue_path) << ")\n";
}

void
drain (int &fd, std::string &pending, job &j)
{
  char buffer[65536];
  const ssize_t length = read (fd, buffer, sizeof buffer);
  if (length <= 0)
    {
      close_fd (fd);
      return;
    }
  pending.append (buffer, static_cast<size_t> (length));
  j.last_activity = time (nullptr);
}

void
read_report (job &j, job_listener &listener)
{
  const int fd = open (j.report_path.c_str (), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  char buffer[65536];
  ssize_t length;
  while (lseek (fd, j.report_offset, SEEK_SET) >= 0 && (length = read (fd, buffer, sizeof buffer)) > 0)
    {
      j.report_offset += length;
      j.report_pending.append (buffer, static_cast<size_t> (length));
      j.last_activity = time (nullptr);
    }
  close (fd);

  for (const std::string &text : take_lines (j.report_pending))
    {
      if (const auto fields = parse_report_line (text))
        {
          if ((*fields)[0] == "begin")
            j.began = true;
          else if ((*fields)[0] == "end")
            j.ended_at = time (nullptr);
          else if ((*fields)[0] == "working")
            {
              j.current_input = (*fields)[1];
              j.current_output = (*fields)[2];
              j.current_since = time (nullptr);
            }
          else if (file_status_from_name ((*fields)[0]))
            j.current_input.clear ();
        }
      listener.report_line (text);
    }
}

void
start_job (job &j)
{
  close_fd (j.process.out_fd);
  close_fd (j.process.err_fd);
  j.process = spawn (j.argv, j.env, true);
  j.last_activity = time (nullptr);
  j.exited = false;
  j.ended_at = 0;
  j.current_input.clear ();
}

// A GIMP that ended, or was ended, while working on a file: the file fails with
// a line of its own in the report, and a new GIMP takes the next files from the
// queue (it goes on in the same report).
void
restart_after (job &j, const std::string &reason)
{
  const std::string line = report_line ("failed", j.current_input, j.current_output, reason) + "\n";
  // The file it was writing is under a temporary name: it goes now, not on the
  // next run into that folder.
  if (!j.current_output.empty ())
    {
      gchar_ptr folder (g_path_get_dirname (j.current_output.c_str ()));
      remove_left_temporaries (folder.get ());
    }
  const int fd = open (j.report_path.c_str (), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool written = fd >= 0 && write (fd, line.data (), line.size ()) == static_cast<ssize_t> (line.size ());
  if (fd >= 0)
    close (fd);
  if (written)
    start_job (j);
}

void
end_job (job &j)
{
  if (j.exited || j.process.pid <= 0)
    return;
  end_process_group (j.process.pid);
  waitpid (j.process.pid, nullptr, 0);
  j.exited = true;
}

} // namespace

job_pool::job_pool (const std::string &gimp, const std::string &home, const std::string &plugin_folder,
                    const std::string &work, const job_request &request, int job_count,
                    const std::string &display, bool fonts)
  : queue_path_ (work + "/queue"), time_limit_ (request.time_limit)
{
  // The queue exists before any GIMP asks it.
  const work_queue queue (queue_path_);
  for (int i = 0; i < job_count; i++)
    {
      jobs_.push_back (std::make_unique<job> ());
      jobs_.back ()->index = i;
      prepare_job (*jobs_.back (), work, home, plugin_folder, request, queue_path_, job_count);
    }
  // A batch command that fails would leave GIMP waiting: the call is caught.
  for (const auto &j : jobs_)
    {
      j->argv = { gimp, "-i", "-d", "-b", "(catch #f (load " + scheme_string (j->folder + "/run.scm") + "))", "-b",
                  "(gimp-quit 0)" };
      if (!fonts)
        j->argv.insert (j->argv.begin () + 3, "-f");
      j->env = gimp_environment (j->folder, display);
      start_job (*j);
    }
}

job_pool::~job_pool ()
{
  end_all ();
  for (const auto &j : jobs_)
    {
      close_fd (j->process.out_fd);
      close_fd (j->process.err_fd);
    }
}

bool
job_pool::watch (int timeout_ms, job_listener &listener)
{
  std::vector<pollfd> fds;
  for (const auto &j : jobs_)
    for (int fd : { j->process.out_fd, j->process.err_fd })
      if (fd >= 0)
        fds.push_back ({ fd, POLLIN, 0 });
  if (!fds.empty ())
    poll (fds.data (), fds.size (), timeout_ms);

  bool running = false;
  const time_t now = time (nullptr);
  for (const auto &j : jobs_)
    {
      for (const pollfd &ready : fds)
        if (ready.revents)
          {
            if (ready.fd == j->process.out_fd)
              drain (j->process.out_fd, j->out_pending, *j);
            else if (ready.fd == j->process.err_fd)
              drain (j->process.err_fd, j->err_pending, *j);
          }
      for (const std::string &text : take_lines (j->out_pending))
        listener.console_line (text);
      for (const std::string &text : take_lines (j->err_pending))
        j->err_log += text + "\n";
      if (j->err_log.size () > 16384)
        j->err_log.erase (0, j->err_log.size () - 16384);
      read_report (*j, listener);

      if (!j->exited && waitpid (j->process.pid, nullptr, WNOHANG) == j->process.pid)
        {
          j->exited = true;
          // What it wrote last: the file line of the file it was on, maybe.
          read_report (*j, listener);
          if (!j->current_input.empty () && !j->ended_at)
            restart_after (*j, printf_string (_("GIMP ended while working on \"%s\". Nothing was written for it; "
                                               "GIMP is started again for the next files."),
                                             display_name (j->current_input).c_str ()));
        }
      const bool too_long = time_limit_ > 0 && !j->current_input.empty () && now - j->current_since > time_limit_;
      const bool silent = now - j->last_activity > std::max (silence_limit, time_limit_);
      if (!j->exited && (too_long || silent || (j->ended_at && now - j->ended_at > quit_limit)))
        {
          end_job (*j);
          read_report (*j, listener);
          if (!j->current_input.empty () && !j->ended_at)
            restart_after (*j, printf_string (_("\"%s\" took more than %d s, the time limit for one file "
                                               "(--time-limit). Nothing was written for it; GIMP is started "
                                               "again for the next files."),
                                             display_name (j->current_input).c_str (), time_limit_));
        }
      running = running || !j->exited || j->process.out_fd >= 0 || j->process.err_fd >= 0;
    }
  return running;
}

void
job_pool::stop ()
{
  work_queue (queue_path_).close ();
}

void
job_pool::end_all ()
{
  for (const auto &j : jobs_)
    end_job (*j);
}

std::optional<std::string>
job_pool::failed_start () const
{
  std::string messages;
  bool failed = false;
  for (const auto &j : jobs_)
    if (!j->began)
      {
        failed = true;
        messages += j->err_log;
      }
  if (!failed)
    return std::nullopt;
  return messages;
}
