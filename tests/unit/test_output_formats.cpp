// What an output's format asks of the image, by the output's extension; which
// GIF frames are drawn afresh; which images must become RGB to take a colour.
#include "engine/engine.hpp"
#include "engine/operations.hpp"

#include <gtest/gtest.h>

namespace {

// A row pairs an output name with the answers expected for it, and the answers come from the
// extension alone. "a.xcf.gz" must be taken by its double extension: a bare ".gz" would fall to
// the default row, where builtin_profile is true. "gif" has no dot, so it has no extension and
// gets the same default as "a.dds".
TEST (OutputFormatRules, ByTheExtensionInAnyCase)
{
  struct rules_case
  {
    const char *name;
    bool animation, alpha, indexed, palette, builtin_profile;
  };
  const rules_case cases[] = {
    { "a.gif", true, true, true, true, true },
    { "A.GIF", true, true, true, true, true },
    { "a.jpg", false, false, false, false, false },
    { "a.JPEG", false, false, false, false, false },
    { "a.bmp", false, false, true, true, true },
    { "a.ico", false, true, true, false, true },
    { "a.png", false, true, true, true, false },
    { "a.tiff", false, true, true, true, false },
    { "a.tga", false, true, true, true, true },
    { "a.ppm", false, false, true, false, true },
    { "a.webp", false, true, false, false, false },
    { "a.avif", false, true, false, false, true },
    { "a.jxl", false, true, false, false, true },
    { "a.psd", false, true, true, false, false },
    { "a.xcf.gz", false, true, true, false, false },
    // Anything else is left as GIMP's saver takes it, but in sRGB: a saver
    // that is not known to write the profile drops it.
    { "a.dds", false, true, true, false, true },
    { "gif", false, true, true, false, true },
  };
  // EXPECT does not stop the loop, so one run reports the mismatches of all rows, and the streamed
  // name tells which row broke.
  for (const rules_case &c : cases)
    {
      const output_format_rules rules = output_format_rules_of (c.name);
      EXPECT_EQ (rules.animation, c.animation) << c.name;
      EXPECT_EQ (rules.alpha, c.alpha) << c.name;
      EXPECT_EQ (rules.indexed, c.indexed) << c.name;
      EXPECT_EQ (rules.palette, c.palette) << c.name;
      EXPECT_EQ (rules.builtin_profile, c.builtin_profile) << c.name;
    }
}

// The two answers are independent lookups on the same name, and no row has both true. A plain
// picture such as "photo.png" is neither, and "tif" without a dot does not count as a TIFF.
TEST (InputKinds, PagesAndLayeredPicturesByTheExtension)
{
  struct kind_case
  {
    const char *name;
    bool pages, layered;
  };
  const kind_case cases[] = {
    { "scan.tif", true, false },    { "scan.TIFF", true, false }, { "anim.gif", true, false },
    { "anim.webp", true, false },   { "doc.pdf", true, false },   { "icon.ico", true, false },
    { "photo.jpg", false, false },  { "photo.png", false, false }, { "work.xcf", false, true },
    { "work.xcf.gz", false, true }, { "work.psd", false, true },  { "work.ora", false, true },
    { "tif", false, false },
  };
  for (const kind_case &c : cases)
    {
      EXPECT_EQ (input_has_pages (c.name), c.pages) << c.name;
      EXPECT_EQ (input_is_layered (c.name), c.layered) << c.name;
    }
}

// Neither half of a tag decides by itself. Exif.Photo holds both private tags (MakerNote) and
// public ones (DateTimeOriginal), while Exif.Nikon3.ShutterCount is private though its last part
// mentions no serial or place. Exif.Image.Make guards against a match on too short a piece of
// "MakerNote".
TEST (PrivateMetadata, LocationSerialsAndMakerNotes)
{
  struct tag_case
  {
    const char *tag;
    bool is_private;
  };
  const tag_case cases[] = {
    { "Exif.GPSInfo.GPSLatitude", true },     { "Exif.GPSInfo.GPSVersionID", true },
    { "Xmp.exif.GPSLongitude", true },        { "Exif.Photo.BodySerialNumber", true },
    { "Exif.Photo.LensSerialNumber", true },  { "Exif.Image.CameraSerialNumber", true },
    { "Xmp.aux.SerialNumber", true },         { "Exif.Canon.SerialNumber", true },
    { "Exif.Photo.MakerNote", true },         { "Exif.Nikon3.ShutterCount", true },
    { "Exif.MakerNote.Offset", true },        { "Exif.Image.Make", false },
    { "Exif.Image.Model", false },            { "Exif.Image.Orientation", false },
    { "Exif.Photo.DateTimeOriginal", false }, { "Exif.Image.Artist", false },
    { "Exif.Thumbnail.Compression", false },  { "Xmp.dc.creator", false },
    { "Iptc.Application2.City", false },      { "Xmp.photoshop.City", false },
  };
  for (const tag_case &c : cases)
    EXPECT_EQ (is_private_metadata_tag (c.tag), c.is_private) << c.tag;
}

// When a name carries both tags, the one further left wins: "(replace) then (combine)" is true and
// the reverse is false. The match is exact in case, so "(Replace)" is no tag, and a name without a
// tag, even an empty one, gives false.
TEST (GifFrames, DrawnAfreshByTheFirstTagOfTheName)
{
  struct frame_case
  {
    const char *name;
    bool replaces;
  };
  const frame_case cases[] = {
    { "Frame 2 (100ms) (replace)", true },
    { "Frame 2 (100ms) (combine)", false },
    { "Frame 2 (100ms)", false },
    { "(replace) then (combine)", true },
    { "(combine) then (replace)", false },
    { "(Replace)", false },
    { "", false },
  };
  for (const frame_case &c : cases)
    EXPECT_EQ (gif_frame_replaces (c.name), c.replaces) << c.name;
}

// Grey here means three equal channels, which a gray image can hold as it is, so black counts as
// grey too. An indexed image must change even for grey, since the colour may not be in its
// palette, and an RGB image has nothing to change to.
TEST (ColourNeedsRgb, PalettesAlwaysGrayOnlyForColours)
{
  const rgb16 blue = { 0, 0, 65535 }, grey = { 30000, 30000, 30000 }, black = { 0, 0, 0 };
  EXPECT_TRUE (colour_needs_rgb (GIMP_INDEXED, blue));
  EXPECT_TRUE (colour_needs_rgb (GIMP_INDEXED, grey));
  EXPECT_TRUE (colour_needs_rgb (GIMP_GRAY, blue));
  EXPECT_FALSE (colour_needs_rgb (GIMP_GRAY, grey));
  EXPECT_FALSE (colour_needs_rgb (GIMP_GRAY, black));
  EXPECT_FALSE (colour_needs_rgb (GIMP_RGB, blue));
}

} // namespace
