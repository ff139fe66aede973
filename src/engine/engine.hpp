// The batch engine: runs a set over the input files, names and saves the
// outputs, and carries out every step on a GIMP image. What it reads comes in
// batch_options; what it tells goes to its host (the main window or the headless
// runner) as the events of batch_host.
#pragma once

#include "model/steps.hpp"

#include <optional>
#include <string>
#include <vector>

// Overwrite policy of a run.
enum overwrite_policy : int
{
  OVERWRITE_ASK = 0,
  OVERWRITE_ALWAYS = 1,
  OVERWRITE_NEVER = 2,
};

// What became of one input file; the WOULD_ kinds are a dry run's plans.
enum file_status : int
{
  FILE_SAVED,
  FILE_SKIPPED,
  FILE_REFUSED,
  FILE_FAILED,
  FILE_WOULD_SAVE,
  FILE_WOULD_OVERWRITE,
  FILE_WOULD_SKIP,
};

// Why a file was refused or failed; a window tells the files of one kind together.
enum file_problem : int
{
  PROBLEM_NONE,
  PROBLEM_UNKNOWN_FORMAT,     // the set's output format
  PROBLEM_NO_EXTENSION,       // an input that can't be saved in its own format
  PROBLEM_SVG,
  PROBLEM_NO_NAME,            // the rename pattern gives no plain file name
  PROBLEM_FOLDER_OUTSIDE,     // the input's folder can't be repeated in the output folder
  PROBLEM_TGA_NEEDS_DISPLAY,
  PROBLEM_OUTPUT_IS_INPUT,
  PROBLEM_OUTPUT_TAKEN,       // already the output of another input
  PROBLEM_OUTPUT_IS_LINK,
  PROBLEM_FOLDER_IS_LINK,     // a link stands where a folder of the output should be
  PROBLEM_OUTPUT_FOLDER,      // the output folder can't be written
  PROBLEM_NOT_LOADED,
  PROBLEM_NOT_WRITTEN,
};

struct file_result
{
  file_status status;
  std::string input;
  std::string output;         // empty when no output path could be formed
  std::string message;        // why a file was refused, failed or skipped
  file_problem problem = PROBLEM_NONE;
  // What differs between files of one kind: why an output was not written, or
  // why the output folder can't be.
  std::string reason = "";
  std::vector<std::string> warnings {};  // the steps left out on this file, and why
};

// Work begins on an input: it was not refused when the run was planned.
struct file_start
{
  int index;                  // in the whole input list, from 0
  std::string input;
  std::string output;         // the planned output path
};

// How a run ended. In a dry run the counts are of what would happen.
struct run_summary
{
  int total = 0;              // the files this run was to process
  int saved = 0;
  int skipped = 0;
  int refused = 0;
  int failed = 0;
  bool stopped = false;       // Stop ended the run before its last file

  int processed () const { return saved + skipped + refused + failed; }
  int errors () const { return refused + failed; }
  // Counts one file's result; a dry run's would-be results count as what they
  // would be.
  void count (file_status status);
};

// What the engine tells whoever started the run, and the one question it asks.
// The events come in this order: run_started, then per file an optional
// file_started and its file_done, then run_finished.
class batch_host
{
public:
  virtual ~batch_host () = default;
  // total: the files this run will process.
  virtual void run_started (int total) = 0;
  virtual void file_started (const file_start &file) = 0;
  // Once per file, when it is finished (or planned, in a dry run).
  virtual void file_done (const file_result &result) = 0;
  virtual void run_finished (const run_summary &summary) = 0;
  // Asks whether output_name may be overwritten; always_apply returns the state of
  // "Always apply this decision".
  virtual bool ask_overwrite (const std::string &output_name, bool &always_apply) = 0;
};

// A host that shows a run as a busy state, a progress bar with its texts, and,
// when the run has ended, an error box per kind of problem its files met; the
// console names every file.
class progress_host : public batch_host
{
public:
  void run_started (int total) override;
  void file_started (const file_start &file) override;
  void file_done (const file_result &result) override;
  void run_finished (const run_summary &summary) override;

protected:
  virtual void set_busy (bool busy) = 0;
  virtual void progress (const char *text, double fraction) = 0;
  virtual void show_error (const std::string &message) = 0;

private:
  int total_ = 0;
  int finished_ = 0;
  std::vector<std::vector<file_result>> problems_;    // by kind, in the order they came
  std::vector<std::string> warnings_;                 // of every file, in the order they came
};

// The one message for the warnings of a run: the first few, and how many more.
std::string warnings_message (const std::vector<std::string> &warnings);

// The one message for refused or failed files of one kind: a file's own message
// when it is alone, else what they share and the first few of them.
std::string problem_message (const std::vector<file_result> &same_kind);

// Whose user reads a run's refusals for its limits: the command's sets each
// limit with an option, which the texts name; the window offers no such option.
enum class front_end
{
  WINDOW,
  COMMAND,
};

// Everything a run reads, copied when the run starts.
struct batch_options
{
  // The set, by value: what the window or a set file held when the run began.
  manipulation_set steps;
  std::vector<std::string> input_filenames;
  std::string output_folder;
  bool keep_folder_hierarchy = false;
  bool keep_dates = false;
  overwrite_policy alert_overwrite = OVERWRITE_ASK;

  // For headless runs. Of the whole list this run takes the files whose index
  // modulo job_count is job_index; names, "##", the common folder and the refusals
  // still follow the whole list, so N runs side by side write what one run writes.
  int job_index = 0;
  int job_count = 1;
  // With a queue file (util/work-queue), runs side by side share that part of
  // the list instead: each takes the next file of it from the queue whenever it
  // is free, until the queue is empty or closed.
  std::string queue_file;
  // Plans every file and reports it; loads, makes and writes nothing.
  bool dry_run = false;
  // Refuse outputs ending in ".tga": GIMP's TGA saver needs a display.
  bool refuse_tga = false;
  // The "@@" stamp; empty for the start time of the run.
  std::string datetime;
  // No person watches: other procedures never run interactively.
  bool unattended = false;
  // A loaded image of more than this many million pixels goes no further
  // (refused before any step); 0 for no limit.
  uint64_t max_megapixels = 0;
  front_end front = front_end::WINDOW;
  // Every load and save goes through GIMP's file procedures, none through
  // Zorv's in-process codecs.
  bool gimp_codecs = false;
};

// The record of one file on its way through the pipeline.
struct image_output
{
  gint32 image_id = -1;
  std::vector<gint32> drawables;
  std::string output_path;
  std::string output_name;
  // The layers Zorv adds, -1 while there is none: the save puts them into every
  // frame of an animation instead of making them frames of their own.
  gint32 padding_layer = -1;
  gint32 watermark_layer = -1;
  // The input was indexed and a step brought it to RGB; the save makes it indexed
  // again where the format keeps a palette.
  bool was_indexed = false;
  // No person watches the run: procedures run non-interactively, whatever run
  // mode a step holds.
  bool unattended = false;
  // The input file, which every warning names; empty in the preview.
  std::string input;
  // The input as loaded had an alpha channel (its first page, for an input of
  // pages); without one, the save drops an alpha channel no step made use of.
  bool input_alpha = false;
  // The pages or frames of an input that has them, as loaded, the first one
  // first; empty for one picture.
  std::vector<gint32> pages;
  // The steps left out on this image, and why, each naming the input.
  std::vector<std::string> warnings;
  // The most pixels, in millions, a loaded image may hold for the steps to work
  // on it (0: no limit); when it holds more, refusal says why it went no further.
  uint64_t max_megapixels = 0;
  front_end front = front_end::WINDOW;
  std::string refusal;
  // Loads and saves through GIMP's file procedures only.
  bool gimp_codecs = false;
  // What read and what wrote the file, for the console: in_process, or the
  // GIMP procedure; empty while nothing has.
  std::string loaded_by;
  std::string saved_by;
};

// What image_output's loaded_by and saved_by hold for Zorv's own codecs.
constexpr char in_process[] = "in-process";

// Readies a run: the COLOR step's curves file is read afresh. The preview calls
// it before running the pipeline.
void zorv_init_batch ();

// Starts a run for the main window: the files are processed one per idle call,
// so the host's loop goes on between files. False when a run is still going.
bool zorv_start_batch (batch_host &host, const batch_options &options);

// Stop, the one way to end a run early. Between two files of a scheduled run its
// idle call is removed and the run ends at once; from inside a file (a host's
// event or question, or its own loop meanwhile) the run ends after that file.
// Nothing happens when no run is going.
void zorv_stop_batch ();

// Runs a whole batch at once for a headless host; returns the number of files
// refused or failed.
int zorv_run_batch (batch_host &host, const batch_options &options);

// Loads filename into a new GIMP image and applies steps to it (the watermark
// last); fills image_id and drawables. Does not save. False, with image_id -1,
// when GIMP could not load the file as an image with layers, or when the image
// holds more than out.max_megapixels (out.refusal then says so).
bool zorv_apply_drawable_manipulations (image_output &out, const manipulation_set &steps, const char *filename,
                                        const char *raw_filename);
