// Where a watermark goes, how large an image watermark becomes, and the text
// size and opacity it is drawn with.
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "engine/operations.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace {

struct xy_case
{
  const char *name;
  // Positions run row by row from the top left, 0 to 8; edge is the distance kept from the image
  // border.
  int image_w, image_h, mark_w, mark_h, position, edge;
  double x, y;
};

TEST (CalcWatermarkXY, NinePositions)
{
  // On the far sides the mark's size and the edge distance are both subtracted: 800 - 100 - 10 =
  // 690 and 600 - 20 - 10 = 570. The centre is half the image less half the mark, 400 - 50 = 350.
  // Nothing is clamped, so an oversized mark gets 100 - 300 = -200.
  const xy_case cases[] = {
    { "top-left", 800, 600, 100, 20, 0, 10, 10, 10 },
    { "top-center", 800, 600, 100, 20, 1, 10, 350, 10 },
    { "top-right", 800, 600, 100, 20, 2, 10, 690, 10 },
    { "center-left", 800, 600, 100, 20, 3, 10, 10, 290 },
    { "center ignores the edge distance", 800, 600, 100, 20, 4, 10, 350, 290 },
    { "center-right", 800, 600, 100, 20, 5, 10, 690, 290 },
    { "bottom-left", 800, 600, 100, 20, 6, 10, 10, 570 },
    { "bottom-center", 800, 600, 100, 20, 7, 10, 350, 570 },
    { "bottom-right", 800, 600, 100, 20, 8, 10, 690, 570 },
    { "halves truncate separately", 801, 601, 101, 21, 4, 0, 350, 290 },
    { "top-left without edge distance", 800, 600, 100, 20, 0, 0, 0, 0 },
    { "larger than the image goes negative", 100, 100, 300, 200, 8, 0, -200, -100 },
    { "position below 0 is the centre", 800, 600, 100, 20, -1, 10, 350, 290 },
    { "position above 8 is the centre", 800, 600, 100, 20, 9, 10, 350, 290 },
  };
  for (const auto &c : cases)
    {
      // No row expects -1, so an output that was left unwritten fails the comparison.
      double x = -1, y = -1;
      calc_watermark_xy (c.image_w, c.image_h, c.mark_w, c.mark_h, c.position, c.edge, x, y);
      EXPECT_EQ (x, c.x) << c.name;
      EXPECT_EQ (y, c.y) << c.name;
    }
}

TEST (CalcWatermarkXY, ExtremeEdgeDistancesDoNotOverflow)
{
  double x = 0, y = 0;
  calc_watermark_xy (524288, 524288, 524288, 524288, 8, INT_MAX, x, y);
  EXPECT_EQ (x, -2147483647.0);
  EXPECT_EQ (y, -2147483647.0);
  calc_watermark_xy (1, 1, 1, 1, 0, INT_MAX, x, y);
  EXPECT_EQ (x, 2147483647.0);
  // 1 - 1 - INT_MIN is 2147483648, one more than a 32-bit int holds, so the subtraction needs a
  // wider type.
  calc_watermark_xy (1, 1, 1, 1, 2, INT_MIN, x, y);
  EXPECT_EQ (x, 2147483648.0);
}

// Size mode 0 keeps the mark's size, 1 takes the percentage of the image width and 2 of its
// height.
watermark_settings
image_mark (int sizemode, float percent)
{
  watermark_settings s;
  s.mode = 0;
  s.image_sizemode = sizemode;
  s.image_size_percent = percent;
  return s;
}

struct size_case
{
  const char *name;
  watermark_settings settings;
  int image_w, image_h, mark_w, mark_h;
  watermark_size expected;
};

TEST (PlanWatermarkSize, Table)
{
  // The other side follows the mark's proportions: 25 percent of 600 is 150, and 400 * 150 / 200
  // gives a width of 300. The float 33.3f lies slightly below 33.3, so in double precision 1500 *
  // 33.3f / 100 would fall just short of 499.5 and round to 499, not 500.
  const size_case cases[] = {
    { "keeps its size", image_mark (0, 25), 800, 600, 400, 200, { 400, 200, false } },
    { "25 percent of the width", image_mark (1, 25), 800, 600, 400, 200, { 200, 100, true } },
    { "25 percent of the height", image_mark (2, 25), 800, 600, 400, 200, { 300, 150, true } },
    { "enlarged", image_mark (1, 100), 800, 600, 100, 50, { 800, 400, true } },
    { "width in single precision", image_mark (1, 33.3f), 1500, 1000, 1000, 10, { 500, 5, true } },
    { "unknown mode keeps the size but scales", image_mark (5, 25), 800, 600, 400, 200, { 400, 200, true } },
  };
  for (const auto &c : cases)
    {
      const auto size = plan_watermark_size (c.settings, c.image_w, c.image_h, c.mark_w, c.mark_h);
      // Ends the test on an empty result, which the lines below would otherwise dereference.
      ASSERT_TRUE (size) << c.name;
      EXPECT_EQ (size->w, c.expected.w) << c.name;
      EXPECT_EQ (size->h, c.expected.h) << c.name;
      EXPECT_EQ (size->scale, c.expected.scale) << c.name;
    }
}

TEST (PlanWatermarkSize, SizesOutsideGimpLimitsSkip)
{
  // An empty result means the watermark is skipped. For the flat mark, 25 percent of 800 is 200, a
  // factor of 0.05, which turns a height of 2 into 0.1 and rounds to nothing.
  const struct
  {
    const char *name;
    watermark_settings settings;
    int mark_w, mark_h;
  } cases[] = {
    { "zero percent", image_mark (1, 0), 400, 200 },
    { "negative percent", image_mark (2, -25), 400, 200 },
    { "NaN percent", image_mark (1, std::numeric_limits<float>::quiet_NaN ()), 400, 200 },
    { "huge percent", image_mark (1, 1e30f), 400, 200 },
    { "height rounds to zero", image_mark (1, 25), 4000, 2 },
    { "empty layer", image_mark (0, 25), 0, 0 },
  };
  for (const auto &c : cases)
    EXPECT_FALSE (plan_watermark_size (c.settings, 800, 600, c.mark_w, c.mark_h)) << c.name;
}

TEST (WatermarkFontSize, PixelsFromPangoUnits)
{
  EXPECT_EQ (watermark_font_size (16 * PANGO_SCALE), 16);
  // The division drops the remainder, so one unit short of 21 pixels is still 20; by the same rule
  // PANGO_SCALE - 1 gives 0, which is refused.
  EXPECT_EQ (watermark_font_size (20 * PANGO_SCALE + PANGO_SCALE - 1), 20);
  EXPECT_FALSE (watermark_font_size (PANGO_SCALE - 1));
  EXPECT_FALSE (watermark_font_size (0));
  EXPECT_FALSE (watermark_font_size (-PANGO_SCALE));
  EXPECT_FALSE (watermark_font_size (INT_MAX));
}

TEST (LayerOpacity, WithinGimpsRange)
{
  EXPECT_DOUBLE_EQ (layer_opacity (40.5f), 40.5);
  EXPECT_DOUBLE_EQ (layer_opacity (150.0f), 100.0);
  EXPECT_DOUBLE_EQ (layer_opacity (-3.0f), 0.0);
  // NaN has no place in the range and ends up fully opaque, not at the lower bound.
  EXPECT_DOUBLE_EQ (layer_opacity (std::numeric_limits<float>::quiet_NaN ()), 100.0);
}

} // namespace
