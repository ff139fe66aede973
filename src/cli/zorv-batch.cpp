// zorv-batch: runs a manipulation set over image files and folders with a
// headless GIMP, in one or several GIMP processes side by side. Every GIMP runs
// plug-in-zorv-batch over the whole input list and takes its share of it, so
// the names, the common folder and the refusals are the same whatever -j says;
// each writes a report file, which this command reads to count and tell.
#include "cli/run-view.hpp"
#include "cli/shard.hpp"
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "model/setfile.hpp"
#include "util/folder-scan.hpp"
#include "util/output-files.hpp"
#include "util/strings.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef ZORV_PLUGIN_INSTALL_DIR
#error "ZORV_PLUGIN_INSTALL_DIR must name the installed plug-in folder"
#endif

namespace fs = std::filesystem;

namespace {

const char usage_text[] =
  "Usage: zorv-batch [OPTIONS] SETFILE INPUT...\n"
  "Applies the manipulation set SETFILE (a .zorv file) to every INPUT image, or to the\n"
  "images of every INPUT folder, and writes the results into the output folder.\n"
  "\n"
  "  -o, --output DIR      output folder (required; made when missing)\n"
  "  -r, --recursive       folders among the INPUTs are scanned with their subfolders\n"
  "      --keep-hierarchy  repeat the inputs' folder structure below DIR\n"
  "      --keep-dates      every overwritten output keeps its previous modification date\n"
  "      --overwrite=WHEN  never (the default) or always\n"
  "  -j, --jobs N          N GIMP processes side by side (default 1)\n"
  "      --shard I/N       be shard I (0 to N-1) of N runs, on this machine or on others,\n"
  "                        that share DIR: take every N-th input from the I-th on. Names,\n"
  "                        numbers, folders and refusals follow the whole list, so the N\n"
  "                        shards write what one run writes. From a Slurm job array\n"
  "                        (--array=0-(N-1)): --shard $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT;\n"
  "                        from a Kubernetes Indexed Job: --shard $JOB_COMPLETION_INDEX/N with\n"
  "                        N its completions\n"
  "      --datetime TEXT   the text that \"@@\" of a rename pattern stands for (default: the\n"
  "                        start time, as 2016-05-04_13-07); shards of a set with \"@@\" need it\n"
  "  -n, --dry-run         print each input with its output path and what would happen; write nothing\n"
  "  -q, --quiet           print only problems and the summary\n"
  "  -h, --help            show this help\n"
  "      --version         show the version\n"
  "\n"
  "Exit status: 0 when every file was saved or skipped, 1 when a file was refused or\n"
  "failed, 2 for bad arguments, an unreadable set file or a GIMP that cannot start.\n";

// Seconds a GIMP may stay silent before it counts as hung, and may take to quit
// once its batch has ended (a batch command that errors makes it wait forever).
constexpr int silence_limit = 600;
constexpr int quit_limit = 60;
constexpr int first_start_limit = 300;

struct command_options
{
  std::string output;
  bool recursive = false;
  bool keep_hierarchy = false;
  bool keep_dates = false;
  bool overwrite_always = false;
  int jobs = 1;
  shard share;
  std::string datetime;       // empty: the start time
  bool dry_run = false;
  bool quiet = false;
  std::string set_file;
  std::vector<std::string> inputs;
};

// A failure that ends the command with exit status 2.
struct fatal_error
{
  std::string message;
};

volatile sig_atomic_t interrupted = 0;

void
on_signal (int)
{
  interrupted = 1;
}

std::string
absolute_path (const std::string &path)
{
  gchar_ptr canonical (g_canonicalize_filename (path.c_str (), nullptr));
  return canonical.get ();
}

bool
parse_jobs (const char *text, int &jobs)
{
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol (text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 1024)
    return false;
  jobs = static_cast<int> (value);
  return true;
}

enum class parse_result
{
  RUN,
  HELP,
  VERSION,
};

parse_result
parse_arguments (int argc, char **argv, command_options &options)
{
  enum { KEEP_HIERARCHY = 256, KEEP_DATES, OVERWRITE, SHARD, DATETIME, VERSION };
  static const struct option long_options[] = {
    { "output", required_argument, nullptr, 'o' },
    { "recursive", no_argument, nullptr, 'r' },
    { "keep-hierarchy", no_argument, nullptr, KEEP_HIERARCHY },
    { "keep-dates", no_argument, nullptr, KEEP_DATES },
    { "overwrite", required_argument, nullptr, OVERWRITE },
    { "jobs", required_argument, nullptr, 'j' },
    { "shard", required_argument, nullptr, SHARD },
    { "datetime", required_argument, nullptr, DATETIME },
    { "dry-run", no_argument, nullptr, 'n' },
    { "quiet", no_argument, nullptr, 'q' },
    { "help", no_argument, nullptr, 'h' },
    { "version", no_argument, nullptr, VERSION },
    { nullptr, 0, nullptr, 0 },
  };

  int option;
  while ((option = getopt_long (argc, argv, "o:rj:nqh", long_options, nullptr)) != -1)
    switch (option)
      {
      case 'o': options.output = optarg; break;
      case 'r': options.recursive = true; break;
      case KEEP_HIERARCHY: options.keep_hierarchy = true; break;
      case KEEP_DATES: options.keep_dates = true; break;
      case OVERWRITE:
        if (std::strcmp (optarg, "always") == 0)
          options.overwrite_always = true;
        else if (std::strcmp (optarg, "never") == 0)
          options.overwrite_always = false;
        else
          throw fatal_error { std::string ("--overwrite takes never or always, not '") + optarg + "'" };
        break;
      case 'j':
        if (!parse_jobs (optarg, options.jobs))
          throw fatal_error { std::string ("--jobs takes a number from 1 to 1024, not '") + optarg + "'" };
        break;
      case SHARD:
        if (const std::optional<shard> share = parse_shard (optarg))
          options.share = *share;
        else
          throw fatal_error { std::string ("--shard takes I/N with 0 <= I < N <= ") + std::to_string (SHARD_COUNT_MAX)
                              + ", not '" + optarg + "'" };
        break;
      case DATETIME:
        if (!*optarg || !g_utf8_validate (optarg, -1, nullptr))
          throw fatal_error { "--datetime takes a text in UTF-8" };
        options.datetime = optarg;
        break;
      case 'n': options.dry_run = true; break;
      case 'q': options.quiet = true; break;
      case 'h': return parse_result::HELP;
      case VERSION: return parse_result::VERSION;
      default: throw fatal_error { "" };    // getopt has said what is wrong
      }

  if (options.output.empty ())
    throw fatal_error { "an output folder is required (-o DIR)" };
  if (argc - optind < 2)
    throw fatal_error { "a set file and at least one input are required" };
  options.set_file = absolute_path (argv[optind]);
  for (int i = optind + 1; i < argc; i++)
    options.inputs.push_back (argv[i]);
  options.output = absolute_path (options.output);
  return parse_result::RUN;
}

// The input list: files as given, folders scanned; duplicates dropped.
struct input_list
{
  std::vector<std::string> files;
  std::vector<std::string> problems;    // folders that could not be read
  std::vector<std::string> refused;     // files that can't go to GIMP, with the reason
};

input_list
collect_inputs (const command_options &options)
{
  input_list list;
  std::vector<std::string> found;
  std::vector<std::string> unreadable;
  for (const std::string &input : options.inputs)
    {
      const std::string path = absolute_path (input);
      if (g_file_test (path.c_str (), G_FILE_TEST_IS_DIR))
        {
          // In name order, not in the order the file system lists them, so that
          // shards on other machines number the files alike.
          const size_t first = found.size ();
          scan_input_folder (path, options.recursive, found, unreadable);
          std::sort (found.begin () + static_cast<std::ptrdiff_t> (first), found.end ());
        }
      else if (g_file_test (path.c_str (), G_FILE_TEST_EXISTS))
        found.push_back (path);
      else
        throw fatal_error { input + ": no such file or folder" };
    }
  for (const std::string &folder : unreadable)
    list.problems.push_back ("Couldn't read into \"" + folder + "\" directory.");

  std::set<std::string> seen;
  for (const std::string &path : found)
    {
      if (!seen.insert (path).second)
        continue;
      // GIMP takes UTF-8 texts only.
      if (!g_utf8_validate (path.c_str (), -1, nullptr))
        {
          list.refused.push_back ("Can't pass \"" + path + "\" to GIMP: its name is not UTF-8.");
          continue;
        }
      list.files.push_back (path);
    }
  return list;
}

// What the GIMPs need besides the plug-in, from a look at the set. Without GIMP
// at hand its other-procedure steps are not checked: the plug-in does that.
struct gimp_needs
{
  // GIMP's TGA saver and GTK plug-ins that an other-procedure step may run die
  // without one.
  bool display = false;
  // Only text (a watermark, maybe another procedure) needs GIMP to load fonts.
  bool fonts = true;
  // A rename pattern with "@@": every GIMP, and every shard, needs the same text for it.
  bool datetime = false;
};

gimp_needs
needs_of_set (const std::string &set_file, const std::vector<std::string> &inputs)
{
  gimp_needs needs;
  manipulation_list steps;
  if (!zorv_read_set_file (set_file.c_str (), steps, unchecked_procedures ()))
    return needs;
  const manipulation_set set = copy_of_set (steps);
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

// Child processes: each in a process group of its own, so that it and the
// plug-ins it starts can be ended together.
struct child_process
{
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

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

// keep_fd stays open in the child (Xvfb writes its display number there).
child_process
spawn (std::vector<std::string> argv, std::vector<std::string> env, bool capture, int keep_fd = -1)
{
  int out[2] = { -1, -1 }, err[2] = { -1, -1 };
  if (capture && (pipe2 (out, O_CLOEXEC) != 0 || pipe2 (err, O_CLOEXEC) != 0))
    throw fatal_error { std::string ("can't make a pipe: ") + g_strerror (errno) };

  std::vector<char *> args = c_strings (argv);
  std::vector<char *> envp = c_strings (env);
  const pid_t pid = fork ();
  if (pid == 0)
    {
      setpgid (0, 0);
      signal (SIGPIPE, SIG_DFL);
      const int null_fd = open ("/dev/null", O_RDWR);
      dup2 (null_fd, STDIN_FILENO);
      dup2 (capture ? out[1] : null_fd, STDOUT_FILENO);
      dup2 (capture ? err[1] : null_fd, STDERR_FILENO);
      if (keep_fd >= 0)
        fcntl (keep_fd, F_SETFD, 0);
      execvpe (args[0], args.data (), envp.data ());
      _exit (127);
    }
  if (pid < 0)
    throw fatal_error { std::string ("can't start ") + argv[0] + ": " + g_strerror (errno) };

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

// Waits up to limit seconds; -1 when the process had to be ended.
int
wait_with_limit (pid_t pid, int limit)
{
  for (int tick = 0; tick < limit * 10; tick++)
    {
      int status = 0;
      if (waitpid (pid, &status, WNOHANG) == pid)
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
      if (interrupted)
        break;
      usleep (100000);
    }
  end_process_group (pid);
  waitpid (pid, nullptr, 0);
  return -1;
}

std::string
gimp_console ()
{
  for (const char *name : { "gimp-console-2.10", "gimp-console" })
    if (gchar_ptr path (g_find_program_in_path (name)); path)
      return path.get ();
  throw fatal_error { "GIMP is not installed (no gimp-console-2.10 in PATH)" };
}

// The folder holding the plug-in executable zorv: this build's (zorv-batch sits
// in the build folder, the plug-in in src/) or the installed one.
std::string
find_plugin_folder ()
{
  std::vector<std::string> candidates;
  if (gchar_ptr exe (g_file_read_link ("/proc/self/exe", nullptr)); exe)
    {
      gchar_ptr folder (g_path_get_dirname (exe.get ()));
      candidates.push_back (std::string (folder.get ()) + "/src");
    }
  candidates.push_back (ZORV_PLUGIN_INSTALL_DIR);
  for (const std::string &folder : candidates)
    if (g_file_test ((folder + "/zorv").c_str (), G_FILE_TEST_IS_EXECUTABLE))
      return folder;
  throw fatal_error { "can't find the Zorv plug-in (looked in " + candidates.front () + " and "
                      + candidates.back () + ")" };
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

// The private home's folders that a GIMP start fills and a later one reuses.
const char *const home_folders[] = { "home", "config", "cache", "data", "profile" };

void
link_plugin (const std::string &profile, const std::string &plugin_folder)
{
  const std::string link = profile + "/plug-ins/zorv";
  fs::remove (link);
  fs::create_directory_symlink (plugin_folder, link);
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
      throw fatal_error { "GIMP could not start (its first start to make a profile failed)" };
    }
  if (!in_cache)
    return root;

  // Another run may have kept its template meanwhile; either one will do.
  std::error_code ignored;
  fs::remove_all (root + "/runtime", ignored);
  fs::rename (root, kept, ignored);
  fs::remove_all (root, ignored);
  if (!g_file_test ((kept + "/profile/pluginrc").c_str (), G_FILE_TEST_IS_REGULAR))
    throw fatal_error { "can't keep GIMP's profile in " + kept };
  return kept;
}

// A private X server for GIMPs that need a display when the user has none.
struct private_display
{
  pid_t pid = -1;
  std::string name;

  ~private_display ()
  {
    if (pid > 0)
      {
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
      }
  }

  void start (const std::string &work)
  {
    gchar_ptr xvfb (g_find_program_in_path ("Xvfb"));
    if (!xvfb)
      return;
    int fds[2];
    if (pipe2 (fds, O_CLOEXEC) != 0)
      return;
    std::vector<std::string> env = gimp_environment (work + "/xvfb", "");
    pid = spawn ({ xvfb.get (), "-displayfd", std::to_string (fds[1]), "-screen", "0", "640x480x24", "-nolisten",
                   "tcp", "-auth", "/dev/null" },
                 env, false, fds[1])
            .pid;
    close (fds[1]);
    std::string number;
    pollfd ready { fds[0], POLLIN, 0 };
    char c;
    while (poll (&ready, 1, 10000) > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close (fds[0]);
    if (!number.empty ())
      name = ":" + number;
  }
};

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

// One GIMP running its share of the list.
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
};

// The job takes share of the whole list of files; job_count GIMPs run here.
void
prepare_job (job &j, const std::string &work, const std::string &home, const std::string &plugin_folder,
             const command_options &options, const std::vector<std::string> &files, const shard &share,
             int job_count, const std::string &datetime)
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
  // GIMPs side by side share the cores instead of each using them all.
  std::ofstream (j.folder + "/profile/gimprc", std::ios::app)
    << "(num-processors " << std::max (1, static_cast<int> (g_get_num_processors ()) / job_count) << ")\n";

  std::string inputs = "(list";
  for (const std::string &file : files)
    inputs += " " + scheme_string (file);
  inputs += ")";
  std::ofstream (j.folder + "/run.scm")
    << "(plug-in-zorv-batch RUN-NONINTERACTIVE " << scheme_string (options.set_file) << " "
    << scheme_string (options.output) << " " << files.size () << " " << inputs << " " << options.keep_hierarchy
    << " " << options.keep_dates << " " << options.overwrite_always << " " << share.index << " " << share.count << " "
    << options.dry_run << " " << scheme_string (j.report_path) << " " << scheme_string (datetime) << ")\n";
}

// Splits off the complete lines of pending.
std::vector<std::string>
take_lines (std::string &pending)
{
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n', start))
    {
      lines.push_back (pending.substr (start, end - start));
      start = end + 1;
    }
  pending.erase (0, start);
  return lines;
}

void
read_report (job &j, run_view &view, run_outcome &outcome)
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
    switch (read_report_line (text, outcome, view))
      {
      case report_event::BEGIN: j.began = true; break;
      case report_event::END: j.ended_at = time (nullptr); break;
      default: break;
      }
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
end_all (std::vector<job> &jobs)
{
  for (job &j : jobs)
    if (!j.exited && j.process.pid > 0)
      {
        end_process_group (j.process.pid);
        waitpid (j.process.pid, nullptr, 0);
        j.exited = true;
      }
}

// Ends whatever is still running when the command leaves early.
struct job_set
{
  std::vector<job> all;
  ~job_set () { end_all (all); }
};

void
watch_jobs (std::vector<job> &jobs, run_view &view, run_outcome &outcome)
{
  for (;;)
    {
      std::vector<pollfd> fds;
      for (job &j : jobs)
        for (int fd : { j.process.out_fd, j.process.err_fd })
          if (fd >= 0)
            fds.push_back ({ fd, POLLIN, 0 });
      if (!fds.empty ())
        poll (fds.data (), fds.size (), 200);
      if (interrupted)
        {
          end_all (jobs);
          return;
        }

      bool running = false;
      const time_t now = time (nullptr);
      for (job &j : jobs)
        {
          for (const pollfd &ready : fds)
            if (ready.revents)
              {
                if (ready.fd == j.process.out_fd)
                  drain (j.process.out_fd, j.out_pending, j);
                else if (ready.fd == j.process.err_fd)
                  drain (j.process.err_fd, j.err_pending, j);
              }
          for (const std::string &text : take_lines (j.out_pending))
            view.console_line (text);
          for (const std::string &text : take_lines (j.err_pending))
            j.err_log += text + "\n";
          if (j.err_log.size () > 16384)
            j.err_log.erase (0, j.err_log.size () - 16384);
          read_report (j, view, outcome);

          if (!j.exited && waitpid (j.process.pid, nullptr, WNOHANG) == j.process.pid)
            j.exited = true;
          if (!j.exited
              && (now - j.last_activity > silence_limit || (j.ended_at && now - j.ended_at > quit_limit)))
            {
              end_process_group (j.process.pid);
              waitpid (j.process.pid, nullptr, 0);
              j.exited = true;
            }
          running = running || !j.exited || j.process.out_fd >= 0 || j.process.err_fd >= 0;
        }
      if (!running)
        return;
    }
}

int
run_command (const command_options &options)
{
  if (!g_file_test (options.set_file.c_str (), G_FILE_TEST_IS_REGULAR) || g_access (options.set_file.c_str (), R_OK))
    throw fatal_error { "can't read the set file " + options.set_file };
  if (g_file_test (options.output.c_str (), G_FILE_TEST_EXISTS)
      && !g_file_test (options.output.c_str (), G_FILE_TEST_IS_DIR))
    throw fatal_error { options.output + " is not a folder" };

  input_list inputs = collect_inputs (options);
  const shard &share = options.share;
  const bool sharded = share.count > 1;
  const gimp_needs needs = needs_of_set (options.set_file, inputs.files);
  if (sharded && needs.datetime && options.datetime.empty ())
    throw fatal_error { "the set's rename pattern holds \"@@\": give every shard the same --datetime, or their "
                        "names would differ" };
  // Files that never go to GIMP are no shard's but the first one's.
  if (share.index != 0)
    inputs.refused.clear ();
  const size_t share_size = shard_size (share, inputs.files.size ());
  if (sharded && !options.quiet)
    std::printf ("Shard %d/%d: %zu of the %zu inputs (input list %s)\n", share.index, share.count, share_size,
                 inputs.files.size (), input_list_fingerprint (inputs.files).c_str ());
  run_view view (stdout, isatty (STDOUT_FILENO), options.quiet, options.dry_run, share_size + inputs.refused.size ());
  for (const std::string &problem : inputs.problems)
    view.problem (problem);
  for (const std::string &refusal : inputs.refused)
    view.lost_file (refusal);
  if (share_size == 0)
    {
      view.finish ();
      return view.errors () > 0 || !inputs.problems.empty () ? 1 : 0;
    }
  const std::string gimp = gimp_console ();
  const std::string plugin_folder = find_plugin_folder ();
  if (!options.dry_run && g_mkdir_with_parents (options.output.c_str (), 0777) != 0)
    throw fatal_error { "can't make the output folder " + options.output + ": " + g_strerror (errno) };
  // Found out now, not after every file has been loaded and processed.
  if (!options.dry_run)
    if (const int error = folder_write_error (options.output))
      throw fatal_error { "can't write into the output folder " + options.output + ": " + g_strerror (error) };
  std::string work = std::string (g_get_tmp_dir ()) + "/zorv-batch-XXXXXX";
  if (!g_mkdtemp (work.data ()))
    throw fatal_error { std::string ("can't make a temporary folder: ") + g_strerror (errno) };
  struct remove_on_exit
  {
    std::string path;
    ~remove_on_exit ()
    {
      std::error_code ignored;
      fs::remove_all (path, ignored);
    }
  } work_cleanup { work };

  private_display xvfb;
  std::string display = g_getenv ("DISPLAY") ? g_getenv ("DISPLAY") : "";
  if (display.empty () && needs.display)
    {
      xvfb.start (work);
      display = xvfb.name;
    }

  const std::string home = home_template (gimp, plugin_folder, work);
  // A dry run is quick; one GIMP tells all.
  const int job_count = options.dry_run ? 1 : static_cast<int> (std::min<size_t> (options.jobs, share_size));
  const std::string datetime = options.datetime.empty () ? get_datetime () : options.datetime;
  job_set jobs;
  jobs.all.resize (static_cast<size_t> (job_count));
  for (int i = 0; i < job_count; i++)
    {
      jobs.all[static_cast<size_t> (i)].index = i;
      prepare_job (jobs.all[static_cast<size_t> (i)], work, home, plugin_folder, options, inputs.files,
                   job_share (share, i, job_count), job_count, datetime);
    }
  // A batch command that fails would leave GIMP waiting: the call is caught.
  for (job &j : jobs.all)
    {
      std::vector<std::string> argv = { gimp, "-i", "-d", "-b",
                                        "(catch #f (load " + scheme_string (j.folder + "/run.scm") + "))", "-b",
                                        "(gimp-quit 0)" };
      if (!needs.fonts)
        argv.insert (argv.begin () + 3, "-f");
      j.process = spawn (argv, gimp_environment (j.folder, display), true);
      j.last_activity = time (nullptr);
    }

  run_outcome outcome;
  watch_jobs (jobs.all, view, outcome);
  if (interrupted)
    {
      view.problem ("zorv-batch: interrupted");
      return 130;
    }
  if (!outcome.bad_set.empty ())
    throw fatal_error { outcome.bad_set };
  for (const job &j : jobs.all)
    if (!j.began)
      throw fatal_error { "GIMP did not run the batch. Its messages:\n" + j.err_log };

  for (size_t i = 0; i < inputs.files.size (); i++)
    if (in_shard (share, i) && !outcome.reported.count (inputs.files[i]))
      view.lost_file ("GIMP ended before \"" + inputs.files[i] + "\" was processed; nothing was written for it.");
  view.finish ();
  return view.errors () > 0 || !inputs.problems.empty () ? 1 : 0;
}

} // namespace

int
main (int argc, char **argv)
{
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction (SIGINT, &action, nullptr);
  sigaction (SIGTERM, &action, nullptr);
  sigaction (SIGHUP, &action, nullptr);
  // A closed stdout must not kill the command before it has ended its GIMPs.
  signal (SIGPIPE, SIG_IGN);

  command_options options;
  try
    {
      switch (parse_arguments (argc, argv, options))
        {
        case parse_result::HELP:
          std::fputs (usage_text, stdout);
          return 0;
        case parse_result::VERSION:
          std::printf ("zorv-batch %s\n", ZORV_VERSION);
          return 0;
        case parse_result::RUN:
          break;
        }
    }
  catch (const fatal_error &error)
    {
      if (!error.message.empty ())
        std::fprintf (stderr, "zorv-batch: %s\n", error.message.c_str ());
      std::fprintf (stderr, "Try 'zorv-batch --help' for more information.\n");
      return 2;
    }

  try
    {
      return run_command (options);
    }
  catch (const fatal_error &error)
    {
      std::fflush (stdout);
      std::fprintf (stderr, "zorv-batch: %s\n", error.message.c_str ());
      return 2;
    }
  catch (const fs::filesystem_error &error)
    {
      std::fflush (stdout);
      std::fprintf (stderr, "zorv-batch: %s\n", error.what ());
      return 2;
    }
}
