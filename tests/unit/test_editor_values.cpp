// The arithmetic of the editors: stored values brought into a widget's range or
// list, and the number a spin button or slider shows.
#include "ui/editors/fields.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Runs tables of inputs through three functions and compares each result with the value written
// beside it. The tests share no state. A failed row prints its name and the rows after it still
// run, because the checks are EXPECT and not ASSERT.
TEST (EditorValues, StoredValuesComeIntoTheRange)
{
  struct range_case
  {
    const char *name;
    double value, lower, upper, expected;
  };
  const double inf = std::numeric_limits<double>::infinity ();
  // NaN compares false with both bounds, so a clamp made of plain comparisons would let it
  // through; its row expects the lower bound, 0.1.
  const range_case cases[] = {
    { "inside", 50.0, 1.0, 100.0, 50.0 },
    { "on the lower bound", 0.1, 0.1, 100.0, 0.1 },
    { "below", -5.0, 0.1, 100.0, 0.1 },
    { "above", 1e9, 1.0, 40960.0, 40960.0 },
    { "not a number", std::numeric_limits<double>::quiet_NaN (), 0.1, 100.0, 0.1 },
    { "infinite", inf, 1.0, 262144.0, 262144.0 },
    { "minus infinite", -inf, -127.0, 127.0, -127.0 },
  };
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ (value_in_range (c.value, c.lower, c.upper), c.expected) << c.name;
}

TEST (EditorValues, RoundedAsShown)
{
  struct digits_case
  {
    const char *name;
    double value;
    guint digits;
    double expected;
  };
  // Negative values round by magnitude: -33.6 gives -34, where adding 0.5 and truncating would
  // give -33.
  const digits_case cases[] = {
    { "whole pixels round up", 640.7, 0, 641.0 },
    { "whole pixels round down", 640.2, 0, 640.0 },
    { "negative slider value", -33.6, 0, -34.0 },
    { "two digits", 50.126, 2, 50.13 },
    { "one digit", 1.55, 1, 1.6 },
    { "three digits", 72.0004, 3, 72.0 },
    { "already as shown", 25.5, 2, 25.5 },
  };
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ (round_to_digits (c.value, c.digits), c.expected) << c.name;
}

TEST (EditorValues, EntriesOutsideTheListBecomeTheFirst)
{
  struct entry_case
  {
    const char *name;
    gint32 value, count, expected;
  };
  // Valid entries run from 0 to count - 1. With a count of 10, 9 stays, but 10 becomes 0 and is
  // not clamped to 9.
  const entry_case cases[] = {
    { "first", 0, 10, 0 },
    { "last", 9, 10, 9 },
    { "one past the last", 10, 10, 0 },
    { "negative", -1, 5, 0 },
    { "far above", 1 << 30, 5, 0 },
  };
  for (const auto &c : cases)
    EXPECT_EQ (entry_or_first (c.value, c.count), c.expected) << c.name;
}

} // namespace
