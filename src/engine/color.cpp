// Colour correction, curves, sharpening and blurring.
#include "engine/internal.hpp"
#include "engine/operations.hpp"
#include "model/curves.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

double
brightness_contrast_argument (gint32 value)
{
  return std::clamp (value, -127, 127) / 127.0;
}

bool
colour_needs_rgb (GimpImageBaseType base, const rgb16 &colour)
{
  switch (base)
    {
    case GIMP_INDEXED: return true;
    case GIMP_GRAY: return colour.red != colour.green || colour.green != colour.blue;
    default: return false;
    }
}

void
convert_image_to_rgb (image_output &out)
{
  const GimpImageBaseType base = gimp_image_base_type (out.image_id);
  if (base == GIMP_RGB)
    return;
  out.was_indexed = out.was_indexed || base == GIMP_INDEXED;
  gimp_image_convert_rgb (out.image_id);
}

void
make_room_for_colour (image_output &out, const rgb16 &colour)
{
  if (colour_needs_rgb (gimp_image_base_type (out.image_id), colour))
    convert_image_to_rgb (out);
}

gint32
sharpen_percent (gint32 amount)
{
  return amount < 0 ? -std::max (amount, -100) : 0;
}

sharpen_weights
sharpen_weights_of (gint32 percent)
{
  const gint32 p = std::clamp (percent, 0, 100);
  const double centre = 100.0 / std::max (100 - p, 1);
  return { centre, (1.0 - centre) / 8.0 };
}

double
blur_radius (gint32 amount, int image_w, int image_h)
{
  if (amount <= 0)
    return 0.0;
  const int quarter = std::max (std::min (image_w / 4, image_h / 4), 0);
  const float radius = static_cast<float> (std::min (amount, 100)) * (static_cast<float> (quarter) / 100.0f);
  return std::min (static_cast<double> (radius), GAUSS_MAX_RADIUS);
}

std::vector<curve_spline>
curve_splines (const color_curves &curves, bool gray, bool has_alpha)
{
  std::vector<curve_spline> splines;
  for (int c = 0; c < CURVE_CHANNEL_COUNT; c++)
    {
      const curve_points &curve = curves.channel[c];
      const size_t count = curve.values.size ();
      if (!curve.present || count < 4 || count > 34 || count % 2 != 0)
        continue;
      // GIMP refuses these; asking would only log an error.
      if (gray && c != CURVE_VALUE && c != CURVE_ALPHA)
        continue;
      if (!has_alpha && c == CURVE_ALPHA)
        continue;

      curve_spline spline { static_cast<GimpHistogramChannel> (c), {} };
      for (guint8 value : curve.values)
        spline.points.push_back (value / 255.0);
      splines.push_back (std::move (spline));
    }
  return splines;
}

// The curves of the run, read by the first image that needs them; why they
// could not be, which every image that needs them is told.
static color_curves colorcurve_points;
static bool colorcurve_init = false;
static std::string colorcurve_problem;

void
reset_color_curves ()
{
  colorcurve_points = color_curves {};
  colorcurve_init = false;
  colorcurve_problem.clear ();
}

static gboolean
apply_curves (const std::string &curve_file, image_output &out)
{
  if (!colorcurve_init)
    {
      colorcurve_points = color_curves {};
      colorcurve_init = true;
      // Checked first: a FIFO or a device would make the reader wait.
      colorcurve_problem = unreadable_file_reason (curve_file);
      if (colorcurve_problem.empty () && !parse_curve_file (curve_file.c_str (), colorcurve_points))
        colorcurve_problem = "it is no GIMP curves file";
      // Half a file is no curve of the user's: none of it is applied.
      if (!colorcurve_problem.empty ())
        colorcurve_points = color_curves {};
    }
  if (!colorcurve_problem.empty ())
    {
      step_skipped (out, printf_string ("COLOR: the curves file \"%s\" can't be read: %s; no curves were applied",
                                        curve_file.c_str (), colorcurve_problem.c_str ()));
      return FALSE;
    }
  gboolean status = TRUE;
  for (gint32 layer : out.drawables)
    for (const curve_spline &spline :
         curve_splines (colorcurve_points, gimp_drawable_is_gray (layer), gimp_drawable_has_alpha (layer)))
      status = gimp_drawable_curves_spline (layer, spline.channel, static_cast<gint> (spline.points.size ()),
                                            spline.points.data ());
  return status;
}

gboolean
apply_color (const color_settings &s, image_output &out)
{
  const gint32 first = out.drawables[0];
  gboolean status = TRUE;
  if (s.brightness != 0 || s.contrast != 0)
    {
      convert_image_to_rgb (out);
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

// The outermost pixels of a rectangle of a layer, as the layer stores them.
class layer_frame
{
public:
  layer_frame (gint32 layer, const GeglRectangle &box) : layer_ (layer), box_ (box)
  {
    GeglBuffer *buffer = gimp_drawable_get_buffer (layer);
    format_ = gimp_drawable_get_format (layer);
    for (const GeglRectangle &side : sides ())
      {
        std::vector<guint8> pixels (static_cast<size_t> (side.width) * side.height
                                    * babl_format_get_bytes_per_pixel (format_));
        gegl_buffer_get (buffer, &side, 1.0, format_, pixels.data (), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        pixels_.push_back (std::move (pixels));
      }
    g_object_unref (buffer);
  }

  // Writes the pixels back where they were read.
  void restore () const
  {
    GeglBuffer *buffer = gimp_drawable_get_buffer (layer_);
    const std::array<GeglRectangle, 4> rects = sides ();
    for (size_t i = 0; i < rects.size (); i++)
      gegl_buffer_set (buffer, &rects[i], 0, format_, pixels_[i].data (), GEGL_AUTO_ROWSTRIDE);
    g_object_unref (buffer);
    gimp_drawable_update (layer_, box_.x, box_.y, box_.width, box_.height);
  }

private:
  std::array<GeglRectangle, 4> sides () const
  {
    const GeglRectangle &b = box_;
    return { GeglRectangle { b.x, b.y, b.width, 1 }, GeglRectangle { b.x, b.y + b.height - 1, b.width, 1 },
             GeglRectangle { b.x, b.y + 1, 1, b.height - 2 },
             GeglRectangle { b.x + b.width - 1, b.y + 1, 1, b.height - 2 } };
  }

  gint32 layer_;
  GeglRectangle box_;
  const Babl *format_ = nullptr;
  std::vector<std::vector<guint8>> pixels_;
};

// Sharpens one RGB or gray layer in GIMP's core (its convolution matrix), not
// in a filter process of its own, within the selection when there is one. As
// sharpening always has here, the outermost pixels of the part sharpened keep
// their values, and a part narrower or lower than 3 pixels is left alone.
static void
sharpen_layer (gint32 image, gint32 layer, const sharpen_weights &weights)
{
  if (!gimp_drawable_is_rgb (layer) && !gimp_drawable_is_gray (layer))
    return;
  GeglRectangle box {};
  if (!gimp_drawable_mask_intersect (layer, &box.x, &box.y, &box.width, &box.height) || box.width < 3
      || box.height < 3)
    return;
  start_gegl ();
  const layer_frame frame (layer, box);

  // The 3 x 3 kernel in the middle of the 5 x 5 matrix GIMP takes.
  std::array<gdouble, 25> matrix {};
  for (int row = 1; row <= 3; row++)
    for (int column = 1; column <= 3; column++)
      matrix[row * 5 + column] = weights.neighbour;
  matrix[12] = weights.centre;
  // Gray, red, green, blue; alpha keeps its values.
  const std::array<gint32, 5> channels = { 1, 1, 1, 1, 0 };
  gint count = 0;
  gimp_destroy_params (gimp_run_procedure ("plug-in-convmatrix", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE,
                                           GIMP_PDB_IMAGE, image, GIMP_PDB_DRAWABLE, layer, GIMP_PDB_INT32, 25,
                                           GIMP_PDB_FLOATARRAY, matrix.data (), GIMP_PDB_INT32, FALSE,
                                           GIMP_PDB_FLOAT, 1.0, GIMP_PDB_FLOAT, 0.0, GIMP_PDB_INT32, 5,
                                           GIMP_PDB_INT32ARRAY, channels.data (), GIMP_PDB_INT32, 0, GIMP_PDB_END),
                       count);
  frame.restore ();
}

gboolean
apply_sharpblur (const sharpblur_settings &s, image_output &out)
{
  gint count = 0;
  if (s.amount < 0)
    {
      const sharpen_weights weights = sharpen_weights_of (sharpen_percent (s.amount));
      for (gint32 layer : out.drawables)
        sharpen_layer (out.image_id, layer, weights);
    }
  else if (s.amount > 0)
    {
      const double radius = blur_radius (s.amount, gimp_image_width (out.image_id), gimp_image_height (out.image_id));
      // Method 0: IIR. GIMP runs this blur in its core.
      for (gint32 layer : out.drawables)
        gimp_destroy_params (gimp_run_procedure ("plug-in-gauss", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE,
                                                 GIMP_PDB_IMAGE, out.image_id, GIMP_PDB_DRAWABLE, layer,
                                                 GIMP_PDB_FLOAT, radius, GIMP_PDB_FLOAT, radius, GIMP_PDB_INT32, 0,
                                                 GIMP_PDB_END),
                             count);
    }
  return TRUE;
}
