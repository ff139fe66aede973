#include "jobs/job-pool.hpp"

#include "jobs/call-file.hpp"
#include "jobs/conversion-cache.hpp"
#include "jobs/gimp-home.hpp"
#include "jobs/limits.hpp"
#include "jobs/serving.hpp"
#include "engine/naming.hpp"
#include "util/folder-scan.hpp"
#include "util/output-files.hpp"
#include "util/regular-file.hpp"
#include "util/strings.hpp"
#include "util/work-queue.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

// Seconds a GIMP may take to quit once its batch has ended (a batch command that
// errors makes it wait forever).
constexpr int quit_limit = 60;
// Seconds the processes of an ended GIMP may take to be gone.
constexpr int group_end_limit = 10;
// Seconds serving GIMPs told to end may take to quit before they are ended.
constexpr int serving_quit_limit = 2;
// A resident GIMP that dies while it waits for files is started again; one that
// dies within this many seconds of its start only so many times.
constexpr int resident_restart_delay = 5;
constexpr int resident_quick_restarts = 3;
// Milliseconds between the starts of a run's GIMPs. Early in its start every
// GIMP's babl times its lookup tables on some 300 MB it then frees: GIMPs that
// started together would hold that all at once, several gigabytes for a
// fraction of a second; spaced so, no more than about three do.
constexpr gint64 start_spacing_ms = 100;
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
memory_bounded_job_count (int jobs, uint64_t memory, uint64_t available, uint64_t largest_pixels)
{
  // A smaller count gives each GIMP a larger share of the memory, so a larger
  // tile cache: the count comes down until they all fit.
  int count = std::max (jobs, 1);
  while (count > 1
         && memory_job_bound (available, gimp_memory_bytes (tile_cache_megabytes (memory, count, largest_pixels),
                                                            largest_pixels))
              < count)
    count--;
  return count;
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
  needs.full_home = needs_full_home (set, inputs);
  return needs;
}

bool
needs_full_home (const manipulation_set &set, const std::vector<std::string> &inputs)
{
  return find_step (set, MANIP_USERDEF)
         || std::any_of (inputs.begin (), inputs.end (),
                         [] (const std::string &input) { return !scan_takes_name (input.c_str ()); });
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
  time_t started_at = 0;
  int quick_restarts = 0;       // resident, started again after it died soon after its start
  // Not started yet: the GIMP starts at start_due (monotonic microseconds)
  // unless its run no longer needs it, and is then left out altogether.
  bool waiting_start = false;
  gint64 start_due = 0;
  bool left_out = false;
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
             const job_request &request, int job_count)
{
  j.folder = work + "/job" + std::to_string (j.index);
  j.report_path = j.folder + "/report";
  make_private_home (home, j.folder, plugin_folder, request.lean_home);
  // GIMP's default tile cache is half the memory, for each GIMP: side by side
  // they share that half, each no more than its files need.
  std::ofstream (j.folder + "/profile/gimprc", std::ios::app)
    << "(num-processors " << threads_per_job << ")\n"
    << "(tile-cache-size " << tile_cache_megabytes (machine_memory_bytes (), job_count, request.largest_pixels)
    << "M)\n";
}

// The call a GIMP runs: in a call file for Zorv's batch interpreter in a lean
// home, else as Script-Fu.
void
write_call (const job &j, const gimp_call &call, bool lean)
{
  if (lean)
    {
      const std::string text = call_file_text (call);
      g_file_set_contents ((j.folder + "/call").c_str (), text.data (), static_cast<gssize> (text.size ()), nullptr);
      return;
    }
  std::ofstream scheme (j.folder + "/run.scm");
  if (const auto *serve = std::get_if<serve_call> (&call))
    {
      scheme << "(plug-in-zorv-serve RUN-NONINTERACTIVE " << scheme_string (serve->work_folder) << " "
             << serve->job_index << " " << serve->first_batch << ")\n";
      return;
    }
  const batch_call &batch = std::get<batch_call> (call);
  std::string inputs = "(list";
  for (const std::string &file : batch.inputs)
    inputs += " " + scheme_string (file);
  inputs += ")";
  scheme << "(plug-in-zorv-batch3 RUN-NONINTERACTIVE " << scheme_string (batch.set_file) << " "
         << scheme_string (batch.output_folder) << " " << batch.inputs.size () << " " << inputs << " "
         << batch.keep_hierarchy << " " << batch.keep_dates << " " << batch.overwrite << " " << batch.job_index << " "
         << batch.job_count << " " << batch.dry_run << " " << scheme_string (batch.report_file) << " "
         << scheme_string (batch.datetime) << " " << scheme_string (batch.queue_file) << " " << batch.max_megapixels
         << " " << scheme_string (batch.list_file) << " " << batch.gimp_codecs << ")\n";
}

void
write_batch_call (const job &j, const job_request &request, const std::string &queue_path,
                  const std::string &list_path)
{
  batch_call call;
  call.set_file = request.set_file;
  call.output_folder = request.output;
  // Resident GIMPs read the list from its file, which grows.
  if (!request.resident)
    call.inputs = request.files;
  call.keep_hierarchy = request.keep_hierarchy;
  call.keep_dates = request.keep_dates;
  call.overwrite = request.overwrite_always;
  // Every GIMP gets the whole list and the same share of it: the queue shares that out.
  call.job_index = request.share_index;
  call.job_count = request.share_count;
  call.dry_run = request.dry_run;
  call.report_file = j.report_path;
  call.datetime = request.datetime;
  call.queue_file = queue_path;
  call.max_megapixels = static_cast<int32_t> (request.max_megapixels);
  call.list_file = list_path;
  call.gimp_codecs = request.gimp_codecs;
  write_call (j, call, request.lean_home);
}

// A serving GIMP started (again) serves from batch on.
void
write_serving_call (const job &j, const std::string &work, int batch, bool lean)
{
  write_call (j, serve_call { work, j.index, batch }, lean);
}

// How a GIMP is started: without fonts when the set needs none; in a lean home
// its call goes to Zorv's batch interpreter, which quits GIMP after it; else a
// call that fails would leave GIMP waiting, so it is caught and GIMP told to quit.
std::vector<std::string>
gimp_command (const std::string &gimp, const job &j, bool fonts, bool lean)
{
  std::vector<std::string> argv = { gimp, "-i", "-d" };
  if (!fonts)
    argv.push_back ("-f");
  if (lean)
    argv.insert (argv.end (),
                 { std::string ("--batch-interpreter=") + batch_interpreter_procedure, "-b", j.folder + "/call" });
  else
    argv.insert (argv.end (),
                 { "-b", "(catch #f (load " + scheme_string (j.folder + "/run.scm") + "))", "-b", "(gimp-quit 0)" });
  return argv;
}

void
drain (int &fd, std::string &pending, job &j)
{
  char buffer[65536];
  const ssize_t length = read (fd, buffer, sizeof buffer);
  if (length <= 0)
    {
      close_descriptor (fd);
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
  close_descriptor (j.process.out_fd);
  close_descriptor (j.process.err_fd);
  j.process = spawn (j.argv, j.env, true);
  j.last_activity = j.started_at = time (nullptr);
  j.exited = false;
  j.ended_at = 0;
  j.current_input.clear ();
}

// A GIMP that ended, or was ended, while working on a file: the file fails with
// a line of its own in the report, and a new GIMP takes the next files from the
// queue (it goes on in the same report).
// The file a GIMP was writing when it was ended is under a temporary name: it
// goes now, not on the next run into that folder, once every process of that
// GIMP has ended (a plug-in outlives a GIMP that crashed) and let its lock go.
void
remove_temporary_of (job &j)
{
  end_process_group_and_wait (j.process.pid, group_end_limit);
  if (j.current_output.empty ())
    return;
  const gchar_ptr folder (g_path_get_dirname (j.current_output.c_str ()));
  remove_left_temporaries (folder.get ());
}

void
restart_after (job &j, const std::string &reason)
{
  const std::string line = report_line ("failed", j.current_input, j.current_output, reason) + "\n";
  remove_temporary_of (j);
  const int fd = open (j.report_path.c_str (), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool written = fd >= 0 && write (fd, line.data (), line.size ()) == static_cast<ssize_t> (line.size ());
  if (fd >= 0)
    close (fd);
  if (written)
    start_job (j);
}

// Whether a GIMP was started: one waiting for its start, or left out, has no process.
bool
started (const job &j)
{
  return j.process.pid > 0;
}

void
end_job (job &j)
{
  if (j.exited || !started (j))
    return;
  end_process_group (j.process.pid);
  waitpid (j.process.pid, nullptr, 0);
  j.exited = true;
}

} // namespace

job_pool::job_pool (const std::string &gimp, const std::string &home, const std::string &plugin_folder,
                    const std::string &work, const job_request &request, int job_count,
                    const std::string &display, bool fonts)
  : home_ (home), work_ (work), queue_path_ (work + "/queue"), list_path_ (request.resident ? work + "/list" : ""),
    time_limit_ (request.time_limit), silence_limit_ (request.silence_limit), front_ (request.front),
    resident_ (request.resident), serving_ (request.serving), lean_ (request.lean_home)
{
  for (int i = 0; i < job_count; i++)
    {
      jobs_.push_back (std::make_unique<job> ());
      jobs_.back ()->index = i;
      prepare_job (*jobs_.back (), work, home, plugin_folder, request, job_count);
    }
  if (serving_)
    write_batch (request);
  else
    {
      // The queue, and the list of resident GIMPs, exist before any GIMP asks them.
      const work_queue queue (queue_path_);
      if (resident_ && !set_list (request.files))
        throw job_error { "can't write the list of inputs into " + work };
      for (const auto &j : jobs_)
        write_batch_call (*j, request, queue_path_, list_path_);
    }
  const gint64 now = g_get_monotonic_time ();
  for (const auto &j : jobs_)
    {
      j->argv = gimp_command (gimp, *j, fonts, request.lean_home);
      j->env = gimp_environment (j->folder, display, request.lean_home);
      j->waiting_start = j->index > 0;
      j->start_due = now + j->index * start_spacing_ms * 1000;
      if (!j->waiting_start)
        start_job (*j);
    }
  listed_files_ = request.files.size ();
}

void
job_pool::start_due_jobs ()
{
  const gint64 now = g_get_monotonic_time ();
  for (const auto &j : jobs_)
    {
      if (!j->waiting_start || j->start_due > now)
        continue;
      j->waiting_start = false;
      // Another GIMP would only start and quit when the others have taken every
      // file; resident and serving GIMPs wait for more.
      const std::optional<size_t> next = work_queue (queue_path_).next ();
      if (stopped_ || (!resident_ && !serving_ && (!next || *next >= listed_files_)))
        {
          j->left_out = j->exited = true;
          continue;
        }
      start_job (*j);
    }
}

int
job_pool::until_next_start_ms (int timeout_ms) const
{
  const gint64 now = g_get_monotonic_time ();
  for (const auto &j : jobs_)
    if (j->waiting_start)
      timeout_ms = static_cast<int> (std::clamp<gint64> ((j->start_due - now + 999) / 1000, 0, timeout_ms));
  return timeout_ms;
}

job_pool::~job_pool ()
{
  end_all ();
  std::vector<std::string> started_homes;
  for (const auto &j : jobs_)
    {
      close_descriptor (j->process.out_fd);
      close_descriptor (j->process.err_fd);
      if (started (*j))
        started_homes.push_back (j->folder);
    }
  keep_found_conversions (home_, started_homes);
}

bool
job_pool::watch (int timeout_ms, job_listener &listener)
{
  start_due_jobs ();
  std::vector<pollfd> fds;
  for (const auto &j : jobs_)
    for (int fd : { j->process.out_fd, j->process.err_fd })
      if (fd >= 0)
        fds.push_back ({ fd, POLLIN, 0 });
  const bool starts_waiting
    = std::any_of (jobs_.begin (), jobs_.end (), [] (const auto &j) { return j->waiting_start; });
  if (!fds.empty () || starts_waiting)
    poll (fds.data (), fds.size (), until_next_start_ms (timeout_ms));
  start_due_jobs ();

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
      if (j->waiting_start)
        {
          running = true;
          continue;
        }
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
          // A resident GIMP that died waiting is started again, but one that
          // dies each time soon after its start only a few times.
          else if (resident_ && !stopped_ && !j->ended_at && j->began
                   && (now - j->started_at >= resident_restart_delay || j->quick_restarts++ < resident_quick_restarts))
            {
              end_process_group_and_wait (j->process.pid, group_end_limit);
              start_job (*j);
            }
        }
      const bool too_long = time_limit_ > 0 && !j->current_input.empty () && now - j->current_since > time_limit_;
      // A resident GIMP waiting for files says nothing, and is not hung; nor is
      // a serving one waiting for its next batch.
      const bool waiting = (resident_ && j->began && j->current_input.empty ()) || (serving_ && j->ended_at);
      const bool silent = !waiting && now - j->last_activity > std::max (silence_limit_, time_limit_);
      const bool not_quitting = !serving_ && j->ended_at && now - j->ended_at > quit_limit;
      if (!j->exited && (too_long || silent || not_quitting))
        {
          end_job (*j);
          read_report (*j, listener);
          // Without a time limit a GIMP on a file ends for its silence alone,
          // and the file fails for that.
          if (!j->current_input.empty () && !j->ended_at)
            restart_after (*j, too_long ? time_limit_failure (j->current_input, time_limit_, front_)
                                        : silence_failure (j->current_input, std::max (silence_limit_, time_limit_)));
        }
      const bool gone = j->exited && j->process.out_fd < 0 && j->process.err_fd < 0;
      running = running || !(gone || (serving_ && j->ended_at && !j->exited));
    }
  return running;
}

void
job_pool::stop ()
{
  stopped_ = true;
  work_queue (queue_path_).close ();
}

bool
job_pool::set_list (const std::vector<std::string> &files)
{
  return write_queue_list (list_path_, files);
}

void
job_pool::write_batch (const job_request &request)
{
  batch_++;
  const std::string folder = served_batch_folder (work_, batch_);
  const std::optional<std::string> set = read_regular_file (request.set_file.c_str ());
  if (g_mkdir (folder.c_str (), 0700) != 0 || !set
      || !g_file_set_contents (served_set_path (work_, batch_).c_str (), set->data (),
                               static_cast<gssize> (set->size ()), nullptr))
    throw job_error { "can't write the set of the next batch into " + folder };
  queue_path_ = served_queue_path (work_, batch_);
  list_path_ = served_list_path (work_, batch_);
  const work_queue queue (queue_path_);
  if (!set_list (request.files))
    throw job_error { "can't write the list of inputs into " + folder };
  time_limit_ = request.time_limit;
  silence_limit_ = request.silence_limit;
  front_ = request.front;
  resident_ = request.resident;
  stopped_ = false;
  const time_t now = time (nullptr);
  for (const auto &j : jobs_)
    {
      j->report_path = served_report_path (work_, batch_, j->index);
      j->report_offset = 0;
      j->report_pending.clear ();
      j->err_log.clear ();
      j->began = false;
      j->ended_at = 0;
      j->current_input.clear ();
      j->last_activity = now;
      j->quick_restarts = 0;
      write_serving_call (*j, work_, batch_, lean_);
    }
  // The request comes last: the GIMPs take it as the sign that the batch is ready.
  served_batch batch;
  static_cast<batch_choices &> (batch) = request;
  batch.max_megapixels = request.max_megapixels;
  if (!write_queue_list (served_request_path (work_, batch_), serve_request_items (batch)))
    throw job_error { "can't write the request of the next batch into " + folder };
}

bool
job_pool::serve (const job_request &request)
{
  if (!serving_ready ())
    return false;
  write_batch (request);
  return true;
}

bool
job_pool::serving_ready ()
{
  if (!serving_)
    return false;
  for (const auto &j : jobs_)
    {
      if (!started (*j))
        return false;
      if (!j->exited && waitpid (j->process.pid, nullptr, WNOHANG) == j->process.pid)
        j->exited = true;
      if (j->exited || !j->ended_at)
        return false;
    }
  return true;
}

void
job_pool::end_serving ()
{
  if (!serving_)
    return;
  const std::string folder = served_batch_folder (work_, batch_ + 1);
  if (g_mkdir (folder.c_str (), 0700) == 0
      && write_queue_list (served_request_path (work_, batch_ + 1), serve_request_items (std::nullopt)))
    for (int tick = 0; tick < serving_quit_limit * 50; tick++)
      {
        bool running = false;
        for (const auto &j : jobs_)
          {
            if (started (*j) && !j->exited && waitpid (j->process.pid, nullptr, WNOHANG) == j->process.pid)
              j->exited = true;
            running = running || (started (*j) && !j->exited);
          }
        if (!running)
          break;
        usleep (20000);
      }
  end_all ();
}

void
job_pool::end_all ()
{
  for (const auto &j : jobs_)
    {
      end_job (*j);
      if (j->waiting_start)
        {
          j->waiting_start = false;
          j->left_out = j->exited = true;
        }
    }
  for (const auto &j : jobs_)
    if (!j->current_input.empty ())
      remove_temporary_of (*j);
}

std::optional<std::string>
job_pool::failed_start () const
{
  std::string messages;
  bool failed = false;
  for (const auto &j : jobs_)
    if (!j->began && !j->left_out)
      {
        failed = true;
        messages += j->err_log;
      }
  if (!failed)
    return std::nullopt;
  return messages;
}
