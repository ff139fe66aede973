// zorv-batch: runs a manipulation set over image files and folders with a
// headless GIMP, in one or several GIMP processes side by side. Every GIMP runs
// plug-in-zorv-batch over the whole input list and takes its share of it, so
// the names, the common folder and the refusals are the same whatever -j says;
// each writes a report file, which this command reads to count and tell.
#include "cli/limits.hpp"
#include "cli/run-view.hpp"
#include "cli/shard.hpp"
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "model/setfile.hpp"
#include "util/folder-scan.hpp"
#include "util/strings.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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
  "  -o, --output DIR      output folder (required; made when the first file is saved)\n"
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
  "  -q, --quiet           print only problems, warnings and the summary\n"
  "      --time-limit=S    a file that takes more than S seconds fails, and its GIMP is\n"
  "                        started again for the next files (default 300)\n"
  "      --max-megapixels=N  refuse inputs whose header declares more than N million\n"
  "                        pixels, before GIMP opens them (default 250)\n"
  "  -h, --help            show this help\n"
  "      --version         show the version\n"
  "\n"
  "Exit status: 0 when every file was saved or skipped, 1 when a file was refused or\n"
  "failed or a warning was given (a step left out, a part of the set not used), 2 for\n"
  "bad arguments, an unreadable set file or a GIMP that cannot start, 130 when\n"
  "interrupted.\n";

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
  int time_limit = 300;
  int max_megapixels = 250;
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

// A path as a user can read it, whatever bytes it holds.
std::string
display_name (const std::string &path)
{
  gchar_ptr name (g_filename_display_name (path.c_str ()));
  return name.get ();
}

std::string
absolute_path (const std::string &path)
{
  gchar_ptr canonical (g_canonicalize_filename (path.c_str (), nullptr));
  return canonical.get ();
}

// A whole number from low to high, all of text.
bool
parse_number (const char *text, long low, long high, int &number)
{
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol (text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
    return false;
  number = static_cast<int> (value);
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
  enum { KEEP_HIERARCHY = 256, KEEP_DATES, OVERWRITE, SHARD, DATETIME, TIME_LIMIT, MAX_MEGAPIXELS, VERSION };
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
    { "time-limit", required_argument, nullptr, TIME_LIMIT },
    { "max-megapixels", required_argument, nullptr, MAX_MEGAPIXELS },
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
        if (!parse_number (optarg, 1, 1024, options.jobs))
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
      case TIME_LIMIT:
        if (!parse_number (optarg, 1, 864000, options.time_limit))
          throw fatal_error { std::string ("--time-limit takes a number of seconds from 1 to 864000, not '") + optarg
                              + "'" };
        break;
      case MAX_MEGAPIXELS:
        if (!parse_number (optarg, 1, 1000000, options.max_megapixels))
          throw fatal_error { std::string ("--max-megapixels takes a number from 1 to 1000000, not '") + optarg
                              + "'" };
        break;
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
          list.refused.push_back ("Can't pass \"" + display_name (path) + "\" to GIMP: its name is not UTF-8.");
          continue;
        }
      // As the folder scan does: a FIFO or a device would make GIMP's loader wait
      // or read for ever.
      if (!g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR))
        {
          list.refused.push_back ("Can't pass \"" + display_name (path)
                                  + "\" to GIMP: it is no regular file (a FIFO, a device or a socket).");
          continue;
        }
      const std::string too_large
        = pixel_limit_refusal (path, read_image_header_of_file (path), static_cast<uint64_t> (options.max_megapixels));
      if (!too_large.empty ())
        {
          list.refused.push_back (too_large);
          continue;
        }
      list.files.push_back (path);
    }
  return list;
}

// The work folders of runs, in the temporary folder. Each holds a lock file that
// its run holds locked until it ends, however it ends; a folder whose lock can
// be taken belongs to a run that is gone.
const char work_prefix[] = "zorv-batch-";

// The locked descriptor of folder's lock file. It is locked before it gets its
// name, so no other run ever sees it unlocked while this one lives.
int
claim_work_folder (const std::string &folder)
{
  const std::string made = folder + "/lock-new";
  const int fd = open (made.c_str (), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || flock (fd, LOCK_EX | LOCK_NB) != 0 || rename (made.c_str (), (folder + "/lock").c_str ()) != 0)
    throw fatal_error { "can't lock the temporary folder " + folder + ": " + g_strerror (errno) };
  return fd;
}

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

// What the GIMPs need besides the plug-in, from the steps of the set.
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

// The lock that marks the work folder as in use; no child holds it.
int work_lock_fd = -1;

// The guard of one child: the child runs in the guard's process group, and
// whenever zorv-batch dies, however it dies, the kernel tells the guard, which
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

// keep_fd stays open in the child (Xvfb writes its display number there).
child_process
spawn (std::vector<std::string> argv, std::vector<std::string> env, bool capture, int keep_fd = -1)
{
  int out[2] = { -1, -1 }, err[2] = { -1, -1 };
  if (capture && (pipe2 (out, O_CLOEXEC) != 0 || pipe2 (err, O_CLOEXEC) != 0))
    throw fatal_error { std::string ("can't make a pipe: ") + g_strerror (errno) };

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
  // How the GIMP is started, again after one hung or died on a file.
  std::vector<std::string> argv, env;
  // The file GIMP works on, from its "working" line until its file line.
  std::string current_input, current_output;
  time_t current_since = 0;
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
  // GIMPs side by side share the cores instead of each using them all, and the
  // memory: GIMP's default tile cache is half of it, for each GIMP.
  const uint64_t memory
    = static_cast<uint64_t> (sysconf (_SC_PHYS_PAGES)) * static_cast<uint64_t> (sysconf (_SC_PAGE_SIZE));
  std::ofstream (j.folder + "/profile/gimprc", std::ios::app)
    << "(num-processors " << std::max (1, static_cast<int> (g_get_num_processors ()) / job_count) << ")\n"
    << "(tile-cache-size " << tile_cache_megabytes (memory, job_count) << "M)\n";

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
      case report_event::WORKING:
        {
          const auto fields = parse_report_line (text);
          j.current_input = (*fields)[1];
          j.current_output = (*fields)[2];
          j.current_since = time (nullptr);
          break;
        }
      case report_event::FILE: j.current_input.clear (); break;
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
// a line of its own in the report, which the next start of that GIMP reads to
// go on with the files after it.
void
restart_after (job &j, const std::string &reason)
{
  const std::string line
    = report_line ("failed", j.current_input, j.current_output,
                   reason + " Nothing was written for it; GIMP is started again for the next files.")
      + "\n";
  const int fd = open (j.report_path.c_str (), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool written = fd >= 0 && write (fd, line.data (), line.size ()) == static_cast<ssize_t> (line.size ());
  if (fd >= 0)
    close (fd);
  if (written)
    start_job (j);
}

void
watch_jobs (std::vector<job> &jobs, run_view &view, run_outcome &outcome, int time_limit)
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
            {
              j.exited = true;
              // What it wrote last, the file line of the file it was on maybe.
              read_report (j, view, outcome);
              if (!j.current_input.empty () && !j.ended_at)
                restart_after (j, "GIMP ended while working on \"" + display_name (j.current_input) + "\".");
            }
          const bool too_long = !j.current_input.empty () && now - j.current_since > time_limit;
          const bool silent = now - j.last_activity > std::max (silence_limit, time_limit);
          if (!j.exited && (too_long || silent || (j.ended_at && now - j.ended_at > quit_limit)))
            {
              end_process_group (j.process.pid);
              waitpid (j.process.pid, nullptr, 0);
              j.exited = true;
              read_report (j, view, outcome);
              if (!j.current_input.empty () && !j.ended_at)
                restart_after (j, "\"" + display_name (j.current_input) + "\" took more than "
                                    + std::to_string (time_limit) + " s, the time limit for one file (--time-limit).");
            }
          running = running || !j.exited || j.process.out_fd >= 0 || j.process.err_fd >= 0;
        }
      if (!running)
        return;
    }
}

// The set is read before anything is made, so that a set that cannot run leaves
// no trace. Without GIMP at hand its other-procedure steps are not checked: the
// plug-in does that, and tells what it drops.
manipulation_set
checked_set (const std::string &set_file)
{
  manipulation_list steps;
  set_read_report report;
  if (!zorv_read_set_file (set_file.c_str (), steps, unchecked_procedures (), &report))
    throw fatal_error { "Can't read the manipulation set \"" + display_name (set_file) + "\", or it holds no step."
                        + (report.refusal.empty () ? "" : " " + report.refusal) };
  return copy_of_set (steps);
}

// The nearest folder of path that exists, which the output folder is made in.
std::string
nearest_existing_folder (std::string path)
{
  while (!g_file_test (path.c_str (), G_FILE_TEST_EXISTS) && path != "/")
    {
      gchar_ptr parent (g_path_get_dirname (path.c_str ()));
      path = parent.get ();
    }
  return path;
}

int
run_command (const command_options &options)
{
  // A name that GIMP's UTF-8 texts cannot carry would come out as another one.
  for (const auto &[what, path] : { std::pair<std::string, std::string> { "the set file", options.set_file },
                                    { "the output folder", options.output } })
    if (!g_utf8_validate (path.c_str (), -1, nullptr))
      throw fatal_error { "the name of " + what + " \"" + display_name (path)
                          + "\" is not valid UTF-8, and GIMP takes UTF-8 names only" };
  if (!g_file_test (options.set_file.c_str (), G_FILE_TEST_IS_REGULAR) || g_access (options.set_file.c_str (), R_OK))
    throw fatal_error { "can't read the set file " + options.set_file };
  if (g_file_test (options.output.c_str (), G_FILE_TEST_EXISTS)
      && !g_file_test (options.output.c_str (), G_FILE_TEST_IS_DIR))
    throw fatal_error { options.output + " is not a folder" };
  const manipulation_set set = checked_set (options.set_file);
  const std::string made_in = nearest_existing_folder (options.output);
  if (!options.dry_run
      && (!g_file_test (made_in.c_str (), G_FILE_TEST_IS_DIR) || g_access (made_in.c_str (), W_OK | X_OK) != 0))
    throw fatal_error { "can't make or write the output folder " + options.output + " (in " + made_in + ")" };

  input_list inputs = collect_inputs (options);
  const shard &share = options.share;
  const bool sharded = share.count > 1;
  const gimp_needs needs = needs_of_set (set, inputs.files);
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
  remove_abandoned_work_folders (g_get_tmp_dir ());
  std::string work = std::string (g_get_tmp_dir ()) + "/" + work_prefix + "XXXXXX";
  if (!g_mkdtemp (work.data ()))
    throw fatal_error { std::string ("can't make a temporary folder: ") + g_strerror (errno) };
  work_lock_fd = claim_work_folder (work);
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
      if (interrupted)
        throw fatal_error { "interrupted" };
      j.argv = { gimp, "-i", "-d", "-b", "(catch #f (load " + scheme_string (j.folder + "/run.scm") + "))", "-b",
                 "(gimp-quit 0)" };
      if (!needs.fonts)
        j.argv.insert (j.argv.begin () + 3, "-f");
      j.env = gimp_environment (j.folder, display);
      start_job (j);
    }

  run_outcome outcome;
  watch_jobs (jobs.all, view, outcome, options.time_limit);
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
  return view.errors () > 0 || view.warnings () > 0 || !inputs.problems.empty () ? 1 : 0;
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

  // Whatever failed while a signal was ending the run (a GIMP start cut short,
  // say) failed because of it.
  const auto leave = [] (const char *message) {
    std::fflush (stdout);
    std::fprintf (stderr, "zorv-batch: %s\n", interrupted ? "interrupted" : message);
    return interrupted ? 130 : 2;
  };
  try
    {
      return run_command (options);
    }
  catch (const fatal_error &error)
    {
      return leave (error.message.c_str ());
    }
  catch (const fs::filesystem_error &error)
    {
      return leave (error.what ());
    }
}
