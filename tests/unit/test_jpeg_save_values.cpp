// How the in-process JPEG saver settles its settings as GIMP's saver does:
// the defaults a user saved, the step's arguments, libjpeg's settings and
// the JFIF density.
#include "engine/jpeg-save.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each row reads its text into a freshly made jpeg_save_values, so what a text doesn't set shows
// as the starting value: quality 90, arithmetic coding 0, save_profile 1. A text of a wrong length
// is dropped whole: the row of fourteen fields begins with 40, yet the quality stays 90.
TEST (JpegSaveValues, SavedDefaultsCountOnlyInTheSaversThreeLengths)
{
  // The fifteenth field is the arithmetic coding and the sixteenth the profile setting. The row of
  // fifteen ends in 1, which turns arithmetic coding on and leaves save_profile at 1.
  const struct
  {
    const char *name;
    const char *text;
    double quality;
    int arithmetic_coding, save_profile;
  } cases[] = {
    { "sixteen fields", "75.000000 0.100000 0 1 0 1 2 1 0 1 0 1 0 1 1 0", 75.0, 1, 0 },
    { "fifteen fields keep the profile setting", "60.5 0 1 0 3 1 0 0 0 0 0 0 0 0 1", 60.5, 1, 1 },
    { "thirteen fields keep the rest", "40 0 1 0 3 1 0 0 0 0 0 0 0", 40.0, 0, 1 },
    { "fourteen fields are ignored", "40 0 1 0 3 1 0 0 0 0 0 0 0 1", 90.0, 0, 1 },
    { "a broken text is ignored", "forty", 90.0, 0, 1 },
    { "nothing", "", 90.0, 0, 1 },
  };
  for (const auto &c : cases)
    {
      jpeg_save_values values;
      take_saved_jpeg_defaults (values, c.text);
      EXPECT_DOUBLE_EQ (values.quality, c.quality) << c.name;
      EXPECT_EQ (values.arithmetic_coding, c.arithmetic_coding) << c.name;
      EXPECT_EQ (values.save_profile, c.save_profile) << c.name;
    }
}

TEST (JpegSaveValues, TheStepsArgumentsReplaceTheSettingsAndTheComment)
{
  jpeg_save_values values;
  // Both are set before the arguments are taken, to tell replacing from keeping: the comment has
  // to go even though the step's own is unset (it comes out as an empty text), while
  // arithmetic_coding has to stay.
  values.comment = "the image's own";
  values.arithmetic_coding = 1;
  jpeg_params params;
  params.quality = 1.0f;        // below 3, sent as 3
  params.smoothing = 0.29f;
  params.entropy = 0;
  params.progressive = 7;
  params.comment.reset ();
  params.subsampling = JPEG_SUBSAMPLING_422_VERTICAL;
  params.markers = 4;
  params.dct = 2;
  take_jpeg_step_arguments (values, params);
  EXPECT_NEAR (values.quality, 3.0, 1e-5);
  // The float argument as a double, not 0.29 itself: 28 % smoothing.
  EXPECT_EQ (values.smoothing, static_cast<double> (0.29f));
  EXPECT_EQ (values.optimize, 0);
  EXPECT_EQ (values.progressive, 1);
  EXPECT_EQ (values.comment, "");
  EXPECT_EQ (values.subsampling, JPEG_SUBSAMPLING_422_VERTICAL);
  EXPECT_EQ (values.restart, 4);
  EXPECT_EQ (values.dct, 2);
  // Not an argument of the procedure.
  EXPECT_EQ (values.arithmetic_coding, 1);
  EXPECT_TRUE (jpeg_save_values_valid (values));

  // A NaN compares false with everything, so a check that only looks for values below 0 or above
  // 100 would let it pass.
  for (const double quality : { -1.0, 100.5, std::nan ("") })
    {
      jpeg_save_values wrong;
      wrong.quality = quality;
      EXPECT_FALSE (jpeg_save_values_valid (wrong)) << quality;
    }
}

TEST (JpegSaveValues, CompressionFollowsGimpsNumberingOfSubsampling)
{
  const struct
  {
    int subsampling;
    bool rgb;
    int h0, v0, smoothing;
  } cases[] = {
    { JPEG_SUBSAMPLING_420, true, 2, 2, 28 },
    { JPEG_SUBSAMPLING_422_HORIZONTAL, true, 2, 1, -1 },
    { JPEG_SUBSAMPLING_444, true, 1, 1, 28 },
    { JPEG_SUBSAMPLING_422_VERTICAL, true, 1, 2, -1 },
    // A gray layer has one component, never subsampled.
    { JPEG_SUBSAMPLING_420, false, 1, 1, 28 },
    { JPEG_SUBSAMPLING_422_HORIZONTAL, false, 1, 1, 28 },
  };
  for (const auto &c : cases)
    {
      jpeg_save_values values;
      values.subsampling = c.subsampling;
      // 0.29f lies a little below 0.29, so 100 times it, cut to a whole number, is 28. The same
      // request gives -1 for the two 4:2:2 layouts in colour, but 28 for the gray rows.
      values.smoothing = static_cast<double> (0.29f);
      const jpeg_compression plan = plan_jpeg_compression (values, c.rgb);
      EXPECT_EQ (plan.h_samp_factor[0], c.h0) << c.subsampling << " " << c.rgb;
      EXPECT_EQ (plan.v_samp_factor[0], c.v0) << c.subsampling << " " << c.rgb;
      EXPECT_EQ (plan.smoothing_factor, c.smoothing) << c.subsampling << " " << c.rgb;
      // The factors are positive, so a product of 1 means that each of the four is 1: only
      // component 0 ever gets larger ones.
      EXPECT_EQ (plan.h_samp_factor[1] * plan.v_samp_factor[1] * plan.h_samp_factor[2] * plan.v_samp_factor[2], 1);
    }

  jpeg_save_values values;
  // A half goes up: 84.5 becomes 85, where cutting or rounding to even would give 84. Optimizing
  // is about Huffman tables, so it is off with arithmetic coding.
  values.quality = 84.5;
  values.arithmetic_coding = 1;
  const jpeg_compression plan = plan_jpeg_compression (values, true);
  EXPECT_EQ (plan.quality, 85);
  EXPECT_TRUE (plan.arithmetic);
  EXPECT_FALSE (plan.optimize);
}

TEST (JpegSaveValues, TheDensityInTheUnitsOfTheImage)
{
  // Unit 1 is dots per inch and 2 dots per centimetre, the only two a JFIF density can name, so
  // millimetres are turned into centimetres: 254 / 2.54 = 100. Fractions are cut (150.7 becomes
  // 150, 118.11 becomes 118). The marker has 16 bits for each direction, so 70000 in one of them
  // leaves the whole density unwritten, with both numbers 0.
  const struct
  {
    const char *name;
    double x, y, factor;
    bool written;
    int unit, density_x, density_y;
  } cases[] = {
    { "inches", 300.0, 150.7, 1.0, true, 1, 300, 150 },
    { "points count as inches", 72.0, 72.0, 72.0, true, 1, 72, 72 },
    { "centimetres", 300.0, 300.0, 2.54, true, 2, 118, 118 },
    { "millimetres", 254.0, 127.0, 25.4, true, 2, 100, 50 },
    { "no resolution", 0.0, 72.0, 1.0, false, 0, 0, 0 },
    { "more than the marker holds", 70000.0, 72.0, 1.0, false, 1, 0, 0 },
  };
  for (const auto &c : cases)
    {
      const jpeg_density d = plan_jpeg_density (c.x, c.y, c.factor);
      EXPECT_EQ (d.written, c.written) << c.name;
      EXPECT_EQ (d.unit, c.unit) << c.name;
      EXPECT_EQ (d.x, c.density_x) << c.name;
      EXPECT_EQ (d.y, c.density_y) << c.name;
    }
}

} // namespace
