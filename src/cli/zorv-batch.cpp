// zorv-batch: runs a manipulation set over image files and folders with
// headless GIMPs side by side (src/jobs): every GIMP plans the whole input list
// and takes the next file from a shared queue, so the names, the common folder
// and the refusals are the same whatever -j says; their reports tell this
// command what to show and count.
#include "cli/options.hpp"
#include "cli/report-file.hpp"
#include "cli/run-view.hpp"
#include "cli/set-check.hpp"
#include "cli/shard.hpp"
#include "cli/watch.hpp"
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "jobs/gimp-home.hpp"
#include "jobs/job-pool.hpp"
#include "jobs/limits.hpp"
#include "jobs/process.hpp"
#include "model/setfile.hpp"
#include "util/folder-scan.hpp"
#include "util/output-files.hpp"
#include "util/regular-file.hpp"
#include "util/strings.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef ZORV_PLUGIN_INSTALL_DIR
#error "ZORV_PLUGIN_INSTALL_DIR must name the installed plug-in folder"
#endif

namespace fs = std::filesystem;

namespace {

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
  std::vector<std::string> files_from;    // input lists, "-" for standard input
  bool null_separated = false;
  std::string report;                     // "-" for standard output, empty for none
  std::string set_file;
  std::vector<std::string> inputs;
  std::vector<std::string> sets_to_check;
  bool watch = false;
  bool new_only = false;
  bool gimp_codecs = false;
  bool verbose = false;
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

// Appends the paths of an input list (a file, or "-" for standard input): one
// a line, or separated by NUL characters; empty entries are no paths.
void
read_input_list (const std::string &list, bool null_separated, std::vector<std::string> &inputs)
{
  std::ifstream file;
  if (list != "-")
    {
      if (g_file_test (list.c_str (), G_FILE_TEST_IS_DIR))
        throw fatal_error { "can't read the input list " + list + ": " + g_strerror (EISDIR) };
      file.open (list, std::ios::binary);
      if (!file)
        throw fatal_error { "can't read the input list " + list + ": " + g_strerror (errno) };
    }
  std::istream &in = list == "-" ? std::cin : file;
  for (std::string path; std::getline (in, path, null_separated ? '\0' : '\n');)
    if (!path.empty ())
      inputs.push_back (path);
  if (in.bad ())
    throw fatal_error { "can't read the input list " + list + ": " + g_strerror (errno) };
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
  // The table of cli/options, in getopt's form.
  std::vector<struct option> long_options;
  std::string short_options;
  for (const command_option &entry : command_options_table ())
    {
      const int has_argument = entry.kind == argument_kind::NONE ? no_argument : required_argument;
      long_options.push_back ({ entry.long_name, has_argument, nullptr, entry.id });
      if (entry.id < 256)
        short_options += std::string (1, static_cast<char> (entry.id)) + (has_argument ? ":" : "");
    }
  long_options.push_back ({ nullptr, 0, nullptr, 0 });

  int option;
  bool check = false;
  while ((option = getopt_long (argc, argv, short_options.c_str (), long_options.data (), nullptr)) != -1)
    switch (option)
      {
      case 'o': options.output = optarg; break;
      case 'r': options.recursive = true; break;
      case OPTION_KEEP_HIERARCHY: options.keep_hierarchy = true; break;
      case OPTION_KEEP_DATES: options.keep_dates = true; break;
      case OPTION_OVERWRITE:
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
      case OPTION_SHARD:
        if (const std::optional<shard> share = parse_shard (optarg))
          options.share = *share;
        else
          throw fatal_error { std::string ("--shard takes I/N with 0 <= I < N <= ") + std::to_string (SHARD_COUNT_MAX)
                              + ", not '" + optarg + "'" };
        break;
      case OPTION_DATETIME:
        if (!*optarg || !g_utf8_validate (optarg, -1, nullptr))
          throw fatal_error { "--datetime takes a text in UTF-8" };
        options.datetime = optarg;
        break;
      case 'n': options.dry_run = true; break;
      case 'q': options.quiet = true; break;
      case OPTION_TIME_LIMIT:
        if (!parse_number (optarg, 1, 864000, options.time_limit))
          throw fatal_error { std::string ("--time-limit takes a number of seconds from 1 to 864000, not '") + optarg
                              + "'" };
        break;
      case OPTION_MAX_MEGAPIXELS:
        if (!parse_number (optarg, 1, 1000000, options.max_megapixels))
          throw fatal_error { std::string ("--max-megapixels takes a number from 1 to 1000000, not '") + optarg
                              + "'" };
        break;
      case OPTION_FILES_FROM: options.files_from.push_back (optarg); break;
      case '0': options.null_separated = true; break;
      case OPTION_REPORT:
        if (!*optarg)
          throw fatal_error { "--report takes a file name, or - for standard output" };
        options.report = optarg;
        break;
      case 'h': return parse_result::HELP;
      case OPTION_VERSION: return parse_result::VERSION;
      case OPTION_CHECK: check = true; break;
      case OPTION_WATCH: options.watch = true; break;
      case OPTION_NEW_ONLY: options.new_only = true; break;
      case OPTION_GIMP_CODECS: options.gimp_codecs = true; break;
      case 'v': options.verbose = true; break;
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
  if (options.new_only && !options.watch)
    throw fatal_error { "--new-only goes with --watch" };
  if (options.watch && (options.dry_run || options.share.count > 1 || options.keep_hierarchy || !options.report.empty ()))
    throw fatal_error { "--watch takes no --dry-run, --shard, --keep-hierarchy or --report" };
  if (argc - optind < 1 || (argc - optind < 2 && options.files_from.empty ()))
    throw fatal_error { "a set file and at least one input are required" };
  options.set_file = absolute_path (argv[optind]);
  for (int i = optind + 1; i < argc; i++)
    options.inputs.push_back (argv[i]);
  for (const std::string &list : options.files_from)
    read_input_list (list, options.null_separated, options.inputs);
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

// Where the report goes, and where the progress then goes.
struct output_streams
{
  file_ptr report;            // none without --report
  FILE *progress = stdout;
};

// An existing file is the same as another when they share device and inode.
bool
same_file (const std::string &a, const std::string &b)
{
  GStatBuf first, second;
  return g_stat (a.c_str (), &first) == 0 && g_stat (b.c_str (), &second) == 0 && first.st_dev == second.st_dev
         && first.st_ino == second.st_ino;
}

// Opens --report before any work, so that a report that can't be written costs
// no run; it never replaces the set file, an input list or an input.
output_streams
open_report (const command_options &options, const std::vector<std::string> &inputs)
{
  output_streams streams;
  if (options.report.empty ())
    return streams;
  if (options.report == "-")
    {
      // Whatever reads the report reads only report lines.
      streams.report.reset (fdopen (dup (STDOUT_FILENO), "w"));
      streams.progress = stderr;
    }
  else
    {
      const auto refuse = [&options] (const std::string &what) {
        throw fatal_error { "the report file " + options.report + " is " + what + "; it would be overwritten" };
      };
      if (same_file (options.report, options.set_file))
        refuse ("the set file");
      for (const std::string &list : options.files_from)
        if (list != "-" && same_file (options.report, list))
          refuse ("an input list");
      for (const std::string &input : inputs)
        if (same_file (options.report, input))
          refuse ("an input");
      streams.report.reset (std::fopen (options.report.c_str (), "w"));
    }
  if (!streams.report)
    throw fatal_error { "can't write the report " + options.report + ": " + g_strerror (errno) };
  return streams;
}

// The inputs of this shard in the order of the list: every N-th of those that
// go to GIMP, and, for the first shard, those refused before.
std::vector<std::string>
shard_inputs (const std::vector<std::string> &list, const checked_inputs &checked, const shard &share)
{
  std::set<std::string> taken;
  if (share.index == 0)
    for (const file_result &refused : checked.refused)
      taken.insert (refused.input);
  for (size_t i = 0; i < checked.files.size (); i++)
    if (in_shard (share, i))
      taken.insert (checked.files[i]);
  std::vector<std::string> ordered;
  for (const std::string &path : list)
    if (taken.count (path))
      ordered.push_back (path);
  return ordered;
}

// The summary, and the exit status the run has earned.
int
finish (run_view &view, const report_file &report, const command_options &options, const input_list &inputs)
{
  view.finish ();
  if (report.failed ())
    throw fatal_error { "can't write the report " + options.report + ": " + g_strerror (errno) };
  return view.errors () > 0 || view.warnings () > 0 || !inputs.problems.empty () ? 1 : 0;
}

// The folders of a watch, made ready: every INPUT a folder, the output folder
// made and none of them.
std::unique_ptr<folder_watch>
watched_folders (const command_options &options)
{
  if (g_mkdir_with_parents (options.output.c_str (), 0777) != 0)
    throw fatal_error { "can't make the output folder " + options.output + ": " + g_strerror (errno) };
  const std::optional<folder_id> output = folder_identity (options.output);
  std::vector<std::string> folders;
  for (const std::string &input : options.inputs)
    {
      const std::string folder = absolute_path (input);
      const std::optional<folder_id> id = folder_identity (folder);
      if (!id)
        throw fatal_error { "--watch takes folders, and " + input + " is none" };
      // Its outputs would come back as inputs.
      if (output && *id == *output)
        throw fatal_error { "the output folder can't be a watched folder (" + input + ")" };
      // Nothing below the output folder is ever watched: the watch would see nothing.
      if (output && lies_below (folder, *output))
        throw fatal_error { "a watched folder can't lie inside the output folder (" + input + ")" };
      folders.push_back (folder);
    }
  return std::make_unique<folder_watch> (folders, options.recursive, options.output);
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

  // A watch's folders are watched before they are scanned, so that no file
  // comes in between unseen.
  std::unique_ptr<folder_watch> watch;
  if (options.watch)
    watch = watched_folders (options);
  const input_list inputs = options.new_only ? input_list {} : collect_inputs (options);
  if (watch)
    {
      watch->read_events ();
      watch->forget (inputs.files);
    }
  const shard &share = options.share;
  headless_request request;
  request.set_file = options.set_file;
  request.output = options.output;
  request.limits = { options.time_limit, static_cast<uint64_t> (options.max_megapixels) };
  request.front = front_end::COMMAND;
  request.inputs = check_inputs (inputs.files, request.limits.max_megapixels, request.front);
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
  request.resident = options.watch;
  request.gimp_codecs = options.gimp_codecs;
  const bool sharded = share.count > 1;
  if (sharded && request.needs.datetime && options.datetime.empty ())
    throw fatal_error { "the set's rename pattern holds \"@@\": give every shard the same --datetime, or their "
                        "names would differ" };
  const std::vector<std::string> &all_files = request.inputs.files;
  const std::string shard_line
    = printf_string ("Shard %d/%d: %zu of the %zu inputs (input list %s)", share.index, share.count,
                     shard_size (share, all_files.size ()), all_files.size (), input_list_fingerprint (all_files).c_str ());

  const bool any_file = options.watch || shard_size (share, all_files.size ()) > 0;
  if (any_file)
    request.plugin_folder = find_plugin_folder ();
  const output_streams streams = open_report (options, inputs.files);
  report_file report (streams.report.get (), shard_inputs (inputs.files, request.inputs, share));
  headless_run run (std::move (request));
  // A watch gets a line per file, on a terminal too.
  run_view view (streams.progress, stderr, isatty (fileno (streams.progress)) && !watch, options.quiet,
                 options.dry_run, run.total (), streams.report ? &report : nullptr);
  if (options.verbose)
    view.show_console ();
  view_events view_told (view);
  watch_events watch_told (view_told);
  headless_events &events = watch ? static_cast<headless_events &> (watch_told) : view_told;
  if (sharded)
    view.note (shard_line);
  for (const std::string &problem : inputs.problems)
    view.problem (problem);
  if (inputs.files.empty () && !watch)
    view.warning (std::string ("No image found in the inputs: no file was named, and the folders hold no image "
                               "file (by its extension)")
                  + (options.recursive ? "." : " outside their subfolders, which -r scans too."));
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
  if (watch)
    {
      view.note (printf_string ("Watching %zu folder%s; Ctrl-C or SIGTERM ends the watch.", options.inputs.size (),
                                options.inputs.size () == 1 ? "" : "s"));
      watch_told.in_progress.insert (run.share_files ().begin (), run.share_files ().end ());
      if (!watch_into (run, *watch, watch_told, static_cast<uint64_t> (options.max_megapixels),
                       [&view] (const std::string &message) { view.problem (message); }))
        {
          view.problem ("zorv-batch: interrupted");
          view.interrupted ();
          finish (view, report, options, inputs);
          return 130;
        }
    }
  while (run.watch (200))
    if (jobs_interrupted)
      {
        run.end_all ();
        view.problem ("zorv-batch: interrupted");
        view.interrupted ();
        finish (view, report, options, inputs);
        return 130;
      }
  if (const auto failure = run.finish ())
    throw fatal_error { *failure };
  // Images that arrived but that no GIMP took before a signal ended the watch.
  std::set<std::string> untaken = watch_told.in_progress;
  untaken.insert (watch_told.again.begin (), watch_told.again.end ());
  for (const std::string &file : untaken)
    view.warning (file + " arrived, but the watch ended before it was processed; nothing was written for it.");
  return finish (view, report, options, inputs);
}

// Every message in English, this command's and its GIMPs' alike, whatever the
// user's locale: scripts read them. The other categories stay the user's, so
// GIMP still reads and writes names and numbers as before.
void
use_english_messages ()
{
  if (const char *all = g_getenv ("LC_ALL"); all && *all)
    {
      const std::string locale = all;
      g_unsetenv ("LC_ALL");
      for (const char *category : { "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_PAPER",
                                    "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION" })
        g_setenv (category, locale.c_str (), TRUE);
    }
  g_setenv ("LC_MESSAGES", "C", TRUE);
  g_unsetenv ("LANGUAGE");
}

// The set warnings of a GIMP that reads the set: a dry run over one empty
// placeholder input in a folder of its own, which writes nothing.
class set_warnings : public headless_events
{
public:
  void console_line (const std::string &) override {}
  void set_warning (const std::string &message) override { warnings.push_back (message); }
  void file_started (const file_start &) override {}
  void file_done (const file_result &) override {}

  std::vector<std::string> warnings;
};

std::optional<gimp_verdict>
gimp_warnings_of_set (const std::string &set)
{
  std::string plugin_folder;
  try
    {
      gimp_console ();
      plugin_folder = find_plugin_folder ();
    }
  catch (const job_error &)
    {
      return std::nullopt;
    }
  gchar_ptr made (g_dir_make_tmp ("zorv-check-XXXXXX", nullptr));
  if (!made)
    return std::nullopt;
  const std::string folder = made.get ();
  const std::string placeholder = folder + "/placeholder.png";
  gimp_verdict verdict;
  bool told = false;
  if (g_file_set_contents (placeholder.c_str (), "", 0, nullptr))
    try
      {
        manipulation_list steps;
        zorv_read_set_file (set.c_str (), steps, unchecked_procedures ());
        headless_request request;
        request.set_file = absolute_path (set);
        request.output = folder + "/output";
        request.front = front_end::COMMAND;
        request.inputs = check_inputs ({ placeholder }, 250, request.front);
        request.dry_run = true;
        request.jobs = 1;
        request.plugin_folder = plugin_folder;
        request.display = g_getenv ("DISPLAY") ? g_getenv ("DISPLAY") : "";
        request.needs = needs_of_set (copy_of_set (steps), request.inputs.files);
        set_warnings events;
        {
          headless_run run (std::move (request));
          run.start (events);
          while (run.watch (200) && !jobs_interrupted)
            ;
          if (const std::optional<std::string> failure = run.finish ())
            verdict.refusal = *failure;
        }
        verdict.warnings = events.warnings;
        told = true;
      }
    catch (const job_error &)
      {
      }
  g_remove (placeholder.c_str ());
  g_rmdir ((folder + "/output").c_str ());
  g_rmdir (folder.c_str ());
  if (!told)
    return std::nullopt;
  return verdict;
}

} // namespace

int
main (int argc, char **argv)
{
  use_english_messages ();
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
          std::fputs (usage_text ().c_str (), stdout);
          return 0;
        case parse_result::VERSION:
          std::printf ("zorv-batch %s\n", ZORV_VERSION);
          return 0;
        case parse_result::CHECK:
          return check_set_files (options.sets_to_check, stdout, gimp_warnings_of_set);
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
