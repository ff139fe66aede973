// The in-process JPEG saver against GIMP's own ("file_jpeg_save"), run on the
// same image with the same arguments: the files must carry the same segments
// (the compressed scans, the JFIF header, the comment, the colour profile byte
// for byte), decode to the same pixels and hold the same metadata.
#include "engine/codecs.hpp"
#include "engine/jpeg-save.hpp"
#include "engine/operations.hpp"
#include "engine-runs.hpp"
#include "imagemagick.hpp"
#include "test-mounts.hpp"

#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <libgimp/gimp.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A marker segment of a JPEG file; everything from the first scan on is one
// segment (marker 0xda) holding the scans and what lies between them.
struct segment
{
  // The byte after the 0xff of a marker, so 0xe0 for the JFIF header or 0xfe for a comment.
  int marker = 0;
  std::string data;
};

// Splits a JPEG file at its markers, up to the scans. A file that is empty or lacks the ff d8
// start marker gives an empty list, which expect_same_jpeg reports as a failure instead of
// comparing nothing with nothing.
std::vector<segment>
segments_of (const std::string &path)
{
  const std::string bytes = read_all (path);
  std::vector<segment> segments;
  size_t at = 2;
  if (bytes.compare (0, 2, "\xff\xd8") != 0)
    return segments;
  // Needs the marker and its two length bytes in full, so a file cut short ends the walk instead
  // of reading past its end.
  while (at + 4 <= bytes.size () && static_cast<unsigned char> (bytes[at]) == 0xff)
    {
      const int marker = static_cast<unsigned char> (bytes[at + 1]);
      if (marker == 0xda)
        {
          // Compressed data follows the scan header with no length of its own, so the rest of the
          // file is taken whole, from its 0xff on. That covers the later scans of a progressive
          // file too.
          segments.push_back ({ marker, bytes.substr (at) });
          break;
        }
      // The length is big-endian and counts its own two bytes. With 00 10 it is 16: the payload is
      // the 14 bytes from at + 4, and the next marker lies 18 bytes on, the two marker bytes
      // added.
      const size_t length = static_cast<unsigned char> (bytes[at + 2]) * 256u + static_cast<unsigned char> (bytes[at + 3]);
      segments.push_back ({ marker, bytes.substr (at + 4, length - 2) });
      at += 2 + length;
    }
  return segments;
}

// The markers in file order as two-digit hex, each followed by a space, such as "e0 db c0 c4 da ".
// Comparing these strings checks number, kind and order of segments at once, and a failure shows
// both lists.
std::string
marker_names (const std::vector<segment> &segments)
{
  std::string names;
  for (const segment &s : segments)
    {
      char name[8];
      g_snprintf (name, sizeof name, "%02x ", s.marker);
      names += name;
    }
  return names;
}

// The first segment with that marker, or null if there is none. The pointer leads into the
// caller's vector and lasts only as long as that vector stays unchanged.
const segment *
find_segment (const std::vector<segment> &segments, int marker)
{
  for (const segment &s : segments)
    if (s.marker == marker)
      return &s;
  return nullptr;
}

// The pixels as a viewer decodes them, RGB row by row.
std::string
decoded_pixels (const std::string &path)
{
  // Raw RGB has no header, so width and height are not part of this comparison; they are in the
  // frame header, which expect_same_jpeg compares as a segment. The raw file sits beside the JPEG
  // and is removed once read.
  const std::string raw = path + ".rgb";
  convert ({ path, "-depth", "8", "rgb:" + raw });
  const std::string pixels = read_all (raw);
  g_unlink (raw.c_str ());
  return pixels;
}

// Every tag exiftool reads, group:name (a repeated one numbered) to its value,
// the file system's own left out.
std::map<std::string, std::string>
metadata_of (const std::string &path)
{
  // A line such as "[IFD0] Make: Zorvcam" has close at 5 and colon at 11, which gives the key
  // "IFD0:Make" and the value "Zorvcam". Lines without this shape are skipped.
  std::map<std::string, std::string> tags;
  // -a keeps repeated tags, -G1 names the exact group and -n prints values unformatted, so a
  // difference is not hidden by rounding for display.
  std::istringstream lines (tool_output ({ "exiftool", "-S", "-a", "-G1", "-n", path }));
  for (std::string line; std::getline (lines, line);)
    {
      const size_t close = line.find ("] "), colon = line.find (": ", close);
      if (line.empty () || line[0] != '[' || close == std::string::npos || colon == std::string::npos)
        continue;
      const std::string group = line.substr (1, close - 1);
      // These groups describe the tool, the file on disk, or values worked out from other tags.
      // File names and times differ between the two outputs, so the System group would never
      // match.
      if (group == "ExifTool" || group == "System" || group == "Composite")
        continue;
      std::string key = group + ":" + line.substr (close + 2, colon - close - 2);
      // The second tag of a name becomes "name#2", the third "name#3". Without the number a later
      // one would overwrite the earlier, and a lost duplicate would go unnoticed.
      for (int n = 2; tags.count (key); n++)
        key = group + ":" + line.substr (close + 2, colon - close - 2) + "#" + std::to_string (n);
      tags[key] = line.substr (colon + 2);
    }
  return tags;
}

// Tags whose values say when a file was saved, or are identifiers GIMP draws
// afresh for each load and save of an image.
bool
is_time_of_save (const std::string &key)
{
  // Matched as prefixes, so numbered repeats such as "XMP-xmpMM:HistoryWhen#2" count as well. Only
  // the values of these tags are excused: expect_same_jpeg still requires each to be present in
  // both files.
  for (const char *tag : { "IFD0:ModifyDate", "XMP-GIMP:TimeStamp", "XMP-xmpMM:InstanceID", "XMP-xmpMM:HistoryWhen",
                           "XMP-xmpMM:HistoryInstanceID", "XMP-xmpMM:DocumentID", "XMP-xmpMM:OriginalDocumentID",
                           "IPTC:DateCreated", "IPTC:TimeCreated", "XMP-xmp:MetadataDate", "XMP-xmp:ModifyDate" })
    if (key.rfind (tag, 0) == 0)
      return true;
  return false;
}

// The markers whose payload holds metadata written at the time of the save.
bool
holds_metadata (int marker)
{
  // 0xe1 carries Exif and XMP, 0xed IPTC. Their bytes change with time stamps and identifiers, so
  // they are compared tag by tag instead of byte for byte.
  return marker == 0xe1 || marker == 0xed;
}

// Compares from the outside in: the segment list, the payloads, the pixels, then the tags. A
// failed ASSERT leaves only this function, so the calling test goes on with its next case.
void
expect_same_jpeg (const std::string &fast, const std::string &gimp, const std::string &label)
{
  const std::vector<segment> a = segments_of (fast), b = segments_of (gimp);
  ASSERT_FALSE (a.empty ()) << label << ": " << fast;
  // Equal marker lists also mean equal lengths, which the loop below relies on when it indexes b
  // by the size of a.
  ASSERT_EQ (marker_names (a), marker_names (b)) << label;
  for (size_t i = 0; i < a.size (); i++)
    {
      if (!holds_metadata (a[i].marker))
        {
          // Compared inside EXPECT_TRUE, so a failure prints the segment's number and marker and
          // not the binary data of both files.
          EXPECT_TRUE (a[i].data == b[i].data) << label << ": segment " << i << " (marker " << std::hex
                                               << a[i].marker << ") differs";
        }
    }
  EXPECT_TRUE (decoded_pixels (fast) == decoded_pixels (gimp)) << label << ": the pixels differ";

  const std::map<std::string, std::string> ma = metadata_of (fast), mb = metadata_of (gimp);
  // Without this, two empty tag maps, as from a tool that printed nothing, would pass as equal.
  ASSERT_TRUE (ma.count ("File:FileType")) << label;
  // Differences are gathered into three strings, so one run names all the tags concerned and not
  // just the first.
  std::string only_fast, only_gimp, differ;
  for (const auto &[key, value] : ma)
    if (!mb.count (key))
      only_fast += key + " ";
    else if (mb.at (key) != value && !is_time_of_save (key))
      differ += key + " (" + value + " / " + mb.at (key) + ") ";
  for (const auto &[key, value] : mb)
    if (!ma.count (key))
      only_gimp += key + " ";
  EXPECT_EQ (only_fast, "") << label << ": tags only the fast saver wrote";
  EXPECT_EQ (only_gimp, "") << label << ": tags only GIMP's saver wrote";
  EXPECT_EQ (differ, "") << label << ": tags with other values";
}

// A GimpParam is a tagged union: the type has to agree with the data member that is set. The two
// helpers after this one do the same for floats and strings.
GimpParam
int_arg (gint32 value)
{
  GimpParam param;
  param.type = GIMP_PDB_INT32;
  param.data.d_int32 = value;
  return param;
}

GimpParam
float_arg (double value)
{
  GimpParam param;
  param.type = GIMP_PDB_FLOAT;
  param.data.d_float = value;
  return param;
}

// Borrows the characters of text without copying them. The string must outlive the procedure call,
// so a temporary must not be passed here.
GimpParam
string_arg (const std::string &text)
{
  GimpParam param;
  param.type = GIMP_PDB_STRING;
  param.data.d_string = const_cast<gchar *> (text.c_str ());
  return param;
}

// GIMP's JPEG saver, called as the change-format step calls it.
bool
gimp_jpeg_save (gint32 image, gint32 layer, const std::string &path, const jpeg_params &jpeg)
{
  // Held in a local because string_arg keeps only a pointer into it. No comment becomes an empty
  // string, since the procedure's argument cannot be left out.
  const std::string comment = jpeg.comment.value_or ("");
  // The arguments go by position, so their order is the procedure's signature. The two empty
  // entries are the image and the drawable, filled in below. Flags are reduced to 0 or 1 by the !=
  // 0 tests.
  std::vector<GimpParam> params = { int_arg (GIMP_RUN_NONINTERACTIVE), {}, {}, string_arg (path), string_arg (path),
                                    float_arg (jpeg_quality_argument (jpeg.quality)), float_arg (jpeg.smoothing),
                                    int_arg (jpeg.entropy != 0), int_arg (jpeg.progressive != 0), string_arg (comment),
                                    int_arg (jpeg.subsampling), int_arg (jpeg.baseline != 0), int_arg (jpeg.markers),
                                    int_arg (jpeg.dct) };
  params[1].type = GIMP_PDB_IMAGE;
  params[1].data.d_image = image;
  params[2].type = GIMP_PDB_DRAWABLE;
  params[2].data.d_drawable = layer;
  gint count = 0;
  // The first returned value is the call's status. The array belongs to the caller, so the result
  // is read out before gimp_destroy_params frees it.
  GimpParam *values = gimp_run_procedure2 ("file_jpeg_save", &count, static_cast<gint> (params.size ()), params.data ());
  const bool saved = count > 0 && values[0].data.d_status == GIMP_PDB_SUCCESS;
  gimp_destroy_params (values, count);
  return saved;
}

// The inputs, made once: a photo with Exif (a thumbnail among it), GPS, XMP,
// IPTC and a comment, as a camera and a photo manager leave them, and a
// picture with none.
struct inputs
{
  std::string photo, picture, gray;
};

// The static local is set up on the first call and kept for the process, so the tests share the
// same files and must treat them as read-only.
const inputs &
made_inputs ()
{
  static const inputs made = [] {
    const std::string in = work_folder ("jpeg-save/in");
    inputs files { in + "/photo.jpg", in + "/picture.png", in + "/gray.png" };
    const std::string thumb = in + "/thumb.jpg";
    // The fixed seed makes the random plasma repeatable. 97x61 is no multiple of 8 either way (12
    // * 8 + 1 by 7 * 8 + 5), so the savers also have to fill out partial blocks at the right and
    // bottom edges.
    convert ({ "-seed", "7", "-size", "97x61", "plasma:orange-navy", "-quality", "95", files.photo });
    convert ({ files.photo, "-resize", "40x", thumb });
    // "<=" makes exiftool read the tag's value from the named file, so the thumbnail has to be
    // written before this call.
    run_tool ({ "exiftool", "-q", "-overwrite_original", "-GPSLatitude=48.8566", "-GPSLatitudeRef=N",
                "-GPSLongitude=2.3522", "-GPSLongitudeRef=E", "-Make=Zorvcam", "-Model=Z 1", "-SerialNumber=SN12345",
                "-Artist=A. Photographer", "-DateTimeOriginal=2024:05:06 07:08:09", "-XMP-dc:Creator=A. Photographer",
                "-XMP-dc:Subject=trip", "-XMP-aux:SerialNumber=XS999", "-IPTC:Keywords=trip",
                "-IPTC:By-line=A. Photographer", "-Comment=taken on a trip", "-ThumbnailImage<=" + thumb,
                files.photo });
    convert ({ "-seed", "11", "-size", "64x48", "plasma:green-yellow", "-depth", "8", files.picture });
    convert ({ "-seed", "13", "-size", "50x70", "plasma:", "-colorspace", "Gray", "-depth", "8", files.gray });
    return files;
  }();
  return made;
}

// An image as the change-format step hands it to a saver: loaded, readied,
// its metadata stripped, flattened; the layer to save.
struct readied
{
  gint32 image = -1;
  gint32 layer = -1;
};

using readying = std::function<void (gint32 image)>;

// Each saver gets an image from its own call, so nothing one saver does to an image can reach the
// other's output. The caller owns the image and deletes it. A failed load leaves both ids at -1.
readied
ready (const std::string &input, const readying &variant, gint32 strip_metadata)
{
  readied r;
  r.image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, input.c_str (), input.c_str ());
  if (r.image == -1)
    return r;
  // The variant runs before stripping and flattening, so what it sets on the image goes through
  // both steps. An empty function means the image is used as loaded.
  if (variant)
    variant (r.image);
  strip_image_metadata (r.image, strip_metadata);
  // Flattening leaves one layer without alpha and returns its id, the one to save; layer ids from
  // before this call are not to be used.
  r.layer = gimp_image_flatten (r.image);
  return r;
}

// The path is captured by value because the function is stored in the case table and runs long
// after this call has returned.
readying
with_profile (const std::string &icc)
{
  return [icc] (gint32 image) { gimp_image_set_color_profile_from_file (image, icc.c_str ()); };
}

const char *const adobe_rgb = "/usr/share/color/icc/ghostscript/a98.icc";
const char *const prophoto_rgb = "/usr/share/color/icc/ghostscript/rommrgb.icc";

// The selected steps and GIMP's "jpeg-save-defaults" parasite outlive a test. Both are cleared
// afterwards, or the settings of one test would steer the saves of the next.
class JpegSave : public testing::Test
{
protected:
  void SetUp () override { zorv_selected_manipulations.clear (); }
  void TearDown () override
  {
    zorv_selected_manipulations.clear ();
    gimp_detach_parasite ("jpeg-save-defaults");
  }
};

// Each case saves the input twice with the same jpeg_params, once by fast_save_jpeg and once by
// GIMP's procedure, and compares the files. A new option needs a row here and its place in
// gimp_jpeg_save's argument list.
TEST_F (JpegSave, EveryOptionGivesTheFileGimpsSaverWrites)
{
  const inputs &in = made_inputs ();
  const std::string out = work_folder ("jpeg-save/options");
  using change = std::function<void (jpeg_params &)>;
  const struct case_
  {
    const char *name;
    std::string input;
    change options;
    readying variant;
    gint32 strip_metadata;
    // 0xc0 is baseline, 0xc1 extended sequential and 0xc2 progressive. Quality 3 without the
    // baseline limit gives 0xc1, because quantiser values then pass 255 and no longer fit the
    // 8-bit tables baseline allows.
    int frame;          // the start-of-frame marker the options call for
    const char *kept = nullptr;         // a tag of the input the output holds
  } cases[] = {
    { "the step's defaults", in.picture, nullptr, nullptr, 0, 0xc0 },
    { "quality 0", in.picture, [] (jpeg_params &p) { p.quality = 0; }, nullptr, 0, 0xc0 },
    { "quality 2", in.picture, [] (jpeg_params &p) { p.quality = 2.4f; }, nullptr, 0, 0xc0 },
    { "quality 3 beyond baseline", in.picture, [] (jpeg_params &p) { p.quality = 3; p.baseline = 0; }, nullptr, 0,
      0xc1 },
    { "quality 57.5", in.picture, [] (jpeg_params &p) { p.quality = 57.5f; }, nullptr, 0, 0xc0 },
    { "quality 100", in.picture, [] (jpeg_params &p) { p.quality = 100; }, nullptr, 0, 0xc0 },
    { "progressive", in.picture, [] (jpeg_params &p) { p.progressive = 1; }, nullptr, 0, 0xc2 },
    { "no optimised tables", in.picture, [] (jpeg_params &p) { p.entropy = 0; }, nullptr, 0, 0xc0 },
    { "4:2:0", in.picture, [] (jpeg_params &p) { p.subsampling = 0; }, nullptr, 0, 0xc0 },
    { "4:2:2 across", in.picture, [] (jpeg_params &p) { p.subsampling = 1; }, nullptr, 0, 0xc0 },
    { "4:4:0", in.picture, [] (jpeg_params &p) { p.subsampling = 3; }, nullptr, 0, 0xc0 },
    { "restart every row", in.picture, [] (jpeg_params &p) { p.markers = 1; }, nullptr, 0, 0xc0 },
    { "restart every 3 rows, 4:2:0", in.picture, [] (jpeg_params &p) { p.markers = 3; p.subsampling = 0; }, nullptr,
      0, 0xc0 },
    { "integer DCT", in.picture, [] (jpeg_params &p) { p.dct = 0; }, nullptr, 0, 0xc0 },
    { "floating-point DCT", in.picture, [] (jpeg_params &p) { p.dct = 2; }, nullptr, 0, 0xc0 },
    { "smoothing 0.29 at 4:2:0", in.picture, [] (jpeg_params &p) { p.smoothing = 0.29f; p.subsampling = 0; },
      nullptr, 0, 0xc0 },
    { "smoothing 0.5 at 4:2:2", in.picture, [] (jpeg_params &p) { p.smoothing = 0.5f; p.subsampling = 1; }, nullptr,
      0, 0xc0 },
    { "a comment", in.picture, [] (jpeg_params &p) { p.comment = "Zorv \xc3\xa9t\xc3\xa9\nline two"; }, nullptr, 0,
      0xc0 },
    { "no comment", in.picture, [] (jpeg_params &p) { p.comment.reset (); }, nullptr, 0, 0xc0 },
    { "gray", in.gray, [] (jpeg_params &p) { p.subsampling = 0; p.smoothing = 0.2f; }, nullptr, 0, 0xc0 },
    { "gray progressive", in.gray, [] (jpeg_params &p) { p.progressive = 1; }, nullptr, 0, 0xc2 },
    { "Adobe RGB", in.picture, nullptr, with_profile (adobe_rgb), 0, 0xc0 },
    { "ProPhoto RGB, progressive 4:2:0", in.picture, [] (jpeg_params &p) { p.progressive = 1; p.subsampling = 0; },
      with_profile (prophoto_rgb), 0, 0xc2 },
    { "millimetres at 300 ppi", in.picture, nullptr,
      [] (gint32 image) {
        // The unit is only the one the image is shown in: gimp_image_set_resolution takes pixels
        // per inch whatever it is. Different values across and down would reveal swapped densities
        // in the JFIF header.
        gimp_image_set_unit (image, GIMP_UNIT_MM);
        gimp_image_set_resolution (image, 300, 150);
      },
      0, 0xc0 },
    { "inches at 72.9 ppi", in.picture, nullptr,
      [] (gint32 image) {
        gimp_image_set_unit (image, GIMP_UNIT_INCH);
        // JFIF densities are whole numbers, so 72.9 shows whether both savers drop or round the
        // fraction alike.
        gimp_image_set_resolution (image, 72.9, 72.9);
      },
      0, 0xc0 },
    { "a photo's metadata kept", in.photo, [] (jpeg_params &p) { p.comment = "kept"; }, nullptr, STRIP_METADATA_NONE,
      0xc0, "GPS:GPSLatitude" },
    { "a photo without location and serials", in.photo, nullptr, nullptr, STRIP_METADATA_PRIVATE, 0xc0,
      "IPTC:Keywords" },
    { "a photo without metadata", in.photo, [] (jpeg_params &p) { p.progressive = 1; }, nullptr, STRIP_METADATA_ALL,
      0xc2 },
  };

  int n = 0;
  for (const case_ &c : cases)
    {
      // Fresh for each case, so options set by one row do not carry over; a row with nullptr keeps
      // the defaults of jpeg_params.
      jpeg_params params;
      if (c.options)
        c.options (params);
      const std::string stem = out + "/" + std::to_string (n++);
      const std::string fast_path = stem + "-fast.jpg", gimp_path = stem + "-gimp.jpg";

      // Readied once here and again below for GIMP's saver, with the same input, variant and
      // stripping, so the saver is the only thing that differs.
      const readied fast = ready (c.input, c.variant, c.strip_metadata);
      ASSERT_NE (fast.layer, -1) << c.name;
      image_output output;
      output.image_id = fast.image;
      output.output_path = fast_path;
      output.output_name = fast_path;
      EXPECT_TRUE (fast_save_jpeg (params, c.strip_metadata, output, fast.layer)) << c.name;
      gimp_image_delete (fast.image);

      const readied gimp = ready (c.input, c.variant, c.strip_metadata);
      ASSERT_NE (gimp.layer, -1) << c.name;
      ASSERT_TRUE (gimp_jpeg_save (gimp.image, gimp.layer, gimp_path, params)) << c.name;
      gimp_image_delete (gimp.image);

      expect_same_jpeg (fast_path, gimp_path, c.name);
      const std::vector<segment> segments = segments_of (fast_path);
      // Two files can agree and still both ignore an option. Checking the frame marker ties the
      // result to what the row asked for.
      EXPECT_TRUE (find_segment (segments, c.frame)) << c.name << ": " << marker_names (segments);
      if (c.kept)
        {
          // Looking at the fast file is enough, as expect_same_jpeg has already required the same
          // tags in both.
          EXPECT_TRUE (metadata_of (fast_path).count (c.kept)) << c.name << ": " << c.kept;
        }
    }
}

// gimp_file_save calls GIMP's saver without arguments of its own: it takes its
// defaults, those a user saved in its dialog, and the image's comment.
TEST_F (JpegSave, ThePlainSaveGivesTheFileGimpFileSaveWrites)
{
  const inputs &in = made_inputs ();
  const std::string out = work_folder ("jpeg-save/plain");
  const struct case_
  {
    const char *name;
    std::string input;
    // The rows have 16, 13, 15 and 14 fields in turn; the last is the length the row's name calls
    // ignored, so its quality of 50 should not show in either file.
    const char *saved_defaults;     // the text of "jpeg-save-defaults", if any
  } cases[] = {
    { "GIMP's defaults", in.picture, nullptr },
    { "the photo's comment and metadata", in.photo, nullptr },
    { "saved defaults with arithmetic coding", in.photo, "75.000000 0.300000 0 0 0 1 2 2 0 0 0 1 0 1 1 1" },
    { "saved defaults of thirteen fields", in.photo, "60.000000 0.000000 1 1 3 1 0 1 0 1 0 0 0" },
    { "saved defaults of fifteen fields", in.picture, "95.000000 0.000000 0 0 1 0 1 0 0 1 0 1 0 1 0" },
    { "saved defaults of a length GIMP ignores", in.picture, "50.000000 0.000000 0 0 0 1 0 1 0 1 0 1 0 1" },
  };
  int n = 0;
  for (const case_ &c : cases)
    {
      // Detached before each case, so a row without saved defaults does not pick up the text of
      // the row before.
      gimp_detach_parasite ("jpeg-save-defaults");
      if (c.saved_defaults)
        {
          // The size is strlen, so the stored data has no terminating zero and a reader has to go
          // by the parasite's length.
          GimpParasite *parasite = gimp_parasite_new ("jpeg-save-defaults", GIMP_PARASITE_PERSISTENT,
                                                      std::strlen (c.saved_defaults), c.saved_defaults);
          // Attached to GIMP itself and not to an image, so both saves below run with the same
          // defaults in place.
          gimp_attach_parasite (parasite);
          gimp_parasite_free (parasite);
        }
      const std::string stem = out + "/" + std::to_string (n++);
      const std::string fast_path = stem + "-fast.jpg", gimp_path = stem + "-gimp.jpg";

      const readied fast = ready (c.input, nullptr, STRIP_METADATA_NONE);
      image_output output;
      output.image_id = fast.image;
      output.output_path = fast_path;
      output.output_name = fast_path;
      EXPECT_TRUE (fast_save_jpeg_plain (output, fast.layer)) << c.name;
      gimp_image_delete (fast.image);

      const readied gimp = ready (c.input, nullptr, STRIP_METADATA_NONE);
      ASSERT_TRUE (gimp_file_save (GIMP_RUN_NONINTERACTIVE, gimp.image, gimp.layer, gimp_path.c_str (),
                                   gimp_path.c_str ()))
        << c.name;
      gimp_image_delete (gimp.image);

      expect_same_jpeg (fast_path, gimp_path, c.name);
    }
}

// For images it does not handle, the fast saver must return false and leave no file behind, so
// that a caller can turn to GIMP's saver. The later part asks for the same false return when a
// save fails midway.
TEST_F (JpegSave, WhatItDoesNotTakeIsLeftToGimpsSaver)
{
  const inputs &in = made_inputs ();
  const std::string out = work_folder ("jpeg-save/left");
  const struct case_
  {
    const char *name;
    readying variant;
  } cases[] = {
    { "an alpha channel", [] (gint32 image) { gimp_layer_add_alpha (gimp_image_get_active_layer (image)); } },
    { "16-bit", [] (gint32 image) { gimp_image_convert_precision (image, GIMP_PRECISION_U16_GAMMA); } },
    { "a palette",
      [] (gint32 image) {
        gimp_image_convert_indexed (image, GIMP_CONVERT_DITHER_NONE, GIMP_CONVERT_PALETTE_GENERATE, 16, FALSE, FALSE,
                                    "");
      } },
  };
  for (const case_ &c : cases)
    {
      // Loaded directly and not through ready (), whose flattening would remove the alpha channel
      // the first case adds.
      const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, in.picture.c_str (), in.picture.c_str ());
      ASSERT_NE (image, -1);
      c.variant (image);
      const std::string path = out + "/left.jpg";
      // The cases share one path, so a file left from an earlier case or run would make the exists
      // () check below fail wrongly.
      g_unlink (path.c_str ());
      image_output output;
      output.image_id = image;
      output.output_path = path;
      output.output_name = path;
      EXPECT_FALSE (fast_save_jpeg (jpeg_params {}, 0, output, gimp_image_get_active_layer (image))) << c.name;
      EXPECT_FALSE (exists (path)) << c.name;
      gimp_image_delete (image);
    }

  // A comment longer than a JPEG marker holds is an error of libjpeg's, which
  // must not end the process.
  const readied r = ready (in.picture, nullptr, 0);
  jpeg_params long_comment;
  // A marker's length field has 16 bits and counts itself, so a comment can hold at most 65535 - 2
  // = 65533 bytes; 70000 is well past that.
  long_comment.comment = std::string (70000, 'z');
  image_output output;
  output.image_id = r.image;
  output.output_path = out + "/long-comment.jpg";
  output.output_name = output.output_path;
  EXPECT_FALSE (fast_save_jpeg (long_comment, 0, output, r.layer));
  // A folder that takes no file.
  output.output_path = out + "/no-such-folder/x.jpg";
  EXPECT_FALSE (fast_save_jpeg (jpeg_params {}, 0, output, r.layer));
  // A full disk, which takes the file's name but none of its bytes.
  tmpfs_mount disk (out + "/full", "size=64k");
  // Where the mount is not possible the full-disk check is skipped, and the rest of the test still
  // counts.
  if (disk.mounted ())
    {
      // dd has no count, so it writes until the 64k are used up and ends with an error, which is
      // expected here. The save that follows finds no room for its data.
      run_quietly ({ "dd", "if=/dev/zero", "of=" + out + "/full/filler", "bs=4k" });
      output.output_path = out + "/full/x.jpg";
      EXPECT_FALSE (fast_save_jpeg (jpeg_params {}, 0, output, r.layer));
    }
  // The one readied image serves the failing saves above, so it is deleted only after the last of
  // them.
  gimp_image_delete (r.image);
}

// Runs whole batches in place of single saver calls, so the choice of saver, the step's settings
// and the stripping are covered together. Only options.gimp_codecs and the output folder differ
// between the two runs of a case.
TEST_F (JpegSave, ARunGivesTheSameOutputWithAndWithoutGimpsCodecs)
{
  const inputs &in = made_inputs ();
  const struct case_
  {
    const char *name;
    std::vector<std::string> inputs;
    bool change_format;
  } cases[] = {
    { "a change-format step", { in.photo, in.gray }, true },
    { "the plain save", { in.photo }, false },
  };
  for (const case_ &c : cases)
    {
      // Also needed between cases: the plain save must run without the change-format step the case
      // before it selected.
      zorv_selected_manipulations.clear ();
      if (c.change_format)
        {
          changeformat_settings &settings = change_format_to (FORMAT_JPEG);
          settings.strip_metadata = STRIP_METADATA_PRIVATE;
          // A reference into the settings, so the assignments below reach the batch. std::get
          // throws if the variant does not hold jpeg_params, which makes the FORMAT_JPEG above a
          // precondition.
          jpeg_params &jpeg = std::get<jpeg_params> (settings.params);
          jpeg.quality = 77;
          jpeg.progressive = 1;
          jpeg.subsampling = 0;
          jpeg.comment = "made by a run";
        }
      // Indexed by the gimp_codecs flag: 0 holds the fast saver's files, 1 those of GIMP's.
      std::vector<std::string> outputs[2];
      for (const bool gimp_codecs : { false, true })
        {
          // Each run has its own folder. With OVERWRITE_ALWAYS a shared one would let the second
          // run replace the first run's files, and each file would be compared with itself.
          const std::string folder
            = work_folder (std::string ("jpeg-save/run-") + (c.change_format ? "format-" : "plain-")
                           + (gimp_codecs ? "gimp" : "fast"));
          batch_options options = options_for (c.inputs, folder, OVERWRITE_ALWAYS);
          options.gimp_codecs = gimp_codecs;
          recording_host host;
          ASSERT_EQ (zorv_run_batch (host, options), 0) << c.name;
          // Checked before the outputs are paired up by index below, so an input that was not
          // saved ends the test here with its case's name.
          ASSERT_EQ (host.count (FILE_SAVED), static_cast<int> (c.inputs.size ())) << c.name;
          for (const file_result &result : host.results)
            outputs[gimp_codecs].push_back (result.output);
        }
      // Pairs the files by position, which relies on both runs reporting their results in the same
      // order.
      for (size_t i = 0; i < c.inputs.size (); i++)
        expect_same_jpeg (outputs[0][i], outputs[1][i], std::string (c.name) + ", " + c.inputs[i]);
    }
}

} // namespace
