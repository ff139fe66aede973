/*
 * Ties each key of a set file to a member of a settings record, with its type tag, range or
 * choices, meaning and the mode it depends on, and derives the rest from these tables. fields_of
 * gives the table of a record; value_text turns a member into file text, same_settings compares
 * two records row by row, and values_of lists what a whole step writes. setting_groups strips the
 * members off the same tables, and the range and choice lookups search its result. The tables and
 * groups are function-local statics, built on first use and then only read, so references and
 * pointers into them stay valid while the program runs.
 */
#include "model/settings-fields.hpp"

#include "model/setfile.hpp"
#include "util/strings.hpp"

#include <glib.h>

#include <cmath>
#include <cstring>

namespace {

using st = setting_type;

// R and M are deduced from the member pointer, so a row naming a member of a record other than its
// table's does not compile. The tag matters beyond the C++ type: a gint32 can hold a number or a
// truth value, and encoded picks the spelling by the tag.
template <typename R, typename M>
setting_field<R>
integer (const char *key, M R::*member, double lower, double upper, const char *description,
         setting_condition used_when = {})
{
  return { { key, st::integer, lower, upper, {}, description, std::move (used_when) }, member };
}

// The range is derived from the choices: it runs from 0 to the value of the last one, so choices
// must be listed in ascending order. The four of resize_mode, 0 to 3, give the range 0 to 3.
template <typename R, typename M>
setting_field<R>
choice (const char *key, M R::*member, std::vector<setting_choice> choices, const char *description,
        setting_condition used_when = {})
{
  // back () on an empty vector is undefined, so an empty list takes the range 0 to 0 instead.
  const double upper = choices.empty () ? 0.0 : choices.back ().value;
  return { { key, st::integer, 0.0, upper, std::move (choices), description, std::move (used_when) }, member };
}

// For members whose fraction counts: encoded writes them with number_text, with enough digits to
// read back the same value.
template <typename R, typename M>
setting_field<R>
number (const char *key, M R::*member, double lower, double upper, const char *description,
        setting_condition used_when = {})
{
  return { { key, st::number, lower, upper, {}, description, std::move (used_when) }, member };
}

// Differs from number only in the tag, which makes encoded drop the fraction: a member holding
// 72.9 is written as 72.
template <typename R, typename M>
setting_field<R>
whole_number (const char *key, M R::*member, double lower, double upper, const char *description,
              setting_condition used_when = {})
{
  return { { key, st::whole_number, lower, upper, {}, description, std::move (used_when) }, member };
}

// The member is a gint32, not a bool. Its tag makes encoded write true or false, and any value but
// 0 counts as true.
template <typename R>
setting_field<R>
boolean (const char *key, gint32 R::*member, const char *description, setting_condition used_when = {})
{
  return { { key, st::boolean, 0.0, 1.0, {}, description, std::move (used_when) }, member };
}

// M may be a plain string or an optional one. An empty optional has no text at all, so its key is
// left out of the written values. Text has no numeric range, hence the two zero bounds.
template <typename R, typename M>
setting_field<R>
text (const char *key, M R::*member, const char *description, setting_condition used_when = {})
{
  return { { key, st::text, 0.0, 0.0, {}, description, std::move (used_when) }, member };
}

template <typename R>
setting_field<R>
color (const char *key, rgb16 R::*member, const char *description, setting_condition used_when = {})
{
  return { { key, st::color, 0.0, 0.0, {}, description, std::move (used_when) }, member };
}

// The member is a pointer that may be null; a record without a font writes no value for this key.
template <typename R>
setting_field<R>
font (const char *key, font_description_ptr R::*member, const char *description, setting_condition used_when = {})
{
  return { { key, st::font, 0.0, 0.0, {}, description, std::move (used_when) }, member };
}

} // namespace

// The tables: key, member, range or choices, meaning, the mode they depend on.

template <>
const std::vector<setting_field<resize_settings>> &
fields_of<resize_settings> ()
{
  using r = resize_settings;
  // Row order is the order in which values_of lists the keys. The last argument names another key
  // and the values of it under which the row matters: new_w_px counts for resize_mode 1 and 2,
  // new_h_px for 1 and 3. append_values does not consult it, so the keys of an idle mode are
  // written too.
  static const std::vector<setting_field<r>> fields = {
    number ("new_w_pc", &r::new_w_pc, 1.0, 40960.0, "new width in percent of the width", { "resize_mode", { 0 } }),
    number ("new_h_pc", &r::new_h_pc, 1.0, 40960.0, "new height in percent of the height", { "resize_mode", { 0 } }),
    integer ("new_w_px", &r::new_w_px, 1.0, 262144.0, "new width in pixels", { "resize_mode", { 1, 2 } }),
    integer ("new_h_px", &r::new_h_px, 1.0, 262144.0, "new height in pixels", { "resize_mode", { 1, 3 } }),
    choice ("resize_mode", &r::resize_mode,
            { { 0, "percent" }, { 1, "both in pixels" }, { 2, "width in pixels" }, { 3, "height in pixels" } },
            "how the new size is given"),
    choice ("stretch_mode", &r::stretch_mode, { { 0, "stretch" }, { 1, "keep the aspect ratio" }, { 2, "pad" } },
            "how the aspect ratio is treated"),
    color ("padding_color", &r::padding_color, "colour of the padding", { "stretch_mode", { 2 } }),
    integer ("padding_color_alpha", &r::padding_color_alpha, 0.0, 65535.0,
             "opacity of the padding, 0 transparent to 65535 opaque", { "stretch_mode", { 2 } }),
    choice ("interpolation", &r::interpolation,
            { { 0, "none" }, { 1, "linear" }, { 2, "cubic" }, { 3, "NoHalo" }, { 4, "LoHalo" } },
            "interpolation while scaling"),
    boolean ("change_res", &r::change_res, "set the resolution before scaling"),
    whole_number ("new_res_x", &r::new_res_x, 1.0, 65536.0, "horizontal resolution in dots per inch",
                  { "change_res", { 1 } }),
    whole_number ("new_res_y", &r::new_res_y, 1.0, 65536.0, "vertical resolution in dots per inch",
                  { "change_res", { 1 } }),
  };
  return fields;
}

template <>
const std::vector<setting_field<crop_settings>> &
fields_of<crop_settings> ()
{
  using r = crop_settings;
  // A condition names a single key, so custom_ratio1 and custom_ratio2 point at ratio 9 alone;
  // that ratio itself counts only with manual 0 has to be followed through the row of ratio.
  static const std::vector<setting_field<r>> fields = {
    integer ("new_w", &r::new_w, 1.0, 40960.0, "width of a manual crop in pixels", { "manual", { 1 } }),
    integer ("new_h", &r::new_h, 1.0, 40960.0, "height of a manual crop in pixels", { "manual", { 1 } }),
    boolean ("manual", &r::manual, "true: crop to new_w x new_h; false: crop to an aspect ratio"),
    choice ("ratio", &r::ratio,
            { { 0, "1:1" }, { 1, "3:2" }, { 2, "4:3" }, { 3, "16:9" }, { 4, "16:10" }, { 5, "7:9" }, { 6, "2:3" },
              { 7, "40:71" }, { 8, "3:4" }, { 9, "custom_ratio1 to custom_ratio2" } },
            "the aspect ratio", { "manual", { 0 } }),
    number ("custom_ratio1", &r::custom_ratio1, 0.1, 100.0, "width part of the custom ratio", { "ratio", { 9 } }),
    number ("custom_ratio2", &r::custom_ratio2, 0.1, 100.0, "height part of the custom ratio", { "ratio", { 9 } }),
    choice ("start_pos", &r::start_pos,
            { { 0, "centre" }, { 1, "top-left" }, { 2, "top-right" }, { 3, "bottom-left" }, { 4, "bottom-right" } },
            "which part of the image remains"),
  };
  return fields;
}

template <>
const std::vector<setting_field<fliprotate_settings>> &
fields_of<fliprotate_settings> ()
{
  using r = fliprotate_settings;
  // The choice values are quarter turns less one: 0 is 90°, 1 is 180°, 2 is 270°.
  static const std::vector<setting_field<r>> fields = {
    boolean ("flip_h", &r::flip_h, "flip horizontally"),
    boolean ("flip_v", &r::flip_v, "flip vertically"),
    boolean ("rotate", &r::rotate, "rotate by rotation_type"),
    choice ("rotation_type", &r::rotation_type, { { 0, "90°" }, { 1, "180°" }, { 2, "270°" } },
            "the clockwise rotation", { "rotate", { 1 } }),
  };
  return fields;
}

template <>
const std::vector<setting_field<color_settings>> &
fields_of<color_settings> ()
{
  using r = color_settings;
  // Brightness and contrast share one scale that is symmetrical about 0, so 0 lies inside the
  // range and means no change.
  static const std::vector<setting_field<r>> fields = {
    integer ("brightness", &r::brightness, -127.0, 127.0, "brightness change, 0 for none"),
    integer ("contrast", &r::contrast, -127.0, 127.0, "contrast change, 0 for none"),
    boolean ("levels_auto", &r::levels_auto, "stretch the colour levels automatically"),
    boolean ("grayscale", &r::grayscale, "convert to grayscale"),
    text ("curve_file", &r::curve_file,
          "a GIMP curves settings file, relative to the set file's folder or absolute; written only when set"),
  };
  return fields;
}

template <>
const std::vector<setting_field<sharpblur_settings>> &
fields_of<sharpblur_settings> ()
{
  using r = sharpblur_settings;
  static const std::vector<setting_field<r>> fields = {
    integer ("amount", &r::amount, -100.0, 100.0, "below 0 sharpen by that many percent, above 0 blur, 0 nothing"),
  };
  return fields;
}

template <>
const std::vector<setting_field<watermark_settings>> &
fields_of<watermark_settings> ()
{
  using r = watermark_settings;
  // mode splits the table: text, font and color belong to a text watermark, image_file and
  // image_sizemode to an image one. The rows after image_size_percent carry no condition, as they
  // hold for both. The upper bound G_MAXINT32 of edge_distance fits a double exactly, so no
  // rounding lets a larger number in.
  static const std::vector<setting_field<r>> fields = {
    boolean ("mode", &r::mode, "true: a text watermark; false: an image watermark"),
    text ("text", &r::text, "the text of a text watermark", { "mode", { 1 } }),
    font ("font", &r::font, "family, style and size of the text", { "mode", { 1 } }),
    color ("color", &r::color, "colour of the text", { "mode", { 1 } }),
    text ("image_file", &r::image_file,
          "the image of an image watermark, relative to the set file's folder or absolute; written only when set",
          { "mode", { 0 } }),
    choice ("image_sizemode", &r::image_sizemode,
            { { 0, "its own size" }, { 1, "percent of the width" }, { 2, "percent of the height" } },
            "the size of an image watermark", { "mode", { 0 } }),
    number ("image_size_percent", &r::image_size_percent, 0.1, 100.0, "size of an adaptive image watermark",
            { "image_sizemode", { 1, 2 } }),
    whole_number ("opacity", &r::opacity, 1.0, 100.0, "opacity of the watermark in percent"),
    integer ("edge_distance", &r::edge_distance, 0.0, G_MAXINT32, "distance from the image's edges in pixels"),
    choice ("position", &r::position,
            { { 0, "top-left" }, { 1, "top-centre" }, { 2, "top-right" }, { 3, "centre-left" }, { 4, "centre" },
              { 5, "centre-right" }, { 6, "bottom-left" }, { 7, "bottom-centre" }, { 8, "bottom-right" } },
            "where the watermark stands"),
  };
  return fields;
}

template <>
const std::vector<setting_field<rename_settings>> &
fields_of<rename_settings> ()
{
  using r = rename_settings;
  static const std::vector<setting_field<r>> fields = {
    text ("pattern", &r::pattern,
          "the output's base name: $$ the input's name, ## a number counting from 1, @@ the date and time of the run"),
  };
  return fields;
}

template <>
const std::vector<setting_field<gif_params>> &
fields_of<gif_params> ()
{
  static const std::vector<setting_field<gif_params>> fields = {
    boolean ("interlace", &gif_params::interlace, "an interlaced GIF"),
  };
  return fields;
}

template <>
const std::vector<setting_field<jpeg_params>> &
fields_of<jpeg_params> ()
{
  using r = jpeg_params;
  // The bounds of the two choice rows come from their lists: subsampling runs from 0 to 3 and dct
  // from 0 to 2. A new choice appended with the next value widens the range by itself.
  static const std::vector<setting_field<r>> fields = {
    number ("quality", &r::quality, 0.0, 100.0, "quality in percent"),
    number ("smoothing", &r::smoothing, 0.0, 1.0, "smoothing"),
    boolean ("entropy", &r::entropy, "optimised entropy coding"),
    boolean ("progressive", &r::progressive, "a progressive file"),
    text ("comment", &r::comment, "comment stored in the file; written only when set"),
    choice ("subsampling", &r::subsampling,
            { { 0, "2x2, 1x1, 1x1 (small size)" }, { 1, "2x1, 1x1, 1x1 (4:2:2)" }, { 2, "1x1, 1x1, 1x1 (quality)" },
              { 3, "1x2, 1x1, 1x1" } },
            "chroma subsampling"),
    boolean ("baseline", &r::baseline, "a baseline file"),
    integer ("markers", &r::markers, 0.0, 64.0, "restart markers interval in rows, 0 for none"),
    choice ("dct", &r::dct, { { 0, "integer" }, { 1, "fast integer" }, { 2, "float" } }, "DCT method"),
  };
  return fields;
}

template <>
const std::vector<setting_field<png_params>> &
fields_of<png_params> ()
{
  using r = png_params;
  // Keys need to be unique only within one table: interlace also stands in the GIF table and
  // compression in the TIFF one, with another range. Lookups therefore take the format along with
  // the key.
  static const std::vector<setting_field<r>> fields = {
    boolean ("interlace", &r::interlace, "interlace (Adam7)"),
    integer ("compression", &r::compression, 0.0, 9.0, "compression level"),
    boolean ("savebgc", &r::savebgc, "save the background colour"),
    boolean ("savegamma", &r::savegamma, "save gamma"),
    boolean ("saveoff", &r::saveoff, "save the layer offset"),
    boolean ("savephys", &r::savephys, "save the resolution"),
    boolean ("savetime", &r::savetime, "save the creation date"),
    boolean ("savecomm", &r::savecomm, "save comments"),
    boolean ("savetrans", &r::savetrans, "save the colour of transparent pixels"),
  };
  return fields;
}

template <>
const std::vector<setting_field<tga_params>> &
fields_of<tga_params> ()
{
  using r = tga_params;
  static const std::vector<setting_field<r>> fields = {
    boolean ("rle", &r::rle, "RLE compression"),
    choice ("origin", &r::origin, { { 0, "top-left" }, { 1, "bottom-left" } }, "image origin"),
  };
  return fields;
}

template <>
const std::vector<setting_field<tiff_params>> &
fields_of<tiff_params> ()
{
  using r = tiff_params;
  static const std::vector<setting_field<r>> fields = {
    choice ("compression", &r::compression,
            { { 0, "none" }, { 1, "LZW" }, { 2, "pack bits" }, { 3, "deflate" }, { 4, "JPEG" }, { 5, "CCITT G3 fax" },
              { 6, "CCITT G4 fax" } },
            "compression"),
  };
  return fields;
}

template <>
const std::vector<setting_field<webp_params>> &
fields_of<webp_params> ()
{
  using r = webp_params;
  static const std::vector<setting_field<r>> fields = {
    choice ("preset", &r::preset,
            { { 0, "default" }, { 1, "picture" }, { 2, "photo" }, { 3, "drawing" }, { 4, "icon" }, { 5, "text" } },
            "the encoder's preset"),
    boolean ("lossless", &r::lossless, "lossless compression"),
    number ("quality", &r::quality, 0.0, 100.0, "quality in percent"),
    number ("alpha_quality", &r::alpha_quality, 0.0, 100.0, "quality of the transparency in percent"),
  };
  return fields;
}

template <>
const std::vector<setting_field<heif_params>> &
fields_of<heif_params> ()
{
  using r = heif_params;
  // Serves AVIF as well: equality, written values and the AVIF group go through heif_params, so a
  // row added here appears for both formats.
  static const std::vector<setting_field<r>> fields = {
    integer ("quality", &r::quality, 0.0, 100.0, "quality in percent"),
    boolean ("lossless", &r::lossless, "lossless: within one level per channel"),
  };
  return fields;
}

// Values as the set file writes them.

std::string
number_text (double value)
{
  // g_ascii_dtostr writes a point as decimal separator whatever the locale, so a set saved under a
  // locale with a decimal comma reads the same elsewhere. It gives enough digits to restore the
  // exact double, which makes 0.1 come out as 0.10000000000000001. The returned pointer is this
  // local buffer, copied into the string before it goes out of scope.
  gchar buffer[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_dtostr (buffer, sizeof buffer, value);
}

namespace {

// The conversion goes through truncate_to_gint32 because casting a double outside the integer
// range is undefined; such values are clamped and NaN gives 0.
std::string
whole_text (double value)
{
  return std::to_string (truncate_to_gint32 (value));
}

// Chooses the spelling in two stages. Strings, colours and fonts are told apart by the member's
// C++ type at compile time; the numeric members that remain are told apart by the type tag at run
// time, as one C++ type serves several tags. The casts are there because the lambda is
// instantiated for each member type the field can hold. The return type is spelled out since the
// branches return different types.
template <typename R>
std::optional<std::string>
encoded (const R &record, const setting_field<R> &field)
{
  const setting_type type = field.declaration.type;
  return std::visit (
    [&record, type] (auto member) -> std::optional<std::string> {
      using M = std::decay_t<decltype (record.*member)>;
      // A reference, as font_description_ptr is an owning pointer type and the other members need
      // no copy either.
      const M &value = record.*member;
      if constexpr (std::is_same_v<M, std::string>)
        return value;
      else if constexpr (std::is_same_v<M, std::optional<std::string>>)
        return value;
      else if constexpr (std::is_same_v<M, rgb16>)
        return color_to_text (value);
      else if constexpr (std::is_same_v<M, font_description_ptr>)
        {
          // Without a font there is nothing to describe; nullopt tells the callers to leave the
          // key out.
          if (!value)
            return std::nullopt;
          // Pango returns an allocated string that the caller has to free; gchar_ptr holds it
          // while its text is copied.
          gchar_ptr text (pango_font_description_to_string (value.get ()));
          return std::string (text.get ());
        }
      else if (type == setting_type::boolean)
        return std::string (value ? "true" : "false");
      else if (type == setting_type::whole_number)
        return whole_text (static_cast<double> (value));
      else if (type == setting_type::number)
        return number_text (static_cast<double> (value));
      else
        return std::to_string (static_cast<gint64> (value));
    },
    field.member);
}

} // namespace

// The entry point for other sources, since encoded is local to this one. nullopt means that the
// record has no value for the key, which is not the same as an empty text.
template <typename R>
std::optional<std::string>
value_text (const R &record, const setting_field<R> &field)
{
  return encoded (record, field);
}


// Equality of records, setting by setting.

namespace {

// Compares only members that have a row in the table, so a member added to a record without a row
// does not make two records differ. Floating members are compared exactly, and one holding NaN
// makes a record unequal even to itself.
template <typename R>
bool
same_settings (const R &a, const R &b)
{
  for (const setting_field<R> &field : fields_of<R> ())
    {
      const bool same = std::visit (
        [&a, &b] (auto member) {
          using M = std::decay_t<decltype (a.*member)>;
          // Comparing the pointers would call two separately built descriptions of the same font
          // different, so fonts are compared by content.
          if constexpr (std::is_same_v<M, font_description_ptr>)
            {
              // Two missing fonts are equal, one missing font is a difference. Settling this first
              // keeps null away from Pango, which needs two descriptions.
              if (!(a.*member) || !(b.*member))
                return !(a.*member) && !(b.*member);
              return pango_font_description_equal ((a.*member).get (), (b.*member).get ()) != FALSE;
            }
          else
            return a.*member == b.*member;
        },
        field.member);
      if (!same)
        return false;
    }
  return true;
}

// The value sits in a union, so the types must agree before a member of it is read.
bool
same_param (const GimpParam &a, const GimpParam &b)
{
  if (a.type != b.type)
    return false;
  switch (a.type)
    {
    case GIMP_PDB_INT32: return a.data.d_int32 == b.data.d_int32;
    case GIMP_PDB_INT16: return a.data.d_int16 == b.data.d_int16;
    case GIMP_PDB_INT8: return a.data.d_int8 == b.data.d_int8;
    case GIMP_PDB_FLOAT: return a.data.d_float == b.data.d_float;
    // g_strcmp0 accepts null: two null strings are equal, while null and an empty string differ.
    case GIMP_PDB_STRING: return g_strcmp0 (a.data.d_string, b.data.d_string) == 0;
    case GIMP_PDB_COLOR:
      // The components are compared as stored, not as written: two colours that fall into the same
      // 16-bit steps give the same text but still count as different.
      return a.data.d_color.r == b.data.d_color.r && a.data.d_color.g == b.data.d_color.g
             && a.data.d_color.b == b.data.d_color.b && a.data.d_color.a == b.data.d_color.a;
    // Images, drawables and items are filled in when a step runs.
    default: return true;
    }
}

} // namespace

// These operators are what the comparisons of the variants further down rest on: std::variant
// compares two values of the same alternative with that alternative's own operator==.
bool operator== (const resize_settings &a, const resize_settings &b) { return same_settings (a, b); }
bool operator== (const crop_settings &a, const crop_settings &b) { return same_settings (a, b); }
bool operator== (const fliprotate_settings &a, const fliprotate_settings &b) { return same_settings (a, b); }
bool operator== (const color_settings &a, const color_settings &b) { return same_settings (a, b); }
bool operator== (const sharpblur_settings &a, const sharpblur_settings &b) { return same_settings (a, b); }
bool operator== (const watermark_settings &a, const watermark_settings &b) { return same_settings (a, b); }
bool operator== (const gif_params &a, const gif_params &b) { return same_settings (a, b); }
bool operator== (const jpeg_params &a, const jpeg_params &b) { return same_settings (a, b); }
bool operator== (const png_params &a, const png_params &b) { return same_settings (a, b); }
bool operator== (const tga_params &a, const tga_params &b) { return same_settings (a, b); }
bool operator== (const tiff_params &a, const tiff_params &b) { return same_settings (a, b); }
bool operator== (const webp_params &a, const webp_params &b) { return same_settings (a, b); }
bool operator== (const heif_params &a, const heif_params &b) { return same_settings (a, b); }
// The tables have no specialisation for avif_params, so R is named explicitly and both arguments
// are taken as heif_params. Leaving R to deduction would ask for a table that is not defined here.
bool operator== (const avif_params &a, const avif_params &b)
{
  return same_settings<heif_params> (a, b);
}
bool operator== (const rename_settings &a, const rename_settings &b) { return same_settings (a, b); }

// params is a variant, and its comparison looks at the alternative first, so the parameters of two
// different formats are unequal without their values being read.
bool
operator== (const changeformat_settings &a, const changeformat_settings &b)
{
  return a.format == b.format && a.params == b.params && a.strip_metadata == b.strip_metadata;
}

// The sizes are compared first, which keeps the index of the loop valid for both lists. Two steps
// that both lack a procedure agree on that point.
bool
operator== (const userdef_settings &a, const userdef_settings &b)
{
  if (a.procedure != b.procedure || a.params.size () != b.params.size ())
    return false;
  for (size_t i = 0; i < a.params.size (); i++)
    if (!same_param (a.params[i], b.params[i]))
      return false;
  return true;
}

bool
operator== (const manipulation &a, const manipulation &b)
{
  return a.type == b.type && a.settings == b.settings;
}

// Names.

static const char *const group_names[MANIP_KIND_COUNT] = {
  "RESIZE", "CROP", "FLIPROTATE", "COLOR", "SHARPBLUR", "WATERMARK", "CHANGEFORMAT", "RENAME", "USERDEF",
};

// Indexed by the format number, so the names must stand in the order of the FORMAT_ constants. A
// name missing at the end would leave a null pointer, which setting_groups would pass on as the
// name of a choice.
static const char *const format_names[FORMAT_COUNT] = {
  "BMP", "GIF", "ICO", "JPEG", "PNG", "TGA", "TIFF", "WebP", "AVIF", "HEIF", "JPEG XL",
};

// A number outside the table gives an empty string instead of null, so the result can go straight
// into a std::string.
const char *
group_name (gint32 kind)
{
  return kind >= 0 && kind < MANIP_KIND_COUNT ? group_names[kind] : "";
}

const char *
format_short_name (gint32 format)
{
  return format >= 0 && format < FORMAT_COUNT ? format_names[format] : "";
}

// The declarations without their members, for the documentation and the checks.

namespace {

// Builds two parallel lists: defaults[i] is the text of settings[i] in a freshly initialised
// record. A setting without a default value still adds a nullopt, or the later entries would slip
// out of step.
template <typename R>
setting_group
group_of (std::string name, gint32 kind, gint32 format)
{
  setting_group group { std::move (name), kind, format, {}, {} };
  const R defaults {};
  for (const setting_field<R> &field : fields_of<R> ())
    {
      group.settings.push_back (field.declaration);
      group.defaults.push_back (value_text (defaults, field));
    }
  return group;
}

// Format 3, for example, gives "CHANGEFORMAT with format=3 (JPEG)".
std::string
format_group_name (gint32 format)
{
  return std::string ("CHANGEFORMAT with format=") + std::to_string (format) + " (" + format_short_name (format) + ")";
}

} // namespace

// Whatever the format: the step's key after the format's own keys.
static setting_declaration
strip_metadata_setting ()
{
  // Declared by hand because the value lives in changeformat_settings, which has no field table.
  // For the same reason append_values writes the key itself, and a change to its name has to be
  // made in both places.
  return { "strip_metadata", setting_type::integer, 0.0, 2.0,
           { { STRIP_METADATA_NONE, "keep" }, { STRIP_METADATA_PRIVATE, "location and serials" },
             { STRIP_METADATA_ALL, "all" } },
           "the metadata outputs lose: 0 none, 1 the GPS location and the camera's serial numbers, 2 every Exif, "
           "XMP and IPTC tag and the comments; the colour profile and the orientation stay",
           {} };
}

// A group is identified by its kind and format together; format is -1 for a group that does not
// belong to one output format. There is no group for other-procedure steps, whose keys depend on
// the procedure's arguments.
const std::vector<setting_group> &
setting_groups ()
{
  // The lambda runs once, on the first call, and the finished list is const from then on.
  // find_in_groups hands out pointers into it, which an insertion later on could leave dangling.
  static const std::vector<setting_group> groups = [] {
    std::vector<setting_group> all;
    all.push_back (group_of<resize_settings> ("RESIZE", MANIP_RESIZE, -1));
    all.push_back (group_of<crop_settings> ("CROP", MANIP_CROP, -1));
    all.push_back (group_of<fliprotate_settings> ("FLIPROTATE", MANIP_FLIPROTATE, -1));
    all.push_back (group_of<color_settings> ("COLOR", MANIP_COLOR, -1));
    all.push_back (group_of<sharpblur_settings> ("SHARPBLUR", MANIP_SHARPBLUR, -1));
    all.push_back (group_of<watermark_settings> ("WATERMARK", MANIP_WATERMARK, -1));
    // The keys common to the format-changing steps, filled by hand. Each push to settings needs
    // its push to defaults, so that the two lists stay parallel as in group_of.
    setting_group format { "CHANGEFORMAT", MANIP_CHANGEFORMAT, -1, {}, {} };
    std::vector<setting_choice> formats;
    // The choices come from format_names, so a format added to that table shows up here with its
    // number and name.
    for (gint32 f = 0; f < FORMAT_COUNT; f++)
      formats.push_back ({ f, format_names[f] });
    format.settings.push_back ({ "format", setting_type::integer, 0.0, FORMAT_COUNT - 1.0, formats,
                                 "the output format; the keys of that format follow it", {} });
    format.defaults.push_back (std::to_string (changeformat_settings {}.format));
    format.settings.push_back (strip_metadata_setting ());
    format.defaults.push_back (std::to_string (changeformat_settings {}.strip_metadata));
    all.push_back (format);
    // Only formats with parameters of their own get a group. For the others find_format_setting
    // finds nothing, which is the right answer for a format without keys.
    all.push_back (group_of<gif_params> (format_group_name (FORMAT_GIF), MANIP_CHANGEFORMAT, FORMAT_GIF));
    all.push_back (group_of<jpeg_params> (format_group_name (FORMAT_JPEG), MANIP_CHANGEFORMAT, FORMAT_JPEG));
    all.push_back (group_of<png_params> (format_group_name (FORMAT_PNG), MANIP_CHANGEFORMAT, FORMAT_PNG));
    all.push_back (group_of<tga_params> (format_group_name (FORMAT_TGA), MANIP_CHANGEFORMAT, FORMAT_TGA));
    all.push_back (group_of<tiff_params> (format_group_name (FORMAT_TIFF), MANIP_CHANGEFORMAT, FORMAT_TIFF));
    all.push_back (group_of<webp_params> (format_group_name (FORMAT_WEBP), MANIP_CHANGEFORMAT, FORMAT_WEBP));
    // AVIF uses the HEIF table but gets its own group, so that a search by its format number
    // succeeds.
    all.push_back (group_of<heif_params> (format_group_name (FORMAT_AVIF), MANIP_CHANGEFORMAT, FORMAT_AVIF));
    all.push_back (group_of<heif_params> (format_group_name (FORMAT_HEIF), MANIP_CHANGEFORMAT, FORMAT_HEIF));
    all.push_back (group_of<rename_settings> ("RENAME", MANIP_RENAME, -1));
    return all;
  }();
  return groups;
}

// Kind and format must both match, and the key is compared exactly, case included. key must not be
// null, as strcmp reads it. The result points into the static groups, so the caller does not own
// it.
static const setting_declaration *
find_in_groups (gint32 kind, gint32 format, const char *key)
{
  for (const setting_group &group : setting_groups ())
    if (group.kind == kind && group.format == format)
      for (const setting_declaration &setting : group.settings)
        if (std::strcmp (setting.key, key) == 0)
          return &setting;
  return nullptr;
}

// The -1 restricts the search to the general group of a kind: for MANIP_CHANGEFORMAT it finds
// "format" and "strip_metadata", but not "quality", which belongs to single formats.
const setting_declaration *
find_setting (gint32 kind, const char *key)
{
  return find_in_groups (kind, -1, key);
}

// A format of -1 would match the general CHANGEFORMAT group and return "format" as if it were a
// key of one format, so negative numbers are turned away first.
const setting_declaration *
find_format_setting (gint32 format, const char *key)
{
  return format < 0 ? nullptr : find_in_groups (MANIP_CHANGEFORMAT, format, key);
}

// An unknown key gives 0 to 0, the same as a text, colour or font key. A caller that must tell
// these apart has to use the find functions and test for null.
static setting_range
range_of (const setting_declaration *setting)
{
  return setting ? setting_range { setting->lower, setting->upper } : setting_range { 0.0, 0.0 };
}

// For MANIP_RESIZE and "new_w_pc" this gives 1 to 40960, straight from the row of the table.
setting_range
declared_range (gint32 kind, const char *key)
{
  return range_of (find_setting (kind, key));
}

// The format decides which row is meant: "compression" is 0 to 9 for PNG but 0 to 6 for TIFF.
setting_range
declared_format_range (gint32 format, const char *key)
{
  return range_of (find_format_setting (format, key));
}

// Null both for a value that is not in the list and for a setting that has no choices, so the
// result needs a test before use.
const char *
choice_name (const setting_declaration &setting, gint32 value)
{
  for (const setting_choice &choice : setting.choices)
    if (choice.value == value)
      return choice.name;
  return nullptr;
}

// Meant for reading, not for restoring a value: %g keeps 0.1 short where number_text would write
// seventeen digits. Whole numbers take the other branch because %g keeps six digits and would show
// 2147483647 as 2.14748e+09.
std::string
range_bound_text (double value)
{
  if (value == std::trunc (value))
    return printf_string ("%.0f", value);
  gchar buffer[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_formatd (buffer, sizeof buffer, "%g", value);
}

// The amount of SHARPBLUR gives "-100 to 100", the origin of TGA "0 (top-left), 1 (bottom-left)".
std::string
allowed_values_text (const setting_declaration &setting)
{
  if (setting.choices.empty ())
    return range_bound_text (setting.lower) + " to " + range_bound_text (setting.upper);
  std::string text;
  // The separator depends on what text held before this round, so it precedes each choice but the
  // first.
  for (const setting_choice &choice : setting.choices)
    text += (text.empty () ? "" : ", ") + std::to_string (choice.value) + " (" + choice.name + ")";
  return text;
}

// The written values of a step.

namespace {

// Lists the keys in table order and skips those without a value. Whether a value is the default is
// judged by its text, so a difference that the written form does not show, such as a fraction cut
// from a whole number, does not count.
template <typename R>
void
append_values (const R &record, std::vector<step_value> &values)
{
  const R defaults {};
  for (const setting_field<R> &field : fields_of<R> ())
    if (std::optional<std::string> text = value_text (record, field))
      values.push_back ({ field.declaration.key, *text, text == value_text (defaults, field) });
}

// Stands for a format without parameters and adds nothing. The overload has to exist because
// std::visit needs a call that compiles for each alternative of the variant.
void
append_values (const std::monostate &, std::vector<step_value> &)
{
}

// As a non-template it is preferred over the template above, which would otherwise be taken with
// avif_params and look for a table that is not defined here.
void
append_values (const avif_params &record, std::vector<step_value> &values)
{
  append_values<heif_params> (record, values);
}

// The order is fixed: format first, then the keys of that format, then strip_metadata.
void
append_values (const changeformat_settings &s, std::vector<step_value> &values)
{
  values.push_back ({ "format", std::to_string (s.format), s.format == changeformat_settings {}.format });
  // Guards against a step whose format and parameters disagree. format_params_new shows which
  // alternative belongs to the format; if the record holds another one, say PNG parameters under
  // GIF, its keys are left out rather than written under the wrong format.
  if (format_params_new (s.format).index () == s.params.index ())
    std::visit ([&values] (const auto &params) { append_values (params, values); }, s.params);
  values.push_back ({ "strip_metadata", std::to_string (s.strip_metadata),
                      s.strip_metadata == changeformat_settings {}.strip_metadata });
}

// std::to_string promotes the 8-bit value to int, so it is written as a number and not as a
// character. A null string is written as empty text, a difference that same_param still sees.
// Types without a text form give a fixed word, so that the argument keeps its place in the
// numbering.
std::string
param_text (const GimpParam &param)
{
  switch (param.type)
    {
    case GIMP_PDB_INT32: return std::to_string (param.data.d_int32);
    case GIMP_PDB_INT16: return std::to_string (param.data.d_int16);
    case GIMP_PDB_INT8: return std::to_string (param.data.d_int8);
    case GIMP_PDB_FLOAT: return number_text (param.data.d_float);
    case GIMP_PDB_STRING: return param.data.d_string ? param.data.d_string : "";
    case GIMP_PDB_COLOR: return color_param_to_string (param.data.d_color);
    default: return "NOT_USED";
    }
}

// With two arguments this lists num_params as 2, then PARAM0 and PARAM1. The default flag is false
// throughout, as no default is declared for these keys.
void
append_values (const userdef_settings &s, std::vector<step_value> &values)
{
  if (s.procedure)
    values.push_back ({ "procedure", *s.procedure, false });
  values.push_back ({ "num_params", std::to_string (s.params.size ()), false });
  for (size_t i = 0; i < s.params.size (); i++)
    values.push_back ({ "PARAM" + std::to_string (i), param_text (s.params[i]), false });
}

} // namespace

// The alternative held in step.settings picks the overload; step.type is not looked at, so the two
// have to agree for the keys to suit the step's group.
std::vector<step_value>
values_of (const manipulation &step)
{
  std::vector<step_value> values;
  std::visit ([&values] (const auto &settings) { append_values (settings, values); }, step.settings);
  return values;
}

// The body of value_text is in this source, so other sources can link only against the
// instantiations listed here. A new record type needs its own line if value_text is called for it
// elsewhere; AVIF needs none as long as its record is passed as heif_params.
template std::optional<std::string> value_text (const resize_settings &, const setting_field<resize_settings> &);
template std::optional<std::string> value_text (const crop_settings &, const setting_field<crop_settings> &);
template std::optional<std::string> value_text (const fliprotate_settings &,
                                                const setting_field<fliprotate_settings> &);
template std::optional<std::string> value_text (const color_settings &, const setting_field<color_settings> &);
template std::optional<std::string> value_text (const sharpblur_settings &, const setting_field<sharpblur_settings> &);
template std::optional<std::string> value_text (const watermark_settings &, const setting_field<watermark_settings> &);
template std::optional<std::string> value_text (const rename_settings &, const setting_field<rename_settings> &);
template std::optional<std::string> value_text (const gif_params &, const setting_field<gif_params> &);
template std::optional<std::string> value_text (const jpeg_params &, const setting_field<jpeg_params> &);
template std::optional<std::string> value_text (const png_params &, const setting_field<png_params> &);
template std::optional<std::string> value_text (const tga_params &, const setting_field<tga_params> &);
template std::optional<std::string> value_text (const tiff_params &, const setting_field<tiff_params> &);
template std::optional<std::string> value_text (const webp_params &, const setting_field<webp_params> &);
template std::optional<std::string> value_text (const heif_params &, const setting_field<heif_params> &);
