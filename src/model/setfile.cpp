#include "model/setfile.hpp"

#include "util/regular-file.hpp"
#include "util/strings.hpp"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

// Group names follow the kind numbers, and the settings variant is in the same order.
static_assert (std::is_same_v<std::variant_alternative_t<MANIP_RESIZE, manipulation_settings>, resize_settings>);
static_assert (std::is_same_v<std::variant_alternative_t<MANIP_USERDEF, manipulation_settings>, userdef_settings>);

using key_file_ptr = std::unique_ptr<GKeyFile, decltype (&g_key_file_free)>;

static const char *const group_names[MANIP_USERDEF] = {
  "RESIZE", "CROP", "FLIPROTATE", "COLOR", "SHARPBLUR", "WATERMARK", "CHANGEFORMAT", "RENAME",
};

// Number conversions.

gint32
truncate_to_gint32 (double value)
{
  if (std::isnan (value))
    return 0;
  if (value <= G_MININT32)
    return G_MININT32;
  if (value >= G_MAXINT32)
    return G_MAXINT32;
  return static_cast<gint32> (value);
}

float
narrow_to_float (double value)
{
  if (value > FLT_MAX)
    return std::numeric_limits<float>::infinity ();
  if (value < -FLT_MAX)
    return -std::numeric_limits<float>::infinity ();
  return static_cast<float> (value);
}

static guint16
color_component_to_16 (double value)
{
  if (!(value > 0.0))
    return 0;
  if (value >= 1.0)
    return 65535;
  return static_cast<guint16> (value * 65535.0);
}

rgb16
rgb16_of_param (const GimpRGB &color)
{
  return { color_component_to_16 (color.r), color_component_to_16 (color.g), color_component_to_16 (color.b) };
}

std::string
color_param_to_string (const GimpRGB &color)
{
  return color_to_text (rgb16_of_param (color));
}

GimpRGB
color_param_from_string (const char *text)
{
  GimpRGB rgb { 0.0, 0.0, 0.0, 1.0 };
  if (const std::optional<rgb16> color = color_from_text (text))
    {
      rgb.r = color->red / 65535.0;
      rgb.g = color->green / 65535.0;
      rgb.b = color->blue / 65535.0;
    }
  return rgb;
}

std::string
canonical_procedure_name (const std::string &name)
{
  std::string canonical = name;
  std::replace (canonical.begin (), canonical.end (), '_', '-');
  return canonical;
}

// Writing.

// The 0-based number of the next other-procedure group of the file being written.
static gint32 userdef_count = 0;

struct group_writer
{
  GKeyFile *key_file;
  const char *group;

  void integer (const char *key, gint32 value) const { g_key_file_set_integer (key_file, group, key, value); }
  void boolean (const char *key, gint32 value) const { g_key_file_set_boolean (key_file, group, key, value != 0); }
  void number (const char *key, double value) const { g_key_file_set_double (key_file, group, key, value); }
  void string (const char *key, const char *value) const { g_key_file_set_string (key_file, group, key, value); }

  void optional_string (const char *key, const std::optional<std::string> &value) const
  {
    if (value)
      string (key, value->c_str ());
  }

  void color (const char *key, const rgb16 &value) const { string (key, color_to_text (value).c_str ()); }
};

static void
write_group (GKeyFile *key_file, const resize_settings &s)
{
  const group_writer out { key_file, group_names[MANIP_RESIZE] };
  out.number ("new_w_pc", s.new_w_pc);
  out.number ("new_h_pc", s.new_h_pc);
  out.integer ("new_w_px", s.new_w_px);
  out.integer ("new_h_px", s.new_h_px);
  out.integer ("resize_mode", s.resize_mode);
  out.integer ("stretch_mode", s.stretch_mode);
  out.color ("padding_color", s.padding_color);
  out.integer ("padding_color_alpha", s.padding_color_alpha);
  out.integer ("interpolation", s.interpolation);
  out.boolean ("change_res", s.change_res);
  out.integer ("new_res_x", truncate_to_gint32 (s.new_res_x));
  out.integer ("new_res_y", truncate_to_gint32 (s.new_res_y));
}

static void
write_group (GKeyFile *key_file, const crop_settings &s)
{
  const group_writer out { key_file, group_names[MANIP_CROP] };
  out.integer ("new_w", s.new_w);
  out.integer ("new_h", s.new_h);
  out.boolean ("manual", s.manual);
  out.integer ("ratio", s.ratio);
  out.number ("custom_ratio1", s.custom_ratio1);
  out.number ("custom_ratio2", s.custom_ratio2);
  out.number ("start_pos", s.start_pos);
}

static void
write_group (GKeyFile *key_file, const fliprotate_settings &s)
{
  const group_writer out { key_file, group_names[MANIP_FLIPROTATE] };
  out.boolean ("flip_h", s.flip_h);
  out.boolean ("flip_v", s.flip_v);
  out.boolean ("rotate", s.rotate);
  out.integer ("rotation_type", s.rotation_type);
}

static void
write_group (GKeyFile *key_file, const color_settings &s)
{
  const group_writer out { key_file, group_names[MANIP_COLOR] };
  out.integer ("brightness", s.brightness);
  out.integer ("contrast", s.contrast);
  out.boolean ("levels_auto", s.levels_auto);
  out.boolean ("grayscale", s.grayscale);
  out.optional_string ("curve_file", s.curve_file);
}

static void
write_group (GKeyFile *key_file, const sharpblur_settings &s)
{
  const group_writer out { key_file, group_names[MANIP_SHARPBLUR] };
  out.integer ("amount", s.amount);
}

static void
write_group (GKeyFile *key_file, const watermark_settings &s)
{
  const group_writer out { key_file, group_names[MANIP_WATERMARK] };
  out.boolean ("mode", s.mode);
  out.string ("text", s.text.c_str ());
  if (s.font)
    {
      gchar_ptr font (pango_font_description_to_string (s.font.get ()));
      out.string ("font", font.get ());
    }
  out.color ("color", s.color);
  out.optional_string ("image_file", s.image_file);
  out.integer ("image_sizemode", s.image_sizemode);
  out.number ("image_size_percent", s.image_size_percent);
  out.integer ("opacity", truncate_to_gint32 (s.opacity));
  out.integer ("edge_distance", s.edge_distance);
  out.integer ("position", s.position);
}

static void
write_params (const group_writer &, const std::monostate &)
{
}

static void
write_params (const group_writer &out, const gif_params &p)
{
  out.boolean ("interlace", p.interlace);
}

static void
write_params (const group_writer &out, const jpeg_params &p)
{
  out.number ("quality", p.quality);
  out.number ("smoothing", p.smoothing);
  out.boolean ("entropy", p.entropy);
  out.boolean ("progressive", p.progressive);
  out.optional_string ("comment", p.comment);
  out.integer ("subsampling", p.subsampling);
  out.boolean ("baseline", p.baseline);
  out.integer ("markers", p.markers);
  out.integer ("dct", p.dct);
}

static void
write_params (const group_writer &out, const png_params &p)
{
  out.boolean ("interlace", p.interlace);
  out.integer ("compression", p.compression);
  out.boolean ("savebgc", p.savebgc);
  out.boolean ("savegamma", p.savegamma);
  out.boolean ("saveoff", p.saveoff);
  out.boolean ("savephys", p.savephys);
  out.boolean ("savetime", p.savetime);
  out.boolean ("savecomm", p.savecomm);
  out.boolean ("savetrans", p.savetrans);
}

static void
write_params (const group_writer &out, const tga_params &p)
{
  out.boolean ("rle", p.rle);
  out.integer ("origin", p.origin);
}

static void
write_params (const group_writer &out, const tiff_params &p)
{
  out.integer ("compression", p.compression);
}

static void
write_params (const group_writer &out, const webp_params &p)
{
  out.integer ("preset", p.preset);
  out.boolean ("lossless", p.lossless);
  out.number ("quality", p.quality);
  out.number ("alpha_quality", p.alpha_quality);
}

// AVIF's record is HEIF's.
static void
write_params (const group_writer &out, const heif_params &p)
{
  out.integer ("quality", p.quality);
  out.boolean ("lossless", p.lossless);
}

static void
write_group (GKeyFile *key_file, const changeformat_settings &s)
{
  const group_writer out { key_file, group_names[MANIP_CHANGEFORMAT] };
  out.integer ("format", s.format);
  // A record of another format than the step's has no keys of its own.
  if (format_params_new (s.format).index () == s.params.index ())
    std::visit ([&out] (const auto &params) { write_params (out, params); }, s.params);
}

static void
write_group (GKeyFile *key_file, const rename_settings &s)
{
  const group_writer out { key_file, group_names[MANIP_RENAME] };
  out.optional_string ("pattern", s.pattern);
}

static void
write_param (const group_writer &out, const char *key, const GimpParam &param)
{
  switch (param.type)
    {
    case GIMP_PDB_INT32: out.integer (key, param.data.d_int32); break;
    case GIMP_PDB_INT16: out.integer (key, param.data.d_int16); break;
    case GIMP_PDB_INT8: out.integer (key, param.data.d_int8); break;
    case GIMP_PDB_FLOAT: out.number (key, param.data.d_float); break;
    case GIMP_PDB_STRING:
      if (param.data.d_string)
        out.string (key, param.data.d_string);
      break;
    case GIMP_PDB_COLOR: out.string (key, color_param_to_string (param.data.d_color).c_str ()); break;
    // Arrays have no editor; images, drawables and items are filled in at run time.
    default: out.string (key, "NOT_USED"); break;
    }
}

static void
write_group (GKeyFile *key_file, const userdef_settings &s)
{
  const std::string group = "USERDEF" + std::to_string (userdef_count);
  const group_writer out { key_file, group.c_str () };
  if (s.procedure)
    out.string ("procedure", s.procedure->c_str ());
  out.integer ("num_params", static_cast<gint32> (s.params.size ()));
  for (size_t i = 0; i < s.params.size (); i++)
    write_param (out, ("PARAM" + std::to_string (i)).c_str (), s.params[i]);
  userdef_count++;
}

static void
append_manipulation_details (const manipulation &step, GKeyFile *key_file)
{
  if (step.type < 0 || step.type >= MANIP_KIND_COUNT || step.settings.index () != static_cast<size_t> (step.type))
    return;
  std::visit ([key_file] (const auto &settings) { write_group (key_file, settings); }, step.settings);
}

std::string
zorv_serialize_to_string (const manipulation_list &steps)
{
  key_file_ptr key_file (g_key_file_new (), g_key_file_free);
  g_key_file_set_list_separator (key_file.get (), ';');
  g_key_file_set_comment (key_file.get (), nullptr, nullptr, "ZORV " ZORV_VERSION "\nMANIPULATION SET DEFINITION",
                          nullptr);
  userdef_count = 0;
  for (const manipulation_ptr &step : steps)
    append_manipulation_details (*step, key_file.get ());
  gsize length = 0;
  gchar_ptr data (g_key_file_to_data (key_file.get (), &length, nullptr));
  return std::string (data.get (), length);
}

gboolean
zorv_serialize_to_file (const char *path)
{
  if (!path)
    return FALSE;
  const std::string text = zorv_serialize_to_string ();
  return g_file_set_contents (path, text.data (), static_cast<gssize> (text.size ()), nullptr);
}

// Reading.

// Reads the keys of one group. Absent keys leave their field alone; integers,
// booleans and doubles that cannot be parsed read as 0; strings that cannot be
// read (bad escapes, invalid UTF-8) and colours that cannot be parsed leave their
// field alone and are reported.
class group_reader
{
public:
  group_reader (GKeyFile *key_file, const char *group, set_read_report &report)
    : key_file_ (key_file), group_ (group), report_ (report)
  {
  }

  bool has (const char *key) const { return g_key_file_has_key (key_file_, group_, key, nullptr); }
  gint32 integer (const char *key) const { return g_key_file_get_integer (key_file_, group_, key, nullptr); }
  double number (const char *key) const { return g_key_file_get_double (key_file_, group_, key, nullptr); }

  // GLib hands back a text with a bad escape sequence as well as the error.
  std::optional<std::string> string (const char *key) const
  {
    GError *error = nullptr;
    gchar_ptr text (g_key_file_get_string (key_file_, group_, key, &error));
    if (error)
      {
        g_error_free (error);
        return std::nullopt;
      }
    if (!text)
      return std::nullopt;
    return std::string (text.get ());
  }

  // As string, telling the user about a value that is there but unreadable.
  std::optional<std::string> text (const char *key) const
  {
    std::optional<std::string> value = string (key);
    if (!value && has (key))
      warn (std::string ("the value of ") + key
            + " can't be read (no valid UTF-8 text, or a bad escape); it is not used");
    return value;
  }

  void warn (const std::string &message) const { report_.warnings.push_back (std::string (group_) + ": " + message); }
  void refuse (const std::string &message) const
  {
    if (report_.refusal.empty ())
      report_.refusal = std::string (group_) + ": " + message;
  }

  void read_int (const char *key, gint32 &field) const
  {
    if (has (key))
      field = integer (key);
  }

  void read_bool (const char *key, gint32 &field) const
  {
    if (has (key))
      field = g_key_file_get_boolean (key_file_, group_, key, nullptr) ? 1 : 0;
  }

  void read_double (const char *key, double &field) const
  {
    if (has (key))
      field = number (key);
  }

  void read_float (const char *key, float &field) const
  {
    if (has (key))
      field = narrow_to_float (number (key));
  }

  void read_string (const char *key, std::string &field) const
  {
    if (std::optional<std::string> value = text (key))
      field = std::move (*value);
  }

  void read_string (const char *key, std::optional<std::string> &field) const
  {
    if (std::optional<std::string> value = text (key))
      field = std::move (value);
  }

  void read_color (const char *key, rgb16 &field) const
  {
    const std::optional<std::string> value = text (key);
    const std::optional<rgb16> color = value ? color_from_text (value->c_str ()) : std::nullopt;
    if (color)
      field = *color;
    else if (value)
      warn (std::string (key) + " \"" + *value + "\" is no colour; it is not used");
  }

  // The value of an enumeration key, nullopt when absent; an unparsable value
  // reads as -1.
  std::optional<gint32> enumeration (const char *key) const
  {
    if (!has (key))
      return std::nullopt;
    GError *error = nullptr;
    const gint32 value = g_key_file_get_integer (key_file_, group_, key, &error);
    if (error)
      {
        g_error_free (error);
        return -1;
      }
    return value;
  }

  // An enumeration outside 0..count-1 is reported and leaves the field alone.
  void read_enum (const char *key, gint32 &field, gint32 count) const
  {
    const std::optional<gint32> value = enumeration (key);
    if (!value)
      return;
    if (*value < 0 || *value >= count)
      warn (std::string (key) + " is none of 0 to " + std::to_string (count - 1) + "; it is not used");
    else
      field = *value;
  }

private:
  GKeyFile *key_file_;
  const char *group_;
  set_read_report &report_;
};

static void
read_group (const group_reader &in, resize_settings &s)
{
  in.read_double ("new_w_pc", s.new_w_pc);
  in.read_double ("new_h_pc", s.new_h_pc);
  in.read_int ("new_w_px", s.new_w_px);
  in.read_int ("new_h_px", s.new_h_px);
  in.read_int ("resize_mode", s.resize_mode);
  in.read_int ("stretch_mode", s.stretch_mode);
  in.read_color ("padding_color", s.padding_color);
  if (in.has ("padding_color_alpha"))
    s.padding_color_alpha = static_cast<guint16> (in.integer ("padding_color_alpha"));
  in.read_int ("interpolation", s.interpolation);
  in.read_bool ("change_res", s.change_res);
  if (in.has ("new_res_x"))
    s.new_res_x = in.integer ("new_res_x");
  if (in.has ("new_res_y"))
    s.new_res_y = in.integer ("new_res_y");
}

static void
read_group (const group_reader &in, crop_settings &s)
{
  in.read_int ("new_w", s.new_w);
  in.read_int ("new_h", s.new_h);
  in.read_bool ("manual", s.manual);
  in.read_enum ("ratio", s.ratio, CROP_RATIO_CUSTOM + 1);
  in.read_float ("custom_ratio1", s.custom_ratio1);
  in.read_float ("custom_ratio2", s.custom_ratio2);
  gint32 start_pos = static_cast<gint32> (s.start_pos);
  in.read_enum ("start_pos", start_pos, 5);
  s.start_pos = static_cast<guint32> (start_pos);
}

static void
read_group (const group_reader &in, fliprotate_settings &s)
{
  in.read_bool ("flip_h", s.flip_h);
  in.read_bool ("flip_v", s.flip_v);
  in.read_bool ("rotate", s.rotate);
  in.read_int ("rotation_type", s.rotation_type);
}

static void
read_group (const group_reader &in, color_settings &s)
{
  in.read_int ("brightness", s.brightness);
  in.read_int ("contrast", s.contrast);
  in.read_bool ("levels_auto", s.levels_auto);
  in.read_bool ("grayscale", s.grayscale);
  in.read_string ("curve_file", s.curve_file);
}

static void
read_group (const group_reader &in, sharpblur_settings &s)
{
  in.read_int ("amount", s.amount);
}

static void
read_group (const group_reader &in, watermark_settings &s)
{
  in.read_bool ("mode", s.mode);
  in.read_string ("text", s.text);
  if (std::optional<std::string> font = in.text ("font"))
    s.font.reset (pango_font_description_from_string (font->c_str ()));
  in.read_color ("color", s.color);
  in.read_string ("image_file", s.image_file);
  in.read_int ("image_sizemode", s.image_sizemode);
  in.read_float ("image_size_percent", s.image_size_percent);
  if (in.has ("opacity"))
    s.opacity = static_cast<float> (in.integer ("opacity"));
  in.read_int ("edge_distance", s.edge_distance);
  in.read_enum ("position", s.position, 9);
}

static void
read_params (const group_reader &, std::monostate &)
{
}

static void
read_params (const group_reader &in, gif_params &p)
{
  in.read_bool ("interlace", p.interlace);
}

static void
read_params (const group_reader &in, jpeg_params &p)
{
  in.read_float ("quality", p.quality);
  in.read_float ("smoothing", p.smoothing);
  in.read_bool ("entropy", p.entropy);
  in.read_bool ("progressive", p.progressive);
  in.read_string ("comment", p.comment);
  in.read_int ("subsampling", p.subsampling);
  in.read_bool ("baseline", p.baseline);
  in.read_int ("markers", p.markers);
  in.read_int ("dct", p.dct);
}

static void
read_params (const group_reader &in, png_params &p)
{
  in.read_bool ("interlace", p.interlace);
  in.read_int ("compression", p.compression);
  in.read_bool ("savebgc", p.savebgc);
  in.read_bool ("savegamma", p.savegamma);
  in.read_bool ("saveoff", p.saveoff);
  in.read_bool ("savephys", p.savephys);
  in.read_bool ("savetime", p.savetime);
  in.read_bool ("savecomm", p.savecomm);
  in.read_bool ("savetrans", p.savetrans);
}

static void
read_params (const group_reader &in, tga_params &p)
{
  in.read_bool ("rle", p.rle);
  in.read_int ("origin", p.origin);
}

static void
read_params (const group_reader &in, tiff_params &p)
{
  in.read_int ("compression", p.compression);
}

static void
read_params (const group_reader &in, webp_params &p)
{
  in.read_enum ("preset", p.preset, WEBP_PRESET_COUNT);
  in.read_bool ("lossless", p.lossless);
  in.read_float ("quality", p.quality);
  in.read_float ("alpha_quality", p.alpha_quality);
}

static void
read_params (const group_reader &in, heif_params &p)
{
  in.read_int ("quality", p.quality);
  in.read_bool ("lossless", p.lossless);
}

// Parameter keys count only under a format, and then start from that format's
// defaults, so the record always matches the format. A format that is none of
// Zorv's refuses the whole set: its files would go out in a format nobody chose.
static void
read_group (const group_reader &in, changeformat_settings &s)
{
  const std::optional<gint32> format = in.enumeration ("format");
  if (!format)
    return;
  if (*format < 0 || *format >= FORMAT_COUNT)
    {
      const std::optional<std::string> text = in.string ("format");
      in.refuse ("format " + (text && g_utf8_validate (text->c_str (), -1, nullptr) ? *text : std::string ("?"))
                 + " is none of Zorv's formats (0 to " + std::to_string (FORMAT_COUNT - 1) + ")");
      return;
    }
  s.format = *format;
  s.params = format_params_new (*format);
  std::visit ([&in] (auto &params) { read_params (in, params); }, s.params);
}

static void
read_group (const group_reader &in, rename_settings &s)
{
  in.read_string ("pattern", s.pattern);
}

std::optional<std::string>
userdef_rejection (const std::string &procedure, gint64 num_params, const procedure_checks &checks,
                   const gimp_param_array *stored)
{
  if (g_str_has_prefix (procedure.c_str (), "plug-in-zorv"))
    return procedure + " is Zorv's own procedure";
  // Every procedure a step may run takes a run mode at least.
  if (num_params <= 0 || num_params > G_MAXINT32)
    return procedure + " with num_params " + std::to_string (num_params);
  // Each look-up asks GIMP: the definitions are fetched once for every check.
  std::vector<pdb_param_info> args;
  for (gint32 i = 0; i < num_params; i++)
    {
      args.push_back (checks.param_info (procedure.c_str (), i));
      const GimpPDBArgType type = args.back ().type;
      if (type == GIMP_PDB_END && i == 0)
        return procedure + " is unknown to GIMP";
      if (type == GIMP_PDB_END)
        return procedure + " takes " + std::to_string (i) + " arguments, not " + std::to_string (num_params);
      if (!pdb_arg_type_is_accepted (type))
        return "argument " + std::to_string (i) + " of " + procedure + " is of a type Zorv cannot supply";
      if (stored && (*stored)[static_cast<size_t> (i)].type != type)
        return "argument " + std::to_string (i) + " of " + procedure + " is of type " + std::to_string (type)
               + ", the step holds type " + std::to_string ((*stored)[static_cast<size_t> (i)].type);
    }
  args.push_back (checks.param_info (procedure.c_str (), static_cast<int> (num_params)));
  if (args.back ().type != GIMP_PDB_END)
    return procedure + " takes more than " + std::to_string (num_params) + " arguments";
  const param_lookup fetched = [&args] (const char *, int index) {
    return index >= 0 && static_cast<size_t> (index) < args.size () ? args[static_cast<size_t> (index)]
                                                                      : pdb_param_info { GIMP_PDB_END, "", "" };
  };
  const std::optional<pdb_proc_summary> summary
    = checks.summary ? checks.summary (procedure.c_str ()) : std::nullopt;
  if (std::optional<std::string> danger = procedure_danger (procedure, summary, fetched))
    return danger;
  if (is_saving_procedure (procedure))
    return saving_output_problem (procedure, fetched);
  if (!checks.in_catalogue (procedure))
    return procedure + " is not among the procedures Zorv offers";
  return std::nullopt;
}

static void
read_param (const group_reader &in, const char *key, GimpPDBArgType type, gimp_param_array &params, size_t i)
{
  GimpParam &param = params[i];
  param.type = type;
  switch (type)
    {
    case GIMP_PDB_INT32: param.data.d_int32 = in.integer (key); break;
    case GIMP_PDB_INT16:
      param.data.d_int16 = static_cast<gint16> (static_cast<guint16> (in.integer (key)));
      break;
    case GIMP_PDB_INT8: param.data.d_int8 = static_cast<guint8> (in.integer (key)); break;
    case GIMP_PDB_FLOAT: param.data.d_float = in.number (key); break;
    case GIMP_PDB_STRING:
      {
        const std::optional<std::string> text = in.text (key);
        params.set_string (i, text ? text->c_str () : nullptr);
        break;
      }
    case GIMP_PDB_COLOR:
      {
        const std::optional<std::string> text = in.text (key);
        param.data.d_color = color_param_from_string (text ? text->c_str () : nullptr);
        break;
      }
    // Images, drawables and items are filled in when the step runs.
    default: break;
    }
}

static void
report_ignored (set_read_report &report, const char *group, const std::string &reason)
{
  report.warnings.push_back (std::string ("Ignoring ") + group + ": " + reason);
}

// The step of an other-procedure group, or nullptr when the group is dropped. A
// group without a procedure is a step whose procedure was never chosen.
static manipulation_ptr
read_userdef (const group_reader &in, const char *group, const procedure_checks &checks, set_read_report &report)
{
  manipulation_ptr step = manipulation_userdef_new ();
  if (!in.has ("procedure"))
    return step;
  const std::optional<std::string> name = in.string ("procedure");
  auto &settings = step->get<userdef_settings> ();
  if (!checks.param_info)
    {
      if (name)
        settings.procedure = canonical_procedure_name (*name);
      return step;
    }
  if (!name)
    {
      report_ignored (report, group, "its procedure name cannot be read");
      return nullptr;
    }
  const std::string procedure = canonical_procedure_name (*name);
  if (!in.has ("num_params"))
    {
      report_ignored (report, group, procedure + " without num_params");
      return nullptr;
    }
  const gint32 num_params = in.integer ("num_params");
  if (std::optional<std::string> reason = userdef_rejection (procedure, num_params, checks))
    {
      report_ignored (report, group, *reason);
      return nullptr;
    }

  settings.procedure = procedure;
  settings.params = gimp_param_array (static_cast<size_t> (num_params));
  for (gint32 i = 0; i < num_params; i++)
    read_param (in, ("PARAM" + std::to_string (i)).c_str (), checks.param_info (procedure.c_str (), i).type,
                settings.params, static_cast<size_t> (i));
  return step;
}

// The number after "USERDEF", read as "%d" would (leading blanks and a sign
// allowed, trailing text ignored) but without overflow.
static std::optional<gint32>
parse_userdef_number (const char *text)
{
  gchar *end = nullptr;
  errno = 0;
  const gint64 number = g_ascii_strtoll (text, &end, 10);
  if (end == text || errno == ERANGE || number < G_MININT32 || number > G_MAXINT32)
    return std::nullopt;
  return static_cast<gint32> (number);
}

static manipulation_ptr
read_step (GKeyFile *key_file, const char *group, const procedure_checks &checks, set_read_report &report)
{
  for (gint32 kind = 0; kind < MANIP_USERDEF; kind++)
    if (std::strcmp (group, group_names[kind]) == 0)
      {
        manipulation_ptr step = manipulation_new (kind);
        const group_reader in (key_file, group, report);
        std::visit (
          [&in] (auto &settings) {
            if constexpr (!std::is_same_v<std::decay_t<decltype (settings)>, userdef_settings>)
              read_group (in, settings);
          },
          step->settings);
        return step;
      }

  const std::optional<gint32> number
    = g_str_has_prefix (group, "USERDEF") ? parse_userdef_number (group + std::strlen ("USERDEF")) : std::nullopt;
  if (!number)
    {
      report_ignored (report, g_utf8_validate (group, -1, nullptr) ? group : "a group",
                      "no step of Zorv has that name");
      return nullptr;
    }
  const std::string name = "USERDEF" + std::to_string (*number);
  if (!g_key_file_has_group (key_file, name.c_str ()))
    return nullptr;
  return read_userdef (group_reader (key_file, name.c_str (), report), name.c_str (), checks, report);
}

// Warnings and the refusal of a reading for no one's report go to the console.
static void
print_report (const set_read_report &report)
{
  for (const std::string &warning : report.warnings)
    std::printf ("%s\n", warning.c_str ());
  if (!report.refusal.empty ())
    std::printf ("%s\n", report.refusal.c_str ());
  std::fflush (stdout);
}

bool
zorv_parse_set (const std::string &text, manipulation_list &steps, const procedure_checks &checks,
                set_read_report *report)
{
  set_read_report own_report;
  set_read_report &told = report ? *report : own_report;
  key_file_ptr key_file (g_key_file_new (), g_key_file_free);
  g_key_file_set_list_separator (key_file.get (), ';');
  bool read_any = false;
  if (g_key_file_load_from_data (key_file.get (), text.data (), text.size (), G_KEY_FILE_NONE, nullptr))
    {
      strv_ptr groups (g_key_file_get_groups (key_file.get (), nullptr));
      manipulation_list read;
      for (gchar **group = groups.get (); group && *group; group++)
        if (manipulation_ptr step = read_step (key_file.get (), *group, checks, told))
          read.push_back (std::move (step));
      read_any = !read.empty () && told.refusal.empty ();
      if (read_any)
        steps = std::move (read);
    }
  if (!report)
    print_report (own_report);
  return read_any;
}

bool
zorv_read_set_file (const char *path, manipulation_list &steps, const procedure_checks &checks,
                    set_read_report *report)
{
  const std::optional<std::string> text = read_regular_file (path);
  return text && zorv_parse_set (*text, steps, checks, report);
}

static bool
in_gimp_catalogue (const std::string &procedure)
{
  init_supported_procedures ();
  return std::find (zorv_supported_procedures.begin (), zorv_supported_procedures.end (), procedure)
         != zorv_supported_procedures.end ();
}

const procedure_checks &
gimp_procedure_checks ()
{
  static const procedure_checks checks { pdb_proc_get_param_info, in_gimp_catalogue, pdb_proc_get_summary };
  return checks;
}

const procedure_checks &
unchecked_procedures ()
{
  static const procedure_checks checks {};
  return checks;
}

gboolean
zorv_deserialize_from_file (const char *path)
{
  return zorv_read_set_file (path, zorv_selected_manipulations);
}
