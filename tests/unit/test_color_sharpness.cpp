// Arguments of the colour and sharpness steps: brightness and contrast, sharpen
// percent, blur radius, and which curves reach a layer.
#include "model/curves.hpp"
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "engine/operations.hpp"
#include "model/setfile.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Runs tables over the arithmetic that turns stored settings into the arguments of the colour and
// sharpness steps, then builds sets of curves by hand and checks which of them come out as
// splines. Settings far out of range, down to INT_MIN, must end at the nearest limit. The two
// small helpers in the middle serve only the curve tests: one makes a channel that counts as read,
// the other reduces the splines to their channel numbers.
TEST (BrightnessContrast, ScaledToGimpsRange)
{
  const struct
  {
    gint32 setting;
    double expected;
  } cases[] = {
    { 0, 0.0 }, { 127, 1.0 }, { -127, -1.0 }, { 10, 10 / 127.0 }, { 500, 1.0 }, { INT_MIN, -1.0 },
  };
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ (brightness_contrast_argument (c.setting), c.expected) << c.setting;
}

TEST (SharpenPercent, NegatedAndBounded)
{
  // Only amounts below 0 sharpen, so 0 and 40 both give 0. INT_MIN has no positive counterpart in
  // 32 bits, so the amount has to be bounded before its sign is turned.
  const struct
  {
    gint32 amount, expected;
  } cases[] = {
    { -30, 30 }, { -100, 100 }, { -1, 1 }, { -1000, 100 }, { INT_MIN, 100 }, { 0, 0 }, { 40, 0 },
  };
  for (const auto &c : cases)
    EXPECT_EQ (sharpen_percent (c.amount), c.expected) << c.amount;
}

TEST (SharpenWeights, AddUpToOneAndGrowWithThePercent)
{
  // The centre is 100 / (100 - p) and each of the eight neighbours -p / (8 * (100 - p)): 50 gives
  // 2 and -0.125, and 2 - 8 * 0.125 is 1.
  const struct
  {
    gint32 percent;
    double centre, neighbour;
  } cases[] = {
    { 0, 1.0, 0.0 },
    { 10, 100.0 / 90, -10.0 / 720 },
    { 50, 2.0, -0.125 },
    { 99, 100.0, -99.0 / 8 },
    // 100 - 100 would divide by 0: the divisor stays 1.
    { 100, 100.0, -99.0 / 8 },
    { 1000, 100.0, -99.0 / 8 },
  };
  for (const auto &c : cases)
    {
      const sharpen_weights w = sharpen_weights_of (c.percent);
      EXPECT_DOUBLE_EQ (w.centre, c.centre) << c.percent;
      EXPECT_DOUBLE_EQ (w.neighbour, c.neighbour) << c.percent;
      // A sum of 1 leaves evenly coloured areas as they are; the tolerance covers the rounding of
      // the divisions.
      EXPECT_NEAR (w.centre + 8 * w.neighbour, 1.0, 1e-12) << c.percent;
    }
}

TEST (BlurRadius, QuarterOfTheShorterSideAtFullBlur)
{
  // The shorter side is divided by 4 in whole numbers before the percentage applies: 1003 gives
  // 250, and 3 gives 0.
  const struct
  {
    const char *name;
    gint32 amount;
    int w, h;
    double expected;
  } cases[] = {
    { "largest blur", 100, 1000, 800, 200.0 },
    { "a tenth", 10, 1000, 800, 20.0 },
    { "quarters truncate", 100, 1003, 1003, 250.0 },
    { "tiny image", 100, 3, 3, 0.0 },
    { "single precision", 33, 12, 12, 33 * 0.03f },
    { "amount above 100 counts as 100", 1000, 400, 400, 100.0 },
    { "GIMP's largest radius", 100, 10000, 8000, GAUSS_MAX_RADIUS },
    { "no blur at 0", 0, 1000, 800, 0.0 },
    { "sharpening amounts do not blur", -50, 1000, 800, 0.0 },
  };
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ (blur_radius (c.amount, c.w, c.h), c.expected) << c.name;
}

curve_points
curve (std::vector<guint8> values)
{
  return { true, std::move (values) };
}

// Keeps the order of the splines, so comparing the lists checks the order as well.
std::vector<int>
channels_of (const std::vector<curve_spline> &splines)
{
  std::vector<int> channels;
  for (const curve_spline &s : splines)
    channels.push_back (s.channel);
  return channels;
}

TEST (CurveSplines, TwoToSeventeenPointsOnChannelsTheLayerHas)
{
  // Values are x and y in turn, two bytes a point. Green has one point too many and alpha one too
  // few, so both are missing from the results.
  color_curves curves;
  curves.channel[CURVE_VALUE] = curve ({ 0, 0, 127, 153, 255, 255 });
  curves.channel[CURVE_RED] = curve ({ 0, 0, 255, 255 });
  curves.channel[CURVE_GREEN] = curve (std::vector<guint8> (36, 1));   // 18 points
  curves.channel[CURVE_BLUE] = curve (std::vector<guint8> (34, 1));    // 17 points
  curves.channel[CURVE_ALPHA] = curve ({ 0, 0 });                      // 1 point

  const struct
  {
    const char *name;
    bool gray, alpha;
    std::vector<int> expected;
  } cases[] = {
    { "RGB", false, false, { 0, 1, 3 } },
    { "gray: value only", true, false, { 0 } },
  };
  for (const auto &c : cases)
    EXPECT_EQ (channels_of (curve_splines (curves, c.gray, c.alpha)), c.expected) << c.name;

  const std::vector<curve_spline> splines = curve_splines (curves, false, false);
  EXPECT_EQ (splines[0].points, (std::vector<double> { 0.0, 0.0, 127 / 255.0, 153 / 255.0, 1.0, 1.0 }));
}

TEST (CurveSplines, AlphaNeedsAnAlphaChannel)
{
  color_curves curves;
  curves.channel[CURVE_ALPHA] = curve ({ 0, 0, 255, 128 });
  EXPECT_TRUE (curve_splines (curves, false, false).empty ());
  EXPECT_EQ (channels_of (curve_splines (curves, false, true)), (std::vector<int> { 4 }));
  // Gray rules out red, green and blue, but not alpha.
  EXPECT_EQ (channels_of (curve_splines (curves, true, true)), (std::vector<int> { 4 }));
}

TEST (CurveSplines, ChannelsNotReadAreNotApplied)
{
  color_curves curves;
  // Sets two good points but not the flag that the channel was read, which alone must keep it out.
  curves.channel[CURVE_RED].values = { 0, 0, 255, 255 };
  EXPECT_TRUE (curve_splines (curves, false, true).empty ());
  EXPECT_TRUE (curve_splines (color_curves {}, false, true).empty ());
}

} // namespace
