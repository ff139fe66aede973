/*
 * Turns a list of manipulation steps into GLib key file text and back. Writing visits each step's
 * settings variant, and an overload of write_group lays out its group from the declared fields.
 * Reading indexes the text's lines for messages, then hands the groups in file order to read_step,
 * which fills a new step through a group_reader. Warnings go straight to the report while refusals
 * are collected apart, and the caller's list is replaced only when a step was read and nothing was
 * refused. Procedure steps are judged through a procedure_checks argument, so sets can also be
 * read without asking GIMP.
 */
#include "model/setfile.hpp"

#include "model/settings-fields.hpp"

#include "util/regular-file.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <type_traits>

// Group names follow the kind numbers, and the settings variant is in the same order.
static_assert (std::is_same_v<std::variant_alternative_t<MANIP_RESIZE, manipulation_settings>, resize_settings>);
// The code relies on this order in both directions: kind_of_settings returns a variant index as a
// kind number, and append_manipulation_details compares settings.index () with the step's type. A
// new kind needs its record at the same position in the variant.
static_assert (std::is_same_v<std::variant_alternative_t<MANIP_USERDEF, manipulation_settings>, userdef_settings>);

using key_file_ptr = std::unique_ptr<GKeyFile, decltype (&g_key_file_free)>;

// The kind whose settings record is R.
template <typename R, size_t I = 0>
static constexpr gint32
kind_of_settings ()
{
  // Ends the recursion with -1 for a type the variant does not hold. As this is if constexpr, the
  // later branches are discarded here, so no alternative past the end of the variant is asked for.
  if constexpr (I >= std::variant_size_v<manipulation_settings>)
    return -1;
  else if constexpr (std::is_same_v<R, std::variant_alternative_t<I, manipulation_settings>>)
    return static_cast<gint32> (I);
  else
    return kind_of_settings<R, I + 1> ();
}

// Number conversions.

gint32
truncate_to_gint32 (double value)
{
  // NaN goes first because it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan (value))
    return 0;
  // Both limits are exact as doubles, so comparing before the cast keeps each converted value in
  // range: 1e12 gives G_MAXINT32, while -2.7 passes through and becomes -2.
  if (value <= G_MININT32)
    return G_MININT32;
  if (value >= G_MAXINT32)
    return G_MAXINT32;
  return static_cast<gint32> (value);
}

// Converting a finite double beyond float's range is undefined, so such values are turned into
// infinities by hand. NaN fails both tests and stays NaN through the cast.
float
narrow_to_float (double value)
{
  if (value > FLT_MAX)
    return std::numeric_limits<float>::infinity ();
  if (value < -FLT_MAX)
    return -std::numeric_limits<float>::infinity ();
  return static_cast<float> (value);
}

// Scales a 0..1 component to 0..65535, clamping at both ends. The fraction is cut, not rounded:
// 0.5 gives 32767.5 and so 32767.
static guint16
color_component_to_16 (double value)
{
  // Written as a negation so that NaN gives 0 too, instead of reaching the cast.
  if (!(value > 0.0))
    return 0;
  if (value >= 1.0)
    return 65535;
  return static_cast<guint16> (value * 65535.0);
}

// Alpha is dropped here, as rgb16 is built from three components; color_param_from_string puts
// back an alpha of 1.0.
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

// Text that names no colour leaves the starting value, opaque black, and no error is reported to
// the caller.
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

// Brings both spellings to one, so plug_in_blur becomes plug-in-blur. read_userdef does this
// before userdef_rejection, whose prefix test and look-ups compare names literally.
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

// Ties the setters to one group. Both pointers are borrowed, so the key file and the group's name
// must outlive the writer.
struct group_writer
{
  GKeyFile *key_file;
  const char *group;

  void integer (const char *key, gint32 value) const { g_key_file_set_integer (key_file, group, key, value); }
  void number (const char *key, double value) const { g_key_file_set_double (key_file, group, key, value); }
  void string (const char *key, const char *value) const { g_key_file_set_string (key_file, group, key, value); }
};

// Texts, colours and fonts are written escaped, numbers and booleans as they are.
template <typename R>
static void
write_fields (const group_writer &out, const R &record)
{
  // A field for which value_text gives nothing is left out of the file, and on reading an absent
  // key leaves the default in place.
  for (const setting_field<R> &field : fields_of<R> ())
    if (const std::optional<std::string> text = value_text (record, field))
      {
        const setting_type type = field.declaration.type;
        // g_key_file_set_string escapes new lines, tabs, backslashes and leading spaces, which the
        // reader's g_key_file_get_string undoes. g_key_file_set_value stores its text unchanged,
        // so it suits only text that needs no escaping.
        if (type == setting_type::text || type == setting_type::color || type == setting_type::font)
          out.string (field.declaration.key, text->c_str ());
        else
          g_key_file_set_value (out.key_file, out.group, field.declaration.key, text->c_str ());
      }
}

// Serves the kinds whose record maps directly onto one group; the group name follows from the
// record's type. CHANGEFORMAT and the procedure steps have overloads of their own, which win over
// this template.
template <typename R>
static void
write_group (GKeyFile *key_file, const R &s)
{
  const group_writer out { key_file, group_name (kind_of_settings<R> ()) };
  write_fields (out, s);
}

// Formats without settings hold std::monostate. std::visit needs a callable for that alternative
// too, and this overload keeps it away from the template, which would ask for its field table.
static void
write_params (const group_writer &, const std::monostate &)
{
}

template <typename P>
static void
write_params (const group_writer &out, const P &p)
{
  write_fields (out, p);
}

// AVIF's record is HEIF's.
static void
write_params (const group_writer &out, const avif_params &p)
{
  // The explicit argument selects HEIF's field table; deduction would look for one belonging to
  // avif_params.
  write_fields<heif_params> (out, p);
}

static void
write_group (GKeyFile *key_file, const changeformat_settings &s)
{
  const group_writer out { key_file, group_name (MANIP_CHANGEFORMAT) };
  // Written even for a format without settings, because on reading the parameter keys count only
  // when format is present.
  out.integer ("format", s.format);
  // A record of another format than the step's has no keys of its own.
  if (format_params_new (s.format).index () == s.params.index ())
    std::visit ([&out] (const auto &params) { write_params (out, params); }, s.params);
  // Written only when chosen: a set that keeps everything is written as before.
  if (s.strip_metadata != STRIP_METADATA_NONE)
    out.integer ("strip_metadata", s.strip_metadata);
}

// Stores one argument under the setter that matches its type, which read_param mirrors. A null
// string writes no key at all, and the absent key is read back as a null string, so null and empty
// text stay distinct.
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

// Writes one procedure step under the next free number. The number counts procedure steps and not
// positions in the set: resize, procedure, crop, procedure gives USERDEF0 and USERDEF1.
static void
write_group (GKeyFile *key_file, const userdef_settings &s)
{
  // Kept in a variable of its own because the writer below holds a pointer into it.
  const std::string group = "USERDEF" + std::to_string (userdef_count);
  const group_writer out { key_file, group.c_str () };
  // A step whose procedure was not chosen yet gets no procedure key, which read_userdef takes as
  // the same state.
  if (s.procedure)
    out.string ("procedure", s.procedure->c_str ());
  // Taken from the array itself, so the count agrees with the PARAM keys numbered from 0 below.
  out.integer ("num_params", static_cast<gint32> (s.params.size ()));
  for (size_t i = 0; i < s.params.size (); i++)
    write_param (out, ("PARAM" + std::to_string (i)).c_str (), s.params[i]);
  userdef_count++;
}

// Picks the write_group overload by the record the step holds. A step with an unknown type, or
// with a record of another kind than its type, is left out: the group is named after the record,
// so writing it would produce a step of a different kind.
static void
append_manipulation_details (const manipulation &step, GKeyFile *key_file)
{
  if (step.type < 0 || step.type >= MANIP_KIND_COUNT || step.settings.index () != static_cast<size_t> (step.type))
    return;
  std::visit ([key_file] (const auto &settings) { write_group (key_file, settings); }, step.settings);
}

// The folder a set file at path lies in, as an absolute path.
static std::string
folder_of_file (const char *path)
{
  // With a null base GLib resolves against the working folder: sets/a.zorv, written from /work,
  // gives /work/sets. Relative image and curve paths are later measured from this folder.
  gchar_ptr file (g_canonicalize_filename (path, nullptr));
  gchar_ptr folder (g_path_get_dirname (file.get ()));
  return folder.get ();
}

// path relative to folder when it lies under it, else path as it is.
static std::optional<std::string>
relative_to (const std::optional<std::string> &path, const std::string &folder)
{
  // A path that is already relative is kept as it stands, as is everything when no folder is
  // known.
  if (!path || folder.empty () || !g_path_is_absolute (path->c_str ()))
    return path;
  // Both sides are made canonical before they are compared, so that parts such as . and .. do not
  // hide a common start.
  gchar_ptr file (g_canonicalize_filename (path->c_str (), nullptr));
  gchar_ptr base (g_canonicalize_filename (folder.c_str (), nullptr));
  // The closing slash makes the comparison stop at a folder boundary. With folder /data/sets,
  // /data/sets/img/logo.png becomes img/logo.png, while /data/sets-old/logo.png does not match and
  // stays absolute. The root folder already ends in a slash and gets no second one.
  const std::string prefix = std::string (base.get ()) + (g_str_has_suffix (base.get (), "/") ? "" : "/");
  if (!g_str_has_prefix (file.get (), prefix.c_str ()))
    return path;
  return std::string (file.get () + prefix.size ());
}

// The step as the set file in folder stores it.
static manipulation
stored_in (const manipulation &step, const std::string &folder)
{
  // The paths are changed in a copy, so the step in memory keeps its absolute path and still works
  // from any folder.
  manipulation stored = step;
  if (auto *mark = std::get_if<watermark_settings> (&stored.settings))
    mark->image_file = relative_to (mark->image_file, folder);
  if (auto *color = std::get_if<color_settings> (&stored.settings))
    color->curve_file = relative_to (color->curve_file, folder);
  return stored;
}

// Gives the whole set as key file text, with groups in list order. An empty set_folder means the
// text belongs to no place on disk, so paths are written as the steps hold them.
std::string
zorv_serialize_to_string (const manipulation_list &steps, const std::string &set_folder)
{
  key_file_ptr key_file (g_key_file_new (), g_key_file_free);
  g_key_file_set_list_separator (key_file.get (), ';');
  // A null group and key put the comment at the top of the file. GLib adds the # to both of its
  // lines.
  g_key_file_set_comment (key_file.get (), nullptr, nullptr, "ZORV " ZORV_VERSION "\nMANIPULATION SET DEFINITION",
                          nullptr);
  // The counter outlives a call, so it has to restart before the first step; otherwise a second
  // set would begin at the number where the previous one ended. It is shared by the whole file, so
  // two sets can't be serialized at the same time.
  userdef_count = 0;
  for (const manipulation_ptr &step : steps)
    append_manipulation_details (set_folder.empty () ? *step : stored_in (*step, set_folder), key_file.get ());
  gsize length = 0;
  gchar_ptr data (g_key_file_to_data (key_file.get (), &length, nullptr));
  return std::string (data.get (), length);
}

// Saves the steps currently selected in the program, through the overload that takes a list.
gboolean
zorv_serialize_to_file (const char *path)
{
  return zorv_serialize_to_file (zorv_selected_manipulations, path);
}

// Returns FALSE for a null path and when the file cannot be written. g_file_set_contents replaces
// the file through a temporary one, so readers don't meet a half-written set.
gboolean
zorv_serialize_to_file (const manipulation_list &steps, const char *path)
{
  if (!path)
    return FALSE;
  const std::string text = zorv_serialize_to_string (steps, folder_of_file (path));
  return g_file_set_contents (path, text.data (), static_cast<gssize> (text.size ()), nullptr);
}

// Reading.

// Where each group and key stands in the text, for the messages: GLib's key
// file keeps no line numbers. A key given twice counts where GLib takes it from,
// its last line.
class line_index
{
public:
  // Walks the text once, separately from GLib's own parse, remembering which group it is in. The
  // line numbers start at 1.
  explicit line_index (const std::string &text)
  {
    int number = 0;
    std::string group;
    // The added newline ends the last line even when the text does not.
    std::string pending = text + "\n";
    for (const std::string &line : take_lines (pending))
      {
        // Counted before the skips below, so blank lines and comments still move the numbers on.
        number++;
        const size_t start = line.find_first_not_of (" \t");
        if (start == std::string::npos || line[start] == '#')
          continue;
        if (line[start] == '[')
          {
            // A header without its closing bracket takes the rest of the line as the name.
            const size_t end = line.find (']', start);
            group = line.substr (start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
            // emplace leaves an existing entry alone, so a group opened twice is reported at its
            // first header. Keys are assigned instead, which keeps the last line.
            groups_.emplace (group, number);
            continue;
          }
        const size_t equals = line.find ('=', start);
        if (equals == std::string::npos)
          continue;
        std::string key = line.substr (start, equals - start);
        // Drops the blanks before the equals sign, so "quality = 85" is stored as quality, the
        // name GLib gives the key. For an empty key, npos + 1 is 0 and the erase does nothing
        // harmful.
        key.erase (key.find_last_not_of (" \t") + 1);
        keys_[{ group, key }] = number;
      }
  }

  // Line numbers begin at 1, so 0 stands for a group that was not found.
  int group (const std::string &name) const
  {
    const auto found = groups_.find (name);
    return found == groups_.end () ? 0 : found->second;
  }

  // A key that is not in the text falls back to the line of its group, so a message about it still
  // points to the right part of the file.
  int key (const std::string &group, const std::string &key) const
  {
    const auto found = keys_.find ({ group, key });
    return found == keys_.end () ? this->group (group) : found->second;
  }

private:
  std::map<std::string, int> groups_;
  std::map<std::pair<std::string, std::string>, int> keys_;
};

// Texts with the number of the line of the file they are about.
using numbered_lines = std::vector<std::pair<int, std::string>>;

static std::string
line_prefix (int line)
{
  return printf_string (_("line %d: "), line);
}

// A text of the file fit for a message.
static std::string
shown (const char *text)
{
  // GLib returns null for a value it cannot find. Bytes that are not UTF-8 are replaced, as the
  // message may be shown in a window that requires valid text.
  if (!text)
    return "";
  gchar_ptr valid (g_utf8_make_valid (text, -1));
  return valid.get ();
}

// The number of single-character edits from a to b.
static size_t
edit_distance (const std::string &a, const std::string &b)
{
  // One row of the edit distance table is enough: after round i, row[j] is the distance from the
  // first i bytes of a to the first j bytes of b. It starts as the cost of building b from
  // nothing.
  std::vector<size_t> row (b.size () + 1);
  for (size_t j = 0; j <= b.size (); j++)
    row[j] = j;
  for (size_t i = 1; i <= a.size (); i++)
    {
      // Holds the previous round's row[j - 1], which the inner loop overwrites before it is needed
      // for a replacement.
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size (); j++)
        {
          const size_t above = row[j];
          // The three choices are a deletion, an insertion, and a replacement that is free for
          // equal letters. Case is ignored for ASCII, so resize and RESIZE are at distance 0, and
          // qualty and quality at 1.
          row[j] = std::min ({ row[j] + 1, row[j - 1] + 1,
                               diagonal + (g_ascii_tolower (a[i - 1]) == g_ascii_tolower (b[j - 1]) ? 0 : 1) });
          diagonal = above;
        }
    }
  return row[b.size ()];
}

// The known name nearest to name, when one is near.
static std::optional<std::string>
suggestion (const std::string &name, const std::vector<std::string> &known)
{
  const std::string *best = nullptr;
  size_t best_distance = 0;
  for (const std::string &candidate : known)
    {
      const size_t distance = edit_distance (name, candidate);
      // The strict comparison keeps the earlier of two equally near names, so the order of known
      // settles ties.
      if (!best || distance < best_distance)
        {
          best = &candidate;
          best_distance = distance;
        }
    }
  // Two edits are allowed for short names and a third of the length for longer ones: qualty, with
  // 6 letters, allows 2, and a name of 12 letters allows 4. Beyond that a suggestion would be a
  // guess.
  if (!best || best_distance > std::max<size_t> (2, name.size () / 3))
    return std::nullopt;
  return *best;
}

// Reads the keys of one group. Absent keys leave their field alone; a value of
// the wrong type or outside its range refuses the set; unknown keys and keys
// the group's mode ignores are warnings. Every message names its line.
class group_reader
{
public:
  // Everything passed in is borrowed and must outlive the reader. The methods are const yet still
  // add messages, because they write through these references.
  group_reader (GKeyFile *key_file, const char *group, const line_index &lines, set_read_report &report,
                numbered_lines &refusals)
    : key_file_ (key_file), group_ (group), lines_ (lines), report_ (report), refusals_ (refusals)
  {
  }

  bool has (const char *key) const { return g_key_file_has_key (key_file_, group_, key, nullptr); }
  // This and number give 0 for a key that is absent or cannot be parsed, without a message. They
  // serve the procedure groups; declared settings go through the checked functions below.
  gint32 integer (const char *key) const { return g_key_file_get_integer (key_file_, group_, key, nullptr); }
  double number (const char *key) const { return g_key_file_get_double (key_file_, group_, key, nullptr); }

  // GLib hands back a text with a bad escape sequence as well as the error.
  std::optional<std::string> string (const char *key) const
  {
    GError *error = nullptr;
    gchar_ptr text (g_key_file_get_string (key_file_, group_, key, &error));
    // The error has to be tested before the text, since a value with a bad escape would otherwise
    // be accepted.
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
    // An absent key is no reason for a warning, so has tells it apart from a value that could not
    // be read.
    if (!value && has (key))
      warn (key, printf_string (_("[%s] the value of %s can't be read (no valid UTF-8 text, or a bad escape); it is "
                                  "not used"),
                                group_, key));
    return value;
  }

  std::vector<std::string> keys () const
  {
    std::vector<std::string> names;
    strv_ptr keys (g_key_file_get_keys (key_file_, group_, nullptr, nullptr));
    // The array is null when GLib finds no such group, which gives an empty list.
    for (gchar **key = keys.get (); key && *key; key++)
      names.emplace_back (*key);
    return names;
  }

  void warn_group (const std::string &message) const
  {
    report_.warnings.push_back (line_prefix (lines_.group (group_)) + message);
  }

  void warn (const char *key, const std::string &message) const
  {
    report_.warnings.push_back (line_prefix (lines_.key (group_, key)) + message);
  }

  // Refuses the set for key's value with message, "[CHANGEFORMAT] quality=500 is
  // outside 0 to 100", which the line number goes before.
  void refuse (const char *key, const std::string &message) const
  {
    // The number is stored beside the message as well as in it, so that in_line_order can sort
    // without parsing text.
    const int line = lines_.key (group_, key);
    refusals_.emplace_back (line, line_prefix (line) + message);
  }

  // key's value as the file holds it, for a refusal.
  std::string raw_value (const char *key) const
  {
    // The value is fetched without undoing escapes, so the message shows what stands in the file
    // even where the escape itself is the trouble.
    gchar_ptr raw (g_key_file_get_value (key_file_, group_, key, nullptr));
    return shown (raw.get ());
  }

  // format must take five strings in this order: group, key, value, lower bound, upper bound.
  void refuse_outside (const setting_declaration &setting, const char *format) const
  {
    refuse (setting.key, printf_string (format, group_, setting.key, raw_value (setting.key).c_str (),
                                        range_bound_text (setting.lower).c_str (),
                                        range_bound_text (setting.upper).c_str ()));
  }

  void refuse_choice (const setting_declaration &setting) const
  {
    refuse (setting.key, printf_string (_("[%s] %s=%s is none of %s"), group_, setting.key,
                                        raw_value (setting.key).c_str (), allowed_values_text (setting).c_str ()));
  }

  // A checked integer setting; nullopt when absent or refused.
  std::optional<gint64> checked_integer (const setting_declaration &setting) const
  {
    // Parsed as 64 bits so that a number too large for the field is still recognised as a number:
    // 3000000000 for a limit of 100 is reported as outside the range, not as unreadable.
    GError *error = nullptr;
    const gint64 value = g_key_file_get_int64 (key_file_, group_, setting.key, &error);
    if (error)
      {
        g_error_free (error);
        // The message states what is allowed, which is a list for a setting with choices and a
        // range for one without.
        if (setting.choices.empty ())
          refuse_outside (setting, _("[%s] %s=%s is not a whole number from %s to %s"));
        else
          refuse_choice (setting);
        return std::nullopt;
      }
    if (!setting.choices.empty () && !choice_name (setting, static_cast<gint32> (value)))
      {
        refuse_choice (setting);
        return std::nullopt;
      }
    // Both bounds are allowed: with 0 to 100, 100 is kept and 101 is refused.
    if (setting.choices.empty () && (value < setting.lower || value > setting.upper))
      {
        refuse_outside (setting, _("[%s] %s=%s is outside %s to %s"));
        return std::nullopt;
      }
    return value;
  }

  // A whole-number setting is truncated before its range is checked, so what
  // is kept is what the writer writes back.
  std::optional<double> checked_number (const setting_declaration &setting) const
  {
    GError *error = nullptr;
    // On an error the value is still a number, 0, so the error is what decides below.
    double value = g_key_file_get_double (key_file_, group_, setting.key, &error);
    if (!error && setting.type == setting_type::whole_number)
      value = std::trunc (value);
    if (error)
      {
        g_error_free (error);
        refuse_outside (setting, _("[%s] %s=%s is not a number from %s to %s"));
        return std::nullopt;
      }
    // Written as a negation so that NaN, which g_ascii_strtod accepts as text, is refused: it
    // fails both comparisons. A whole-number setting given as 100.7 was cut to 100 before this and
    // passes an upper bound of 100.
    if (!(value >= setting.lower && value <= setting.upper))
      {
        refuse_outside (setting, _("[%s] %s=%s is outside %s to %s"));
        return std::nullopt;
      }
    return value;
  }

  std::optional<bool> checked_boolean (const setting_declaration &setting) const
  {
    GError *error = nullptr;
    const gboolean value = g_key_file_get_boolean (key_file_, group_, setting.key, &error);
    // FALSE is also what GLib returns on failure, so the value means nothing until the error has
    // been ruled out.
    if (error)
      {
        g_error_free (error);
        refuse (setting.key, printf_string (_("[%s] %s=%s is not true or false"), group_, setting.key,
                                            raw_value (setting.key).c_str ()));
        return std::nullopt;
      }
    return value != FALSE;
  }

  // Unlike text, which warns and goes on, an unreadable value of a declared setting refuses the
  // set. Call it only for a key that is present, since an absent one would be refused too.
  std::optional<std::string> checked_text (const setting_declaration &setting) const
  {
    std::optional<std::string> value = string (setting.key);
    if (!value)
      refuse (setting.key, printf_string (_("[%s] %s=%s can't be read (no valid UTF-8 text, or a bad escape)"), group_,
                                          setting.key, raw_value (setting.key).c_str ()));
    return value;
  }

  // Copies one key into its member, if the key is there. A refused value leaves the member as it
  // was; reading goes on, so that one pass can report the other refusals as well.
  template <typename R> void read_field (const setting_field<R> &field, R &record) const
  {
    const setting_declaration &setting = field.declaration;
    if (!has (setting.key))
      return;
    // field.member is a variant of member pointers, so the lambda is compiled once for each member
    // type. Texts, colours and fonts are told apart by that type; for the remaining ones the
    // declared type decides at run time, because the C++ type alone does not say whether a number
    // stands for a boolean or a choice.
    std::visit (
      [this, &setting, &record] (auto member) {
        using M = std::decay_t<decltype (record.*member)>;
        M &target = record.*member;
        if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>)
          {
            if (std::optional<std::string> value = checked_text (setting))
              target = std::move (*value);
          }
        else if constexpr (std::is_same_v<M, rgb16>)
          {
            const std::optional<std::string> value = checked_text (setting);
            // checked_text has already refused this value, and going on would refuse it a second
            // time as a colour.
            if (!value)
              return;
            if (const std::optional<rgb16> color = color_from_text (value->c_str ()))
              target = *color;
            else
              refuse (setting.key,
                      printf_string (_("[%s] %s=%s is no colour (\"#\" and 12 hexadecimal digits, or a colour name)"),
                                     group_, setting.key, raw_value (setting.key).c_str ()));
          }
        else if constexpr (std::is_same_v<M, font_description_ptr>)
          {
            // Pango makes a description out of whatever text it gets, so only unreadable text is
            // refused here.
            if (const std::optional<std::string> value = checked_text (setting))
              target.reset (pango_font_description_from_string (value->c_str ()));
          }
        else if (setting.type == setting_type::boolean)
          {
            if (const std::optional<bool> value = checked_boolean (setting))
              target = static_cast<M> (*value ? 1 : 0);
          }
        else if (setting.type == setting_type::integer)
          {
            if (const std::optional<gint64> value = checked_integer (setting))
              target = static_cast<M> (*value);
          }
        else if (const std::optional<double> value = checked_number (setting))
          target = static_cast<M> (*value);
      },
      field.member);
  }

  // Reads every declared key of R into record, then tells about keys whose
  // values differ from the defaults while their mode key does not select them.
  template <typename R> void read_fields (R &record) const
  {
    // All fields are read before any mode is looked at, since a mode key may be declared after the
    // keys that depend on it.
    for (const setting_field<R> &field : fields_of<R> ())
      read_field (field, record);
    const R defaults {};
    for (const setting_field<R> &field : fields_of<R> ())
      {
        const setting_condition &when = field.declaration.used_when;
        // A value equal to the default stays silent. The writer stores the unused keys of a step
        // too, so without this test a set that was just saved could give a warning for each of
        // them.
        if (!when.key || !has (field.declaration.key) || value_text (record, field) == value_text (defaults, field))
          continue;
        // The mode is looked up in the same record, so when its key is absent from the file its
        // default value counts. With resize_mode=0 in the file, new_w_px=1280 gives the warning
        // that it is used only with resize_mode=1 or 2.
        for (const setting_field<R> &mode : fields_of<R> ())
          if (std::strcmp (mode.declaration.key, when.key) == 0)
            {
              const gint64 value = integer_value (record, mode);
              if (std::find (when.values.begin (), when.values.end (), value) == when.values.end ())
                warn (field.declaration.key, printf_string (_("[%s] %s is used only with %s"), group_,
                                                            field.declaration.key,
                                                            mode_text (mode.declaration, when.values).c_str ()));
            }
      }
  }

  // Keys that are none of known: a warning each, with the nearest known key.
  // elsewhere may tell about a key known to another mode; suggestions
  // default to known.
  void warn_unknown_keys (const std::vector<std::string> &known,
                          const std::function<std::optional<std::string> (const std::string &)> &elsewhere
                          = nullptr,
                          const std::vector<std::string> &suggestions = {}) const
  {
    for (const std::string &key : keys ())
      {
        if (std::find (known.begin (), known.end (), key) != known.end ())
          continue;
        // Asked before the spelling check because suggestions may contain the very same key: a key
        // of another format would be at distance 0 and the message would propose the name already
        // written.
        if (std::optional<std::string> other = elsewhere ? elsewhere (key) : std::nullopt)
          warn (key.c_str (), *other);
        else if (const std::optional<std::string> near = suggestion (key, suggestions.empty () ? known : suggestions))
          warn (key.c_str (), printf_string (_("%s: unknown key of [%s]; did you mean %s?"), shown (key.c_str ()).c_str (),
                                             group_, near->c_str ()));
        else
          warn (key.c_str (), printf_string (_("%s: unknown key of [%s]"), shown (key.c_str ()).c_str (), group_));
      }
  }

  // "resize_mode=1 or 2", "change_res=true".
  static std::string mode_text (const setting_declaration &mode, const std::vector<gint32> &values)
  {
    // Booleans are held as 0 and 1 in the condition but appear in the file as true and false, so
    // the message uses those words.
    const auto value_text = [&mode] (gint32 value) {
      return mode.type == setting_type::boolean ? std::string (value ? "true" : "false") : std::to_string (value);
    };
    std::string text = std::string (mode.key) + "=";
    // The last value is left for the end, where it is joined with "or": the values 1, 2, 3 build
    // "resize_mode=1, 2" here and then "resize_mode=1, 2 or 3". A single value skips the loop and
    // is appended directly.
    for (size_t i = 0; i + 1 < values.size (); i++)
      text += (i > 0 ? ", " : "") + value_text (values[i]);
    if (values.size () < 2)
      return values.empty () ? text : text + value_text (values.back ());
    // TRANSLATORS: the last two values a key is used with, as in "resize_mode=1, 2 or 3".
    return printf_string (_("%s or %s"), text.c_str (), value_text (values.back ()).c_str ());
  }

  const char *group () const { return group_; }

private:
  // Gives a mode field's value for comparison with used_when. Members that are not arithmetic give
  // 0, so a mode key has to be a number or a boolean for the comparison to mean something.
  template <typename R> static gint64 integer_value (const R &record, const setting_field<R> &field)
  {
    return std::visit (
      [&record] (auto member) -> gint64 {
        using M = std::decay_t<decltype (record.*member)>;
        if constexpr (std::is_arithmetic_v<M>)
          return static_cast<gint64> (record.*member);
        else
          return 0;
      },
      field.member);
  }

  GKeyFile *key_file_;
  const char *group_;
  const line_index &lines_;
  set_read_report &report_;
  // Kept apart from report_, whose refusal text is put together once all groups have been read.
  numbered_lines &refusals_;
};

template <typename R>
static std::vector<std::string>
keys_of ()
{
  std::vector<std::string> keys;
  for (const setting_field<R> &field : fields_of<R> ())
    keys.emplace_back (field.declaration.key);
  return keys;
}

// Mirrors the writing template: one record, one group. The known keys come from the same
// declarations that are read, so a newly declared field is both read and recognised.
template <typename R>
static void
read_group (const group_reader &in, R &s)
{
  const std::vector<std::string> known = keys_of<R> ();
  in.read_fields (s);
  in.warn_unknown_keys (known);
}

static void
read_params (const group_reader &, std::monostate &)
{
}

// Gives no warnings about unknown keys itself: the caller does so for the whole group, where
// format and strip_metadata must count as known although they belong to no parameter record.
template <typename P>
static void
read_params (const group_reader &in, P &p)
{
  in.read_fields (p);
}

// As in writing, HEIF's field table is named explicitly for AVIF.
static void
read_params (const group_reader &in, avif_params &p)
{
  in.read_fields<heif_params> (p);
}

// The two leading keys belong to the step itself and hold under any format; the visit adds those
// of the record in params. Both the unknown-key test and the pool of suggestions are built from
// this.
static std::vector<std::string>
format_keys (const format_params &params)
{
  std::vector<std::string> keys { "format", "strip_metadata" };
  std::visit (
    [&keys] (const auto &p) {
      using P = std::decay_t<decltype (p)>;
      if constexpr (std::is_same_v<P, avif_params>)
        for (const std::string &key : keys_of<heif_params> ())
          keys.push_back (key);
      else if constexpr (!std::is_same_v<P, std::monostate>)
        for (const std::string &key : keys_of<P> ())
          keys.push_back (key);
    },
    params);
  return keys;
}

// The keys of CHANGEFORMAT under any format, the names a misspelt key may stand for.
static const std::vector<std::string> &
every_format_key ()
{
  // Built on first use and kept. Keys shared by several formats, as HEIF's and AVIF's are, are
  // entered once.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all;
    for (gint32 f = 0; f < FORMAT_COUNT; f++)
      for (const std::string &key : format_keys (format_params_new (f)))
        if (std::find (all.begin (), all.end (), key) == all.end ())
          all.push_back (key);
    return all;
  }();
  return keys;
}

// Parameter keys count only under a format, and then start from that format's
// defaults, so the record always matches the format. A format that is none of
// Zorv's refuses the whole set: its files would go out in a format nobody chose.
static void
read_group (const group_reader &in, changeformat_settings &s)
{
  // The look-up is dereferenced untested, here and for strip_metadata below, so both keys must
  // stay declared for CHANGEFORMAT.
  static const setting_declaration &format_setting = *find_setting (MANIP_CHANGEFORMAT, "format");
  if (in.has ("format"))
    {
      const std::optional<gint64> format = in.checked_integer (format_setting);
      // The refusal is already noted. Without a format the valid keys are not known, so going on
      // would add misleading warnings about them.
      if (!format)
        return;
      s.format = static_cast<gint32> (*format);
      // The fresh record must be in place before the visit, because the alternative it holds
      // decides which keys are read.
      s.params = format_params_new (s.format);
      std::visit ([&in] (auto &params) { read_params (in, params); }, s.params);
    }
  // Whatever the format, and without one too.
  static const setting_declaration &strip_setting = *find_setting (MANIP_CHANGEFORMAT, "strip_metadata");
  if (in.has ("strip_metadata"))
    if (const std::optional<gint64> mode = in.checked_integer (strip_setting))
      s.strip_metadata = static_cast<gint32> (*mode);
  const std::vector<std::string> known = format_keys (in.has ("format") ? s.params : format_params {});
  // A key of another format than the one chosen.
  in.warn_unknown_keys (known, [&in] (const std::string &key) -> std::optional<std::string> {
    // Gathers the formats that do use the key, so the warning can name them. An empty list means
    // the key belongs to no format, and the null result sends the caller on to the spelling
    // suggestion.
    std::vector<gint32> formats;
    for (gint32 f = 0; f < FORMAT_COUNT; f++)
      if (find_format_setting (f, key.c_str ()))
        formats.push_back (f);
    if (formats.empty ())
      return std::nullopt;
    return printf_string (in.has ("format") ? _("[%s] %s is used only with %s")
                                            : _("[%s] %s is used only with a format key, %s"),
                          in.group (), key.c_str (), group_reader::mode_text (format_setting, formats).c_str ());
  }, every_format_key ());
}

// Gives the reason a procedure may not run, or nullopt when it may. The name must be in its dashed
// form. When stored is given it must hold num_params arguments, and its types are compared with
// GIMP's. param_info and in_catalogue are called untested, so both must be set; summary may be
// empty.
std::optional<std::string>
userdef_rejection (const std::string &procedure, gint64 num_params, const procedure_checks &checks,
                   const gimp_param_array *stored)
{
  if (g_str_has_prefix (procedure.c_str (), "plug-in-zorv"))
    return printf_string (_("%s is Zorv's own procedure"), procedure.c_str ());
  // Every procedure a step may run takes a run mode at least.
  if (num_params <= 0 || num_params > G_MAXINT32)
    return printf_string (_("%s with num_params %s"), procedure.c_str (), std::to_string (num_params).c_str ());
  // Each look-up asks GIMP: the definitions are fetched once for every check.
  std::vector<pdb_param_info> args;
  // Goes through the signature until GIMP reports its end. An end at index 0 means the procedure
  // does not exist; a later one gives the true count, so num_params=5 for a procedure with three
  // arguments stops at index 3 with "takes 3 arguments, not 5".
  for (gint32 i = 0; i < num_params; i++)
    {
      args.push_back (checks.param_info (procedure.c_str (), i));
      const GimpPDBArgType type = args.back ().type;
      if (type == GIMP_PDB_END && i == 0)
        return printf_string (_("%s is unknown to GIMP"), procedure.c_str ());
      if (type == GIMP_PDB_END)
        return printf_string (_("%s takes %d arguments, not %s"), procedure.c_str (), i,
                              std::to_string (num_params).c_str ());
      if (!pdb_arg_type_is_accepted (type))
        return printf_string (_("argument %d of %s is of a type Zorv cannot supply"), i, procedure.c_str ());
      if (stored && (*stored)[static_cast<size_t> (i)].type != type)
        return printf_string (_("argument %d of %s is of type %d, the step holds type %d"), i, procedure.c_str (),
                              static_cast<int> (type), static_cast<int> ((*stored)[static_cast<size_t> (i)].type));
    }
  // One look past the last argument finds a count that is too small. The end marker stays in args,
  // so the later checks also see where the signature stops.
  args.push_back (checks.param_info (procedure.c_str (), static_cast<int> (num_params)));
  if (args.back ().type != GIMP_PDB_END)
    return printf_string (_("%s takes more than %s arguments"), procedure.c_str (), std::to_string (num_params).c_str ());
  // Answers from the fetched definitions and ignores the name, as args describes this one
  // procedure. An index outside them reads as the end of the signature.
  const param_lookup fetched = [&args] (const char *, int index) {
    return index >= 0 && static_cast<size_t> (index) < args.size () ? args[static_cast<size_t> (index)]
                                                                      : pdb_param_info { GIMP_PDB_END, "", "" };
  };
  const std::optional<pdb_proc_summary> summary
    = checks.summary ? checks.summary (procedure.c_str ()) : std::nullopt;
  // This comes before the two ways of being accepted below, so being a saving procedure or in the
  // catalogue does not override a danger found here.
  if (std::optional<std::string> danger = procedure_danger (procedure, summary, fetched))
    return danger;
  // Saving procedures are settled by their own check and return here, so they need not be in the
  // catalogue.
  if (is_saving_procedure (procedure))
    return saving_output_problem (procedure, fetched);
  if (!checks.in_catalogue (procedure))
    return printf_string (_("%s is not among the procedures Zorv offers"), procedure.c_str ());
  return std::nullopt;
}

// The type comes from GIMP's definition and not from the file, which stores none. Numbers that are
// absent or unreadable become 0.
static void
read_param (const group_reader &in, const char *key, GimpPDBArgType type, gimp_param_array &params, size_t i)
{
  GimpParam &param = params[i];
  param.type = type;
  switch (type)
    {
    case GIMP_PDB_INT32: param.data.d_int32 = in.integer (key); break;
    case GIMP_PDB_INT16:
      // Only the low 16 bits are kept: -1 passes through 65535 and comes back as -1, and 40000
      // becomes -25536. INT8 below keeps the low 8 bits in the same way, so 300 becomes 44.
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

// Dropping a procedure group is a warning and not a refusal, so the other steps of the set are
// still used.
static void
report_ignored (const group_reader &in, const std::string &reason)
{
  in.warn_group (printf_string (_("Ignoring %s: %s"), in.group (), reason.c_str ()));
}

// The step of an other-procedure group, or nullptr when the group is dropped. A
// group without a procedure is a step whose procedure was never chosen.
static manipulation_ptr
read_userdef (const group_reader &in, const procedure_checks &checks)
{
  manipulation_ptr step = manipulation_userdef_new ();
  if (!in.has ("procedure"))
    return step;
  // Read without the warning that text would give, since report_ignored below tells about an
  // unreadable name.
  const std::optional<std::string> name = in.string ("procedure");
  auto &settings = step->get<userdef_settings> ();
  // Without param_info the argument types are unknown, so the PARAM values can't be interpreted.
  // The step keeps its procedure name and an empty argument list.
  if (!checks.param_info)
    {
      if (name)
        settings.procedure = canonical_procedure_name (*name);
      return step;
    }
  if (!name)
    {
      report_ignored (in, _("its procedure name cannot be read"));
      return nullptr;
    }
  const std::string procedure = canonical_procedure_name (*name);
  if (!in.has ("num_params"))
    {
      report_ignored (in, printf_string (_("%s without num_params"), procedure.c_str ()));
      return nullptr;
    }
  // An unreadable count arrives as 0, which userdef_rejection turns away because it needs at least
  // one argument.
  const gint32 num_params = in.integer ("num_params");
  if (std::optional<std::string> reason = userdef_rejection (procedure, num_params, checks))
    {
      report_ignored (in, *reason);
      return nullptr;
    }

  // The step is filled only after the checks have passed, so num_params is positive and each index
  // below has a type GIMP confirmed.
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
  // g_ascii_strtoll sets errno on overflow but does not clear it on success, so an older ERANGE
  // would look like a failure of this call.
  errno = 0;
  const gint64 number = g_ascii_strtoll (text, &end, 10);
  // end equals text when there are no digits, as in a plain USERDEF. Such names and numbers beyond
  // 32 bits are then treated as unknown groups; 7abc is read as 7.
  if (end == text || errno == ERANGE || number < G_MININT32 || number > G_MAXINT32)
    return std::nullopt;
  return static_cast<gint32> (number);
}

// Keys of an other-procedure group that are none of its own.
static void
warn_unknown_userdef_keys (const group_reader &in)
{
  std::vector<std::string> known { "procedure", "num_params" };
  const gint32 num_params = in.has ("num_params") ? in.integer ("num_params") : 0;
  // The cap bounds the list: when procedures are not checked, num_params is whatever the file
  // says, and two billion would otherwise mean as many strings.
  for (gint32 i = 0; i < num_params && i < 1000; i++)
    known.push_back ("PARAM" + std::to_string (i));
  in.warn_unknown_keys (known);
}

// A relative path of a set is taken from the set's folder. One that is found
// only from the working folder, where such paths were once taken from, is used
// with a warning.
static void
resolve_path (const group_reader &in, const char *key, std::optional<std::string> &path, const std::string &folder)
{
  if (!path || path->empty () || folder.empty () || g_path_is_absolute (path->c_str ()))
    return;
  gchar_ptr beside (g_canonicalize_filename (path->c_str (), folder.c_str ()));
  // The set's folder also wins when the file is in neither place, so a later message about a
  // missing file names the place where it belongs. The code below is reached only when the file is
  // absent there but present in the working folder.
  if (g_file_test (beside.get (), G_FILE_TEST_EXISTS) || !g_file_test (path->c_str (), G_FILE_TEST_EXISTS))
    {
      path = beside.get ();
      return;
    }
  gchar_ptr here (g_canonicalize_filename (path->c_str (), nullptr));
  // The warning quotes the path as the file gives it, so it has to be made before path is
  // overwritten.
  in.warn (key, printf_string (_("[%s] %s=%s is not in the set's folder %s; %s, found from the working folder, is used"),
                              in.group (), key, shown (path->c_str ()).c_str (), shown (folder.c_str ()).c_str (),
                              shown (here.get ()).c_str ()));
  // Stored as an absolute path, so the step no longer depends on the working folder.
  path = here.get ();
}

// Covers the same two settings that stored_in makes relative on writing. A new path setting has to
// be added in both places to survive a set being moved.
static void
resolve_paths (const group_reader &in, manipulation &step, const std::string &folder)
{
  if (auto *mark = std::get_if<watermark_settings> (&step.settings))
    resolve_path (in, "image_file", mark->image_file, folder);
  if (auto *color = std::get_if<color_settings> (&step.settings))
    resolve_path (in, "curve_file", color->curve_file, folder);
}

// Makes the step for one group, or returns null when the group is unknown or dropped. A step with
// refused values is still returned; the refusals list tells zorv_parse_set to discard the whole
// set.
static manipulation_ptr
read_step (GKeyFile *key_file, const char *group, const line_index &lines, const procedure_checks &checks,
           set_read_report &report, numbered_lines &refusals, const std::string &set_folder)
{
  // Names are compared exactly. A group written as [resize] matches no kind and is ignored with a
  // warning that suggests RESIZE, as the suggestion does not look at case.
  for (gint32 kind = 0; kind < MANIP_USERDEF; kind++)
    if (std::strcmp (group, group_name (kind)) == 0)
      {
        manipulation_ptr step = manipulation_new (kind);
        const group_reader in (key_file, group, lines, report, refusals);
        std::visit (
          [&in] (auto &settings) {
            // The kinds tried here stop before MANIP_USERDEF, but the visit is compiled for every
            // alternative, and the general read_group would need a field table for
            // userdef_settings.
            if constexpr (!std::is_same_v<std::decay_t<decltype (settings)>, userdef_settings>)
              read_group (in, settings);
          },
          step->settings);
        // Has to follow the reading, since it works on the paths just taken from the file.
        resolve_paths (in, *step, set_folder);
        return step;
      }

  const std::optional<gint32> number
    = g_str_has_prefix (group, "USERDEF") ? parse_userdef_number (group + std::strlen ("USERDEF")) : std::nullopt;
  if (!number)
    {
      std::vector<std::string> known;
      // USERDEF0 stands in for the numbered groups, so a slip such as USRDEF0 still finds a near
      // name.
      for (gint32 kind = 0; kind < MANIP_KIND_COUNT; kind++)
        known.emplace_back (kind == MANIP_USERDEF ? "USERDEF0" : group_name (kind));
      const std::optional<std::string> near = suggestion (group, known);
      report.warnings.push_back (
        line_prefix (lines.group (group))
        + (near ? printf_string (_("[%s]: unknown group, ignored; did you mean %s?"), shown (group).c_str (), near->c_str ())
                : printf_string (_("[%s]: unknown group, ignored"), shown (group).c_str ())));
      return nullptr;
    }
  // The name is rebuilt from the number, so [USERDEF01] is looked up as USERDEF1 and gives no step
  // when that group does not exist. The string must stay alive as long as the reader below, which
  // points into it.
  const std::string name = "USERDEF" + std::to_string (*number);
  if (!g_key_file_has_group (key_file, name.c_str ()))
    return nullptr;
  const group_reader in (key_file, name.c_str (), lines, report, refusals);
  manipulation_ptr step = read_userdef (in, checks);
  // A dropped group already has its warning, and remarks about its keys would add nothing.
  if (step)
    warn_unknown_userdef_keys (in);
  return step;
}

// The lines of a refusal, sorted by their line numbers: the reader finds them
// in the order of its declarations.
static std::string
in_line_order (numbered_lines refusals)
{
  std::stable_sort (refusals.begin (), refusals.end (),
                    [] (const auto &a, const auto &b) { return a.first < b.first; });
  std::string sorted;
  for (const auto &line : refusals)
    sorted += (sorted.empty () ? "" : "\n") + line.second;
  // Empty exactly when there were no refusals, which is how zorv_parse_set tells whether the set
  // may be used.
  return sorted;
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

// Replaces steps and returns true only for a set with at least one step and no refusal; otherwise
// steps keeps what it held. Warnings are added to those already in the caller's report, while its
// refusal is overwritten once the text has loaded.
bool
zorv_parse_set (const std::string &text, manipulation_list &steps, const procedure_checks &checks,
                set_read_report *report, const std::string &set_folder)
{
  set_read_report own_report;
  // The reading code always has a report to write to; the local one is printed at the end when the
  // caller gave none.
  set_read_report &told = report ? *report : own_report;
  key_file_ptr key_file (g_key_file_new (), g_key_file_free);
  g_key_file_set_list_separator (key_file.get (), ';');
  bool read_any = false;
  if (g_key_file_load_from_data (key_file.get (), text.data (), text.size (), G_KEY_FILE_NONE, nullptr))
    {
      strv_ptr groups (g_key_file_get_groups (key_file.get (), nullptr));
      const line_index lines (text);
      manipulation_list read;
      numbered_lines refusals;
      // The loop runs on after a refusal, so the user learns about all refused values at once
      // instead of one per attempt.
      for (gchar **group = groups.get (); group && *group; group++)
        if (manipulation_ptr step = read_step (key_file.get (), *group, lines, checks, told, refusals, set_folder))
          read.push_back (std::move (step));
      told.refusal = in_line_order (std::move (refusals));
      read_any = !read.empty () && told.refusal.empty ();
      // The new list is built apart and moved in here, which is what keeps the old steps intact on
      // failure.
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
  // An unreadable file stops before the parse, so steps and report stay as they were. The set's
  // own folder is passed on as the base for its relative paths.
  return text && zorv_parse_set (*text, steps, checks, report, folder_of_file (path));
}

static bool
in_gimp_catalogue (const std::string &procedure)
{
  // The catalogue has to be filled before it is searched, so each query asks for that first.
  init_supported_procedures ();
  return std::find (zorv_supported_procedures.begin (), zorv_supported_procedures.end (), procedure)
         != zorv_supported_procedures.end ();
}

const procedure_checks &
gimp_procedure_checks ()
{
  // The order follows the members: argument look-up, catalogue test, summary. The object is made
  // once, so the returned reference stays valid.
  static const procedure_checks checks { pdb_proc_get_param_info, in_gimp_catalogue, pdb_proc_get_summary };
  return checks;
}

const procedure_checks &
unchecked_procedures ()
{
  // All checks are empty. The missing param_info makes read_userdef keep a procedure's name
  // without asking GIMP about it.
  static const procedure_checks checks {};
  return checks;
}

// Reads straight into the program's selected steps; a set that is refused or empty leaves the
// selection unchanged.
gboolean
zorv_deserialize_from_file (const char *path)
{
  return zorv_read_set_file (path, zorv_selected_manipulations);
}
