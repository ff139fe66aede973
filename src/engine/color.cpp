// Colour correction, curves, sharpening and blurring.
#include "engine/internal.hpp"
#include "engine/operations.hpp"
#include "model/curves.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

gboolean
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
