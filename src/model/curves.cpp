// GIMP curves tool settings files.
#include "model/curves.hpp"

#include "util/regular-file.hpp"

#include <glib.h>

#include <clocale>
#include <limits>
#include <cstdio>
#include <cstring>
#include <string>

// GIMP's lines are read in pieces of at most 2399 characters; the rest of a
// longer line (the samples) comes as pieces of its own.
constexpr size_t curve_line_size = 2400;
// Channel names longer than this cannot be one of the five.
constexpr size_t curve_name_size = 16;

static const char *const curve_channel_names[CURVE_CHANNEL_COUNT] = { "value", "red", "green", "blue", "alpha" };

class line_reader
{
public:
  explicit line_reader (FILE *file) : file_ (file) {}
  bool next () { return std::fgets (line_, sizeof line_, file_) != nullptr; }
  const char *line () const { return line_; }
  bool starts_with (const char *prefix) const { return g_str_has_prefix (line_, prefix); }

private:
  FILE *file_;
  char line_[curve_line_size] = "";
};

static std::vector<std::string>
split_tokens (const char *text)
{
  static const char separators[] = " \t\r\n";
  std::vector<std::string> tokens;
  while (*text)
    {
      text += std::strspn (text, separators);
      const size_t length = std::strcspn (text, separators);
      if (length > 0)
        tokens.emplace_back (text, length);
      text += length;
    }
  return tokens;
}

// A coordinate up to the first character that is no part of a number (the closing
// parenthesis); NaN when the token starts with no number at all.
static double
curve_number (const std::string &token)
{
  gchar *end = nullptr;
  const double value = g_ascii_strtod (token.c_str (), &end);
  return end == token.c_str () ? std::numeric_limits<double>::quiet_NaN () : value;
}

bool
parse_curve_points (const char *text, std::vector<guint8> &values)
{
  const std::vector<std::string> tokens = split_tokens (text);
  if (tokens.size () % 2 != 0)
    return false;
  values.clear ();
  for (size_t i = 0; i < tokens.size (); i += 2)
    {
      const double x = curve_number (tokens[i]);
      const double y = curve_number (tokens[i + 1]);
      if (x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0)
        {
          values.push_back (static_cast<guint8> (x * 255.0));
          values.push_back (static_cast<guint8> (y * 255.0));
        }
    }
  return true;
}

// The run of lowercase letters after "(channel " and any blanks; empty at the
// end of the channels (a capitalised name, say).
static std::string
curve_channel_name (const char *line)
{
  const char *name = line + std::strlen ("(channel");
  while (g_ascii_isspace (*name))
    name++;
  size_t length = 0;
  while (name[length] >= 'a' && name[length] <= 'z')
    length++;
  return std::string (name, length);
}

static int
curve_channel_index (const std::string &name)
{
  for (int i = 0; i < CURVE_CHANNEL_COUNT; i++)
    if (name == curve_channel_names[i])
      return i;
  return -1;
}

static std::optional<gint32>
parse_n_points (const char *line)
{
  const char *text = line + std::strlen ("    (n-points");
  gchar *end = nullptr;
  errno = 0;
  const gint64 count = g_ascii_strtoll (text, &end, 10);
  if (end == text || errno == ERANGE || count < 0 || count > G_MAXINT32)
    return std::nullopt;
  return static_cast<gint32> (count);
}

// Characters of a points line before its first coordinate: "    (points " and the
// count of values, whose length follows from the n-points line when there is one
// (the characters are not compared) and is read from the line itself otherwise
// (GIMP 2.10 writes no n-points line). nullopt when the line is shorter than that.
static std::optional<size_t>
points_prefix_length (const char *line, std::optional<gint32> n_points)
{
  static const char points[] = "    (points ";
  const size_t length = std::strlen (line);
  size_t prefix = std::strlen (points);
  if (n_points)
    prefix += std::to_string (2 * static_cast<gint64> (*n_points)).size ();
  else if (g_str_has_prefix (line, points))
    prefix += std::strcspn (line + prefix, " \t\r\n");
  else
    return std::nullopt;
  if (length < prefix)
    return std::nullopt;
  return prefix;
}

// A line of GIMP's old curves format: integer x y pairs, -1 for unused points.
static bool
parse_old_curve_points (const char *line, std::vector<guint8> &values)
{
  const std::vector<std::string> tokens = split_tokens (line);
  if (tokens.size () % 2 != 0)
    return false;
  std::vector<gint64> numbers;
  for (const std::string &token : tokens)
    {
      gchar *end = nullptr;
      numbers.push_back (g_ascii_strtoll (token.c_str (), &end, 10));
      if (end == token.c_str () || *end != '\0')
        return false;
    }
  values.clear ();
  for (size_t i = 0; i < numbers.size (); i += 2)
    if (numbers[i] >= 0 && numbers[i] <= 255 && numbers[i + 1] >= 0 && numbers[i + 1] <= 255)
      {
        values.push_back (static_cast<guint8> (numbers[i]));
        values.push_back (static_cast<guint8> (numbers[i + 1]));
      }
  return true;
}

// After "# GIMP Curves File": one line per channel, value, red, green, blue, alpha.
static gboolean
read_old_curves (line_reader &in, color_curves &curves)
{
  for (curve_points &channel : curves.channel)
    {
      std::vector<guint8> values;
      if (!in.next () || !parse_old_curve_points (in.line (), values))
        return FALSE;
      channel = { true, std::move (values) };
    }
  return TRUE;
}

gboolean
parse_curve_file (const char *path, color_curves &curves)
{
  file_ptr file = open_regular_file (path);
  if (!file)
    return FALSE;
  line_reader in (file.get ());
  if (!in.next ())
    return FALSE;
  if (in.starts_with ("# GIMP Curves File"))
    return read_old_curves (in, curves);
  if (!in.starts_with ("# GIMP"))
    return FALSE;
  do
    if (!in.next ())
      return FALSE;
  while (!in.starts_with ("(channel "));

  for (;;)
    {
      const std::string name = curve_channel_name (in.line ());
      if (name.empty ())
        return TRUE;
      if (name.size () >= curve_name_size)
        return FALSE;

      if (!in.next ())
        return FALSE;
      if (in.starts_with ("(curve") && !in.next ())
        return FALSE;
      if (in.starts_with ("    (curve-type") && !in.next ())
        return FALSE;
      std::optional<gint32> n_points;
      if (in.starts_with ("    (n-points"))
        {
          n_points = parse_n_points (in.line ());
          if (!n_points || !in.next ())
            return FALSE;
        }
      const std::optional<size_t> prefix = points_prefix_length (in.line (), n_points);
      std::vector<guint8> values;
      if (!prefix || !parse_curve_points (in.line () + *prefix, values))
        return FALSE;
      const int channel = curve_channel_index (name);
      if (channel < 0)
        return FALSE;
      curves.channel[channel] = { true, std::move (values) };

      // Skip the rest of the block; the line right after the points is not taken
      // for the end marker.
      if (!in.next ())
        return FALSE;
      while (!in.starts_with ("(channel "))
        {
          if (!in.next ())
            return FALSE;
          if (in.starts_with ("# end"))
            return TRUE;
        }
    }
}

