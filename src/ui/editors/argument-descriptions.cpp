/*
 * Derives the editing widget of a procedure argument, and that widget's entries, limits and
 * decimals, from the argument's type, name and description. Two regular expressions, each compiled
 * once, are run over the description by a shared match loop: one collects named choices, the other
 * numeric bounds. The choices also decide whether an INT32 becomes a combo or a spin button, and
 * the bounds, or a fallback range, feed the count of decimals for FLOAT.
 */
#include "ui/editors/argument-descriptions.hpp"

#include "ui/editors/fields.hpp"

#include "util/strings.hpp"

#include <pcre.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

namespace {

// A double holds each 32-bit integer exactly, so clamping in double and casting back loses
// nothing.
constexpr double int32_lowest = G_MININT32;
constexpr double int32_highest = G_MAXINT32;
constexpr double float_highest = FLT_MAX;

// pcre_free is a function pointer variable in PCRE, so a small functor calls it.
struct pcre_deleter
{
  void operator() (pcre *code) const { pcre_free (code); }
};
using pcre_ptr = std::unique_ptr<pcre, pcre_deleter>;

pcre_ptr
compile (const char *pattern)
{
  const char *error = nullptr;
  int error_offset = 0;
  pcre_ptr code (pcre_compile (pattern, PCRE_DOTALL, &error, &error_offset, nullptr));
  // The patterns are literals in this file, so a failed compile is a programming error and not bad
  // input.
  g_assert (code);
  return code;
}

const pcre *
choice_pattern ()
{
  // Matches capitals, digits and hyphens, one space and an unsigned number in parentheses:
  // "RUN-INTERACTIVE (0)" gives the groups "RUN-INTERACTIVE" and "0". A negative number does not
  // match.
  static const pcre_ptr code = compile ("([A-Z\\d-]+)\\s\\((\\d+)\\)");
  return code.get ();
}

const pcre *
range_pattern ()
{
  // Groups 1 and 2 are the optional left bound and its operator, 3 the name, 4 and 5 the right
  // operator and bound. "0 <= amount <= 100" fills all five; "count > 0" leaves 1 and 2 unset.
  static const pcre_ptr code
    = compile ("(?:(-?[\\d,\\.]+)\\s([<|>]{1}=?)\\s)?([\\w|-]+)\\s([<|>]{1}=?)\\s(-?[\\d,\\.]+)");
  return code.get ();
}

// One match of a pattern with its groups; an unset group reads as empty.
class match
{
public:
  bool find (const pcre *code, const std::string &text, int start)
  {
    // Only the address is kept, so text must outlive the match; the offsets count from the start
    // of the whole text, whatever start is.
    text_ = &text;
    count_ = pcre_exec (code, nullptr, text.data (), static_cast<int> (text.size ()), start, 0, offsets_,
                        G_N_ELEMENTS (offsets_));
    return count_ > 0;
  }
  std::string group (int n) const
  {
    // PCRE's count is one more than the highest group set, and a skipped group below it has the
    // offset -1.
    if (n >= count_ || offsets_[2 * n] < 0)
      return std::string ();
    return text_->substr (offsets_[2 * n], offsets_[2 * n + 1] - offsets_[2 * n]);
  }
  int end () const { return offsets_[1]; }

private:
  const std::string *text_ = nullptr;
  int count_ = 0;
  // PCRE uses two thirds of the vector for results: 18 ints give six pairs, the whole match and
  // five groups, just what the range pattern needs. A sixth group needs a larger array.
  int offsets_[18] = {};
};

// Every match, each search starting where the previous match ended, while that
// end lies before the end of the text.
template <typename F>
void
for_each_match (const pcre *code, const std::string &text, F &&visit)
{
  match m;
  int start = 0;
  // Neither pattern can match empty text, so start grows with each match and the loop ends.
  while (start < static_cast<int> (text.size ()) && m.find (code, text, start))
    {
      visit (m);
      start = m.end ();
    }
}

// The number a bound's text starts with, read as C reads it whatever the locale.
double
read_bound (GimpPDBArgType type, const std::string &text)
{
  if (type == GIMP_PDB_INT32)
    return std::clamp (static_cast<double> (g_ascii_strtoll (text.c_str (), nullptr, 10)), int32_lowest,
                       int32_highest);
  return g_ascii_strtod (text.c_str (), nullptr);
}

bool
is_finite_bound (double bound)
{
  // The comparison is strict so that plus and minus FLT_MAX, which stand for an open end, do not
  // count as bounds.
  return std::fabs (bound) < float_highest;
}

// Decimals for which value, shown as a spin button shows it, is still itself;
// max when none up to max is enough. Worked out without the locale, whose
// decimal comma would make every value look unlike itself.
int
decimals_of (double value, int max)
{
  // For 0.25 one digit is off by 0.05 and two are exact, so the result is 2; a whole number gives
  // 1.
  for (int digits = 1; digits < max; digits++)
    if (std::fabs (round_to_digits (value, static_cast<guint> (digits)) - value) <= 1e-10)
      return digits;
  return max;
}

} // namespace

argument_widget
argument_widget_for (int index, const pdb_param_info &arg, output_form output)
{
  const char *description = arg.description.c_str ();
  switch (arg.type)
    {
    case GIMP_PDB_INT32:
      if (is_run_mode_argument (index, arg))
        return argument_widget::run_mode;
      // This test comes before the choices, so a description such as "TRUE (1), FALSE (0)" gets a
      // check box and not a combo of two entries.
      if (arg.name == "toggle" || (str_contains_cins (description, "true") && str_contains_cins (description, "false")))
        return argument_widget::toggle;
      if (!read_argument_choices (arg.description).empty ())
        return argument_widget::choice;
      return argument_widget::int32_spin;
    case GIMP_PDB_INT16: return argument_widget::int16_spin;
    case GIMP_PDB_INT8: return argument_widget::int8_spin;
    case GIMP_PDB_FLOAT: return argument_widget::float_spin;
    case GIMP_PDB_STRING:
      if (output != OUTPUT_NONE)
        return argument_widget::output_name;
      if (arg.name == "font")
        return argument_widget::font;
      return argument_widget::text;
    case GIMP_PDB_COLOR: return argument_widget::color;
    default: return argument_widget::run_time;
    }
}

std::vector<argument_choice>
read_argument_choices (const std::string &description)
{
  std::vector<argument_choice> choices;
  for_each_match (choice_pattern (), description, [&choices] (const match &m) {
    // Clamping comes before the cast because converting an out-of-range double to an integer is
    // undefined; "(4294967295)" becomes 2147483647.
    const double value = std::clamp (static_cast<double> (g_ascii_strtoll (m.group (2).c_str (), nullptr, 10)),
                                     int32_lowest, int32_highest);
    choices.push_back ({ m.group (1), static_cast<gint32> (value) });
  });
  return choices;
}

std::optional<number_range>
read_argument_range (GimpPDBArgType type, const std::string &description)
{
  const bool integer = type == GIMP_PDB_INT32;
  const double step = integer ? 1.0 : 0.1;
  number_range range = integer ? number_range { int32_lowest, int32_highest }
                               : number_range { -float_highest, float_highest };
  bool found = false;
  // The matches share one range, so "x >= 1, x <= 9" gives 1 to 9; when two matches set the same
  // side, the later one wins.
  for_each_match (range_pattern (), description, [&] (const match &m) {
    found = true;
    if (const std::string left = m.group (1); !left.empty ())
      range.lower = read_bound (type, left);
    if (m.group (2) == "<")
      range.lower += step;
    const std::string op = m.group (4);
    const double bound = read_bound (type, m.group (5));
    // A one-sided statement leaves the other end at the type's limit: "count > 0" for INT32 gives
    // 1 to 2147483647.
    if (op[0] == '>')
      range.lower = op == ">=" ? bound : bound + step;
    else
      range.upper = op == "<=" ? bound : bound - step;
  });
  if (!found)
    return std::nullopt;
  const double lowest = integer ? int32_lowest : -float_highest;
  const double highest = integer ? int32_highest : float_highest;
  // The inward step can leave the type's range: "x > 2147483647" gives 2147483648, which is
  // brought back here.
  range.lower = std::clamp (range.lower, lowest, highest);
  range.upper = std::clamp (range.upper, lowest, highest);
  return range;
}

number_range
argument_spin_range (GimpPDBArgType type, const std::string &name, const std::string &description)
{
  if (const std::optional<number_range> stated = read_argument_range (type, description))
    return *stated;
  if (type == GIMP_PDB_INT32)
    return { int32_lowest, int32_highest };
  // INT32 has returned by now, so a percentage in its description does not narrow it.
  if (name == "opacity" || str_contains_cins (description.c_str (), "%")
      || str_contains_cins (description.c_str (), "percent"))
    return { 0.0, 100.0 };
  return { -float_highest, float_highest };
}

int
float_spin_digits (double value, const number_range &range)
{
  constexpr int max_digits = 6;
  int digits = decimals_of (value, max_digits);
  for (double bound : { range.lower, range.upper })
    if (is_finite_bound (bound))
      digits = std::max (digits, decimals_of (bound, max_digits));
  // A range of 0 to 1 has 10 steps at one digit and 100 at two, so it gets two; 0 to 2 reaches 20
  // with one. Equal bounds are left out because they would push the digits to the maximum.
  if (is_finite_bound (range.lower) && is_finite_bound (range.upper) && range.upper > range.lower)
    while (digits < max_digits && (range.upper - range.lower) * std::pow (10.0, digits) < 20.0)
      digits++;
  return digits;
}
