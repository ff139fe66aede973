// What the other-procedure editor reads out of an argument's type, name and
// description: the widget, the named choices, the bounds and the decimals.
#include "ui/editors/argument-descriptions.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <optional>
#include <string>
#include <vector>

namespace {

// Feeds types, names and descriptions to five functions and compares the widgets, named choices,
// bounds and decimals they return. Every test walks a table built in its own body and streams the
// row's name into the failure message, so a new rule needs only a new row. The functions take
// plain values, so no GIMP has to run. The one state that outlives a test is the numeric locale,
// which the last test changes and puts back.
constexpr double int32_min = G_MININT32;
// Both limits are doubles because the tables expect bounds as doubles, and a double holds each
// 32-bit integer exactly.
constexpr double int32_max = G_MAXINT32;

struct widget_case
{
  const char *name;
  // Counted from 0. The position matters: the same name and description give the run mode widget
  // at 0 and a choice at 3.
  int index;
  GimpPDBArgType type;
  const char *arg_name;
  const char *description;
  output_form output;    // what the run puts into it, when its procedure saves
  argument_widget expected;
};

TEST (ArgumentWidget, Table)
{
  // Shared by the first three rows, so that only the position and the name differ. The text also
  // reads as two named choices, which is what it falls back to when the argument is not the first.
  const char run_mode[] = "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }";
  // Several rows match more than one rule and so fix which one wins. "TRUE (1) or FALSE (0)" has
  // the shape of two choices but must give a toggle, and a list of choices beats the range written
  // after it. For strings the output form decides: "filename" is an output name with OUTPUT_PATH
  // but plain text with OUTPUT_NONE.
  const widget_case cases[] = {
    { "run mode has none", 0, GIMP_PDB_INT32, "run-mode", run_mode, OUTPUT_NONE, argument_widget::run_mode },
    { "a first argument described as the run mode", 0, GIMP_PDB_INT32, "mode", run_mode, OUTPUT_NONE,
      argument_widget::run_mode },
    { "a run mode past the first argument is a choice", 3, GIMP_PDB_INT32, "run-mode", run_mode, OUTPUT_NONE,
      argument_widget::choice },
    { "toggle by name", 3, GIMP_PDB_INT32, "toggle", "Work on copy", OUTPUT_NONE, argument_widget::toggle },
    { "toggle by true and false in any case", 3, GIMP_PDB_INT32, "flatten", "Flatten image (TRUE or False)", OUTPUT_NONE,
      argument_widget::toggle },
    { "true alone is no toggle", 3, GIMP_PDB_INT32, "n", "true count (0 <= n <= 5)", OUTPUT_NONE,
      argument_widget::int32_spin },
    { "toggle wins over choices", 3, GIMP_PDB_INT32, "x", "TRUE (1) or FALSE (0)", OUTPUT_NONE, argument_widget::toggle },
    { "choices", 1, GIMP_PDB_INT32, "fill-type", "The type of fill { FILL-FOREGROUND (0), FILL-BACKGROUND (1) }", OUTPUT_NONE, argument_widget::choice },
    { "choices win over a range", 5, GIMP_PDB_INT32, "bg-color",
      "Background { BLACK (0), BG (1) } (0 <= bg-color <= 1)", OUTPUT_NONE, argument_widget::choice },
    { "other INT32", 3, GIMP_PDB_INT32, "amount", "0 <= amount <= 100", OUTPUT_NONE, argument_widget::int32_spin },
    { "INT16", 3, GIMP_PDB_INT16, "n", "", OUTPUT_NONE, argument_widget::int16_spin },
    { "INT8", 3, GIMP_PDB_INT8, "n", "", OUTPUT_NONE, argument_widget::int8_spin },
    { "FLOAT", 3, GIMP_PDB_FLOAT, "radius", "radius >= 1", OUTPUT_NONE, argument_widget::float_spin },
    { "font", 5, GIMP_PDB_STRING, "font", "Font", OUTPUT_NONE, argument_widget::font },
    { "file name of a saving procedure", 3, GIMP_PDB_STRING, "filename", "The name", OUTPUT_PATH,
      argument_widget::output_name },
    { "raw file name of a saving procedure", 4, GIMP_PDB_STRING, "raw-filename", "The name", OUTPUT_NAME,
      argument_widget::output_name },
    { "URI of a saving procedure", 3, GIMP_PDB_STRING, "uri", "The URI", OUTPUT_URI, argument_widget::output_name },
    { "any string the run fills", 3, GIMP_PDB_STRING, "target", "The file name to save to", OUTPUT_PATH,
      argument_widget::output_name },
    { "file name of another procedure is text", 3, GIMP_PDB_STRING, "filename", "The name", OUTPUT_NONE,
      argument_widget::text },
    { "other string of a saving procedure", 5, GIMP_PDB_STRING, "comment", "Text", OUTPUT_NONE, argument_widget::text },
    { "colour", 6, GIMP_PDB_COLOR, "color", "Font color", OUTPUT_NONE, argument_widget::color },
    { "image", 1, GIMP_PDB_IMAGE, "image", "Input image", OUTPUT_NONE, argument_widget::run_time },
    { "drawable", 2, GIMP_PDB_DRAWABLE, "drawable", "Input drawable", OUTPUT_NONE, argument_widget::run_time },
    { "item", 2, GIMP_PDB_ITEM, "item", "", OUTPUT_NONE, argument_widget::run_time },
    { "float array", 4, GIMP_PDB_FLOATARRAY, "values", "", OUTPUT_NONE, argument_widget::run_time },
    { "layer", 2, GIMP_PDB_LAYER, "layer", "", OUTPUT_NONE, argument_widget::run_time },
  };
  for (const widget_case &c : cases)
    EXPECT_EQ (argument_widget_for (c.index, { c.type, c.arg_name, c.description }, c.output), c.expected)
      << c.name;
}

struct choices_case
{
  const char *name;
  const char *description;
  // Label and number in the order of the text; the comparison covers order and length, and an
  // empty list means that no choice was found.
  std::vector<std::pair<std::string, gint32>> expected;
};

TEST (ArgumentChoices, Table)
{
  // A choice is a word in capitals, one blank and an unsigned number in parentheses. "A(1), B (2)"
  // therefore yields only B, "LOW (-1), HIGH (1)" only HIGH, and "mode A (3)" the label A without
  // the word before it. A number too large for 32 bits is kept as a choice, with 2147483647 as its
  // value.
  const choices_case cases[] = {
    { "fill types in order", "The fill { FG-FILL (0), BG-FILL (1), WHITE-FILL (2) }",
      { { "FG-FILL", 0 }, { "BG-FILL", 1 }, { "WHITE-FILL", 2 } } },
    { "numbers need not follow each other", "LINEAR (0), RADIAL (1), SQUARE (7)",
      { { "LINEAR", 0 }, { "RADIAL", 1 }, { "SQUARE", 7 } } },
    { "words with digits", "RGB8 (10), RGB16 (20)", { { "RGB8", 10 }, { "RGB16", 20 } } },
    { "across lines", "first X (1)\nsecond Y (2)", { { "X", 1 }, { "Y", 2 } } },
    { "lower case is no choice", "linear (0), radial (1)", {} },
    { "a choice at the very end", "mode A (3)", { { "A", 3 } } },
    { "needs the blank", "A(1), B (2)", { { "B", 2 } } },
    { "negative numbers are not read", "LOW (-1), HIGH (1)", { { "HIGH", 1 } } },
    { "a huge number is held at the largest", "BIG (99999999999)", { { "BIG", G_MAXINT32 } } },
    { "no choices", "Radius of the blur (0 <= radius <= 100)", {} },
    { "empty", "", {} },
  };
  for (const choices_case &c : cases)
    {
      // Copied into pairs, which compare without argument_choice needing an equality operator.
      std::vector<std::pair<std::string, gint32>> found;
      for (const argument_choice &choice : read_argument_choices (c.description))
        found.emplace_back (choice.label, choice.value);
      EXPECT_EQ (found, c.expected) << c.name;
    }
}

struct range_case
{
  const char *name;
  GimpPDBArgType type;
  const char *description;
  // Empty when the text states no bound at all. A single bound still gives a full pair, with the
  // type's own limit at the other end.
  std::optional<std::pair<double, double>> expected;
};

TEST (ArgumentRange, Table)
{
  // A strict bound moves inward by one step, which is 1 for INT32 and 0.1 for FLOAT: "1 < x < 10"
  // becomes 2 to 9 or 1.1 to 9.9. INT32 reads only the whole part, so 0.5 to 2.5 becomes 0 to 2.
  // Separate bounds narrow one range: "x >= 3 and x <= 8" gives 3 to 8. The pipe acts like "<", so
  // "a | 4" ends at 3, and reading "-1e300" stops at the letter and gives -1.
  const range_case cases[] = {
    { "INT32 closed", GIMP_PDB_INT32, "0 <= amount <= 100", std::make_pair (0.0, 100.0) },
    { "INT32 open", GIMP_PDB_INT32, "1 < x < 10", std::make_pair (2.0, 9.0) },
    { "INT32 at least", GIMP_PDB_INT32, "radius >= 1", std::make_pair (1.0, int32_max) },
    { "INT32 more than", GIMP_PDB_INT32, "count > 0", std::make_pair (1.0, int32_max) },
    { "FLOAT closed", GIMP_PDB_FLOAT, "0 <= amount <= 100", std::make_pair (0.0, 100.0) },
    { "FLOAT open", GIMP_PDB_FLOAT, "1 < x < 10", std::make_pair (1.1, 9.9) },
    { "FLOAT at least", GIMP_PDB_FLOAT, "radius >= 1", std::make_pair (1.0, double (FLT_MAX)) },
    { "FLOAT more than", GIMP_PDB_FLOAT, "count > 0", std::make_pair (0.1, double (FLT_MAX)) },
    { "INT32 at most", GIMP_PDB_INT32, "n <= 7", std::make_pair (int32_min, 7.0) },
    { "inside a sentence", GIMP_PDB_INT32, "New image width (1 <= new-width <= 524288)",
      std::make_pair (1.0, 524288.0) },
    { "negative bounds", GIMP_PDB_FLOAT, "ink angle in degrees (-90 <= angle <= 90)",
      std::make_pair (-90.0, 90.0) },
    { "decimal bounds", GIMP_PDB_FLOAT, "(0.5 <= gamma <= 2.5)", std::make_pair (0.5, 2.5) },
    { "INT32 reads the whole part", GIMP_PDB_INT32, "(0.5 <= gamma <= 2.5)", std::make_pair (0.0, 2.0) },
    { "later matches refine the range", GIMP_PDB_INT32, "x >= 3 and x <= 8", std::make_pair (3.0, 8.0) },
    { "pipe counts as an upper bound", GIMP_PDB_INT32, "a | 4", std::make_pair (int32_min, 3.0) },
    { "bounds beyond INT32 are held", GIMP_PDB_INT32, "0 <= n <= 99999999999", std::make_pair (0.0, int32_max) },
    { "bounds beyond FLOAT are held", GIMP_PDB_FLOAT, "x >= -99999999999999999999999999999999999999999",
      std::make_pair (double (-FLT_MAX), double (FLT_MAX)) },
    { "exponents are not read", GIMP_PDB_FLOAT, "x >= -1e300", std::make_pair (-1.0, double (FLT_MAX)) },
    { "no bounds", GIMP_PDB_INT32, "Number of tiles", std::nullopt },
    { "two blanks are no bound", GIMP_PDB_INT32, "x  >= 1", std::nullopt },
    { "empty", GIMP_PDB_FLOAT, "", std::nullopt },
  };
  for (const range_case &c : cases)
    {
      const std::optional<number_range> range = read_argument_range (c.type, c.description);
      // Must be an assertion that ends the test: if a range came back where none is expected, the
      // lines below would dereference an empty optional.
      ASSERT_EQ (range.has_value (), c.expected.has_value ()) << c.name;
      if (range)
        {
          // Allows a few units in the last place, so a bound computed as 10 - 0.1 still matches
          // the literal 9.9.
          EXPECT_DOUBLE_EQ (range->lower, c.expected->first) << c.name;
          EXPECT_DOUBLE_EQ (range->upper, c.expected->second) << c.name;
        }
    }
}

struct spin_range_case
{
  const char *name;
  GimpPDBArgType type;
  const char *arg_name;
  const char *description;
  // Plain numbers, not an optional: a spin button needs a range even where the description states
  // none.
  double lower, upper;
};

TEST (ArgumentSpinRange, Table)
{
  // Shows the order of the sources. Stated bounds win, so "0 <= opacity <= 50" ends at 50 in spite
  // of the name. Without them a FLOAT called opacity, or described with "%" or "percent", gets 0
  // to 100. What remains gets the limits of its type, and an INT32 does so even when its name and
  // text speak of opacity and percent.
  const spin_range_case cases[] = {
    { "stated bounds", GIMP_PDB_FLOAT, "opacity", "0 <= opacity <= 50", 0.0, 50.0 },
    { "opacity without bounds", GIMP_PDB_FLOAT, "opacity", "The opacity", 0.0, 100.0 },
    { "percent sign", GIMP_PDB_FLOAT, "amount", "Amount in %", 0.0, 100.0 },
    { "percent in any case", GIMP_PDB_FLOAT, "amount", "PerCent of the width", 0.0, 100.0 },
    { "any other FLOAT", GIMP_PDB_FLOAT, "radius", "Radius", -FLT_MAX, FLT_MAX },
    { "INT32 without bounds", GIMP_PDB_INT32, "opacity", "percent", int32_min, int32_max },
  };
  for (const spin_range_case &c : cases)
    {
      const number_range range = argument_spin_range (c.type, c.arg_name, c.description);
      EXPECT_DOUBLE_EQ (range.lower, c.lower) << c.name;
      EXPECT_DOUBLE_EQ (range.upper, c.upper) << c.name;
    }
}

struct digits_case
{
  const char *name;
  double value;
  number_range range;
  int expected;
};

TEST (FloatSpinDigits, Table)
{
  // So wide that it asks for no extra decimals, which leaves the value to decide: 5.0 needs 1 and
  // 0.05 needs 2.
  const number_range whole { -FLT_MAX, FLT_MAX };
  // The answer must be fine enough for the value, both bounds and the width of the range. A bound
  // of 0.25 asks for 2 although the value is 1.0. A width of 1 asks for 2, and a width of 0.05 for
  // 3, one more than the bound itself has. The results stay between 1 and 6: a third would never
  // end, and an empty range adds nothing.
  const digits_case cases[] = {
    { "a whole number in the whole range", 5.0, whole, 1 },
    { "one decimal", 2.5, whole, 1 },
    { "a half", 0.5, whole, 1 },
    { "a value of 0.05", 0.05, whole, 2 },
    { "a value of 0.125", 0.125, { 0.0, 100.0 }, 3 },
    { "a range of 0 to 100", 0.0, { 0.0, 100.0 }, 1 },
    { "a range of 1.1 to 9.9", 1.1, { 1.1, 9.9 }, 1 },
    { "a range of 0 to 1", 0.0, { 0.0, 1.0 }, 2 },
    { "a range of 0 to 0.05", 0.0, { 0.0, 0.05 }, 3 },
    { "a bound of 0.25", 1.0, { 0.25, FLT_MAX }, 2 },
    { "a third is held at six", 1.0 / 3.0, whole, 6 },
    { "an empty range", 1.0, { 1.0, 1.0 }, 1 },
  };
  // The locale's decimal comma changes nothing.
  const std::string saved = std::setlocale (LC_NUMERIC, nullptr);
  for (const char *locale : { "C", "de_DE.UTF-8", "fr_FR.UTF-8" })
    {
      // A refused locale leaves the previous one in force, so the rows would pass without having
      // tested a decimal comma. It therefore counts as a failure, and the rows are left out for
      // it.
      if (!std::setlocale (LC_NUMERIC, locale))
        {
          ADD_FAILURE () << locale << " is not installed (scripts/install-deps)";
          continue;
        }
      for (const digits_case &c : cases)
        EXPECT_EQ (float_spin_digits (c.value, c.range), c.expected) << c.name << " under " << locale;
    }
  // The locale belongs to the whole process, so later tests would otherwise run with the last one
  // set here. The name was copied into a string because later setlocale calls may overwrite the
  // text it returned.
  std::setlocale (LC_NUMERIC, saved.c_str ());
}

} // namespace
