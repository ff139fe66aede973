// Every embedded icon decodes to an RGBA pixbuf of its intended size that is
// not fully transparent.
#include "icons/icons.hpp"
#include "model/steps.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// One row drives the three IconTest tests below. The single size serves as both width and height,
// as the icons are square.
struct IconCase
{
  const char *name;
  const GdkPixdata *pixdata;
  int size;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the struct's raw bytes instead of the icon's name.
void PrintTo (const IconCase &c, std::ostream *os) { *os << c.name; }

// The names also end up in the test names, so a new row needs a unique name of letters, digits and
// underscores.
const IconCase kIcons[] = {
  {"zorvicon", &pixdata_zorvicon, 96},
  {"resize", &pixdata_resize, 32},
  {"crop", &pixdata_crop, 32},
  {"rotate", &pixdata_rotate, 32},
  {"color", &pixdata_color, 32},
  {"sharp", &pixdata_sharp, 32},
  {"watermark", &pixdata_watermark, 32},
  {"changeformat", &pixdata_changeformat, 32},
  {"rename", &pixdata_rename, 32},
  {"userdef", &pixdata_userdef, 32},
  {"fliph", &pixdata_fliph, 16},
  {"flipv", &pixdata_flipv, 16},
  {"pos_top_left", &pixdata_pos_top_left, 20},
  {"pos_top_center", &pixdata_pos_top_center, 20},
  {"pos_top_right", &pixdata_pos_top_right, 20},
  {"pos_center_left", &pixdata_pos_center_left, 20},
  {"pos_center", &pixdata_pos_center, 20},
  {"pos_center_right", &pixdata_pos_center_right, 20},
  {"pos_bottom_left", &pixdata_pos_bottom_left, 20},
  {"pos_bottom_center", &pixdata_pos_bottom_center, 20},
  {"pos_bottom_right", &pixdata_pos_bottom_right, 20},
};

// Number of pixels with non-zero alpha.
int
OpaquePixels (GdkPixbuf *pb)
{
  const int w = gdk_pixbuf_get_width (pb);
  const int h = gdk_pixbuf_get_height (pb);
  const int stride = gdk_pixbuf_get_rowstride (pb);
  const int n = gdk_pixbuf_get_n_channels (pb);
  // The pointer is borrowed from the pixbuf and stays valid only as long as that does.
  const guchar *px = gdk_pixbuf_read_pixels (pb);
  int count = 0;
  // Rows may be padded, so a row starts at y * stride, not y * w * n. Alpha is the fourth byte:
  // with a stride of 128 and 4 channels, pixel (2, 1) has it at 128 + 8 + 3 = 139. The pixbuf must
  // have four channels.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px[y * stride + x * n + 3] != 0)
        ++count;
  return count;
}

class IconTest : public ::testing::TestWithParam<IconCase>
{
};

TEST_P (IconTest, DecodesAtItsSize)
{
  const IconCase &c = GetParam ();
  GdkPixbuf *pb = zorv_icon_pixbuf (*c.pixdata);
  ASSERT_NE (pb, nullptr);
  EXPECT_EQ (gdk_pixbuf_get_width (pb), c.size);
  EXPECT_EQ (gdk_pixbuf_get_height (pb), c.size);
  EXPECT_EQ (gdk_pixbuf_get_colorspace (pb), GDK_COLORSPACE_RGB);
  EXPECT_EQ (gdk_pixbuf_get_bits_per_sample (pb), 8);
  EXPECT_TRUE (gdk_pixbuf_get_has_alpha (pb));
  // This stops the test, since OpaquePixels reads a fourth byte for each pixel.
  ASSERT_EQ (gdk_pixbuf_get_n_channels (pb), 4);
  EXPECT_GT (OpaquePixels (pb), 0);
  g_object_unref (pb);
}

TEST_P (IconTest, NotFullyOpaque)
{
  // Flat icons have a transparent margin somewhere; a fully opaque one means
  // the alpha channel was lost on the way.
  const IconCase &c = GetParam ();
  GdkPixbuf *pb = zorv_icon_pixbuf (*c.pixdata);
  ASSERT_NE (pb, nullptr);
  // An icon of 32 must have fewer than 1024 pixels with any alpha.
  EXPECT_LT (OpaquePixels (pb), c.size * c.size);
  g_object_unref (pb);
}

TEST_P (IconTest, CopiesPixels)
{
  // Each call gives an independent pixbuf, so callers may modify and free it.
  const IconCase &c = GetParam ();
  GdkPixbuf *a = zorv_icon_pixbuf (*c.pixdata);
  GdkPixbuf *b = zorv_icon_pixbuf (*c.pixdata);
  ASSERT_NE (a, nullptr);
  ASSERT_NE (b, nullptr);
  // The addresses are compared while both pixbufs are alive, so memory reused after a free can't
  // make them look shared.
  EXPECT_NE (gdk_pixbuf_read_pixels (a), gdk_pixbuf_read_pixels (b));
  g_object_unref (a);
  g_object_unref (b);
}

// The icon's name replaces the running number, giving names like
// AllIcons/IconTest.CopiesPixels/crop.
INSTANTIATE_TEST_SUITE_P (AllIcons, IconTest, ::testing::ValuesIn (kIcons),
                          [] (const ::testing::TestParamInfo<IconCase> &p)
                          { return std::string (p.param.name); });

TEST (IconPositions, InRowMajorOrder)
{
  // A position's index is row * 3 + column: the right end of the middle row is 1 * 3 + 2 = 5.
  const GdkPixdata *const expected[9] = {
    &pixdata_pos_top_left,    &pixdata_pos_top_center,    &pixdata_pos_top_right,
    &pixdata_pos_center_left, &pixdata_pos_center,        &pixdata_pos_center_right,
    &pixdata_pos_bottom_left, &pixdata_pos_bottom_center, &pixdata_pos_bottom_right,
  };
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ (pixdata_positions[i], expected[i]) << "position " << i;
}

// The window shows each step kind with an icon of its own.
TEST (StepIcons, EveryKindHasItsOwn)
{
  // The order is that of the kinds' numbers. A kind added without an icon here leaves a null
  // entry, which fails the comparison below.
  const GdkPixdata *const expected[MANIP_KIND_COUNT] = {
    &pixdata_resize,    &pixdata_crop,         &pixdata_rotate, &pixdata_color,   &pixdata_sharp,
    &pixdata_watermark, &pixdata_changeformat, &pixdata_rename, &pixdata_userdef,
  };
  // Addresses are compared, so an equal copy of an icon would not pass.
  for (int kind = 0; kind < MANIP_KIND_COUNT; kind++)
    EXPECT_EQ (&step_icon (kind), expected[kind]) << "kind " << kind;
}

TEST (IconPositions, AllDistinct)
{
  // Nine different pictures, not one icon reused.
  for (int i = 0; i < 9; ++i)
    for (int j = i + 1; j < 9; ++j)
      {
        GdkPixbuf *a = zorv_icon_pixbuf (*pixdata_positions[i]);
        GdkPixbuf *b = zorv_icon_pixbuf (*pixdata_positions[j]);
        ASSERT_NE (a, nullptr);
        ASSERT_NE (b, nullptr);
        // The bytes come with a reference of their own, released apart from the pixbuf's.
        GBytes *da = gdk_pixbuf_read_pixel_bytes (a);
        GBytes *db = gdk_pixbuf_read_pixel_bytes (b);
        EXPECT_FALSE (g_bytes_equal (da, db)) << i << " vs " << j;
        g_bytes_unref (da);
        g_bytes_unref (db);
        g_object_unref (a);
        g_object_unref (b);
      }
}

} // namespace
