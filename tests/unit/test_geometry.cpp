// Sizes, canvases and offsets of resize and crop steps.
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "engine/operations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks the arithmetic of resize and crop steps on plain numbers: settings and an image size go
// in, and a plan of sizes and offsets comes out. Small builders fill the settings for the table
// rows and leave fields they do not set at their defaults. A plan that tests false means the step
// is skipped, so rows with a plan and rows without one sit in separate tables. The last tests
// reuse the builders to find how far a picture may be shrunk while loading, by 1, 2, 4 or 8, ahead
// of its resize.
resize_settings
resize_percent (double w_pc, double h_pc, int stretch)
{
  resize_settings s;
  s.resize_mode = 0;
  s.new_w_pc = w_pc;
  s.new_h_pc = h_pc;
  s.stretch_mode = stretch;
  return s;
}

// Mode 1 uses both sides, 2 the width and 3 the height; the rows pass 1 for a side that is not
// used. Stretch 0 takes the sizes as they are, 1 keeps the aspect ratio and 2 also pads to a
// canvas.
resize_settings
resize_px (int mode, int w, int h, int stretch)
{
  resize_settings s;
  s.resize_mode = mode;
  s.new_w_px = w;
  s.new_h_px = h;
  s.stretch_mode = stretch;
  return s;
}

struct resize_case
{
  const char *name;
  resize_settings settings;
  int image_w, image_h;
  resize_plan expected;
};

TEST (PlanResize, Table)
{
  // Padding 1000 x 500 into 400 x 400 takes the smaller factor, 0.4, giving a 400 x 200 picture
  // and the offset (200 - 400) / 2 = -100. Odd differences truncate towards zero: (50 - 101) / 2
  // gives -25, not -26. For 86 x 215 at width 71 the exact height is 177.5, which would round to
  // 178; a single-precision ratio falls just short of it, hence 177.
  const resize_case cases[] = {
    { "percent stretch", resize_percent (50, 20, 0), 1000, 500, { 500, 100, 500, 100, false, 0, 0 } },
    { "percent keep aspect takes the smaller", resize_percent (50, 100, 1), 1000, 500,
      { 500, 250, 500, 250, false, 0, 0 } },
    { "percent padding canvas from both", resize_percent (50, 100, 2), 1000, 500,
      { 500, 250, 500, 500, true, 0, -125 } },
    { "percent rounds half away from zero", resize_percent (50, 50, 0), 3, 5, { 2, 3, 2, 3, false, 0, 0 } },
    { "pixels stretch", resize_px (1, 400, 400, 0), 1000, 500, { 400, 400, 400, 400, false, 0, 0 } },
    { "pixels keep aspect", resize_px (1, 400, 400, 1), 1000, 500, { 400, 200, 400, 200, false, 0, 0 } },
    { "pixels padding above and below", resize_px (1, 400, 400, 2), 1000, 500,
      { 400, 200, 400, 400, true, 0, -100 } },
    { "pixels keep aspect, single-precision ratio", resize_px (1, 71, 1000, 1), 86, 215,
      { 71, 177, 71, 177, false, 0, 0 } },
    { "width only stretch keeps height", resize_px (2, 800, 1, 0), 1000, 500, { 800, 500, 800, 500, false, 0, 0 } },
    { "width only keep aspect", resize_px (2, 800, 1, 1), 1000, 500, { 800, 400, 800, 400, false, 0, 0 } },
    { "width only padding keeps the old height", resize_px (2, 800, 1, 2), 1000, 500,
      { 800, 400, 800, 500, true, 0, -50 } },
    { "width only padding never enlarges", resize_px (2, 800, 1, 2), 500, 250,
      { 500, 250, 800, 250, true, -150, 0 } },
    { "height only keep aspect", resize_px (3, 1, 250, 1), 1000, 500, { 500, 250, 500, 250, false, 0, 0 } },
    { "height only padding keeps the old width", resize_px (3, 1, 250, 2), 1000, 500,
      { 500, 250, 1000, 250, true, -250, 0 } },
    { "height only padding never enlarges", resize_px (3, 1, 800, 2), 500, 250,
      { 500, 250, 500, 800, true, 0, -275 } },
    { "unknown resize mode counts as pixels", resize_px (7, 300, 200, 0), 1000, 500,
      { 300, 200, 300, 200, false, 0, 0 } },
    { "unknown stretch mode counts as stretch", resize_px (1, 300, 200, 9), 1000, 500,
      { 300, 200, 300, 200, false, 0, 0 } },
    { "odd padding halves truncate", resize_px (1, 101, 101, 2), 100, 50, { 101, 50, 101, 101, true, 0, -25 } },
  };
  for (const auto &c : cases)
    {
      const auto plan = plan_resize (c.settings, c.image_w, c.image_h);
      // The plan is dereferenced below, so a missing one must end the test here; the remaining
      // rows then do not run.
      ASSERT_TRUE (plan) << c.name;
      EXPECT_EQ (plan->w, c.expected.w) << c.name;
      EXPECT_EQ (plan->h, c.expected.h) << c.name;
      EXPECT_EQ (plan->canvas_w, c.expected.canvas_w) << c.name;
      EXPECT_EQ (plan->canvas_h, c.expected.canvas_h) << c.name;
      EXPECT_EQ (plan->pad, c.expected.pad) << c.name;
      EXPECT_EQ (plan->pad_x, c.expected.pad_x) << c.name;
      EXPECT_EQ (plan->pad_y, c.expected.pad_y) << c.name;
    }
}

TEST (PlanResize, SizesOutsideGimpLimitsSkip)
{
  const double nan = std::numeric_limits<double>::quiet_NaN ();
  // Results are checked as well as settings. Width 1 for a 1000 x 1 image gives a height of 0.001,
  // which rounds to 0. In the padding row the picture would be a valid 50 x 50, but its canvas
  // would be 10,000,000 pixels high.
  const struct
  {
    const char *name;
    resize_settings settings;
    int image_w, image_h;
  } cases[] = {
    { "zero width", resize_px (1, 0, 100, 0), 100, 100 },
    { "negative height", resize_px (1, 100, -5, 0), 100, 100 },
    { "percent rounding to zero", resize_percent (0.1, 100, 0), 100, 100 },
    { "percent too large", resize_percent (1e9, 100, 0), 100, 100 },
    { "percent NaN", resize_percent (nan, 100, 0), 100, 100 },
    { "percent infinite", resize_percent (std::numeric_limits<double>::infinity (), 100, 0), 100, 100 },
    { "pixels above 524288", resize_px (1, 524289, 100, 0), 100, 100 },
    { "padding canvas too large", resize_percent (50, 1e7, 2), 100, 100 },
    { "keep aspect ratio to zero height", resize_px (2, 1, 1, 1), 1000, 1 },
    { "width only padding of 0", resize_px (2, 0, 1, 2), 100, 100 },
    { "no image", resize_px (1, 100, 100, 0), 0, 100 },
  };
  for (const auto &c : cases)
    EXPECT_FALSE (plan_resize (c.settings, c.image_w, c.image_h)) << c.name;

  // The limit is inclusive: 524288 gives a plan, while 524289 in the table above does not.
  const auto largest = plan_resize (resize_px (1, 524288, 1, 0), 10, 10);
  ASSERT_TRUE (largest);
  EXPECT_EQ (largest->w, 524288);
}

TEST (PaddingOpacity, FromSixteenBitAlpha)
{
  EXPECT_FLOAT_EQ (padding_opacity (0), 0.0f);
  EXPECT_FLOAT_EQ (padding_opacity (65535), 100.0f);
  // The divisor is 65535, so 32768 lies slightly above half, at about 50.00076. Dividing by 65536
  // would give exactly 50 and fail this tolerance.
  EXPECT_NEAR (padding_opacity (32768), 50.0008f, 1e-4);
}

TEST (Interpolation, EveryGimpValueKeptOthersCubic)
{
  struct interpolation_case
  {
    const char *name;
    gint32 setting;
    GimpInterpolationType expected;
  };
  // Values outside the list are not clamped to the nearest end: one past LOHALO becomes CUBIC, not
  // LOHALO.
  const interpolation_case cases[] = {
    { "none", GIMP_INTERPOLATION_NONE, GIMP_INTERPOLATION_NONE },
    { "linear", GIMP_INTERPOLATION_LINEAR, GIMP_INTERPOLATION_LINEAR },
    { "cubic", GIMP_INTERPOLATION_CUBIC, GIMP_INTERPOLATION_CUBIC },
    { "nohalo", GIMP_INTERPOLATION_NOHALO, GIMP_INTERPOLATION_NOHALO },
    { "lohalo", GIMP_INTERPOLATION_LOHALO, GIMP_INTERPOLATION_LOHALO },
    { "below the list", -1, GIMP_INTERPOLATION_CUBIC },
    { "above the list", GIMP_INTERPOLATION_LOHALO + 1, GIMP_INTERPOLATION_CUBIC },
  };
  for (const auto &c : cases)
    EXPECT_EQ (interpolation_of (c.setting), c.expected) << c.name;
}

TEST (Resolution, ChangedOnlyWhenDifferentAndValid)
{
  resize_settings s;
  s.change_res = 1;
  s.new_res_x = 72.0;
  s.new_res_y = 72.0;
  EXPECT_FALSE (resolution_needs_change (s, 72.0, 72.0));
  // One differing axis is enough to ask for a change.
  EXPECT_TRUE (resolution_needs_change (s, 72.0, 300.0));
  s.change_res = 0;
  EXPECT_FALSE (resolution_needs_change (s, 72.0, 300.0));
  s.change_res = 1;
  // The vertical value would still differ from 300, so this shows that one invalid axis blocks the
  // change for both. NaN, tried next, is unequal to any number, so a test for difference alone
  // would accept it.
  s.new_res_x = 0.0;
  EXPECT_FALSE (resolution_needs_change (s, 72.0, 300.0));
  s.new_res_x = std::numeric_limits<double>::quiet_NaN ();
  EXPECT_FALSE (resolution_needs_change (s, 72.0, 300.0));
}

// The custom pair matters only with CROP_RATIO_CUSTOM. Positions 1 to 4 are top-left, top-right,
// bottom-left and bottom-right; 0 and values above 4 mean the centre.
crop_settings
crop_ratio (int ratio, unsigned start_pos, float custom1 = 1.0f, float custom2 = 1.0f)
{
  crop_settings s;
  s.manual = 0;
  s.ratio = ratio;
  s.start_pos = start_pos;
  s.custom_ratio1 = custom1;
  s.custom_ratio2 = custom2;
  return s;
}

crop_settings
crop_manual (int w, int h, unsigned start_pos)
{
  crop_settings s;
  s.manual = 1;
  s.new_w = w;
  s.new_h = h;
  s.start_pos = start_pos;
  return s;
}

struct crop_case
{
  const char *name;
  crop_settings settings;
  int image_w, image_h;
  crop_plan expected;
};

TEST (PlanCrop, Table)
{
  // For 4:3 on 1000 x 500 the height stays and the width is 500 * 4 / 3, rounded to 667. That
  // leaves 333 columns: x is 333 at the right and 166 in the centre, as the half truncates. For
  // 16:9 on 900 x 1000 the width stays, the height is 506 and the bottom position gives y = 494. A
  // manual side larger than the image is cut to the image, so 2000 becomes 1000.
  const crop_case cases[] = {
    { "4:3 on a wide image, centre", crop_ratio (2, 0), 1000, 500, { 667, 500, 166, 0 } },
    { "4:3 top-left", crop_ratio (2, 1), 1000, 500, { 667, 500, 0, 0 } },
    { "4:3 top-right", crop_ratio (2, 2), 1000, 500, { 667, 500, 333, 0 } },
    { "4:3 bottom-left", crop_ratio (2, 3), 1000, 500, { 667, 500, 0, 0 } },
    { "4:3 bottom-right", crop_ratio (2, 4), 1000, 500, { 667, 500, 333, 0 } },
    { "start above 4 is the centre", crop_ratio (2, 17), 1000, 500, { 667, 500, 166, 0 } },
    { "16:9 on a tall image keeps the width", crop_ratio (3, 3), 900, 1000, { 900, 506, 0, 494 } },
    { "40:71 on a square", crop_ratio (7, 0), 710, 710, { 400, 710, 155, 0 } },
    { "square on a square crops nothing", crop_ratio (0, 0), 640, 640, { 640, 640, 0, 0 } },
    { "custom ratio", crop_ratio (CROP_RATIO_CUSTOM, 4, 2.5f, 1.0f), 1000, 1000, { 1000, 400, 0, 600 } },
    { "manual larger than the image", crop_manual (2000, 100, 0), 1000, 500, { 1000, 100, 0, 200 } },
    { "manual bottom-right", crop_manual (300, 200, 4), 1000, 500, { 300, 200, 700, 300 } },
    { "manual odd halves truncate", crop_manual (2, 2, 0), 5, 5, { 2, 2, 1, 1 } },
  };
  for (const auto &c : cases)
    {
      const auto plan = plan_crop (c.settings, c.image_w, c.image_h);
      ASSERT_TRUE (plan) << c.name;
      EXPECT_EQ (plan->w, c.expected.w) << c.name;
      EXPECT_EQ (plan->h, c.expected.h) << c.name;
      EXPECT_EQ (plan->x, c.expected.x) << c.name;
      EXPECT_EQ (plan->y, c.expected.y) << c.name;
    }
}

TEST (PlanCrop, ImpossibleRatiosAndSizesSkip)
{
  const float nan = std::numeric_limits<float>::quiet_NaN ();
  const float inf = std::numeric_limits<float>::infinity ();
  // A ratio of 0.000001 on a height of 500 leaves a width of 0.0005, which rounds to 0. The
  // indexes -1 and 10 must be refused, not used to look up a ratio.
  const struct
  {
    const char *name;
    crop_settings settings;
  } cases[] = {
    { "custom ratio of zero", crop_ratio (CROP_RATIO_CUSTOM, 0, 0.0f, 1.0f) },
    { "negative custom ratio", crop_ratio (CROP_RATIO_CUSTOM, 0, 1.0f, -2.0f) },
    { "NaN custom ratio", crop_ratio (CROP_RATIO_CUSTOM, 0, nan, 1.0f) },
    { "infinite custom ratio", crop_ratio (CROP_RATIO_CUSTOM, 0, inf, 1.0f) },
    { "ratio so extreme nothing is left", crop_ratio (CROP_RATIO_CUSTOM, 0, 1e-6f, 1.0f) },
    { "ratio index past the custom one", crop_ratio (10, 0) },
    { "negative ratio index", crop_ratio (-1, 0) },
    { "manual width 0", crop_manual (0, 100, 0) },
    { "manual negative height", crop_manual (100, -1, 0) },
  };
  for (const auto &c : cases)
    EXPECT_FALSE (plan_crop (c.settings, 1000, 500)) << c.name;
  EXPECT_FALSE (plan_crop (crop_ratio (0, 0), 0, 0));
}

} // namespace

namespace {

// The factor is the largest of 1, 2, 4 and 8 that leaves both sides at least twice the final size
// and does not change the result. For 640 x 480 from 6000 x 4000, a quarter is 1500 x 1000, which
// covers 1280 x 960, while an eighth is too small.
TEST (LoadShrink, ForResize)
{
  // 1599 x 1199 at a quarter rounds up to 400 x 300, exactly twice 200 x 150; rounding down would
  // miss it. For 6005 x 4000 in a box of 1280, the height is 853 from the whole picture but 852
  // from the half, so it is loaded whole. Percent sizes, and modes that keep a side of the
  // picture, would change with the loaded size, so they also give 1.
  const struct
  {
    const char *name;
    resize_settings settings;
    int image_w, image_h;
    int expected;
  } cases[] = {
    { "a box of 1280 on 24 megapixels: halved, the next step would leave less than twice", resize_px (1, 1280, 1280, 1),
      6000, 4000, 2 },
    { "exact pixels: a quarter still holds twice the size", resize_px (1, 640, 480, 0), 6000, 4000, 4 },
    { "a small target: an eighth", resize_px (1, 100, 100, 0), 6000, 4000, 8 },
    { "shrunk sides round up", resize_px (1, 200, 150, 0), 1599, 1199, 4 },
    { "less than fourfold: whole", resize_px (1, 800, 400, 1), 2000, 1000, 1 },
    { "enlarging: whole", resize_px (1, 8000, 8000, 1), 6000, 4000, 1 },
    { "percent sizes follow the picture: whole", resize_percent (10, 10, 0), 6000, 4000, 1 },
    { "keep aspect rounding to another height when halved: whole", resize_px (1, 1280, 1280, 1), 6005, 4000, 1 },
    { "width only, keep aspect", resize_px (2, 800, 1, 1), 6000, 4000, 2 },
    { "width only, stretch keeps the picture's height: whole", resize_px (2, 800, 1, 0), 6000, 4000, 1 },
    { "width only padding keeps the picture's height on the canvas: whole", resize_px (2, 800, 1, 2), 6000, 4000, 1 },
    { "pixels padding: the same picture on the same canvas", resize_px (1, 1000, 1000, 2), 6000, 4000, 2 },
    { "a resize that is skipped: whole", resize_px (1, 0, 100, 0), 6000, 4000, 1 },
    { "no picture", resize_px (1, 100, 100, 0), 0, 4000, 1 },
  };
  for (const auto &c : cases)
    EXPECT_EQ (load_shrink_for_resize (c.settings, c.image_w, c.image_h), c.expected) << c.name;
}

// The factories return a pointer; moving the step out of it lets the tables hold steps by value. A
// type without its own case gives a userdef step.
manipulation
step_of (manipulation_type type)
{
  manipulation_ptr step;
  switch (type)
    {
    case MANIP_RESIZE: step = manipulation_resize_new (); break;
    case MANIP_CROP: step = manipulation_crop_new (); break;
    case MANIP_COLOR: step = manipulation_color_new (); break;
    case MANIP_WATERMARK: step = manipulation_watermark_new (); break;
    case MANIP_CHANGEFORMAT: step = manipulation_changeformat_new (); break;
    case MANIP_RENAME: step = manipulation_rename_new (); break;
    default: step = manipulation_userdef_new (); break;
    }
  return std::move (*step);
}

// Exact pixels with stretch 0 keep the aspect ratio out of the expected factors.
manipulation
resize_to (int w, int h)
{
  manipulation step = step_of (MANIP_RESIZE);
  step.get<resize_settings> () = resize_px (1, w, h, 0);
  return step;
}

manipulation
procedure (const char *name)
{
  manipulation step = step_of (MANIP_USERDEF);
  step.get<userdef_settings> ().procedure = name;
  return step;
}

TEST (LoadShrink, TheSetsFirstPixelStep)
{
  struct set_case
  {
    const char *name;
    std::vector<manipulation> steps;
    uint64_t max_megapixels;
    bool turned;
    int expected;
  };
  std::vector<set_case> cases;
  // A limit of 0 means no limit, as the first case shows by still giving 4. The arguments come in
  // another order than the fields of set_case, so that the two rarely used ones can be left out.
  const auto add = [&] (const char *name, std::vector<manipulation> steps, int expected, uint64_t max_megapixels = 0,
                        bool turned = false) {
    cases.push_back ({ name, std::move (steps), max_megapixels, turned, expected });
  };
  add ("the resize alone", { resize_to (640, 480) }, 4);
  add ("no resize", { step_of (MANIP_CROP) }, 1);
  add ("nothing", {}, 1);
  // A crop, a colour correction or a procedure ahead of the resize works on the loaded pixels, so
  // each of them keeps the factor at 1. The same kind of step behind the resize does not matter.
  add ("a crop first", { step_of (MANIP_CROP), resize_to (640, 480) }, 1);
  add ("a colour correction first", { step_of (MANIP_COLOR), resize_to (640, 480) }, 1);
  add ("a procedure first", { procedure ("plug-in-vinvert"), resize_to (640, 480) }, 1);
  add ("watermark, format and name act elsewhere",
       { step_of (MANIP_WATERMARK), step_of (MANIP_CHANGEFORMAT), step_of (MANIP_RENAME), resize_to (640, 480) }, 4);
  add ("a saving procedure waits for the save", { procedure ("file-png-save2"), resize_to (640, 480) }, 4);
  add ("an other-procedure step without a procedure does nothing",
       { step_of (MANIP_USERDEF), resize_to (640, 480), step_of (MANIP_COLOR) }, 4);
  add ("within the pixel limit", { resize_to (640, 480) }, 4, 24);
  add ("above the pixel limit: the refusal sees the whole size", { resize_to (640, 480) }, 1, 23);
  // 6000 x 4000 is 24 megapixels, so the limit of 24 above still allows shrinking and 23 does not.
  // Turned, the resize sees 4000 x 6000, and a quarter, 1000 x 1500, covers twice 480 x 640.
  // Upright, a quarter is only 1000 high where 1280 is needed, so the factor drops to 2.
  add ("turned on load: the resize sees the sides swapped", { resize_to (480, 640) }, 4, 0, true);
  add ("the same upright", { resize_to (480, 640) }, 2);
  for (const set_case &c : cases)
    EXPECT_EQ (load_shrink (c.steps, 6000, 4000, c.max_megapixels, c.turned), c.expected) << c.name;
}

} // namespace
