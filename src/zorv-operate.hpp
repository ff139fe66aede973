// The batch engine: runs the set over the input files, names and saves the
// outputs, and carries out every step on a GIMP image. It knows its host (the
// main window or the headless runner) only through batch_host.
#pragma once

#include "zorv-manipulations.hpp"

#include <array>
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

// Output naming, without GIMP.

// The facts of a set that decide output names.
struct naming_rules
{
  std::optional<std::string> rename_pattern;   // a RENAME step's pattern
  std::optional<gint32> format;                // a CHANGEFORMAT step's format
  bool saving_procedure = false;               // an other-procedure step that saves
  std::string datetime;                        // the run's "@@"
};
// The rules of the current set.
naming_rules naming_rules_of_set (const std::string &datetime);

// The extension of a file name: from its last "." to its end, nullopt without ".".
std::optional<std::string> file_name_extension (const std::string &file_name);

enum input_refusal
{
  REFUSAL_NONE,
  REFUSAL_NO_EXTENSION,
  REFUSAL_SVG,
};
// Whether a file can be saved back in its own format (checked unless the set
// changes the format).
input_refusal refusal_for_input (const std::string &file_name, bool changes_format);

// The output file name of file_name at list position (from 1); nullopt when the
// rename pattern gives no plain file name ("", ".", "..", or a "/" or "\").
std::optional<std::string> output_file_name (const naming_rules &rules, const std::string &file_name, int position);

// The deepest folder that holds all inputs ("" for the root), or nullopt when
// they all lie in one folder.
std::optional<std::string> common_input_folder (const std::vector<std::string> &inputs);

// The part of input_path between common_folder and the file name, ending in "/"
// or empty. nullopt when it would climb (".."): such a file has no place inside
// the output folder.
std::optional<std::string> relative_output_folder (const std::string &input_path,
                                                   const std::optional<std::string> &common_folder);

// The whole plan of a run, formed before any file is touched.
struct file_plan
{
  std::string input;
  std::string output_name;    // empty when refused before naming
  std::string output_path;
  std::string relative_folder;
  std::string refusal;        // non-empty: the message the file is refused with
};
std::vector<file_plan> plan_batch (const naming_rules &rules, const batch_options &options);


// JPEG saver's quality argument for a quality in percent.
float jpeg_quality_argument (float quality);

// One line of a run's report: four tab-separated fields (a status, the input, the
// output and a message) with "\\", tab and newline escaped inside them.
std::string report_line (const std::string &status, const std::string &input, const std::string &output,
                         const std::string &message);
// The four fields of a report line; nullopt for anything else.
std::optional<std::array<std::string, 4>> parse_report_line (const std::string &line);
const char *file_status_name (file_status status);
std::optional<file_status> file_status_from_name (const std::string &name);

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

// Planning of the image operations: pure arithmetic, no GIMP calls. Sizes are
// worked out in double (in single precision where sets have always been computed
// so, to keep the sizes they give) and checked against GIMP's image size limits
// before they become integers; nullopt means "skip this step".

// The largest radius plug_in_gauss accepts.
constexpr double GAUSS_MAX_RADIUS = 500.0;

struct resize_plan
{
  gint32 w, h;                // the scaled picture
  gint32 canvas_w, canvas_h;  // the image after padding; w x h without it
  bool pad;
  gint32 pad_x, pad_y;        // where the padding layer goes (the picture stays at 0, 0)
};
std::optional<resize_plan> plan_resize (const resize_settings &s, int image_w, int image_h);
// Opacity of the padding layer in percent.
float padding_opacity (guint16 alpha);
// Whether the resolution must be set: it differs, and GIMP can take it.
bool resolution_needs_change (const resize_settings &s, double current_x, double current_y);

struct crop_plan
{
  gint32 w, h, x, y;
};
std::optional<crop_plan> plan_crop (const crop_settings &s, int image_w, int image_h);

// GIMP's brightness or contrast argument (-1 to 1) for a setting of -127 to 127.
double brightness_contrast_argument (gint32 value);
// plug_in_sharpen's percent for an amount below 0.
gint32 sharpen_percent (gint32 amount);
// plug_in_gauss's radius for an amount above 0, a quarter of the shorter side at 100.
double blur_radius (gint32 amount, int image_w, int image_h);

// One curve as gimp_drawable_curves_spline takes it: the points scaled to 0..1.
struct curve_spline
{
  GimpHistogramChannel channel;
  std::vector<double> points;
};
struct color_curves;
// The curves that apply to a layer: 2 to 17 points, and a channel the layer has.
std::vector<curve_spline> curve_splines (const color_curves &curves, bool gray, bool has_alpha);

// Top-left corner of a watermark: position is row * 3 + column (4 for anything
// outside 0..8); the edge distance is not applied at the centre.
void calc_watermark_xy (int image_w, int image_h, int mark_w, int mark_h, int position, int edge_distance,
                        double &x, double &y);

struct watermark_size
{
  gint32 w, h;
  bool scale;                 // the layer goes through gimp_layer_scale
};
// The size of an image watermark of mark_w x mark_h.
std::optional<watermark_size> plan_watermark_size (const watermark_settings &s, int image_w, int image_h,
                                                   int mark_w, int mark_h);
// The text size in pixels of a font description's size (Pango units); nullopt
// when no text can be drawn at it.
std::optional<gint32> watermark_font_size (gint pango_size);
// A layer opacity GIMP takes, from the setting in percent.
double layer_opacity (float percent);

// What stands at a path (lstat), compared before and after a saving procedure:
// a file it wrote there is its output, which the plain save must leave alone.
struct output_stamp
{
  bool exists = false;
  bool regular = false;
  guint64 device = 0, inode = 0, size = 0;
  gint64 mtime_ns = 0;
};
output_stamp output_stamp_of (const std::string &path);
bool saving_procedure_wrote_output (bool succeeded, const output_stamp &before, const output_stamp &after);

// Steps that call GIMP, beside the pure functions above.

// Runs the set's saving procedures, in set order, on out; true when one of them
// reported success and wrote out.output_path, which the plain save must then not
// overwrite. False leaves the output to the plain save.
bool run_saving_procedures (image_output &out);

// The image's layers, as GIMP lists them, into out.drawables.
void image_output_refresh_drawables (image_output &out);
