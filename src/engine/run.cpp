// The run over the input files: planning, the overwrite rules, one file per
// idle call for the window, all at once for a headless host.
#include "model/catalogue.hpp"
#include "engine/engine.hpp"
#include "engine/internal.hpp"
#include "engine/naming.hpp"
#include "engine/operations.hpp"
#include "util/output-files.hpp"
#include "util/strings.hpp"
#include "util/work-queue.hpp"

#include <glib/gi18n-lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

// The run.

namespace {

// An input's device and inode, which tell whether a destination is that input.
using file_identity = std::pair<dev_t, ino_t>;

struct identity_hash
{
  size_t operator() (const file_identity &identity) const
  {
    return std::hash<ino_t> () (identity.second) * 31 + std::hash<dev_t> () (identity.first);
  }
};

struct batch_run
{
  batch_host *host = nullptr;
  batch_options options;
  naming_rules rules;
  std::vector<file_plan> plan;
  std::unordered_map<file_identity, size_t, identity_hash> input_identities;   // to the first such input
  std::vector<size_t> share;      // the plan entries this run processes, in order
  std::unique_ptr<work_queue> queue;    // hands out positions in share when runs share it
  bool queue_empty = false;
  int total_images = 0;
  int processed_count = 0;        // without a queue, also the position in share of the next file
  run_summary summary;
  overwrite_policy policy = OVERWRITE_ASK;
  std::set<std::string> tidied_folders;   // folders cleared of temporaries left by killed runs
  bool folder_tried = false;
  std::string folder_problem;     // why the output folder takes no files; "" when it does
  guint idle_source = 0;
  bool in_callback = false;       // inside the run's own code: a file, an event, a question
  bool stop_requested = false;
};

// The run in the window's idle calls, and the run that zorv_stop_batch stops:
// that one, or a headless run while it goes.
std::unique_ptr<batch_run> scheduled_run;
batch_run *current_run = nullptr;

} // namespace

void
zorv_init_batch ()
{
  reset_color_curves ();
}

static std::unique_ptr<batch_run>
begin_run (batch_host &host, const batch_options &options)
{
  auto run = std::make_unique<batch_run> ();
  run->host = &host;
  run->options = options;
  std::printf ("\nZORV - Zorv\nStart batch processing...\n");
  zorv_init_batch ();

  // Every file of the run is named with this one stamp.
  const std::string current_datetime = options.datetime.empty () ? get_datetime () : options.datetime;
  run->rules = naming_rules_of (run->options.steps, current_datetime);
  run->plan = plan_batch (run->rules, options);
  for (size_t i = 0; i < options.input_filenames.size (); i++)
    {
      struct stat status {};
      if (stat (options.input_filenames[i].c_str (), &status) == 0)
        run->input_identities.emplace (file_identity (status.st_dev, status.st_ino), i);
    }

  for (size_t i = 0; i < run->plan.size (); i++)
    if (in_share (i, options.job_index, options.job_count))
      run->share.push_back (i);
  run->total_images = static_cast<int> (run->share.size ());
  if (!options.queue_file.empty ())
    run->queue = std::make_unique<work_queue> (options.queue_file);
  run->summary.total = run->total_images;
  run->policy = options.alert_overwrite;
  return run;
}

void
run_summary::count (file_status status)
{
  switch (status)
    {
    case FILE_SAVED:
    case FILE_WOULD_SAVE:
    case FILE_WOULD_OVERWRITE: saved++; break;
    case FILE_SKIPPED:
    case FILE_WOULD_SKIP: skipped++; break;
    case FILE_REFUSED: refused++; break;
    case FILE_FAILED: failed++; break;
    }
}

static void
finish_file (batch_run &run, const file_result &result)
{
  run.summary.count (result.status);
  run.processed_count++;
  run.host->file_done (result);
}

// Why the existing destination of file may never be overwritten, with the
// message that says so; PROBLEM_NONE when it may.
static std::pair<file_problem, std::string>
protected_destination (const batch_run &run, const file_plan &file)
{
  struct stat status {};
  if (lstat (file.output_path.c_str (), &status) != 0)
    return { PROBLEM_NONE, "" };
  if (S_ISLNK (status.st_mode))
    return { PROBLEM_OUTPUT_IS_LINK,
             printf_string (_("Can't save \"%s\": its output %s is a symbolic link, which is never overwritten."),
                            file.input.c_str (), file.output_path.c_str ()) };
  const auto input = run.input_identities.find (file_identity (status.st_dev, status.st_ino));
  if (input != run.input_identities.end ())
    return { PROBLEM_OUTPUT_IS_INPUT,
             overwrites_input_message (file.input, file.output_path, run.options.input_filenames[input->second]) };
  return { PROBLEM_NONE, "" };
}

// Why the output folder takes no files, with the system's reason; "" when it does.
static std::string
output_folder_problem (const std::string &folder)
{
  int error = g_mkdir_with_parents (folder.c_str (), 0777) == 0 ? 0 : errno;
  if (error == 0)
    error = folder_write_error (folder);
  if (error == 0)
    return "";
  return printf_string (_("Can't write into the output folder \"%s\": %s."), folder.c_str (), g_strerror (error));
}

// How the console names what loaded or saved a file: "in-process", or "by" the
// GIMP procedure.
static std::string
codec_text (const std::string &by)
{
  return by == in_process ? by : "by " + by;
}

static bool
path_exists (const std::string &path)
{
  struct stat status {};
  return lstat (path.c_str (), &status) == 0;
}

static void
process_file (batch_run &run, const file_plan &file, int position)
{
  batch_host &host = *run.host;
  if (!file.refusal.empty ())
    {
      finish_file (run, { FILE_REFUSED, file.input, file.output_path, file.refusal, file.problem });
      return;
    }
  if (!run.folder_problem.empty ())
    {
      finish_file (run, { FILE_FAILED, file.input, file.output_path,
                          printf_string (_("Nothing was done for \"%s\": %s"), file.input.c_str (),
                                         run.folder_problem.c_str ()),
                          PROBLEM_OUTPUT_FOLDER, run.folder_problem });
      return;
    }

  const std::string name = file_name_of (file.input);
  std::printf ("\nWorking on file %d of %d (%s)\n", position, static_cast<int> (run.plan.size ()),
               file.input.c_str ());
  host.file_started ({ position - 1, file.input, file.output_path });

  if (run.rules.rename_pattern)
    std::printf ("Applying RENAME...\n");
  if (run.rules.format)
    std::printf ("Changing FORMAT to %s\n", format_type_string[*run.rules.format].extension);
  // Sub-folders are made and entered without following links, which could lead
  // anywhere.
  const output_subfolder folder
    = open_output_subfolder (run.options.output_folder, file.relative_folder, !run.options.dry_run);
  if (!folder.link.empty ())
    {
      finish_file (run, { FILE_REFUSED, file.input, file.output_path,
                          printf_string (_("Can't save \"%s\": %s in the output folder is a symbolic link, "
                                           "which is never followed."),
                                         file.input.c_str (), folder.link.c_str ()),
                          PROBLEM_FOLDER_IS_LINK });
      return;
    }
  if (!run.options.dry_run && !folder.folder.is_open ())
    {
      const std::string reason = g_strerror (folder.error);
      finish_file (run, { FILE_FAILED, file.input, file.output_path,
                          printf_string (_("Can't write \"%s\" for \"%s\": %s."), file.output_path.c_str (),
                                         file.input.c_str (), reason.c_str ()),
                          PROBLEM_NOT_WRITTEN, reason });
      return;
    }
  // What a killed run was writing here is no output and goes before the first file.
  if (!run.options.dry_run && run.tidied_folders.insert (folder.folder.path ()).second)
    remove_left_temporaries (folder.folder);

  const auto [problem, refusal] = protected_destination (run, file);
  if (problem != PROBLEM_NONE)
    {
      finish_file (run, { FILE_REFUSED, file.input, file.output_path, refusal, problem });
      return;
    }

  // A policy fixed before the run is an answer given for every file, so such
  // overwrites keep their dates like those the user agreed to.
  const bool exists = path_exists (file.output_path);
  bool existed = exists && run.options.alert_overwrite == OVERWRITE_ALWAYS;
  // Whether the output may replace a file under its name; when not, one that
  // comes there while it is written stays, and the file counts as skipped.
  bool replace = run.policy == OVERWRITE_ALWAYS;
  if (exists && run.policy == OVERWRITE_NEVER)
    {
      std::printf ("Destination file already exists and won't be overwritten\n");
      finish_file (run, { run.options.dry_run ? FILE_WOULD_SKIP : FILE_SKIPPED, file.input, file.output_path,
                          _("The output file exists already.") });
      return;
    }
  if (exists && run.policy == OVERWRITE_ASK && !run.options.dry_run)
    {
      existed = true;
      bool always_apply = false;
      if (path_exists (file.output_path) && !host.ask_overwrite (file.output_name, always_apply))
        {
          if (always_apply)
            run.policy = OVERWRITE_NEVER;
          std::printf ("Destination file already exists and user select to don't overwrite\n");
          finish_file (run, { FILE_SKIPPED, file.input, file.output_path, _("The output file exists already.") });
          return;
        }
      if (always_apply)
        run.policy = OVERWRITE_ALWAYS;
      replace = true;
    }

  if (run.options.dry_run)
    {
      finish_file (run, { exists ? FILE_WOULD_OVERWRITE : FILE_WOULD_SAVE, file.input, file.output_path, "" });
      return;
    }

  image_output out;
  out.unattended = run.options.unattended;
  out.max_megapixels = run.options.max_megapixels;
  out.front = run.options.front;
  out.gimp_codecs = run.options.gimp_codecs;
  out.input = file.input;
  out.output_name = file.output_name;
  out.output_path = file.output_path;
  const std::string raw_name = name.substr (0, name.size () - file_name_extension (name).value_or ("").size ());
  if (!zorv_apply_drawable_manipulations (out, run.options.steps, file.input.c_str (), raw_name.c_str ()))
    {
      if (!out.refusal.empty ())
        {
          finish_file (run, { FILE_REFUSED, file.input, file.output_path, out.refusal, PROBLEM_NOT_LOADED });
          return;
        }
      finish_file (run, { FILE_FAILED, file.input, file.output_path,
                          printf_string (_("GIMP can't open \"%s\"; nothing was written for it."),
                                         file.input.c_str ()),
                          PROBLEM_NOT_LOADED });
      return;
    }

  time_t previous_time = -1;
  if (existed && run.options.keep_dates)
    {
      previous_time = get_modification_time (out.output_path.c_str ());
      if (previous_time == -1)
        std::printf ("An error occurred when retrieving the modification date of file.\n");
    }

  std::printf ("Saving file %s in %s\n", out.output_name.c_str (), out.output_path.c_str ());
  const save_result saved = save_output (run.options.steps, out, previous_time, folder.folder, replace);
  if (!out.saved_by.empty ())
    std::printf ("Loaded %s, saved %s\n", codec_text (out.loaded_by).c_str (), codec_text (out.saved_by).c_str ());
  const std::string &reason = saved.reason;
  gimp_image_delete (out.image_id);

  if (saved.appeared)
    {
      std::printf ("Destination file already exists and won't be overwritten\n");
      finish_file (run, { FILE_SKIPPED, file.input, file.output_path, _("The output file exists already.") });
    }
  else if (reason.empty ())
    finish_file (run, { FILE_SAVED, file.input, file.output_path, "", PROBLEM_NONE, "", out.warnings });
  else
    finish_file (run, { FILE_FAILED, file.input, file.output_path,
                        printf_string (_("Can't write \"%s\" for \"%s\": %s."), file.output_path.c_str (),
                                       file.input.c_str (), reason.c_str ()),
                        PROBLEM_NOT_WRITTEN, reason, out.warnings });
}

static void
report_stopped (batch_run &run)
{
  std::printf ("\nStopped, %d files processed.\n", run.processed_count);
  run.summary.stopped = true;
  run.host->run_finished (run.summary);
}

// The position in share of the next file to process, if any is left.
static std::optional<size_t>
next_position (batch_run &run)
{
  if (!run.queue)
    return run.processed_count < run.total_images ? std::optional<size_t> (run.processed_count) : std::nullopt;
  const auto position = run.queue->take (run.share.size ());
  if (position)
    return position;
  run.queue_empty = true;
  return std::nullopt;
}

// Handles the next file unless Stop was pressed; false when the run has ended.
static bool
process_next_file (batch_run &run)
{
  // The output folder is tried once, before the first file: a folder no file can
  // go into fails every file at once, none of them loaded.
  if (!run.folder_tried && run.total_images > 0 && !run.options.dry_run)
    {
      run.folder_tried = true;
      run.folder_problem = output_folder_problem (run.options.output_folder);
      if (!run.folder_problem.empty ())
        std::printf ("%s\n", run.folder_problem.c_str ());
    }
  if (!run.stop_requested)
    if (const auto position = next_position (run))
      {
        const size_t index = run.share[*position];
        process_file (run, run.plan[index], static_cast<int> (index) + 1);
      }

  if (run.stop_requested)
    {
      report_stopped (run);
      return false;
    }
  // From a queue the run learns that nothing is left only by asking once more.
  if (run.queue ? !run.queue_empty : run.processed_count < run.total_images)
    return true;

  std::printf ("\nEnd, %d files have been processed with %d errors.\n", run.processed_count,
               run.summary.errors ());
  run.host->run_finished (run.summary);
  return false;
}

static gboolean
process_image (gpointer)
{
  batch_run &run = *scheduled_run;
  run.in_callback = true;
  const bool more = process_next_file (run);
  run.in_callback = false;
  if (more)
    return G_SOURCE_CONTINUE;
  current_run = nullptr;
  scheduled_run.reset ();
  return G_SOURCE_REMOVE;
}

bool
zorv_start_batch (batch_host &host, const batch_options &options)
{
  if (current_run)
    return false;
  scheduled_run = begin_run (host, options);
  current_run = scheduled_run.get ();
  scheduled_run->idle_source = g_idle_add (process_image, nullptr);
  // A stop from this event ends the run at its first idle call.
  scheduled_run->in_callback = true;
  host.run_started (scheduled_run->total_images);
  scheduled_run->in_callback = false;
  return true;
}

void
zorv_stop_batch ()
{
  if (!current_run)
    return;
  if (current_run->in_callback)
    {
      current_run->stop_requested = true;
      return;
    }
  g_source_remove (current_run->idle_source);
  const std::unique_ptr<batch_run> run = std::move (scheduled_run);
  run->in_callback = true;
  report_stopped (*run);
  current_run = nullptr;
}

int
zorv_run_batch (batch_host &host, const batch_options &options)
{
  const auto run = begin_run (host, options);
  // The whole run is one call: a stop from the host's events ends it after the file.
  batch_run *const outer = current_run;
  current_run = run.get ();
  run->in_callback = true;
  host.run_started (run->total_images);
  while (process_next_file (*run))
    ;
  current_run = outer;
  return run->summary.errors ();
}
