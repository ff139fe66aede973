// The image operations of the steps: geometry, colour and curves, sharpness,
// watermarks and other GIMP procedures. Each one asks GIMP for sizes, leaves
// the arithmetic to a pure planning function, and hands the result back to GIMP.
#include "zorv-operate.hpp"

#include "zorv-serialize.hpp"
#include "zorv-utils.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Planning.

static bool
is_image_size (double value)
{
  // Both limits are allowed, and NaN fails the comparison. plan_resize, the watermark planners and
  // the text check all call this before a size is used or narrowed to 32 bits.
  return value >= GIMP_MIN_IMAGE_SIZE && value <= GIMP_MAX_IMAGE_SIZE;
}

// Half away from zero. Some sizes are summed in single precision, which decides
// how their halves fall.
static double
round_half_away (double value)
{
  return std::round (value);
}

// The float parameter matters: a value passed in is held in single precision before it is rounded.
// Making it double would change how sums that land near a half fall.
static double
round_single (float value)
{
  return std::round (value);
}

// Works out the scaled image size and, for stretch mode 2, the larger canvas around it. Modes 0 to
// 2 go by percent, by both pixel sizes and by width; the remaining one goes by height. Stretch
// mode 0 takes the sizes as given, 1 keeps the proportions, and 2 keeps them and pads. Everything
// stays in double until the range check, and nullopt means the image should not be scaled.
std::optional<resize_plan>
plan_resize (const resize_settings &s, int image_w, int image_h)
{
  if (image_w < 1 || image_h < 1)
    return std::nullopt;
  const double W = image_w, H = image_h;
  const float fW = static_cast<float> (image_w), fH = static_cast<float> (image_h);
  // Unknown settings fall back to pixel mode and to free stretching, so the switches below see
  // known values only.
  const int mode = s.resize_mode >= 0 && s.resize_mode <= 3 ? s.resize_mode : 1;
  const int stretch = s.stretch_mode >= 0 && s.stretch_mode <= 2 ? s.stretch_mode : 0;

  double w = W, h = H, cw, ch;
  switch (mode)
    {
    case 0:
      {
        // The smaller percentage makes the image fit in both directions. An 800x600 image at 50%
        // by 25% with padding becomes 200x150 on a 400x150 canvas.
        const double p = std::min (s.new_w_pc, s.new_h_pc);
        w = round_half_away (W * (stretch == 0 ? s.new_w_pc : p) / 100.0);
        h = round_half_away (H * (stretch == 0 ? s.new_h_pc : p) / 100.0);
        cw = round_half_away (W * s.new_w_pc / 100.0);
        ch = round_half_away (H * s.new_h_pc / 100.0);
        break;
      }
    case 1:
      {
        const float rw = static_cast<float> (s.new_w_px) / fW;
        const float rh = static_cast<float> (s.new_h_px) / fH;
        // The smaller ratio fits the whole image into the box. For 800x600 into 400x400 the ratios
        // are 0.5 and about 0.67, so the image becomes 400x300.
        const float r = std::min (rw, rh);
        if (stretch == 0)
          {
            w = s.new_w_px;
            h = s.new_h_px;
          }
        else
          {
            w = round_half_away (W * r);
            h = round_half_away (H * r);
          }
        // Multiplying the ratio back gives the requested box, which becomes the canvas when
        // padding is on.
        cw = round_half_away (W * rw);
        ch = round_half_away (H * rh);
        break;
      }
    case 2:
      // Padding mode never enlarges: 800x600 with a width of 1000 stays 800x600 on a 1000x600
      // canvas. With a width of 400 it shrinks to 400x300 and the canvas keeps the old height,
      // 400x600.
      if (stretch == 2)
        w = std::min (W, static_cast<double> (s.new_w_px));
      else
        w = s.new_w_px;
      // With free stretching the height stays as it was; otherwise it follows the new width.
      if (stretch != 0)
        h = round_single (static_cast<float> (w) * fH / fW);
      cw = s.new_w_px;
      ch = std::max (H, h);
      break;
    // The mirror image of mode 2: the height is given and the width follows it.
    default:
      if (stretch == 2)
        h = std::min (H, static_cast<double> (s.new_h_px));
      else
        h = s.new_h_px;
      if (stretch != 0)
        w = round_single (static_cast<float> (h) * fW / fH);
      cw = std::max (W, w);
      ch = s.new_h_px;
      break;
    }

  const bool pad = stretch == 2;
  // Without padding the canvas is the image itself, so the range check below cannot refuse a
  // canvas that nothing would use.
  if (!pad)
    {
      cw = w;
      ch = h;
    }
  // This must come before the casts, because converting an out-of-range double to an integer is
  // undefined. It also catches sizes that round to nothing: 10 pixels at 4% gives 0.4, then 0.
  if (!is_image_size (w) || !is_image_size (h) || !is_image_size (cw) || !is_image_size (ch))
    return std::nullopt;

  resize_plan plan;
  plan.w = static_cast<gint32> (w);
  plan.h = static_cast<gint32> (h);
  plan.canvas_w = static_cast<gint32> (cw);
  plan.canvas_h = static_cast<gint32> (ch);
  plan.pad = pad;
  // The offsets are zero or negative because the padding layer is moved up and left while the
  // image stays at the origin. A canvas 101 pixels wider gives -50, which leaves 50 pixels on the
  // left and 51 on the right.
  plan.pad_x = -(std::abs (plan.canvas_w - plan.w) / 2);
  plan.pad_y = -(std::abs (plan.canvas_h - plan.h) / 2);
  return plan;
}

// Maps the 16-bit alpha of the colour chooser to the percentage GIMP layers use: 0 gives 0, 65535
// gives 100.
float
padding_opacity (guint16 alpha)
{
  return static_cast<float> (alpha) / 65535.0f * 100.0f;
}

static bool
is_resolution (double value)
{
  return value >= GIMP_MIN_RESOLUTION && value <= GIMP_MAX_RESOLUTION;
}

// Both axes must be valid, or neither is changed. The comparison is exact, so a resolution that
// already matches causes no call to GIMP.
bool
resolution_needs_change (const resize_settings &s, double current_x, double current_y)
{
  return s.change_res && is_resolution (s.new_res_x) && is_resolution (s.new_res_y)
         && (s.new_res_x != current_x || s.new_res_y != current_y);
}

// Finds a rectangle that lies wholly inside the image, either of the given size or the largest one
// with the given ratio. An unknown ratio index is refused, not replaced by a default.
std::optional<crop_plan>
plan_crop (const crop_settings &s, int image_w, int image_h)
{
  if (image_w < 1 || image_h < 1)
    return std::nullopt;

  double w, h;
  if (s.manual)
    {
      // Only the upper end is limited here; a zero or negative size passes through and is refused
      // by the check after the branches.
      w = std::min (image_w, s.new_w);
      h = std::min (image_h, s.new_h);
    }
  else
    {
      float a, b;
      // The bounds test protects the table lookup. The custom ratio has its own index, directly
      // after the presets.
      if (s.ratio >= 0 && s.ratio < CROP_RATIO_CUSTOM)
        {
          a = crop_preset_ratio[s.ratio][0];
          b = crop_preset_ratio[s.ratio][1];
        }
      else if (s.ratio == CROP_RATIO_CUSTOM)
        {
          a = s.custom_ratio1;
          b = s.custom_ratio2;
        }
      else
        return std::nullopt;
      // Also refuses NaN and infinities.
      if (!(a > 0.0f && b > 0.0f && std::isfinite (a / b) && std::isfinite (b / a)))
        return std::nullopt;

      const float fW = static_cast<float> (image_w), fH = static_cast<float> (image_h);
      // An image wider than the ratio keeps its full height and loses width, otherwise the
      // reverse. At 16:9 an 800x600 image compares 1.33 with 1.78, so it keeps its width and the
      // height becomes 800 * 9 / 16 = 450.
      if (fW / fH > a / b)
        {
          w = round_single (fH * a / b);
          h = image_h;
        }
      else
        {
          w = image_w;
          h = round_single (fW * b / a);
        }
    }
  // An extreme ratio can round one side to zero: 100x100 at 1000:1 gives a height of 0.1, then 0.
  // Passing this check also guarantees that the offsets below are not negative.
  if (!(w >= 1 && w <= image_w && h >= 1 && h <= image_h))
    return std::nullopt;

  crop_plan plan;
  plan.w = static_cast<gint32> (w);
  plan.h = static_cast<gint32> (h);
  // Positions 1 to 4 are top left, top right, bottom left and bottom right. Any other value
  // centres the crop, and an odd spare pixel is cut from the right or bottom.
  switch (s.start_pos)
    {
    case 1:
      plan.x = 0;
      plan.y = 0;
      break;
    case 2:
      plan.x = image_w - plan.w;
      plan.y = 0;
      break;
    case 3:
      plan.x = 0;
      plan.y = image_h - plan.h;
      break;
    case 4:
      plan.x = image_w - plan.w;
      plan.y = image_h - plan.h;
      break;
    default:
      plan.x = (image_w - plan.w) / 2;
      plan.y = (image_h - plan.h) / 2;
      break;
    }
  return plan;
}

// Limits the setting to 127 either way and maps it to -1 to 1: 64 gives about 0.504, and -200
// gives -1.
double
brightness_contrast_argument (gint32 value)
{
  return std::clamp (value, -127, 127) / 127.0;
}

// Negative amounts mean sharpening, so -30 gives 30 and -250 gives 100. Limiting before negating
// keeps the most negative integer from overflowing.
gint32
sharpen_percent (gint32 amount)
{
  return amount < 0 ? -std::max (amount, -100) : 0;
}

// An amount of 100 stands for a quarter of the shorter side. For 800x600 the quarter is 150, so an
// amount of 50 gives a radius of 75, unless GAUSS_MAX_RADIUS is lower.
double
blur_radius (gint32 amount, int image_w, int image_h)
{
  if (amount <= 0)
    return 0.0;
  const int quarter = std::max (std::min (image_w / 4, image_h / 4), 0);
  const float radius = static_cast<float> (std::min (amount, 100)) * (static_cast<float> (quarter) / 100.0f);
  return std::min (static_cast<double> (radius), GAUSS_MAX_RADIUS);
}

// Turns the stored byte curves into the splines one layer can take, so the result depends on that
// layer's being gray or having alpha. Channels that are absent or do not fit are left out without
// affecting the others.
std::vector<curve_spline>
curve_splines (const color_curves &curves, bool gray, bool has_alpha)
{
  std::vector<curve_spline> splines;
  for (int c = 0; c < CURVE_CHANNEL_COUNT; c++)
    {
      const curve_points &curve = curves.channel[c];
      const size_t count = curve.values.size ();
      // The values are x and y in turn, so their count must be even; 4 to 34 values are 2 to 17
      // points.
      if (!curve.present || count < 4 || count > 34 || count % 2 != 0)
        continue;
      // GIMP refuses these; asking would only log an error.
      if (gray && c != CURVE_VALUE && c != CURVE_ALPHA)
        continue;
      if (!has_alpha && c == CURVE_ALPHA)
        continue;

      // The loop index is used as GIMP's channel number, so the curves must be stored in the order
      // of GimpHistogramChannel. Byte values become fractions: 128 gives about 0.502.
      curve_spline spline { static_cast<GimpHistogramChannel> (c), {} };
      for (guint8 value : curve.values)
        spline.points.push_back (value / 255.0);
      splines.push_back (std::move (spline));
    }
  return splines;
}

// Positions 0 to 8 number a three by three grid row by row, and 4 is the centre. An 800x600 image
// with a 100x50 mark, edge distance 10 and position 8 gives x = 690 and y = 540. A mark larger
// than the image can get a negative position.
void
calc_watermark_xy (int image_w, int image_h, int mark_w, int mark_h, int position, int edge_distance,
                   double &x, double &y)
{
  if (position < 0 || position > 8)
    position = 4;
  // 64 bits: an edge distance up to G_MAXINT32 must not overflow.
  const gint64 edge = edge_distance;
  const gint64 columns[3] = { edge, image_w / 2 - mark_w / 2, gint64 (image_w) - mark_w - edge };
  const gint64 rows[3] = { edge, image_h / 2 - mark_h / 2, gint64 (image_h) - mark_h - edge };
  // The remainder selects the column and the quotient the row: position 5 is column 2, row 1, the
  // middle of the right edge. The edge distance has no effect along an axis that is centred.
  x = static_cast<double> (columns[position % 3]);
  y = static_cast<double> (rows[position / 3]);
}

// Size mode 1 takes a percentage of the image's width, mode 2 of its height, and the other side
// follows the mark's proportions. A 400x100 mark at 25% of an 800 pixel width has a target of 200
// and a scale of 50%, so it becomes 200x50.
std::optional<watermark_size>
plan_watermark_size (const watermark_settings &s, int image_w, int image_h, int mark_w, int mark_h)
{
  if (mark_w < 1 || mark_h < 1)
    return std::nullopt;

  double w = mark_w, h = mark_h;
  const float p = s.image_size_percent;
  if (s.image_sizemode == 1)
    {
      const float target = static_cast<float> (image_w) * p / 100.0f;
      const float scale = target / static_cast<float> (mark_w) * 100.0f;
      w = round_half_away (target);
      h = round_half_away (static_cast<float> (mark_h) * scale / 100.0);
    }
  else if (s.image_sizemode == 2)
    {
      const float target = static_cast<float> (image_h) * p / 100.0f;
      const float scale = target / static_cast<float> (mark_h) * 100.0f;
      h = round_half_away (target);
      w = round_half_away (static_cast<float> (mark_w) * scale / 100.0);
    }
  // Refuses a mark that rounds to zero as well as one that is too large; a NaN percentage ends
  // here too.
  if (!is_image_size (w) || !is_image_size (h))
    return std::nullopt;
  return watermark_size { static_cast<gint32> (w), static_cast<gint32> (h), s.image_sizemode != 0 };
}

// Pango counts in 1/PANGO_SCALE units, so 18432 gives 18. The division drops any fraction, and a
// size below one whole unit is refused.
std::optional<gint32>
watermark_font_size (gint pango_size)
{
  const gint pixels = pango_size / PANGO_SCALE;
  if (!is_image_size (pixels))
    return std::nullopt;
  return pixels;
}

// NaN needs its own test because clamp compares, and every comparison with NaN is false, so it
// would pass through.
double
layer_opacity (float percent)
{
  if (std::isnan (percent))
    return 100.0;
  return std::clamp (static_cast<double> (percent), 0.0, 100.0);
}

// Records enough about a path to tell later whether it was written. lstat does not follow links,
// so a symbolic link is described as itself and does not count as a regular file.
output_stamp
output_stamp_of (const std::string &path)
{
  output_stamp stamp;
  struct stat status {};
  if (lstat (path.c_str (), &status) != 0)
    return stamp;
  stamp.exists = true;
  stamp.regular = S_ISREG (status.st_mode);
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.size = static_cast<guint64> (status.st_size);
  // Widening to 64 bits comes before the multiplication; seconds since 1970 times a billion would
  // not fit in 32.
  stamp.mtime_ns = gint64 (status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return stamp;
}

// A procedure's own report of success is not enough: the path must now be a regular file that is
// new or differs from before. A replaced file shows in the inode, and one rewritten in place at
// the same size shows in the modification time.
bool
saving_procedure_wrote_output (bool succeeded, const output_stamp &before, const output_stamp &after)
{
  if (!succeeded || !after.regular)
    return false;
  return !before.exists || before.device != after.device || before.inode != after.inode
         || before.size != after.size || before.mtime_ns != after.mtime_ns;
}

// Working on GIMP images.

namespace {

// Context settings a step changes for its own calls, set back when it ends.
class interpolation_change
{
public:
  // The old setting is read in the initialiser, before the body overwrites it.
  explicit interpolation_change (GimpInterpolationType interpolation)
    : saved_ (gimp_context_get_interpolation ())
  {
    gimp_context_set_interpolation (interpolation);
  }
  ~interpolation_change () { gimp_context_set_interpolation (saved_); }
  // Copying is barred because a second object would set the context back a second time, possibly
  // over a later change.
  interpolation_change (const interpolation_change &) = delete;
  interpolation_change &operator= (const interpolation_change &) = delete;

private:
  GimpInterpolationType saved_;
};

// The context's foreground (GIMP_FILL_FOREGROUND) or background colour.
class color_change
{
public:
  // The 16-bit GDK components become fractions of 1. Alpha is always 1 here; transparency is given
  // through the layer's opacity instead.
  color_change (GimpFillType which, const GdkColor &color) : foreground_ (which == GIMP_FILL_FOREGROUND)
  {
    const GimpRGB rgb = { color.red / 65535.0, color.green / 65535.0, color.blue / 65535.0, 1.0 };
    if (foreground_)
      {
        gimp_context_get_foreground (&saved_);
        gimp_context_set_foreground (&rgb);
      }
    else
      {
        gimp_context_get_background (&saved_);
        gimp_context_set_background (&rgb);
      }
  }
  ~color_change ()
  {
    if (foreground_)
      gimp_context_set_foreground (&saved_);
    else
      gimp_context_set_background (&saved_);
  }
  color_change (const color_change &) = delete;
  color_change &operator= (const color_change &) = delete;

private:
  // Tells the destructor which of the two colours saved_ belongs to.
  bool foreground_;
  GimpRGB saved_ {};
};

} // namespace

// Reads the layer list from GIMP again. It is needed after layers are added, merged or removed,
// because the steps take their targets from this list and treat its first entry as the first
// layer. GIMP hands over the array, so it is freed here, and a null one gives an empty list.
void
image_output_refresh_drawables (image_output &out)
{
  gint count = 0;
  gint *layers = gimp_image_get_layers (out.image_id, &count);
  out.drawables.assign (layers, layers + (layers ? count : 0));
  g_free (layers);
}

// The steps look at the first layer: a failed load or an empty image is left alone.
static bool
can_operate (const image_output &out)
{
  return !out.drawables.empty () && gimp_image_is_valid (out.image_id);
}

// Stored numbers outside this range become cubic, so the cast is made only for values within it.
static GimpInterpolationType
interpolation_of (gint32 setting)
{
  if (setting < GIMP_INTERPOLATION_NONE || setting > GIMP_INTERPOLATION_NOHALO)
    return GIMP_INTERPOLATION_CUBIC;
  return static_cast<GimpInterpolationType> (setting);
}

// A layer's type must match the image's base type. GIMP numbers each type with alpha directly
// after the one without, so adding 1 turns GIMP_GRAY_IMAGE into GIMP_GRAYA_IMAGE.
static GimpImageType
padding_layer_type (gint32 image_id, gint32 first_layer)
{
  int type = GIMP_RGB_IMAGE;
  switch (gimp_image_base_type (image_id))
    {
    case GIMP_GRAY: type = GIMP_GRAY_IMAGE; break;
    case GIMP_INDEXED: type = GIMP_INDEXED_IMAGE; break;
    default: break;
    }
  return static_cast<GimpImageType> (type + (gimp_drawable_has_alpha (first_layer) ? 1 : 0));
}

// The resolution is handled first and on its own, so it changes even when the resize itself is
// then skipped.
static gboolean
apply_resize (const resize_settings &s, image_output &out)
{
  if (s.change_res)
    {
      double x = 0, y = 0;
      gimp_image_get_resolution (out.image_id, &x, &y);
      if (resolution_needs_change (s, x, y))
        gimp_image_set_resolution (out.image_id, s.new_res_x, s.new_res_y);
    }

  const auto plan = plan_resize (s, gimp_image_width (out.image_id), gimp_image_height (out.image_id));
  if (!plan)
    {
      std::printf ("RESIZE skipped: the new size would be outside 1 to %d pixels\n", GIMP_MAX_IMAGE_SIZE);
      return FALSE;
    }
  {
    // The inner block ends the change right after scaling, so the old interpolation is back before
    // any padding work.
    const interpolation_change interpolation (interpolation_of (s.interpolation));
    gimp_image_scale (out.image_id, plan->w, plan->h);
  }
  if (!plan->pad)
    return TRUE;

  const gint32 padding = gimp_layer_new (out.image_id, "padding_layer", plan->canvas_w, plan->canvas_h,
                                         padding_layer_type (out.image_id, out.drawables[0]),
                                         padding_opacity (s.padding_color_alpha), GIMP_LAYER_MODE_NORMAL);
  if (padding == -1)
    return FALSE;
  // The layer goes in on top and is then lowered beneath the others, so it shows around the image
  // and through its transparent parts.
  gimp_image_insert_layer (out.image_id, padding, 0, 0);
  gimp_image_lower_item_to_bottom (out.image_id, padding);
  {
    const color_change background (GIMP_FILL_BACKGROUND, s.padding_color);
    gimp_drawable_fill (padding, GIMP_FILL_BACKGROUND);
  }
  // A 400x300 image on a 400x400 canvas has its padding moved to y = -50, so it spans -50 to 350.
  // Resizing the image to its layers then grows the canvas over that area.
  gimp_item_transform_translate (padding, plan->pad_x, plan->pad_y);
  return gimp_image_resize_to_layers (out.image_id);
}

static gboolean
apply_crop (const crop_settings &s, image_output &out)
{
  const auto plan = plan_crop (s, gimp_image_width (out.image_id), gimp_image_height (out.image_id));
  if (!plan)
    {
      std::printf ("CROP skipped: no crop of 1 pixel or more fits the settings\n");
      return FALSE;
    }
  return gimp_image_crop (out.image_id, plan->w, plan->h, plan->x, plan->y);
}

// The order matters: a flip before a quarter turn gives a different picture from the same flip
// after it. An unknown rotation is reported only after the flips, which stay in place.
static gboolean
apply_fliprotate (const fliprotate_settings &s, image_output &out)
{
  gboolean status = TRUE;
  if (s.flip_h)
    status = gimp_image_flip (out.image_id, GIMP_ORIENTATION_HORIZONTAL);
  if (s.flip_v)
    status = gimp_image_flip (out.image_id, GIMP_ORIENTATION_VERTICAL);
  if (s.rotate && (s.rotation_type < GIMP_ROTATE_90 || s.rotation_type > GIMP_ROTATE_270))
    {
      std::printf ("ROTATE skipped: unknown rotation %d\n", s.rotation_type);
      return FALSE;
    }
  if (s.rotate)
    status = gimp_image_rotate (out.image_id, static_cast<GimpRotationType> (s.rotation_type));
  return status;
}

// The curves of the run, read by the first image that needs them.
static color_curves colorcurve_points;
// Set before the file is parsed, so a file that cannot be read is tried once, not again for each
// image.
static bool colorcurve_init = false;

// Must be called before a run that may use another curve file: the cache does not remember which
// file it came from, and the path is ignored while the flag is set.
void
reset_color_curves ()
{
  colorcurve_points = color_curves {};
  colorcurve_init = false;
}

static gboolean
apply_curves (const std::string &curve_file, const image_output &out)
{
  if (!colorcurve_init)
    {
      colorcurve_points = color_curves {};
      colorcurve_init = true;
      if (!parse_curve_file (curve_file.c_str (), colorcurve_points))
        return FALSE;
    }
  gboolean status = TRUE;
  // Each layer gets its own spline list, since gray layers and layers without alpha accept fewer
  // channels.
  for (gint32 layer : out.drawables)
    for (const curve_spline &spline :
         curve_splines (colorcurve_points, gimp_drawable_is_gray (layer), gimp_drawable_has_alpha (layer)))
      status = gimp_drawable_curves_spline (layer, spline.channel, static_cast<gint> (spline.points.size ()),
                                            spline.points.data ());
  return status;
}

// Brightness and contrast come first, then grayscale, automatic levels and curves, each working on
// the result of the one before. The layer's type is asked again at each stage because the
// conversions change it: after grayscale only the value and alpha curves still apply.
static gboolean
apply_color (const color_settings &s, image_output &out)
{
  const gint32 first = out.drawables[0];
  gboolean status = TRUE;
  if (s.brightness != 0 || s.contrast != 0)
    {
      // Gray and indexed images become RGB here, so an indexed image with a brightness change can
      // also receive curves later.
      if (!gimp_drawable_is_rgb (first))
        gimp_image_convert_rgb (out.image_id);
      for (gint32 layer : out.drawables)
        status = gimp_drawable_brightness_contrast (layer, brightness_contrast_argument (s.brightness),
                                                    brightness_contrast_argument (s.contrast));
    }
  if (s.grayscale && !gimp_drawable_is_gray (first))
    status = gimp_image_convert_grayscale (out.image_id);
  if (s.levels_auto)
    for (gint32 layer : out.drawables)
      status = gimp_drawable_levels_stretch (layer);
  // An indexed image gets no curves, and the file is not read for it.
  if (s.curve_file && !gimp_drawable_is_indexed (first))
    status = apply_curves (*s.curve_file, out);
  return status;
}

static gboolean
apply_sharpblur (const sharpblur_settings &s, image_output &out)
{
  gint count = 0;
  if (s.amount < 0)
    for (gint32 layer : out.drawables)
      gimp_destroy_params (gimp_run_procedure ("plug-in-sharpen", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE,
                                               GIMP_PDB_IMAGE, out.image_id, GIMP_PDB_DRAWABLE, layer,
                                               GIMP_PDB_INT32, sharpen_percent (s.amount), GIMP_PDB_END),
                           count);
  else if (s.amount > 0)
    {
      // The radius comes from the image's size, not the layer's, so layers of different sizes are
      // blurred alike.
      const double radius = blur_radius (s.amount, gimp_image_width (out.image_id), gimp_image_height (out.image_id));
      // Method 0: IIR.
      for (gint32 layer : out.drawables)
        gimp_destroy_params (gimp_run_procedure ("plug-in-gauss", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE,
                                                 GIMP_PDB_IMAGE, out.image_id, GIMP_PDB_DRAWABLE, layer,
                                                 GIMP_PDB_FLOAT, radius, GIMP_PDB_FLOAT, radius, GIMP_PDB_INT32, 0,
                                                 GIMP_PDB_END),
                             count);
    }
  return TRUE;
}

// The text is measured with the same family and size it is drawn with, so its position is known
// before any layer exists. False means that nothing was added.
static bool
add_text_watermark (const watermark_settings &s, const image_output &out, int image_w, int image_h)
{
  if (s.text.empty ())
    return false;
  // Only the family and the size count; style and weight are not used.
  const char *family = s.font ? pango_font_description_get_family (s.font.get ()) : nullptr;
  if (!family || !*family)
    family = "Sans";
  // Without a font description the size is 0 and the watermark is skipped, so the fallback family
  // serves a description that names none.
  const auto size = watermark_font_size (s.font ? pango_font_description_get_size (s.font.get ()) : 0);
  if (!size)
    {
      std::printf ("WATERMARK skipped: the font size is outside 1 to %d pixels\n", GIMP_MAX_IMAGE_SIZE);
      return false;
    }

  // GIMP draws text in the context's foreground colour, so this object must live until the text
  // layer is made. Every return below restores the old colour.
  const color_change foreground (GIMP_FILL_FOREGROUND, s.color);
  gint text_w = 0, text_h = 0, ascent = 0, descent = 0;
  if (!gimp_text_get_extents_fontname (s.text.c_str (), *size, GIMP_PIXELS, family, &text_w, &text_h, &ascent,
                                       &descent))
    return false;
  if (!is_image_size (text_w) || !is_image_size (text_h))
    {
      std::printf ("WATERMARK skipped: the text would be outside 1 to %d pixels\n", GIMP_MAX_IMAGE_SIZE);
      return false;
    }
  double x = 0, y = 0;
  calc_watermark_xy (image_w, image_h, text_w, text_h, s.position, s.edge_distance, x, y);
  // A drawable of -1 asks for a new text layer, which leaves the existing layers' pixels alone and
  // lets the opacity be set separately.
  const gint32 layer = gimp_text_fontname (out.image_id, -1, x, y, s.text.c_str (), -1, TRUE, *size, GIMP_PIXELS,
                                           family);
  if (layer == -1)
    return false;
  gimp_layer_set_opacity (layer, layer_opacity (s.opacity));
  return true;
}

static bool
add_image_watermark (const watermark_settings &s, const image_output &out, int image_w, int image_h)
{
  // A folder, FIFO or device would make GIMP's loader fail or wait for ever.
  if (!s.image_file || !g_file_test (s.image_file->c_str (), G_FILE_TEST_IS_REGULAR))
    return false;
  const gint32 layer = gimp_file_load_layer (GIMP_RUN_NONINTERACTIVE, out.image_id, s.image_file->c_str ());
  if (layer == -1)
    return false;
  const auto size = plan_watermark_size (s, image_w, image_h, gimp_drawable_width (layer),
                                         gimp_drawable_height (layer));
  if (!size)
    {
      std::printf ("WATERMARK skipped: the watermark would be outside 1 to %d pixels\n", GIMP_MAX_IMAGE_SIZE);
      // The loaded layer is not yet part of the image's layers, so a refused one must be deleted
      // here.
      gimp_item_delete (layer);
      return false;
    }

  gimp_image_insert_layer (out.image_id, layer, 0, 0);
  if (size->scale)
    {
      const interpolation_change interpolation (GIMP_INTERPOLATION_CUBIC);
      gimp_layer_scale (layer, size->w, size->h, TRUE);
    }
  gimp_layer_set_opacity (layer, layer_opacity (s.opacity));
  double x = 0, y = 0;
  // Uses the planned size, which the layer has by now; the loaded size would misplace a scaled
  // mark.
  calc_watermark_xy (image_w, image_h, size->w, size->h, s.position, s.edge_distance, x, y);
  // A large edge distance can push the position beyond 32 bits, hence the conversion helper in
  // place of a plain cast.
  gimp_layer_set_offsets (layer, truncate_to_gint32 (x), truncate_to_gint32 (y));
  return true;
}

gboolean
apply_watermark (const watermark_settings &settings, image_output &out)
{
  if (!can_operate (out))
    return FALSE;
  std::printf ("Applying WATERMARK...\n");
  const int image_w = gimp_image_width (out.image_id), image_h = gimp_image_height (out.image_id);
  const bool added = settings.mode ? add_text_watermark (settings, out, image_w, image_h)
                                   : add_image_watermark (settings, out, image_w, image_h);
  // The watermark is now the first layer, so the list is stale until it is read again.
  if (added)
    image_output_refresh_drawables (out);
  return added;
}

// Why the stored arguments cannot be handed to the procedure; nullopt when they
// can. A set file's values are checked when it is read, but a step may come from
// anywhere, and a wrong array type would send GIMP a pointer to nothing.
static std::optional<std::string>
userdef_mismatch (const std::string &procedure, const gimp_param_array &params)
{
  if (params.empty ())
    return std::string ("the step holds no arguments");
  // Compares the step with the procedure one argument at a time. GIMP_PDB_END marks the end of the
  // procedure's list: if it takes 3 arguments and the step holds 5, the loop stops at index 3 and
  // reports both counts.
  for (size_t i = 0; i < params.size (); i++)
    {
      const GimpPDBArgType type = pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (i)).type;
      if (type == GIMP_PDB_END && i == 0)
        return std::string ("GIMP has no such procedure");
      if (type == GIMP_PDB_END)
        return "it takes " + std::to_string (i) + " arguments, the step holds " + std::to_string (params.size ());
      if (type != params[i].type || !pdb_arg_type_is_accepted (type))
        return "argument " + std::to_string (i) + " is of type " + std::to_string (type) + ", the step holds type "
               + std::to_string (params[i].type);
    }
  // The loop cannot notice a procedure that wants more than the step holds, so the index just past
  // the step's last argument must be the end.
  if (pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (params.size ())).type != GIMP_PDB_END)
    return "it takes more than the " + std::to_string (params.size ()) + " arguments of the step";
  return std::nullopt;
}

// The step keeps its stored values: the run-time ones go into a copy.
gboolean
apply_userdef (const userdef_settings &settings, image_output &out)
{
  if (!settings.procedure || !can_operate (out))
    return FALSE;
  const std::string procedure = canonical_procedure_name (*settings.procedure);
  if (const auto mismatch = userdef_mismatch (procedure, settings.params))
    {
      std::printf ("%s skipped: %s\n", procedure.c_str (), mismatch->c_str ());
      return FALSE;
    }

  // Merging leaves one drawable to hand to the procedure. From here until the refresh at the end,
  // out.drawables may name layers that no longer exist.
  const gint32 merged = gimp_image_merge_visible_layers (out.image_id, GIMP_CLIP_TO_IMAGE);
  if (merged == -1)
    {
      std::printf ("%s skipped: the image has no visible layer\n", procedure.c_str ());
      return FALSE;
    }
  // The same test as the pipeline's, which decides when the step runs.
  const bool saving = is_saving_procedure (*settings.procedure);
  gimp_param_array params = settings.params;
  for (size_t i = 0; i < params.size (); i++)
    switch (params[i].type)
      {
      // Stored ids mean nothing for this image, so each item, drawable and image argument is
      // replaced whatever it held.
      case GIMP_PDB_ITEM: params[i].data.d_item = merged; break;
      case GIMP_PDB_DRAWABLE: params[i].data.d_drawable = merged; break;
      case GIMP_PDB_IMAGE: params[i].data.d_image = out.image_id; break;
      case GIMP_PDB_STRING:
        // Only saving procedures get the output path, and only in the arguments with these two
        // names; other strings keep the step's values.
        if (saving)
          {
            const std::string name = pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (i)).name;
            if (name == "filename")
              params.set_string (i, out.output_path.c_str ());
            else if (name == "raw-filename")
              params.set_string (i, out.output_name.c_str ());
          }
        break;
      default: break;
      }

  gint count = 0;
  GimpParam *values = gimp_run_procedure2 (procedure.c_str (), &count, static_cast<gint> (params.size ()),
                                           params.data ());
  // The first return value is the status. It must be read before the values are freed.
  const bool succeeded = count > 0 && values[0].data.d_status == GIMP_PDB_SUCCESS;
  gimp_destroy_params (values, count);

  // The procedure may have deleted the image, or added layers to it.
  if (!gimp_image_is_valid (out.image_id))
    {
      // With an empty list can_operate refuses this image for the steps that follow.
      out.drawables.clear ();
      return FALSE;
    }
  gimp_image_merge_visible_layers (out.image_id, GIMP_CLIP_TO_IMAGE);
  image_output_refresh_drawables (out);
  return succeeded;
}

// Runs the saving steps in their order in the set and reports whether at least one of them wrote
// the output file.
bool
run_saving_procedures (image_output &out)
{
  bool wrote = false;
  for (const manipulation_ptr &step : zorv_selected_manipulations)
    {
      const auto *settings = std::get_if<userdef_settings> (&step->settings);
      if (!settings || !settings->procedure || !is_saving_procedure (*settings->procedure))
        continue;
      // Taken anew for each step, because an earlier one may already have written the same path.
      const output_stamp before = output_stamp_of (out.output_path);
      const bool succeeded = apply_userdef (*settings, out);
      // The check stands before the old value so that it runs each time; once true, the result
      // stays true.
      wrote = saving_procedure_wrote_output (succeeded, before, output_stamp_of (out.output_path)) || wrote;
    }
  return wrote;
}

// Shared entry for the built-in steps. It refuses a step whose settings are of another type than
// the function expects, and an image without layers, before anything is printed.
template <typename T>
static gboolean
apply_with (const manipulation &step, image_output &out, const char *text,
            gboolean (*apply) (const T &, image_output &))
{
  const T *settings = std::get_if<T> (&step.settings);
  if (!settings || !can_operate (out))
    return FALSE;
  std::printf ("%s", text);
  return apply (*settings, out);
}

// Runs one step on one image. TRUE is also the answer for steps that have nothing to do at this
// point, so it does not mean that the image changed.
gboolean
apply_manipulation (const manipulation &step, image_output &out)
{
  switch (step.type)
    {
    case MANIP_RESIZE: return apply_with (step, out, "Applying RESIZE...\n", apply_resize);
    case MANIP_CROP: return apply_with (step, out, "Applying CROP...\n", apply_crop);
    case MANIP_FLIPROTATE: return apply_with (step, out, "Applying FLIP OR ROTATE...\n", apply_fliprotate);
    case MANIP_COLOR: return apply_with (step, out, "Applying COLOR CORRECTION...\n", apply_color);
    case MANIP_SHARPBLUR: return apply_with (step, out, "Applying SHARPBLUR...\n", apply_sharpblur);
    case MANIP_USERDEF:
      {
        // Saving procedures wait for the save; a step without a procedure does nothing.
        const auto *settings = std::get_if<userdef_settings> (&step.settings);
        if (!settings || !settings->procedure || is_saving_procedure (*settings->procedure))
          return TRUE;
        if (!can_operate (out))
          return FALSE;
        std::printf ("Applying %s...\n", settings->procedure->c_str ());
        return apply_userdef (*settings, out);
      }
    default:
      // The watermark comes after all other steps; format and name act on the save.
      return TRUE;
    }
}
