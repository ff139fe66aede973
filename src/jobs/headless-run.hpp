// One headless run, as zorv-batch and the window's run on all processor cores
// both run it: which inputs a GIMP may be given, the GIMPs of the run with their
// limits, and their reports read back into the engine's file results. What a run
// shows (a terminal's bar, a window's progress bar and boxes) is its front end's.
#pragma once

#include "engine/engine.hpp"
#include "jobs/job-pool.hpp"
#include "jobs/serving.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What a run allows one file: the seconds it may take before its GIMP is ended
// and started again for the next files (the file fails), and the largest image,
// in megapixels, that its header may declare or GIMP's image of it hold once
// loaded (else it is refused).
struct run_limits
{
  int time_limit = 300;
  uint64_t max_megapixels = 250;
};

// The inputs of a list that a GIMP may be given, in list order, and the others
// refused with their reasons.
struct checked_inputs
{
  std::vector<std::string> files;
  // What each file's header declares, 0 when it tells nothing: read once, for
  // the pixel limit and for the work a file costs.
  std::vector<uint64_t> declared_pixels;
  std::vector<file_result> refused;
  // The most pixels the header of one of files declares; 0 when none tells.
  uint64_t largest_pixels = 0;
};

// Checks every input: a UTF-8 name, a regular file, no more pixels declared by
// its header than max_megapixels millions. Each header is read once. The
// refusals are worded for front's user.
checked_inputs check_inputs (const std::vector<std::string> &inputs, uint64_t max_megapixels, front_end front);

// What a headless run tells its front end.
class headless_events
{
public:
  virtual ~headless_events () = default;
  // A line of a GIMP's console.
  virtual void console_line (const std::string &line) = 0;
  // A part of the set that is not used.
  virtual void set_warning (const std::string &message) = 0;
  virtual void file_started (const file_start &file) = 0;
  // A file's result from a GIMP's report, with its problem and its warnings.
  virtual void file_done (const file_result &result) = 0;
  // A file whose result no GIMP told: refused before the GIMPs start, or never
  // reported by them.
  virtual void file_lost (const file_result &result) { file_done (result); }
};

// What a line of a report was.
enum class report_event
{
  NONE,           // not a report line, or a kind this reader does not know
  BEGIN,
  WORKING,
  FILE,
  WARNING,
  PROBLEM,
  END,
  BAD_SET,
};

// Reads the report lines of a run's GIMPs into events: a file's warnings and
// problem lines are gathered into the file_result of its status line.
class report_reader
{
public:
  // set_file: the set as the GIMPs were given it; its warnings name it.
  report_reader (std::string set_file, headless_events &events);

  report_event read (const std::string &line);

  // The inputs with a status line so far.
  const std::set<std::string> &reported () const { return reported_; }
  // GIMP's message when it could not read the set; empty when it could.
  const std::string &bad_set () const { return bad_set_; }

private:
  std::string set_file_;
  headless_events &events_;
  std::set<std::string> reported_;
  std::string bad_set_;
  // What the report has told of a file before its status line.
  std::map<std::string, std::pair<file_problem, std::string>> problems_;
  std::map<std::string, std::vector<std::string>> warnings_;
};

// What a headless run is given.
struct headless_request : batch_choices
{
  // The set file the GIMPs read; or, when set_text is not empty, the set's text,
  // written into the run's work folder for them.
  std::string set_file;
  std::string set_text;
  // The whole input list, checked (check_inputs) with limits.max_megapixels.
  checked_inputs inputs;
  // GIMPs side by side; 0 for the default for these files and this machine's cores.
  int jobs = 0;
  run_limits limits;
  std::string plugin_folder;
  // The display the GIMPs use; when empty and the set needs one, a private one
  // is started.
  std::string display;
  gimp_needs needs;
  // The GIMPs serve batch after batch: once the run is over they are handed on
  // (release_gimps) to serve the next run.
  bool serving = false;
};

struct private_display;

// The GIMPs of a serving run, between two runs, with what they live in: the
// work folder (and its lock) and the private display they use.
struct run_gimps
{
  run_gimps ();
  // Tells the GIMPs to end and ends them, then the display; removes the folder.
  ~run_gimps ();
  run_gimps (const run_gimps &) = delete;
  run_gimps &operator= (const run_gimps &) = delete;

  std::string work;
  std::unique_ptr<private_display> display;
  std::unique_ptr<job_pool> pool;
  serving_shape shape;
};

// One run: its GIMPs, its work folder, and what their reports said.
class headless_run : private job_listener
{
public:
  headless_run (headless_request request);
  // Ends every GIMP still running and removes the work folder.
  ~headless_run () override;
  headless_run (const headless_run &) = delete;
  headless_run &operator= (const headless_run &) = delete;

  // The inputs of this share that go to GIMP.
  const std::vector<std::string> &share_files () const { return share_files_; }
  // The files this run tells of: its share and the refusals it tells.
  size_t total () const;

  // Starts the GIMPs when the share holds a file; throws job_error when they
  // cannot start. Whatever the run tells from now on goes to events, which
  // outlives the run. A serving run is served by resident, the GIMPs an earlier
  // run released, when they can serve it (can_serve); else they are ended and
  // new ones start.
  void start (headless_events &events, std::unique_ptr<run_gimps> resident = nullptr);
  // Tells the inputs refused before the GIMPs (the share 0 only).
  void tell_refusals ();
  // A resident run's further inputs, checked (check_inputs): the refused are
  // told at once, the others go to the GIMPs after the list so far, numbered on
  // from it. An input of the list before whose result has come is given again.
  // Throws job_error when the GIMPs cannot be told.
  void add (const checked_inputs &inputs);
  // Whether GIMPs were started, or given this run to serve.
  bool started () const { return gimps_ != nullptr; }
  // Whether the GIMPs serving this run were an earlier run's.
  bool served_by_resident () const { return served_by_resident_; }
  // Reads what the GIMPs said, waiting up to timeout_ms for it; false once every
  // GIMP has ended and all it said is read.
  bool watch (int timeout_ms);
  // No GIMP takes another file; the files in progress are finished.
  void stop ();
  // Ends every GIMP at once.
  void end_all ();
  // Once watch said false: why the run as a whole failed (GIMP could not read
  // the set, or no GIMP began), or else nothing, and the files no GIMP reported
  // on are told as failed (unless the run was stopped).
  std::optional<std::string> finish ();
  // Once watch said false, a serving run's GIMPs for the next run, when every
  // one of them is still up; none otherwise.
  std::unique_ptr<run_gimps> release_gimps ();

  // The counts of every file told so far.
  const run_summary &summary () const { return summary_; }

private:
  void console_line (const std::string &line) override;
  void report_line (const std::string &line) override;

  // Counts each file's result on its way to the front end.
  class counting_events : public headless_events
  {
  public:
    explicit counting_events (run_summary &summary) : summary_ (summary) {}
    void console_line (const std::string &line) override { events->console_line (line); }
    void set_warning (const std::string &message) override { events->set_warning (message); }
    void file_started (const file_start &file) override { events->file_started (file); }
    void file_done (const file_result &result) override;
    void file_lost (const file_result &result) override;

    headless_events *events = nullptr;

  private:
    run_summary &summary_;
  };

  headless_request request_;
  run_summary summary_;
  counting_events events_;
  std::unique_ptr<report_reader> reader_;
  std::vector<std::string> share_files_;
  // What the share's files cost, in small files (file_work).
  double share_work_ = 0;
  // The GIMPs of this run; and those an earlier run handed on that this one,
  // holding no file for GIMP, kept for the next.
  std::unique_ptr<run_gimps> gimps_;
  std::unique_ptr<run_gimps> kept_;
  bool served_by_resident_ = false;
  bool stopped_ = false;
};
