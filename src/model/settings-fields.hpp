// Every setting of every step kind and output format, declared once: its set-file
// key, the record member that holds it, its type, range or choices, what it
// means and which mode it depends on. The set-file reader and writer, their
// checks, zorv-batch --check, docs/set-file.md, the editors' ranges and record
// equality all walk these tables; the defaults are those of the records.
#pragma once

#include "model/steps.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

enum class setting_type
{
  integer,      // a whole number
  whole_number, // a number held as a fraction, stored truncated toward zero
  number,       // a number with a decimal point
  boolean,      // true or false
  text,
  color,        // "#" and 12 hexadecimal digits, or a colour name
  font,         // a Pango font description, such as "Sans Bold 16px"
};

struct setting_choice
{
  gint32 value;
  const char *name;
};

// A setting that has an effect only while another key of its group (an integer
// or boolean setting) holds one of values.
struct setting_condition
{
  const char *key = nullptr; // nullptr: always used
  std::vector<gint32> values;
};

// What a set file and its readers know about one setting, whatever record holds it.
struct setting_declaration
{
  const char *key;
  setting_type type;
  double lower = 0.0, upper = 0.0;     // numbers: the allowed range
  std::vector<setting_choice> choices; // integers: the allowed values, when not a range
  const char *description = "";
  setting_condition used_when;
};

template <typename R>
using setting_member = std::variant<gint32 R::*, guint32 R::*, guint16 R::*, double R::*, float R::*, std::string R::*,
                                    std::optional<std::string> R::*, rgb16 R::*, font_description_ptr R::*>;

template <typename R> struct setting_field
{
  setting_declaration declaration;
  setting_member<R> member;
};

// The settings of a record in the order the set file writes them. Defined for
// resize, crop, fliprotate, color, sharpblur, watermark and rename settings and
// for the gif, jpeg, png, tga, tiff, webp and heif parameters (AVIF's are HEIF's).
template <typename R> const std::vector<setting_field<R>> &fields_of ();

// One group of keys for the documentation and the checks: a step kind, or the
// parameters of one format inside CHANGEFORMAT.
struct setting_group
{
  std::string name;       // "RESIZE", or "CHANGEFORMAT with format=3 (JPEG)"
  gint32 kind;
  gint32 format;          // -1 for a step kind's own keys
  std::vector<setting_declaration> settings;
  std::vector<std::optional<std::string>> defaults; // as written; nullopt for a text that holds none
};
const std::vector<setting_group> &setting_groups ();

// The declaration of key in a step kind's own keys, or in a format's parameters;
// nullptr when there is none.
const setting_declaration *find_setting (gint32 kind, const char *key);
const setting_declaration *find_format_setting (gint32 format, const char *key);

// The range of a declared number setting, for an editor's widget. Asking for
// a key that is not declared is a fault of the caller: it gives 0 to 0.
struct setting_range
{
  double lower, upper;
};
setting_range declared_range (gint32 kind, const char *key);
setting_range declared_format_range (gint32 format, const char *key);

// The name of a choice, or nullptr when value is none of them.
const char *choice_name (const setting_declaration &setting, gint32 value);
// "0 to 100", or "0 (BMP), 1 (GIF), ..." for choices.
std::string allowed_values_text (const setting_declaration &setting);
// A bound of a range as people write it: 0.005, 262144, 2147483647.
std::string range_bound_text (double value);
// A number as set files write it (GLib's shortest form, "100" for a whole one).
std::string number_text (double value);

// The value of one setting of a record as the set file writes it; nullopt for a
// text that holds none (not written).
template <typename R> std::optional<std::string> value_text (const R &record, const setting_field<R> &field);

// One written key of a step, with whether it holds the kind's default.
struct step_value
{
  std::string key;
  std::string text;
  bool is_default;
};
// Every key the set file writes for step, in order; other-procedure steps list
// their procedure, num_params and arguments, never marked as defaults.
std::vector<step_value> values_of (const manipulation &step);

// The set-file group name of a step kind ("RESIZE"); "USERDEF" for other procedures.
const char *group_name (gint32 kind);
// The name of a format ("JPEG"), "" for a value that is no format.
const char *format_short_name (gint32 format);

// Records are equal when every declared setting is; other-procedure steps when
// their procedures and arguments (types and values) are; steps when their kinds
// and settings are.
bool operator== (const resize_settings &a, const resize_settings &b);
bool operator== (const crop_settings &a, const crop_settings &b);
bool operator== (const fliprotate_settings &a, const fliprotate_settings &b);
bool operator== (const color_settings &a, const color_settings &b);
bool operator== (const sharpblur_settings &a, const sharpblur_settings &b);
bool operator== (const watermark_settings &a, const watermark_settings &b);
bool operator== (const gif_params &a, const gif_params &b);
bool operator== (const jpeg_params &a, const jpeg_params &b);
bool operator== (const png_params &a, const png_params &b);
bool operator== (const tga_params &a, const tga_params &b);
bool operator== (const tiff_params &a, const tiff_params &b);
bool operator== (const webp_params &a, const webp_params &b);
bool operator== (const heif_params &a, const heif_params &b);
bool operator== (const avif_params &a, const avif_params &b);
bool operator== (const changeformat_settings &a, const changeformat_settings &b);
bool operator== (const rename_settings &a, const rename_settings &b);
bool operator== (const userdef_settings &a, const userdef_settings &b);
bool operator== (const manipulation &a, const manipulation &b);
