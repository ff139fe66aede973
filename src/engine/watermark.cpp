// Text and image watermarks: size and place planned without GIMP, then the layers.
#include "engine/internal.hpp"
#include "engine/operations.hpp"
#include "model/setfile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Positions number the cells of a 3 x 3 grid row by row, so position % 3 picks the column and
// position / 3 the row: 5 is column 2, row 1, the middle of the right side. x and y give the
// mark's top left corner and go negative when the mark and its edge distance don't fit.
void
calc_watermark_xy (int image_w, int image_h, int mark_w, int mark_h, int position, int edge_distance,
                   double &x, double &y)
{
  // Any other value becomes the centre, which also keeps both array indexes within 0 to 2.
  if (position < 0 || position > 8)
    position = 4;
  // 64 bits: an edge distance up to G_MAXINT32 must not overflow.
  const gint64 edge = edge_distance;
  // With an 800 pixel wide image, a 200 pixel mark and an edge distance of 10, the columns start
  // at 10, 300 and 590. The centre ignores the edge distance.
  const gint64 columns[3] = { edge, image_w / 2 - mark_w / 2, gint64 (image_w) - mark_w - edge };
  const gint64 rows[3] = { edge, image_h / 2 - mark_h / 2, gint64 (image_h) - mark_h - edge };
  x = static_cast<double> (columns[position % 3]);
  y = static_cast<double> (rows[position / 3]);
}

// Modes 1 and 2 size the mark as a percentage of the image's width or height and keep its
// proportions; other modes keep its own size.
std::optional<watermark_size>
plan_watermark_size (const watermark_settings &s, int image_w, int image_h, int mark_w, int mark_h)
{
  // The divisions by mark_w and mark_h below need sizes of at least 1.
  if (mark_w < 1 || mark_h < 1)
    return std::nullopt;

  double w = mark_w, h = mark_h;
  const float p = s.image_size_percent;
  if (s.image_sizemode == 1)
    {
      // A 400 x 100 mark at 25 percent of an 800 pixel wide image: target 200, scale 50, so 200 x
      // 50.
      const float target = static_cast<float> (image_w) * p / 100.0f;
      const float scale = target / static_cast<float> (mark_w) * 100.0f;
      w = std::round (target);
      h = std::round (static_cast<float> (mark_h) * scale / 100.0);
    }
  else if (s.image_sizemode == 2)
    {
      const float target = static_cast<float> (image_h) * p / 100.0f;
      const float scale = target / static_cast<float> (mark_h) * 100.0f;
      h = std::round (target);
      w = std::round (static_cast<float> (mark_w) * scale / 100.0);
    }
  // Checked before the casts, as converting a double beyond gint32 is undefined. A very flat mark
  // can round to a height of 0 and is refused here.
  if (!is_image_size (w) || !is_image_size (h))
    return std::nullopt;
  return watermark_size { static_cast<gint32> (w), static_cast<gint32> (h), s.image_sizemode != 0 };
}

std::optional<gint32>
watermark_font_size (gint pango_size)
{
  // Pango counts in units of 1/PANGO_SCALE, 1024 to the pixel here: 12800 gives 12, the fraction
  // being dropped.
  const gint pixels = pango_size / PANGO_SCALE;
  if (!is_image_size (pixels))
    return std::nullopt;
  return pixels;
}

double
layer_opacity (float percent)
{
  // std::clamp would hand NaN back unchanged, since its comparisons with NaN are false.
  if (std::isnan (percent))
    return 100.0;
  return std::clamp (static_cast<double> (percent), 0.0, 100.0);
}

// Each adds the watermark as a layer of its own and returns it; -1 when none was added.
static gint32
add_text_watermark (const watermark_settings &s, image_output &out, int image_w, int image_h)
{
  if (s.text.empty ())
    return -1;
  // Only the family and the size count; style and weight are not used.
  const char *family = s.font ? pango_font_description_get_family (s.font.get ()) : nullptr;
  if (!family || !*family)
    family = "Sans";
  // Without a font the size is 0 and the watermark is skipped; the family fallback above serves a
  // font that names no family.
  const auto size = watermark_font_size (s.font ? pango_font_description_get_size (s.font.get ()) : 0);
  if (!size)
    {
      step_skipped (out, printf_string ("WATERMARK skipped: the font size is outside 1 to %d pixels", GIMP_MAX_IMAGE_SIZE));
      return -1;
    }

  // Kept in a named variable so that it lasts until gimp_text_fontname below, which draws in the
  // foreground colour.
  const color_change foreground (GIMP_FILL_FOREGROUND, s.color);
  gint text_w = 0, text_h = 0, ascent = 0, descent = 0;
  // Measured before any layer exists, so text that is too large leaves nothing to remove.
  if (!gimp_text_get_extents_fontname (s.text.c_str (), *size, GIMP_PIXELS, family, &text_w, &text_h, &ascent,
                                       &descent))
    return -1;
  if (!is_image_size (text_w) || !is_image_size (text_h))
    {
      step_skipped (out, printf_string ("WATERMARK skipped: the text would be outside 1 to %d pixels", GIMP_MAX_IMAGE_SIZE));
      return -1;
    }
  double x = 0, y = 0;
  calc_watermark_xy (image_w, image_h, text_w, text_h, s.position, s.edge_distance, x, y);
  make_room_for_colour (out, s.color);
  // Drawable -1 asks for a new layer instead of a floating selection.
  const gint32 layer = gimp_text_fontname (out.image_id, -1, x, y, s.text.c_str (), -1, TRUE, *size, GIMP_PIXELS,
                                           family);
  if (layer == -1)
    return -1;
  // GIMP puts a new text layer above the active one, which may be the padding at
  // the bottom of the stack.
  gimp_image_raise_item_to_top (out.image_id, layer);
  gimp_layer_set_opacity (layer, layer_opacity (s.opacity));
  return layer;
}

static gint32
add_image_watermark (const watermark_settings &s, image_output &out, int image_w, int image_h)
{
  if (!s.image_file)
    return -1;
  // Returns -1 so that a caller can report the reason and leave in one statement.
  const auto unreadable = [&out, &s] (const std::string &reason) {
    step_skipped (out, printf_string ("WATERMARK skipped: the watermark image \"%s\" can't be read: %s",
                                      s.image_file->c_str (), reason.c_str ()));
    return -1;
  };
  // A folder, FIFO or device would make GIMP's loader fail or wait for ever.
  const std::string reason = unreadable_file_reason (*s.image_file);
  if (!reason.empty ())
    return unreadable (reason);
  // The picture's colours are not known before it is loaded, and it is loaded in
  // the image's own mode: a palette would hold them badly.
  if (gimp_image_base_type (out.image_id) == GIMP_INDEXED)
    convert_image_to_rgb (out);
  // The layer belongs to the image but is not in its stack until it is inserted below.
  const gint32 layer = gimp_file_load_layer (GIMP_RUN_NONINTERACTIVE, out.image_id, s.image_file->c_str ());
  if (layer == -1)
    return unreadable ("GIMP can't open it as an image");
  const auto size = plan_watermark_size (s, image_w, image_h, gimp_drawable_width (layer),
                                         gimp_drawable_height (layer));
  if (!size)
    {
      step_skipped (out, printf_string ("WATERMARK skipped: the watermark would be outside 1 to %d pixels",
                                         GIMP_MAX_IMAGE_SIZE));
      // Not inserted yet, so it has to be deleted here or it would linger unused.
      gimp_item_delete (layer);
      return -1;
    }

  // Parent 0 and position 0 put it at the top of the stack, whichever layer is active.
  gimp_image_insert_layer (out.image_id, layer, 0, 0);
  if (size->scale)
    {
      const interpolation_change interpolation (GIMP_INTERPOLATION_CUBIC);
      gimp_layer_scale (layer, size->w, size->h, TRUE);
    }
  gimp_layer_set_opacity (layer, layer_opacity (s.opacity));
  double x = 0, y = 0;
  // Uses the planned size, which is the layer's size whether or not it was scaled.
  calc_watermark_xy (image_w, image_h, size->w, size->h, s.position, s.edge_distance, x, y);
  // Whole numbers, but possibly beyond gint32: 100 - 200 - G_MAXINT32 is -2147483747.
  gimp_layer_set_offsets (layer, truncate_to_gint32 (x), truncate_to_gint32 (y));
  return layer;
}

// A mode other than 0 means text, 0 an image. On FALSE, out.watermark_layer keeps its earlier
// value.
gboolean
apply_watermark (const watermark_settings &settings, image_output &out)
{
  if (!can_operate (out))
    return FALSE;
  std::printf ("Applying WATERMARK...\n");
  const int image_w = gimp_image_width (out.image_id), image_h = gimp_image_height (out.image_id);
  const gint32 layer = settings.mode ? add_text_watermark (settings, out, image_w, image_h)
                                     : add_image_watermark (settings, out, image_w, image_h);
  if (layer == -1)
    return FALSE;
  out.watermark_layer = layer;
  // The list of drawables has to take in the layer just added.
  image_output_refresh_drawables (out);
  return TRUE;
}
