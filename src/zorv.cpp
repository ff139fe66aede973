// Plug-in entry: registers Zorv's procedures with GIMP, opens the main window
// when GIMP runs plug-in-zorv, and runs whole batches for scripts and zorv-batch
// through plug-in-zorv-batch.
#include "ui/main-window.hpp"
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "engine/operations.hpp"
#include "jobs/call-file.hpp"
#include "jobs/serving.hpp"
#include "model/setfile.hpp"
#include "util/work-queue.hpp"
#include "util/regular-file.hpp"
#include "util/strings.hpp"

#include <libgimp/gimp.h>

#include <glib/gi18n-lib.h>
#include <libintl.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

static void query ();
static void run (const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {
  nullptr,
  nullptr,
  query,
  run,
};

static const char refusal_message[] = "Zorv can't run in non-interactive mode. At least for now...";

static const char batch_procedure[] = "plug-in-zorv-batch";
// The batch procedure with two arguments more (the pixel limit of a loaded
// image, a list file that may grow); plug-in-zorv-batch keeps the arguments
// scripts were written against, as GIMP's own savers do with their "2" forms.
static const char batch_procedure_2[] = "plug-in-zorv-batch2";
// plug-in-zorv-batch2 with one argument more: every file through GIMP's file
// procedures, none through Zorv's own codecs.
static const char batch_procedure_3[] = "plug-in-zorv-batch3";
// plug-in-zorv-batch's arguments: batch_args up to queue-file.
static const gint batch_base_args = 14;
// Serves batch after batch from the requests in a work folder (jobs/serving).
static const char serve_procedure[] = "plug-in-zorv-serve";

// GIMP reads the return values after run returns, so they live for the process.
static GimpParam values[3];

static void
query ()
{
  static const GimpParamDef args[] = {
    { GIMP_PDB_INT32, const_cast<gchar *> ("run-mode"), const_cast<gchar *> ("Run mode") },
  };

  const auto localedir = get_zorv_localedir ();
  gimp_plugin_domain_register (ZORV_GETTEXT_DOMAIN, localedir ? localedir->c_str () : nullptr);

  gimp_install_procedure ("plug-in-zorv", "Zorv", _("Applies GIMP manipulations on groups of images"),
                          "Zorv developers <zorv-dev@users.invalid>",
                          "Copyright (C) 2014-2026 the Zorv developers, https://zorv.invalid", "2014",
                          "Zorv...", "", GIMP_PLUGIN, G_N_ELEMENTS (args), 0, args, nullptr);
  gimp_plugin_menu_register ("plug-in-zorv", "<Image>/File/Open");

  static const GimpParamDef batch_args[] = {
    { GIMP_PDB_INT32, const_cast<gchar *> ("run-mode"), const_cast<gchar *> ("Run mode") },
    { GIMP_PDB_STRING, const_cast<gchar *> ("set-file"), const_cast<gchar *> ("The manipulation set (*.zorv)") },
    { GIMP_PDB_STRING, const_cast<gchar *> ("output-folder"),
      const_cast<gchar *> ("Folder for the outputs, made when missing") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("num-inputs"), const_cast<gchar *> ("Number of input files") },
    { GIMP_PDB_STRINGARRAY, const_cast<gchar *> ("inputs"), const_cast<gchar *> ("Input file paths, in order") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("keep-hierarchy"),
      const_cast<gchar *> ("Repeat the inputs' folder structure below the output folder (0, 1)") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("keep-dates"),
      const_cast<gchar *> ("Overwritten outputs keep their modification date (0, 1)") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("overwrite"),
      const_cast<gchar *> ("Existing outputs: 0 never overwrite, 1 always") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("job-index"),
      const_cast<gchar *> ("This process takes the inputs whose index modulo job-count is job-index") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("job-count"), const_cast<gchar *> ("Processes sharing the list (1 alone)") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("dry-run"), const_cast<gchar *> ("Plan and report only, write nothing (0, 1)") },
    { GIMP_PDB_STRING, const_cast<gchar *> ("report-file"),
      const_cast<gchar *> ("Where to write the run's events, one line each, tab-separated: kind, then two "
                           "paths and a text. \"begin\" (set file, output folder, stamp) and \"end\" frame the "
                           "run; \"working\" (input, output, position in the list) starts a file; a file's own "
                           "line (its status, input, output, message) ends it, after a \"problem\" line (input, kind "
                           "as a number, reason) when it was refused or failed; \"warning\" and \"bad-set\" "
                           "tell what is wrong with the set (\"\" for no file)") },
    { GIMP_PDB_STRING, const_cast<gchar *> ("datetime"),
      const_cast<gchar *> ("The text for \"@@\" in rename patterns (\"\" for the start time)") },
    { GIMP_PDB_STRING, const_cast<gchar *> ("queue-file"),
      const_cast<gchar *> ("A queue shared with other processes of the same list: each takes the next of its "
                           "inputs from it when free (\"\" for none)") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("max-megapixels"),
      const_cast<gchar *> ("Refuse a loaded image of more than this many million pixels before any step (0 for no "
                           "limit)") },
    { GIMP_PDB_STRING, const_cast<gchar *> ("list-file"),
      const_cast<gchar *> ("With a queue: the input list, paths each ended by a NUL, in place of num-inputs "
                           "and inputs. It may grow while the queue is open: the process waits for more "
                           "inputs until the queue is closed (\"\" for none)") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("gimp-codecs"),
      const_cast<gchar *> ("Load and save every file with GIMP's file procedures, none with Zorv's own codecs "
                           "(0, 1)") },
  };
  static const GimpParamDef batch_values[] = {
    { GIMP_PDB_INT32, const_cast<gchar *> ("processed"), const_cast<gchar *> ("Files this process finished") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("errors"), const_cast<gchar *> ("Files refused or failed") },
  };
  static_assert (G_N_ELEMENTS (batch_args) == batch_base_args + 3);
  gimp_install_procedure (batch_procedure, "Zorv batch",
                          "Runs a Zorv manipulation set over input files without any window; fails when a file "
                          "was refused or could not be loaded or saved",
                          "Zorv developers <zorv-dev@users.invalid>",
                          "Copyright (C) 2014-2026 the Zorv developers, https://zorv.invalid", "2026", nullptr, "",
                          GIMP_PLUGIN, batch_base_args, G_N_ELEMENTS (batch_values), batch_args, batch_values);
  gimp_install_procedure (batch_procedure_2, "Zorv batch",
                          "As plug-in-zorv-batch, with a pixel limit for loaded images and an input list file",
                          "Zorv developers <zorv-dev@users.invalid>",
                          "Copyright (C) 2014-2026 the Zorv developers, https://zorv.invalid", "2026", nullptr, "",
                          GIMP_PLUGIN, batch_base_args + 2, G_N_ELEMENTS (batch_values), batch_args,
                          batch_values);
  gimp_install_procedure (batch_procedure_3, "Zorv batch",
                          "As plug-in-zorv-batch2, with a choice of GIMP's file procedures for every load and save",
                          "Zorv developers <zorv-dev@users.invalid>",
                          "Copyright (C) 2014-2026 the Zorv developers, https://zorv.invalid", "2026", nullptr, "",
                          GIMP_PLUGIN, G_N_ELEMENTS (batch_args), G_N_ELEMENTS (batch_values), batch_args,
                          batch_values);

  static const GimpParamDef serve_args[] = {
    { GIMP_PDB_INT32, const_cast<gchar *> ("run-mode"), const_cast<gchar *> ("Run mode") },
    { GIMP_PDB_STRING, const_cast<gchar *> ("work-folder"),
      const_cast<gchar *> ("The private folder of the run whose batches this process serves: batchN/request "
                           "asks for batch N (its choices, or the end), beside its set, list and queue; the "
                           "process writes its events to batchN/reportJOB, as plug-in-zorv-batch's report-file") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("job-index"),
      const_cast<gchar *> ("This process's number among the processes serving the folder") },
    { GIMP_PDB_INT32, const_cast<gchar *> ("first-batch"), const_cast<gchar *> ("The batch to serve first (1 on)") },
  };
  gimp_install_procedure (serve_procedure, "Zorv batches",
                          "Runs the Zorv batches asked for in a work folder one after another, waiting for the "
                          "next after each, until asked to end, GIMP ends, or none comes for some minutes",
                          "Zorv developers <zorv-dev@users.invalid>",
                          "Copyright (C) 2014-2026 the Zorv developers, https://zorv.invalid", "2026", nullptr, "",
                          GIMP_PLUGIN, G_N_ELEMENTS (serve_args), G_N_ELEMENTS (batch_values), serve_args,
                          batch_values);

  static const GimpParamDef interpreter_args[] = {
    { GIMP_PDB_INT32, const_cast<gchar *> ("run-mode"), const_cast<gchar *> ("Run mode") },
    { GIMP_PDB_STRING, const_cast<gchar *> ("call-file"),
      const_cast<gchar *> ("A file holding the arguments of a plug-in-zorv-batch3 or plug-in-zorv-serve call") },
  };
  gimp_install_procedure (batch_interpreter_procedure, "Zorv batch interpreter",
                          "Runs the Zorv call of a call file, then quits GIMP whatever came of it: the batch "
                          "interpreter of gimp-console --batch-interpreter, each -b naming a call file",
                          "Zorv developers <zorv-dev@users.invalid>",
                          "Copyright (C) 2014-2026 the Zorv developers, https://zorv.invalid", "2026", nullptr, "",
                          GIMP_PLUGIN, G_N_ELEMENTS (interpreter_args), 0, interpreter_args, nullptr);
}

// Binds the message catalogue beside the executable; without that folder the
// catalogue stays at gettext's default, never a path relative to the working folder.
static void
bind_message_catalogue ()
{
  const auto localedir = get_zorv_localedir ();
  if (localedir)
    bindtextdomain (ZORV_GETTEXT_DOMAIN, localedir->c_str ());
  bind_textdomain_codeset (ZORV_GETTEXT_DOMAIN, "UTF-8");
  textdomain (ZORV_GETTEXT_DOMAIN);
}

static void
write_report (FILE *report, const std::string &status, const std::string &input, const std::string &output,
              const std::string &message)
{
  if (!report)
    return;
  std::fprintf (report, "%s\n", report_line (status, input, output, message).c_str ());
  std::fflush (report);
}

// The batch procedure's host: the run's events become report lines, the
// messages of refused and failed files go to the console too, and the overwrite
// policy is the caller's. "begin" (with the run's stamp) and "end" enclose the
// run, "working" tells
// that GIMP has started on a file (its planned output, its place in the list
// from 1), and each file ends with the line of its status; a refused or failed
// file's "problem" line comes before it, with its kind (a number) and reason.
class report_host : public batch_host
{
public:
  // resident: the batches over a growing list are one run, which begin () and
  // end () enclose.
  report_host (FILE *report, const std::string &set_file, const std::string &output_folder, const std::string &stamp,
               bool resident)
    : report_ (report), set_file_ (set_file), output_folder_ (output_folder), stamp_ (stamp), resident_ (resident)
  {
  }
  void run_started (int) override
  {
    if (!resident_)
      begin ();
  }
  void begin () { write_report (report_, "begin", set_file_, output_folder_, stamp_); }
  void file_started (const file_start &file) override
  {
    write_report (report_, "working", file.input, file.output, std::to_string (file.index + 1));
  }
  void file_done (const file_result &result) override
  {
    for (const std::string &warning : result.warnings)
      write_report (report_, "warning", result.input, result.output, warning);
    if (result.status == FILE_REFUSED || result.status == FILE_FAILED)
      {
        std::printf ("%s\n", result.message.c_str ());
        write_report (report_, "problem", result.input, std::to_string (result.problem), result.reason);
      }
    write_report (report_, file_status_name (result.status), result.input, result.output, result.message);
  }
  void run_finished (const run_summary &summary) override
  {
    processed += summary.processed ();
    if (!resident_)
      end ();
  }
  void end () { write_report (report_, "end", set_file_, output_folder_, ""); }
  bool ask_overwrite (const std::string &, bool &) override { return false; }

  gint32 processed = 0;

private:
  FILE *report_;
  std::string set_file_, output_folder_, stamp_;
  bool resident_;
};

static const char *
string_arg (const GimpParam &param)
{
  return param.data.d_string ? param.data.d_string : "";
}

// Whether the report holds the start of this run already (the same set, output
// folder and stamp): a GIMP started again, after one hung or died on a file,
// goes on in the report of the one before, taking the next files from the queue.
static bool
resumes_run (const char *report_path, const std::string &set_file, const std::string &output_folder,
             const std::string &stamp)
{
  std::optional<std::string> text = read_regular_file (report_path);
  if (!text)
    return false;
  for (const std::string &line : take_lines (*text))
    if (const auto fields = parse_report_line (line))
      if ((*fields)[0] == "begin" && (*fields)[1] == set_file && (*fields)[2] == output_folder
          && (*fields)[3] == stamp)
        return true;
  return false;
}

// Besides the run's own report lines, "bad-set" when there is no set to run and
// "warning" for each group of the set that is not used (by job 0 only, so that
// each is told once); a reader tells a finished run from one that died by the
// "end" line.
// The batches of a resident process: while the queue is open, each position of
// the list not yet taken starts a batch over the whole list (so names, numbers
// and refusals follow it), which takes positions until none is left; then the
// process waits for the list to grow.
static gint32
run_resident_batches (report_host &host, batch_options &options, const std::string &list_file)
{
  // How long an idle process waits before it looks at the list again.
  constexpr gulong look_interval_us = 20000;
  work_queue queue (options.queue_file);
  // Begun before the first file comes: the command knows this GIMP is up.
  host.begin ();
  gint32 errors = 0;
  struct stat seen {};
  std::vector<std::string> list;
  // A plug-in whose GIMP has died takes no file it could not load, and tells
  // no end: the GIMP started in its place goes on with the run.
  const pid_t gimp = getppid ();
  while (const auto next = queue.next ())
    {
      if (getppid () != gimp)
        return errors;
      struct stat now {};
      if (stat (list_file.c_str (), &now) == 0
          && (now.st_ino != seen.st_ino || now.st_size != seen.st_size || now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec
              || now.st_mtim.tv_sec != seen.st_mtim.tv_sec))
        if (auto items = read_queue_list (list_file))
          {
            list = std::move (*items);
            seen = now;
          }
      if (*next < list.size ())
        {
          options.input_filenames = list;
          errors += zorv_run_batch (host, options);
        }
      else
        g_usleep (look_interval_us);
    }
  host.end ();
  return errors;
}

// One batch of options over the set in set_file, its events into report_file
// ("" for none); with list_file, a resident one over that growing list.
static GimpPDBStatusType
run_batch (batch_options &options, const std::string &set_file_path, const std::string &report_file,
           const std::string &list_file, gint32 &processed, gint32 &errors)
{
  // GIMP's TGA saver dies without a display, even when it asks nothing.
  const char *display = g_getenv ("DISPLAY");
  options.refuse_tga = !display || !*display;
  options.unattended = true;

  const char *set_file = set_file_path.c_str ();
  file_ptr report;
  bool resumed = false;
  if (!report_file.empty ())
    {
      resumed = resumes_run (report_file.c_str (), set_file, options.output_folder, options.datetime);
      report.reset (std::fopen (report_file.c_str (), resumed ? "a" : "w"));
      if (!report)
        {
          std::printf ("Can't write the report %s: %s\n", report_file.c_str (), g_strerror (errno));
          return GIMP_PDB_CALLING_ERROR;
        }
    }

  manipulation_list steps;
  set_read_report set_report;
  if (!zorv_read_set_file (set_file, steps, gimp_procedure_checks (), &set_report))
    {
      std::string message = printf_string (_("Can't read the manipulation set \"%s\", or it holds no step."), set_file);
      if (!set_report.refusal.empty ())
        message += " " + set_report.refusal;
      // Why every step was dropped.
      for (const std::string &warning : set_report.warnings)
        message += " " + warning;
      std::printf ("%s\n", message.c_str ());
      write_report (report.get (), "bad-set", set_file, "", message);
      return GIMP_PDB_CALLING_ERROR;
    }
  if (options.job_index == 0 && !resumed)
    for (const std::string &warning : set_report.warnings)
      {
        std::printf ("%s\n", warning.c_str ());
        write_report (report.get (), "warning", set_file, "", warning);
      }
  options.steps = copy_of_set (steps);

  report_host host (report.get (), set_file, options.output_folder, options.datetime, !list_file.empty ());
  errors = list_file.empty () ? zorv_run_batch (host, options) : run_resident_batches (host, options, list_file);
  processed = host.processed;
  return errors > 0 ? GIMP_PDB_EXECUTION_ERROR : GIMP_PDB_SUCCESS;
}

// A batch as plug-in-zorv-batch3's arguments, from GIMP or from a call file.
static GimpPDBStatusType
run_batch_call (const batch_call &call, gint32 &processed, gint32 &errors)
{
  // Whoever reads the console follows it line by line.
  std::setvbuf (stdout, nullptr, _IOLBF, 0);

  batch_options options;
  options.output_folder = call.output_folder;
  options.input_filenames = call.inputs;
  options.keep_folder_hierarchy = call.keep_hierarchy;
  options.keep_dates = call.keep_dates;
  options.alert_overwrite = call.overwrite ? OVERWRITE_ALWAYS : OVERWRITE_NEVER;
  options.job_index = call.job_index;
  options.job_count = call.job_count;
  options.dry_run = call.dry_run;
  options.datetime = call.datetime;
  options.queue_file = call.queue_file;
  if (call.max_megapixels > 0)
    options.max_megapixels = static_cast<uint64_t> (call.max_megapixels);
  // zorv-batch's GIMPs, and scripts.
  options.front = front_end::COMMAND;
  options.gimp_codecs = call.gimp_codecs;
  if (options.output_folder.empty () || options.job_count < 1 || options.job_index < 0
      || options.job_index >= options.job_count || (!call.list_file.empty () && options.queue_file.empty ()))
    return GIMP_PDB_CALLING_ERROR;
  return run_batch (options, call.set_file, call.report_file, call.list_file, processed, errors);
}

static GimpPDBStatusType
run_batch_procedure (gint nparams, const GimpParam *param, gint32 &processed, gint32 &errors)
{
  // plug-in-zorv-batch2's arguments and more.
  const bool extended = nparams >= batch_base_args + 2;
  if (nparams != batch_base_args && nparams != batch_base_args + 2 && nparams != batch_base_args + 3)
    return GIMP_PDB_CALLING_ERROR;
  const gint32 count = param[3].data.d_int32;
  const gint32 overwrite = param[7].data.d_int32;
  if (count < 0 || (count > 0 && !param[4].data.d_stringarray) || (overwrite != 0 && overwrite != 1))
    return GIMP_PDB_CALLING_ERROR;

  batch_call call;
  call.set_file = string_arg (param[1]);
  call.output_folder = string_arg (param[2]);
  for (gint32 i = 0; i < count; i++)
    call.inputs.push_back (param[4].data.d_stringarray[i] ? param[4].data.d_stringarray[i] : "");
  call.keep_hierarchy = param[5].data.d_int32 != 0;
  call.keep_dates = param[6].data.d_int32 != 0;
  call.overwrite = overwrite == 1;
  call.job_index = param[8].data.d_int32;
  call.job_count = param[9].data.d_int32;
  call.dry_run = param[10].data.d_int32 != 0;
  call.report_file = string_arg (param[11]);
  call.datetime = string_arg (param[12]);
  call.queue_file = string_arg (param[13]);
  if (extended)
    {
      call.max_megapixels = param[14].data.d_int32;
      call.list_file = string_arg (param[15]);
    }
  call.gimp_codecs = nparams > batch_base_args + 2 && param[16].data.d_int32 != 0;
  return run_batch_call (call, processed, errors);
}

// The batches a serving process is asked for in work, from batch number first
// on, each as plug-in-zorv-batch3 runs one with the batch's set, list, queue and
// report; between two it waits for the next request. It ends when asked, when
// its GIMP is gone, or after serving_idle_limit seconds without a request.
static GimpPDBStatusType
run_serving (const std::string &work, gint32 job_index, gint32 first, gint32 &processed, gint32 &errors)
{
  // How often a waiting process looks for the next request.
  constexpr gulong look_interval_us = 20000;
  std::setvbuf (stdout, nullptr, _IOLBF, 0);
  const pid_t gimp = getppid ();
  for (gint32 number = first;; number++)
    {
      std::optional<serve_request> request;
      const gint64 idle_since = g_get_monotonic_time ();
      while (!request)
        {
          if (getppid () != gimp || g_get_monotonic_time () - idle_since > serving_idle_limit * G_USEC_PER_SEC)
            return GIMP_PDB_SUCCESS;
          if (const auto items = read_queue_list (served_request_path (work, number)))
            {
              request = parse_serve_request (*items);
              if (!request)
                {
                  std::printf ("Zorv: the request of batch %d in %s is not one; no more batches are served.\n",
                               number, work.c_str ());
                  return GIMP_PDB_CALLING_ERROR;
                }
            }
          else
            g_usleep (look_interval_us);
        }
      if (!request->batch)
        return GIMP_PDB_SUCCESS;

      const served_batch &batch = *request->batch;
      batch_options options;
      options.output_folder = batch.output;
      options.keep_folder_hierarchy = batch.keep_hierarchy;
      options.keep_dates = batch.keep_dates;
      options.alert_overwrite = batch.overwrite_always ? OVERWRITE_ALWAYS : OVERWRITE_NEVER;
      options.job_index = batch.share_index;
      options.job_count = batch.share_count;
      options.dry_run = batch.dry_run;
      options.datetime = batch.datetime;
      options.max_megapixels = batch.max_megapixels;
      options.front = batch.front;
      options.gimp_codecs = batch.gimp_codecs;
      options.queue_file = served_queue_path (work, number);
      std::string list_file = served_list_path (work, number);
      // A batch over a list that does not grow reads it once.
      if (!batch.resident)
        {
          options.input_filenames = read_queue_list (list_file).value_or (std::vector<std::string> {});
          list_file.clear ();
        }
      gint32 batch_processed = 0, batch_errors = 0;
      const std::string set_file = served_set_path (work, number);
      const std::string report_file = served_report_path (work, number, job_index);
      // A batch that could not run (its set unread) is over all the same for
      // whoever waits for its end.
      if (run_batch (options, set_file, report_file, list_file, batch_processed, batch_errors)
          == GIMP_PDB_CALLING_ERROR)
        write_report (file_ptr (std::fopen (report_file.c_str (), "a")).get (), "end", set_file,
                      options.output_folder, "");
      processed += batch_processed;
      errors += batch_errors;
    }
}

static GimpPDBStatusType
run_serve_call (const serve_call &call, gint32 &processed, gint32 &errors)
{
  if (!g_path_is_absolute (call.work_folder.c_str ()) || call.job_index < 0 || call.first_batch < 1)
    return GIMP_PDB_CALLING_ERROR;
  return run_serving (call.work_folder, call.job_index, call.first_batch, processed, errors);
}

// GIMP's batch interpreter in a lean home, which has no Script-Fu: runs the
// call of the call file that GIMP's batch command names, then quits GIMP
// whatever came of it, as Script-Fu's (gimp-quit 0) after the call does.
static GimpPDBStatusType
run_interpreter (gint nparams, const GimpParam *param)
{
  const std::string path = nparams == 2 ? string_arg (param[1]) : "";
  const std::optional<std::string> text = read_regular_file (path.c_str ());
  const std::optional<gimp_call> call = text ? parse_call_file (*text) : std::nullopt;
  GimpPDBStatusType status = GIMP_PDB_CALLING_ERROR;
  gint32 processed = 0, errors = 0;
  if (!call)
    std::fprintf (stderr, "Zorv: \"%s\" is no call file Zorv takes; nothing was run.\n", path.c_str ());
  else if (const auto *batch = std::get_if<batch_call> (&*call))
    status = run_batch_call (*batch, processed, errors);
  else
    status = run_serve_call (std::get<serve_call> (*call), processed, errors);
  if (call && status == GIMP_PDB_CALLING_ERROR)
    std::fprintf (stderr, "Zorv: the call of \"%s\" ended in a calling error.\n", path.c_str ());
  std::fflush (stdout);
  std::fflush (stderr);
  gint count = 0;
  gimp_destroy_params (gimp_run_procedure ("gimp-quit", &count, GIMP_PDB_INT32, 0, GIMP_PDB_END), count);
  return status;
}

static void
run (const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals)
{
  *nreturn_vals = 1;
  *return_vals = values;
  bind_message_catalogue ();
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_SUCCESS;

  const bool serving = g_strcmp0 (name, serve_procedure) == 0;
  if (g_strcmp0 (name, batch_procedure) == 0 || g_strcmp0 (name, batch_procedure_2) == 0
      || g_strcmp0 (name, batch_procedure_3) == 0 || serving)
    {
      gint32 processed = 0, errors = 0;
      if (!serving)
        values[0].data.d_status = run_batch_procedure (nparams, param, processed, errors);
      else if (nparams != 4)
        values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
      else
        values[0].data.d_status = run_serve_call (
          { string_arg (param[1]), param[2].data.d_int32, param[3].data.d_int32 }, processed, errors);
      if (values[0].data.d_status == GIMP_PDB_CALLING_ERROR)
        return;
      *nreturn_vals = 3;
      values[1].type = GIMP_PDB_INT32;
      values[1].data.d_int32 = processed;
      values[2].type = GIMP_PDB_INT32;
      values[2].data.d_int32 = errors;
      return;
    }

  if (g_strcmp0 (name, batch_interpreter_procedure) == 0)
    {
      values[0].data.d_status = run_interpreter (nparams, param);
      return;
    }

  const gint32 run_mode = nparams > 0 ? param[0].data.d_int32 : GIMP_RUN_NONINTERACTIVE;
  if (run_mode == GIMP_RUN_INTERACTIVE || run_mode == GIMP_RUN_WITH_LAST_VALS)
    {
      zorv_show_gui ();
      return;
    }

  g_message ("%s", refusal_message);
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
}

MAIN ()
