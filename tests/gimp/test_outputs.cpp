// Outputs checked on disk, pixel by pixel: GIF frames with the padding and the
// watermark, indexed inputs that get colours their palette lacks, transparency in
// formats without alpha, and the files a failed save or a full disk leaves.
#include "engine/engine.hpp"
#include "engine/operations.hpp"
#include "util/output-files.hpp"
#include "util/strings.hpp"
#include "engine-runs.hpp"
#include "imagemagick.hpp"
#include "test-mounts.hpp"

#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <libgimp/gimp.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rgba = std::array<int, 4>;

// The names in folder that are Zorv's temporaries.
std::vector<std::string>
temporaries_in (const std::string &folder)
{
  // A folder that can't be opened leaves dir null, so the loop never runs and the list comes back
  // empty. The name g_dir_read_name returns belongs to dir and lasts only until the next read, so
  // the list takes a copy of it.
  std::vector<std::string> names;
  GDir *dir = g_dir_open (folder.c_str (), 0, nullptr);
  while (const gchar *name = dir ? g_dir_read_name (dir) : nullptr)
    if (is_temporary_name (name))
      names.push_back (name);
  if (dir)
    g_dir_close (dir);
  return names;
}

// The frames of an image file as a viewer shows them (ImageMagick coalesces an
// animation), each RGBA row by row.
struct frames
{
  // The size the caller expects, not one read from the file. at() needs the width to find the
  // start of a row.
  int width = 0, height = 0;
  // One buffer for each frame, width * height * 4 bytes long, with no gap between rows.
  std::vector<std::vector<guint8>> pixels;

  rgba at (size_t frame, int x, int y) const
  {
    // Four bytes a pixel: in a frame 40 wide, (20, 20) starts at byte (20 * 40 + 20) * 4 = 3280.
    // Both at() calls throw std::out_of_range for a missing frame or an offset past the end, so
    // the tests assert the frame count before they look at pixels.
    const guint8 *p = &pixels.at (frame).at ((static_cast<size_t> (y) * width + x) * 4);
    // A pixel that is not there has no colour worth comparing.
    if (p[3] == 0)
      return { 0, 0, 0, 0 };
    return { p[0], p[1], p[2], p[3] };
  }
};

// Has ImageMagick write the frames as raw RGBA, one after the other, and cuts the bytes into
// pieces of width * height * 4. Raw data carries no size, so the caller must pass the one it
// expects. The number of pieces is the frame count the tests check: 19200 bytes at 40x40 are three
// frames of 6400.
frames
frames_of (const std::string &path, int width, int height)
{
  // The raw file lies beside the image and is removed once read, so it isn't left among the
  // outputs.
  const std::string raw = path + ".rgba";
  // -coalesce redraws each frame as the full canvas, with what the frames before it leave in
  // place. Without it an optimised GIF would give patches of differing sizes, and the cutting
  // below would go wrong. -depth 8 makes each channel one byte.
  convert ({ path, "-coalesce", "-depth", "8", "rgba:" + raw });
  const std::string bytes = read_all (raw);
  g_unlink (raw.c_str ());
  frames result;
  result.width = width;
  result.height = height;
  // The cast comes first so that the product is computed as size_t and not as int.
  const size_t frame_size = static_cast<size_t> (width) * height * 4;
  // A frame size of 0 would never move start forward, so it ends the loop at once. Bytes at the
  // end that don't fill a whole frame are dropped.
  for (size_t start = 0; frame_size && start + frame_size <= bytes.size (); start += frame_size)
    result.pixels.emplace_back (bytes.begin () + start, bytes.begin () + start + frame_size);
  return result;
}

// Compares channel by channel, alpha included, and the tolerance itself still passes: with 24, a
// difference of 24 is near and 25 is not. A clear pixel is therefore not near an opaque one at the
// tolerances used here, whatever their colours.
bool
near (const rgba &pixel, const rgba &expected, int tolerance = 24)
{
  for (size_t i = 0; i < 4; i++)
    if (std::abs (pixel[i] - expected[i]) > tolerance)
      return false;
  return true;
}

std::string
describe (const rgba &p)
{
  return "(" + std::to_string (p[0]) + "," + std::to_string (p[1]) + "," + std::to_string (p[2]) + ","
         + std::to_string (p[3]) + ")";
}

// Appends a resize step and returns a reference to its settings, so a caller can still change one
// before the run, as the alpha channel test does with the padding's alpha. With these modes the
// tests expect the picture unscaled in the middle: 40x40 on 80x40 fills columns 20 to 59 and
// leaves 20 columns of padding on either side.
resize_settings &
pad_to (int width, int height, rgb16 color)
{
  resize_settings &s = zorv_append_manipulation (MANIP_RESIZE)->get<resize_settings> ();
  s.resize_mode = 1;
  s.stretch_mode = 2;
  s.new_w_px = width;
  s.new_h_px = height;
  s.padding_color = color;
  // Opaque on the 16-bit scale; 0 makes the padding clear.
  s.padding_color_alpha = 65535;
  return s;
}

// Appends a watermark step that draws an image file, with opacity in percent. With this position
// and edge distance the tests look for a 10x10 mark at (6, 6) and expect the pixels at (20, 20)
// and (30, 30) untouched by it.
watermark_settings &
image_mark (const std::string &file, float opacity)
{
  watermark_settings &s = zorv_append_manipulation (MANIP_WATERMARK)->get<watermark_settings> ();
  s.mode = 0;
  s.image_file = file;
  s.image_sizemode = 0;
  s.opacity = opacity;
  s.position = 0;
  s.edge_distance = 2;
  return s;
}

// Settings take 16 bits a channel while pixels read back have 8, so blue_color is what goes into a
// step and blue is what must come out.
const rgb16 blue_color = { 0, 0, 65535 };
const rgb16 red_color = { 65535, 0, 0 };
// lime is full green, as in ImageMagick's colour names, where "green" is only (0, 128, 0).
const rgba red = { 255, 0, 0, 255 }, lime = { 0, 255, 0, 255 }, blue = { 0, 0, 255, 255 };
const rgba magenta = { 255, 0, 255, 255 }, white = { 255, 255, 255, 255 };

// The selected steps are one global list that zorv_run_batch works from. Clearing it on both sides
// of a test keeps the steps of one test out of the next. A test that does several runs must also
// clear the list between them, since SetUp runs once per test and not once per round.
class Outputs : public testing::Test
{
protected:
  void SetUp () override { zorv_selected_manipulations.clear (); }
  void TearDown () override { zorv_selected_manipulations.clear (); }
};

// Inputs: a still picture, an animation of three whole frames, one whose later
// frames are small patches added onto the first (as optimised GIFs are), and one
// whose frames are patches on nothing, each cleared before the next.
struct gif_input
{
  const char *name;
  std::string path;
  // Serves as the expected count for the output too: a run to GIF may neither merge frames nor
  // drop them.
  size_t frame_count;
  std::vector<rgba> centres;    // the colour at (20, 20) of each frame as shown
  std::vector<rgba> corners;    // and near its corners
  std::vector<rgba> padded_corners;     // there, on padding
};

// Writes the four inputs into the folder in and returns them with the colours a viewer shows. The
// patches cover only 15 to 25 in both directions, so (20, 20) tells the frames apart while the
// corners tell what lies beneath a patch. The files are written anew on each call.
std::vector<gif_input>
gif_inputs (const std::string &in)
{
  const std::string still = in + "/still.png", whole = in + "/whole.gif", patched = in + "/patched.gif";
  convert ({ "-size", "40x40", "xc:red", still });
  convert ({ "-size", "40x40", "xc:red", "xc:lime", "xc:blue", "-loop", "0", whole });
  // Frame 1 red, then a lime and a blue patch over the centre; the corners stay red.
  convert ({ "-size", "40x40", "xc:red", "(", "-clone", "0", "-fill", "lime", "-draw", "rectangle 15,15 25,25", ")",
             "(", "-clone", "0", "-fill", "blue", "-draw", "rectangle 15,15 25,25", ")", "-loop", "0", "-layers",
             "OptimizeFrame", patched });
  const std::string replaced = in + "/replaced.gif";
  // -dispose stands before the images because ImageMagick applies it to those read after it.
  // Background clears a frame before the next is drawn, so no patch shows through from an earlier
  // frame.
  std::vector<std::string> args = { "-dispose", "Background", "-loop", "0" };
  // Each colour adds one parenthesised group, in which a clear canvas gets one patch. The
  // parentheses make a separate image of each, so a patch isn't drawn onto the frames before it.
  for (const char *colour : { "red", "lime", "blue" })
    args.insert (args.end (), { "(", "-size", "40x40", "xc:none", "-fill", colour, "-draw", "rectangle 15,15 25,25",
                                ")" });
  args.push_back (replaced);
  convert (args);
  // The same zeros that frames::at returns for a clear pixel, so clear corners compare equal
  // whatever colour the file stores under them.
  const rgba none = { 0, 0, 0, 0 };
  // The corners of the last two inputs differ: patched frames keep the red of the first frame,
  // while replaced frames have nothing there. On padding, that nothing must show the padding, so
  // its padded corners are blue and hold only for runs that pad with blue_color.
  return { { "still", still, 1, { red }, { red }, { red } },
           { "whole frames", whole, 3, { red, lime, blue }, { red, lime, blue }, { red, lime, blue } },
           { "patched frames", patched, 3, { red, lime, blue }, { red, red, red }, { red, red, red } },
           { "replaced frames", replaced, 3, { red, lime, blue }, { none, none, none }, { blue, blue, blue } } };
}

// over drawn at half opacity onto under, as GIMP mixes them: in linear light.
rgba
half_over (const rgba &over, const rgba &under)
{
  // The sRGB curve from a stored value to linear light, with its straight part near black.
  const auto linear = [] (int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
  };
  // The way back, rounded to the nearest whole value.
  const auto gamma = [] (double v) {
    return static_cast<int> (std::lround (255.0 * (v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow (v, 1 / 2.4) - 0.055)));
  };
  // Alpha is fixed at opaque, so under must be an opaque colour. Magenta over red: red is 255 in
  // both and stays 255, green stays 0, and blue is (1 + 0) / 2 = 0.5 in linear light, which comes
  // back as 188. A mean of the stored values would give about 128, beyond the tolerance of near.
  rgba mixed = { 0, 0, 0, 255 };
  for (size_t i = 0; i < 3; i++)
    mixed[i] = gamma ((linear (over[i]) + linear (under[i])) / 2);
  return mixed;
}

// Marks each input at full and at half opacity, saves it as GIF and looks at three points of each
// frame: one under the mark, one in the corner area and one at the centre. Half opacity is the
// case that shows a mark drawn twice, since a second opaque mark over the first looks the same.
TEST_F (Outputs, GifFramesEachCarryTheWatermark)
{
  const std::string in = work_folder ("gif-mark/in");
  const std::string mark = in + "/mark.png";
  convert ({ "-size", "10x10", "xc:magenta", mark });
  for (float opacity : { 100.0f, 50.0f })
    for (const gif_input &input : gif_inputs (in))
      {
        // Half a mark over nothing has no one colour in a GIF.
        if (opacity < 100.0f && input.corners[0][3] == 0)
          continue;
        // The settings of the round before would otherwise stay in the list, and this run would
        // draw two marks.
        zorv_selected_manipulations.clear ();
        image_mark (mark, opacity);
        change_format_to (FORMAT_GIF);
        const std::string out = work_folder ("gif-mark/out");
        recording_host host;
        // zorv_run_batch returns how many files failed, so 0 means the output was written.
        ASSERT_EQ (zorv_run_batch (host, options_for ({ input.path }, out, OVERWRITE_ALWAYS)), 0) << input.name;
        const std::string gif = host.results.at (0).output;
        const std::string label = std::string (input.name) + " at " + std::to_string (int (opacity)) + "%";
        EXPECT_EQ (load_back (gif).layers, static_cast<int> (input.frame_count)) << label;

        const frames shown = frames_of (gif, 40, 40);
        // An assertion that ends the test, because the loop below reads the frames by index.
        ASSERT_EQ (shown.pixels.size (), input.frame_count) << label;
        // The mark over each frame once, never again over a mark a frame before drew.
        for (size_t f = 0; f < input.frame_count; f++)
          {
            // The mark lies in the corner area, outside the patch, so the corner colour is what it
            // covers. Over red, one half mark gives blue 188, while two on top of each other would
            // give 225. That is 37 away, more than the 24 near allows.
            const rgba marked = opacity == 100.0f ? magenta : half_over (magenta, input.corners[f]);
            EXPECT_TRUE (near (shown.at (f, 6, 6), marked)) << label << " frame " << f << describe (shown.at (f, 6, 6));
            // Outside both the mark and the patch, so this point shows what the frame keeps from
            // earlier ones.
            EXPECT_TRUE (near (shown.at (f, 30, 30), input.corners[f])) << label << " frame " << f;
            EXPECT_TRUE (near (shown.at (f, 20, 20), input.centres[f])) << label << " frame " << f;
          }
      }
}

// Pads each input from 40x40 to 80x40 and checks that padding, corner and centre are right in each
// frame. Padding put only under the first frame would be lost or show wrongly where frames replace
// each other, which is what the replaced input brings out.
TEST_F (Outputs, GifFramesEachSitOnThePadding)
{
  const std::string in = work_folder ("gif-pad/in");
  for (const gif_input &input : gif_inputs (in))
    {
      zorv_selected_manipulations.clear ();
      pad_to (80, 40, blue_color);
      change_format_to (FORMAT_GIF);
      const std::string out = work_folder ("gif-pad/out");
      recording_host host;
      ASSERT_EQ (zorv_run_batch (host, options_for ({ input.path }, out, OVERWRITE_ALWAYS)), 0) << input.name;
      const std::string gif = host.results.at (0).output;
      const loaded back = load_back (gif);
      EXPECT_EQ (back.layers, static_cast<int> (input.frame_count)) << input.name;
      EXPECT_EQ (back.width, 80);

      const frames shown = frames_of (gif, 80, 40);
      ASSERT_EQ (shown.pixels.size (), input.frame_count) << input.name;
      for (size_t f = 0; f < input.frame_count; f++)
        {
          // The padding covers columns 0 to 19 and 60 to 79, so 5 and 75 lie well inside it.
          EXPECT_TRUE (near (shown.at (f, 5, 20), blue)) << input.name << " frame " << f;
          EXPECT_TRUE (near (shown.at (f, 75, 20), blue)) << input.name << " frame " << f;
          // Point (2, 2) of the picture, moved right by the 20 columns of padding. Where the input
          // is clear there, the padding must show.
          EXPECT_TRUE (near (shown.at (f, 22, 2), input.padded_corners[f])) << input.name << " frame " << f;
          // Point (20, 20) of the picture, moved by the same 20 columns.
          EXPECT_TRUE (near (shown.at (f, 40, 20), input.centres[f])) << input.name << " frame " << f;
        }
    }

  // Without a change of format a GIF stays a GIF, and an animation stays one.
  zorv_selected_manipulations.clear ();
  pad_to (80, 40, blue_color);
  const std::string plain = work_folder ("gif-pad/plain");
  recording_host host;
  // whole.gif is still there from the gif_inputs call above, which therefore has to come first.
  ASSERT_EQ (zorv_run_batch (host, options_for ({ in + "/whole.gif" }, plain, OVERWRITE_ALWAYS)), 0);
  EXPECT_EQ (load_back (plain + "/whole.gif").layers, 3);
  EXPECT_EQ (frames_of (plain + "/whole.gif", 80, 40).pixels.size (), 3u);
}

// Indexed inputs in grey and white only: blue padding and red text must come out
// blue and red, and the output keeps a palette.
TEST_F (Outputs, IndexedInputsTakeColoursTheirPaletteLacks)
{
  // Pads both inputs with blue and writes red text on them. The inputs hold neither colour, so a
  // step that picked the nearest entry of the old palette would give grey or white instead.
  const std::string in = work_folder ("indexed/in");
  const std::string gif = in + "/grey.gif", png = in + "/grey.png";
  // The png8: prefix makes ImageMagick write a palette PNG. It is part of the argument only, and
  // the file is still named grey.png.
  for (const std::string &path : { gif, std::string ("png8:") + png })
    convert ({ "-size", "60x40", "xc:grey", "-fill", "white", "-draw", "rectangle 0,20 59,39", path });
  // Makes sure the PNG really has a palette; with an RGB input the test would prove nothing about
  // indexed images.
  ASSERT_EQ (load_back (png).type, GIMP_INDEXED);

  for (const std::string &input : { gif, png })
    {
      zorv_selected_manipulations.clear ();
      // From 60 to 100 columns leaves 20 of padding on each side, with the picture in columns 20
      // to 79.
      pad_to (100, 40, blue_color);
      watermark_settings &mark = zorv_append_manipulation (MANIP_WATERMARK)->get<watermark_settings> ();
      mark.mode = 1;
      mark.text = "MMMM";
      // Pango returns a newly allocated description, and font takes ownership of it here.
      mark.font.reset (pango_font_description_from_string ("Sans Bold 24px"));
      mark.color = red_color;
      mark.position = 4;
      const std::string out = work_folder ("indexed/out");
      recording_host host;
      ASSERT_EQ (zorv_run_batch (host, options_for ({ input }, out, OVERWRITE_ALWAYS)), 0) << input;
      const std::string output = host.results.at (0).output;
      EXPECT_EQ (load_back (output).type, GIMP_INDEXED) << output;

      const frames shown = frames_of (output, 100, 40);
      ASSERT_EQ (shown.pixels.size (), 1u) << output;
      // A tighter tolerance than the default, since padding is one flat colour. The points (3, 10)
      // and (96, 30) lie in the left and the right padding.
      EXPECT_TRUE (near (shown.at (0, 3, 10), blue, 8)) << output << describe (shown.at (0, 3, 10));
      EXPECT_TRUE (near (shown.at (0, 96, 30), blue, 8)) << output;
      // Counts red pixels over the picture's 60 columns and 40 rows, as near gives 1 or 0 for
      // each. The exact place of a letter depends on the font and its edges mix with the
      // background, so one fixed point would be a poor test. More than 40 of the 2400 must be red.
      int reds = 0;
      for (int y = 0; y < 40; y++)
        for (int x = 20; x < 80; x++)
          reds += near (shown.at (0, x, y), red, 40);
      EXPECT_GT (reds, 40) << output;
    }
}

// Runs one cut-out through formats with and without alpha. Point (2, 2) is clear in the input and
// must be white or stay clear, depending on the format; point (20, 15) lies inside the red
// rectangle and must stay red in each.
TEST_F (Outputs, TransparencyGoesOntoWhiteOnlyWhereTheFormatHasNoAlpha)
{
  const std::string in = work_folder ("alpha/in");
  const std::string input = in + "/cutout.png";
  convert ({ "-size", "40x30", "xc:none", "-fill", "red", "-draw", "rectangle 10,10 29,19", "png32:" + input });

  const struct
  {
    gint32 format;
    const char *extension;
    // The expected colour at (2, 2), where the input is clear.
    rgba corner;
    // JPEG is lossy, so its white may be off by 3. The other formats have to match exactly.
    int tolerance;
  } cases[] = {
    { FORMAT_JPEG, "jpg", white, 3 },
    { FORMAT_BMP, "bmp", white, 0 },
    { FORMAT_PNG, "png", { 0, 0, 0, 0 }, 0 },
    { FORMAT_TIFF, "tiff", { 0, 0, 0, 0 }, 0 },
    { -1, "png", { 0, 0, 0, 0 }, 0 },     // the plain save keeps the input's format
  };
  for (const auto &c : cases)
    {
      zorv_selected_manipulations.clear ();
      // With -1 no step is added at all, so the run goes with an empty list.
      if (c.format >= 0)
        change_format_to (c.format);
      // The format number is part of the folder name because two cases share the extension png and
      // would otherwise write to the same folder.
      const std::string out = work_folder (std::string ("alpha/") + c.extension + std::to_string (c.format));
      recording_host host;
      ASSERT_EQ (zorv_run_batch (host, options_for ({ input }, out, OVERWRITE_ALWAYS)), 0) << c.extension;
      // The name is put together here and not taken from the result, so the test also covers the
      // extension each format gets.
      const std::string output = out + "/cutout." + c.extension;
      const frames shown = frames_of (output, 40, 30);
      ASSERT_EQ (shown.pixels.size (), 1u) << output;
      EXPECT_TRUE (near (shown.at (0, 2, 2), c.corner, c.tolerance)) << output << describe (shown.at (0, 2, 2));
      EXPECT_TRUE (near (shown.at (0, 20, 15), red, 8)) << output;
    }
}

// ImageMagick's word for whether an image file has an alpha channel.
std::string
alpha_of (const std::string &path)
{
  // The tables compare this text as it stands, "True" or "False".
  return identify ("%A", path);
}

// Saves opaque and cut-out inputs with different steps and compares ImageMagick's verdict on the
// alpha channel. An opaque watermark or opaque padding must not leave a channel behind in the
// file, while clear padding or a clear input must.
TEST_F (Outputs, AnAlphaChannelOnlyWhereTheInputHadOneOrAStepMadeTransparency)
{
  const std::string in = work_folder ("opaque/in");
  const std::string jpeg = in + "/photo.jpg", png = in + "/flat.png", cutout = in + "/cutout.png";
  const std::string mark = in + "/mark.png";
  convert ({ "-size", "40x30", "gradient:orange-navy", jpeg });
  // png24: writes no alpha channel and png32: always writes one. The mark is therefore opaque but
  // has a channel, which must not carry over into an opaque output.
  convert ({ "-size", "40x30", "xc:teal", "png24:" + png });
  convert ({ "-size", "40x30", "xc:none", "-fill", "red", "-draw", "rectangle 10,10 29,19", "png32:" + cutout });
  convert ({ "-size", "6x6", "xc:magenta", "png32:" + mark });

  // The one step that a case adds before the change of format.
  enum extra_step { NONE, MARK, CLEAR_PADDING, OPAQUE_PADDING };
  const struct
  {
    const char *name;
    std::string input;
    gint32 format;              // -1: the plain save
    extra_step step;
    const char *alpha;
  } cases[] = {
    { "JPEG to PNG", jpeg, FORMAT_PNG, NONE, "False" },
    { "JPEG to TIFF", jpeg, FORMAT_TIFF, NONE, "False" },
    { "JPEG to WebP", jpeg, FORMAT_WEBP, NONE, "False" },
    { "JPEG to GIF", jpeg, FORMAT_GIF, NONE, "False" },
    { "JPEG to PNG with a watermark", jpeg, FORMAT_PNG, MARK, "False" },
    { "JPEG to PNG with opaque padding", jpeg, FORMAT_PNG, OPAQUE_PADDING, "False" },
    { "opaque PNG kept as PNG", png, -1, MARK, "False" },
    { "JPEG to PNG with transparent padding", jpeg, FORMAT_PNG, CLEAR_PADDING, "True" },
    { "JPEG to TIFF with transparent padding", jpeg, FORMAT_TIFF, CLEAR_PADDING, "True" },
    { "cut-out PNG to TIFF", cutout, FORMAT_TIFF, NONE, "True" },
    { "cut-out PNG to WebP", cutout, FORMAT_WEBP, NONE, "True" },
  };
  for (const auto &c : cases)
    {
      zorv_selected_manipulations.clear ();
      // Going from 40 to 60 columns leaves 10 on each side for the padding. pad_to sets it opaque,
      // and the returned reference lets CLEAR_PADDING make it clear.
      if (c.step == CLEAR_PADDING || c.step == OPAQUE_PADDING)
        pad_to (60, 30, blue_color).padding_color_alpha = c.step == CLEAR_PADDING ? 0 : 65535;
      if (c.step == MARK)
        image_mark (mark, 100.0f);
      if (c.format >= 0)
        change_format_to (c.format);
      const std::string out = work_folder (std::string ("opaque/out/") + c.name);
      recording_host host;
      ASSERT_EQ (zorv_run_batch (host, options_for ({ c.input }, out, OVERWRITE_ALWAYS)), 0) << c.name;
      const std::string output = host.results.at (0).output;
      EXPECT_EQ (alpha_of (output), c.alpha) << c.name;
      EXPECT_TRUE (host.results.at (0).warnings.empty ()) << c.name;
    }
}

// Four flat sRGB colours stored as Adobe RGB values with the Adobe RGB profile.
const std::array<rgba, 4> flat_colours = { { { 200, 50, 50, 255 }, { 50, 180, 60, 255 }, { 40, 60, 200, 255 },
                                             { 230, 200, 40, 255 } } };

// Saves one picture in Adobe RGB to six formats. Where the profile goes along, the stored numbers
// must stay as they were. Where it can't, they must be converted to sRGB, or a viewer would take
// Adobe RGB numbers for sRGB and show other colours.
TEST_F (Outputs, ColoursOfAnotherColourSpaceStayWhereTheFileCantCarryItsProfile)
{
  const std::string in = work_folder ("profile/in");
  const std::string tagged = in + "/adobe.png";
  std::vector<std::string> args = { "-size", "10x10" };
  for (const rgba &c : flat_colours)
    args.push_back ("xc:rgb(" + std::to_string (c[0]) + "," + std::to_string (c[1]) + "," + std::to_string (c[2])
                    + ")");
  const std::string icc = "/usr/share/color/icc/ghostscript/";
  // +append sets the four 10x10 patches side by side into a 40x10 picture. The first -profile only
  // tags the untagged picture as sRGB; the second converts it to Adobe RGB and embeds that
  // profile. With one -profile alone the numbers would stay as they are.
  args.insert (args.end (), { "+append", "+repage", "-profile", icc + "srgb.icc", "-profile", icc + "a98.icc", "-depth", "8",
                              "png24:" + tagged });
  convert (args);
  // The raw numbers of the input, with no profile applied, kept as the expected values for the
  // formats that carry the profile.
  const frames stored = frames_of (tagged, 40, 10);
  ASSERT_EQ (stored.pixels.size (), 1u);
  // Guards the test itself: if the conversion hadn't moved the numbers, both expectations below
  // would be the same and a missing conversion would pass.
  ASSERT_FALSE (near (stored.at (0, 5, 5), flat_colours[0], 10)) << "the fixture holds Adobe RGB values";

  const struct
  {
    gint32 format;
    const char *extension;
    bool keeps_profile;
  } cases[] = {
    { FORMAT_GIF, "gif", false },  { FORMAT_BMP, "bmp", false },  { FORMAT_ICO, "ico", false },
    { FORMAT_PNG, "png", true },   { FORMAT_JPEG, "jpg", true },  { FORMAT_TIFF, "tiff", true },
  };
  for (const auto &c : cases)
    {
      zorv_selected_manipulations.clear ();
      change_format_to (c.format);
      const std::string out = work_folder (std::string ("profile/out-") + c.extension);
      recording_host host;
      ASSERT_EQ (zorv_run_batch (host, options_for ({ tagged }, out, OVERWRITE_ALWAYS)), 0) << c.extension;
      const std::string output = host.results.at (0).output;
      const frames shown = frames_of (output, 40, 10);
      ASSERT_EQ (shown.pixels.size (), 1u) << output;
      // The property comes out empty when the file has no ICC profile.
      const bool has_profile = !identify ("%[profile:icc]", output).empty ();
      EXPECT_EQ (has_profile, c.keeps_profile) << output;
      for (size_t i = 0; i < flat_colours.size (); i++)
        {
          // The middle column of patch i: patch 2 covers columns 20 to 29 and is read at 25.
          const int x = static_cast<int> (i) * 10 + 5;
          // Without its profile the file must hold the sRGB colours; with it, the values as they were.
          const rgba expected = c.keeps_profile ? stored.at (0, x, 5) : flat_colours[i];
          EXPECT_TRUE (near (shown.at (0, x, 5), expected, 4))
            << output << " colour " << i << describe (shown.at (0, x, 5)) << " for " << describe (expected);
        }
    }
}

// Saves a TIFF of two pages and a GIF of three frames to formats that hold one picture or several.
// It checks how many pictures come out, that the first is the red one, and that a warning appears
// just where something was left out.
TEST_F (Outputs, ASingleImageFormatTakesTheFirstPageAndSaysHowManyWereLeftOut)
{
  const std::string in = work_folder ("pages/in");
  const std::string tiff = in + "/two.tif", gif = in + "/three.gif";
  convert ({ "-size", "20x10", "xc:red", "xc:blue", tiff });
  convert ({ "-size", "20x10", "xc:red", "xc:lime", "xc:blue", "-loop", "0", gif });

  const struct
  {
    const char *name;
    std::string input;
    gint32 format;
    // How many pictures of 20x10 the output must hold.
    size_t frames;
    const char *left_out;       // "" when nothing is
  } cases[] = {
    { "TIFF to JPEG", tiff, FORMAT_JPEG, 1, "2 pages or frames was saved; 1 was left out" },
    { "TIFF kept as TIFF", tiff, -1, 1, "2 pages or frames was saved; 1 was left out" },
    { "GIF to PNG", gif, FORMAT_PNG, 1, "3 pages or frames was saved; 2 were left out" },
    { "TIFF to GIF", tiff, FORMAT_GIF, 2, "" },
    { "GIF kept as GIF", gif, -1, 3, "" },
  };
  for (const auto &c : cases)
    {
      zorv_selected_manipulations.clear ();
      if (c.format >= 0)
        change_format_to (c.format);
      const std::string out = work_folder (std::string ("pages/out/") + c.name);
      recording_host host;
      ASSERT_EQ (zorv_run_batch (host, options_for ({ c.input }, out, OVERWRITE_ALWAYS)), 0) << c.name;
      const file_result &result = host.results.at (0);
      // The pictures of the full size: GIMP adds a thumbnail to a TIFF.
      const std::string sizes = identify ("%wx%h,", result.output);
      size_t pictures = 0;
      // Searching on from at + 1 moves past the match just counted; from at itself, the same one
      // would be found forever.
      for (size_t at = sizes.find ("20x10,"); at != std::string::npos; at = sizes.find ("20x10,", at + 1))
        pictures++;
      EXPECT_EQ (pictures, c.frames) << c.name << ": " << sizes;
      // ImageMagick reads the suffix [0] as the first picture of the file, so later pages and a
      // thumbnail stay out of the raw data.
      const frames shown = frames_of (result.output + "[0]", 20, 10);
      ASSERT_FALSE (shown.pixels.empty ()) << c.name;
      EXPECT_TRUE (near (shown.at (0, 10, 5), red, 8)) << c.name << describe (shown.at (0, 10, 5));
      if (*c.left_out)
        {
          ASSERT_EQ (result.warnings.size (), 1u) << c.name;
          // rfind with position 0 can only match at the very start, so this asks whether the
          // warning begins with the input's path.
          EXPECT_EQ (result.warnings[0].rfind (c.input + ": ", 0), 0u) << result.warnings[0];
          EXPECT_NE (result.warnings[0].find (c.left_out), std::string::npos) << result.warnings[0];
          // The window shows it when the run has ended.
          ASSERT_EQ (host.errors.size (), 1u) << c.name;
          EXPECT_NE (host.errors[0].find (result.warnings[0]), std::string::npos) << host.errors[0];
        }
      else
        {
          EXPECT_TRUE (result.warnings.empty ()) << c.name;
          EXPECT_TRUE (host.errors.empty ()) << c.name;
        }
    }
}

// Both inputs say they belong at an offset on a larger page. The output must still be 30x20 with
// the picture filling it. The two red points mark the first and the last pixel, so a shift or a
// crop would lose at least one of them.
TEST_F (Outputs, APictureTheFilePlacesAtAnOffsetFillsTheCanvas)
{
  const std::string in = work_folder ("offset/in");
  const std::string png = in + "/offset.png", tiff = in + "/offset.tif";
  convert ({ "-size", "30x20", "xc:green", "-fill", "red", "-draw", "point 0,0", "-draw", "point 29,19", "-repage",
             "+7+5", "png24:" + png });
  // A TIFF gives its position in units of its resolution, so the density has to be known: at 72
  // pixels per inch, the 0.5 and 0.25 inches set below are 36 and 18 pixels. An offset of 36 is
  // more than the picture's 30 columns.
  convert ({ "-size", "30x20", "xc:green", "-fill", "red", "-draw", "point 0,0", "-draw", "point 29,19", "-depth",
             "8", "-density", "72", "-units", "PixelsPerInch", tiff });
  // -overwrite_original changes the file in place, without the backup copy exiftool leaves by
  // default.
  run_tool ({ "exiftool", "-q", "-overwrite_original", "-XPosition=0.5", "-YPosition=0.25", tiff });

  for (const std::string &input : { png, tiff })
    for (const gint32 format : { FORMAT_PNG, FORMAT_JPEG })
      {
        zorv_selected_manipulations.clear ();
        change_format_to (format);
        const std::string out = work_folder ("offset/out" + std::to_string (format));
        recording_host host;
        ASSERT_EQ (zorv_run_batch (host, options_for ({ input }, out, OVERWRITE_ALWAYS)), 0) << input;
        const std::string output = host.results.at (0).output;
        const loaded back = load_back (output);
        // The canvas must not have grown by the offset.
        EXPECT_EQ (back.width, 30) << output;
        EXPECT_EQ (back.height, 20) << output;
        const frames shown = frames_of (output, 30, 20);
        ASSERT_EQ (shown.pixels.size (), 1u) << output;
        // ImageMagick's "green" is half as bright as lime.
        const rgba green = { 0, 128, 0, 255 };
        // A single red pixel in green loses some of its colour in a JPEG, so the tolerance is
        // wider here than for the flat area in the middle.
        EXPECT_TRUE (near (shown.at (0, 0, 0), red, 40)) << output << describe (shown.at (0, 0, 0));
        EXPECT_TRUE (near (shown.at (0, 29, 19), red, 40)) << output << describe (shown.at (0, 29, 19));
        EXPECT_TRUE (near (shown.at (0, 15, 10), green, 8)) << output << describe (shown.at (0, 15, 10));
      }
}

// The metadata exiftool reads in a file, as "GROUP:Tag" names, without what
// exiftool says of the file itself.
std::set<std::string>
metadata_tags_of (const std::string &path)
{
  std::set<std::string> tags;
  // -G0 puts the group in brackets before the tag, -S prints the plain tag name, and -a lists
  // duplicates as well, so a value stored in two places can't hide behind the first.
  std::istringstream lines (tool_output ({ "exiftool", "-S", "-a", "-G0", path }));
  for (std::string line; std::getline (lines, line);)
    {
      // For "[EXIF] Make: Zorvcam" close is 5 and colon is 11. The group is then the 4 characters
      // from 1, "EXIF", and the tag the 11 - 5 - 2 = 4 characters from 7, "Make". Lines without
      // this shape are skipped.
      const size_t close = line.find ("] "), colon = line.find (':');
      if (line.empty () || line[0] != '[' || close == std::string::npos || colon == std::string::npos)
        continue;
      const std::string group = line.substr (1, close - 1);
      std::string tag = line.substr (close + 2, colon - close - 2);
      // Composite tags are worked out by exiftool from others and aren't stored. The File group
      // describes the file itself, except for Comment, which is how exiftool reports a JPEG's
      // comment.
      if (group != "ExifTool" && group != "Composite" && (group != "File" || tag == "Comment"))
        tags.insert (group + ":" + tag);
    }
  return tags;
}

// Whether a tag but those of the colour profile has part in its name.
bool
any_tag (const std::set<std::string> &tags, const std::string &part)
{
  // part is looked for in the whole "GROUP:Tag" name, so "XMP:" finds a group and "Serial" finds a
  // tag in any group. The colour profile is passed over because it stays in each mode and has tags
  // such as ProfileDescription, which would match "Description".
  for (const std::string &tag : tags)
    if (tag.rfind ("ICC_Profile:", 0) != 0 && tag.find (part) != std::string::npos)
      return true;
  return false;
}

std::string
joined (const std::set<std::string> &tags)
{
  std::string text;
  for (const std::string &tag : tags)
    text += tag + " ";
  return text;
}

// Puts location, serial numbers, author, keywords and a comment into one photo, then saves it in
// four formats with each of the three choices. The orientation and the colour profile must come
// out right in each run, whatever the choice.
TEST_F (Outputs, TheMetadataChoiceRemovesLocationAndSerialsOrEverythingButTheProfile)
{
  const std::string in = work_folder ("metadata/in");
  const std::string photo = in + "/camera.jpg";
  // Stored on its side: the camera says to turn it by 90 degrees.
  convert ({ "-size", "40x30", "gradient:orange-navy", "-profile", "/usr/share/color/icc/ghostscript/a98.icc", photo });
  // The # after Orientation makes exiftool take 6 as the stored number and not as a description.
  run_tool ({ "exiftool", "-q", "-overwrite_original", "-GPSLatitude=48.8566", "-GPSLatitudeRef=N",
              "-GPSLongitude=2.3522", "-GPSLongitudeRef=E", "-Make=Zorvcam", "-Model=Z 1", "-SerialNumber=SN12345",
              "-LensSerialNumber=LS678", "-Artist=A. Photographer", "-XMP-dc:Creator=A. Photographer",
              "-XMP-aux:SerialNumber=XS999", "-IPTC:Keywords=trip", "-Comment=a comment", "-Orientation#=6", photo });
  const std::set<std::string> stored = metadata_tags_of (photo);
  // If exiftool hadn't stored these tags, the checks for their absence below would pass without
  // testing anything.
  ASSERT_TRUE (stored.count ("EXIF:GPSLatitude") && stored.count ("EXIF:SerialNumber") && stored.count ("XMP:Creator")
               && stored.count ("IPTC:Keywords") && stored.count ("File:Comment"))
    << joined (stored);

  const struct
  {
    gint32 format;
    const char *extension;
  } formats[] = { { FORMAT_JPEG, "jpg" }, { FORMAT_PNG, "png" }, { FORMAT_WEBP, "webp" }, { FORMAT_TIFF, "tiff" } };
  for (const auto &f : formats)
    for (const gint32 mode : { STRIP_METADATA_NONE, STRIP_METADATA_PRIVATE, STRIP_METADATA_ALL })
      {
        const std::string label = std::string (f.extension) + " with strip_metadata " + std::to_string (mode);
        zorv_selected_manipulations.clear ();
        // change_format_to returns the settings of the step it added, and the metadata choice is
        // one of them.
        change_format_to (f.format).strip_metadata = mode;
        const std::string out = work_folder ("metadata/out-" + std::to_string (mode));
        recording_host host;
        ASSERT_EQ (zorv_run_batch (host, options_for ({ photo }, out, OVERWRITE_ALWAYS)), 0) << label;
        const std::string output = host.results.at (0).output;
        const std::set<std::string> tags = metadata_tags_of (output);

        // The orientation is in the pixels, and no tag turns them again.
        EXPECT_EQ (identify ("%wx%h", output), "30x40") << label;
        // -s3 prints the bare value and -n gives it as a number. No tag prints nothing, and 1
        // means upright; any other value would make a viewer turn the picture a second time.
        const std::string orientation = tool_output ({ "exiftool", "-s3", "-n", "-Orientation", output });
        EXPECT_TRUE (orientation.empty () || orientation == "1\n") << label << ": " << orientation;
        EXPECT_TRUE (tags.count ("ICC_Profile:ProfileDescription")) << label << ": " << joined (tags);

        if (mode == STRIP_METADATA_NONE && f.format == FORMAT_JPEG)
          {
            for (const char *tag : { "EXIF:GPSLatitude", "EXIF:SerialNumber", "XMP:Creator", "EXIF:Artist" })
              EXPECT_TRUE (tags.count (tag)) << label << " keeps " << tag << ": " << joined (tags);
          }
        // Both removing modes come through here. The short parts find the tags in any group:
        // "Serial" covers the camera's and the lens's number in Exif as well as the one in XMP.
        if (mode != STRIP_METADATA_NONE)
          {
            for (const char *part : { "GPS", "Serial" })
              EXPECT_FALSE (any_tag (tags, part)) << label << " has " << part << ": " << joined (tags);
          }
        // The private mode must not take too much: the camera's name and the author stay.
        if (mode == STRIP_METADATA_PRIVATE && f.format == FORMAT_JPEG)
          {
            for (const char *tag : { "EXIF:Make", "EXIF:Model", "EXIF:Artist", "XMP:Creator" })
              EXPECT_TRUE (tags.count (tag)) << label << " keeps " << tag << ": " << joined (tags);
          }
        if (mode == STRIP_METADATA_ALL)
          {
            for (const char *part : { "XMP:", "IPTC:", "Comment", "Make", "Model", "Artist", "Creator", "Description" })
              EXPECT_FALSE (any_tag (tags, part)) << label << " has " << part << ": " << joined (tags);
            // Of Exif only what GIMP's savers write of their own (and a TIFF's structure).
            const std::set<std::string> own = { "EXIF:ModifyDate",  "EXIF:Software",     "EXIF:XResolution",
                                                "EXIF:YResolution", "EXIF:ResolutionUnit", "EXIF:BitsPerSample",
                                                "EXIF:ImageWidth",  "EXIF:ImageHeight" };
            // A tag passes if it isn't Exif, if the file is a TIFF, or if its name is in the list.
            // A TIFF keeps the layout of its picture in the same kind of tags, so the list can't
            // be complete for it.
            for (const std::string &tag : tags)
              EXPECT_TRUE (tag.rfind ("EXIF:", 0) != 0 || f.format == FORMAT_TIFF || own.count (tag))
                << label << " has " << tag;
          }
      }
}

// Makes GIMP's saver fail over an existing output. The old file must keep its content and no
// temporary may stay. A second run without the resize then shows that the failure doesn't stand in
// the way of a later save.
TEST_F (Outputs, AFailedSaveLeavesTheEarlierOutputAndNothingElse)
{
  const std::string in = work_folder ("failed/in"), out = work_folder ("failed/out");
  const std::string input = in + "/wide.png";
  convert ({ "-size", "100x10", "xc:orange", input });
  const std::string earlier = out + "/wide.jpg";
  // The unnamed stream closes at the end of the statement, so the text is on disk before the run
  // starts.
  std::ofstream (earlier) << "the earlier output";

  // Wider than JPEG allows: GIMP's saver refuses.
  resize_settings &wide = zorv_append_manipulation (MANIP_RESIZE)->get<resize_settings> ();
  wide.resize_mode = 1;
  wide.stretch_mode = 0;
  // A JPEG side can be at most 65535 pixels long.
  wide.new_w_px = 70000;
  wide.new_h_px = 10;
  change_format_to (FORMAT_JPEG);
  recording_host host;
  EXPECT_EQ (zorv_run_batch (host, options_for ({ input }, out, OVERWRITE_ALWAYS)), 1);
  ASSERT_EQ (host.results.size (), 1u);
  EXPECT_EQ (host.results[0].status, FILE_FAILED);
  EXPECT_NE (host.results[0].message.find ("GIMP"), std::string::npos) << host.results[0].message;
  // The message has to name the output, so that the user knows which file wasn't written.
  EXPECT_NE (host.results[0].message.find (earlier), std::string::npos) << host.results[0].message;
  EXPECT_EQ (read_all (earlier), "the earlier output");
  EXPECT_TRUE (temporaries_in (out).empty ());

  // The set mended, a re-run writes the file.
  zorv_selected_manipulations.clear ();
  // The list was cleared just above, so the resize is gone and only the format step runs.
  change_format_to (FORMAT_JPEG);
  recording_host again;
  EXPECT_EQ (zorv_run_batch (again, options_for ({ input }, out, OVERWRITE_ALWAYS)), 0);
  EXPECT_EQ (load_back (earlier).width, 100);
  EXPECT_TRUE (temporaries_in (out).empty ());
}

// Replaces an output that has its own mode and date. With keep_dates the date kept is that of the
// file being replaced: the input was written a moment ago and has a different one.
TEST_F (Outputs, ReplacedOutputsKeepPermissionsAndKeptDates)
{
  const std::string in = work_folder ("replace/in"), out = work_folder ("replace/out");
  const std::string input = in + "/a.png";
  convert ({ "-size", "20x20", "xc:teal", input });
  const std::string earlier = out + "/a.png";
  std::ofstream (earlier) << "old";
  g_chmod (earlier.c_str (), 0640);
  set_modification_time (earlier.c_str (), 1000000000);

  batch_options options = options_for ({ input }, out, OVERWRITE_ALWAYS);
  options.keep_dates = true;
  recording_host host;
  EXPECT_EQ (zorv_run_batch (host, options), 0);
  struct stat status {};
  ASSERT_EQ (stat (earlier.c_str (), &status), 0);
  // The mask drops the bits for the kind of file and leaves the permissions with the setuid,
  // setgid and sticky bits.
  EXPECT_EQ (status.st_mode & 07777, 0640u);
  EXPECT_EQ (status.st_mtime, 1000000000);
  // Shows that the file really was replaced; the old one, left alone, would pass the checks on
  // mode and date.
  EXPECT_EQ (load_back (earlier).width, 20);
}

// Leaves temporaries in the output folder under the name of a process that no longer runs. The
// next run must remove them, even the one for b.png, which isn't among its inputs.
TEST_F (Outputs, TemporariesOfAKilledRunGoWithTheNextRun)
{
  const std::string in = work_folder ("left/in"), out = work_folder ("left/out");
  const std::string input = in + "/a.png";
  convert ({ "-size", "20x20", "xc:navy", input });
  // A run that was killed while it wrote a.png and b.png.
  const pid_t child = fork ();
  // _exit ends the child without running exit handlers or flushing streams it shares a copy of
  // with the test.
  if (child == 0)
    _exit (0);
  // Until it is waited for, an ended child stays in the process table and its id still looks
  // taken. After this call the id belongs to a process that is gone.
  waitpid (child, nullptr, 0);
  // This process's own identity with only the id changed, so the dead id alone marks the
  // temporaries as left over.
  writer_identity killed = this_writer ();
  killed.pid = child;
  for (const char *name : { "a.png", "b.png" })
    std::ofstream (out + "/" + temporary_output_name (name, killed, "Abc123")) << "cut off";
  // And one an earlier Zorv left, whose names carried the process id alone.
  std::ofstream (out + "/.zorv-" + std::to_string (child) + "-Abc123-c.png") << "cut off";

  recording_host host;
  // Even with OVERWRITE_NEVER a.png must be written, since a temporary doesn't count as the
  // finished output.
  EXPECT_EQ (zorv_run_batch (host, options_for ({ input }, out, OVERWRITE_NEVER)), 0);
  EXPECT_EQ (host.count (FILE_SAVED), 1);
  EXPECT_TRUE (temporaries_in (out).empty ());
  EXPECT_EQ (load_back (out + "/a.png").width, 20);
  // The cut-off data must be deleted and not turned into an output.
  EXPECT_FALSE (exists (out + "/b.png"));
}

// Fills a small file system with outputs, so that some saves fail halfway. The test checks that
// the count of failures is right, that cut files are gone and saved ones whole, and that a second
// run with more room writes just what is missing.
TEST_F (Outputs, AFullDiskCountsEveryFileItCutAndARerunRepairsIt)
{
  const std::string in = work_folder ("full/in");
  tmpfs_mount disk (work_folder ("full/disk"), "size=2m");
  if (!disk.mounted ())
    GTEST_SKIP () << "no small file system to fill: mounting a tmpfs needs root";
  // This has to come after the mount: a folder made before it would lie hidden underneath, and the
  // outputs would not go to the small disk.
  const std::string out = work_folder ("full/disk/out");

  std::vector<std::string> inputs;
  // BMP output is large whatever the picture shows: 400 * 500 pixels at 3 bytes are 600000 bytes,
  // so five need about 3 MB and at most three fit into 2 MiB.
  for (int i = 0; i < 5; i++)
    {
      inputs.push_back (in + "/photo" + std::to_string (i) + ".png");
      convert ({ "-size", "400x500", "plasma:red-blue", "-seed", std::to_string (i + 1), inputs.back () });
    }
  change_format_to (FORMAT_BMP);
  recording_host host;
  const int errors = zorv_run_batch (host, options_for (inputs, out, OVERWRITE_NEVER));
  EXPECT_GE (errors, 1);
  // The returned number and the results reported to the host must agree.
  EXPECT_EQ (host.count (FILE_FAILED), errors);
  for (const file_result &result : host.results)
    if (result.status == FILE_FAILED)
      {
        EXPECT_NE (result.message.find ("disk full"), std::string::npos) << result.message;
        // A cut file left under its final name would look finished to the next run, which never
        // overwrites.
        EXPECT_FALSE (exists (result.output)) << result.output;
      }
  EXPECT_TRUE (temporaries_in (out).empty ());
  for (const file_result &result : host.results)
    if (result.status == FILE_SAVED)
      {
        // Reads each saved file back, so that one cut short but reported as saved is noticed.
        EXPECT_EQ (load_back (result.output).height, 500) << result.output;
      }

  // With room again, a re-run writes what is missing and keeps what is there.
  ASSERT_TRUE (disk.remount ("size=16m"));
  recording_host rerun;
  EXPECT_EQ (zorv_run_batch (rerun, options_for (inputs, out, OVERWRITE_NEVER)), 0);
  // Exactly the failed files are saved now; the others exist already and are skipped.
  EXPECT_EQ (rerun.count (FILE_SAVED), errors);
  for (int i = 0; i < 5; i++)
    EXPECT_EQ (load_back (out + "/photo" + std::to_string (i) + ".bmp").height, 500) << i;
  EXPECT_TRUE (temporaries_in (out).empty ());
}

} // namespace

namespace {

// Points the run at folders that can't take files: a plain file, a path below one and, where
// mounting works, a read-only file system. Each input must count as failed, with one message for
// the whole run and no file started.
TEST_F (Outputs, AnOutputFolderNoFileCanGoIntoFailsTheRunBeforeTheFirstFile)
{
  const std::string in = work_folder ("folder/in");
  std::vector<std::string> inputs;
  for (const char *name : { "a.png", "b.png", "c.png" })
    {
      inputs.push_back (in + "/" + name);
      convert ({ "-size", "8x8", "xc:olive", inputs.back () });
    }
  const std::string file = work_folder ("folder") + "/a-file";
  std::ofstream (file) << "not a folder";
  tmpfs_mount read_only (work_folder ("folder/read-only"), "ro,size=1m");

  struct folder_case
  {
    const char *name;
    std::string folder;
    // The errno whose text the message must contain.
    int error;
  };
  std::vector<folder_case> cases = {
    { "a file", file, ENOTDIR },
    { "below a file", file + "/out", ENOTDIR },
  };
  // Mounting needs root, so without it this case is left out and the other two still run.
  if (read_only.mounted ())
    cases.push_back ({ "a read-only file system", work_folder ("folder/read-only"), EROFS });
  else
    std::printf ("No read-only folder: mounting a tmpfs needs root.\n");

  for (const folder_case &c : cases)
    {
      recording_host host;
      EXPECT_EQ (zorv_run_batch (host, options_for (inputs, c.folder, OVERWRITE_ALWAYS)), 3) << c.name;
      EXPECT_EQ (host.count (FILE_FAILED), 3) << c.name;
      // Not one file was started, let alone loaded.
      for (const std::string &event : host.events)
        EXPECT_NE (event.rfind ("file started", 0), 0u) << c.name << ": " << event;
      ASSERT_EQ (host.errors.size (), 1u) << c.name;
      const std::string &message = host.errors[0];
      // g_strerror gives the text in the user's language, so the expected message is built from
      // the error number and not written out.
      EXPECT_NE (message.find ("Can't write into the output folder \"" + c.folder + "\": " + g_strerror (c.error)),
                 std::string::npos)
        << c.name << ": " << message;
      // Three inputs are few enough for the message to list each one.
      for (const std::string &input : inputs)
        EXPECT_NE (message.find (input), std::string::npos) << c.name << ": " << message;
      for (const file_result &result : host.results)
        EXPECT_NE (result.message.find (result.input), std::string::npos) << result.message;
    }
  // The attempt must not have emptied or changed the file that stood in the folder's place.
  EXPECT_EQ (read_all (file), "not a folder");
}

// Nine inputs are refused for two reasons: eight because the output would be the input itself, one
// because it has no extension. The eight must share one message that lists five and counts the
// rest, and the ninth gets its own.
TEST_F (Outputs, RefusalsOfOneKindMakeOneMessage)
{
  const std::string in = work_folder ("grouped/in");
  std::vector<std::string> inputs;
  for (int i = 0; i < 8; i++)
    {
      inputs.push_back (in + "/photo" + std::to_string (i) + ".png");
      convert ({ "-size", "8x8", "xc:plum", inputs.back () });
    }
  inputs.push_back (in + "/bare");
  // The png: prefix tells ImageMagick the format, which it can't take from a name without an
  // extension.
  convert ({ "-size", "8x8", "xc:plum", "png:" + inputs.back () });

  // The output folder is the input folder, and no step renames.
  recording_host host;
  // All nine count as failed, however few messages they make.
  EXPECT_EQ (zorv_run_batch (host, options_for (inputs, in, OVERWRITE_ALWAYS)), 9);
  ASSERT_EQ (host.errors.size (), 2u);
  const std::string &many = host.errors[0];
  EXPECT_EQ (many.rfind ("These files can't be saved: their outputs are input files, which are never overwritten.",
                         0),
             0u)
    << many;
  // The line breaks around the path make sure that each file stands on a line of its own.
  for (int i = 0; i < 5; i++)
    EXPECT_NE (many.find ("\n" + inputs[i] + "\n"), std::string::npos) << many;
  EXPECT_EQ (many.find (inputs[5]), std::string::npos) << many;
  // What follows the last line break is the final line: 8 files less the 5 listed leaves 3.
  EXPECT_EQ (many.substr (many.rfind ('\n') + 1), "and 3 more files");
  // A kind met once keeps the file's own message.
  EXPECT_NE (host.errors[1].find ("\"bare\": input file has no extension"), std::string::npos) << host.errors[1];
}

} // namespace
