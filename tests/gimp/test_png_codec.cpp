// The in-process PNG loader and saver against GIMP's own: the same image from
// every kind of file, the same file from every option and layer kind, files
// left to GIMP when they are damaged, and a run that gives the same outputs
// either way.
#include "engine/codecs.hpp"
#include "engine/engine.hpp"
#include "engine-runs.hpp"
#include "imagemagick.hpp"
#include "loaded-images.hpp"
#include "test-mounts.hpp"

#include <gexiv2/gexiv2.h>
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <libgimp/gimp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The CRC of a PNG chunk, over its type and data.
guint32
chunk_crc (const std::string &type_and_data)
{
  // This is the common CRC-32: the register starts as all ones and is inverted at the end. Both
  // steps are part of the checksum, and a decoder would reject a chunk written without them.
  guint32 crc = 0xFFFFFFFFu;
  for (const char c : type_and_data)
    {
      crc ^= static_cast<guchar> (c);
      // The subtraction gives a mask of all ones when the lowest bit is set and zero when it is
      // not, so the polynomial is applied only for a set bit.
      for (int bit = 0; bit < 8; bit++)
        crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  return crc ^ 0xFFFFFFFFu;
}

void
put_uint32 (std::string &bytes, size_t at, guint32 value)
{
  // PNG stores integers with the highest byte first. For 2000000, which is 0x001E8480, the shifts
  // of 24, 16, 8 and 0 write 00, 1E, 84, 80. The string must already hold four bytes from the
  // given position.
  for (int i = 0; i < 4; i++)
    bytes[at + i] = static_cast<char> (value >> (24 - 8 * i));
}

struct png_chunk
{
  // The key is the keyword at the start of a text or profile chunk, and stays empty for other
  // types. It tells apart chunks that share a type.
  std::string type, key, data;
};

std::vector<png_chunk>
chunks_of (const std::string &path)
{
  const std::string bytes = read_all (path);
  std::vector<png_chunk> chunks;
  // The walk starts after the 8-byte signature. Each chunk has 12 bytes besides its data: length,
  // type and CRC, four each. IHDR with its 13 data bytes therefore puts the next chunk at 8 + 12 +
  // 13 = 33. The CRC is not checked here.
  for (size_t at = 8; at + 12 <= bytes.size ();)
    {
      // The cast through guchar keeps a byte of 0x80 or more from being sign-extended, which would
      // set the upper bits of the length.
      const auto byte = [&] (size_t i) { return static_cast<guint32> (static_cast<guchar> (bytes[i])); };
      const guint32 length = byte (at) << 24 | byte (at + 1) << 16 | byte (at + 2) << 8 | byte (at + 3);
      png_chunk chunk { bytes.substr (at + 4, 4), "", bytes.substr (at + 8, length) };
      // The keyword ends at the first zero byte. If there is none, find gives npos and the whole
      // data becomes the key.
      if (chunk.type == "tEXt" || chunk.type == "zTXt" || chunk.type == "iTXt" || chunk.type == "iCCP")
        chunk.key = chunk.data.substr (0, chunk.data.find ('\0'));
      chunks.push_back (chunk);
      at += 12 + static_cast<size_t> (length);
    }
  return chunks;
}

// What the metadata functions write, with dates and document ids of the moment.
bool
carries_metadata (const png_chunk &chunk)
{
  return chunk.type == "eXIf" || chunk.key == "XML:com.adobe.xmp" || g_str_has_prefix (chunk.key.c_str (), "Raw profile");
}

// The chunks of two files alike: the same ones in the same order, the same
// bytes in each but the time stamps and what carries the metadata, whose tags
// must be the same ones.
void
expect_same_chunks (const std::string &fast, const std::string &gimp, const std::string &label)
{
  const std::vector<png_chunk> a = chunks_of (fast), b = chunks_of (gimp);
  // The sequence of types and keys is compared as one string, so a chunk that is absent, added or
  // moved shows up in the failure message in its context.
  std::string types_a, types_b;
  for (const png_chunk &chunk : a)
    types_a += chunk.type + (chunk.key.empty () ? "" : ":" + chunk.key) + " ";
  for (const png_chunk &chunk : b)
    types_b += chunk.type + (chunk.key.empty () ? "" : ":" + chunk.key) + " ";
  EXPECT_EQ (types_a, types_b) << label;
  // Chunks are paired by position, which means something only when both files have the same
  // number. With unequal counts the loop does not run at all, and the comparison of types above
  // has already failed.
  for (size_t i = 0; i < a.size () && a.size () == b.size (); i++)
    {
      // The contents are skipped for these chunks, but their presence and order were still checked
      // through the type strings.
      if (a[i].type != "tIME" && !carries_metadata (a[i]))
        {
          EXPECT_TRUE (a[i].data == b[i].data) << label << ": " << a[i].type << " " << a[i].key;
        }
    }
  EXPECT_EQ (file_tags (fast), file_tags (gimp)) << label;
}

class PngCodec : public testing::Test
{
protected:
  static void SetUpTestSuite ()
  {
    // The folder has to be set first, since path() builds on it. The order of the next two calls
    // matters too: make_gimp_fixtures loads the rgb.png that make_fixtures writes.
    folder = work_folder ("png-codec");
    make_fixtures ();
    make_gimp_fixtures ();
  }

  static std::string path (const std::string &name) { return folder + "/" + name; }

  static void make_fixtures ()
  {
    const auto with = small_plasma;
    const auto with_alpha = small_plasma_with_alpha_ramp;
    // This file is also the source for the profile, resolution, comment and damaged fixtures
    // below, so it has to be written before them.
    convert (with ({ "PNG24:" + path ("rgb.png") }));
    convert (with_alpha ({ "PNG32:" + path ("rgba.png") }));
    convert (with ({ "-colorspace", "gray", "-define", "png:color-type=0", "-depth", "8", path ("gray.png") }));
    convert (with ({ "-colorspace", "gray", "-define", "png:color-type=0", "-define", "png:bit-depth=4", "-depth",
                     "4", path ("gray4.png") }));
    convert (with_alpha ({ "-colorspace", "gray", "-define", "png:color-type=4", "-depth", "8", path ("graya.png") }));
    convert (with ({ "-colors", "12", "PNG8:" + path ("palette.png") }));
    // Two colours at one bit put eight pixels in a byte, and interlacing spreads them over seven
    // passes, so the loader has to unpack partial bytes in small rows.
    convert (with ({ "-colors", "2", "-define", "png:bit-depth=1", "-interlace", "PNG",
                     "PNG8:" + path ("palette-1bit-interlaced.png") }));
    // Gray and RGB files have no palette to carry transparency. Their tRNS chunk names a single
    // colour that counts as transparent, so the fuzz first gathers the nearby shades into one.
    convert (with ({ "-colorspace", "gray", "-depth", "8", "-fuzz", "10%", "-transparent", "gray(50%)", "-define",
                     "png:color-type=0", path ("gray-trns.png") }));
    convert (with ({ "-depth", "8", "-fuzz", "20%", "-transparent", "rgb(128,128,128)", "-define", "png:color-type=2",
                     path ("rgb-trns.png") }));
    // The threshold makes alpha either none or full before the colours are reduced, so the palette
    // does not have to hold half-transparent entries.
    convert (with_alpha ({ "-channel", "A", "-threshold", "50%", "+channel", "-colors", "12",
                           "PNG8:" + path ("palette-trns.png") }));
    convert (with ({ "-depth", "16", "PNG48:" + path ("deep.png") }));
    convert (with_alpha ({ "-depth", "16", "PNG64:" + path ("deep-alpha.png") }));
    convert (with_alpha ({ "-colorspace", "gray", "-define", "png:color-type=4", "-depth", "16",
                           path ("deep-graya.png") }));
    convert (with_alpha ({ "-interlace", "PNG", "PNG32:" + path ("interlaced.png") }));
    convert ({ path ("rgb.png"), "-profile", "/usr/share/color/icc/ghostscript/a98.icc", path ("icc.png") });
    convert ({ path ("gray.png"), "-profile", "/usr/share/color/icc/ghostscript/sgray.icc", path ("gray-icc.png") });
    convert ({ path ("rgb.png"), "-profile", "/usr/share/color/icc/ghostscript/scrgb.icc", path ("linear-icc.png") });
    convert ({ path ("rgb.png"), "-units", "PixelsPerInch", "-density", "150", path ("resolution.png") });
    convert ({ path ("rgb.png"), "-units", "Undefined", "-density", "1x2", path ("aspect.png") });
    // exiftool does not overwrite an existing file given with -o, so one left by an earlier run
    // has to go first.
    g_unlink (path ("meta.png").c_str ());
    run_tool ({ "exiftool", "-q", "-o", path ("meta.png"), "-PNG:Comment=Latin café", "-EXIF:Artist=Jane Roe",
                "-EXIF:Make=Zcam", "-XMP-dc:Title=A title", "-XMP-dc:Creator=Jane Roe", path ("rgba.png") });
    g_unlink (path ("utf8-comment.png").c_str ());
    run_tool ({ "exiftool", "-q", "-o", path ("utf8-comment.png"), "-PNG:Comment=日本語のコメント",
                path ("rgb.png") });

    const std::string whole = read_all (path ("rgb.png"));
    // Cutting off the last third keeps the signature and header but loses the closing IEND chunk,
    // so the damage shows only after loading has begun.
    write_all (path ("truncated.png"), whole.substr (0, whole.size () * 2 / 3));
    // A byte of the pixel data changed, so the IDAT chunk's CRC no longer holds.
    std::string bad_idat = whole;
    const size_t idat = bad_idat.find ("IDAT");
    // The search finds the chunk's type and the data starts four bytes later, so this changes the
    // byte 36 into the compressed data. The length field stays right and the following chunks can
    // still be found.
    bad_idat[idat + 40] = static_cast<char> (bad_idat[idat + 40] ^ 0x55);
    write_all (path ("bad-idat-crc.png"), bad_idat);
    std::string bad_gama = whole;
    const size_t gama = bad_gama.find ("gAMA");
    // The four data bytes of gAMA start at gama + 4, so this flips a bit in the second one. The
    // chunk is ancillary and a decoder could go on without it, yet the loader is expected to give
    // the file up.
    bad_gama[gama + 5] = static_cast<char> (bad_gama[gama + 5] ^ 0x01);
    write_all (path ("bad-gama-crc.png"), bad_gama);
    // A header that claims more columns than GIMP takes, its CRC made right.
    std::string wide = whole;
    // The width is at 8 + 4 + 4 = 16, after the signature and the chunk's length and type. The CRC
    // covers the type and 13 data bytes, 17 from offset 12, and is stored at 29. It must be
    // computed after the width is changed.
    put_uint32 (wide, 16, 2000000);
    put_uint32 (wide, 29, chunk_crc (wide.substr (12, 17)));
    write_all (path ("too-wide.png"), wide);
  }

  // GIMP's saver writes oFFs (ImageMagick writes caNv), and a Latin-1 comment
  // as tEXt.
  static void make_gimp_fixtures ()
  {
    const std::string input = path ("rgb.png"), output = path ("gimp-offsets.png");
    const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, input.c_str (), input.c_str ());
    gimp_layer_set_offsets (gimp_image_get_active_layer (image), -3, 4);
    // pHYs stores whole pixels per metre. These values are 4000 and 8000 of them, as 101.6 /
    // 0.0254 = 4000, so rounding loses nothing. The two differ so that swapped axes would show.
    gimp_image_set_resolution (image, 101.6, 203.2);
    const char comment[] = "Latin café";
    // The size includes the terminating zero, because sizeof counts it for a char array.
    GimpParasite *parasite = gimp_parasite_new ("gimp-comment", GIMP_PARASITE_PERSISTENT, sizeof comment, comment);
    gimp_image_attach_parasite (image, parasite);
    gimp_parasite_free (parasite);
    gint count = 0;
    // After the two file names come interlace 0, compression 9 and seven switches, all on:
    // background, gamma, offsets, resolution, time, comment and the colours of transparent pixels.
    GimpParam *values = gimp_run_procedure ("file-png-save2", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE,
                                            GIMP_PDB_IMAGE, image, GIMP_PDB_DRAWABLE,
                                            gimp_image_get_active_layer (image), GIMP_PDB_STRING, output.c_str (),
                                            GIMP_PDB_STRING, output.c_str (), GIMP_PDB_INT32, 0, GIMP_PDB_INT32, 9,
                                            GIMP_PDB_INT32, 1, GIMP_PDB_INT32, 1, GIMP_PDB_INT32, 1, GIMP_PDB_INT32,
                                            1, GIMP_PDB_INT32, 1, GIMP_PDB_INT32, 1, GIMP_PDB_INT32, 1, GIMP_PDB_END);
    gimp_destroy_params (values, count);
    gimp_image_delete (image);
  }

  // It is static because the suite's setup runs once, before any test object exists, and each test
  // gets an object of its own.
  static std::string folder;
};

std::string PngCodec::folder;

TEST_F (PngCodec, LoadsEveryKindAsGimpsLoaderDoes)
{
  for (const char *name : { "rgb.png", "rgba.png", "gray.png", "gray4.png", "graya.png", "gray-trns.png",
                            "rgb-trns.png", "palette.png", "palette-trns.png", "palette-1bit-interlaced.png",
                            "linear-icc.png", "deep.png", "deep-alpha.png", "interlaced.png", "icc.png",
                            "gray-icc.png", "resolution.png", "aspect.png", "gimp-offsets.png", "meta.png",
                            "utf8-comment.png" })
    {
      const std::string file = path (name);
      // A result of -1 means the loader leaves the file to GIMP. For these files that would be a
      // failure, since the comparison is there to cover the loader itself.
      const gint32 fast = fast_load_png (file, {});
      ASSERT_NE (fast, -1) << name;
      const gint32 gimp = gimp_file_load (GIMP_RUN_NONINTERACTIVE, file.c_str (), file.c_str ());
      ASSERT_NE (gimp, -1) << name;
      EXPECT_EQ (describe (fast), describe (gimp)) << name;
      gimp_image_delete (fast);
      gimp_image_delete (gimp);
    }
}

// The facts the table compares are there to be compared.
TEST_F (PngCodec, TheLoadedImageKeepsWhatTheFileSays)
{
  const gint32 image = fast_load_png (path ("gimp-offsets.png"), {});
  ASSERT_NE (image, -1);
  gint x = 0, y = 0;
  gimp_drawable_offsets (gimp_image_get_active_layer (image), &x, &y);
  // The negative offset checks that the value is read as signed; taken as unsigned it would be a
  // huge number.
  EXPECT_EQ (x, -3);
  EXPECT_EQ (y, 4);
  gdouble xres = 0, yres = 0;
  gimp_image_get_resolution (image, &xres, &yres);
  EXPECT_NEAR (xres, 101.6, 0.01);
  EXPECT_NEAR (yres, 203.2, 0.01);
  const std::string saved = describe (image);
  EXPECT_NE (saved.find ("parasite gimp-comment flags 1 Latin café"), std::string::npos) << saved;
  gimp_image_delete (image);

  const gint32 meta = fast_load_png (path ("meta.png"), {});
  ASSERT_NE (meta, -1);
  const std::string facts = describe (meta);
  EXPECT_NE (facts.find ("parasite gimp-comment flags 1 Latin café"), std::string::npos) << facts;
  EXPECT_NE (facts.find ("Exif.Image.Artist=Jane Roe"), std::string::npos) << facts;
  EXPECT_NE (facts.find ("Xmp.dc.title"), std::string::npos) << facts;
  gimp_image_delete (meta);

  const gint32 tagged = fast_load_png (path ("icc.png"), {});
  ASSERT_NE (tagged, -1);
  // The profile is compared byte for byte with the file that was embedded, so even a repacked but
  // equivalent profile would fail.
  EXPECT_EQ (icc_profile_of (tagged), read_all ("/usr/share/color/icc/ghostscript/a98.icc"));
  gimp_image_delete (tagged);
}

TEST_F (PngCodec, LeavesDamagedFilesToGimpAndKeepsNothingOfThem)
{
  for (const char *name : { "truncated.png", "bad-idat-crc.png", "bad-gama-crc.png", "too-wide.png" })
    {
      // The count is taken for each file, because a loader that gives up halfway through must
      // delete the image it has already created.
      const int before = image_count ();
      EXPECT_EQ (fast_load_png (path (name), {}), -1) << name;
      EXPECT_EQ (image_count (), before) << name;
    }
  EXPECT_EQ (fast_load_png (path ("missing.png"), {}), -1);
  // A folder can exist and still not be a file to read, so it is tried apart from the missing
  // path.
  EXPECT_EQ (fast_load_png (folder, {}), -1);
}

// An indexed image of 16x17 with alpha whose opaque pixels use every entry of
// its palette of 256 but unused_entry (-1: none), and whose last row is
// transparent.
gint32
full_palette_image (int unused_entry)
{
  // The 16 x 17 pixels are 272: the first 256 fill 16 rows, one for each palette entry, and the
  // remaining 16 are the transparent row.
  const gint32 image = gimp_image_new (16, 17, GIMP_INDEXED);
  std::vector<guchar> map (256 * 3);
  for (size_t i = 0; i < map.size (); i++)
    map[i] = static_cast<guchar> (i * 7 + i / 3);
  gimp_image_set_colormap (image, map.data (), 256);
  const gint32 layer = gimp_layer_new (image, "full", 16, 17, GIMP_INDEXEDA_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
  gimp_image_insert_layer (image, layer, -1, 0);
  std::vector<guchar> pixels;
  for (int i = 0; i < 16 * 17; i++)
    {
      // The pixel that would use the unused entry takes the next one instead. With 7, pixel 7 gets
      // entry 8, as pixel 8 does, and nothing refers to 7. The transparent row uses entry 3, which
      // opaque pixels use as well.
      const int entry = i < 256 ? (i == unused_entry ? unused_entry + 1 : i) : 3;
      pixels.push_back (static_cast<guchar> (entry));
      pixels.push_back (i < 256 ? 255 : 0);
    }
  GeglBuffer *buffer = gimp_drawable_get_buffer (layer);
  // The null rectangle stands for the whole layer. Using the layer's own format stores the index
  // and alpha bytes as they are, with no colour conversion.
  gegl_buffer_set (buffer, nullptr, 0, gimp_drawable_get_format (layer), pixels.data (), GEGL_AUTO_ROWSTRIDE);
  g_object_unref (buffer);
  return image;
}

// A layer of each kind GIMP's saver writes, with what its options read.
enum source_kind
{
  FROM_FILE,
  FROM_FILE_WITH_ALPHA,
  NEW_RGBA,      // without metadata
  NEW_FULL_PALETTE,
};

struct save_source
{
  const char *name;
  source_kind kind;
  // This is a name within the fixture folder, or nullptr for the kinds that are built in memory.
  const char *file;
  const char *comment;  // nullptr: none
  bool offset_and_gamma;
};

gint32
open_source (const std::string &folder, const save_source &source)
{
  // The check comes first because a null file name must not be added to a string.
  const std::string input = source.file ? folder + "/" + source.file : "";
  switch (source.kind)
    {
    case FROM_FILE:
    case FROM_FILE_WITH_ALPHA:
      {
        const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, input.c_str (), input.c_str ());
        // This gives an opaque palette image an alpha channel with nothing transparent in it, so
        // the layer type alone suggests transparency.
        if (image != -1 && source.kind == FROM_FILE_WITH_ALPHA)
          gimp_layer_add_alpha (gimp_image_get_active_layer (image));
        return image;
      }
    case NEW_RGBA:
      {
        const gint32 image = gimp_image_new (20, 10, GIMP_RGB);
        const gint32 layer = gimp_layer_new (image, "drawn", 20, 10, GIMP_RGBA_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
        gimp_image_insert_layer (image, layer, -1, 0);
        // The fill uses the context's background colour, so the caller has to set that before it
        // opens the sources.
        gimp_drawable_fill (layer, GIMP_FILL_BACKGROUND);
        return image;
      }
    case NEW_FULL_PALETTE:
      // Leaving entry 7 unused gives the saver one index to spare for the transparent pixels.
      return full_palette_image (7);
    }
  return -1;
}

// Each option on its own and a few together.
struct save_options
{
  const char *name;
  png_params params;
};

TEST_F (PngCodec, SavesAsGimpsSaverDoes)
{
  // These strings must outlive the table below, which keeps only their c_str() pointers. The
  // second has 251 characters but 252 bytes, as the last one takes two in UTF-8.
  const std::string long_comment (300, 'x'), long_utf8_comment = std::string (250, 'y') + "ü";
  const save_source sources[] = {
    { "rgb", FROM_FILE, "rgb.png", nullptr, false },
    { "new image", NEW_RGBA, nullptr, "Latin café", false },
    { "rgba", FROM_FILE, "rgba.png", "Latin café", true },
    { "gray", FROM_FILE, "gray.png", "日本語のコメント", false },
    { "graya", FROM_FILE, "graya.png", long_comment.c_str (), true },
    { "rgba with metadata", FROM_FILE, "meta.png", nullptr, false },
    { "profile", FROM_FILE, "icc.png", long_utf8_comment.c_str (), false },
    { "palette", FROM_FILE, "palette.png", nullptr, true },
    { "1-bit palette", FROM_FILE, "palette-1bit-interlaced.png", nullptr, false },
    { "palette with transparency", FROM_FILE, "palette-trns.png", "Latin café", false },
    { "palette with alpha, all opaque", FROM_FILE_WITH_ALPHA, "palette.png", nullptr, false },
    { "full palette with an unused entry", NEW_FULL_PALETTE, nullptr, nullptr, false },
    { "16-bit rgb", FROM_FILE, "deep.png", nullptr, true },
    { "16-bit rgba", FROM_FILE, "deep-alpha.png", nullptr, false },
    { "16-bit gray with alpha", FROM_FILE, "deep-graya.png", nullptr, false },
  };
  // Each row starts from the default parameters and changes only what it names, so a new default
  // reaches every row.
  const auto options = [] (auto change) {
    png_params params;
    change (params);
    return params;
  };
  const save_options rows[] = {
    { "defaults", png_params {} },
    { "interlaced, stored", options ([] (png_params &p) { p.interlace = 1; p.compression = 0; }) },
    { "nothing extra", options ([] (png_params &p) {
        p.savebgc = p.savegamma = p.saveoff = p.savephys = p.savetime = p.savecomm = p.savetrans = 0;
      }) },
    { "gamma and offsets", options ([] (png_params &p) { p.savegamma = 1; p.saveoff = 1; p.compression = 3; }) },
    { "transparent colours cleared", options ([] (png_params &p) { p.savetrans = 0; }) },
  };
  GimpRGB background;
  gimp_rgb_set_uchar (&background, 200, 30, 90);
  // The pushed context keeps the test's background colour away from the user's settings and from
  // later tests until it is popped.
  gimp_context_push ();
  gimp_context_set_background (&background);
  for (const save_source &source : sources)
    {
      const gint32 image = open_source (folder, source);
      ASSERT_NE (image, -1) << source.name;
      gint count = 0;
      const gint32 layer = gimp_image_get_active_layer (image);
      if (source.comment)
        {
          // The length is that of the text plus one for its terminating zero. Here sizeof would
          // give the size of a pointer, unlike with the array used for gamma.
          GimpParasite *parasite = gimp_parasite_new ("gimp-comment", GIMP_PARASITE_PERSISTENT,
                                                      std::strlen (source.comment) + 1, source.comment);
          gimp_image_attach_parasite (image, parasite);
          gimp_parasite_free (parasite);
        }
      // Both are set whatever the options say, so the rows with savegamma or saveoff at 0 also
      // check that the saver leaves them out.
      if (source.offset_and_gamma)
        {
          gimp_layer_set_offsets (layer, 2, -1);
          const char gamma[] = "0.5";
          GimpParasite *parasite = gimp_parasite_new ("gamma", GIMP_PARASITE_PERSISTENT, sizeof gamma, gamma);
          gimp_image_attach_parasite (image, parasite);
          gimp_parasite_free (parasite);
        }
      // The image is opened once and saved for all rows, by both savers in turn. A change that one
      // save left in the image would reach the next one.
      for (const save_options &row : rows)
        {
          const std::string label = std::string (source.name) + ", " + row.name;
          image_output out;
          out.image_id = image;
          // Both output files are written over for each row, so they must be compared before the
          // next round.
          out.output_path = path ("fast.png");
          out.output_name = out.output_path;
          ASSERT_TRUE (fast_save_png (row.params, STRIP_METADATA_NONE, out, layer)) << label;
          const png_params &p = row.params;
          const std::string gimp_path = path ("gimp.png");
          GimpParam *values = gimp_run_procedure ("file-png-save2", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE,
                                           GIMP_PDB_IMAGE, image, GIMP_PDB_DRAWABLE, layer, GIMP_PDB_STRING,
                                           gimp_path.c_str (), GIMP_PDB_STRING, gimp_path.c_str (), GIMP_PDB_INT32,
                                           p.interlace, GIMP_PDB_INT32, p.compression, GIMP_PDB_INT32, p.savebgc,
                                           GIMP_PDB_INT32, p.savegamma, GIMP_PDB_INT32, p.saveoff, GIMP_PDB_INT32,
                                           p.savephys, GIMP_PDB_INT32, p.savetime, GIMP_PDB_INT32, p.savecomm,
                                           GIMP_PDB_INT32, p.savetrans, GIMP_PDB_END);
          // The status is read before the values are freed, and the count is checked first in case
          // the call returned none.
          const bool saved = count > 0 && values[0].data.d_status == GIMP_PDB_SUCCESS;
          gimp_destroy_params (values, count);
          ASSERT_TRUE (saved) << label;
          expect_same_chunks (out.output_path, gimp_path, label);
        }
      gimp_image_delete (image);
    }
  gimp_context_pop ();
}

TEST_F (PngCodec, LeavesToGimpWhatItDoesNotWriteAndReportsAFailedWrite)
{
  const std::string rgb = path ("rgb.png");
  // Transparency with no palette entry to spare, as GIMP saves it, says so.
  for (const std::string &input : { std::string (), path ("linear-icc.png") })
    {
      // The first image uses all 256 entries and has transparent pixels too, so no index is free
      // for them. The second has the linear scRGB profile, which fast_load_png accepts but the
      // saver does not.
      const gint32 image = input.empty () ? full_palette_image (-1)
                                          : gimp_file_load (GIMP_RUN_NONINTERACTIVE, input.c_str (), input.c_str ());
      ASSERT_NE (image, -1);
      image_output out;
      out.image_id = image;
      out.output_path = path ("not-written.png");
      // Any file from an earlier run is removed, so that the check below shows whether this
      // refused call created one.
      g_unlink (out.output_path.c_str ());
      EXPECT_FALSE (fast_save_png (png_params {}, STRIP_METADATA_NONE, out, gimp_image_get_active_layer (image)))
        << input;
      EXPECT_FALSE (exists (out.output_path)) << input;
      gimp_image_delete (image);
    }
  const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, rgb.c_str (), rgb.c_str ());
  ASSERT_NE (image, -1);
  image_output out;
  out.image_id = image;

  // PNG defaults saved in GIMP.
  const char defaults[] = "0 1 0 0 1 1 1 1 9 0 0 0 1 1";
  GimpParasite *parasite = gimp_parasite_new ("png-save-defaults", GIMP_PARASITE_PERSISTENT, sizeof defaults,
                                              defaults);
  // The parasite is attached to GIMP itself, not to the image, so it would affect every later save
  // until it is detached.
  gimp_attach_parasite (parasite);
  gimp_parasite_free (parasite);
  out.output_path = path ("with-defaults.png");
  EXPECT_FALSE (fast_save_png (png_params {}, STRIP_METADATA_NONE, out, gimp_image_get_active_layer (image)));
  gimp_detach_parasite ("png-save-defaults");
  // The same image, options and path now succeed, which shows that the parasite alone caused the
  // refusal.
  EXPECT_TRUE (fast_save_png (png_params {}, STRIP_METADATA_NONE, out, gimp_image_get_active_layer (image)));

  out.output_path = path ("no-such-folder/out.png");
  EXPECT_FALSE (fast_save_png (png_params {}, STRIP_METADATA_NONE, out, gimp_image_get_active_layer (image)));
  gimp_image_delete (image);

  // A disk that runs full in the middle of the pixels.
  tmpfs_mount disk (work_folder ("png-codec/full"), "size=16k");
  // The skip ends the test here, so the checks that need no mount come before it.
  if (!disk.mounted ())
    GTEST_SKIP () << "no small file system to fill: mounting a tmpfs needs root";
  const std::string noisy = path ("noisy.png");
  // The source file goes to the ordinary folder; only the output goes to the small disk. Noise is
  // used so that the pixels would hardly shrink even if they were compressed.
  convert ({ "-size", "200x200", "-seed", "4", "plasma:", "+noise", "Random", "-depth", "8", "PNG24:" + noisy });
  const gint32 big = gimp_file_load (GIMP_RUN_NONINTERACTIVE, noisy.c_str (), noisy.c_str ());
  ASSERT_NE (big, -1);
  out.image_id = big;
  out.output_path = work_folder ("png-codec/full") + "/out.png";
  png_params stored;
  // Stored without compression, 200 rows of 601 bytes make 120200, far more than the 16384 the
  // disk holds.
  stored.compression = 0;
  EXPECT_FALSE (fast_save_png (stored, STRIP_METADATA_NONE, out, gimp_image_get_active_layer (big)));
  gimp_image_delete (big);
}

// A whole run writes the same files with the in-process codecs as with GIMP's
// file procedures only: to PNG whatever metadata it keeps, and in the input's
// own format.
TEST_F (PngCodec, ARunGivesTheSameOutputsEitherWay)
{
  const std::vector<std::string> inputs = { path ("rgba.png"), path ("meta.png"), path ("gray-icc.png"),
                                            path ("interlaced.png"), path ("palette-trns.png"), path ("deep.png") };
  // -1: no change of format.
  const gint32 strips[] = { -1, STRIP_METADATA_NONE, STRIP_METADATA_PRIVATE, STRIP_METADATA_ALL };
  for (const gint32 strip : strips)
    {
      // The selection is global and would otherwise carry the format change of one round into the
      // next.
      zorv_selected_manipulations.clear ();
      if (strip != -1)
        change_format_to (FORMAT_PNG).strip_metadata = strip;
      const std::string label = strip == -1 ? "own format" : "metadata kept " + std::to_string (strip);
      // Each setting and each kind of codec has its own folder, so no run can find or overwrite
      // the outputs of another.
      const std::string fast = work_folder ("png-codec/run-fast-" + std::to_string (strip));
      const std::string gimp = work_folder ("png-codec/run-gimp-" + std::to_string (strip));
      recording_host fast_host, gimp_host;
      ASSERT_EQ (zorv_run_batch (fast_host, options_for (inputs, fast, OVERWRITE_ALWAYS)), 0);
      batch_options gimp_only = options_for (inputs, gimp, OVERWRITE_ALWAYS);
      // This is the only option that differs besides the output folder, so a difference in the
      // files comes from the codecs.
      gimp_only.gimp_codecs = true;
      ASSERT_EQ (zorv_run_batch (gimp_host, gimp_only), 0);
      // The counts are asserted before any output is read, so a file that was not saved is
      // reported as such and not as a difference in chunks.
      ASSERT_EQ (fast_host.count (FILE_SAVED), static_cast<int> (inputs.size ())) << label;
      ASSERT_EQ (gimp_host.count (FILE_SAVED), static_cast<int> (inputs.size ())) << label;
      for (const std::string &input : inputs)
        {
          // All inputs are PNG files, so the outputs keep their names in both modes and can be
          // paired by the part after the last slash.
          const std::string name = input.substr (input.rfind ('/') + 1);
          expect_same_chunks (fast + "/" + name, gimp + "/" + name, name + ", " + label);
        }
    }
  // The last round leaves a format change selected, which must not reach the tests that follow.
  zorv_selected_manipulations.clear ();
}

} // namespace
