// The image operations, one per step kind, and the pure planning beside them.
#pragma once

#include "engine/engine.hpp"

#include <optional>
#include <string>
#include <vector>

// Applies one step (RESIZE, CROP, FLIPROTATE, COLOR, SHARPBLUR, non-saving USERDEF);
// the other kinds act elsewhere and do nothing here.
gboolean apply_manipulation (const manipulation &step, image_output &out);
gboolean apply_watermark (const watermark_settings &settings, image_output &out);
// Runs an other-procedure step's procedure on the image; a saving procedure gets
// the output in every argument that names it (saving_output_form). A procedure
// that may never run, or a saver whose output argument is unknown, is skipped.
gboolean apply_userdef (const userdef_settings &settings, image_output &out);
// Forgets the curves read for the previous run.
void reset_color_curves ();

// Why the image GIMP loaded from path goes no further: of width x height, with
// pixels in all its layers, it holds more than max_megapixels millions (a file
// whose header told no size, or told less). Empty when it may, or without a
// limit (0). The command's text names its option for the limit.
std::string loaded_size_refusal (const std::string &path, uint64_t width, uint64_t height, uint64_t pixels,
                                 uint64_t max_megapixels, front_end front);
// " (--OPTION)", the option that set a limit, after the limit in a text of the
// command; nothing in the window's.
std::string limit_option_note (front_end front, const char *option);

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
// The interpolation GIMP is asked for: the stored value when it is one of GIMP's
// (None, Linear, Cubic, NoHalo, LoHalo), Cubic otherwise.
GimpInterpolationType interpolation_of (gint32 setting);
// Whether the resolution must be set: it differs, and GIMP can take it.
bool resolution_needs_change (const resize_settings &s, double current_x, double current_y);

// Shrink on load: the factor (1, 2, 4 or 8) by which a decoder that scales
// (libjpeg's DCT scaling, which rounds a side up) may reduce each side of an
// image_w x image_h picture before s resizes it. s must reduce it at least to
// half of the shrunk size in both directions, and plan the same scaled size,
// canvas and padding for the shrunk picture as for the whole one; 1 otherwise.
int load_shrink_for_resize (const resize_settings &s, int image_w, int image_h);
// The factor for a set: that of its first step that changes pixels when that is
// a resize, 1 when it is any other step, and 1 when the whole picture holds more
// than max_megapixels millions (the refusal of a too large image goes by the
// size the file has; 0 is no limit). turned: the picture is turned a quarter on
// load (its orientation tag), so the resize sees its sides swapped.
int load_shrink (const manipulation_set &steps, int image_w, int image_h, uint64_t max_megapixels, bool turned);

struct crop_plan
{
  gint32 w, h, x, y;
};
std::optional<crop_plan> plan_crop (const crop_settings &s, int image_w, int image_h);

// GIMP's brightness or contrast argument (-1 to 1) for a setting of -127 to 127.
double brightness_contrast_argument (gint32 value);
// Whether an image of that base type must become RGB to show colour as it is.
bool colour_needs_rgb (GimpImageBaseType base, const rgb16 &colour);
// The sharpening percent for an amount below 0.
gint32 sharpen_percent (gint32 amount);
// The 3 x 3 convolution that sharpens by percent (0 to 100): the centre weighs
// 100 / (100 - percent), 100 at 100 percent, and its eight neighbours share the
// rest, so the weights add up to 1 and flat areas keep their values.
struct sharpen_weights
{
  double centre, neighbour;
};
sharpen_weights sharpen_weights_of (gint32 percent);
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

// Runs the saving procedures of steps, in set order, on out; true when one of
// them reported success and wrote out.output_path, which the plain save must
// then not overwrite. False leaves the output to the plain save.
bool run_saving_procedures (const manipulation_set &steps, image_output &out);

// The image's layers, as GIMP lists them, into out.drawables.
void image_output_refresh_drawables (image_output &out);

// What the format of an output file asks of the image, by the file's extension.
struct output_format_rules
{
  bool animation = false;     // its layers are frames (GIF)
  bool alpha = true;          // it keeps transparency; else transparent areas go onto white
  bool indexed = true;        // it takes an indexed image; else the image becomes RGB
  bool palette = false;       // an image that was indexed is made indexed again
  // The file can't carry the image's colour profile (GIF, BMP, ICO, TGA...), or
  // GIMP's saver takes the values of an image in another colour space for values
  // of GIMP's built-in sRGB (AVIF, HEIF, JPEG XL): either way its colours would
  // shift, so the image goes to the saver converted to that sRGB
  bool builtin_profile = true;
};
output_format_rules output_format_rules_of (const std::string &output_name);
// Whether GIMP loads a file of that name as pages or frames, one layer each,
// rather than as one picture: a single-image output takes the first of them.
bool input_has_pages (const std::string &input_name);
// Whether the layers of a file of that name make up one picture together, each
// where the file placed it (GIMP's own and other layered formats).
bool input_is_layered (const std::string &input_name);
// Whether the GIF frame of that layer name is drawn onto a cleared canvas, the
// frame before it gone ("(replace)"), rather than added onto the frame before.
bool gif_frame_replaces (const std::string &layer_name);

// Whether a metadata tag, as Exiv2 names it ("Exif.GPSInfo.GPSLatitude"), tells
// where a picture was taken or which camera or lens took it: the GPS tags, every
// serial number, and the maker notes, which hold serial numbers of their own.
bool is_private_metadata_tag (const std::string &tag);
// Removes from the image's metadata what mode (a strip_metadata_mode) says, before
// a saver writes it; the colour profile and the orientation stay.
void strip_image_metadata (gint32 image_id, gint32 mode);

// JPEG saver's quality argument for a quality in percent.
float jpeg_quality_argument (float quality);
// A percentage within 0 to 100, as the WebP and HEIF savers take it; NaN gives 0.
double percent_argument (double percent);
