// Resize, crop, flip and rotate: the sizes planned without GIMP, then the calls.
#include "engine/internal.hpp"
#include "engine/operations.hpp"

#include <algorithm>
#include <cmath>

// Planning.

// Sizes round half away from zero (std::round). Some are summed in single
// precision, which decides how their halves fall: those round the float itself.
static double
round_single (float value)
{
  return std::round (value);
}

// Makes no GIMP call, so the load-time shrink can ask it about sizes no image has yet. w and h are
// the scaled picture, cw and ch the canvas around it.
std::optional<resize_plan>
plan_resize (const resize_settings &s, int image_w, int image_h)
{
  if (image_w < 1 || image_h < 1)
    return std::nullopt;
  const double W = image_w, H = image_h;
  const float fW = static_cast<float> (image_w), fH = static_cast<float> (image_h);
  // An unknown mode counts as 1 and an unknown stretch as 0.
  const int mode = s.resize_mode >= 0 && s.resize_mode <= 3 ? s.resize_mode : 1;
  const int stretch = s.stretch_mode >= 0 && s.stretch_mode <= 2 ? s.stretch_mode : 0;

  double w = W, h = H, cw, ch;
  switch (mode)
    {
    case 0:
      {
        // Unless stretch is 0 the smaller percentage scales both sides: 200x100 at 50 and 80
        // percent gives a 100x50 picture, on a 100x80 canvas when padded.
        const double p = std::min (s.new_w_pc, s.new_h_pc);
        w = std::round (W * (stretch == 0 ? s.new_w_pc : p) / 100.0);
        h = std::round (H * (stretch == 0 ? s.new_h_pc : p) / 100.0);
        cw = std::round (W * s.new_w_pc / 100.0);
        ch = std::round (H * s.new_h_pc / 100.0);
        break;
      }
    case 1:
      {
        // The smaller ratio makes the picture fit both sides: 400x300 into 200x200 has ratios 0.5
        // and 0.667, so it becomes 200x150.
        const float rw = static_cast<float> (s.new_w_px) / fW;
        const float rh = static_cast<float> (s.new_h_px) / fH;
        const float r = std::min (rw, rh);
        if (stretch == 0)
          {
            w = s.new_w_px;
            h = s.new_h_px;
          }
        else
          {
            w = std::round (W * r);
            h = std::round (H * r);
          }
        cw = std::round (W * rw);
        ch = std::round (H * rh);
        break;
      }
    case 2:
      // Stretch 2 never enlarges here: 400x300 with a width of 800 keeps its size on an 800x300
      // canvas. With a width of 200 it becomes 200x150 on 200x300.
      if (stretch == 2)
        w = std::min (W, static_cast<double> (s.new_w_px));
      else
        w = s.new_w_px;
      if (stretch != 0)
        h = round_single (static_cast<float> (w) * fH / fW);
      cw = s.new_w_px;
      ch = std::max (H, h);
      break;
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
  if (!pad)
    {
      cw = w;
      ch = h;
    }
  // Checked while still doubles: a value outside gint32 has no defined result in the casts below.
  // A side that rounded to 0 is refused here too.
  if (!is_image_size (w) || !is_image_size (h) || !is_image_size (cw) || !is_image_size (ch))
    return std::nullopt;

  resize_plan plan;
  plan.w = static_cast<gint32> (w);
  plan.h = static_cast<gint32> (h);
  plan.canvas_w = static_cast<gint32> (cw);
  plan.canvas_h = static_cast<gint32> (ch);
  plan.pad = pad;
  // Negative, because apply_resize moves the padding layer up and left to centre the picture in
  // it. A difference of 5 gives -2, so the spare pixel falls on the right or bottom.
  plan.pad_x = -(std::abs (plan.canvas_w - plan.w) / 2);
  plan.pad_y = -(std::abs (plan.canvas_h - plan.h) / 2);
  return plan;
}

static bool
same_plan (const resize_plan &a, const resize_plan &b)
{
  return a.w == b.w && a.h == b.h && a.canvas_w == b.canvas_w && a.canvas_h == b.canvas_h && a.pad == b.pad
         && a.pad_x == b.pad_x && a.pad_y == b.pad_y;
}

// Whether the picture shrunk by factor still gives what s makes of the whole one.
static bool
shrink_keeps_plan (const resize_settings &s, int image_w, int image_h, int factor)
{
  const auto whole = plan_resize (s, image_w, image_h);
  // Rounded up, the way libjpeg sizes a scaled decode: 1001 pixels at factor 8 give 126.
  const int shrunk_w = (image_w + factor - 1) / factor, shrunk_h = (image_h + factor - 1) / factor;
  const auto shrunk = plan_resize (s, shrunk_w, shrunk_h);
  // The shrunk picture must also be at least twice the final size each way. For 4000x3000 resized
  // to 400x300, factor 8 fails (500 is below 800) and 4 passes (1000x750).
  return whole && shrunk && same_plan (*whole, *shrunk) && static_cast<int64_t> (whole->w) * 2 <= shrunk_w
         && static_cast<int64_t> (whole->h) * 2 <= shrunk_h;
}

int
load_shrink_for_resize (const resize_settings &s, int image_w, int image_h)
{
  if (image_w < 1 || image_h < 1)
    return 1;
  // Largest first, so the first factor that holds leaves the fewest pixels to decode.
  for (const int factor : { 8, 4, 2 })
    if (shrink_keeps_plan (s, image_w, image_h, factor))
      return factor;
  return 1;
}

// Whether a step, where it stands in the set, changes the pixels: the watermark
// comes after every other step, format and name act on the save, and saving
// procedures wait for it.
static bool
changes_pixels (const manipulation &step)
{
  switch (step.type)
    {
    case MANIP_WATERMARK:
    case MANIP_CHANGEFORMAT:
    case MANIP_RENAME:
      return false;
    case MANIP_USERDEF:
      {
        const auto *settings = std::get_if<userdef_settings> (&step.settings);
        return settings && settings->procedure && !is_saving_procedure (*settings->procedure);
      }
    default:
      return true;
    }
}

int
load_shrink (const manipulation_set &steps, int image_w, int image_h, uint64_t max_megapixels, bool turned)
{
  // A limit of 0 means none. Negative sides count as 0 before the cast to unsigned.
  if (max_megapixels != 0
      && static_cast<uint64_t> (std::max (image_w, 0)) * static_cast<uint64_t> (std::max (image_h, 0))
           > max_megapixels * 1000000)
    return 1;
  // An earlier step that changes pixels would work on the shrunk picture instead of the whole one,
  // so only a leading resize allows a shrink.
  const auto first = std::find_if (steps.begin (), steps.end (), changes_pixels);
  if (first == steps.end () || first->type != MANIP_RESIZE)
    return 1;
  const auto *settings = std::get_if<resize_settings> (&first->settings);
  if (!settings)
    return 1;
  // After a quarter turn the resize sees the sides exchanged, so the plan is tested on that size.
  return turned ? load_shrink_for_resize (*settings, image_h, image_w)
                : load_shrink_for_resize (*settings, image_w, image_h);
}

float
padding_opacity (guint16 alpha)
{
  // Maps 0 to 65535 onto the 0 to 100 percent of a GIMP layer's opacity.
  return static_cast<float> (alpha) / 65535.0f * 100.0f;
}

static bool
is_resolution (double value)
{
  return value >= GIMP_MIN_RESOLUTION && value <= GIMP_MAX_RESOLUTION;
}

bool
resolution_needs_change (const resize_settings &s, double current_x, double current_y)
{
  return s.change_res && is_resolution (s.new_res_x) && is_resolution (s.new_res_y)
         && (s.new_res_x != current_x || s.new_res_y != current_y);
}

std::optional<crop_plan>
plan_crop (const crop_settings &s, int image_w, int image_h)
{
  if (image_w < 1 || image_h < 1)
    return std::nullopt;

  double w, h;
  if (s.manual)
    {
      // A side larger than the image is cut to it; 0 or less is refused further down.
      w = std::min (image_w, s.new_w);
      h = std::min (image_h, s.new_h);
    }
  else
    {
      float a, b;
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
      // An image wider than the ratio keeps its height: 400x300 at 1:1 gives 300x300. Otherwise
      // the width stays: 300x400 at 3:2 gives 300x200.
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
  // An extreme ratio can round a side to 0, as 100x100 at 1000:1 does to the height. Passing this
  // check also keeps the offsets below from going negative.
  if (!(w >= 1 && w <= image_w && h >= 1 && h <= image_h))
    return std::nullopt;

  crop_plan plan;
  plan.w = static_cast<gint32> (w);
  plan.h = static_cast<gint32> (h);
  // 1 to 4 are the corners: top left, top right, bottom left, bottom right. Any other value
  // centres the crop.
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

GimpInterpolationType
interpolation_of (gint32 setting)
{
  if (setting < GIMP_INTERPOLATION_NONE || setting > GIMP_INTERPOLATION_LOHALO)
    return GIMP_INTERPOLATION_CUBIC;
  return static_cast<GimpInterpolationType> (setting);
}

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
  // In GimpImageType the type with alpha directly follows the plain one, so adding 1 turns
  // GIMP_GRAY_IMAGE into GIMP_GRAYA_IMAGE.
  return static_cast<GimpImageType> (type + (gimp_drawable_has_alpha (first_layer) ? 1 : 0));
}

gboolean
apply_resize (const resize_settings &s, image_output &out)
{
  // Done before the size is planned, so a new resolution stays even when the resize is skipped
  // below.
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
      step_skipped (out, printf_string ("RESIZE skipped: the new size would be outside 1 to %d pixels", GIMP_MAX_IMAGE_SIZE));
      return FALSE;
    }
  {
    const interpolation_change interpolation (interpolation_of (s.interpolation));
    gimp_image_scale (out.image_id, plan->w, plan->h);
  }
  if (!plan->pad)
    return TRUE;

  // Has to come before the layer is made: it can change the image's base type, which
  // padding_layer_type reads to give the new layer a matching one.
  make_room_for_colour (out, s.padding_color);
  const gint32 padding = gimp_layer_new (out.image_id, "padding_layer", plan->canvas_w, plan->canvas_h,
                                         padding_layer_type (out.image_id, out.drawables[0]),
                                         padding_opacity (s.padding_color_alpha), GIMP_LAYER_MODE_NORMAL);
  if (padding == -1)
    return FALSE;
  gimp_image_insert_layer (out.image_id, padding, 0, 0);
  gimp_image_lower_item_to_bottom (out.image_id, padding);
  out.padding_layer = padding;
  {
    const color_change background (GIMP_FILL_BACKGROUND, s.padding_color);
    gimp_drawable_fill (padding, GIMP_FILL_BACKGROUND);
  }
  // After the move, fitting the canvas to the layers gives the planned size: around a 200x150
  // picture the 200x200 padding starts at y -25.
  gimp_item_transform_translate (padding, plan->pad_x, plan->pad_y);
  return gimp_image_resize_to_layers (out.image_id);
}

gboolean
apply_crop (const crop_settings &s, image_output &out)
{
  const auto plan = plan_crop (s, gimp_image_width (out.image_id), gimp_image_height (out.image_id));
  if (!plan)
    {
      step_skipped (out, "CROP skipped: no crop of 1 pixel or more fits the settings");
      return FALSE;
    }
  return gimp_image_crop (out.image_id, plan->w, plan->h, plan->x, plan->y);
}

// The flips run before the rotation; with a quarter turn, the other order would give a different
// picture.
gboolean
apply_fliprotate (const fliprotate_settings &s, image_output &out)
{
  gboolean status = TRUE;
  if (s.flip_h)
    status = gimp_image_flip (out.image_id, GIMP_ORIENTATION_HORIZONTAL);
  if (s.flip_v)
    status = gimp_image_flip (out.image_id, GIMP_ORIENTATION_VERTICAL);
  // Checked before the cast below. Flips already made stay, although FALSE is returned.
  if (s.rotate && (s.rotation_type < GIMP_ROTATE_90 || s.rotation_type > GIMP_ROTATE_270))
    {
      step_skipped (out, printf_string ("ROTATE skipped: unknown rotation %d", s.rotation_type));
      return FALSE;
    }
  if (s.rotate)
    status = gimp_image_rotate (out.image_id, static_cast<GimpRotationType> (s.rotation_type));
  return status;
}
