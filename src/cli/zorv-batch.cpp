// zorv-batch: runs a manipulation set over image files and folders with
// headless GIMPs side by side (src/jobs): every GIMP plans the whole input list
// and takes the next file from a shared queue, so the names, the common folder
// and the refusals are the same whatever -j says; their reports tell this
// command what to show and count.
#include "cli/run-view.hpp"
#include "cli/set-check.hpp"
#include "cli/shard.hpp"
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "jobs/gimp-home.hpp"
#include "jobs/job-pool.hpp"
#include "jobs/limits.hpp"
#include "jobs/process.hpp"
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
  "       zorv-batch --check SETFILE...\n"
  "Applies the manipulation set SETFILE (a .zorv file) to every INPUT image, or to the\n"
  "images of every INPUT folder, and writes the results into the output folder.\n"
  "A folder gives its .bmp, .jpg/.jpeg/.jpe, .gif, .png, .tif/.tiff, .webp, .avif,\n"
  ".heif/.heic, .jxl, .svg and .xcf files.\n"
  "\n"
  "  -o, --output DIR      output folder (required; made when missing)\n"
  "  -r, --recursive       folders among the INPUTs are scanned with their subfolders\n"
  "      --keep-hierarchy  repeat the inputs' folder structure below DIR\n"
  "      --keep-dates      every overwritten output keeps its previous modification date\n"
  "      --overwrite=WHEN  never (the default) or always\n"
  "  -j, --jobs N          N GIMP processes side by side; the default is one per core,\n"
  "                        but no more than one per 3 files, a file of more than 2\n"
  "                        megapixels counting as one per 2 megapixels, nor than fit\n"
  "                        in the memory available (-j 1: one GIMP, one file after\n"
  "                        the other)\n"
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
  "      --check           read each SETFILE without running it: print its steps with\n"
  "                        every value (defaults marked) and every warning; exit 0 when\n"
  "                        all are clean, 1 with warnings, 2 when one is refused\n"
  "  -h, --help            show this help\n"
  "      --version         show the version\n"
  "\n"
  "Exit status: 0 when every file was saved or skipped, 1 when a file was refused or\n"
  "failed or a warning was given (a step left out, a file a step reads unreadable, pages\n"
  "of an input left out, a part of the set not used), 2 for bad arguments, an\n"
  "unreadable set file or a GIMP that cannot start, 130 when interrupted.\n";

struct command_options
{
  std::string output;
  bool recursive = false;
  bool keep_hierarchy = false;
  bool keep_dates = false;
  bool overwrite_always = false;
  int jobs = 0;                 // 0 for the default
  shard share;
  std::string datetime;       // empty: the start time
  bool dry_run = false;
  bool quiet = false;
  int time_limit = run_limits {}.time_limit;
  int max_megapixels = static_cast<int> (run_limits {}.max_megapixels);
  std::string set_file;
  std::vector<std::string> inputs;
  std::vector<std::string> sets_to_check;
};

// A failure that ends the command with exit status 2.
using fatal_error = job_error;

void
on_signal (int)
{
  jobs_interrupted = 1;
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
  CHECK,
  HELP,
  VERSION,
};

parse_result
parse_arguments (int argc, char **argv, command_options &options)
{
  enum { KEEP_HIERARCHY = 256, KEEP_DATES, OVERWRITE, SHARD, DATETIME, TIME_LIMIT, MAX_MEGAPIXELS, VERSION, CHECK };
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
    { "check", no_argument, nullptr, CHECK },
    { nullptr, 0, nullptr, 0 },
  };

  int option;
  bool check = false;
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
      case CHECK: check = true; break;
      default: throw fatal_error { "" };    // getopt has said what is wrong
      }

  if (check)
    {
      if (optind >= argc)
        throw fatal_error { "--check takes at least one set file" };
      options.sets_to_check.assign (argv + optind, argv + argc);
      return parse_result::CHECK;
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
        scan_input_folder (path, options.recursive, found, unreadable, options.output);
      else if (g_file_test (path.c_str (), G_FILE_TEST_EXISTS))
        found.push_back (path);
      else
        throw fatal_error { input + ": no such file or folder" };
    }
  for (const std::string &folder : unreadable)
    list.problems.push_back ("Couldn't read into \"" + folder + "\" directory.");

  std::set<std::string> seen;
  for (const std::string &path : found)
    if (seen.insert (path).second)
      list.files.push_back (path);
  return list;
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

  const input_list inputs = collect_inputs (options);
  const shard &share = options.share;
  headless_request request;
  request.set_file = options.set_file;
  request.output = options.output;
  request.limits = { options.time_limit, static_cast<uint64_t> (options.max_megapixels) };
  request.inputs = check_inputs (inputs.files, request.limits.max_megapixels);
  request.keep_hierarchy = options.keep_hierarchy;
  request.keep_dates = options.keep_dates;
  request.overwrite_always = options.overwrite_always;
  request.dry_run = options.dry_run;
  request.share_index = share.index;
  request.share_count = share.count;
  request.datetime = options.datetime;
  request.jobs = options.jobs;
  request.display = g_getenv ("DISPLAY") ? g_getenv ("DISPLAY") : "";
  request.needs = needs_of_set (set, request.inputs.files);
  const bool sharded = share.count > 1;
  if (sharded && request.needs.datetime && options.datetime.empty ())
    throw fatal_error { "the set's rename pattern holds \"@@\": give every shard the same --datetime, or their "
                        "names would differ" };
  const std::vector<std::string> &all_files = request.inputs.files;
  if (sharded && !options.quiet)
    std::printf ("Shard %d/%d: %zu of the %zu inputs (input list %s)\n", share.index, share.count,
                 shard_size (share, all_files.size ()), all_files.size (), input_list_fingerprint (all_files).c_str ());

  const bool any_file = shard_size (share, all_files.size ()) > 0;
  if (any_file)
    request.plugin_folder = find_plugin_folder ();
  headless_run run (std::move (request));
  run_view view (stdout, isatty (STDOUT_FILENO), options.quiet, options.dry_run, run.total ());
  view_events events (view);
  for (const std::string &problem : inputs.problems)
    view.problem (problem);
  if (any_file && !options.dry_run)
    {
      if (g_mkdir_with_parents (options.output.c_str (), 0777) != 0)
        throw fatal_error { "can't make the output folder " + options.output + ": " + g_strerror (errno) };
      // Found out now, not after every file has been loaded and processed.
      if (const int error = folder_write_error (options.output))
        throw fatal_error { "can't write into the output folder " + options.output + ": " + g_strerror (error) };
    }
  run.start (events);
  run.tell_refusals ();
  while (run.watch (200))
    if (jobs_interrupted)
      {
        run.end_all ();
        view.problem ("zorv-batch: interrupted");
        return 130;
      }
  if (const auto failure = run.finish ())
    throw fatal_error { *failure };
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
        case parse_result::CHECK:
          return check_set_files (options.sets_to_check, stdout);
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
    std::fprintf (stderr, "zorv-batch: %s\n", jobs_interrupted ? "interrupted" : message);
    return jobs_interrupted ? 130 : 2;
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
