// Set files: the exact text written, what reading gives back, and what the reader
// refuses. Procedures come from a fake GIMP, so no GIMP runs here.
#include "model/setfile.hpp"
#include "model/settings-fields.hpp"
#include "util/strings.hpp"
#include "fake-gimp.hpp"

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

// Checks the writer that turns steps into set file text and the reader that turns such text back
// into steps. Many tests go round: they build steps or a text, write, read and compare. The reader
// fills a list of steps and, when given a report, a refusal text and warnings; procedures are
// checked against what fake_gimp knows. The tests on disk share the global list
// zorv_selected_manipulations, which their fixture empties before and after each test. The last
// tests take the conversions of numbers, colours and procedure names on their own.
manipulation_ptr blur3_step ();

// This must match what the writer makes of known_set () byte for byte, header, blank lines between
// groups and last line break included. It is compared with the text in memory and with a saved
// file, so a new key or another default in one of these five steps has to be entered here too.
const char known_set_text[] =
  "#ZORV 1.18\n"
  "#MANIPULATION SET DEFINITION\n"
  "\n"
  "[RESIZE]\n"
  "new_w_pc=100\n"
  "new_h_pc=100\n"
  "new_w_px=640\n"
  "new_h_px=480\n"
  "resize_mode=0\n"
  "stretch_mode=0\n"
  "padding_color=#000000000000\n"
  "padding_color_alpha=65535\n"
  "interpolation=2\n"
  "change_res=false\n"
  "new_res_x=72\n"
  "new_res_y=72\n"
  "\n"
  "[CROP]\n"
  "new_w=640\n"
  "new_h=480\n"
  "manual=false\n"
  "ratio=9\n"
  "custom_ratio1=1.5\n"
  "custom_ratio2=2.5\n"
  "start_pos=4\n"
  "\n"
  "[CHANGEFORMAT]\n"
  "format=3\n"
  "quality=85\n"
  "smoothing=0\n"
  "entropy=true\n"
  "progressive=false\n"
  "comment=\n"
  "subsampling=2\n"
  "baseline=true\n"
  "markers=0\n"
  "dct=1\n"
  "\n"
  "[RENAME]\n"
  "pattern=$$\n"
  "\n"
  "[WATERMARK]\n"
  "mode=true\n"
  "text=\n"
  "font=Sans 16px\n"
  "color=#000000000000\n"
  "image_sizemode=0\n"
  "image_size_percent=25\n"
  "opacity=100\n"
  "edge_distance=0\n"
  "position=8\n";

// Only the crop step is changed; the other four keep what their constructors give. The known text
// therefore pins the defaults of those four kinds, besides the form of the file.
manipulation_list
known_set ()
{
  manipulation_list steps;
  steps.push_back (manipulation_resize_new ());
  steps.push_back (manipulation_crop_new ());
  auto &crop = steps.back ()->get<crop_settings> ();
  crop.ratio = CROP_RATIO_CUSTOM;
  crop.custom_ratio1 = 1.5f;
  crop.custom_ratio2 = 2.5f;
  crop.start_pos = 4;
  steps.push_back (manipulation_changeformat_new ());
  steps.push_back (manipulation_rename_new ());
  steps.push_back (manipulation_watermark_new ());
  return steps;
}

// Steps read from text; the reading must succeed.
manipulation_list
read_set (const std::string &text, const fake_gimp &gimp = fake_gimp ())
{
  // The reading is checked with EXPECT because gtest's ASSERT macros return without a value and so
  // fit only void functions. After a failed reading the test goes on with whatever the list holds,
  // so a size check belongs before any indexing.
  manipulation_list steps;
  EXPECT_TRUE (zorv_parse_set (text, steps, gimp.checks ())) << text;
  return steps;
}

// Fonts are compared through their text form. Pango hands out a new string that the caller must
// release with g_free; the pointer does so after the return value has been copied from it.
std::string
font_text (const watermark_settings &s)
{
  std::unique_ptr<gchar, decltype (&g_free)> text (pango_font_description_to_string (s.font.get ()), g_free);
  return text.get ();
}

// The channels are full 16-bit values from 0 to 65535, and what goes into each failure message,
// since one test may check several colours.
void
expect_color (const rgb16 &color, guint16 red, guint16 green, guint16 blue, const std::string &what)
{
  EXPECT_EQ (color.red, red) << what;
  EXPECT_EQ (color.green, green) << what;
  EXPECT_EQ (color.blue, blue) << what;
}

TEST (SetFileText, KnownSetIsWrittenExactly)
{
  EXPECT_EQ (zorv_serialize_to_string (known_set ()), known_set_text);
}

TEST (SetFileText, KnownSetReadsBackAsWritten)
{
  const manipulation_list steps = read_set (known_set_text);
  const manipulation_list made = known_set ();
  // This has to stop the test when the sizes differ, because the loop below uses one index for
  // both lists.
  ASSERT_EQ (steps.size (), made.size ());
  for (size_t i = 0; i < steps.size (); i++)
    EXPECT_TRUE (*steps[i] == *made[i]) << "step " << i;
  ASSERT_EQ (kinds_of (steps), (std::vector<manipulation_type> { MANIP_RESIZE, MANIP_CROP, MANIP_CHANGEFORMAT,
                                                                  MANIP_RENAME, MANIP_WATERMARK }));
  // From here on settings are compared with plain numbers. A setting that the comparison of whole
  // steps overlooked would still show up here.
  const auto &resize = steps[0]->get<resize_settings> ();
  EXPECT_DOUBLE_EQ (resize.new_res_x, 72.0);
  EXPECT_EQ (resize.padding_color_alpha, 65535);
  expect_color (resize.padding_color, 0, 0, 0, "padding");
  const auto &crop = steps[1]->get<crop_settings> ();
  EXPECT_EQ (crop.ratio, CROP_RATIO_CUSTOM);
  EXPECT_FLOAT_EQ (crop.custom_ratio1, 1.5f);
  EXPECT_FLOAT_EQ (crop.custom_ratio2, 2.5f);
  EXPECT_EQ (crop.start_pos, 4u);
  const auto &format = steps[2]->get<changeformat_settings> ();
  EXPECT_EQ (format.format, FORMAT_JPEG);
  EXPECT_FLOAT_EQ (std::get<jpeg_params> (format.params).quality, 85.0f);
  EXPECT_EQ (font_text (steps[4]->get<watermark_settings> ()), "Sans 16px");
  EXPECT_EQ (zorv_serialize_to_string (steps), known_set_text);
}

// Sets that Zorv wrote read back without a word and write the same text again.
TEST (SetFileText, WrittenSetsReadBackCleanly)
{
  for (const char *file : { "/tests/fuzz/corpus/setfile/known-set.zorv", "/samples/web-export.zorv" })
    {
      gchar *contents = nullptr;
      ASSERT_TRUE (g_file_get_contents ((std::string (ZORV_SOURCE_DIR) + file).c_str (), &contents, nullptr, nullptr))
        << file;
      // The text is copied so that the buffer from GLib can be released at once; an assertion that
      // fails further down then leaks nothing.
      const std::string text = contents;
      g_free (contents);
      manipulation_list steps;
      set_read_report report;
      ASSERT_TRUE (zorv_parse_set (text, steps, fake_gimp ().checks (), &report)) << file;
      EXPECT_EQ (report.warnings, std::vector<std::string> ()) << file;
      // A file may spell its values differently from the writer, so the first writing is not
      // compared with the file's own text. It is read and written once more, and from then on the
      // text must stay the same.
      const std::string again = zorv_serialize_to_string (steps);
      const manipulation_list back = read_set (again);
      ASSERT_EQ (back.size (), steps.size ()) << file;
      for (size_t i = 0; i < steps.size (); i++)
        EXPECT_TRUE (*back[i] == *steps[i]) << file << ", step " << i;
      EXPECT_EQ (zorv_serialize_to_string (back), again) << file;
    }
}

// Equality looks at every setting.
TEST (SetFileText, RecordsDifferInAnySetting)
{
  manipulation_ptr a = manipulation_watermark_new (), b = manipulation_watermark_new ();
  EXPECT_TRUE (*a == *b);
  // The step owns its font through a smart pointer: reset releases the old description and takes
  // over the new one, which must not be freed elsewhere.
  b->get<watermark_settings> ().font.reset (pango_font_description_from_string ("Serif 16px"));
  EXPECT_FALSE (*a == *b);
  manipulation_ptr jpeg = manipulation_changeformat_new (), other = manipulation_changeformat_new ();
  std::get<jpeg_params> (other->get<changeformat_settings> ().params).dct = 2;
  EXPECT_FALSE (*jpeg == *other);
  // The two steps are built separately, so the string argument of each comes from its own call.
  // They must still count as equal, and differ as soon as the text of argument 6 differs.
  manipulation_ptr blur = blur3_step (), changed = blur3_step ();
  EXPECT_TRUE (*blur == *changed);
  changed->get<userdef_settings> ().params.set_string (6, "other");
  EXPECT_FALSE (*blur == *changed);
  EXPECT_FALSE (*manipulation_resize_new () == *manipulation_crop_new ());
}

// Values far from the defaults, with texts that need escaping, come back as
// the writer's encodings allow.
TEST (SetFileText, ChangedValuesOfEveryKindComeBack)
{
  manipulation_list steps;
  steps.push_back (manipulation_resize_new ());
  auto &resize = steps.back ()->get<resize_settings> ();
  // 33.3 has no exact binary form, so this asks the writer for enough digits to give the same
  // number back.
  resize.new_w_pc = 33.3;
  resize.new_h_px = 12;
  resize.resize_mode = 2;
  resize.stretch_mode = 2;
  // Each channel is written as four hexadecimal digits: 65535 becomes ffff, 1 becomes 0001 and
  // 0x8000 becomes 8000. The 1 shows that leading zeros are kept. Alpha is not part of this text;
  // it has a key of its own.
  resize.padding_color = rgb16 { 65535, 1, 0x8000 };
  resize.padding_color_alpha = 100;
  resize.interpolation = GIMP_INTERPOLATION_LANCZOS;
  resize.change_res = 1;
  // The resolutions are held as floating-point numbers but written as whole ones, with the
  // fraction cut off and not rounded: 300.7 comes back as 300 and 3.9 as 3.
  resize.new_res_x = 300.7;
  resize.new_res_y = 3.9;
  steps.push_back (manipulation_fliprotate_new ());
  auto &flip = steps.back ()->get<fliprotate_settings> ();
  flip.flip_v = 1;
  flip.rotate = 1;
  flip.rotation_type = GIMP_ROTATE_270;
  steps.push_back (manipulation_color_new ());
  // color and mark are used again at the end, after more steps were added. They refer to settings
  // inside a step that the list holds through a pointer, so a growing list moves the pointers and
  // leaves the references valid.
  auto &color = steps.back ()->get<color_settings> ();
  color.brightness = -127;
  color.levels_auto = 1;
  // A blank at either end, a line break and a backslash can't stand as they are in a line of
  // key=value, so they need escaping. The semicolon and the equals sign must not split the value,
  // and the accented letter takes two bytes.
  color.curve_file = std::string (" /tmp/a;b=c\n\\d/é.curves ");
  steps.push_back (manipulation_sharpblur_new ());
  steps.back ()->get<sharpblur_settings> ().amount = -40;
  steps.push_back (manipulation_watermark_new ());
  auto &mark = steps.back ()->get<watermark_settings> ();
  mark.mode = 0;
  mark.text = "two\nlines\t#[x]";
  mark.font.reset (pango_font_description_from_string ("Serif Bold 20px"));
  mark.color = rgb16 { 0x1234, 0xabcd, 0xffff };
  mark.image_file = std::string ("/home/u/logo.png");
  mark.image_sizemode = 2;
  mark.image_size_percent = 12.5f;
  // The opacity loses its fraction on writing, 55.9 to 55, while the image size just above keeps
  // its 12.5. Two settings of the same C++ type are thus written by different rules.
  mark.opacity = 55.9f;
  mark.edge_distance = 7;
  mark.position = 0;
  steps.push_back (manipulation_rename_new ());
  steps.back ()->get<rename_settings> ().pattern = std::string ("img_##_@@");

  const std::string text = zorv_serialize_to_string (steps);
  // The values that lose something are looked up in the text itself. Reading back alone couldn't
  // tell whether the writer or the reader had cut them.
  EXPECT_NE (text.find ("new_res_x=300\nnew_res_y=3\n"), std::string::npos) << text;
  EXPECT_NE (text.find ("opacity=55\n"), std::string::npos) << text;
  EXPECT_NE (text.find ("padding_color=#ffff00018000\n"), std::string::npos) << text;

  const manipulation_list back = read_set (text);
  ASSERT_EQ (back.size (), steps.size ());
  const auto &r = back[0]->get<resize_settings> ();
  EXPECT_DOUBLE_EQ (r.new_w_pc, 33.3);
  EXPECT_EQ (r.new_h_px, 12);
  EXPECT_EQ (r.resize_mode, 2);
  EXPECT_EQ (r.stretch_mode, 2);
  expect_color (r.padding_color, 65535, 1, 0x8000, "padding");
  EXPECT_EQ (r.padding_color_alpha, 100);
  EXPECT_EQ (r.interpolation, GIMP_INTERPOLATION_LANCZOS);
  EXPECT_EQ (r.change_res, 1);
  EXPECT_DOUBLE_EQ (r.new_res_x, 300.0);
  EXPECT_DOUBLE_EQ (r.new_res_y, 3.0);
  const auto &f = back[1]->get<fliprotate_settings> ();
  // flip_h was not set above, so it has to come back as the default 0 beside a flip_v of 1; a
  // mix-up of the two flags would show.
  EXPECT_EQ (f.flip_h, 0);
  EXPECT_EQ (f.flip_v, 1);
  EXPECT_EQ (f.rotate, 1);
  EXPECT_EQ (f.rotation_type, GIMP_ROTATE_270);
  const auto &c = back[2]->get<color_settings> ();
  EXPECT_EQ (c.brightness, -127);
  EXPECT_EQ (c.levels_auto, 1);
  EXPECT_EQ (c.curve_file, color.curve_file);
  EXPECT_EQ (back[3]->get<sharpblur_settings> ().amount, -40);
  const auto &w = back[4]->get<watermark_settings> ();
  EXPECT_EQ (w.mode, 0);
  EXPECT_EQ (w.text, mark.text);
  EXPECT_EQ (font_text (w), "Serif Bold 20px");
  expect_color (w.color, 0x1234, 0xabcd, 0xffff, "watermark");
  EXPECT_EQ (w.image_file, mark.image_file);
  EXPECT_EQ (w.image_sizemode, 2);
  EXPECT_FLOAT_EQ (w.image_size_percent, 12.5f);
  EXPECT_FLOAT_EQ (w.opacity, 55.0f);
  EXPECT_EQ (w.edge_distance, 7);
  EXPECT_EQ (w.position, 0);
  EXPECT_EQ (back[5]->get<rename_settings> ().pattern, std::string ("img_##_@@"));
}

TEST (SetFileText, StringsThatAreNoneAreNotWritten)
{
  manipulation_list steps;
  steps.push_back (manipulation_color_new ());
  steps.push_back (manipulation_watermark_new ());
  steps.push_back (manipulation_changeformat_new ());
  // Unlike the two file names, the comment of a new JPEG step is an empty text, which is written
  // as "comment=". It has to be reset to become none, and only then does the key disappear.
  std::get<jpeg_params> (steps.back ()->get<changeformat_settings> ().params).comment.reset ();
  const std::string text = zorv_serialize_to_string (steps);
  // The keys are searched for in the whole text, so none of these words may turn up in another key
  // or value of the three steps either.
  for (const char *key : { "curve_file", "image_file", "comment" })
    EXPECT_EQ (text.find (key), std::string::npos) << key << " in " << text;

  const manipulation_list back = read_set (text);
  ASSERT_EQ (back.size (), 3u);
  EXPECT_FALSE (back[0]->get<color_settings> ().curve_file.has_value ());
  EXPECT_FALSE (back[1]->get<watermark_settings> ().image_file.has_value ());
}

// One format with its settings and the lines expected below the group's header. The lines are
// compared in order and up to the end of the text, so a key too many fails as well as one missing.
struct format_case
{
  const char *name;
  gint32 format;
  format_params params;
  const char *keys;
};

TEST (SetFileText, EveryFormatWritesItsOwnKeysAndReadsThemBack)
{
  png_params png;
  png.interlace = 1;
  png.compression = 3;
  png.savetrans = 0;
  jpeg_params jpeg;
  jpeg.quality = 42.5f;
  jpeg.comment = std::string ("made by\nZorv");
  jpeg.dct = 2;
  const format_case cases[] = {
    { "bmp", FORMAT_BMP, std::monostate {}, "format=0\n" },
    { "gif", FORMAT_GIF, gif_params { 1 }, "format=1\ninterlace=true\n" },
    { "ico", FORMAT_ICO, std::monostate {}, "format=2\n" },
    { "jpeg", FORMAT_JPEG, jpeg,
      "format=3\nquality=42.5\nsmoothing=0\nentropy=true\nprogressive=false\ncomment=made by\\nZorv\n"
      "subsampling=2\nbaseline=true\nmarkers=0\ndct=2\n" },
    { "png", FORMAT_PNG, png,
      "format=4\ninterlace=true\ncompression=3\nsavebgc=true\nsavegamma=false\nsaveoff=false\nsavephys=true\n"
      "savetime=true\nsavecomm=true\nsavetrans=false\n" },
    { "tga", FORMAT_TGA, tga_params { 1, 1 }, "format=5\nrle=true\norigin=1\n" },
    { "tiff", FORMAT_TIFF, tiff_params { 5 }, "format=6\ncompression=5\n" },
    { "webp", FORMAT_WEBP, webp_params { 3, 1, 72.5f, 40.0f },
      "format=7\npreset=3\nlossless=true\nquality=72.5\nalpha_quality=40\n" },
    { "avif", FORMAT_AVIF, avif_params { { 35, 0 } }, "format=8\nquality=35\nlossless=false\n" },
    { "heif", FORMAT_HEIF, heif_params { 90, 1 }, "format=9\nquality=90\nlossless=true\n" },
    { "jxl", FORMAT_JXL, std::monostate {}, "format=10\n" },
  };
  for (const format_case &c : cases)
    {
      manipulation_list steps;
      steps.push_back (manipulation_changeformat_new ());
      auto &s = steps.back ()->get<changeformat_settings> ();
      // The format and the params have to be set as a pair. The writer leaves out params that
      // belong to another format, as a later test shows, so setting only one of them would lose
      // the keys.
      s.format = c.format;
      s.params = c.params;
      const std::string text = zorv_serialize_to_string (steps);
      const std::string group = std::string ("[CHANGEFORMAT]\n") + c.keys;
      // Cutting at the first bracket drops the header comments, whose version would otherwise be
      // part of each expected text. Comparing all the rest shows that nothing follows the group.
      EXPECT_EQ (text.substr (text.find ('[')), group) << c.name;
      const manipulation_list back = read_set (text);
      ASSERT_EQ (back.size (), 1u);
      const auto &b = back[0]->get<changeformat_settings> ();
      EXPECT_EQ (b.format, c.format) << c.name;
      // The index tells only which kind of params is held. Their values are covered by the next
      // check, since the same text can be written again only if they came back.
      EXPECT_EQ (b.params.index (), c.params.index ()) << c.name;
      EXPECT_EQ (zorv_serialize_to_string (back), text) << c.name;
    }
}

// The metadata choice holds for every format and without a format key too; a
// set that keeps everything is written as before the choice existed.
TEST (SetFileText, TheMetadataChoiceGoesWithAnyFormat)
{
  // The last case has no format key. It falls back to JPEG and still takes the metadata choice,
  // unlike the keys of a single format, which need the format to be named.
  const struct
  {
    const char *name, *text;
    gint32 format, strip_metadata;
  } cases[] = {
    { "kept, unwritten", "[CHANGEFORMAT]\nformat=4\n", FORMAT_PNG, STRIP_METADATA_NONE },
    { "private tags out of a JPEG", "[CHANGEFORMAT]\nformat=3\nquality=80\nstrip_metadata=1\n", FORMAT_JPEG,
      STRIP_METADATA_PRIVATE },
    { "all out of a BMP", "[CHANGEFORMAT]\nformat=0\nstrip_metadata=2\n", FORMAT_BMP, STRIP_METADATA_ALL },
    { "without a format", "[CHANGEFORMAT]\nstrip_metadata=2\n", FORMAT_JPEG, STRIP_METADATA_ALL },
  };
  for (const auto &c : cases)
    {
      const manipulation_list steps = read_set (c.text);
      ASSERT_EQ (steps.size (), 1u) << c.name;
      const auto &s = steps[0]->get<changeformat_settings> ();
      EXPECT_EQ (s.format, c.format) << c.name;
      EXPECT_EQ (s.strip_metadata, c.strip_metadata) << c.name;
      const std::string text = zorv_serialize_to_string (steps);
      const std::string written = text.substr (text.find ('['));
      // Both sides are truth values, so the key must be there for a choice other than keeping
      // everything, and must be missing for that one.
      EXPECT_EQ (written.find ("strip_metadata") != std::string::npos, c.strip_metadata != STRIP_METADATA_NONE)
        << c.name << ": " << written;
      const manipulation_list back = read_set (text);
      ASSERT_EQ (back.size (), 1u) << c.name;
      EXPECT_TRUE (back[0]->get<changeformat_settings> () == s) << c.name;
    }
}

TEST (SetFileText, ParamsOfAnotherFormatAreNotWritten)
{
  manipulation_list steps;
  steps.push_back (manipulation_changeformat_new ());
  // A new step starts as JPEG with JPEG params. Changing only the format leaves those params in
  // place, which gives a mismatched pair; the writer then puts out the format line and nothing
  // else.
  steps.back ()->get<changeformat_settings> ().format = FORMAT_PNG;
  const std::string text = zorv_serialize_to_string (steps);
  EXPECT_EQ (text.substr (text.find ('[')), "[CHANGEFORMAT]\nformat=4\n");
}

// One case per rule of the reader: a set file text and what its steps must hold.
struct read_case
{
  const char *name;
  const char *text;
  // Called only with a list that isn't empty, so s[0] is there. A check that uses s[1] relies on
  // its own text naming two groups that both become steps.
  std::function<void (const manipulation_list &)> check;
};

TEST (SetFileRead, EdgeCases)
{
  const read_case cases[] = {
    { "foreign group between two known ones", "[RESIZE]\n[PAINT]\nbrush=1\n[CROP]\n",
      [] (const manipulation_list &s) {
        // The unknown group is passed over with its keys, and the reading goes on behind it: the
        // crop step after it must still be there.
        EXPECT_EQ (kinds_of (s), (std::vector<manipulation_type> { MANIP_RESIZE, MANIP_CROP }));
      } },
    { "only new_w_px given", "[RESIZE]\nnew_w_px=1024\n",
      [] (const manipulation_list &s) {
        // A key that is not given keeps its default. The height stays at 480 although the width is
        // now 1024: it isn't scaled along with it.
        const auto &r = s[0]->get<resize_settings> ();
        EXPECT_EQ (r.new_w_px, 1024);
        EXPECT_EQ (r.new_h_px, 480);
        EXPECT_DOUBLE_EQ (r.new_w_pc, 100.0);
        EXPECT_EQ (r.interpolation, GIMP_INTERPOLATION_CUBIC);
        EXPECT_DOUBLE_EQ (r.new_res_y, 72.0);
        EXPECT_EQ (r.padding_color_alpha, 65535);
      } },
    { "no header comment", "[SHARPBLUR]\namount=5\n",
      [] (const manipulation_list &s) { EXPECT_EQ (s[0]->get<sharpblur_settings> ().amount, 5); } },
    { "another version in the header", "#ZORV 9.99\n#SOMETHING ELSE\n[SHARPBLUR]\namount=5\n",
      [] (const manipulation_list &s) { EXPECT_EQ (s[0]->get<sharpblur_settings> ().amount, 5); } },
    { "group order decides step order", "[RENAME]\n[SHARPBLUR]\n[RESIZE]\n",
      [] (const manipulation_list &s) {
        // Steps follow the groups from top to bottom, and no fixed order of kinds is put on them.
        EXPECT_EQ (kinds_of (s), (std::vector<manipulation_type> { MANIP_RENAME, MANIP_SHARPBLUR, MANIP_RESIZE }));
      } },
    { "BMP with stray JPEG keys", "[CHANGEFORMAT]\nformat=0\nquality=10\ncomment=x\n",
      [] (const manipulation_list &s) {
        // BMP has no settings of its own, so the params must hold the empty alternative. JPEG
        // params left over from the default step would be a mistake here.
        const auto &c = s[0]->get<changeformat_settings> ();
        EXPECT_EQ (c.format, FORMAT_BMP);
        EXPECT_TRUE (std::holds_alternative<std::monostate> (c.params));
      } },
    { "JPEG keys without format", "[CHANGEFORMAT]\nquality=10\n",
      [] (const manipulation_list &s) {
        // Without a format key the step stays JPEG, yet the quality of 10 is not taken: it remains
        // at the default 85. Keys that belong to a format count only when that format is named.
        const auto &c = s[0]->get<changeformat_settings> ();
        EXPECT_EQ (c.format, FORMAT_JPEG);
        EXPECT_FLOAT_EQ (std::get<jpeg_params> (c.params).quality, 85.0f);
      } },
    { "PNG keys start from the PNG defaults", "[CHANGEFORMAT]\nformat=4\ncompression=3\n",
      [] (const manipulation_list &s) {
        // Naming the format must swap the JPEG params for fresh PNG ones before the keys are
        // applied. The untouched settings are compared with a default png_params, not with
        // numbers, so a changed default needs no change here.
        const auto &p = std::get<png_params> (s[0]->get<changeformat_settings> ().params);
        EXPECT_EQ (p.compression, 3);
        EXPECT_EQ (p.savebgc, png_params {}.savebgc);
        EXPECT_EQ (p.savetrans, png_params {}.savetrans);
      } },
    { "AVIF keys start from the AVIF defaults", "[CHANGEFORMAT]\nformat=8\nlossless=true\n",
      [] (const manipulation_list &s) {
        // Only lossless is given. Quality must come from the defaults of AVIF, 50, and not from
        // the 85 of the JPEG step that the reader starts with.
        const auto &p = std::get<avif_params> (s[0]->get<changeformat_settings> ().params);
        EXPECT_EQ (p.lossless, 1);
        EXPECT_EQ (p.quality, 50);
      } },
    { "JPEG XL with stray keys", "[CHANGEFORMAT]\nformat=10\nquality=10\nlossless=false\n",
      [] (const manipulation_list &s) {
        const auto &c = s[0]->get<changeformat_settings> ();
        EXPECT_EQ (c.format, FORMAT_JXL);
        EXPECT_TRUE (std::holds_alternative<std::monostate> (c.params));
      } },
    { "last values of the ranges are taken", "[CROP]\nratio=9\nstart_pos=4\n[WATERMARK]\nposition=0\n",
      [] (const manipulation_list &s) {
        // 9 and 4 are the highest values the two crop settings take, and 0 is the lowest position.
        // One step beyond, 10 for the ratio, is refused in the next test.
        EXPECT_EQ (s[0]->get<crop_settings> ().ratio, 9);
        EXPECT_EQ (s[0]->get<crop_settings> ().start_pos, 4u);
        EXPECT_EQ (s[1]->get<watermark_settings> ().position, 0);
      } },
    { "colour names and short forms", "[RESIZE]\npadding_color=#f00\n[WATERMARK]\ncolor=red\n",
      [] (const manipulation_list &s) {
        // In the short form each digit stands for a whole channel and is repeated to fill 16 bits,
        // so f becomes ffff. The name red gives the same colour.
        expect_color (s[0]->get<resize_settings> ().padding_color, 0xffff, 0, 0, "padding");
        expect_color (s[1]->get<watermark_settings> ().color, 65535, 0, 0, "watermark");
      } },
    { "a whole-number setting written with a fraction is truncated", "[RESIZE]\nchange_res=true\nnew_res_x=300.7\n",
      [] (const manipulation_list &s) { EXPECT_DOUBLE_EQ (s[0]->get<resize_settings> ().new_res_x, 300.0); } },
    { "booleans are 0 or 1", "[FLIPROTATE]\nflip_h=true\nflip_v=1\nrotate=false\n",
      [] (const manipulation_list &s) {
        // Both spellings, true and 1, are read, and the setting holds a number in either case.
        const auto &f = s[0]->get<fliprotate_settings> ();
        EXPECT_EQ (f.flip_h, 1);
        EXPECT_EQ (f.flip_v, 1);
        EXPECT_EQ (f.rotate, 0);
      } },
    { "a group without keys is a step with defaults", "[WATERMARK]\n",
      [] (const manipulation_list &s) {
        const auto &w = s[0]->get<watermark_settings> ();
        EXPECT_EQ (w.mode, 1);
        EXPECT_FLOAT_EQ (w.opacity, 100.0f);
      } },
  };
  for (const read_case &c : cases)
    {
      // The checks don't know the name of their case; the trace adds it to whatever fails inside
      // them.
      SCOPED_TRACE (c.name);
      const manipulation_list steps = read_set (c.text);
      // read_set has already reported a failed reading. This keeps the check from indexing an
      // empty list and ending the whole run.
      if (!steps.empty ())
        c.check (steps);
    }
}

// What the reader tells: a format that is none of Zorv's refuses the whole set,
// and every value or group it does not use is a warning naming it.
TEST (SetFileRead, RefusalsAndWarnings)
{
  struct report_case
  {
    const char *name, *text;
    // One line for each refused value, joined by line breaks with none at the end. Empty means
    // that the set is accepted, and the expected return value is derived from that.
    std::string refusal;
    // Compared as a whole list, so the order counts and a warning too many fails the case.
    // Warnings can stand beside a refusal, as in the colour case, which also has an unknown group.
    std::vector<std::string> warnings;
  };
  // Every refusal of a format lists all the choices, so a format added to the table has to be
  // added to this text as well.
  const std::string formats = "0 (BMP), 1 (GIF), 2 (ICO), 3 (JPEG), 4 (PNG), 5 (TGA), 6 (TIFF), 7 (WebP), 8 (AVIF), 9 (HEIF), 10 (JPEG XL)";
  const std::string positions = "0 (top-left), 1 (top-centre), 2 (top-right), 3 (centre-left), 4 (centre), "
                                "5 (centre-right), 6 (bottom-left), 7 (bottom-centre), 8 (bottom-right)";
  const report_case cases[] = {
    { "format above the table", "[RENAME]\n[CHANGEFORMAT]\nformat=11\nquality=10\n",
      "line 3: [CHANGEFORMAT] format=11 is none of " + formats, {} },
    { "negative format", "[CHANGEFORMAT]\nformat=-1\n", "line 2: [CHANGEFORMAT] format=-1 is none of " + formats, {} },
    { "format that is no number", "[CHANGEFORMAT]\nformat=png\n",
      "line 2: [CHANGEFORMAT] format=png is none of " + formats, {} },
    { "quality out of range", "#ZORV 1.18\n[CHANGEFORMAT]\nformat=3\nquality=500\n",
      "line 4: [CHANGEFORMAT] quality=500 is outside 0 to 100", {} },
    { "quality that is no number", "[CHANGEFORMAT]\nformat=3\nquality=abc\n",
      "line 3: [CHANGEFORMAT] quality=abc is not a number from 0 to 100", {} },
    { "metadata choice out of range", "[CHANGEFORMAT]\nformat=3\nstrip_metadata=3\n",
      "line 3: [CHANGEFORMAT] strip_metadata=3 is none of 0 (keep), 1 (location and serials), 2 (all)", {} },
    { "WebP preset out of range", "[CHANGEFORMAT]\nformat=7\npreset=6\nquality=30\n",
      "line 3: [CHANGEFORMAT] preset=6 is none of 0 (default), 1 (picture), 2 (photo), 3 (drawing), 4 (icon), "
      "5 (text)", {} },
    { "every refused value is named", "[CROP]\nratio=10\nstart_pos=-1\n[WATERMARK]\nposition=9\n",
      "line 2: [CROP] ratio=10 is none of 0 (1:1), 1 (3:2), 2 (4:3), 3 (16:9), 4 (16:10), 5 (7:9), 6 (2:3), "
      "7 (40:71), 8 (3:4), 9 (custom_ratio1 to custom_ratio2)\n"
      "line 3: [CROP] start_pos=-1 is none of 0 (centre), 1 (top-left), 2 (top-right), 3 (bottom-left), "
      "4 (bottom-right)\n"
      "line 5: [WATERMARK] position=9 is none of " + positions, {} },
    { "numbers and booleans that can't be read",
      "[RESIZE]\nnew_w_px=wide\nnew_w_pc=1,5\nchange_res=maybe\nnew_h_px=99999999999\n",
      "line 2: [RESIZE] new_w_px=wide is not a whole number from 1 to 262144\n"
      "line 3: [RESIZE] new_w_pc=1,5 is not a number from 1 to 40960\n"
      "line 4: [RESIZE] change_res=maybe is not true or false\n"
      "line 5: [RESIZE] new_h_px=99999999999 is outside 1 to 262144", {} },
    { "alpha beyond 16 bits", "[RESIZE]\npadding_color_alpha=70000\n",
      "line 2: [RESIZE] padding_color_alpha=70000 is outside 0 to 65535", {} },
    { "unreadable texts", "[RENAME]\npattern=bad\\qescape\n[COLOR]\ncurve_file=\xff\n",
      "line 2: [RENAME] pattern=bad\\qescape can't be read (no valid UTF-8 text, or a bad escape)\n"
      "line 4: [COLOR] curve_file=\xef\xbf\xbd can't be read (no valid UTF-8 text, or a bad escape)", {} },
    { "colour that can't be parsed", "[PAINT]\n[RESIZE]\npadding_color=#zzz\n",
      "line 3: [RESIZE] padding_color=#zzz is no colour (\"#\" and 12 hexadecimal digits, or a colour name)",
      { "line 1: [PAINT]: unknown group, ignored" } },
    { "misspelt key and group", "[CHANGEFORMAT]\nformat=3\nqualty=80\n[RESIZ]\n", "",
      { "line 3: qualty: unknown key of [CHANGEFORMAT]; did you mean quality?",
        "line 4: [RESIZ]: unknown group, ignored; did you mean RESIZE?" } },
    { "keys the mode ignores", "[RESIZE]\nnew_w_px=400\nnew_h_px=480\n[CROP]\nmanual=true\nratio=3\n", "",
      { "line 2: [RESIZE] new_w_px is used only with resize_mode=1 or 2",
        "line 6: [CROP] ratio is used only with manual=false" } },
    { "keys of another format", "[CHANGEFORMAT]\nformat=0\nquality=10\n[RENAME]\n", "",
      { "line 3: [CHANGEFORMAT] quality is used only with format=3, 7, 8 or 9" } },
    { "format keys without a format", "[CHANGEFORMAT]\ninterlace=true\n", "",
      { "line 2: [CHANGEFORMAT] interlace is used only with a format key, format=1 or 4" } },
    { "refused procedure", "[SHARPBLUR]\n[USERDEF0]\nprocedure=plug-in-nowhere\nnum_params=1\n", "",
      { "line 2: Ignoring USERDEF0: plug-in-nowhere is unknown to GIMP" } },
    { "stray key of an other-procedure step", "[USERDEF0]\nprocedure=plug-in-blur3\nnum_params=8\nPARAM8=1\n", "",
      { "line 4: PARAM8: unknown key of [USERDEF0]; did you mean PARAM0?" } },
  };
  const fake_gimp gimp;
  for (const report_case &c : cases)
    {
      // The list starts out empty, so the last check of the loop can tell whether a refused set
      // left a step behind. The first case has a good [RENAME] before its bad format, and even
      // that must not come through.
      manipulation_list steps;
      set_read_report report;
      EXPECT_EQ (zorv_parse_set (c.text, steps, gimp.checks (), &report), c.refusal.empty ()) << c.name;
      EXPECT_EQ (report.refusal, c.refusal) << c.name;
      EXPECT_EQ (report.warnings, c.warnings) << c.name;
      EXPECT_EQ (steps.empty (), !c.refusal.empty ()) << c.name << ": a refused set yields no step";
    }
}

// Texts that yield no step: the reader says false and leaves the steps alone.
TEST (SetFileRead, NoStepLeavesTheStepsUntouched)
{
  // Group names are matched exactly: [resize] in small letters is foreign, and USERDEF needs a
  // number directly behind it that fits an int. The last case is a good text whose only step is
  // dropped, which counts as no step at all.
  const struct
  {
    const char *name, *text;
  } cases[] = {
    { "empty text", "" },
    { "header only", "#ZORV 1.18\n#MANIPULATION SET DEFINITION\n" },
    { "foreign groups only", "[PAINT]\nbrush=1\n[resize]\nnew_w_px=3\n" },
    { "not a key file", "this is no key file\n" },
    { "USERDEF without a number", "[USERDEF]\nnum_params=0\n[USERDEFx]\nnum_params=0\n" },
    { "USERDEF number beyond int", "[USERDEF99999999999]\nnum_params=0\n" },
    { "number that names no group", "[USERDEF 3]\nnum_params=0\n" },
    { "every USERDEF refused", "[USERDEF0]\nprocedure=plug-in-nowhere\nnum_params=1\n" },
  };
  const fake_gimp gimp;
  for (const auto &c : cases)
    {
      manipulation_list steps;
      steps.push_back (manipulation_sharpblur_new ());
      steps.back ()->get<sharpblur_settings> ().amount = 7;
      // The address is kept as well as the amount, so a list that was emptied and filled again
      // with an equal step would be noticed.
      const manipulation *before = steps.back ().get ();
      // Without a report the reader prints the groups it ignores. That output is caught and thrown
      // away here to keep it out of the test's own; another test looks at its words.
      testing::internal::CaptureStdout ();
      EXPECT_FALSE (zorv_parse_set (c.text, steps, gimp.checks ())) << c.name;
      testing::internal::GetCapturedStdout ();
      ASSERT_EQ (steps.size (), 1u) << c.name;
      EXPECT_EQ (steps[0].get (), before) << c.name;
      EXPECT_EQ (steps[0]->get<sharpblur_settings> ().amount, 7) << c.name;
    }
}

// Other-procedure steps.

manipulation_ptr
blur3_step ()
{
  // One argument of each type that the writer can meet, in the order in which fake_gimp declares
  // plug-in-blur3. A set file holds no types; the reader takes them from the procedure, so both
  // places must agree.
  manipulation_ptr step = manipulation_userdef_new ();
  auto &s = step->get<userdef_settings> ();
  s.procedure = std::string ("plug-in-blur3");
  // The array gets its full size before any argument is set, since indexing doesn't make it grow.
  s.params = gimp_param_array (8);
  s.params[0].type = GIMP_PDB_INT32;
  s.params[0].data.d_int32 = 1;
  s.params[1].type = GIMP_PDB_IMAGE;
  // An image or drawable number means something only while GIMP has that image open. The 12 and
  // the 13 are therefore not stored; both places are written as NOT_USED and only their types come
  // back.
  s.params[1].data.d_image = 12;
  s.params[2].type = GIMP_PDB_DRAWABLE;
  s.params[2].data.d_drawable = 13;
  s.params[3].type = GIMP_PDB_FLOAT;
  s.params[3].data.d_float = 2.5;
  s.params[4].type = GIMP_PDB_INT16;
  s.params[4].data.d_int16 = -5;
  s.params[5].type = GIMP_PDB_INT8;
  // 200 is more than a signed byte can hold, so it shows that this argument is written and read
  // without a sign. The -5 above shows the opposite for 16 bits.
  s.params[5].data.d_int8 = 200;
  s.params.set_string (6, "a;b\nc");
  s.params[7].type = GIMP_PDB_COLOR;
  // The alpha of 0.25 is there to be lost: the text has only red, green and blue, and the reader
  // makes the colour opaque again.
  s.params[7].data.d_color = GimpRGB { 1.0, 0.0, 0.0, 0.25 };
  return step;
}

TEST (SetFileUserdef, EveryArgumentTypeIsWrittenAndReadBack)
{
  manipulation_list steps;
  steps.push_back (blur3_step ());
  const std::string text = zorv_serialize_to_string (steps);
  // The line break in PARAM6 is written as a backslash and an n, while the semicolon stays as it
  // is, since the value is one text and not a list.
  EXPECT_EQ (text.substr (text.find ('[')),
             "[USERDEF0]\nprocedure=plug-in-blur3\nnum_params=8\nPARAM0=1\nPARAM1=NOT_USED\nPARAM2=NOT_USED\n"
             "PARAM3=2.5\nPARAM4=-5\nPARAM5=200\nPARAM6=a;b\\nc\nPARAM7=#ffff00000000\n");

  const manipulation_list back = read_set (text);
  ASSERT_EQ (back.size (), 1u);
  const auto &s = back[0]->get<userdef_settings> ();
  EXPECT_EQ (s.procedure, std::string ("plug-in-blur3"));
  ASSERT_EQ (s.params.size (), 8u);
  const GimpPDBArgType types[] = { GIMP_PDB_INT32, GIMP_PDB_IMAGE, GIMP_PDB_DRAWABLE, GIMP_PDB_FLOAT,
                                   GIMP_PDB_INT16, GIMP_PDB_INT8,  GIMP_PDB_STRING,   GIMP_PDB_COLOR };
  for (size_t i = 0; i < 8; i++)
    EXPECT_EQ (s.params[i].type, types[i]) << i;
  EXPECT_EQ (s.params[0].data.d_int32, 1);
  EXPECT_DOUBLE_EQ (s.params[3].data.d_float, 2.5);
  EXPECT_EQ (s.params[4].data.d_int16, -5);
  EXPECT_EQ (s.params[5].data.d_int8, 200);
  EXPECT_STREQ (s.params[6].data.d_string, "a;b\nc");
  const GimpRGB &red = s.params[7].data.d_color;
  EXPECT_DOUBLE_EQ (red.r, 1.0);
  EXPECT_DOUBLE_EQ (red.g, 0.0);
  EXPECT_DOUBLE_EQ (red.b, 0.0);
  // Not the 0.25 that the step held: alpha isn't written, and a colour read from a set is opaque.
  EXPECT_DOUBLE_EQ (red.a, 1.0);
}

TEST (SetFileUserdef, AbsentAndOversizedValues)
{
  // Unlike bad values of Zorv's own settings, bad arguments don't refuse the set. The step is kept
  // with all eight arguments, although only three are given and none of those fits.
  const manipulation_list steps = read_set ("[USERDEF0]\nprocedure=plug-in-blur3\nnum_params=8\n"
                                            "PARAM0=x\nPARAM4=70000\nPARAM5=300\n");
  ASSERT_EQ (steps.size (), 1u);
  const auto &s = steps[0]->get<userdef_settings> ();
  ASSERT_EQ (s.params.size (), 8u);
  EXPECT_EQ (s.params[0].data.d_int32, 0);
  // Only the low 16 bits are kept: 70000 - 65536 = 4464. The byte below goes the same way: 300 -
  // 256 = 44.
  EXPECT_EQ (s.params[4].data.d_int16, 4464);
  EXPECT_EQ (s.params[5].data.d_int8, 44);
  EXPECT_EQ (s.params[6].type, GIMP_PDB_STRING);
  // A string that isn't given is a null pointer, not an empty text. Code that uses string
  // arguments has to expect this.
  EXPECT_EQ (s.params[6].data.d_string, nullptr);
  EXPECT_DOUBLE_EQ (s.params[7].data.d_color.r, 0.0);
  // A colour that isn't given is opaque black.
  EXPECT_DOUBLE_EQ (s.params[7].data.d_color.a, 1.0);

  // A string that holds none is not written, and reads back as none.
  const std::string text = zorv_serialize_to_string (steps);
  EXPECT_EQ (text.find ("PARAM6"), std::string::npos) << text;
}

TEST (SetFileUserdef, StepWithoutProcedure)
{
  manipulation_list steps;
  steps.push_back (manipulation_userdef_new ());
  const std::string text = zorv_serialize_to_string (steps);
  EXPECT_EQ (text.substr (text.find ('[')), "[USERDEF0]\nnum_params=0\n");
  // Without a procedure the other keys mean nothing: even num_params=4 with a PARAM0 gives a step
  // without arguments. The missing name is no reason to drop the step either, so an unfinished one
  // survives saving and loading.
  for (const char *group : { "[USERDEF0]\nnum_params=0\n", "[USERDEF0]\n", "[USERDEF0]\nnum_params=4\nPARAM0=1\n" })
    {
      const manipulation_list back = read_set (group);
      ASSERT_EQ (back.size (), 1u) << group;
      EXPECT_FALSE (back[0]->get<userdef_settings> ().procedure.has_value ()) << group;
      EXPECT_TRUE (back[0]->get<userdef_settings> ().params.empty ()) << group;
    }
}

TEST (SetFileUserdef, GroupsAreNumberedInSetOrder)
{
  manipulation_list steps;
  steps.push_back (manipulation_userdef_new ());
  steps.push_back (manipulation_resize_new ());
  steps.push_back (blur3_step ());
  const std::string text = zorv_serialize_to_string (steps);
  // The numbers count other-procedure steps only, so the resize step between them takes none. A
  // group that isn't found gives npos, the largest value there is; asserting the last one is
  // enough, because a missing first or resize then fails one of the comparisons.
  const size_t first = text.find ("[USERDEF0]"), resize = text.find ("[RESIZE]"), second = text.find ("[USERDEF1]");
  ASSERT_NE (second, std::string::npos) << text;
  EXPECT_LT (first, resize);
  EXPECT_LT (resize, second);
  // Every save counts from 0 again.
  EXPECT_EQ (zorv_serialize_to_string (steps), text);

  const manipulation_list back = read_set (text);
  EXPECT_EQ (kinds_of (back), (std::vector<manipulation_type> { MANIP_USERDEF, MANIP_RESIZE, MANIP_USERDEF }));
  EXPECT_FALSE (back[0]->get<userdef_settings> ().procedure.has_value ());
  // The procedure comes back on the step behind the resize, so the arguments and names haven't
  // changed places between the two groups.
  EXPECT_EQ (back[2]->get<userdef_settings> ().procedure, std::string ("plug-in-blur3"));
}

TEST (SetFileUserdef, AcceptedProcedures)
{
  const struct
  {
    // stored is the name as the step keeps it, with hyphens even where the set has underscores.
    // The number in the group's name only has to be a number: 42 is read like 0, though the writer
    // would start again at 0.
    const char *name, *group, *stored;
    size_t num_params;
  } cases[] = {
    { "catalogue procedure", "[USERDEF0]\nprocedure=plug-in-blur3\nnum_params=8\n", "plug-in-blur3", 8 },
    { "underscore spelling", "[USERDEF0]\nprocedure=plug_in_blur3\nnum_params=8\n", "plug-in-blur3", 8 },
    { "saving procedure outside the catalogue", "[USERDEF0]\nprocedure=file_png_save\nnum_params=5\n",
      "file-png-save", 5 },
    { "any group number", "[USERDEF42]\nprocedure=plug-in-blur3\nnum_params=8\n", "plug-in-blur3", 8 },
  };
  for (const auto &c : cases)
    {
      const manipulation_list steps = read_set (c.group);
      ASSERT_EQ (steps.size (), 1u) << c.name;
      const auto &s = steps[0]->get<userdef_settings> ();
      EXPECT_EQ (s.procedure, std::string (c.stored)) << c.name;
      EXPECT_EQ (s.params.size (), c.num_params) << c.name;
    }
}

TEST (SetFileUserdef, RefusedGroupsAreDroppedAndNamed)
{
  const struct
  {
    // keys go below the group's header, and reason is what must follow "Ignoring USERDEF0: ". A
    // num_params that can't be read counts as 0 and is refused as that, whereas a missing one has
    // a message of its own. Arguments are counted from 0, as in the PARAM keys.
    const char *name, *keys, *reason;
  } cases[] = {
    { "unknown procedure", "procedure=plug-in-nowhere\nnum_params=1\n", "plug-in-nowhere is unknown to GIMP" },
    { "too few num_params", "procedure=plug-in-blur3\nnum_params=3\n", "plug-in-blur3 takes more than 3 arguments" },
    { "too many num_params", "procedure=plug-in-blur3\nnum_params=9\n", "plug-in-blur3 takes 8 arguments, not 9" },
    { "huge num_params", "procedure=plug-in-blur3\nnum_params=2147483647\n",
      "plug-in-blur3 takes 8 arguments, not 2147483647" },
    { "negative num_params", "procedure=plug-in-blur3\nnum_params=-1\n", "plug-in-blur3 with num_params -1" },
    { "unparseable num_params", "procedure=plug-in-blur3\nnum_params=eight\n", "plug-in-blur3 with num_params 0" },
    { "num_params missing", "procedure=plug-in-blur3\n", "plug-in-blur3 without num_params" },
    { "unreadable procedure name", "procedure=plug\\q\nnum_params=1\n", "its procedure name cannot be read" },
    { "argument type not accepted", "procedure=plug-in-layered\nnum_params=3\n",
      "argument 2 of plug-in-layered is of a type Zorv cannot supply" },
    { "Zorv itself", "procedure=plug-in-zorv\nnum_params=1\n", "plug-in-zorv is Zorv's own procedure" },
    { "Zorv itself, underscores", "procedure=plug_in_zorv\nnum_params=1\n", "plug-in-zorv is Zorv's own procedure" },
    { "not in the catalogue", "procedure=plug-in-hidden\nnum_params=3\n",
      "plug-in-hidden is not among the procedures Zorv offers" },
    { "code run from text", "procedure=plug-in-script-fu-eval\nnum_params=2\n",
      "plug-in-script-fu-eval may never run: it runs text as code" },
    { "interactive only", "procedure=plug-in-hands-on\nnum_params=3\n",
      "plug-in-hands-on may never run: it runs only interactively, waiting for a person" },
    { "reads a file named in the set", "procedure=plug-in-profile-reader\nnum_params=3\n",
      "plug-in-profile-reader may never run: its argument profile names a file, an address or code outside the "
      "image" },
    { "needs a person", "procedure=plug-in-animationplay\nnum_params=3\n",
      "plug-in-animationplay may never run: it opens a window and waits for a person" },
    { "saver Zorv doesn't know", "procedure=file-blind-save\nnum_params=3\n",
      "file-blind-save saves, but it is none of the savers Zorv knows to write their output file and no other" },
    { "known saver with arguments of another kind", "procedure=file-tga-save\nnum_params=5\n",
      "file-tga-save saves, but this GIMP's arguments of it are not the ones Zorv knows" },
    { "saver that writes a side file", "procedure=file-raw-save\nnum_params=5\n",
      "file-raw-save may never run: it writes a palette file beside its output, under a name of its own" },
  };
  for (const auto &c : cases)
    {
      // The refused group stands between two good ones. This shows that only it is dropped, and
      // that the reading goes on behind it.
      const std::string text = std::string ("[RESIZE]\n[USERDEF0]\n") + c.keys + "[CROP]\n";
      testing::internal::CaptureStdout ();
      const manipulation_list steps = read_set (text);
      const std::string out = testing::internal::GetCapturedStdout ();
      EXPECT_EQ (kinds_of (steps), (std::vector<manipulation_type> { MANIP_RESIZE, MANIP_CROP })) << c.name;
      // No report is passed, so the reason goes to standard output. It is searched for, not
      // compared with everything printed, and the line break at the end makes sure that the reason
      // is complete.
      EXPECT_NE (out.find (std::string ("Ignoring USERDEF0: ") + c.reason + "\n"), std::string::npos)
        << c.name << ": " << out;
    }
}

// The one check of an other-procedure step, as a run makes it: with the stored
// arguments, whose types must be GIMP's.
TEST (SetFileUserdef, StoredArgumentsMustHaveGimpsTypes)
{
  const fake_gimp gimp;
  const std::vector<pdb_param_info> &args = gimp.procedures.at ("plug-in-blur3");
  // The stored arguments are given GIMP's types one by one, so the first check must pass. nullopt
  // is the answer for a step that may run.
  gimp_param_array stored (args.size ());
  for (size_t i = 0; i < args.size (); i++)
    stored[i].type = args[i].type;
  EXPECT_EQ (userdef_rejection ("plug-in-blur3", 8, gimp.checks (), &stored), std::nullopt);

  // Argument 1 is an image in GIMP's list. The message gives the types as the numbers of GIMP's
  // enum, 13 for an image and 16 for a drawable, and counts arguments from 0.
  stored[1].type = GIMP_PDB_DRAWABLE;
  EXPECT_EQ (userdef_rejection ("plug-in-blur3", 8, gimp.checks (), &stored),
             std::string ("argument 1 of plug-in-blur3 is of type 13, the step holds type 16"));
  const gimp_param_array none;
  EXPECT_EQ (userdef_rejection ("plug-in-blur3", 0, gimp.checks (), &none),
             std::string ("plug-in-blur3 with num_params 0"));
}

// Without GIMP a set is only looked at: other-procedure steps keep their name,
// nothing is checked or printed, and such a step would never pass the check.
TEST (SetFileUserdef, UncheckedReadingKeepsNamesOnly)
{
  // The huge num_params must not lead to an array of that size: nothing is known about the
  // procedure, so no argument is kept. plug\q is a bad escape; its step stays, without a name.
  manipulation_list steps;
  testing::internal::CaptureStdout ();
  ASSERT_TRUE (zorv_parse_set ("[USERDEF0]\nprocedure=plug_in_nowhere\nnum_params=2147483647\nPARAM0=1\n"
                               "[USERDEF1]\nprocedure=plug\\q\n[USERDEF2]\nprocedure=plug-in-zorv\n[WATERMARK]\n",
                               steps, unchecked_procedures ()));
  EXPECT_EQ (testing::internal::GetCapturedStdout (), "");
  ASSERT_EQ (kinds_of (steps),
             (std::vector<manipulation_type> { MANIP_USERDEF, MANIP_USERDEF, MANIP_USERDEF, MANIP_WATERMARK }));
  const auto &nowhere = steps[0]->get<userdef_settings> ();
  // Even without a check the spelling is made canonical, so a name shown from an unchecked set
  // looks like one from a checked set.
  EXPECT_EQ (nowhere.procedure, std::string ("plug-in-nowhere"));
  EXPECT_TRUE (nowhere.params.empty ());
  EXPECT_FALSE (steps[1]->get<userdef_settings> ().procedure.has_value ());
  EXPECT_EQ (steps[2]->get<userdef_settings> ().procedure, std::string ("plug-in-zorv"));
  // The step was read without a check, so passing it to the real one has to give a reason against
  // it. Whoever reads a set this way must not run its steps before that.
  EXPECT_TRUE (userdef_rejection (*nowhere.procedure, 0, fake_gimp ().checks (), &nowhere.params).has_value ());
}

// The global set and files.

class SetFileOnDisk : public testing::Test
{
protected:
  void
  SetUp () override
  {
    // The list is global and outlives a single test, so steps left by another test would change
    // what is saved or counted here.
    zorv_selected_manipulations.clear ();
    dir_ = g_dir_make_tmp ("zorv-setfile-XXXXXX", nullptr);
    ASSERT_NE (dir_, nullptr);
  }

  void
  TearDown () override
  {
    zorv_selected_manipulations.clear ();
    // Last made first, so that folders are empty when their turn comes.
    for (auto file = files_.rbegin (); file != files_.rend (); ++file)
      g_remove (file->c_str ());
    // This works only on an empty folder. A test therefore has to name everything it makes in here
    // through path or write, or the folder stays behind.
    g_rmdir (dir_);
    g_free (dir_);
  }

  // Notes a name for removal and returns its full path without creating anything. A name that is
  // never created does no harm, since the result of the removal is ignored. A subfolder has to be
  // named before the files in it, because the removal goes backwards.
  std::string
  path (const char *name)
  {
    files_.push_back (std::string (dir_) + "/" + name);
    return files_.back ();
  }

  // Creates the file and notes it for removal through path. The length is passed along, so an
  // empty text gives an empty file.
  std::string
  write (const char *name, const std::string &text)
  {
    const std::string file = path (name);
    EXPECT_TRUE (g_file_set_contents (file.c_str (), text.data (), text.size (), nullptr));
    return file;
  }

  // Allocated by GLib in SetUp and freed in TearDown; the paths are copies and don't depend on it.
  gchar *dir_ = nullptr;
  // Kept in the order of naming, on which the removal of subfolders relies.
  std::vector<std::string> files_;
};

TEST_F (SetFileOnDisk, SavedSetLoadsBack)
{
  zorv_selected_manipulations = known_set ();
  const std::string file = path ("set.zorv");
  ASSERT_TRUE (zorv_serialize_to_file (file.c_str ()));
  gchar *contents = nullptr;
  ASSERT_TRUE (g_file_get_contents (file.c_str (), &contents, nullptr, nullptr));
  EXPECT_STREQ (contents, known_set_text);
  g_free (contents);

  zorv_selected_manipulations.clear ();
  // The list holds a step that the file doesn't have. After loading it must be gone: a loaded set
  // replaces the list and isn't added to it.
  zorv_append_manipulation (MANIP_SHARPBLUR);
  ASSERT_TRUE (zorv_deserialize_from_file (file.c_str ()));
  EXPECT_EQ (kinds_of (zorv_selected_manipulations),
             (std::vector<manipulation_type> { MANIP_RESIZE, MANIP_CROP, MANIP_CHANGEFORMAT, MANIP_RENAME,
                                               MANIP_WATERMARK }));
}

// A set travels with its files: paths under its folder are stored relative to
// it and read back from it; a file found only from the working folder is still
// used, with a warning.
TEST_F (SetFileOnDisk, RelativePathsBelongToTheSetsFolder)
{
  const std::string folder = dir_;
  // Named before the logo inside it, so that it is removed after the logo.
  g_mkdir (path ("sub").c_str (), 0700);
  const std::string logo = write ("sub/logo.png", "png");
  const std::string curves = write ("look.curves", "# GIMP");
  manipulation_list steps;
  steps.push_back (manipulation_watermark_new ());
  steps.back ()->get<watermark_settings> ().mode = 0;
  steps.back ()->get<watermark_settings> ().image_file = logo;
  steps.push_back (manipulation_color_new ());
  // This path lies outside the set's folder, so it has to be stored in full. The logo, which lies
  // inside, is stored as sub/logo.png.
  steps.back ()->get<color_settings> ().curve_file = std::string ("/usr/share/elsewhere.curves");
  const std::string set = path ("set.zorv");
  ASSERT_TRUE (zorv_serialize_to_file (steps, set.c_str ()));
  gchar *contents = nullptr;
  ASSERT_TRUE (g_file_get_contents (set.c_str (), &contents, nullptr, nullptr));
  const std::string text = contents;
  g_free (contents);
  // The line breaks around the text tie it to a whole line, so a longer path that merely ends the
  // same way doesn't pass.
  EXPECT_NE (text.find ("\nimage_file=sub/logo.png\n"), std::string::npos) << text;
  EXPECT_NE (text.find ("\ncurve_file=/usr/share/elsewhere.curves\n"), std::string::npos) << text;

  manipulation_list back;
  set_read_report report;
  ASSERT_TRUE (zorv_read_set_file (set.c_str (), back, fake_gimp ().checks (), &report));
  // The step must hold the full path again. A relative one would depend on the working folder at
  // the time the image is opened.
  EXPECT_EQ (back[0]->get<watermark_settings> ().image_file, logo);
  EXPECT_EQ (report.warnings, std::vector<std::string> ());

  // From another working folder that holds a file of that name, the one beside
  // the set still wins; a file only the working folder holds is used with a warning.
  gchar_ptr before (g_get_current_dir ());
  gchar_ptr elsewhere (g_dir_make_tmp ("zorv-cwd-XXXXXX", nullptr));
  const std::string elsewhere_folder = elsewhere.get ();
  ASSERT_TRUE (g_file_set_contents ((elsewhere_folder + "/look.curves").c_str (), "#", 1, nullptr));
  // look.curves now exists both beside the set and here, old.png only here. That gives one case
  // where the set's folder must win and one where the working folder is the last resort.
  ASSERT_TRUE (g_file_set_contents ((elsewhere_folder + "/old.png").c_str (), "#", 1, nullptr));
  ASSERT_EQ (g_chdir (elsewhere.get ()), 0);
  const std::string relative
    = write ("relative.zorv", "[COLOR]\ncurve_file=look.curves\n[WATERMARK]\nmode=false\nimage_file=old.png\n");
  manipulation_list found;
  set_read_report told;
  // The result is kept and asserted only after the cleaning up. The working folder belongs to the
  // whole process, and an assertion that failed here would leave the test with later ones running
  // in the wrong folder.
  const bool read = zorv_read_set_file (relative.c_str (), found, fake_gimp ().checks (), &told);
  g_chdir (before.get ());
  g_remove ((elsewhere_folder + "/look.curves").c_str ());
  g_remove ((elsewhere_folder + "/old.png").c_str ());
  g_rmdir (elsewhere.get ());
  ASSERT_TRUE (read);
  EXPECT_EQ (found[0]->get<color_settings> ().curve_file, curves);
  EXPECT_EQ (found[1]->get<watermark_settings> ().image_file, elsewhere_folder + "/old.png");
  // Only old.png is warned about, since look.curves was found beside the set. The line is 5: two
  // lines for [COLOR] and its key, then [WATERMARK], mode and image_file.
  EXPECT_EQ (told.warnings,
             std::vector<std::string> { "line 5: [WATERMARK] image_file=old.png is not in the set's folder " + folder
                                        + "; " + elsewhere_folder + "/old.png, found from the working folder, is used" });
}

TEST_F (SetFileOnDisk, WriteIntoAMissingFolderFails)
{
  // Saving doesn't create the folders on the way; it returns false. A null path is answered in the
  // same way and isn't passed on.
  EXPECT_FALSE (zorv_serialize_to_file ((std::string (dir_) + "/no/such/folder/set.zorv").c_str ()));
  EXPECT_FALSE (zorv_serialize_to_file (nullptr));
}

TEST_F (SetFileOnDisk, UnusablePathsLeaveTheSetUntouched)
{
  const std::string foreign = write ("foreign.zorv", "[PAINT]\nbrush=1\n");
  const std::string empty = write ("empty.zorv", "");
  // Opening a pipe for reading waits until someone writes to it. The reader has to turn it down
  // without waiting, and if it didn't, this test would hang and not fail.
  const std::string fifo = path ("fifo.zorv");
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  // Not named through path, since nothing is created there that would have to be removed.
  const std::string missing = std::string (dir_) + "/missing.zorv";
  const std::string folder = dir_;

  manipulation *step = zorv_append_manipulation (MANIP_SHARPBLUR);
  // The first two can be read but give no step; the other three are no regular files with a text.
  // In each case the step added before has to remain, the same object and not a copy.
  for (const std::string &file : { foreign, empty, fifo, missing, folder })
    {
      EXPECT_FALSE (zorv_deserialize_from_file (file.c_str ())) << file;
      ASSERT_EQ (zorv_selected_manipulations.size (), 1u) << file;
      EXPECT_EQ (zorv_selected_manipulations[0].get (), step) << file;
    }
  EXPECT_FALSE (zorv_deserialize_from_file (nullptr));
}

// Conversions at the edges of their ranges.

TEST (SetFileNumbers, TruncationToInteger)
{
  // The fraction is cut off towards zero, so -3.9 gives -3 and not -4. Values beyond the range
  // stop at its ends, and NaN gives 0. A plain cast would have no defined result for these in C++,
  // so they have to be caught before it.
  const struct
  {
    double value;
    gint32 expected;
  } cases[] = {
    { 72.0, 72 },        { 300.7, 300 },      { -3.9, -3 },         { 0.999, 0 },
    { 1e300, G_MAXINT32 }, { -1e300, G_MININT32 }, { NAN, 0 },       { INFINITY, G_MAXINT32 },
    { 2147483647.5, G_MAXINT32 }, { -2147483648.5, G_MININT32 },
  };
  for (const auto &c : cases)
    EXPECT_EQ (truncate_to_gint32 (c.value), c.expected) << c.value;
}

TEST (SetFileNumbers, NarrowingToFloat)
{
  EXPECT_FLOAT_EQ (narrow_to_float (1.5), 1.5f);
  // 1e300 is far beyond the largest float, about 3.4e38, so it becomes infinity with its sign
  // kept.
  EXPECT_EQ (narrow_to_float (1e300), INFINITY);
  EXPECT_EQ (narrow_to_float (-1e300), -INFINITY);
  // NaN is unequal even to itself, so a comparison with EXPECT_EQ would fail here for the right
  // result.
  EXPECT_TRUE (std::isnan (narrow_to_float (NAN)));
}

// Channels are scaled to 65535 and cut, not rounded: 0.5 gives 32767.5 and so 7fff, 0.25 gives
// 16383.75 and so 3fff. Values outside 0 to 1 are moved to the nearer end, and NaN becomes 0.
// Alpha has no place in the text.
TEST (SetFileNumbers, ColourArguments)
{
  const struct
  {
    GimpRGB color;
    const char *text;
  } cases[] = {
    { { 1.0, 0.0, 0.0, 1.0 }, "#ffff00000000" },
    { { 0.5, 0.25, 1.0, 0.0 }, "#7fff3fffffff" },
    { { -0.5, 2.0, NAN, 1.0 }, "#0000ffff0000" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (color_param_to_string (c.color), c.text);

  const GimpRGB back = color_param_from_string ("#7fff3fffffff");
  // The way back divides by 65535, so the 0.5 written above returns as 32767 / 65535, a little
  // less than 0.5. Writing it again gives the same digits, which keeps a set stable when it is
  // saved repeatedly.
  EXPECT_DOUBLE_EQ (back.r, 32767 / 65535.0);
  EXPECT_DOUBLE_EQ (back.g, 16383 / 65535.0);
  EXPECT_DOUBLE_EQ (back.b, 1.0);
  EXPECT_DOUBLE_EQ (back.a, 1.0);
  // A text that is no colour gives opaque black for a procedure's argument. This differs from the
  // colours of Zorv's own steps, where it refuses the set.
  const GimpRGB bad = color_param_from_string ("not a colour");
  EXPECT_DOUBLE_EQ (bad.r + bad.g + bad.b, 0.0);
  EXPECT_DOUBLE_EQ (bad.a, 1.0);
}

TEST (SetFileNumbers, CanonicalProcedureNames)
{
  // Each underscore becomes a hyphen, also in a name that mixes the two, and a name already in
  // this form stays as it is. Names have to go through this before they are compared, so that one
  // procedure doesn't pass for two.
  EXPECT_EQ (canonical_procedure_name ("plug_in_gauss"), "plug-in-gauss");
  EXPECT_EQ (canonical_procedure_name ("file-png_save"), "file-png-save");
  EXPECT_EQ (canonical_procedure_name ("gimp-invert"), "gimp-invert");
}

} // namespace
