// JPEG files loaded in Zorv's own process against GIMP's JPEG loader, inside a
// real GIMP: a table of files made here with ImageMagick, exiftool and
// ghostscript's ICC profiles, each loaded both ways and compared in everything
// GIMP keeps of it; whole runs with and without the in-process codecs; and the
// smaller decode a resize allows.
#include "engine/codecs.hpp"
#include "engine/engine.hpp"
#include "engine/image-metadata.hpp"
#include "engine/operations.hpp"
#include "engine-runs.hpp"
#include "imagemagick.hpp"
#include "loaded-images.hpp"

#include <gexiv2/gexiv2.h>
#include <gtest/gtest.h>
#include <libgimp/gimp.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// It ends in a slash because the fixtures append a bare file name such as "a98.icc" to it.
const std::string icc_folder = "/usr/share/color/icc/ghostscript/";

// Replaces whatever the file held. The temporary stream is closed when the statement ends, so the
// bytes are on hand for a tool or loader that opens the path next.
void
write_file (const std::string &path, const std::string &bytes)
{
  std::ofstream (path, std::ios::binary) << bytes;
}

// The caller's options go between the fixed flags and the path. Without -overwrite_original
// exiftool would leave a backup copy beside each file it edits.
void
exiftool (std::vector<std::string> args, const std::string &path)
{
  args.insert (args.begin (), { "exiftool", "-q", "-overwrite_original" });
  args.push_back (path);
  run_tool (std::move (args));
}

// A COM marker with these bytes, right after the file's SOI.
void
insert_comment (const std::string &path, const std::string &text)
{
  std::string bytes = read_all (path);
  // A marker's length field counts its own two bytes but not the FF FE before it: 16 bytes of text
  // give 18, written as 00 12. The field is 16 bits wide, so text can be at most 65533 bytes.
  const size_t length = text.size () + 2;
  const std::string marker = std::string ("\xFF\xFE", 2) + static_cast<char> (length >> 8)
                             + static_cast<char> (length & 0xFF) + text;
  // Offset 2 is just past the SOI, so a comment inserted later ends up ahead of one inserted
  // earlier.
  bytes.insert (2, marker);
  write_file (path, bytes);
}

// Reads four bytes, the highest first: 00 00 02 34 gives 564. The caller must make sure that at +
// 4 lies within the string. The cast to unsigned char matters because a byte such as 0xE9 could
// otherwise be sign-extended and overwrite the higher bits with ones.
uint32_t
big_endian (const std::string &bytes, size_t at)
{
  uint32_t value = 0;
  for (size_t i = 0; i < 4; i++)
    value = value << 8 | static_cast<unsigned char> (bytes[at + i]);
  return value;
}

// Overwrites four bytes in place, with shifts of 24, 16, 8 and 0, and never lengthens the string,
// so the bytes must already exist.
void
put_big_endian (std::string &bytes, size_t at, uint32_t value)
{
  for (size_t i = 0; i < 4; i++)
    bytes[at + i] = static_cast<char> (value >> (8 * (3 - i)));
}

// The ICC profile at source with a private tag of extra bytes added, so a file
// carries it in several APP2 markers of at most 64 KB each.
std::string
enlarged_profile (const std::string &source, size_t extra)
{
  const std::string original = read_all (source);
  // An ICC profile has a 128-byte header, then the tag count, then from byte 132 one 12-byte entry
  // per tag: signature, offset and size. With 10 tags the table would end at 252.
  const uint32_t tags = big_endian (original, 128);
  const size_t table_end = 132 + tags * 12;
  std::string profile = original.substr (0, table_end);
  // The new entry lengthens the table by 12 bytes and pushes all the tag data back by as much.
  // Offsets count from the start of the profile, so each old one has to grow by 12 or it would
  // point into the wrong data.
  for (uint32_t i = 0; i < tags; i++)
    put_big_endian (profile, 132 + i * 12 + 4, big_endian (profile, 132 + i * 12 + 4) + 12);
  // Offset and size stay zero here and are filled in once the place of the data is known.
  std::string entry (12, '\0');
  entry.replace (0, 4, "zorv");
  profile += entry;
  profile += original.substr (table_end);
  // Tag data has to start on a multiple of four, so a size of 1001 becomes 1004 and one of 1004
  // stays.
  profile.resize ((profile.size () + 3) / 4 * 4, '\0');
  // The new entry sits at table_end, and its data will start at the present end of the profile.
  // This must therefore run after the padding and before the data is appended.
  put_big_endian (profile, table_end + 4, static_cast<uint32_t> (profile.size ()));
  put_big_endian (profile, table_end + 8, static_cast<uint32_t> (extra));
  // The data opens with its four-letter type and is then filled up to extra bytes in all, letters
  // included, so extra must be at least 4.
  std::string data = "data";
  data.resize (extra, '\x5A');
  profile += data;
  // The count and the total size in the header come last, when both are final. The old count was
  // needed until here as the loop's bound.
  put_big_endian (profile, 128, tags + 1);
  put_big_endian (profile, 0, static_cast<uint32_t> (profile.size ()));
  // Bytes 84 to 99 of the header hold the profile's ID, a checksum of its contents. The old one no
  // longer fits the changed profile, and zeros mean that none was computed.
  std::fill (profile.begin () + 84, profile.begin () + 100, '\0');
  return profile;
}

// A picture with detail in every channel, odd sizes so the last blocks are part
// ones, as ImageMagick writes it with these options.
void
picture (const std::string &path, std::vector<std::string> options, const char *size = "97x61")
{
  // The fixed seed gives the same plasma on each run. The options follow it because ImageMagick
  // applies operators to images already read, and the jpg: prefix sets the format whatever the
  // path's extension.
  std::vector<std::string> args = { "-size", size, "-seed", "3", "plasma:red-blue" };
  args.insert (args.end (), options.begin (), options.end ());
  args.push_back ("jpg:" + path);
  convert (std::move (args));
}

// GIMP's saver with restart markers every row of blocks.
void
with_restart_markers (const std::string &path)
{
  // The picture goes through a lossless PNG, so that the JPEG is encoded once only, by GIMP's own
  // saver.
  const std::string png = path + ".png";
  convert ({ "-size", "97x61", "-seed", "3", "plasma:red-blue", png });
  const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, png.c_str (), png.c_str ());
  gint count = 0;
  gint32 *layers = gimp_image_get_layers (image, &count);
  gint returned = 0;
  // The arguments are untyped to the compiler: each value must follow its type tag, in the
  // procedure's own order, and GIMP_PDB_END must close the list. The path is passed twice, as the
  // file name and as the raw name.
  GimpParam *values = gimp_run_procedure (
    "file-jpeg-save", &returned, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE, GIMP_PDB_IMAGE, image, GIMP_PDB_DRAWABLE,
    layers[0], GIMP_PDB_STRING, path.c_str (), GIMP_PDB_STRING, path.c_str (), GIMP_PDB_FLOAT, 0.9, GIMP_PDB_FLOAT,
    0.0, GIMP_PDB_INT32, 0, GIMP_PDB_INT32, 0, GIMP_PDB_STRING, "", GIMP_PDB_INT32, 2, GIMP_PDB_INT32, 1,
    GIMP_PDB_INT32, 1, GIMP_PDB_INT32, 0, GIMP_PDB_END);
  gimp_destroy_params (values, returned);
  g_free (layers);
  gimp_image_delete (image);
}

// Everything of a loaded image that GIMP keeps and a later step or save reads.
struct image_facts
{
  int width = 0, height = 0;
  GimpImageBaseType type = GIMP_RGB;
  GimpPrecision precision = GIMP_PRECISION_U8_GAMMA;
  std::vector<std::string> layers;  // name, type, offsets and size of each
  std::vector<guint8> pixels;       // the first layer's, in its own format
  std::string profile;              // the ICC bytes
  double xres = 0, yres = 0;
  GimpUnit unit = GIMP_UNIT_PIXEL;
  std::map<std::string, std::string> parasites;
  std::string metadata;             // GIMP's XML form
  std::string filename;
  bool dirty = false, undo = false;
};

// Only reads the image, which stays the caller's to delete. The arrays, strings and objects that
// libgimp hands out here are copies or references and are released one by one.
image_facts
facts_of (gint32 image)
{
  image_facts facts;
  facts.width = gimp_image_width (image);
  facts.height = gimp_image_height (image);
  facts.type = gimp_image_base_type (image);
  facts.precision = gimp_image_get_precision (image);
  gint count = 0;
  gint32 *layers = gimp_image_get_layers (image, &count);
  for (gint i = 0; i < count; i++)
    {
      gint x = 0, y = 0;
      gimp_drawable_offsets (layers[i], &x, &y);
      // The name is a fresh copy, taken into the description before it is freed.
      gchar *name = gimp_item_get_name (layers[i]);
      facts.layers.push_back (std::string (name) + " type " + std::to_string (gimp_drawable_type (layers[i])) + " at "
                              + std::to_string (x) + "," + std::to_string (y) + " "
                              + std::to_string (gimp_drawable_width (layers[i])) + "x"
                              + std::to_string (gimp_drawable_height (layers[i])));
      g_free (name);
    }
  if (count > 0)
    {
      // GEGL has to be initialised in this process before its buffers can be used.
      gegl_init (nullptr, nullptr);
      GeglBuffer *buffer = gimp_drawable_get_buffer (layers[0]);
      // Reading in the drawable's own format avoids any conversion, so equal bytes mean equal
      // stored values and a difference in the last bit still shows.
      const Babl *format = gimp_drawable_get_format (layers[0]);
      const int w = gimp_drawable_width (layers[0]), h = gimp_drawable_height (layers[0]);
      // Widening the first factor makes the whole product size_t. A 97x61 layer at 3 bytes a pixel
      // needs 17751 bytes, which the automatic row stride fills without gaps.
      facts.pixels.resize (static_cast<size_t> (w) * h * babl_format_get_bytes_per_pixel (format));
      gegl_buffer_get (buffer, GEGL_RECTANGLE (0, 0, w, h), 1.0, format, facts.pixels.data (), GEGL_AUTO_ROWSTRIDE,
                       GEGL_ABYSS_NONE);
      g_object_unref (buffer);
    }
  g_free (layers);
  facts.profile = icc_profile_of (image);
  gimp_image_get_resolution (image, &facts.xres, &facts.yres);
  facts.unit = gimp_image_get_unit (image);
  gint parasites = 0;
  gchar **names = gimp_image_get_parasite_list (image, &parasites);
  for (gint i = 0; i < parasites; i++)
    {
      GimpParasite *parasite = gimp_image_get_parasite (image, names[i]);
      // The explicit length keeps data that contains NUL bytes whole. The flags are appended so
      // that two parasites with equal data but different flags compare as different.
      facts.parasites[names[i]]
        = std::string (static_cast<const char *> (gimp_parasite_data (parasite)), gimp_parasite_data_size (parasite))
          + " flags " + std::to_string (gimp_parasite_flags (parasite));
      gimp_parasite_free (parasite);
    }
  g_strfreev (names);
  // An image without metadata gives null here, and its text stays empty, so metadata found by only
  // one of the loaders shows up as a difference.
  if (GimpMetadata *metadata = gimp_image_get_metadata (image))
    {
      gchar *xml = gimp_metadata_serialize (metadata);
      facts.metadata = xml;
      g_free (xml);
      g_object_unref (metadata);
    }
  gchar *filename = gimp_image_get_filename (image);
  // No file name is recorded as an empty string, since std::string cannot be built from null.
  facts.filename = filename ? filename : "";
  g_free (filename);
  facts.dirty = gimp_image_is_dirty (image);
  facts.undo = gimp_image_undo_is_enabled (image);
  return facts;
}

// Uses EXPECT throughout, so one run reports everything that differs in a file. Pixels and
// profiles are compared inside EXPECT_TRUE, which keeps a failure from printing their many bytes.
void
expect_same (const image_facts &fast, const image_facts &gimp, const std::string &name)
{
  EXPECT_EQ (fast.width, gimp.width) << name;
  EXPECT_EQ (fast.height, gimp.height) << name;
  EXPECT_EQ (fast.type, gimp.type) << name;
  EXPECT_EQ (fast.precision, gimp.precision) << name;
  EXPECT_EQ (fast.layers, gimp.layers) << name;
  EXPECT_TRUE (fast.pixels == gimp.pixels) << name << ": the pixels differ";
  EXPECT_TRUE (fast.profile == gimp.profile) << name << ": the profiles differ";
  EXPECT_EQ (fast.xres, gimp.xres) << name;
  EXPECT_EQ (fast.yres, gimp.yres) << name;
  EXPECT_EQ (fast.unit, gimp.unit) << name;
  EXPECT_EQ (fast.parasites, gimp.parasites) << name;
  EXPECT_EQ (fast.metadata, gimp.metadata) << name;
  EXPECT_EQ (fast.filename, gimp.filename) << name;
  EXPECT_EQ (fast.dirty, gimp.dirty) << name;
  EXPECT_EQ (fast.undo, gimp.undo) << name;
}

// make writes the file at the path it is given, and nothing is created until a test calls it. A
// profile_size of 0 leaves the size unchecked.
struct fixture
{
  std::string name;
  std::function<void (const std::string &)> make;
  bool taken;               // the in-process loader takes it; else it leaves it to GIMP
  size_t profile_size = 0;  // of the profile the image gets
};

// Names do more than label failures: they are turned into file names, and
// WholeRunsGiveWhatGimpsCodecsGive picks its inputs by them, so a renamed entry would silently
// drop out of that test.
std::vector<fixture>
fixtures ()
{
  std::vector<fixture> list = {
    { "baseline 4:2:0", [] (const std::string &p) { picture (p, { "-quality", "85", "-sampling-factor", "2x2" }); },
      true },
    { "4:4:4", [] (const std::string &p) { picture (p, { "-quality", "92", "-sampling-factor", "1x1" }); }, true },
    { "4:2:2", [] (const std::string &p) { picture (p, { "-quality", "75", "-sampling-factor", "2x1" }); }, true },
    { "progressive", [] (const std::string &p) { picture (p, { "-quality", "80", "-interlace", "JPEG" }); }, true },
    { "grayscale", [] (const std::string &p) { picture (p, { "-colorspace", "Gray", "-type", "Grayscale" }); }, true },
    { "restart markers", with_restart_markers, true },
    { "300 dpi", [] (const std::string &p) { picture (p, { "-density", "300", "-units", "PixelsPerInch" }); },
      true },
    { "dots per centimetre",
      [] (const std::string &p) { picture (p, { "-density", "40", "-units", "PixelsPerCentimeter" }); }, true },
    { "aspect only", [] (const std::string &p) { picture (p, { "-density", "2x1", "-units", "Undefined" }); },
      true },
    { "resolution from Exif alone",
      [] (const std::string &p) {
        picture (p, {});
        // Removing the JFIF data leaves Exif as the source of the resolution. The two axes differ,
        // 200 and 150, so a swap would show.
        exiftool ({ "-JFIF:all=", "-XResolution=200", "-YResolution=150", "-ResolutionUnit=inches" }, p);
      },
      true },
    { "Adobe RGB profile",
      [] (const std::string &p) { picture (p, { "-profile", icc_folder + "a98.icc" }); }, true, 564 },
    { "ProPhoto-like ROMM profile",
      [] (const std::string &p) { picture (p, { "-profile", icc_folder + "rommrgb.icc" }); }, true },
    { "a profile in three markers",
      [] (const std::string &p) {
        // The profile must be written before ImageMagick is told to embed it. The expected 152588
        // bytes are 150000 of added data, 12 for the new table entry and 2576 for the source with
        // its padding. A marker holds at most 65519 bytes of profile, hence three.
        write_file (p + ".icc", enlarged_profile (icc_folder + "srgb.icc", 150000));
        picture (p, { "-profile", p + ".icc" });
      },
      true, 152588 },
    { "gray profile",
      [] (const std::string &p) {
        picture (p, { "-colorspace", "Gray", "-type", "Grayscale", "-profile", icc_folder + "sgray.icc" });
      },
      true },
    { "Exif, GPS, XMP, IPTC and a comment",
      [] (const std::string &p) {
        picture (p, {});
        exiftool ({ "-Comment=A comment", "-Artist=Someone", "-Make=Zorv Camera", "-GPSLatitude=48.8584",
                    "-GPSLatitudeRef=N", "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-XMP-dc:Title=A title",
                    "-IPTC:Keywords=tower", "-IPTC:City=Paris" },
                  p);
      },
      true },
    { "Exif description over the comment",
      [] (const std::string &p) {
        picture (p, {});
        // The file carries both texts, so the loaders must agree on which of them becomes the
        // image's comment.
        exiftool ({ "-Comment=The comment", "-ImageDescription=The description" }, p);
      },
      true },
    { "two comments, one not UTF-8",
      [] (const std::string &p) {
        picture (p, {});
        // The text has fifteen bytes; the length of 16 takes in the literal's closing NUL as well.
        // E9 and E8 are not followed by continuation bytes, which makes the text invalid as UTF-8,
        // and 01 adds a control character.
        insert_comment (p, std::string ("caf\xE9 cr\xE8me\x01 end", 16));
        // Added second, yet it stands first in the file, because both go in right after the SOI.
        insert_comment (p, "first");
      },
      true },
    { "CMYK", [] (const std::string &p) { picture (p, { "-colorspace", "CMYK" }); }, false },
    { "truncated",
      [] (const std::string &p) {
        picture (p, { "-quality", "95" }, "160x120");
        const std::string bytes = read_all (p);
        // Multiplying before dividing keeps the first 60 percent: 6000 bytes of 10000. Both
        // loaders are still expected to give an image, and to agree on the part whose data is
        // gone.
        write_file (p, bytes.substr (0, bytes.size () * 6 / 10));
      },
      true },
    { "truncated progressive",
      [] (const std::string &p) {
        picture (p, { "-quality", "95", "-interlace", "JPEG" }, "160x120");
        const std::string bytes = read_all (p);
        // In a progressive file the cut costs later scans, which refine the whole picture, rather
        // than just its lower rows.
        write_file (p, bytes.substr (0, bytes.size () * 6 / 10));
      },
      true },
    { "corrupt scan data",
      [] (const std::string &p) {
        picture (p, { "-quality", "95" }, "160x120");
        std::string bytes = read_all (p);
        // Changes every third byte in a stretch of 300 from the middle on, 100 bytes in all. The
        // values depend only on the position and stay below 200, so no 0xFF is written that could
        // itself start a marker.
        for (size_t i = bytes.size () / 2; i < bytes.size () / 2 + 300; i += 3)
          bytes[i] = static_cast<char> ((i * 31) % 200);
        write_file (p, bytes);
      },
      true },
    { "garbage after SOI",
      [] (const std::string &p) {
        // The first three bytes look like a JPEG, but no usable header follows. The remainder
        // modulo 251 keeps 0xFF out of the 400 bytes after them, and the formula gives the same
        // file each time.
        std::string bytes ("\xFF\xD8\xFF", 3);
        for (int i = 0; i < 400; i++)
          bytes += static_cast<char> ((i * 7919 + 13) % 251);
        write_file (p, bytes);
      },
      false },
  };
  // The number is captured by value because make runs long after the loop has ended. The 40x24
  // picture is not square, so a missed or needless quarter turn shows in the width and height too.
  for (int orientation = 1; orientation <= 8; orientation++)
    list.push_back ({ "orientation " + std::to_string (orientation),
                      [orientation] (const std::string &p) {
                        picture (p, {}, "40x24");
                        // With -n exiftool takes the orientation as a raw number instead of a
                        // description.
                        exiftool ({ "-n", "-Orientation=" + std::to_string (orientation) }, p);
                      },
                      true });
  return list;
}

// Each character other than an ASCII letter or digit becomes a dash: "4:4:4" gives "4-4-4.jpg".
// Names that differ only in punctuation would share one file.
std::string
file_name_for (const std::string &name)
{
  std::string file = name;
  std::replace_if (file.begin (), file.end (), [] (char c) { return !g_ascii_isalnum (c); }, '-');
  return file + ".jpg";
}

// The selected steps are one global list for the process. It is emptied before and after each test
// so that none inherits another's steps.
class JpegLoad : public testing::Test
{
protected:
  void SetUp () override { zorv_selected_manipulations.clear (); }
  void TearDown () override { zorv_selected_manipulations.clear (); }
};

TEST_F (JpegLoad, TheProcessHasGimpsMetadataFunctions)
{
  EXPECT_NE (image_metadata (), nullptr);
}

TEST_F (JpegLoad, EveryFixtureAsGimpsLoaderGivesIt)
{
  const std::string folder = work_folder ("jpeg-load/equivalence");
  for (const fixture &f : fixtures ())
    {
      const std::string path = folder + "/" + file_name_for (f.name);
      f.make (path);
      // Counted before either load, so that an image left behind by the in-process loader can be
      // told from the one GIMP's loader adds.
      const gint before = image_count ();
      const gint32 fast = fast_load_jpeg (path, load_hints {});
      const gint32 gimp = gimp_file_load (GIMP_RUN_NONINTERACTIVE, path.c_str (), path.c_str ());
      if (!f.taken)
        {
          EXPECT_EQ (fast, -1) << f.name;
          // The comparison adds 1 if GIMP could load the file and 0 if it could not. One image
          // more than that means the in-process loader gave up without deleting its own.
          EXPECT_EQ (image_count (), before + (gimp != -1)) << f.name << ": an image was left";
        }
      else
        {
          // These two stop the test, because facts_of needs a real image.
          ASSERT_NE (fast, -1) << f.name;
          ASSERT_NE (gimp, -1) << f.name;
          const image_facts facts = facts_of (fast);
          expect_same (facts, facts_of (gimp), f.name);
          if (f.profile_size)
            {
              EXPECT_EQ (facts.profile.size (), f.profile_size) << f.name;
            }
        }
      if (fast != -1)
        gimp_image_delete (fast);
      if (gimp != -1)
        gimp_image_delete (gimp);
    }
}

// The first layer's pixels of the file GIMP loads from path.
image_facts
loaded_facts (const std::string &path)
{
  const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, path.c_str (), path.c_str ());
  // The empty facts have a width of 0, which the caller checks for.
  if (image == -1)
    return {};
  image_facts facts = facts_of (image);
  gimp_image_delete (image);
  return facts;
}

// The names of the metadata tags of a saved file (their values hold the time of the save).
std::vector<std::string>
tag_names (const std::string &path)
{
  std::vector<std::string> names;
  GExiv2Metadata *metadata = gexiv2_metadata_new ();
  // A file that cannot be opened gives an empty list. Otherwise the names come in a fixed order,
  // Exif, XMP, then IPTC, so two lists can be compared directly.
  if (gexiv2_metadata_open_path (metadata, path.c_str (), nullptr))
    for (const auto list : { gexiv2_metadata_get_exif_tags, gexiv2_metadata_get_xmp_tags, gexiv2_metadata_get_iptc_tags })
      {
        gchar **tags = list (metadata);
        for (gchar **tag = tags; tag && *tag; tag++)
          names.push_back (*tag);
        g_strfreev (tags);
      }
  g_object_unref (metadata);
  return names;
}

TEST_F (JpegLoad, WholeRunsGiveWhatGimpsCodecsGive)
{
  const std::string in = work_folder ("jpeg-load/runs/in");
  std::vector<std::string> inputs;
  for (const fixture &f : fixtures ())
    if (f.name == "Exif, GPS, XMP, IPTC and a comment" || f.name == "orientation 6" || f.name == "grayscale"
        || f.name == "Adobe RGB profile" || f.name == "4:4:4")
      {
        inputs.push_back (in + "/" + file_name_for (f.name));
        f.make (inputs.back ());
      }
  // The extension is the one the outputs get after the set has run; it is used below to find them.
  const struct
  {
    const char *name;
    std::function<void ()> set;
    const char *extension;
  } sets[] = {
    { "plain save", [] { zorv_append_manipulation (MANIP_SHARPBLUR); }, ".jpg" },
    { "change to PNG", [] { change_format_to (FORMAT_PNG); }, ".png" },
  };
  for (const auto &s : sets)
    {
      zorv_selected_manipulations.clear ();
      s.set ();
      // Keyed by gimp_codecs: false holds the folder of the in-process run, true that of GIMP's.
      std::map<bool, std::string> outs;
      for (const bool gimp_codecs : { false, true })
        {
          // Each run has its own folder, so the second cannot overwrite the files the first is to
          // be compared with.
          outs[gimp_codecs] = work_folder (std::string ("jpeg-load/runs/") + (gimp_codecs ? "gimp-" : "fast-")
                                           + file_name_for (s.name));
          batch_options options = options_for (inputs, outs[gimp_codecs], OVERWRITE_ALWAYS);
          options.gimp_codecs = gimp_codecs;
          recording_host host;
          ASSERT_EQ (zorv_run_batch (host, options), 0) << s.name;
        }
      for (const std::string &input : inputs)
        {
          gchar *base = g_path_get_basename (input.c_str ());
          const std::string name = base;
          g_free (base);
          // Cuts at the last dot only, so "4-4-4.jpg" gives "4-4-4", to which the set's extension
          // is added.
          const std::string stem = name.substr (0, name.rfind ('.'));
          const std::string fast = outs[false] + "/" + stem + s.extension, gimp = outs[true] + "/" + stem + s.extension;
          const std::string what = std::string (s.name) + " " + name;
          const image_facts a = loaded_facts (fast), b = loaded_facts (gimp);
          // Two failed loads would give equal, empty facts and pass all the comparisons below, so
          // the first must have a width.
          ASSERT_GT (a.width, 0) << what;
          EXPECT_EQ (a.width, b.width) << what;
          EXPECT_EQ (a.height, b.height) << what;
          EXPECT_EQ (a.type, b.type) << what;
          EXPECT_TRUE (a.pixels == b.pixels) << what << ": the outputs' pixels differ";
          EXPECT_TRUE (a.profile == b.profile) << what;
          EXPECT_EQ (a.xres, b.xres) << what;
          EXPECT_EQ (tag_names (fast), tag_names (gimp)) << what;
          // Quality and chroma sampling exist only in JPEG output. They are compared apart from
          // the pixels, since they are settings of the saved file.
          if (std::string (s.extension) == ".jpg")
            {
              EXPECT_EQ (identify ("%Q %[jpeg:sampling-factor]", fast), identify ("%Q %[jpeg:sampling-factor]", gimp))
                << what;
            }
        }
    }
}

// The reference points into the step just appended to the selected set, so it is good only until
// that set is cleared. Fields the caller does not set keep their defaults.
resize_settings &
resize_step ()
{
  return zorv_append_manipulation (MANIP_RESIZE)->get<resize_settings> ();
}

// The mean difference of two images' values, 0 to 255; -1 when their sizes differ.
double
mean_difference (const image_facts &a, const image_facts &b)
{
  // Two images without pixels also give -1, which avoids a division by zero. Values are compared
  // byte by byte: 10 and 20 against 12 and 19 differ by 2 and 1, a mean of 1.5.
  if (a.pixels.size () != b.pixels.size () || a.pixels.empty ())
    return -1;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size (); i++)
    sum += std::abs (int (a.pixels[i]) - int (b.pixels[i]));
  return sum / static_cast<double> (a.pixels.size ());
}

TEST_F (JpegLoad, ShrinkOnLoadKeepsTheOutputSize)
{
  const std::string folder = work_folder ("jpeg-load/shrink");
  const std::string landscape = folder + "/landscape.jpg", turned = folder + "/turned.jpg";
  // The odd sides make the rounding visible. A reduced decode rounds up: a half of 1603x1201 is
  // 802x601 and a quarter is 401x301.
  picture (landscape, { "-quality", "90", "-density", "240", "-units", "PixelsPerInch" }, "1603x1201");
  picture (turned, { "-quality", "90" }, "1603x1201");
  exiftool ({ "-n", "-Orientation=6" }, turned);

  const struct
  {
    const char *name;
    std::function<void ()> set;
    std::string input;
    int decoded_w, decoded_h;     // the in-process loader's picture for this set
  } cases[] = {
    { "exact pixels, a quarter",
      [] {
        // An eighth, 201x151, would still cover 150x100, but the decode expected here is a
        // quarter.
        resize_settings &s = resize_step ();
        s.resize_mode = 1;
        s.stretch_mode = 0;
        s.new_w_px = 150;
        s.new_h_px = 100;
      },
      landscape, 401, 301 },
    { "a box keeping the aspect, halved",
      [] {
        // The box limits the landscape picture to about 400x300, and the decode expected is
        // 802x601, not the 401x301 that would barely cover it.
        resize_settings &s = resize_step ();
        s.resize_mode = 1;
        s.stretch_mode = 1;
        s.new_w_px = 400;
        s.new_h_px = 400;
      },
      landscape, 802, 601 },
    { "padded width, turned on load",
      [] {
        // The expected sides are those of the turned picture: half of 1603x1201 is 802x601, which
        // orientation 6 makes 601x802.
        resize_settings &s = resize_step ();
        s.resize_mode = 1;
        s.stretch_mode = 2;
        s.new_w_px = 150;
        s.new_h_px = 150;
      },
      turned, 601, 802 },
    { "percent: whole",
      [] {
        // A step in percent is expected to get the full decode, even though a tenth of the size is
        // asked for.
        resize_settings &s = resize_step ();
        s.resize_mode = 0;
        s.new_w_pc = 10;
        s.new_h_pc = 10;
      },
      landscape, 1603, 1201 },
    { "a colour step first: whole",
      [] {
        // The colour step has to be appended before the resize. With another step ahead of it the
        // resize must not reduce the decode, though its target is small enough.
        zorv_append_manipulation (MANIP_COLOR)->get<color_settings> ().brightness = 20;
        resize_settings &s = resize_step ();
        s.resize_mode = 1;
        s.new_w_px = 300;
        s.new_h_px = 200;
      },
      landscape, 1603, 1201 },
  };
  for (const auto &c : cases)
    {
      zorv_selected_manipulations.clear ();
      c.set ();
      // The hints take the address of this copy, so it has to outlive the load. Both runs below
      // use the same copy.
      const manipulation_set steps = copy_of_set (zorv_selected_manipulations);
      const gint32 decoded = fast_load_jpeg (c.input, load_hints { &steps });
      ASSERT_NE (decoded, -1) << c.name;
      EXPECT_EQ (gimp_image_width (decoded), c.decoded_w) << c.name;
      EXPECT_EQ (gimp_image_height (decoded), c.decoded_h) << c.name;
      gimp_image_delete (decoded);

      std::map<bool, image_facts> results;
      for (const bool gimp_codecs : { false, true })
        {
          // A fresh output for each run. The finished image comes back in image_id and is deleted
          // here once its facts are taken.
          image_output out;
          out.gimp_codecs = gimp_codecs;
          ASSERT_TRUE (zorv_apply_drawable_manipulations (out, steps, c.input.c_str (), c.input.c_str ())) << c.name;
          results[gimp_codecs] = facts_of (out.image_id);
          gimp_image_delete (out.image_id);
        }
      const image_facts &shrunk = results[false], &whole = results[true];
      EXPECT_EQ (shrunk.width, whole.width) << c.name;
      EXPECT_EQ (shrunk.height, whole.height) << c.name;
      EXPECT_EQ (shrunk.layers, whole.layers) << c.name;
      // Resolution must not follow the smaller decode: the landscape file's 240 dpi has to come
      // out the same either way.
      EXPECT_EQ (shrunk.xres, whole.xres) << c.name;
      EXPECT_EQ (shrunk.yres, whole.yres) << c.name;
      EXPECT_EQ (shrunk.parasites, whole.parasites) << c.name;
      const double difference = mean_difference (shrunk, whole);
      // Checked on its own because the -1 for differing sizes would pass the upper limit. The
      // pixels cannot be expected to match exactly after a reduced decode, so a mean below 3 of
      // 255 is accepted.
      EXPECT_GE (difference, 0) << c.name;
      EXPECT_LT (difference, 3.0) << c.name;
    }
}

TEST_F (JpegLoad, NoShrinkAboveThePixelLimit)
{
  const std::string path = work_folder ("jpeg-load/limit") + "/large.jpg";
  picture (path, {}, "1603x1201");
  resize_settings &s = resize_step ();
  s.resize_mode = 1;
  s.new_w_px = 300;
  s.new_h_px = 200;
  const manipulation_set steps = copy_of_set (zorv_selected_manipulations);
  image_output out;
  // The file has 1603 x 1201 = 1925203 pixels, about 1.9 megapixels, while a half-size decode
  // would have only 482002. The limit must therefore be held against the file's own size, which
  // the refusal has to name.
  out.max_megapixels = 1;
  EXPECT_FALSE (zorv_apply_drawable_manipulations (out, steps, path.c_str (), path.c_str ()));
  EXPECT_NE (out.refusal.find ("1603 x 1201"), std::string::npos) << out.refusal;
}

} // namespace
