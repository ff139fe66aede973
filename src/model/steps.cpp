/*
 * Builds, copies and orders the steps of a batch, and holds the one global list of chosen steps.
 * Creation runs from a kind number through manipulation_new to make_step, which pairs the kind
 * with default settings. The list functions take the list as a parameter, and the zorv_ functions
 * apply them to the global one. A run works on a manipulation_set, a copy by value made with
 * copy_of_set, and the same search templates serve both containers. Texts and fonts held through
 * raw C pointers are duplicated on copy, so that each record frees its own.
 */
#include "model/steps.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// FORMAT_COUNT fixes the size: a row too many does not compile, but a row too few leaves an empty
// last entry without an error.
const format_name format_type_string[FORMAT_COUNT] = {
  { "bmp", "Bitmap (.bmp)" },
  { "gif", "Gif (.gif)" },
  { "ico", "Icon (.ico)" },
  { "jpg", "Jpeg (.jpeg)" },
  { "png", "Portable Network Graphics (.png)" },
  { "tga", "Targa (.tga)" },
  { "tiff", "Tagged Image File Format (.tiff)" },
  { "webp", "WebP (.webp)" },
  { "avif", "AV1 Image File Format (.avif)" },
  { "heif", "High Efficiency Image File Format (.heif)" },
  { "jxl", "JPEG XL (.jxl)" },
};

// CROP_RATIO_CUSTOM is the size, so the custom choice itself has no row and must not be used as an
// index.
const gint16 crop_preset_ratio[CROP_RATIO_CUSTOM][2] = {
  { 1, 1 }, { 3, 2 }, { 4, 3 }, { 16, 9 }, { 16, 10 }, { 7, 9 }, { 2, 3 }, { 40, 71 }, { 3, 4 },
};

manipulation_list zorv_selected_manipulations;

bool
operator== (const rgb16 &a, const rgb16 &b)
{
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

std::string
color_to_text (const rgb16 &color)
{
  // The text needs 14 bytes: "#", three channels of four digits and the closing zero. Red 255,
  // green 0, blue 65535 gives "#00ff0000ffff".
  char text[16];
  std::snprintf (text, sizeof text, "#%04x%04x%04x", color.red, color.green, color.blue);
  return text;
}

std::optional<rgb16>
color_from_text (const char *text)
{
  // Pango also takes colour names and shorter hexadecimal forms, so more texts are read here than
  // color_to_text writes.
  PangoColor color {};
  if (!text || !pango_color_parse (&color, text))
    return std::nullopt;
  return rgb16 { color.red, color.green, color.blue };
}

watermark_settings::watermark_settings () : font (pango_font_description_from_string ("Sans 16px"))
{
}

// The font is owned through a pointer and needs its own copy, which is why this is written by
// hand. A member added to the record must be added to this list too, or copies silently get its
// default.
watermark_settings::watermark_settings (const watermark_settings &other)
  : mode (other.mode), text (other.text), font (other.font ? pango_font_description_copy (other.font.get ()) : nullptr),
    color (other.color), image_file (other.image_file), image_sizemode (other.image_sizemode),
    image_size_percent (other.image_size_percent), opacity (other.opacity), edge_distance (other.edge_distance),
    position (other.position)
{
}

watermark_settings &
watermark_settings::operator= (const watermark_settings &other)
{
  // The temporary makes this a move assignment, which takes over the freshly copied font.
  if (this != &other)
    *this = watermark_settings (other);
  return *this;
}

format_params
format_params_new (gint32 format)
{
  // Formats without a case, and numbers that are no format, get the empty alternative, so callers
  // must expect a value without parameters.
  switch (format)
    {
    case FORMAT_GIF: return gif_params {};
    case FORMAT_JPEG: return jpeg_params {};
    case FORMAT_PNG: return png_params {};
    case FORMAT_TGA: return tga_params {};
    case FORMAT_TIFF: return tiff_params {};
    case FORMAT_WEBP: return webp_params {};
    case FORMAT_AVIF: return avif_params {};
    case FORMAT_HEIF: return heif_params {};
    default: return std::monostate {};
    }
}

gimp_param_array::gimp_param_array (size_t count) : params_ (count)
{
  for (GimpParam &param : params_)
    {
      // GIMP_PDB_END marks a slot not yet set; free_strings passes over it.
      std::memset (&param, 0, sizeof param);
      param.type = GIMP_PDB_END;
    }
}

// The vector copy duplicates only the pointers, so the loop replaces each string with its own
// duplicate; otherwise both destructors would free the same text. Only strings are owned: other
// pointers in a slot are copied as they are and never freed here.
gimp_param_array::gimp_param_array (const gimp_param_array &other) : params_ (other.params_)
{
  for (GimpParam &param : params_)
    if (param.type == GIMP_PDB_STRING)
      param.data.d_string = g_strdup (param.data.d_string);
}

gimp_param_array::gimp_param_array (gimp_param_array &&other) noexcept : params_ (std::move (other.params_))
{
  // Makes certain that the source holds no slots, since its destructor would free the strings that
  // now belong here.
  other.params_.clear ();
}

gimp_param_array &
gimp_param_array::operator= (const gimp_param_array &other)
{
  if (this != &other)
    *this = gimp_param_array (other);
  return *this;
}

// The strings held so far are freed; the other array's change owner.
gimp_param_array &
gimp_param_array::operator= (gimp_param_array &&other) noexcept
{
  // Without this test, moving an array onto itself would free its strings and then empty it.
  if (this != &other)
    {
      free_strings ();
      params_ = std::move (other.params_);
      other.params_.clear ();
    }
  return *this;
}

gimp_param_array::~gimp_param_array ()
{
  free_strings ();
}

void
gimp_param_array::free_strings ()
{
  for (GimpParam &param : params_)
    if (param.type == GIMP_PDB_STRING)
      {
        g_free (param.data.d_string);
        // The slot stays a string, now null, so freeing it again does nothing.
        param.data.d_string = nullptr;
      }
}

void
gimp_param_array::set_string (size_t i, const char *text)
{
  // An index out of range throws here, before anything is copied or freed. A null text is allowed
  // and leaves a string slot holding null.
  GimpParam &param = params_.at (i);
  // Copied before the old value goes: text may be that value.
  gchar *copy = g_strdup (text);
  if (param.type == GIMP_PDB_STRING)
    g_free (param.data.d_string);
  param.type = GIMP_PDB_STRING;
  param.data.d_string = copy;
}

// The type and the settings alternative must belong together; nothing checks it here, so new steps
// should come from the functions below.
static manipulation_ptr
make_step (manipulation_type type, manipulation_settings settings)
{
  return manipulation_ptr (new manipulation { type, std::move (settings) });
}

manipulation_ptr manipulation_resize_new () { return make_step (MANIP_RESIZE, resize_settings {}); }
manipulation_ptr manipulation_crop_new () { return make_step (MANIP_CROP, crop_settings {}); }
manipulation_ptr manipulation_fliprotate_new () { return make_step (MANIP_FLIPROTATE, fliprotate_settings {}); }
manipulation_ptr manipulation_color_new () { return make_step (MANIP_COLOR, color_settings {}); }
manipulation_ptr manipulation_sharpblur_new () { return make_step (MANIP_SHARPBLUR, sharpblur_settings {}); }
manipulation_ptr manipulation_watermark_new () { return make_step (MANIP_WATERMARK, watermark_settings {}); }
manipulation_ptr manipulation_changeformat_new () { return make_step (MANIP_CHANGEFORMAT, changeformat_settings {}); }
manipulation_ptr manipulation_rename_new () { return make_step (MANIP_RENAME, rename_settings {}); }
manipulation_ptr manipulation_userdef_new () { return make_step (MANIP_USERDEF, userdef_settings {}); }

manipulation_ptr
manipulation_new (gint32 kind)
{
  switch (kind)
    {
    case MANIP_RESIZE: return manipulation_resize_new ();
    case MANIP_CROP: return manipulation_crop_new ();
    case MANIP_FLIPROTATE: return manipulation_fliprotate_new ();
    case MANIP_COLOR: return manipulation_color_new ();
    case MANIP_SHARPBLUR: return manipulation_sharpblur_new ();
    case MANIP_WATERMARK: return manipulation_watermark_new ();
    case MANIP_CHANGEFORMAT: return manipulation_changeformat_new ();
    case MANIP_RENAME: return manipulation_rename_new ();
    case MANIP_USERDEF: return manipulation_userdef_new ();
    default: return nullptr;
    }
}

manipulation *
append_step (manipulation_list &steps, gint32 kind)
{
  // Each kind may appear once, except MANIP_USERDEF. A repeated kind and an unknown one both give
  // nullptr and leave the list unchanged.
  if (kind != MANIP_USERDEF
      && std::any_of (steps.begin (), steps.end (), [kind] (const manipulation_ptr &m) { return m->type == kind; }))
    return nullptr;
  manipulation_ptr step = manipulation_new (kind);
  if (!step)
    return nullptr;
  steps.push_back (std::move (step));
  // The list keeps ownership. The returned pointer survives later appends and moves, because only
  // the list's pointers shift, not the step itself.
  return steps.back ().get ();
}

// Compares addresses, not settings, so two other-procedure steps with the same content stay
// distinct.
static manipulation_list::iterator
place_of (manipulation_list &steps, const manipulation *step)
{
  return std::find_if (steps.begin (), steps.end (), [step] (const manipulation_ptr &m) { return m.get () == step; });
}

manipulation_ptr
remove_step (manipulation_list &steps, const manipulation *step)
{
  const auto it = place_of (steps, step);
  if (it == steps.end ())
    return nullptr;
  // Ownership must leave the list before the erase, which would otherwise destroy the step. A
  // caller that ignores the result destroys it.
  manipulation_ptr removed = std::move (*it);
  steps.erase (it);
  return removed;
}

// index is the place the step has afterwards. In A B C D, moving A to 2 gives B C A D, and moving
// D to 1 gives A D B C. The steps between shift by one and keep their order; moving a step to its
// own place changes nothing and returns true.
bool
move_step (manipulation_list &steps, const manipulation *step, size_t index)
{
  const auto it = place_of (steps, step);
  if (it == steps.end () || index >= steps.size ())
    return false;
  const auto from = static_cast<size_t> (it - steps.begin ());
  const auto first = steps.begin ();
  if (index < from)
    std::rotate (first + static_cast<std::ptrdiff_t> (index), it, it + 1);
  else
    std::rotate (it, it + 1, first + static_cast<std::ptrdiff_t> (index) + 1);
  return true;
}

manipulation *
zorv_append_manipulation (gint32 kind)
{
  return append_step (zorv_selected_manipulations, kind);
}

manipulation_ptr
zorv_remove_manipulation (const manipulation *step)
{
  return remove_step (zorv_selected_manipulations, step);
}

gboolean
zorv_list_contains_manip (gint32 kind)
{
  return zorv_list_get_manip (kind) != nullptr;
}

// The global set holds its steps through pointers, a run's copy by value.
static manipulation &
step_of (const manipulation_ptr &step)
{
  return *step;
}

static const manipulation &
step_of (const manipulation &step)
{
  return step;
}

// The return type follows the container: a changeable step from the global list, a const one from
// a run's copy. front () is only inspected for its type, so an empty container is fine and gives
// nullptr.
template <typename Steps>
static auto
first_of_kind (const Steps &steps, gint32 kind) -> decltype (&step_of (steps.front ()))
{
  for (const auto &step : steps)
    if (step_of (step).type == kind)
      return &step_of (step);
  return nullptr;
}

bool
is_saving_procedure (const std::string &procedure)
{
  // Matches anywhere in the name, so "file-png-save" and "file-png-save2" both count.
  return procedure.find ("-save") != std::string::npos;
}

template <typename Steps>
static bool
any_saving_procedure (const Steps &steps)
{
  for (const auto &step : steps)
    if (const auto *settings = std::get_if<userdef_settings> (&step_of (step).settings))
      if (step_of (step).type == MANIP_USERDEF && settings->procedure && is_saving_procedure (*settings->procedure))
        return true;
  return false;
}

manipulation *
zorv_list_get_manip (gint32 kind)
{
  return first_of_kind (zorv_selected_manipulations, kind);
}

gboolean
zorv_list_contains_savingplugin ()
{
  return any_saving_procedure (zorv_selected_manipulations);
}

// Copies the steps themselves, so later edits to the list do not reach the result.
manipulation_set
copy_of_set (const manipulation_list &steps)
{
  manipulation_set copy;
  copy.reserve (steps.size ());
  for (const manipulation_ptr &step : steps)
    copy.push_back (*step);
  return copy;
}

// The result points into steps and is valid only while that set lives and is not changed in size.
const manipulation *
find_step (const manipulation_set &steps, gint32 kind)
{
  return first_of_kind (steps, kind);
}

bool
holds_saving_procedure (const manipulation_set &steps)
{
  return any_saving_procedure (steps);
}

// Translated at each call. The text belongs to the message catalogue or the program and must not
// be freed; an unknown kind gives "".
const char *
zorv_manip_get_string (gint32 kind)
{
  switch (kind)
    {
    case MANIP_RESIZE: return _("Resize");
    case MANIP_CROP: return _("Crop");
    case MANIP_FLIPROTATE: return _("Flip or Rotate");
    case MANIP_COLOR: return _("Color correction");
    case MANIP_SHARPBLUR: return _("Sharp or Blur");
    case MANIP_WATERMARK: return _("Add a Watermark");
    case MANIP_CHANGEFORMAT: return _("Change format and compression");
    case MANIP_RENAME: return _("Rename with a pattern");
    case MANIP_USERDEF: return _("Other GIMP procedure...");
    default: return "";
    }
}
