// The batch engine: runs the set over the input files, names and saves the
// outputs, and carries out every step on a GIMP image. It knows its host (the
// main window or the headless runner) only through batch_host.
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

struct file_result
{
  file_status status;
  std::string input;
  std::string output;         // empty when no output path could be formed
  std::string message;        // why a file was refused, failed or skipped
};

// What the engine needs from whoever started the run.
class batch_host
{
public:
  virtual ~batch_host () = default;
  virtual void set_busy (bool busy) = 0;
  // text nullptr keeps the previous text.
  virtual void progress (const char *text, double fraction) = 0;
  virtual void show_error (const std::string &message) = 0;
  // Asks whether output_name may be overwritten; always_apply returns the state of
  // "Always apply this decision".
  virtual bool ask_overwrite (const std::string &output_name, bool &always_apply) = 0;
  // Read after every file; false once the user pressed Stop.
  virtual bool is_busy () const = 0;
  // Told once per file, when the file is finished (or planned, in a dry run).
  virtual void file_done (const file_result &) {}
};

// Everything a run reads from its host, copied when the run starts.
struct batch_options
{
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
  // Plans every file and reports it; loads, makes and writes nothing.
  bool dry_run = false;
  // Refuse outputs ending in ".tga": GIMP's TGA saver needs a display.
  bool refuse_tga = false;
  // The "@@" stamp; empty for the start time of the run.
  std::string datetime;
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
};

// Readies a run: the COLOR step's curves file is read afresh. The preview calls
// it before running the pipeline. (Which kinds the set holds is read from the
// current set whenever it matters.)
void zorv_init_batch ();

// Starts a run for the main window: the files are processed one per idle call,
// so the host's loop goes on between files. False when a run is still scheduled.
bool zorv_start_batch (batch_host &host, const batch_options &options);

// Ends a scheduled run at once (the window's Stop): its idle call is removed and
// the run reports "Operations stopped". Nothing happens when no run is scheduled.
void zorv_stop_batch ();

// Runs a whole batch at once for a headless host; returns the number of files
// refused or failed.
int zorv_run_batch (batch_host &host, const batch_options &options);

// Loads filename into a new GIMP image and applies the set to it (the watermark
// last); fills image_id and drawables. Does not save. False, with image_id -1,
// when GIMP could not load the file as an image with layers.
bool zorv_apply_drawable_manipulations (image_output &out, const char *filename, const char *raw_filename);
