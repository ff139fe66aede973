/*
 * Runs one batch at a time through a headless_run and passes its events on to the window's host. A
 * start turns the options into a headless_request, asks about outputs that exist, and hands over
 * the GIMPs left in resident by an earlier run. From then on a GLib timer calls watch_current
 * until the run has ended, and the GIMPs it releases go back to resident with a timer of their
 * own. For a closing window, a blocking loop takes the place of the first timer.
 */
#include "ui/parallel-run.hpp"

#include "engine/naming.hpp"
#include "jobs/headless-run.hpp"
#include "ui/main-window.hpp"
#include "ui/widgets.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;


namespace {

// Positive numbers, since GTK's own responses such as GTK_RESPONSE_CANCEL are negative and come
// back from the same gtk_dialog_run.
enum
{
  RESPONSE_SKIP_ALL = 1,
  RESPONSE_OVERWRITE_ALL = 2,
};

// How often the window looks at what the GIMPs said.
constexpr guint watch_interval_ms = 100;

existing_outputs_answer
ask_existing_outputs (int count, GtkWidget *parent)
{
  // count goes in twice: dngettext picks the plural form by it, then g_strdup_printf fills it in
  // for %d.
  gchar_ptr question (g_strdup_printf (
    dngettext (GETTEXT_PACKAGE, "%d output file already exists. Overwrite it, skip it, or cancel the run?",
               "%d output files already exist. Overwrite them all, skip them all, or cancel the run?", count),
    count));
  GtkWidget *dialog = gtk_message_dialog_new (parent ? GTK_WINDOW (parent) : nullptr,
                                              GtkDialogFlags (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                              GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.get ());
  gtk_dialog_add_buttons (GTK_DIALOG (dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, _("Skip all"),
                          RESPONSE_SKIP_ALL, _("Overwrite all"), RESPONSE_OVERWRITE_ALL, nullptr);
  gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_title (GTK_WINDOW (dialog), _("Overwrite?"));
  const gint response = gtk_dialog_run (GTK_DIALOG (dialog));
  gtk_widget_destroy (dialog);
  // Closing the box without a button gives another response, which counts as cancel, so no file is
  // overwritten by default.
  return response == RESPONSE_OVERWRITE_ALL ? EXISTING_OVERWRITE_ALL
         : response == RESPONSE_SKIP_ALL    ? EXISTING_SKIP_ALL
                                            : EXISTING_CANCEL;
}

// The planned outputs that exist already.
int
existing_outputs (const batch_options &options)
{
  int count = 0;
  // The output names can depend on options.datetime, so the caller must set it first, to the same
  // time the run gets.
  for (const file_plan &file : plan_batch (naming_rules_of (options.steps, options.datetime), options))
    {
      struct stat status {};
      // lstat does not follow links, so a symbolic link at the output path counts even when its
      // target is missing.
      if (file.refusal.empty () && lstat (file.output_path.c_str (), &status) == 0)
        count++;
    }
  return count;
}

std::string
plugin_folder_or_own (const std::string &plugin_folder)
{
  if (!plugin_folder.empty ())
    return plugin_folder;
  gchar_ptr exe (g_file_read_link ("/proc/self/exe", nullptr));
  // If the link can't be read, exe is null and the folder becomes ".", the current directory.
  gchar_ptr folder (g_path_get_dirname (exe ? exe.get () : "."));
  return folder.get ();
}

// One run: the headless run, and what the window shows of it.
class parallel_run : public headless_events
{
public:
  parallel_run (batch_host &host, headless_request request, GtkWidget *parent)
    : host_ (host), run (std::move (request)), parent_ (parent)
  {
  }

  void console_line (const std::string &line) override { std::printf ("%s\n", line.c_str ()); }
  void set_warning (const std::string &message) override { std::printf ("%s\n", message.c_str ()); }
  void file_started (const file_start &file) override { host_.file_started (file); }

  void file_done (const file_result &result) override
  {
    host_.file_done (result);
    // The cast keeps the fraction: 3 files processed of 8 set the bar to 0.375.
    if (main_window *window = main_window_of (parent_))
      zorv_progress_bar_set (*window, nullptr, static_cast<double> (run.summary ().processed ()) / run.total ());
  }

  // Reads what the GIMPs said; false once the run has ended and told its end.
  bool watch ()
  {
    if (run.watch (0))
      return true;
    // The failure is shown before the host hears run_finished, which it gets for a failed run too.
    if (const auto failure = run.finish ())
      zorv_show_error_dialog (failure->c_str (), parent_);
    host_.run_finished (run.summary ());
    return false;
  }

  // Held by reference, so the host must outlive the run.
  batch_host &host_;
  headless_run run;
  // The id of the watch_current timer, kept so that zorv_finish_parallel_batch can remove it.
  guint source = 0;
  bool in_watch = false;
  // The main window: the error boxes' parent, whose bar follows the files.
  GtkWidget *parent_;
};

// The run in progress, or null; while it is set, another start is refused.
std::unique_ptr<parallel_run> current;

// The GIMPs of the last run, waiting to serve the next Apply until the window
// closes or serving_idle_seconds pass; the timer that ends them then.
std::unique_ptr<run_gimps> resident;
// Nonzero only while the timer is pending. The callback clears it itself, so that take_resident
// doesn't remove a source that is already gone.
guint resident_timer = 0;

std::unique_ptr<run_gimps>
take_resident ()
{
  // The timer goes first, or it could later end GIMPs that wait after another run.
  if (resident_timer)
    g_source_remove (resident_timer);
  resident_timer = 0;
  return std::move (resident);
}

void
end_resident ()
{
  // Going through take_resident cancels the timer too; with no GIMPs waiting this does nothing.
  take_resident ().reset ();
}

// The run is over: its GIMPs wait for the next Apply, for a while.
void
keep_gimps_of (headless_run &run)
{
  end_resident ();
  resident = run.release_gimps ();
  if (resident)
    resident_timer = g_timeout_add_seconds (serving_idle_seconds, [] (gpointer) {
      resident_timer = 0;
      resident.reset ();
      return G_SOURCE_REMOVE;
    }, nullptr);
}

gboolean
watch_current (gpointer)
{
  // An error box of the host runs its own loop; meanwhile the run waits.
  if (current->in_watch)
    return G_SOURCE_CONTINUE;
  current->in_watch = true;
  const bool more = current->watch ();
  current->in_watch = false;
  if (more)
    return G_SOURCE_CONTINUE;
  // The GIMPs must be taken out before current is reset, since the run that holds them is
  // destroyed with it.
  keep_gimps_of (current->run);
  current.reset ();
  return G_SOURCE_REMOVE;
}

} // namespace

bool
zorv_start_parallel_batch (batch_host &host, const batch_options &options, const std::string &set_text,
                           GtkWidget *parent, const run_limits &limits, const std::string &plugin_folder)
{
  if (current)
    return false;
  // The GIMPs plan the files they can be given, as zorv-batch's do.
  headless_request request;
  request.limits = limits;
  request.inputs = check_inputs (options.input_filenames, limits.max_megapixels, front_end::WINDOW);
  // A copy, so that the check for existing outputs and the run share one file list and one time.
  batch_options taken = options;
  taken.input_filenames = request.inputs.files;
  taken.datetime = get_datetime ();
  request.set_text = set_text;
  request.output = taken.output_folder;
  request.keep_hierarchy = taken.keep_folder_hierarchy;
  request.keep_dates = taken.keep_dates;
  request.datetime = taken.datetime;
  request.gimp_codecs = taken.gimp_codecs;
  request.plugin_folder = plugin_folder_or_own (plugin_folder);
  const char *display = g_getenv ("DISPLAY");
  // A std::string can't be built from null, so an unset DISPLAY becomes "".
  request.display = display ? display : "";
  request.needs = needs_of_set (taken.steps, taken.input_filenames);
  request.serving = true;
  // A cancel returns before take_resident is called, so waiting GIMPs and their timer stay as they
  // are.
  if (const int existing = existing_outputs (taken); existing > 0)
    switch (ask_existing_outputs (existing, parent))
      {
      case EXISTING_OVERWRITE_ALL: request.overwrite_always = true; break;
      case EXISTING_SKIP_ALL: break;
      case EXISTING_CANCEL: return false;
      }

  auto run = std::make_unique<parallel_run> (host, std::move (request), parent);
  try
    {
      // The run takes over the waiting GIMPs. If start throws, resident is already empty and the
      // next Apply finds none waiting.
      run->run.start (*run, take_resident ());
    }
  catch (const job_error &error)
    {
      zorv_show_error_dialog (error.message.c_str (), parent);
      return false;
    }
  catch (const fs::filesystem_error &error)
    {
      zorv_show_error_dialog (error.what (), parent);
      return false;
    }

  host.run_started (static_cast<int> (run->run.total ()));
  run->run.tell_refusals ();
  if (!run->run.started ())
    {
      // A run that did not start gets no timer and never becomes current; this one call stands in
      // for the ticks.
      run->watch ();
      keep_gimps_of (run->run);
      return false;
    }
  // current is set before the timer exists, because watch_current uses it without a null check.
  current = std::move (run);
  current->source = g_timeout_add (watch_interval_ms, watch_current, nullptr);
  return true;
}

void
zorv_stop_parallel_batch ()
{
  // This only passes the request on; the timer keeps watching until the run has ended.
  if (current)
    current->run.stop ();
}

void
zorv_finish_parallel_batch ()
{
  if (!current)
    return;
  zorv_stop_parallel_batch ();
  // Removed before current is reset, as a later tick would use a null pointer.
  g_source_remove (current->source);
  // Blocks the main loop, looking every 100 ms (100 * 1000 microseconds). The host still gets its
  // events from here, so it must still exist.
  while (current->watch ())
    g_usleep (watch_interval_ms * 1000);
  current.reset ();
}

void
zorv_end_resident_gimps ()
{
  end_resident ();
}
