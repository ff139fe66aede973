// Headless GIMPs side by side, for zorv-batch and the main window alike: each
// GIMP lives in a private home (never the user's profile), runs
// plug-in-zorv-batch over the whole input list, and takes the next file from a
// queue shared by all of them whenever it is free; each writes a report, read
// here line by line.
#pragma once

#include "engine/engine.hpp"
#include "jobs/process.hpp"
#include "model/steps.hpp"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// GIMP's own thread count in every job. One thread per GIMP costs a file its
// wall time in CPU; more threads gain little wall time for their CPU, spent
// mostly in babl's shared counters, so the cores are used through jobs.
constexpr int threads_per_job = 1;

// Files per GIMP below which another GIMP costs more than it gains: starting
// one costs about as much as a few files.
constexpr size_t files_per_job = 3;

// Pixels above which a file costs a GIMP more than a small one: its load and
// save start file plug-ins whatever its size, and its pixels' time grows past
// that cost per this many (a 24 MP JPEG takes about twelve small files' time).
constexpr uint64_t pixels_per_file = 2000000;

// What a file of pixels (0: not known) costs, in small files.
double file_work (uint64_t pixels);

// The number of GIMPs for files on cores whose work file_work summed: every
// core, but no more GIMPs than one per files_per_job small files' work, nor
// than files, and at least one.
int default_job_count (int cores, size_t files, double work);

// jobs GIMPs, fewer when they would not fit in the memory available with the
// tile caches they get on a machine of memory bytes for inputs of at most
// largest_pixels (0: not known); at least one.
int memory_bounded_job_count (int jobs, uint64_t memory, uint64_t available, uint64_t largest_pixels);

// What the GIMPs need besides the plug-in, from a look at the set.
struct gimp_needs
{
  // GIMP's TGA saver and GTK plug-ins that an other-procedure step may run die
  // without one.
  bool display = false;
  // Only text (a watermark, maybe another procedure) needs GIMP to load fonts.
  bool fonts = true;
  // A rename pattern with "@@": every GIMP, and every shard, needs the same text for it.
  bool datetime = false;
  // GIMP's full home, with Script-Fu and every plug-in (needs_full_home).
  bool full_home = true;
};

gimp_needs needs_of_set (const manipulation_set &set, const std::vector<std::string> &inputs);

// Whether a run needs GIMP's full home rather than a lean one (jobs/gimp-home):
// an other-procedure step may run any script or filter plug-in, and an input
// the folder scan would not take (a raw photo given by its name, say) may need
// a loader of another plug-in. Files a watch adds later are all the scan's.
bool needs_full_home (const manipulation_set &set, const std::vector<std::string> &inputs);

// text as a Script-Fu string.
std::string scheme_string (const std::string &text);

// What a run does with its files, the same from the front end down to every
// GIMP of it.
struct batch_choices
{
  std::string output;
  bool keep_hierarchy = false;
  bool keep_dates = false;
  bool overwrite_always = false;
  bool dry_run = false;
  // The share of the whole list that the GIMPs split among them, as
  // plug-in-zorv-batch's job index and count (0 of 1: the whole list); the
  // refusals before the start are told by the share 0 only.
  int share_index = 0;
  int share_count = 1;
  // What "@@" of a rename pattern stands for; empty for the start time.
  std::string datetime;
  // The GIMPs start even without a file and stay up, waiting for files added
  // to the list (job_pool::set_list), until the run is stopped; one that dies
  // is started again. Not for a share of a run.
  bool resident = false;
  // Every load and save goes through GIMP's file procedures, none through
  // Zorv's in-process codecs.
  bool gimp_codecs = false;
  // Whose user reads the refusals and failures for the limits.
  front_end front = front_end::WINDOW;
};

// What every GIMP of a run is given.
struct job_request : batch_choices
{
  std::string set_file;
  std::vector<std::string> files;
  // Seconds one file may take before its GIMP is ended and started again for
  // the next files (the file fails); 0 for no limit.
  int time_limit = 0;
  // Seconds a GIMP may say nothing, while not waiting for files or a batch,
  // before it counts as hung and is ended (the file it was on fails).
  int silence_limit = 600;
  // The most pixels, in millions, a loaded image may hold; 0 for no limit.
  uint64_t max_megapixels = 0;
  // The most pixels an input declares (0: not known); the tile caches are sized to it.
  uint64_t largest_pixels = 0;
  // The GIMPs serve batch after batch (jobs/serving): after this one they wait
  // for the next (job_pool::serve) until they are told to end.
  bool serving = false;
  // The GIMPs live in homes copied from a lean template: their calls go to
  // Zorv's batch interpreter in a call file (jobs/call-file), not to Script-Fu.
  bool lean_home = false;
};

// Told what the GIMPs say.
class job_listener
{
public:
  virtual ~job_listener () = default;
  virtual void console_line (const std::string &line) = 0;
  // A line of a GIMP's report.
  virtual void report_line (const std::string &line) = 0;
};

struct job;

// The GIMPs of one run, from their start to their end.
class job_pool
{
public:
  // Starts job_count GIMPs in homes copied from home below work, one after the
  // other a moment apart (the first at once, the others as watch is called).
  job_pool (const std::string &gimp, const std::string &home, const std::string &plugin_folder,
            const std::string &work, const job_request &request, int job_count, const std::string &display,
            bool fonts);
  // Ends every GIMP still running, and keeps in the home template the pixel
  // conversions the GIMPs chose that it lacked (jobs/conversion-cache).
  ~job_pool ();
  job_pool (const job_pool &) = delete;
  job_pool &operator= (const job_pool &) = delete;

  // Reads what the GIMPs have said, waiting up to timeout_ms for it; false once
  // every GIMP has ended and all it said is read.
  bool watch (int timeout_ms, job_listener &listener);
  // No GIMP takes another file; the files in progress are finished.
  void stop ();
  // Ends every GIMP at once.
  void end_all ();
  // The messages of the GIMPs that never began their batch; none when all began.
  std::optional<std::string> failed_start () const;
  // The list of resident GIMPs, grown: the files of the list so far, in order,
  // with those to be taken no more emptied. False when it could not be written.
  bool set_list (const std::vector<std::string> &files);

  // Serving GIMPs: the next batch, with its own set, choices, list, queue and
  // reports; watch then follows it until every GIMP has ended it. False when
  // not every GIMP is up and done with the batch before; throws job_error when
  // the batch's files cannot be written.
  bool serve (const job_request &request);
  // Serving GIMPs that are all still up, between two batches (one that has
  // died meanwhile is found here).
  bool serving_ready ();
  // Serving GIMPs are told to end, and given a moment to quit before they are ended.
  void end_serving ();

private:
  // The files of the serving GIMPs' next batch, its request last.
  void write_batch (const job_request &request);
  // Starts the GIMPs whose start is due, or leaves them out when the others
  // have taken every file.
  void start_due_jobs ();
  // timeout_ms, or less when a GIMP is due to start sooner.
  int until_next_start_ms (int timeout_ms) const;

  std::vector<std::unique_ptr<job>> jobs_;
  std::string home_;
  std::string work_;
  std::string queue_path_;
  std::string list_path_;
  // The files of a batch that does not wait for more.
  size_t listed_files_ = 0;
  int time_limit_;
  int silence_limit_;
  front_end front_;
  bool resident_;
  bool serving_;
  bool lean_;
  // The serving GIMPs' batch, from 1.
  int batch_ = 0;
  bool stopped_ = false;
};
