// The in-process WebP loader and saver against GIMP's own: the same image from
// every kind of still file, animations and damaged files left to GIMP, the same
// file from every option, and a run that gives the same outputs either way.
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
#include <fstream>
#include <string>
#include <vector>

namespace {

struct riff_chunk
{
  std::string type, data;
};

// The chunks of a WebP file, those inside VP8X's extended layout among them.
std::vector<riff_chunk>
chunks_of (const std::string &path)
{
  const std::string bytes = read_all (path);
  std::vector<riff_chunk> chunks;
  for (size_t at = 12; at + 8 <= bytes.size ();)
    {
      const auto byte = [&] (size_t i) { return static_cast<guint32> (static_cast<guchar> (bytes[i])); };
      const guint32 length = byte (at + 4) | byte (at + 5) << 8 | byte (at + 6) << 16 | byte (at + 7) << 24;
      chunks.push_back ({ bytes.substr (at, 4), bytes.substr (at + 8, length) });
      at += 8 + length + (length & 1);
    }
  return chunks;
}

// Two files alike: the same chunks in the same order, the same bytes in each
// but the Exif and XMP, which carry dates and ids of the moment and must hold
// the same tags.
void
expect_same_chunks (const std::string &fast, const std::string &gimp, const std::string &label)
{
  const std::vector<riff_chunk> a = chunks_of (fast), b = chunks_of (gimp);
  std::string types_a, types_b;
  for (const riff_chunk &chunk : a)
    types_a += chunk.type + " ";
  for (const riff_chunk &chunk : b)
    types_b += chunk.type + " ";
  ASSERT_FALSE (a.empty ()) << label;
  EXPECT_EQ (types_a, types_b) << label;
  for (size_t i = 0; i < a.size () && a.size () == b.size (); i++)
    if (a[i].type != "EXIF" && a[i].type != "XMP ")
      {
        EXPECT_TRUE (a[i].data == b[i].data) << label << ": " << a[i].type;
      }
  EXPECT_EQ (file_tags (fast), file_tags (gimp)) << label;
}

bool
gimp_save_webp (gint32 image, gint32 layer, const std::string &path, const webp_params &p, bool metadata)
{
  gint count = 0;
  GimpParam *values = gimp_run_procedure (
    "file-webp-save", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE, GIMP_PDB_IMAGE, image, GIMP_PDB_DRAWABLE,
    layer, GIMP_PDB_STRING, path.c_str (), GIMP_PDB_STRING, path.c_str (), GIMP_PDB_INT32, p.preset, GIMP_PDB_INT32,
    p.lossless, GIMP_PDB_FLOAT, static_cast<gdouble> (p.quality), GIMP_PDB_FLOAT,
    static_cast<gdouble> (p.alpha_quality), GIMP_PDB_INT32, 0, GIMP_PDB_INT32, 1, GIMP_PDB_INT32, 1, GIMP_PDB_INT32,
    50, GIMP_PDB_INT32, metadata && gimp_export_exif (), GIMP_PDB_INT32, metadata && gimp_export_iptc (),
    GIMP_PDB_INT32, metadata && gimp_export_xmp (), GIMP_PDB_INT32, 200, GIMP_PDB_INT32, 0, GIMP_PDB_END);
  const bool saved = count > 0 && values[0].data.d_status == GIMP_PDB_SUCCESS;
  gimp_destroy_params (values, count);
  return saved;
}

class WebpCodec : public testing::Test
{
protected:
  static void SetUpTestSuite ()
  {
    folder = work_folder ("webp-codec");
    make_fixtures ();
    make_animation ();
  }

  static std::string path (const std::string &name) { return folder + "/" + name; }

  static void make_fixtures ()
  {
    const auto with = small_plasma;
    const auto with_alpha = small_plasma_with_alpha_ramp;
    convert (with ({ "-quality", "80", path ("lossy.webp") }));
    convert (with ({ "-define", "webp:lossless=true", path ("lossless.webp") }));
    convert (with_alpha ({ "-quality", "70", path ("alpha.webp") }));
    convert (with_alpha ({ "-define", "webp:lossless=true", path ("alpha-lossless.webp") }));
    convert ({ path ("lossy.webp"), "-profile", "/usr/share/color/icc/ghostscript/a98.icc", path ("icc.webp") });
    add_metadata (path ("alpha.webp"), path ("meta.webp"));
    add_metadata (path ("icc.webp"), path ("icc-meta.webp"));

    const std::string whole = read_all (path ("lossy.webp"));
    std::ofstream (path ("truncated.webp"), std::ios::binary) << whole.substr (0, whole.size () * 2 / 3);
    std::ofstream (path ("header-only.webp"), std::ios::binary) << whole.substr (0, 12);
    // A chunk that claims more bytes than the file holds.
    std::string oversized = whole;
    oversized[16] = oversized[17] = oversized[18] = static_cast<char> (0xFF);
    std::ofstream (path ("oversized-chunk.webp"), std::ios::binary) << oversized;
  }

  // GIMP's loader takes the animations GIMP's saver writes.
  static void make_animation ()
  {
    const gint32 image = gimp_image_new (16, 8, GIMP_RGB);
    for (const GimpFillType fill : { GIMP_FILL_FOREGROUND, GIMP_FILL_WHITE })
      {
        const gint32 frame = gimp_layer_new (image, "frame", 16, 8, GIMP_RGB_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
        gimp_image_insert_layer (image, frame, -1, 0);
        gimp_drawable_fill (frame, fill);
      }
    const std::string file = path ("animated.webp");
    gint count = 0;
    GimpParam *values = gimp_run_procedure (
      "file-webp-save", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE, GIMP_PDB_IMAGE, image, GIMP_PDB_DRAWABLE,
      gimp_image_get_active_layer (image), GIMP_PDB_STRING, file.c_str (), GIMP_PDB_STRING, file.c_str (),
      GIMP_PDB_INT32, 0, GIMP_PDB_INT32, 0, GIMP_PDB_FLOAT, 90.0, GIMP_PDB_FLOAT, 100.0, GIMP_PDB_INT32, 1,
      GIMP_PDB_INT32, 1, GIMP_PDB_INT32, 0, GIMP_PDB_INT32, 50, GIMP_PDB_INT32, 0, GIMP_PDB_INT32, 0, GIMP_PDB_INT32,
      0, GIMP_PDB_INT32, 200, GIMP_PDB_INT32, 0, GIMP_PDB_END);
    ASSERT_TRUE (count > 0 && values[0].data.d_status == GIMP_PDB_SUCCESS);
    gimp_destroy_params (values, count);
    gimp_image_delete (image);
  }

  static void add_metadata (const std::string &from, const std::string &to)
  {
    std::ofstream (to, std::ios::binary) << read_all (from);
    GExiv2Metadata *metadata = gexiv2_metadata_new ();
    ASSERT_TRUE (gexiv2_metadata_open_path (metadata, to.c_str (), nullptr));
    gexiv2_metadata_try_set_tag_string (metadata, "Exif.Image.Artist", "Jane Roe", nullptr);
    gexiv2_metadata_try_set_tag_string (metadata, "Exif.Image.Make", "Zcam", nullptr);
    gexiv2_metadata_try_set_tag_string (metadata, "Xmp.dc.title", "A title", nullptr);
    ASSERT_TRUE (gexiv2_metadata_save_file (metadata, to.c_str (), nullptr));
    g_object_unref (metadata);
  }

  static std::string folder;
};

std::string WebpCodec::folder;

TEST_F (WebpCodec, LoadsEveryStillFileAsGimpsLoaderDoes)
{
  for (const char *name : { "lossy.webp", "lossless.webp", "alpha.webp", "alpha-lossless.webp", "icc.webp",
                            "meta.webp", "icc-meta.webp" })
    {
      const std::string file = path (name);
      const gint32 fast = fast_load (file, {});
      ASSERT_NE (fast, -1) << name;
      const gint32 gimp = gimp_file_load (GIMP_RUN_NONINTERACTIVE, file.c_str (), file.c_str ());
      ASSERT_NE (gimp, -1) << name;
      EXPECT_EQ (describe (fast), describe (gimp)) << name;
      gimp_image_delete (fast);
      gimp_image_delete (gimp);
    }
}

// The facts the table compares are there to be compared.
TEST_F (WebpCodec, TheLoadedImageKeepsWhatTheFileSays)
{
  const gint32 image = fast_load_webp (path ("icc-meta.webp"), {});
  ASSERT_NE (image, -1);
  EXPECT_EQ (gimp_image_width (image), 37);
  EXPECT_EQ (gimp_image_height (image), 23);
  const std::string facts = describe (image);
  EXPECT_NE (facts.find ("Exif.Image.Artist=Jane Roe"), std::string::npos) << facts;
  EXPECT_NE (facts.find ("Xmp.dc.title"), std::string::npos) << facts;
  EXPECT_EQ (icc_profile_of (image), read_all ("/usr/share/color/icc/ghostscript/a98.icc"));
  gimp_image_delete (image);
}

TEST_F (WebpCodec, LeavesAnimationsAndDamagedFilesToGimpAndKeepsNothingOfThem)
{
  for (const char *name : { "animated.webp", "truncated.webp", "header-only.webp", "oversized-chunk.webp" })
    {
      const int before = image_count ();
      EXPECT_EQ (fast_load (path (name), {}), -1) << name;
      EXPECT_EQ (image_count (), before) << name;
    }
  EXPECT_EQ (fast_load_webp (path ("missing.webp"), {}), -1);
  EXPECT_EQ (fast_load_webp (folder, {}), -1);

  const std::string animated = path ("animated.webp");
  const gint32 gimp = gimp_file_load (GIMP_RUN_NONINTERACTIVE, animated.c_str (), animated.c_str ());
  ASSERT_NE (gimp, -1);
  gint layers = 0;
  g_free (gimp_image_get_layers (gimp, &layers));
  EXPECT_EQ (layers, 2);
  gimp_image_delete (gimp);
}

struct save_options
{
  const char *name;
  webp_params params;
};

TEST_F (WebpCodec, SavesAsGimpsSaverDoes)
{
  struct save_source
  {
    const char *name;
    const char *file; // nullptr: a new image, without metadata or profile
  };
  const save_source sources[] = {
    { "lossy", "lossy.webp" },        { "alpha", "alpha.webp" },   { "new image", nullptr },
    { "profile", "icc.webp" },        { "metadata", "meta.webp" }, { "profile and metadata", "icc-meta.webp" },
  };
  const auto options = [] (auto change) {
    webp_params params;
    change (params);
    return params;
  };
  const save_options rows[] = {
    { "defaults", webp_params {} },
    { "lossless", options ([] (webp_params &p) { p.lossless = 1; }) },
    { "photo, quality 50", options ([] (webp_params &p) { p.preset = 2; p.quality = 50; }) },
    { "drawing, alpha quality 30", options ([] (webp_params &p) { p.preset = 3; p.alpha_quality = 30; }) },
    { "text, lossless, quality 5", options ([] (webp_params &p) { p.preset = 5; p.lossless = 1; p.quality = 5; }) },
    { "icon, fractional quality", options ([] (webp_params &p) { p.preset = 4; p.quality = 72.5f; }) },
    { "unknown preset", options ([] (webp_params &p) { p.preset = 9; }) },
  };
  for (const save_source &source : sources)
    {
      const std::string input = source.file ? path (source.file) : "";
      const gint32 image = source.file ? gimp_file_load (GIMP_RUN_NONINTERACTIVE, input.c_str (), input.c_str ())
                                       : gimp_image_new (20, 10, GIMP_RGB);
      ASSERT_NE (image, -1) << source.name;
      if (!source.file)
        {
          const gint32 layer = gimp_layer_new (image, "drawn", 20, 10, GIMP_RGB_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
          gimp_image_insert_layer (image, layer, -1, 0);
          gimp_drawable_fill (layer, GIMP_FILL_FOREGROUND);
        }
      const gint32 layer = gimp_image_get_active_layer (image);
      for (const save_options &row : rows)
        for (const gint32 strip : { STRIP_METADATA_NONE, STRIP_METADATA_ALL })
          {
            const std::string label = std::string (source.name) + ", " + row.name + ", metadata "
                                      + (strip == STRIP_METADATA_ALL ? "removed" : "kept");
            image_output out;
            out.image_id = image;
            out.output_path = path ("fast.webp");
            out.output_name = out.output_path;
            ASSERT_TRUE (fast_save_webp (row.params, strip, out, layer)) << label;
            const std::string gimp_path = path ("gimp.webp");
            ASSERT_TRUE (gimp_save_webp (image, layer, gimp_path, row.params, strip != STRIP_METADATA_ALL)) << label;
            expect_same_chunks (out.output_path, gimp_path, label);
          }
      gimp_image_delete (image);
    }
}

TEST_F (WebpCodec, LeavesToGimpWhatItDoesNotWriteAndReportsAFailedWrite)
{
  const std::string input = path ("alpha.webp");
  const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, input.c_str (), input.c_str ());
  ASSERT_NE (image, -1);
  const gint32 layer = gimp_image_get_active_layer (image);
  image_output out;
  out.image_id = image;
  out.output_path = path ("not-written.webp");
  g_unlink (out.output_path.c_str ());

  const gint32 gray = gimp_image_duplicate (image);
  gimp_image_convert_grayscale (gray);
  out.image_id = gray;
  EXPECT_FALSE (fast_save_webp (webp_params {}, STRIP_METADATA_NONE, out, gimp_image_get_active_layer (gray)));
  gimp_image_delete (gray);
  const gint32 deep = gimp_image_duplicate (image);
  gimp_image_convert_precision (deep, GIMP_PRECISION_U16_GAMMA);
  out.image_id = deep;
  EXPECT_FALSE (fast_save_webp (webp_params {}, STRIP_METADATA_NONE, out, gimp_image_get_active_layer (deep)));
  gimp_image_delete (deep);
  EXPECT_FALSE (exists (out.output_path));

  out.image_id = image;
  out.output_path = path ("no-such-folder/out.webp");
  EXPECT_FALSE (fast_save_webp (webp_params {}, STRIP_METADATA_NONE, out, layer));
  gimp_image_delete (image);

  // A disk that runs full in the middle of the file: a small one of the test's own.
  tmpfs_mount disk (work_folder ("webp-codec/full"), "size=16k");
  if (!disk.mounted ())
    GTEST_SKIP () << "no small file system to fill: mounting a tmpfs needs root";
  const std::string noisy = path ("noisy.png");
  convert ({ "-size", "200x200", "-seed", "4", "plasma:", "+noise", "Random", "-depth", "8", "PNG24:" + noisy });
  const gint32 big = gimp_file_load (GIMP_RUN_NONINTERACTIVE, noisy.c_str (), noisy.c_str ());
  ASSERT_NE (big, -1);
  out.image_id = big;
  out.output_path = work_folder ("webp-codec/full") + "/out.webp";
  webp_params lossless;
  lossless.lossless = true;
  EXPECT_FALSE (fast_save_webp (lossless, STRIP_METADATA_NONE, out, gimp_image_get_active_layer (big)));
  gimp_image_delete (big);
}

// A whole run writes the same files with the in-process codecs as with GIMP's
// file procedures only, and says which read and wrote each.
TEST_F (WebpCodec, ARunGivesTheSameOutputsEitherWay)
{
  const std::vector<std::string> inputs = { path ("lossy.webp"), path ("alpha-lossless.webp"), path ("icc-meta.webp"),
                                            path ("animated.webp") };
  for (const gint32 strip : { STRIP_METADATA_NONE, STRIP_METADATA_ALL })
    {
      zorv_selected_manipulations.clear ();
      changeformat_settings &format = change_format_to (FORMAT_WEBP);
      format.strip_metadata = strip;
      const std::string fast = work_folder ("webp-codec/run-fast-" + std::to_string (strip));
      const std::string gimp = work_folder ("webp-codec/run-gimp-" + std::to_string (strip));
      recording_host fast_host, gimp_host;
      ASSERT_EQ (zorv_run_batch (fast_host, options_for (inputs, fast, OVERWRITE_ALWAYS)), 0);
      batch_options gimp_only = options_for (inputs, gimp, OVERWRITE_ALWAYS);
      gimp_only.gimp_codecs = true;
      ASSERT_EQ (zorv_run_batch (gimp_host, gimp_only), 0);
      ASSERT_EQ (fast_host.count (FILE_SAVED), static_cast<int> (inputs.size ()));
      ASSERT_EQ (gimp_host.count (FILE_SAVED), static_cast<int> (inputs.size ()));
      for (const std::string &input : inputs)
        {
          const std::string name = input.substr (input.rfind ('/') + 1);
          expect_same_chunks (fast + "/" + name, gimp + "/" + name, name + ", metadata " + std::to_string (strip));
        }
      // What the outputs were to keep, they kept.
      const std::string kept = fast + "/icc-meta.webp";
      const std::vector<riff_chunk> chunks = chunks_of (kept);
      EXPECT_TRUE (std::any_of (chunks.begin (), chunks.end (), [] (const riff_chunk &c) { return c.type == "ICCP"; }));
      EXPECT_EQ (file_tags (kept).find ("Exif.Image.Artist") != std::string::npos, strip == STRIP_METADATA_NONE);
      EXPECT_EQ (identify ("%w %h %n", fast + "/animated.webp"), "16 8 1") << "the first frame";
    }
  zorv_selected_manipulations.clear ();
}

} // namespace
