#include "ui/parallel-run.hpp"

#include "engine/naming.hpp"
#include "jobs/gimp-home.hpp"
#include "jobs/job-pool.hpp"
#include "jobs/limits.hpp"
#include "ui/main-window.hpp"
#include "ui/widgets.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace fs = std::filesystem;

std::string zorv_parallel_plugin_folder;

namespace {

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
  return response == RESPONSE_OVERWRITE_ALL ? EXISTING_OVERWRITE_ALL
         : response == RESPONSE_SKIP_ALL    ? EXISTING_SKIP_ALL
                                            : EXISTING_CANCEL;
}

// The planned outputs that exist already.
int
existing_outputs (const batch_options &options)
{
  int count = 0;
  for (const file_plan &file : plan_batch (naming_rules_of (options.steps, options.datetime), options))
    {
      struct stat status {};
      if (file.refusal.empty () && lstat (file.output_path.c_str (), &status) == 0)
        count++;
    }
  return count;
}

std::string
plugin_folder ()
{
  if (!zorv_parallel_plugin_folder.empty ())
    return zorv_parallel_plugin_folder;
  gchar_ptr exe (g_file_read_link ("/proc/self/exe", nullptr));
  gchar_ptr folder (g_path_get_dirname (exe ? exe.get () : "."));
  return folder.get ();
}

// One run: its GIMPs, what they have said, and its own work folder.
class parallel_run : public job_listener
{
public:
  parallel_run (batch_host &host, std::vector<std::string> files) : host_ (host), files_ (std::move (files))
  {
    summary_.total = static_cast<int> (files_.size ());
  }

  ~parallel_run () override
  {
    pool.reset ();
    std::error_code ignored;
    if (!work.empty ())
      fs::remove_all (work, ignored);
    // The plug-in lives on after the run: its work folder's lock goes with it.
    if (work_lock_fd >= 0)
      close (work_lock_fd);
    work_lock_fd = -1;
  }

  void console_line (const std::string &line) override { std::printf ("%s\n", line.c_str ()); }

  void report_line (const std::string &line) override
  {
    const auto fields = parse_report_line (line);
    if (!fields)
      return;
    const auto &[status, input, output, message] = *fields;
    if (status == "working")
      host_.file_started ({ std::atoi (message.c_str ()) - 1, input, output });
    else if (status == "bad-set")
      bad_set_ = message;
    else if (status == "problem")
      problems_[input] = { problem_of (output), message };
    else if (const auto file = file_status_from_name (status))
      {
        const auto [problem, reason] = problems_[input];
        problems_.erase (input);
        file_done ({ *file, input, output, message, problem, reason });
      }
  }

  // Files no GIMP can be given: refused before the GIMPs start.
  void refuse (const std::string &input, const std::string &message)
  {
    file_done ({ FILE_REFUSED, input, "", message, PROBLEM_NOT_LOADED });
  }

  // Reads what the GIMPs said; false once the run has ended and told its end.
  bool watch ()
  {
    if (pool && pool->watch (0, *this))
      return true;
    if (!bad_set_.empty ())
      zorv_show_error_dialog (bad_set_.c_str (), zorv_window_main);
    else if (const auto messages = pool ? pool->failed_start () : std::nullopt)
      zorv_show_error_dialog (printf_string (_("GIMP could not run the batch:\n%s"), messages->c_str ()).c_str (),
                              zorv_window_main);
    else if (!stopped)
      for (const std::string &file : files_)
        if (!reported_.count (file))
          file_done ({ FILE_FAILED, file, "",
                       printf_string (_("GIMP ended before \"%s\" was processed; nothing was written for it."),
                                      file.c_str ()) });
    summary_.stopped = stopped;
    host_.run_finished (summary_);
    return false;
  }

  std::string work;
  std::unique_ptr<job_pool> pool;
  guint source = 0;
  bool in_watch = false;
  bool stopped = false;

private:
  void file_done (const file_result &result)
  {
    reported_.insert (result.input);
    summary_.count (result.status);
    host_.file_done (result);
    zorv_progress_bar_set (nullptr, static_cast<double> (summary_.processed ()) / files_.size ());
  }

  // A problem line's kind, as the engine's enumeration numbers it.
  static file_problem problem_of (const std::string &number)
  {
    const int value = std::atoi (number.c_str ());
    return value > PROBLEM_NONE && value <= PROBLEM_NOT_WRITTEN ? static_cast<file_problem> (value) : PROBLEM_NONE;
  }

  batch_host &host_;
  std::vector<std::string> files_;
  std::set<std::string> reported_;
  // The kind and reason of a file's problem, until its status line comes.
  std::map<std::string, std::pair<file_problem, std::string>> problems_;
  run_summary summary_;
  std::string bad_set_;
};

std::unique_ptr<parallel_run> current;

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
  current.reset ();
  return G_SOURCE_REMOVE;
}

} // namespace

bool
zorv_start_parallel_batch (batch_host &host, const batch_options &options, const std::string &set_text,
                           GtkWidget *parent)
{
  if (current)
    return false;
  // The GIMPs plan the files they can be given, as zorv-batch's do.
  batch_options taken = options;
  taken.input_filenames.clear ();
  std::vector<std::pair<std::string, std::string>> refused;
  for (const std::string &input : options.input_filenames)
    {
      const std::string name = display_name (input);
      switch (gimp_input_check (input))
        {
        case gimp_input::NOT_UTF8:
          refused.emplace_back (input, printf_string (_("Can't give \"%s\" to GIMP: its name is not UTF-8."),
                                                      name.c_str ()));
          break;
        case gimp_input::NOT_REGULAR:
          refused.emplace_back (input, printf_string (_("Can't give \"%s\" to GIMP: it is no regular file."),
                                                      name.c_str ()));
          break;
        case gimp_input::TAKEN: taken.input_filenames.push_back (input); break;
        }
    }

  taken.datetime = get_datetime ();
  job_request request;
  request.output = taken.output_folder;
  request.files = taken.input_filenames;
  request.keep_hierarchy = taken.keep_folder_hierarchy;
  request.keep_dates = taken.keep_dates;
  request.datetime = taken.datetime;
  if (const int existing = existing_outputs (taken); existing > 0)
    switch (ask_existing_outputs (existing, parent))
      {
      case EXISTING_OVERWRITE_ALL: request.overwrite_always = true; break;
      case EXISTING_SKIP_ALL: break;
      case EXISTING_CANCEL: return false;
      }

  auto run = std::make_unique<parallel_run> (host, options.input_filenames);
  if (!request.files.empty ())
    try
      {
        run->work = make_work_folder (g_get_tmp_dir ());
        request.set_file = run->work + "/set.zorv";
        std::ofstream (request.set_file) << set_text;
        const std::string gimp = gimp_console ();
        const std::string plugins = plugin_folder ();
        const std::string home = home_template (gimp, plugins, run->work);
        const char *display = g_getenv ("DISPLAY");
        const int jobs = default_job_count_of (static_cast<int> (g_get_num_processors ()), request.files);
        run->pool = std::make_unique<job_pool> (gimp, home, plugins, run->work, request, jobs,
                                                display ? display : "", needs_of_set (taken.steps, request.files).fonts);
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

  host.run_started (static_cast<int> (options.input_filenames.size ()));
  for (const auto &[input, message] : refused)
    run->refuse (input, message);
  if (!run->pool)
    {
      run->watch ();
      return false;
    }
  current = std::move (run);
  current->source = g_timeout_add (watch_interval_ms, watch_current, nullptr);
  return true;
}

void
zorv_stop_parallel_batch ()
{
  if (!current || current->stopped)
    return;
  current->stopped = true;
  current->pool->stop ();
}

void
zorv_finish_parallel_batch ()
{
  if (!current)
    return;
  zorv_stop_parallel_batch ();
  g_source_remove (current->source);
  while (current->watch ())
    g_usleep (watch_interval_ms * 1000);
  current.reset ();
}
