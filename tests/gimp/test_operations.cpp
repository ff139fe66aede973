// Every step on real GIMP images: sizes, anchors, directions and colours that
// come out, watermark layers, and procedures run by name.
#include "model/curves.hpp"
#include "model/catalogue.hpp"
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "engine/operations.hpp"
#include "model/setfile.hpp"
#include "util/strings.hpp"

#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using rgb = std::array<guint8, 3>;

// Colours here are 8-bit per channel, as GIMP's pixel calls return them. The colours inside the
// settings structs run to 65535 instead, so full blue is 255 here and 65535 there.
const rgb red = { 255, 0, 0 };
const rgb green = { 0, 255, 0 };
const rgb blue = { 0, 0, 255 };
const rgb white = { 255, 255, 255 };
const rgb black = { 0, 0, 0 };
// Mid grey leaves room on both sides, so a step that brightens or darkens shows up instead of
// being clipped at 0 or 255.
const rgb grey = { 128, 128, 128 };

// The folder comes from the environment, else from the system's temporary folder. An empty name
// gives the folder itself with a trailing slash, which some tests use as a path that exists but is
// no file.
std::string
work_path (const std::string &name)
{
  const char *work = g_getenv ("ZORV_TEST_WORK");
  return std::string (work ? work : g_get_tmp_dir ()) + "/" + name;
}

// This changes GIMP's context, which outlives the image being drawn on, so the colour stays set
// until the next call.
void
set_foreground (const rgb &color)
{
  GimpRGB c;
  gimp_rgba_set_uchar (&c, color[0], color[1], color[2], 255);
  gimp_context_set_foreground (&c);
}

// The selection is what limits the fill to the rectangle. It replaces any earlier selection and is
// dropped at the end; left in place, it would confine the steps under test to that rectangle.
void
fill_rect (gint32 image, gint32 layer, int x, int y, int w, int h, const rgb &color)
{
  set_foreground (color);
  gimp_image_select_rectangle (image, GIMP_CHANNEL_OP_REPLACE, x, y, w, h);
  gimp_drawable_edit_fill (layer, GIMP_FILL_FOREGROUND);
  gimp_selection_none (image);
}

// A GIMP image of one layer per colour, each filled whole, deleted at the end.
class test_image
{
public:
  // The image is built in RGB whatever the base, because the layers are RGB and an RGB layer
  // cannot go into a gray or indexed image. Conversion comes last, once every layer is filled.
  test_image (int w, int h, const std::vector<rgb> &layers, GimpImageBaseType base = GIMP_RGB)
  {
    out.image_id = gimp_image_new (w, h, GIMP_RGB);
    for (const rgb &color : layers)
      {
        const gint32 layer = gimp_layer_new (out.image_id, "layer", w, h, GIMP_RGB_IMAGE, 100.0,
                                             GIMP_LAYER_MODE_NORMAL);
        // Position 0 is the top of the stack, so each layer covers the one before: with { grey,
        // white } the white layer ends up on top and is the one layer () returns.
        gimp_image_insert_layer (out.image_id, layer, 0, 0);
        fill_rect (out.image_id, layer, 0, 0, w, h, color);
      }
    if (base == GIMP_GRAY)
      gimp_image_convert_grayscale (out.image_id);
    if (base == GIMP_INDEXED)
      gimp_image_convert_indexed (out.image_id, GIMP_CONVERT_DITHER_NONE, GIMP_CONVERT_PALETTE_GENERATE, 256, FALSE,
                                  FALSE, "");
    // This must come after the layers are inserted, as layer () and the steps under test read the
    // drawables from out rather than asking GIMP.
    image_output_refresh_drawables (out);
  }
  ~test_image () { gimp_image_delete (out.image_id); }
  test_image (const test_image &) = delete;
  test_image &operator= (const test_image &) = delete;

  // The ids are looked up on each call because a step may merge or replace layers. With no
  // drawables, at () throws instead of returning a stale id.
  gint32 layer () const { return out.drawables.at (0); }
  int width () const { return gimp_image_width (out.image_id); }
  int height () const { return gimp_image_height (out.image_id); }

  // Open to the tests, which hand it to the functions under test and then look at what those did
  // to the image and its drawables.
  image_output out;
};

// The colour channels of a pixel, without alpha.
std::vector<guint8>
pixel (gint32 drawable, int x, int y)
{
  gint channels = 0;
  guint8 *values = gimp_drawable_get_pixel (drawable, x, y, &channels);
  // A failed read gives a null pointer and so an empty vector, which compares unequal to any
  // expected colour. A gray layer gives one value, so callers must check the size before indexing
  // further.
  std::vector<guint8> result (values, values + (values ? std::min (channels, 3) : 0));
  g_free (values);
  return result;
}

// The pixel of the image as it would be saved (visible layers merged) at x, y.
std::vector<guint8>
merged_pixel (image_output &out, int x, int y)
{
  // Merging changes the image itself: afterwards padding and picture are one layer. Tests must
  // therefore check layer counts and layer sizes before their first call. Calling again is
  // harmless, as a single layer merges into itself.
  const gint32 layer = gimp_image_merge_visible_layers (out.image_id, GIMP_CLIP_TO_IMAGE);
  image_output_refresh_drawables (out);
  return pixel (layer, x, y);
}

// Turns a named colour into the type pixel () returns, so that EXPECT_EQ can compare and print the
// two.
std::vector<guint8>
values_of (const rgb &color)
{
  return { color[0], color[1], color[2] };
}

// The type and the settings are given separately and nothing here checks that they belong
// together, so each caller must pair them, such as MANIP_CROP with crop_settings.
template <typename T>
manipulation
step_of (manipulation_type type, T settings)
{
  return manipulation { type, std::move (settings) };
}

// The list of selected steps and the curves already read are shared by the whole process. Clearing
// both before each test keeps one test's steps or curves out of the next.
class Operations : public testing::Test
{
protected:
  void SetUp () override
  {
    zorv_selected_manipulations.clear ();
    reset_color_curves ();
  }
  void TearDown () override { zorv_selected_manipulations.clear (); }
};

// Geometry.

TEST_F (Operations, PaddingFillsRowsAboveAndBelowInItsColour)
{
  // 100 x 50 fits into 40 x 40 at 40 percent, giving 40 x 20. The 20 rows left over are split
  // evenly, so the picture covers rows 10 to 29.
  test_image image (100, 50, { red });
  resize_settings s;
  s.resize_mode = 1;
  s.new_w_px = 40;
  s.new_h_px = 40;
  s.stretch_mode = 2;
  s.padding_color.blue = 65535;
  EXPECT_TRUE (apply_manipulation (step_of (MANIP_RESIZE, s), image.out));

  EXPECT_EQ (image.width (), 40);
  EXPECT_EQ (image.height (), 40);
  EXPECT_EQ (image.out.drawables.size (), 1u) << "the padding layer is not among the drawables";
  // The layer keeps the picture's own size of 40 x 20 while the image is 40 x 40. This has to be
  // read before merged_pixel (), which merges the padding into it.
  EXPECT_EQ (gimp_drawable_width (image.layer ()), 40);
  EXPECT_EQ (gimp_drawable_height (image.layer ()), 20);

  // The rows on both sides of each border are checked, 9 and 10, then 29 and 30, so that an offset
  // wrong by one row fails.
  const struct
  {
    int y;
    rgb color;
  } rows[] = { { 0, blue }, { 9, blue }, { 10, red }, { 29, red }, { 30, blue }, { 39, blue } };
  for (const auto &row : rows)
    EXPECT_EQ (merged_pixel (image.out, 20, row.y), values_of (row.color)) << "row " << row.y;
}

TEST_F (Operations, TransparentPaddingHasOpacityZero)
{
  test_image image (100, 50, { red });
  resize_settings s;
  s.resize_mode = 1;
  s.new_w_px = 40;
  s.new_h_px = 40;
  s.stretch_mode = 2;
  s.padding_color_alpha = 0;
  apply_manipulation (step_of (MANIP_RESIZE, s), image.out);

  // The layers are read from GIMP because the padding layer is not in out.drawables. GIMP lists
  // them from the top down, so index 1 is the layer beneath the picture.
  gint count = 0;
  gint *layers = gimp_image_get_layers (image.out.image_id, &count);
  ASSERT_EQ (count, 2);
  gchar *name = gimp_item_get_name (layers[1]);
  EXPECT_STREQ (name, "padding_layer");
  EXPECT_EQ (gimp_layer_get_opacity (layers[1]), 0.0);
  g_free (name);
  g_free (layers);
}

// The picture stays 50 x 25 on a canvas 80 wide. The 30 spare columns are split into 15 on each
// side, so red covers columns 15 to 64 and the height does not change.
TEST_F (Operations, WidthOnlyPaddingDoesNotEnlarge)
{
  test_image image (50, 25, { red });
  resize_settings s;
  s.resize_mode = 2;
  s.new_w_px = 80;
  s.stretch_mode = 2;
  s.padding_color = { 0, 65535, 0 };
  apply_manipulation (step_of (MANIP_RESIZE, s), image.out);

  EXPECT_EQ (image.width (), 80);
  EXPECT_EQ (image.height (), 25);
  EXPECT_EQ (gimp_drawable_width (image.layer ()), 50);
  EXPECT_EQ (gimp_drawable_height (image.layer ()), 25);
  EXPECT_EQ (merged_pixel (image.out, 14, 12), values_of (green));
  EXPECT_EQ (merged_pixel (image.out, 15, 12), values_of (red));
  EXPECT_EQ (merged_pixel (image.out, 64, 12), values_of (red));
  EXPECT_EQ (merged_pixel (image.out, 65, 12), values_of (green));
}

TEST_F (Operations, ResizeBeyondGimpsLimitIsSkipped)
{
  test_image image (100, 50, { red });
  resize_settings s;
  // A billion percent of 100 pixels is a billion pixels, far more than GIMP allows for a side. The
  // step has to report false and leave both sides as they were.
  s.new_w_pc = 1e9;
  EXPECT_FALSE (apply_manipulation (step_of (MANIP_RESIZE, s), image.out));
  EXPECT_EQ (image.width (), 100);
  EXPECT_EQ (image.height (), 50);
}

TEST_F (Operations, ResolutionIsSetBeforeScaling)
{
  // The two resolutions differ, so swapped axes would show. The width check makes sure that
  // setting a resolution does not get in the way of scaling by percent: 50 percent of 100 is 50.
  test_image image (100, 50, { red });
  resize_settings s;
  s.change_res = 1;
  s.new_res_x = 300.0;
  s.new_res_y = 150.0;
  s.new_w_pc = 50.0;
  s.new_h_pc = 50.0;
  apply_manipulation (step_of (MANIP_RESIZE, s), image.out);
  double x = 0, y = 0;
  gimp_image_get_resolution (image.out.image_id, &x, &y);
  EXPECT_EQ (x, 300.0);
  EXPECT_EQ (y, 150.0);
  EXPECT_EQ (image.width (), 50);
}

// The image has four 20 x 20 quadrants in different colours, and the crop is 10 x 10. Positions 1
// to 4 fall wholly inside one quadrant, so both corners of the crop match. Position 0 is the
// centre: it starts at 15, 15 in red and ends at 24, 24 in white.
TEST_F (Operations, CropKeepsTheQuadrantOfItsStartPosition)
{
  const struct
  {
    unsigned start_pos;
    rgb first, last;   // the crop's top-left and bottom-right pixels
  } cases[] = {
    { 0, red, white }, { 1, red, red }, { 2, green, green }, { 3, blue, blue }, { 4, white, white },
  };
  for (const auto &c : cases)
    {
      // A new image is needed for each case, since cropping throws the other quadrants away.
      test_image image (40, 40, { black });
      fill_rect (image.out.image_id, image.layer (), 0, 0, 20, 20, red);
      fill_rect (image.out.image_id, image.layer (), 20, 0, 20, 20, green);
      fill_rect (image.out.image_id, image.layer (), 0, 20, 20, 20, blue);
      fill_rect (image.out.image_id, image.layer (), 20, 20, 20, 20, white);

      crop_settings s;
      s.manual = 1;
      s.new_w = 10;
      s.new_h = 10;
      s.start_pos = c.start_pos;
      EXPECT_TRUE (apply_manipulation (step_of (MANIP_CROP, s), image.out));
      EXPECT_EQ (image.width (), 10);
      EXPECT_EQ (image.height (), 10);
      EXPECT_EQ (pixel (image.layer (), 0, 0), values_of (c.first)) << "start " << c.start_pos;
      EXPECT_EQ (pixel (image.layer (), 9, 9), values_of (c.last)) << "start " << c.start_pos;
    }
}

// The first crop keeps the height and cuts the width from 1000 to 667. The second runs on that
// result with a zero in the ratio, so an unchanged 667 shows that the refused step did not touch
// the image.
TEST_F (Operations, CropToRatioAndImpossibleRatio)
{
  test_image image (1000, 500, { red });
  crop_settings s;
  s.ratio = 2;
  apply_manipulation (step_of (MANIP_CROP, s), image.out);
  EXPECT_EQ (image.width (), 667);
  EXPECT_EQ (image.height (), 500);

  s.ratio = CROP_RATIO_CUSTOM;
  s.custom_ratio1 = 0.0f;
  EXPECT_FALSE (apply_manipulation (step_of (MANIP_CROP, s), image.out));
  EXPECT_EQ (image.width (), 667);
}

// One red pixel in the top-left corner of a 30 x 20 image shows where that corner goes. The sides
// differ, so a quarter turn shows in the size as well: turned clockwise, 0, 0 lands at 19, 0 of a
// 20 x 30 image.
TEST_F (Operations, FlipAndRotationDirections)
{
  const struct
  {
    const char *name;
    // The values are, in order, horizontal flip, vertical flip, whether to rotate, and the
    // rotation. In the combined case the flip moves red to 29, 0 and the turn then takes it to 19,
    // 29; turning first would have brought it back to 0, 0.
    fliprotate_settings settings;
    int w, h, red_x, red_y;
  } cases[] = {
    { "90 degrees clockwise: top-left to top-right", { 0, 0, 1, GIMP_ROTATE_90 }, 20, 30, 19, 0 },
    { "180 degrees", { 0, 0, 1, GIMP_ROTATE_180 }, 30, 20, 29, 19 },
    { "270 degrees: top-left to bottom-left", { 0, 0, 1, GIMP_ROTATE_270 }, 20, 30, 0, 29 },
    { "horizontal flip", { 1, 0, 0, 0 }, 30, 20, 29, 0 },
    { "vertical flip", { 0, 1, 0, 0 }, 30, 20, 0, 19 },
    { "flips before rotation", { 1, 0, 1, GIMP_ROTATE_90 }, 20, 30, 19, 29 },
    { "unknown rotation is not done", { 0, 0, 1, 7 }, 30, 20, 0, 0 },
  };
  for (const auto &c : cases)
    {
      test_image image (30, 20, { black });
      fill_rect (image.out.image_id, image.layer (), 0, 0, 1, 1, red);
      apply_manipulation (step_of (MANIP_FLIPROTATE, c.settings), image.out);
      EXPECT_EQ (image.width (), c.w) << c.name;
      EXPECT_EQ (image.height (), c.h) << c.name;
      EXPECT_EQ (pixel (image.layer (), c.red_x, c.red_y), values_of (red)) << c.name;
    }
}

// Colour and sharpness.

TEST_F (Operations, BrightnessConvertsToRgbAndGrayscaleComesAfter)
{
  // Brightness needs RGB, so it converts gray and indexed images, while grayscale is done last and
  // decides the final type. With both set, an RGB image must end up gray; the other order would
  // leave it RGB.
  const struct
  {
    const char *name;
    GimpImageBaseType base;
    gint32 brightness, grayscale;
    GimpImageBaseType expected;
  } cases[] = {
    { "gray stays gray without brightness", GIMP_GRAY, 0, 0, GIMP_GRAY },
    { "brightness makes gray RGB", GIMP_GRAY, 10, 0, GIMP_RGB },
    { "brightness makes indexed RGB", GIMP_INDEXED, 10, 0, GIMP_RGB },
    { "grayscale after brightness", GIMP_RGB, 10, 1, GIMP_GRAY },
  };
  for (const auto &c : cases)
    {
      test_image image (16, 16, { grey }, c.base);
      color_settings s;
      s.brightness = c.brightness;
      s.grayscale = c.grayscale;
      apply_manipulation (step_of (MANIP_COLOR, s), image.out);
      EXPECT_EQ (gimp_image_base_type (image.out.image_id), c.expected) << c.name;
    }

  // The table looks only at the image type, so this part checks that a positive brightness really
  // lifts the grey above its 128.
  test_image image (16, 16, { grey });
  color_settings s;
  s.brightness = 64;
  apply_manipulation (step_of (MANIP_COLOR, s), image.out);
  EXPECT_GT (pixel (image.layer (), 8, 8).at (0), 128);
}

TEST_F (Operations, CurvesFromEitherFileFormMoveMidGrey)
{
  for (const char *file : { "curves-gimp-2.10.curves", "curves-gimp-old-integer.curves" })
    {
      // Without this the second pass would reuse the curves read in the first, and the second
      // file's format would not be tested at all.
      reset_color_curves ();
      test_image image (16, 16, { grey });
      color_settings s;
      s.curve_file = std::string (ZORV_FIXTURES_DIR) + "/" + file;
      EXPECT_TRUE (apply_manipulation (step_of (MANIP_COLOR, s), image.out)) << file;
      // Both files raise the value curve in the middle and lower the red one.
      const std::vector<guint8> p = pixel (image.layer (), 8, 8);
      ASSERT_EQ (p.size (), 3u);
      EXPECT_GT (p[1], 150) << file;
      // Green and blue pass through the value curve alone and must come out equal. Red also goes
      // through its own lowered curve, so it has to end more than 10 below them.
      EXPECT_EQ (p[1], p[2]) << file;
      EXPECT_LT (p[0], p[1] - 10) << file;
    }
}

// The test works on its own copy of the fixture because it deletes the file between two uses.
TEST_F (Operations, CurvesAreReadOncePerRun)
{
  const std::string path = work_path ("once.curves");
  gchar *text = nullptr;
  ASSERT_TRUE (g_file_get_contents ((std::string (ZORV_FIXTURES_DIR) + "/curves-gimp-2.10.curves").c_str (), &text,
                                    nullptr, nullptr));
  ASSERT_TRUE (g_file_set_contents (path.c_str (), text, -1, nullptr));
  g_free (text);

  color_settings s;
  s.curve_file = path;
  test_image first (8, 8, { grey });
  apply_manipulation (step_of (MANIP_COLOR, s), first.out);
  g_remove (path.c_str ());
  test_image second (8, 8, { grey });
  // The file is gone by now, so success and a pixel equal to the first image's can only come from
  // the curves kept in memory.
  EXPECT_TRUE (apply_manipulation (step_of (MANIP_COLOR, s), second.out));
  EXPECT_EQ (pixel (second.layer (), 4, 4), pixel (first.layer (), 4, 4));

  // Forgetting the curves forces a new read, which fails on the deleted file. The step must then
  // report false and leave the grey as it was.
  reset_color_curves ();
  test_image third (8, 8, { grey });
  EXPECT_FALSE (apply_manipulation (step_of (MANIP_COLOR, s), third.out));
  EXPECT_EQ (pixel (third.layer (), 4, 4), values_of (grey));
}

// Each path exists but would cause trouble if opened and read: a fifo blocks until somebody writes
// to it, a folder holds no text, and /dev/zero has no end. If the check on the file type were
// lost, this test could hang rather than fail.
TEST_F (Operations, CurvesFileThatIsNoRegularFileIsNotOpened)
{
  const std::string fifo = work_path ("curves.fifo");
  // mkfifo refuses a name that exists, so the work folder must not hold this one beforehand.
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  for (const std::string &path : { fifo, work_path (""), std::string ("/dev/zero") })
    {
      reset_color_curves ();
      test_image image (8, 8, { grey });
      color_settings s;
      s.curve_file = path;
      EXPECT_FALSE (apply_manipulation (step_of (MANIP_COLOR, s), image.out)) << path;
      EXPECT_EQ (pixel (image.layer (), 4, 4), values_of (grey)) << path;
    }
}

// A gray layer has no red channel for the red curve to act on. Its one channel must rise past 150,
// the same bound that green passes in the RGB test.
TEST_F (Operations, GrayImageGetsTheValueCurveOnly)
{
  test_image image (8, 8, { grey }, GIMP_GRAY);
  color_settings s;
  s.curve_file = std::string (ZORV_FIXTURES_DIR) + "/curves-gimp-2.10.curves";
  EXPECT_TRUE (apply_manipulation (step_of (MANIP_COLOR, s), image.out));
  EXPECT_GT (pixel (image.layer (), 4, 4).at (0), 150);
}

// Unlike brightness, curves do not convert an indexed image to RGB. The test looks at the image
// type, not at the step's result.
TEST_F (Operations, IndexedImageGetsNoCurves)
{
  test_image image (8, 8, { grey }, GIMP_INDEXED);
  color_settings s;
  s.curve_file = std::string (ZORV_FIXTURES_DIR) + "/curves-gimp-2.10.curves";
  apply_manipulation (step_of (MANIP_COLOR, s), image.out);
  EXPECT_EQ (gimp_image_base_type (image.out.image_id), GIMP_INDEXED);
}

// A half-black, half-white image blurred by amount: is the black side still black
// at distance columns from the edge?
bool
blurred_at (int size, gint32 amount, int distance)
{
  test_image image (size, size, { black });
  // White begins at column size / 2, so a distance of 1 means the last black column.
  fill_rect (image.out.image_id, image.layer (), size / 2, 0, size - size / 2, size, white);
  sharpblur_settings s;
  s.amount = amount;
  apply_manipulation (step_of (MANIP_SHARPBLUR, s), image.out);
  // True means that white has bled into the pixel. With size 400 and distance 60 this looks at
  // column 140 of row 200, while white starts at column 200.
  return pixel (image.layer (), size / 2 - distance, size / 2).at (0) != 0;
}

// The amount is the radius until it passes a quarter of the side. On a side of 3 the quarter is
// less than one pixel, so nothing is blurred; on 400 an amount of 100 reaches 60 columns out, and
// an amount of 10 does not.
TEST_F (Operations, BlurRadiusBounds)
{
  EXPECT_FALSE (blurred_at (3, 100, 1)) << "radius 0 on a 3 x 3 image";
  EXPECT_TRUE (blurred_at (400, 100, 60)) << "radius 100, a quarter of the side";
  EXPECT_FALSE (blurred_at (400, 10, 60)) << "radius 10";
  // A quarter would be 510; GIMP's largest radius still blurs.
  EXPECT_TRUE (blurred_at (2040, 100, 200));
}

// A negative amount sharpens. Sharpening overshoots at an edge, so column 19, the last grey one
// beside the white, has to drop below 128.
TEST_F (Operations, SharpenChangesTheEdge)
{
  test_image image (40, 40, { grey });
  fill_rect (image.out.image_id, image.layer (), 20, 0, 20, 40, white);
  sharpblur_settings s;
  s.amount = -100;
  apply_manipulation (step_of (MANIP_SHARPBLUR, s), image.out);
  EXPECT_LT (pixel (image.layer (), 19, 20).at (0), 128);
}

// A layer of w x h with a busy pattern in every channel, alpha too when it has one.
gint32
textured_layer (gint32 image, int w, int h, GimpImageType type)
{
  const gint32 layer = gimp_layer_new (image, "texture", w, h, type, 100.0, GIMP_LAYER_MODE_NORMAL);
  gimp_image_insert_layer (image, layer, 0, 0);
  const gint channels = gimp_drawable_bpp (layer);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      {
        guint8 values[4];
        for (int c = 0; c < channels; c++)
          values[c] = static_cast<guint8> ((x * (37 + c * 11) + y * (91 - c * 7) + (x * y) % (53 + c)) % 256);
        gimp_drawable_set_pixel (layer, x, y, channels, values);
      }
  return layer;
}

// Every channel of every pixel of two layers of one size.
int
largest_difference (gint32 a, gint32 b)
{
  int largest = 0;
  for (int y = 0; y < gimp_drawable_height (a); y++)
    for (int x = 0; x < gimp_drawable_width (a); x++)
      {
        gint na = 0, nb = 0;
        guint8 *pa = gimp_drawable_get_pixel (a, x, y, &na);
        guint8 *pb = gimp_drawable_get_pixel (b, x, y, &nb);
        for (int c = 0; c < std::min (na, nb); c++)
          largest = std::max (largest, std::abs (pa[c] - pb[c]));
        if (na != nb)
          largest = 256;
        // GIMP allocates a new array for each pixel read, so both have to be freed inside the
        // loop.
        g_free (pa);
        g_free (pb);
      }
  return largest;
}

// The step is compared with GIMP's own sharpen plug-in run on a copy. One level of difference is
// allowed for rounding. The layer is smaller than the image, and the cases add alpha, an offset
// and a selection, where coordinates or channels could be mixed up.
TEST_F (Operations, SharpenGivesWhatGimpsSharpenFilterGives)
{
  const struct
  {
    const char *name;
    GimpImageType type;
    gint32 amount;
    int offset_x, offset_y;
    bool selection;
  } cases[] = {
    { "RGB, a little", GIMP_RGB_IMAGE, -1, 0, 0, false },
    { "RGB, 30 percent", GIMP_RGB_IMAGE, -30, 0, 0, false },
    { "RGB, the most", GIMP_RGB_IMAGE, -100, 0, 0, false },
    { "RGB with alpha", GIMP_RGBA_IMAGE, -50, 0, 0, false },
    { "gray", GIMP_GRAY_IMAGE, -20, 0, 0, false },
    { "a layer away from the corner", GIMP_RGB_IMAGE, -40, 5, 7, false },
    { "within a selection an earlier step made", GIMP_RGB_IMAGE, -60, 0, 0, true },
  };
  for (const auto &c : cases)
    {
      const bool gray = c.type == GIMP_GRAY_IMAGE;
      image_output out;
      out.image_id = gimp_image_new (60, 50, gray ? GIMP_GRAY : GIMP_RGB);
      const gint32 layer = textured_layer (out.image_id, 48, 36, c.type);
      gimp_layer_set_offsets (layer, c.offset_x, c.offset_y);
      if (c.selection)
        gimp_image_select_ellipse (out.image_id, GIMP_CHANNEL_OP_REPLACE, 10, 8, 25, 18);
      image_output_refresh_drawables (out);

      // Both copies must be taken before the step runs. They carry the layer's offset and the
      // selection along, so the plug-in works under the same conditions as the step.
      const gint32 untouched_image = gimp_image_duplicate (out.image_id);
      const gint32 reference_image = gimp_image_duplicate (out.image_id);
      const gint32 reference = gimp_image_get_active_layer (reference_image);
      gint count = 0;
      gimp_destroy_params (gimp_run_procedure ("plug-in-sharpen", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE,
                                               GIMP_PDB_IMAGE, reference_image, GIMP_PDB_DRAWABLE, reference,
                                               GIMP_PDB_INT32, sharpen_percent (c.amount), GIMP_PDB_END),
                           count);

      EXPECT_TRUE (apply_manipulation (step_of (MANIP_SHARPBLUR, sharpblur_settings { c.amount }), out)) << c.name;
      EXPECT_LE (largest_difference (layer, reference), 1) << c.name;
      // Without this a step that did nothing might pass wherever the plug-in's own effect is
      // slight. The result must differ from the untouched copy by more than the tolerance used
      // above.
      EXPECT_GT (largest_difference (layer, gimp_image_get_active_layer (untouched_image)), 1) << c.name;
      // The step must leave the selection as it found it: still there if an earlier step made one,
      // and none left behind otherwise.
      EXPECT_EQ (gimp_selection_is_empty (out.image_id), !c.selection) << c.name;
      gimp_image_delete (untouched_image);
      gimp_image_delete (reference_image);
      gimp_image_delete (out.image_id);
    }
}

// Watermarks.

watermark_settings
text_mark (const char *text, int position, int edge)
{
  watermark_settings s;
  s.mode = 1;
  s.text = text;
  s.position = position;
  s.edge_distance = edge;
  return s;
}

TEST_F (Operations, TextWatermarkAtNinePositions)
{
  for (int position = 0; position < 9; position++)
    {
      test_image image (300, 200, { white });
      watermark_settings s = text_mark ("Zorv", position, 7);
      s.opacity = 40.0f;
      ASSERT_TRUE (apply_watermark (s, image.out)) << position;
      ASSERT_EQ (image.out.drawables.size (), 2u) << position;
      // The mark is inserted above the picture, so it comes first among the drawables.
      const gint32 mark = image.out.drawables[0];
      EXPECT_TRUE (gimp_item_is_text_layer (mark));
      EXPECT_EQ (gimp_layer_get_opacity (mark), 40.0);

      double x = 0, y = 0;
      // The size of rendered text depends on the fonts installed, so the expected place is worked
      // out from the size GIMP gave the layer. The test thus checks that the mark is put where
      // calc_watermark_xy () says, with fractions cut off, and not the formula itself.
      calc_watermark_xy (300, 200, gimp_drawable_width (mark), gimp_drawable_height (mark), position, 7, x, y);
      gint off_x = 0, off_y = 0;
      gimp_drawable_offsets (mark, &off_x, &off_y);
      EXPECT_EQ (off_x, static_cast<int> (x)) << position;
      EXPECT_EQ (off_y, static_cast<int> (y)) << position;
    }
}

// The description asks for bold, but the text layer must be given the family name alone, with the
// size passed separately in pixels.
TEST_F (Operations, TextWatermarkUsesFamilyAndPixelSizeOnly)
{
  test_image image (300, 200, { white });
  watermark_settings s = text_mark ("Zorv", 0, 0);
  s.font.reset (pango_font_description_from_string ("Sans Bold 20px"));
  s.color = { 0, 65535, 0 };
  apply_watermark (s, image.out);
  const gint32 mark = image.out.drawables.at (0);
  gchar *font = gimp_text_layer_get_font (mark);
  EXPECT_STREQ (font, "Sans");
  g_free (font);
  // Starts as a unit that is not expected, so the check below passes only if GIMP really reports
  // pixels.
  GimpUnit unit = GIMP_UNIT_INCH;
  EXPECT_EQ (gimp_text_layer_get_font_size (mark, &unit), 20.0);
  EXPECT_EQ (unit, GIMP_UNIT_PIXEL);
  GimpRGB color;
  gimp_text_layer_get_color (mark, &color);
  EXPECT_EQ (color.g, 1.0);
  EXPECT_EQ (color.r, 0.0);
}

TEST_F (Operations, EmptyTextAddsNothing)
{
  test_image image (100, 100, { white });
  // The ids are kept, not just their number, so a layer replaced by another would be noticed too.
  const std::vector<gint32> before = image.out.drawables;
  EXPECT_FALSE (apply_watermark (text_mark ("", 8, 0), image.out));
  EXPECT_EQ (image.out.drawables, before);
}

// GIMP picks the file format from the extension of the name. The image is deleted on return and
// the file stays behind for the test to load.
std::string
make_watermark_file (const char *name, int w, int h)
{
  test_image mark (w, h, { red });
  const std::string path = work_path (name);
  gimp_file_save (GIMP_RUN_NONINTERACTIVE, mark.out.image_id, mark.layer (), path.c_str (), name);
  return path;
}

TEST_F (Operations, ImageWatermarkScaledToAQuarterOfTheWidth)
{
  const std::string file = make_watermark_file ("mark.png", 40, 20);
  const struct
  {
    gint32 sizemode;
    // Mode 0 keeps the mark at 40 x 20. The others bring it to 50 x 25, a quarter of 200 and of
    // 100; mark and image are both 2:1, so the proportions hold. The default position is bottom
    // right, hence 200 - 40 = 160 and 100 - 20 = 80 for the first.
    int w, h, x, y;
  } cases[] = { { 0, 40, 20, 160, 80 }, { 1, 50, 25, 150, 75 }, { 2, 50, 25, 150, 75 } };
  for (const auto &c : cases)
    {
      test_image image (200, 100, { white });
      watermark_settings s;
      s.mode = 0;
      s.image_file = file;
      s.image_sizemode = c.sizemode;
      s.opacity = 60.0f;
      ASSERT_TRUE (apply_watermark (s, image.out)) << c.sizemode;
      const gint32 mark = image.out.drawables.at (0);
      EXPECT_EQ (gimp_drawable_width (mark), c.w) << c.sizemode;
      EXPECT_EQ (gimp_drawable_height (mark), c.h) << c.sizemode;
      gint x = 0, y = 0;
      gimp_drawable_offsets (mark, &x, &y);
      EXPECT_EQ (x, c.x) << c.sizemode;
      EXPECT_EQ (y, c.y) << c.sizemode;
      EXPECT_EQ (gimp_layer_get_opacity (mark), 60.0);
    }
}

// The paths cover the ways loading can go wrong: a fifo that would block, a text file, a folder, a
// file that is not there and a device without end. In each case the picture's own layer must be
// the only drawable left.
TEST_F (Operations, WatermarkImageThatCannotBeLoadedAddsNothing)
{
  const std::string fifo = work_path ("mark.fifo");
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  const std::string text = work_path ("mark.txt");
  ASSERT_TRUE (g_file_set_contents (text.c_str (), "no image", -1, nullptr));
  for (const std::string &path : { fifo, text, work_path (""), work_path ("missing.png"), std::string ("/dev/zero") })
    {
      test_image image (100, 100, { white });
      watermark_settings s;
      s.mode = 0;
      s.image_file = path;
      EXPECT_FALSE (apply_watermark (s, image.out)) << path;
      EXPECT_EQ (image.out.drawables.size (), 1u) << path;
    }
}

// The watermark is queued before the resize, yet must be drawn at the final size. Scaled along
// with the picture, the text would come out about half as large as the reference made below.
TEST_F (Operations, WatermarkComesAfterALaterResize)
{
  test_image input (200, 100, { white });
  const std::string path = work_path ("input.png");
  gimp_file_save (GIMP_RUN_NONINTERACTIVE, input.out.image_id, input.layer (), path.c_str (), "input.png");

  zorv_append_manipulation (MANIP_WATERMARK)->get<watermark_settings> () = text_mark ("Zorv", 8, 0);
  resize_settings &resize = zorv_append_manipulation (MANIP_RESIZE)->get<resize_settings> ();
  resize.new_w_pc = 50.0;
  resize.new_h_pc = 50.0;

  image_output out;
  // The steps are passed as a copy of the selected set. The call opens the file and stores the new
  // image's id in out.
  ASSERT_TRUE (zorv_apply_drawable_manipulations (out, copy_of_set (zorv_selected_manipulations), path.c_str (),
                                                 "input"));
  EXPECT_EQ (gimp_image_width (out.image_id), 100);
  ASSERT_EQ (out.drawables.size (), 2u);
  const gint32 mark = out.drawables[0];
  EXPECT_TRUE (gimp_item_is_text_layer (mark));

  // The same text on an image of the final size.
  test_image reference (100, 50, { white });
  apply_watermark (text_mark ("Zorv", 8, 0), reference.out);
  const gint32 expected = reference.out.drawables.at (0);
  EXPECT_EQ (gimp_drawable_width (mark), gimp_drawable_width (expected));
  EXPECT_EQ (gimp_drawable_height (mark), gimp_drawable_height (expected));
  // A bare image_output does not delete its image as test_image does, so the test has to.
  gimp_image_delete (out.image_id);
}

// Other procedures.

// A step for procedure with its arguments typed as GIMP says, all zero.
userdef_settings
userdef_for (const char *procedure)
{
  userdef_settings s;
  s.procedure = std::string (procedure);
  std::vector<GimpPDBArgType> types;
  // GIMP is asked for one parameter after another until it answers GIMP_PDB_END, which marks the
  // end of the list. The types therefore fit the procedure as this GIMP has it registered.
  for (int i = 0;; i++)
    {
      const GimpPDBArgType type = pdb_proc_get_param_info (procedure, i).type;
      if (type == GIMP_PDB_END)
        break;
      types.push_back (type);
    }
  s.params = gimp_param_array (types.size ());
  for (size_t i = 0; i < types.size (); i++)
    s.params[i].type = types[i];
  return s;
}

// The image and drawable arguments are left at 0, so the procedures can only work if the run fills
// in the real ids. The tests set just the other values, such as a brightness of 0.5 or blur radii
// of 5.
TEST_F (Operations, ProcedureGetsTheImageTheDrawableAndItsValues)
{
  test_image image (16, 16, { grey });
  userdef_settings s = userdef_for ("gimp-drawable-brightness-contrast");
  ASSERT_EQ (s.params.size (), 3u);
  s.params[1].data.d_float = 0.5;
  EXPECT_TRUE (apply_manipulation (step_of (MANIP_USERDEF, s), image.out));
  EXPECT_GT (pixel (image.layer (), 8, 8).at (0), 150);

  test_image blurred (40, 40, { black });
  fill_rect (blurred.out.image_id, blurred.layer (), 20, 0, 20, 40, white);
  userdef_settings gauss = userdef_for ("plug-in-gauss");
  ASSERT_EQ (gauss.params.size (), 6u);
  gauss.params[0].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
  gauss.params[3].data.d_float = 5.0;
  gauss.params[4].data.d_float = 5.0;
  EXPECT_TRUE (apply_userdef (gauss, blurred.out));
  // Column 18 is two columns inside the black half, so it turns lighter only if the blur radii got
  // through.
  EXPECT_GT (pixel (blurred.layer (), 18, 20).at (0), 0);
  // The real ids go into a copy of the arguments. Written into the step, they would carry one
  // image's id over to the next.
  EXPECT_EQ (gauss.params[1].data.d_image, 0) << "the step keeps its stored values";
}

// White is the top layer, so merging gives white and inverting it gives black. The single drawable
// left shows that the merge took place and that the list was refreshed after it.
TEST_F (Operations, ProcedureRunsOnTheMergedLayers)
{
  test_image image (16, 16, { black, black, white });
  ASSERT_EQ (image.out.drawables.size (), 3u);
  const userdef_settings s = userdef_for ("gimp-drawable-invert");
  ASSERT_EQ (s.params.size (), 2u);
  EXPECT_TRUE (apply_userdef (s, image.out));
  ASSERT_EQ (image.out.drawables.size (), 1u);
  EXPECT_EQ (pixel (image.layer (), 3, 3), values_of (black));
}

// The procedure takes a drawable and an integer. Each variant breaks one thing: too few arguments,
// too many, a wrong type in the right number, an unknown name, or no arguments at all.
TEST_F (Operations, ProcedureWithWrongArgumentsIsSkipped)
{
  userdef_settings too_few = userdef_for ("gimp-drawable-invert");
  too_few.params = gimp_param_array (1);
  too_few.params[0].type = GIMP_PDB_DRAWABLE;
  userdef_settings too_many = userdef_for ("gimp-drawable-invert");
  too_many.params = gimp_param_array (3);
  too_many.params[0].type = GIMP_PDB_DRAWABLE;
  too_many.params[1].type = GIMP_PDB_INT32;
  too_many.params[2].type = GIMP_PDB_INT32;
  userdef_settings array_type = userdef_for ("gimp-drawable-invert");
  array_type.params[1].type = GIMP_PDB_INT8ARRAY;
  userdef_settings unknown = userdef_for ("gimp-drawable-invert");
  unknown.procedure = std::string ("zorv-no-such-procedure");
  userdef_settings none = userdef_for ("gimp-drawable-invert");
  none.params = gimp_param_array ();

  for (const userdef_settings *s : { &too_few, &too_many, &array_type, &unknown, &none })
    {
      test_image image (8, 8, { grey, white });
      EXPECT_FALSE (apply_manipulation (step_of (MANIP_USERDEF, *s), image.out)) << *s->procedure;
      EXPECT_EQ (image.out.drawables.size (), 2u) << "not even merged";
      // The top layer is still white; had the procedure run, it would be black.
      EXPECT_EQ (pixel (image.layer (), 4, 4), values_of (white));
    }
}

// All string arguments get the stored name, so the file name is set wherever the procedure keeps
// it. The first argument is the run mode.
userdef_settings
png_saver (const char *stored_name)
{
  userdef_settings s = userdef_for ("file-png-save");
  for (size_t i = 0; i < s.params.size (); i++)
    if (s.params[i].type == GIMP_PDB_STRING)
      s.params.set_string (i, stored_name);
  s.params[0].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
  return s;
}

bool
is_png (const std::string &path)
{
  gchar *data = nullptr;
  gsize length = 0;
  // A PNG file opens with an eight-byte signature, so a valid one is longer than that. The length
  // is tested before the bytes are compared, and data stays null if the file cannot be read.
  const bool png = g_file_get_contents (path.c_str (), &data, &length, nullptr) && length > 8
                   && std::memcmp (data, "\x89PNG", 4) == 0;
  g_free (data);
  return png;
}

TEST_F (Operations, SavingProcedureWritesTheOutputNames)
{
  const std::string stored = work_path ("stored.png");
  manipulation *step = zorv_append_manipulation (MANIP_USERDEF);
  step->get<userdef_settings> () = png_saver (stored.c_str ());

  test_image image (16, 16, { red });
  // Among the ordinary steps a saving procedure reports success but writes nothing;
  // run_saving_procedures () does the writing once the output path is known.
  EXPECT_TRUE (apply_manipulation (*step, image.out)) << "left for the save";
  EXPECT_FALSE (g_file_test (stored.c_str (), G_FILE_TEST_EXISTS));

  // The extension is not PNG's, yet the content must be: the procedure decides the format, and the
  // output path only says where it goes.
  image.out.output_name = "photo.dds";
  image.out.output_path = work_path ("photo.dds");
  const manipulation_set steps = copy_of_set (zorv_selected_manipulations);
  EXPECT_TRUE (run_saving_procedures (steps, image.out));
  EXPECT_TRUE (is_png (image.out.output_path));
  EXPECT_FALSE (g_file_test (stored.c_str (), G_FILE_TEST_EXISTS));
  // The output path is put into a copy of the arguments, so the step still holds its stored name
  // and can serve the next image.
  EXPECT_STREQ (step->get<userdef_settings> ().params[3].data.d_string, stored.c_str ());

  // Overwriting an earlier output counts as written too; an old date makes the
  // rewrite visible whatever the file system's clock granularity.
  ASSERT_EQ (set_modification_time (image.out.output_path.c_str (), 1000000), 0);
  EXPECT_TRUE (run_saving_procedures (steps, image.out));

  // The folder does not exist, so no file can be written and the call has to report that.
  image.out.output_path = work_path ("no-such-folder/photo.dds");
  EXPECT_FALSE (run_saving_procedures (steps, image.out));
}

// Two bad outputs are tried: an image without layers, and the id -1 that GIMP uses for no image.
// Each kind of step must return false for both before it calls on a drawable that is not there.
TEST_F (Operations, NoImageOrNoLayerIsNeverOperatedOn)
{
  const gint32 empty_image = gimp_image_new (10, 10, GIMP_RGB);
  image_output empty;
  empty.image_id = empty_image;
  image_output invalid;
  invalid.image_id = -1;
  invalid.drawables = { -1 };

  resize_settings resize;
  resize.new_w_pc = 50;
  for (image_output *out : { &empty, &invalid })
    {
      EXPECT_FALSE (apply_manipulation (step_of (MANIP_RESIZE, resize), *out));
      EXPECT_FALSE (apply_manipulation (step_of (MANIP_CROP, crop_settings {}), *out));
      EXPECT_FALSE (apply_manipulation (step_of (MANIP_FLIPROTATE, fliprotate_settings { 1, 0, 0, 0 }), *out));
      EXPECT_FALSE (apply_manipulation (step_of (MANIP_COLOR, color_settings { 10, 0, 0, 0, {} }), *out));
      EXPECT_FALSE (apply_manipulation (step_of (MANIP_SHARPBLUR, sharpblur_settings { 50 }), *out));
      EXPECT_FALSE (apply_watermark (text_mark ("Zorv", 0, 0), *out));
      EXPECT_FALSE (apply_userdef (userdef_for ("gimp-drawable-invert"), *out));
    }
  // The resize by half was among the refused steps, so the width must still be 10.
  EXPECT_EQ (gimp_image_width (empty_image), 10);
  gimp_image_delete (empty_image);
}

} // namespace

namespace {

// The length is passed along because image files contain zero bytes, where a plain C string would
// end. A file that cannot be read gives an empty string.
std::string
file_bytes (const std::string &path)
{
  gchar *data = nullptr;
  gsize length = 0;
  std::string bytes;
  if (g_file_get_contents (path.c_str (), &data, &length, nullptr))
    bytes.assign (data, length);
  g_free (data);
  return bytes;
}

// A saver's step as a set file may hold it: every string names a file elsewhere,
// and the run mode asks for a person.
userdef_settings
hostile_saver (const char *procedure, const std::string &elsewhere)
{
  userdef_settings s = userdef_for (procedure);
  for (size_t i = 0; i < s.params.size (); i++)
    if (s.params[i].type == GIMP_PDB_STRING)
      s.params.set_string (i, elsewhere.c_str ());
  s.params[0].data.d_int32 = GIMP_RUN_INTERACTIVE;
  return s;
}

TEST_F (Operations, SaversWriteTheOutputWhateverTheStepHolds)
{
  const struct
  {
    const char *procedure;
    GimpImageBaseType base;
    // Where the file's signature begins. Three formats start with theirs; a GIMP pattern has five
    // four-byte header fields first, so it stands at byte 20.
    size_t magic_at;
    std::string magic;
  } cases[] = {
    { "file-png-save", GIMP_RGB, 0, "\x89PNG" },
    { "file-gif-save", GIMP_INDEXED, 0, "GIF8" },
    { "file-pat-save", GIMP_RGB, 20, "GPAT" },
    { "gimp-xcf-save", GIMP_RGB, 0, "gimp xcf" },
  };
  // Spaces, a percent sequence and a hash are ordinary characters in a path but mean something in
  // a URI. A path decoded or cut along the way would end up as another file.
  const std::string folder = work_path ("out put %41 #x");
  g_mkdir_with_parents (folder.c_str (), 0700);
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.procedure);
      ASSERT_TRUE (gimp_procedural_db_proc_exists (c.procedure));
      const std::string elsewhere = work_path (std::string ("elsewhere-") + c.procedure);
      zorv_selected_manipulations.clear ();
      zorv_append_manipulation (MANIP_USERDEF)->get<userdef_settings> () = hostile_saver (c.procedure, elsewhere);
      test_image image (12, 12, { red }, c.base);
      // The step asks for an interactive run, so this is what makes the saver run without a
      // dialog.
      image.out.unattended = true;
      image.out.output_name = std::string ("photo ") + c.procedure + ".bin";
      image.out.output_path = folder + "/" + image.out.output_name;
      EXPECT_TRUE (run_saving_procedures (copy_of_set (zorv_selected_manipulations), image.out));
      const std::string bytes = file_bytes (image.out.output_path);
      // substr () throws if it starts beyond the end, so the start is held to the file's length.
      // An unwritten or short file then gives too little text and fails the comparison instead.
      EXPECT_EQ (bytes.substr (std::min (c.magic_at, bytes.size ()), c.magic.size ()), c.magic);
      EXPECT_FALSE (g_file_test (elsewhere.c_str (), G_FILE_TEST_EXISTS));
    }
  zorv_selected_manipulations.clear ();
}

// The same step runs twice and only the unattended flag differs. The failure in the first run
// shows that the step really asks for a dialog; the success in the second shows that the flag
// overrides its run mode.
TEST_F (Operations, UnattendedRunsNeverAskAPerson)
{
  // plug-in-max-rgb is a plug-in of its own with a dialog: asked to run
  // interactively in a GIMP without a display, it cannot.
  ASSERT_TRUE (gimp_procedural_db_proc_exists ("plug-in-max-rgb"));
  userdef_settings s = userdef_for ("plug-in-max-rgb");
  s.params[0].data.d_int32 = GIMP_RUN_INTERACTIVE;
  s.params[3].data.d_int32 = 1;       // keep the largest channel
  {
    test_image image (8, 8, { { 200, 100, 50 } });
    EXPECT_FALSE (apply_userdef (s, image.out));
  }
  test_image image (8, 8, { { 200, 100, 50 } });
  image.out.unattended = true;
  EXPECT_TRUE (apply_userdef (s, image.out));
  // With the largest channel kept, 200 stays and the 100 and 50 become 0.
  EXPECT_EQ (pixel (image.layer (), 4, 4), (std::vector<guint8> { 200, 0, 0 }));
  EXPECT_EQ (s.params[0].data.d_int32, GIMP_RUN_INTERACTIVE) << "the step keeps what it holds";
}

// These two procedures must be refused by name although their arguments are well formed. The
// Scheme text would create a file if it were evaluated, so the absence of that file at the end
// shows that it was not.
TEST_F (Operations, DangerousAndUnknownSaversNeverRun)
{
  const std::string elsewhere = work_path ("scheme-wrote-this");
  userdef_settings eval = userdef_for ("plug-in-script-fu-eval");
  eval.params[0].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
  eval.params.set_string (1, ("(with-output-to-file \"" + elsewhere + "\" (lambda () (display 1)))").c_str ());
  userdef_settings handler = userdef_for ("gimp-register-save-handler");
  for (const userdef_settings *s : { &eval, &handler })
    {
      test_image image (8, 8, { grey });
      image.out.output_path = work_path ("never.png");
      // Google Test allows one capture of stdout at a time, so each pass must end its capture
      // before the next begins. The message has to name the refused procedure.
      testing::internal::CaptureStdout ();
      EXPECT_FALSE (apply_userdef (*s, image.out)) << *s->procedure;
      const std::string out = testing::internal::GetCapturedStdout ();
      EXPECT_NE (out.find (*s->procedure + " skipped: "), std::string::npos) << out;
    }
  EXPECT_FALSE (g_file_test (elsewhere.c_str (), G_FILE_TEST_EXISTS));
}

} // namespace
