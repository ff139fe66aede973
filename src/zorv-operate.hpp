// The batch engine: runs the set over the input files, names and saves the
// outputs, and carries out every step on a GIMP image. It knows its host (the
// main window or the headless runner) only through batch_host.
#pragma once

#include "zorv-manipulations.hpp"

#include <string>
#include <vector>

// Overwrite policy of a run.
enum overwrite_policy : int
{
  OVERWRITE_ASK = 0,
  OVERWRITE_ALWAYS = 1,
  OVERWRITE_NEVER = 2,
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
};

// Everything a run reads from its host, copied when the run starts.
struct batch_options
{
  std::vector<std::string> input_filenames;
  std::string output_folder;
  bool keep_folder_hierarchy = false;
  bool keep_dates = false;
  overwrite_policy alert_overwrite = OVERWRITE_ASK;
};

// The record of one file on its way through the pipeline.
struct image_output
{
  gint32 image_id = -1;
  std::vector<gint32> drawables;
  std::string output_path;
  std::string output_name;
};

// Per-run facts (which kinds the set holds; curves read afresh). The preview calls
// it before running the pipeline.
void zorv_init_batch ();

// Starts a run for the main window: the files are processed one per idle call,
// so the host's loop goes on between files. False when a run is still scheduled.
bool zorv_start_batch (batch_host &host, const batch_options &options);

// Runs a whole batch at once for a headless host; returns the number of files
// refused or failed.
int zorv_run_batch (batch_host &host, const batch_options &options);

// Loads filename into a new GIMP image and applies the set to it (the watermark
// last); fills image_id and drawables. Does not save.
void zorv_apply_drawable_manipulations (image_output &out, const char *filename, const char *raw_filename);

// The image operations, one per step kind.

// Applies one step (RESIZE, CROP, FLIPROTATE, COLOR, SHARPBLUR, non-saving USERDEF);
// the other kinds act elsewhere and do nothing here.
gboolean apply_manipulation (const manipulation &step, image_output &out);
gboolean apply_watermark (const watermark_settings &settings, image_output &out);
// Runs an other-procedure step's procedure on the image; a saving procedure gets
// output_path and output_name for its "filename" and "raw-filename" strings.
gboolean apply_userdef (const userdef_settings &settings, image_output &out);
// Forgets the curves read for the previous run.
void reset_color_curves ();
