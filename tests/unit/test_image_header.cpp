// Declared image sizes read from headers: files that ImageMagick writes, and
// hand-made headers that declare far more than they hold.
#include "util/image-header.hpp"
#include "crafted-files.hpp"
#include "imagemagick.hpp"

#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Serves a string as if it were a file, through the callback that the reader asks for bytes at an
// offset. As at the end of a file, it gives fewer bytes than asked for, or 0 past the end.
std::optional<image_header>
header_of (const std::string &bytes)
{
  return read_image_header ([&bytes] (uint64_t offset, unsigned char *buffer, size_t length) -> size_t {
    // Without this check the unsigned subtraction below would wrap for an offset past the end, and
    // memcpy would read outside the string.
    if (offset >= bytes.size ())
      return 0;
    // Of 16 bytes asked for at offset 30 of a 33-byte file, 3 are given.
    const size_t count = std::min<size_t> (length, bytes.size () - offset);
    std::memcpy (buffer, bytes.data () + offset, count);
    return count;
  });
}

// High byte first: 300 becomes 01 2c. The value must fit in 16 bits, as higher bits are dropped.
std::string
be16 (unsigned value)
{
  return { static_cast<char> (value >> 8), static_cast<char> (value & 0xff) };
}

// The high half goes first: 100000 is 0x000186a0 and becomes 00 01 86 a0.
std::string
be32 (uint32_t value)
{
  return be16 (value >> 16) + be16 (value & 0xffff);
}

std::string
le16 (unsigned value)
{
  return { static_cast<char> (value & 0xff), static_cast<char> (value >> 8) };
}

// The low half goes first, each half with its low byte first: 100000 becomes a0 86 01 00.
std::string
le32 (uint32_t value)
{
  return le16 (value & 0xffff) + le16 (value >> 16);
}

// Appends byte by byte, so zeros are kept; text taken from a plain C string would end at the first
// one.
std::string
bytes (std::initializer_list<int> values)
{
  std::string text;
  for (int value : values)
    text += static_cast<char> (value);
  return text;
}

// A signature and one IHDR chunk, 8 + 4 + 4 + 13 + 4 = 33 bytes, with no pixel data. The checksum
// is written as 0, so the reader must find the size without checking it.
std::string
png (uint32_t width, uint32_t height)
{
  return std::string ("\x89PNG\r\n\x1a\n", 8) + be32 (13) + "IHDR" + be32 (width) + be32 (height)
         + bytes ({ 8, 2, 0, 0, 0 }) + be32 (0);
}

// A JPEG whose frame header comes after a comment and a restart marker.
std::string
jpeg (unsigned width, unsigned height)
{
  // A segment's length counts its own two bytes: 6 for the comment is 2 + 4 letters. The extra
  // 0xff before 0xd0 is a fill byte, and the restart marker has no length, so a reader that
  // expects one loses its place. The frame header gives the height before the width.
  return bytes ({ 0xff, 0xd8, 0xff, 0xfe }) + be16 (6) + "Zorv" + bytes ({ 0xff, 0xff, 0xd0, 0xff, 0xc2 }) + be16 (11)
         + bytes ({ 8 }) + be16 (height) + be16 (width) + bytes ({ 1, 1, 0x11, 0 }) + bytes ({ 0xff, 0xd9 });
}

// An image descriptor at position (0, 0) with a tiny block of data, 15 bytes in all. A reader has
// to step over the block to reach the next frame.
std::string
gif_frame (unsigned width, unsigned height)
{
  return std::string (1, ',') + le16 (0) + le16 (0) + le16 (width) + le16 (height) + bytes ({ 0, 2, 2, 0x4c, 1, 0 });
}

std::string
gif (unsigned width, unsigned height, const std::string &frames)
{
  // The flags 0x80 announce a colour table of two entries, the 6 zero bytes. The control extension
  // after it must be skipped as well before the first frame is reached.
  return "GIF89a" + le16 (width) + le16 (height) + bytes ({ 0x80, 0, 0 }) + std::string (6, '\0')
         + bytes ({ 0x21, 0xf9, 4, 0, 0, 0, 0, 0 }) + frames + ";";
}

// Writes one directory per page, each linked to the next. The width is a 32-bit value and the
// height a 16-bit one, so both types are read; a height must stay below 65536.
std::string
tiff_le (const std::vector<std::pair<uint32_t, uint32_t>> &pages)
{
  std::string file = "II" + le16 (42) + le32 (8);
  for (size_t i = 0; i < pages.size (); i++)
    {
      // A directory takes 2 + 2 * 12 + 4 = 30 bytes, so the first, at 8, names 38 as the next. The
      // offset is worked out before anything is appended, while the file's size is still this
      // directory's start. The last page names 0, which ends the chain.
      const uint32_t next = i + 1 < pages.size () ? static_cast<uint32_t> (file.size () + 2 + 2 * 12 + 4) : 0;
      file += le16 (2) + le16 (256) + le16 (4) + le32 (1) + le32 (pages[i].first) + le16 (257) + le16 (3) + le32 (1)
              + le16 (pages[i].second) + le16 (0) + le32 (next);
    }
  return file;
}

// The declaration and the comment come before the root element, so the reader has to pass both.
// The rect has a width and height of its own, which must not be taken for the image's.
std::string
svg (const std::string &attributes)
{
  return "<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" " + attributes
         + ">\n<rect width=\"10\" height=\"10\"/>\n</svg>\n";
}

// A box of an ISO media file: size, type, content.
std::string
box (const char *type, const std::string &content)
{
  // The size counts its own 8-byte head: the 12 bytes of an ispe make a box of 20.
  return be32 (static_cast<uint32_t> (8 + content.size ())) + type + content;
}

// Nests the sizes as ispe boxes in ipco, iprp and meta, in the order given. The be32 (0) at the
// start of meta and ispe is their version and flags, which come before the content. Empty extents
// leave an ipco without any size.
std::string
heif (const char *brand, const std::vector<std::pair<uint32_t, uint32_t>> &extents)
{
  std::string properties;
  for (const auto &[width, height] : extents)
    properties += box ("ispe", be32 (0) + be32 (width) + be32 (height));
  return box ("ftyp", std::string (brand) + be32 (0) + "mif1") + box ("meta", be32 (0) + box ("hdlr", std::string (24, '\0'))
                                                                                 + box ("iprp", box ("ipco", properties)));
}

// Lists every image with the same listed_size, whatever its data says; 0 stands for 256, as a byte
// can't hold that.
std::string
ico (const std::vector<std::string> &images, int listed_size)
{
  std::string file = le16 (0) + le16 (1) + le16 (static_cast<unsigned> (images.size ()));
  // The data starts after the directory: for two images at 6 + 32 = 38. With a first image of 33
  // bytes, the second is at 71.
  uint32_t data = static_cast<uint32_t> (6 + 16 * images.size ());
  for (const std::string &image : images)
    {
      file += bytes ({ listed_size, listed_size, 0, 0 }) + le16 (1) + le16 (32)
              + le32 (static_cast<uint32_t> (image.size ())) + le32 (data);
      data += static_cast<uint32_t> (image.size ());
    }
  for (const std::string &image : images)
    file += image;
  return file;
}

TEST (ImageHeader, HandMadeHeaders)
{
  // A 16-bit value fills the first half of its 4-byte field, so 300 is followed by two zero bytes
  // in either byte order.
  std::string tiff_be = "MM" + be16 (42) + be32 (8) + be16 (2) + be16 (256) + be16 (3) + be32 (1) + be16 (300)
                        + be16 (0) + be16 (257) + be16 (4) + be32 (1) + be32 (200) + be32 (0);
  // Offsets and counts are 64-bit here, each written as a low and a high half. The directory has a
  // width but no height, so the case below expects a height and pixel count of 0.
  std::string bigtiff = "II" + le16 (43) + le16 (8) + le16 (0) + le32 (16) + le32 (0) + le32 (1) + le32 (0)
                        + le16 (256) + le16 (16) + le32 (1) + le32 (0) + le32 (70000) + le32 (0) + le32 (0)
                        + le32 (0);
  // One directory that names itself as the next.
  std::string tiff_loop = "II" + le16 (42) + le32 (8) + le16 (1) + le16 (256) + le16 (4) + le32 (1) + le32 (10)
                          + le32 (8);
  const std::string riff = "RIFF" + le32 (100) + "WEBP";
  struct header_case
  {
    const char *name;
    std::string file;
    const char *format;
    // The width and height are those the header gives first, while pixels may add up several
    // images: the two TIFF pages give 100 x 10 + 50000 x 50000 = 2500001000.
    uint64_t width, height, pixels;
  };
  // Some formats store a size less one: the extended WebP's 0x4e1f is 19999, so 20000 wide. The
  // BMP's height of -20000 only marks the row order and counts as 20000. The ICO's second image
  // counts as the listed 256 x 256, not by its bitmap header. SVG units go by 90 pixels an inch:
  // 254 mm are 10 inches, so 900, and 72 points are one inch, so 90. Half of a view box 800 wide
  // is 400.
  const header_case cases[] = {
    { "PNG", png (640, 480), "PNG", 640, 480, 640 * 480 },
    { "PNG of 100000 x 100000 in 33 bytes", png (100000, 100000), "PNG", 100000, 100000, 10000000000ull },
    { "PNG of the largest size", png (0xffffffffu, 0xffffffffu), "PNG", 0xffffffffu, 0xffffffffu,
      0xfffffffe00000001ull },
    { "JPEG after other segments", jpeg (65535, 65535), "JPEG", 65535, 65535, 65535ull * 65535 },
    { "GIF frames each become a layer", gif (100, 100, gif_frame (100, 100) + gif_frame (60000, 60000)), "GIF", 100,
      100, 10000 + 3600000000ull },
    { "BMP with rows top down", "BM" + std::string (12, '\0') + le32 (40) + le32 (30000) + le32 (-20000), "BMP",
      30000, 20000, 600000000 },
    { "BMP with a core header", "BM" + std::string (12, '\0') + le32 (12) + le16 (300) + le16 (200), "BMP", 300,
      200, 60000 },
    { "TIFF pages add up", tiff_le ({ { 100, 10 }, { 50000, 50000 } }), "TIFF", 100, 10, 1000 + 2500000000ull },
    { "TIFF big-endian", tiff_be, "TIFF", 300, 200, 60000 },
    { "BigTIFF", bigtiff, "BigTIFF", 70000, 0, 0 },
    { "TIFF whose directory loops", tiff_loop, "TIFF", 10, 0, 0 },
    { "WebP extended", riff + "VP8X" + le32 (10) + std::string (4, '\0') + bytes ({ 0x1f, 0x4e, 0, 0x3f, 0x9c, 0 }),
      "WebP", 20000, 40000, 800000000 },
    { "WebP lossless", riff + "VP8L" + le32 (5) + bytes ({ 0x2f }) + le32 ((16383u << 14) | 16383u), "WebP", 16384,
      16384, 16384ull * 16384 },
    { "WebP lossy", riff + "VP8 " + le32 (10) + bytes ({ 0, 0, 0, 0x9d, 0x01, 0x2a }) + le16 (16383) + le16 (100),
      "WebP", 16383, 100, 1638300 },
    { "PSD", "8BPS" + be16 (1) + std::string (6, '\0') + be16 (3) + be32 (200) + be32 (300) + be16 (8) + be16 (3),
      "PSD", 300, 200, 60000 },
    { "PSB of 300000 x 300000", "8BPS" + be16 (2) + std::string (6, '\0') + be16 (3) + be32 (300000) + be32 (300000),
      "PSB", 300000, 300000, 90000000000ull },
    { "XCF", std::string ("gimp xcf v011\0", 14) + be32 (640) + be32 (480) + be32 (0), "XCF", 640, 480, 307200 },
    { "XCF of GIMP's first version", std::string ("gimp xcf file\0", 14) + be32 (40000) + be32 (40000), "XCF", 40000,
      40000, 1600000000 },
    { "ICO: each image a layer, a PNG's own size over the listed 256",
      ico ({ png (100000, 100000), le32 (40) + le32 (32) + le32 (64) }, 0), "ICO", 100000, 100000,
      10000000000ull + 256 * 256 },
    { "PBM with a comment", "P4\n# made by hand\n300 200\n", "PNM", 300, 200, 60000 },
    { "PPM of 100000 x 100000", "P6 100000 100000 255\n", "PNM", 100000, 100000, 10000000000ull },
    { "PAM", "P7\nWIDTH 70000\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", "PAM", 70000, 3,
      210000 },
    { "PFM", "PF\n30 20\n-1.0\n", "PFM", 30, 20, 600 },
    { "HEIF: the largest of its images", heif ("heic", { { 512, 512 }, { 60000, 40000 } }), "HEIF", 60000, 40000,
      2400000000ull },
    { "AVIF", heif ("avif", { { 1920, 1080 } }), "AVIF", 1920, 1080, 1920 * 1080 },
    { "SVG in pixels", svg ("width=\"100000\" height=\"100000px\""), "SVG", 100000, 100000, 10000000000ull },
    { "SVG in inches at 90 pixels an inch", svg ("width='10in' height='2.5in'"), "SVG", 900, 225, 202500 },
    { "SVG in millimetres and points", svg ("width=\"254mm\" height=\"72pt\""), "SVG", 900, 90, 81000 },
    { "SVG by its view box", svg ("viewBox=\"0 0 50000,20000\""), "SVG", 50000, 20000, 1000000000 },
    { "SVG by a percentage of its view box", svg ("width=\"50%\" height=\"100%\" viewBox=\"-5 -5 800 600\""),
      "SVG", 400, 600, 240000 },
    { "SVG with a byte order mark and a document type",
      "\xef\xbb\xbf<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"svg11.dtd\">" + svg ("width=\"3\" height=\"4\""),
      "SVG", 3, 4, 12 },
    { "TGA", bytes ({ 0, 0, 2 }) + std::string (9, '\0') + le16 (65535) + le16 (65535) + bytes ({ 32, 8 }), "TGA",
      65535, 65535, 65535ull * 65535 },
  };
  for (const header_case &c : cases)
    {
      const std::optional<image_header> found = header_of (c.file);
      // A failure ends the whole test here, as the lines below dereference the result.
      ASSERT_TRUE (found) << c.name;
      EXPECT_EQ (found->format, c.format) << c.name;
      EXPECT_EQ (found->width, c.width) << c.name;
      EXPECT_EQ (found->height, c.height) << c.name;
      EXPECT_EQ (found->pixels, c.pixels) << c.name;
    }
}

TEST (ImageHeader, NoSizeToTell)
{
  const std::string full_png = png (10, 10);
  // Each entry must give no result rather than a guessed or partial size. The SVG that declares an
  // entity is refused although its own size is a plain 10 x 10, while the document type without
  // declarations in HandMadeHeaders is accepted.
  const std::string no_size[] = {
    "",
    "plain text, not an image",
    full_png.substr (0, 20),                                               // ends inside the width
    bytes ({ 0xff, 0xd8, 0xff, 0xda, 0, 2 }),                             // scan before any frame
    bytes ({ 0xff, 0xd8, 0xff, 0xe0, 0, 0 }),                             // a segment shorter than its length
    bytes ({ 0xff, 0xd8, 0xff, 0xe0, 0xff, 0xff }),                       // a segment past the end
    "GIF89a" + le16 (5),
    "BM" + std::string (12, '\0') + le32 (40) + le32 (5),
    "II" + le16 (41) + le32 (8),
    "RIFF" + le32 (4) + "WEBPVP8Z",
    "8BPS" + be16 (3),
    "gimp xcf v011",
    le16 (0) + le16 (1) + le16 (0),                                        // an icon of no image
    "P6 100000",                                                           // ends inside the height
    "P6 -3 4 255\n",
    heif ("isom", { { 10, 10 } }),
    heif ("heic", {}),
    svg ("width=\"100%\""),                                               // nothing to take the size from
    svg ("width=\"&big;\" height=\"10\""),
    "<!DOCTYPE svg [ <!ENTITY big \"100000\"> ]>" + svg ("width=\"10\" height=\"10\""),
    "<svg width=\"100000\" height=" + std::string (5000, ' ') + "\"100000\">",  // past the first bytes read
    bytes ({ 0, 0, 2 }) + std::string (9, '\0') + le16 (100) + le16 (100) + bytes ({ 7 }),  // no TGA depth
  };
  // The message gives the length, since many of these files are binary.
  for (const std::string &file : no_size)
    EXPECT_FALSE (header_of (file)) << file.size () << " bytes";
}

// Whatever a file holds, its check reads a few KB: its first bytes, then a few
// small reads. Past them it tells what it has read, or nothing.
TEST (ImageHeader, AFileIsReadBoundedly)
{
  // At 15 bytes a frame this makes 30000 bytes, more than the 16 KB that may be read.
  const std::string big_gif_frames = [] {
    std::string frames;
    for (int i = 0; i < 2000; i++)
      frames += gif_frame (10, 10);
    return frames;
  }();
  const struct
  {
    // The generated files are far larger than the bound: 5000 TIFF pages take 8 + 5000 * 30 =
    // 150008 bytes, and 20000 JPEG comments of 8 bytes put the frame header behind 160000.
    const char *name;
    std::string file;
  } cases[] = {
    { "crafted TIFF", crafted_tiff () },
    { "TIFF of many pages", tiff_le (std::vector<std::pair<uint32_t, uint32_t>> (5000, { 10, 10 })) },
    { "GIF of many frames", gif (10, 10, big_gif_frames) },
    { "JPEG of many segments", [] {
        std::string file = bytes ({ 0xff, 0xd8 });
        for (int i = 0; i < 20000; i++)
          file += bytes ({ 0xff, 0xfe }) + be16 (6) + "Zorv";
        return file + bytes ({ 0xff, 0xc0 }) + be16 (11) + bytes ({ 8 }) + be16 (10) + be16 (10);
      }() },
  };
  for (const auto &c : cases)
    {
      // Calls are counted apart from bytes, and even when they ask past the end, since a long row
      // of tiny reads could stay under the limit on bytes.
      uint64_t read_bytes = 0;
      int reads = 0;
      const std::optional<image_header> found
        = read_image_header ([&] (uint64_t offset, unsigned char *buffer, size_t length) -> size_t {
            reads++;
            if (offset >= c.file.size ())
              return 0;
            const size_t count = std::min<size_t> (length, c.file.size () - offset);
            read_bytes += count;
            std::memcpy (buffer, c.file.data () + offset, count);
            return count;
          });
      EXPECT_LE (read_bytes, 16u * 1024) << c.name;
      EXPECT_LE (reads, 257) << c.name;
      // 5000 pages of 10 x 10 are the most that can truthfully be told, so a larger sum means
      // something was counted twice. Finding nothing counts as 0 and passes.
      EXPECT_LE (found ? found->pixels : 0, 5000u * 100) << c.name;
    }
}

TEST (ImageHeader, FilesWrittenByImageMagick)
{
  // The pointer frees only the string with the name; the folder itself is removed at the end.
  std::unique_ptr<gchar, decltype (&g_free)> folder (g_dir_make_tmp ("zorv-header-XXXXXX", nullptr), g_free);
  const std::string dir = folder.get ();
  for (const char *extension : { "png", "jpg", "gif", "bmp", "tif", "webp", "psd", "ico", "ppm", "pgm", "pam",
                                 "tga" })
    {
      const std::string path = dir + "/image." + extension;
      // The extension tells ImageMagick which format to write. The two sides differ, so a swapped
      // width and height would show.
      convert ({ "-size", "123x45", "plasma:red-blue", path });
      const std::optional<image_header> found = read_image_header_of_file (path);
      ASSERT_TRUE (found) << extension;
      EXPECT_EQ (found->width, 123u) << extension;
      EXPECT_EQ (found->height, 45u) << extension;
      // One image was written, so the sum is a single 123 * 45 = 5535.
      EXPECT_EQ (found->pixels, 123u * 45u) << extension;
    }
  // A FIFO is never opened: the read would wait for a writer.
  const std::string fifo = dir + "/fifo.png";
  // The FIFO must exist, or the next check would pass merely because the file is missing.
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  EXPECT_FALSE (read_image_header_of_file (fifo));
  EXPECT_FALSE (read_image_header_of_file (dir + "/missing.png"));
  std::filesystem::remove_all (dir);
}

} // namespace
