/*
 * Takes one batch from its checked inputs to a result per file. A headless_run turns its request
 * into a job_request for a job_pool of GIMP processes; each watch lets the pool call back with
 * console and report lines. Report lines go to a report_reader, whose events pass through
 * counting_events, so the summary counts a result before the front end gets it. The order is
 * check_inputs, constructor, start, watch until it says false, finish, then release_gimps. What
 * the GIMPs live in belongs to a run_gimps, which can move from one run to the next.
 */
#include "jobs/headless-run.hpp"

#include "engine/naming.hpp"
#include "jobs/gimp-home.hpp"
#include "jobs/limits.hpp"
#include "jobs/process.hpp"
#include "util/image-header.hpp"
#include "util/strings.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// Resident GIMPs a run starts when the files there at its start need no more.
constexpr int resident_jobs = 2;
} // namespace

checked_inputs
check_inputs (const std::vector<std::string> &inputs, uint64_t max_megapixels, front_end front)
{
  checked_inputs checked;
  for (const std::string &input : inputs)
    {
      std::string refusal;
      std::optional<image_header> header;
      switch (gimp_input_check (input))
        {
        case gimp_input::NOT_UTF8:
          refusal
            = printf_string (_("Can't pass \"%s\" to GIMP: its name is not UTF-8."), display_name (input).c_str ());
          break;
        case gimp_input::NOT_REGULAR:
          refusal = printf_string (
            _("Can't pass \"%s\" to GIMP: it is no regular file (a FIFO, a device or a socket)."),
            display_name (input).c_str ());
          break;
        case gimp_input::TAKEN:
          // Only a regular file is opened here: opening a FIFO, for one, could block until
          // something writes to it.
          header = read_image_header_of_file (input);
          refusal = pixel_limit_refusal (input, header, max_megapixels, front);
          break;
        }
      if (refusal.empty ())
        {
          // files and declared_pixels grow together, so one index serves both; the constructor and
          // add rely on that.
          checked.files.push_back (input);
          checked.declared_pixels.push_back (header ? header->pixels : 0);
          checked.largest_pixels = std::max (checked.largest_pixels, header ? header->pixels : 0);
        }
      else
        checked.refused.push_back ({ FILE_REFUSED, input, "", refusal, PROBLEM_NOT_LOADED });
    }
  return checked;
}

report_reader::report_reader (std::string set_file, headless_events &events)
  : set_file_ (std::move (set_file)), events_ (events)
{
}

report_event
report_reader::read (const std::string &line)
{
  const auto fields = parse_report_line (line);
  if (!fields)
    return report_event::NONE;
  const auto &[status, input, output, message] = *fields;
  if (status == "begin")
    return report_event::BEGIN;
  if (status == "end")
    return report_event::END;
  if (status == "bad-set")
    {
      bad_set_ = message;
      return report_event::BAD_SET;
    }
  if (status == "warning")
    {
      // A warning about the set goes out at once. One about a file waits in warnings_ until that
      // file's status line.
      if (input == set_file_ && output.empty ())
        events_.set_warning (message);
      else
        warnings_[input].push_back (message);
      return report_event::WARNING;
    }
  if (status == "working")
    {
      // The report numbers files from 1 and the event from 0: "1" becomes 0.
      events_.file_started ({ std::atoi (message.c_str ()) - 1, input, output });
      return report_event::WORKING;
    }
  if (status == "problem")
    {
      // The kind, as the engine's enumeration numbers it.
      const int kind = std::atoi (output.c_str ());
      // The range is checked before the cast, so an unknown number, or text that atoi reads as 0,
      // becomes PROBLEM_NONE but keeps its message. A second problem line for an input replaces
      // the first, while warnings add up.
      problems_[input]
        = { kind > PROBLEM_NONE && kind <= PROBLEM_NOT_WRITTEN ? static_cast<file_problem> (kind) : PROBLEM_NONE,
            message };
      return report_event::PROBLEM;
    }
  const auto file = file_status_from_name (status);
  if (!file)
    return report_event::NONE;
  // A file whose GIMP died or was ended comes this way too: the pool appends a "failed" line to
  // the report, and it is read like GIMP's own.
  file_result result { *file, input, output, message };
  if (const auto problem = problems_.find (input); problem != problems_.end ())
    {
      std::tie (result.problem, result.reason) = problem->second;
      // Erased with its use, so that an input given again does not inherit the problem of its
      // earlier turn.
      problems_.erase (problem);
    }
  if (const auto warnings = warnings_.find (input); warnings != warnings_.end ())
    {
      result.warnings = std::move (warnings->second);
      warnings_.erase (warnings);
    }
  reported_.insert (input);
  events_.file_done (result);
  return report_event::FILE;
}

// A private X server for GIMPs that need a display when the user has none.
struct private_display
{
  pid_t pid = -1;
  std::string name;

  ~private_display ()
  {
    // The check matters beyond tidiness: kill with pid -1 would signal every process the user may
    // signal, and with 0 the whole process group.
    if (pid > 0)
      {
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
      }
  }

  // Leaves name empty when Xvfb is not found, the pipe fails or no display number comes; the
  // caller then goes on without a display.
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
    // With this copy of the write end closed, an Xvfb that dies before it writes gives end of file
    // instead of a ten-second wait.
    close (fds[1]);
    std::string number;
    pollfd ready { fds[0], POLLIN, 0 };
    char c;
    // Xvfb picks a free display itself and writes its number once it is ready: "99" and a newline
    // give ":99". The ten seconds apply to each byte, not to the whole.
    while (poll (&ready, 1, 10000) > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close (fds[0]);
    if (!number.empty ())
      name = ":" + number;
  }
};

void
headless_run::counting_events::file_done (const file_result &result)
{
  summary_.count (result.status);
  events->file_done (result);
}

// Passed on as file_lost, not left to the base class, whose default would call file_done and hide
// the difference from the front end.
void
headless_run::counting_events::file_lost (const file_result &result)
{
  summary_.count (result.status);
  events->file_lost (result);
}

headless_run::headless_run (headless_request request) : request_ (std::move (request)), events_ (summary_)
{
  // Settled once here, so that every GIMP of the run gets the same time.
  if (request_.datetime.empty ())
    request_.datetime = get_datetime ();
  const std::vector<std::string> &files = request_.inputs.files;
  const std::vector<uint64_t> &pixels = request_.inputs.declared_pixels;
  for (size_t i = 0; i < files.size (); i++)
    if (in_share (i, request_.share_index, request_.share_count))
      {
        share_files_.push_back (files[i]);
        // A file with no known pixel count passes 0, which file_work counts as one small file.
        share_work_ += file_work (i < pixels.size () ? pixels[i] : 0);
      }
  summary_.total = static_cast<int> (total ());
}

// Defined here because the header only declares private_display, and the unique_ptr needs the
// whole type.
run_gimps::run_gimps () = default;

run_gimps::~run_gimps ()
{
  // The order matters: GIMPs are asked to quit before they are ended, the display goes after the
  // GIMPs that use it, and the folder last, since the pool's destructor still looks at the homes
  // inside it.
  if (pool)
    pool->end_serving ();
  pool.reset ();
  display.reset ();
  if (!work.empty ())
    {
      std::error_code ignored;
      fs::remove_all (work, ignored);
    }
  // A plug-in lives on after its run: the work folder's lock goes with the GIMPs.
  close_descriptor (work_lock_fd);
}

headless_run::~headless_run () = default;

size_t
headless_run::total () const
{
  // An input given again stands in the list once.
  const size_t files = share_files_.size () - std::count (share_files_.begin (), share_files_.end (), "");
  // With three places in the list, one of them emptied, and two refusals, share 0 has 4 files and
  // any other share of that size 2.
  return files + (request_.share_index == 0 ? request_.inputs.refused.size () : 0);
}

void
headless_run::start (headless_events &events, std::unique_ptr<run_gimps> resident)
{
  // Set before anything can be told: counting_events uses the pointer unchecked, so tell_refusals
  // and add must come after start.
  events_.events = &events;
  if (share_files_.empty () && !request_.resident)
    {
      // Nothing for GIMP to do: the resident GIMPs are set aside untouched for release_gimps, and
      // with gimps_ empty watch says false at once.
      kept_ = std::move (resident);
      return;
    }

  job_request job;
  static_cast<batch_choices &> (job) = request_;
  job.files = request_.inputs.files;
  job.time_limit = request_.limits.time_limit;
  job.max_megapixels = request_.limits.max_megapixels;
  job.largest_pixels = request_.inputs.largest_pixels;
  job.serving = request_.serving;

  // A dry run is quick; one GIMP tells all. Resident GIMPs wait for files to
  // come: a few of them, more when the files there already need them.
  const int cores = static_cast<int> (g_get_num_processors ());
  const int by_files = default_job_count (cores, share_files_.size (), share_work_);
  // A count the user gave skips the memory bound. A resident run with no files yet gets 1 from
  // default_job_count, raised here to 2 on two or more cores, before memory may lower it.
  const int wanted = request_.jobs > 0
                       ? request_.jobs
                       : memory_bounded_job_count (
                           request_.resident ? std::max (by_files, std::min (cores, resident_jobs)) : by_files,
                           machine_memory_bytes (), machine_available_bytes (), job.largest_pixels);
  // A run with a fixed list needs no more GIMPs than files: 6 wanted for 4 files gives 4. A
  // resident run is not cut so, as its files are still to come.
  const int job_count = request_.dry_run    ? 1
                        : request_.resident ? wanted
                                            : static_cast<int> (std::min<size_t> (wanted, share_files_.size ()));
  const serving_shape shape { job_count, request_.needs.fonts, !request_.display.empty () || request_.needs.display,
                              job.largest_pixels, request_.needs.full_home };
  if (resident && request_.serving && resident->pool->serving_ready () && can_serve (resident->shape, shape))
    gimps_ = std::move (resident);
  // The GIMPs that cannot serve this run end before its own start.
  resident.reset ();
  served_by_resident_ = gimps_ != nullptr;
  if (!gimps_)
    {
      gimps_ = std::make_unique<run_gimps> ();
      gimps_->work = make_work_folder (g_get_tmp_dir ());
      gimps_->shape = shape;
    }
  const std::string &work = gimps_->work;

  job.set_file = request_.set_file;
  if (!request_.set_text.empty ())
    {
      job.set_file = work + "/set.zorv";
      if (!g_file_set_contents (job.set_file.c_str (), request_.set_text.data (),
                                static_cast<gssize> (request_.set_text.size ()), nullptr))
        throw job_error { "can't write the set into " + work };
    }
  reader_ = std::make_unique<report_reader> (job.set_file, events_);
  if (served_by_resident_)
    {
      // The pool checks its GIMPs once more, so one that died since the check above makes this
      // fail.
      if (!gimps_->pool->serve (job))
        throw job_error { "the GIMPs of the run before can't serve this one" };
      return;
    }

  const std::string gimp = gimp_console ();
  std::string display = request_.display;
  if (display.empty () && request_.needs.display)
    {
      gimps_->display = std::make_unique<private_display> ();
      gimps_->display->start (work);
      display = gimps_->display->name;
    }
  // The shape records what the GIMPs really got, not what was asked: a private display that did
  // not start counts as none, and a later run is compared with that.
  gimps_->shape.display = !display.empty ();
  const std::string full_home = home_template (gimp, request_.plugin_folder, work);
  // A lean home that cannot be made leaves the run to the full one.
  const std::optional<std::string> lean_home
    = request_.needs.full_home ? std::nullopt : lean_home_template (gimp, request_.plugin_folder, full_home, work);
  // The last chance to leave before a process exists: the job_pool constructor starts the first
  // GIMP itself, and the others start during watch.
  if (jobs_interrupted)
    throw job_error { "interrupted" };
  job.lean_home = lean_home.has_value ();
  gimps_->shape.full_home = !job.lean_home;
  const std::string &home = lean_home ? *lean_home : full_home;
  gimps_->pool = std::make_unique<job_pool> (gimp, home, request_.plugin_folder, work, job, job_count, display,
                                             request_.needs.fonts);
}

void
headless_run::tell_refusals ()
{
  // Files that never go to GIMP are no share's but the first one's.
  if (request_.share_index == 0)
    for (const file_result &refused : request_.inputs.refused)
      events_.file_lost (refused);
}

void
headless_run::add (const checked_inputs &inputs)
{
  for (const file_result &refused : inputs.refused)
    {
      request_.inputs.refused.push_back (refused);
      // The total grows before the refusal is told, so that a front end never counts more files
      // than the total.
      summary_.total = static_cast<int> (total ());
      events_.file_lost (refused);
    }
  if (inputs.files.empty ())
    return;
  std::vector<std::string> &files = request_.inputs.files;
  for (size_t i = 0; i < inputs.files.size (); i++)
    {
      // Its earlier place is done: emptied, so that the new one is not the
      // second input of one output.
      std::replace (files.begin (), files.end (), inputs.files[i], std::string ());
      // Places are never reused: adding "a" to the list "a", "b" gives "", "b", "a", so "b" keeps
      // its number.
      files.push_back (inputs.files[i]);
      request_.inputs.declared_pixels.push_back (i < inputs.declared_pixels.size () ? inputs.declared_pixels[i] : 0);
    }
  share_files_ = files;
  summary_.total = static_cast<int> (total ());
  if (gimps_ && !gimps_->pool->set_list (files))
    throw job_error { "can't give the GIMPs the list of inputs in " + gimps_->work };
}

bool
headless_run::watch (int timeout_ms)
{
  return gimps_ && gimps_->pool && gimps_->pool->watch (timeout_ms, *this);
}

void
headless_run::stop ()
{
  stopped_ = true;
  if (gimps_ && gimps_->pool)
    gimps_->pool->stop ();
}

// Unlike stop, this leaves stopped_ alone, so finish still tells the unreported files as failed.
void
headless_run::end_all ()
{
  if (gimps_ && gimps_->pool)
    gimps_->pool->end_all ();
}

std::optional<std::string>
headless_run::finish ()
{
  summary_.stopped = stopped_;
  if (!gimps_ || !gimps_->pool)
    return std::nullopt;
  // A failure of the whole run returns before the loop below, so its files are not also told one
  // by one.
  if (!reader_->bad_set ().empty ())
    return reader_->bad_set ();
  if (const auto messages = gimps_->pool->failed_start ())
    return printf_string (_("GIMP could not run the batch:\n%s"), messages->c_str ());
  if (!stopped_)
    for (const std::string &file : share_files_)
      if (!file.empty () && !reader_->reported ().count (file))
        events_.file_lost ({ FILE_FAILED, file, "",
                             printf_string (_("GIMP ended before \"%s\" was processed; nothing was written for it."),
                                            display_name (file).c_str ()) });
  return std::nullopt;
}

std::unique_ptr<run_gimps>
headless_run::release_gimps ()
{
  if (kept_)
    return std::move (kept_);
  // Only GIMPs that are all alive and have reported the end of their batch are handed on; others
  // stay here and end with this run.
  if (!gimps_ || !gimps_->pool || !gimps_->pool->serving_ready ())
    return nullptr;
  // This empties gimps_, after which finish would find nothing to tell: call finish first.
  return std::move (gimps_);
}

void
headless_run::console_line (const std::string &line)
{
  events_.console_line (line);
}

void
headless_run::report_line (const std::string &line)
{
  reader_->read (line);
}
