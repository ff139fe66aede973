// The curves file reader: GIMP's real files, the older forms, and broken files.
#include "model/curves.hpp"
#include "model/setfile.hpp"

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

namespace {

using values = std::vector<guint8>;

// The straight line through (0, 0) and (255, 255), stored as x and y in turn: what a channel
// without any change reads as.
const values identity = { 0, 0, 255, 255 };

// Gives each test a temporary folder of its own and clears it afterwards. A test gets its file
// from write, or only a name from path; both record it in files_, which is all that TearDown
// deletes. Fixture files are read in place and never recorded, so they stay.
class CurvesFile : public testing::Test
{
protected:
  void
  SetUp () override
  {
    // GLib replaces the X's to make the name unique. The assertion below keeps the test body from
    // running without a folder.
    dir_ = g_dir_make_tmp ("zorv-curves-XXXXXX", nullptr);
    ASSERT_NE (dir_, nullptr);
  }

  void
  TearDown () override
  {
    // The files go first, because only an empty folder can be removed. A name used several times
    // is listed several times, and the extra removals simply fail.
    for (const std::string &file : files_)
      g_remove (file.c_str ());
    g_rmdir (dir_);
    g_free (dir_);
  }

  std::string
  path (const std::string &name)
  {
    // Records the name but creates nothing, so a caller can make something other than a plain file
    // there, such as the FIFO below.
    files_.push_back (std::string (dir_) + "/" + name);
    return files_.back ();
  }

  std::string
  write (const std::string &name, const std::string &text)
  {
    const std::string file = path (name);
    // Replaces a file of the same name, which lets the table of rules reuse one name for all its
    // rows.
    EXPECT_TRUE (g_file_set_contents (file.c_str (), text.data (), text.size (), nullptr));
    return file;
  }

  gchar *dir_ = nullptr;
  std::vector<std::string> files_;
};

std::string
fixture (const char *name)
{
  return std::string (ZORV_FIXTURES_DIR) + "/" + name;
}

// Looks at the flag and the points separately, because a channel can be present and still have no
// points, as the blank alpha line of the old form shows.
void
expect_channel (const color_curves &curves, curve_channel channel, const values &expected)
{
  EXPECT_TRUE (curves.channel[channel].present) << channel;
  EXPECT_EQ (curves.channel[channel].values, expected) << channel;
}

// A block as GIMP 2.8 wrote it, with an n-points line.
std::string
block (const std::string &name, int n_points, const std::string &points)
{
  return "(channel " + name + ")\n(curve\n    (curve-type smooth)\n    (n-points " + std::to_string (n_points)
         + ")\n    (points " + std::to_string (2 * n_points) + " " + points
         + ")\n    (n-samples 256)\n    (samples 256 0 0.5 1))\n";
}

// The first line has to name GIMP: the row that starts with "# Photoshop curves" is refused
// although its channel block is good.
const std::string header = "# GIMP curves tool settings\n\n(time 0)\n";
// Kept apart from the header so that a test can leave it out: a file without it fails, yet keeps
// the channels already read.
const std::string end_marker = "\n# end of curves tool settings\n";

TEST_F (CurvesFile, Gimp210File)
{
  color_curves curves;
  ASSERT_TRUE (parse_curve_file (fixture ("curves-gimp-2.10.curves").c_str (), curves));
  // 0.25136612021857924 * 255 = 64.098, 0.50390625 * 255 = 128.496, 0.74316939890710387 * 255 = 189.508,
  // 0.75390625 * 255 = 192.246: truncated, not rounded.
  expect_channel (curves, CURVE_VALUE, { 0, 0, 64, 128, 189, 192, 255, 255 });
  // 0.49726775956284153 * 255 = 126.803, 0.40234375 * 255 = 102.598.
  expect_channel (curves, CURVE_RED, { 0, 0, 126, 102, 255, 255 });
  expect_channel (curves, CURVE_GREEN, identity);
  expect_channel (curves, CURVE_BLUE, identity);
  expect_channel (curves, CURVE_ALPHA, identity);
}

TEST_F (CurvesFile, GimpOldIntegerFile)
{
  color_curves curves;
  ASSERT_TRUE (parse_curve_file (fixture ("curves-gimp-old-integer.curves").c_str (), curves));
  // Expects 190 and, for red, 127, where the 2.10 fixture gives 189 and 126, so the two tests
  // cannot share their numbers.
  expect_channel (curves, CURVE_VALUE, { 0, 0, 64, 128, 190, 192, 255, 255 });
  expect_channel (curves, CURVE_RED, { 0, 0, 127, 102, 255, 255 });
  expect_channel (curves, CURVE_GREEN, identity);
  expect_channel (curves, CURVE_BLUE, identity);
  expect_channel (curves, CURVE_ALPHA, identity);
}

TEST_F (CurvesFile, NPointsFormWithUnsetPoints)
{
  // Fourteen unset pairs and the three real ones make up the 17 points that the block announces.
  // The unset ones must vanish and leave three.
  std::string unset;
  for (int i = 0; i < 14; i++)
    unset += "-1 -1 ";
  const std::string text = header + block ("value", 17, "0 0 " + unset + "0.5 0.6 1 1")
                           + block ("red", 3, "0 0 0.5 0.6 1 1") + block ("green", 2, "0 1 1 0")
                           + block ("blue", 2, "0 0 1 1") + block ("alpha", 2, "0.25 0 1 1") + end_marker;
  color_curves curves;
  ASSERT_TRUE (parse_curve_file (write ("five.curves", text).c_str (), curves));
  expect_channel (curves, CURVE_VALUE, { 0, 0, 127, 153, 255, 255 });
  expect_channel (curves, CURVE_RED, { 0, 0, 127, 153, 255, 255 });
  // A curve may fall as well as rise: the points keep their order and are not sorted by height.
  expect_channel (curves, CURVE_GREEN, { 0, 255, 255, 0 });
  expect_channel (curves, CURVE_BLUE, identity);
  // 0.25 * 255 is 63.75, cut to 63.
  expect_channel (curves, CURVE_ALPHA, { 63, 0, 255, 255 });
}

// One file per rule: the result and which channels it leaves stored.
struct file_case
{
  const char *name;
  std::string text;
  gboolean result;
  // Independent of the result: a file that fails halfway keeps the channels whose points were read
  // before that.
  std::vector<curve_channel> stored;
};

TEST_F (CurvesFile, Rules)
{
  const std::string value = block ("value", 2, "0 0 1 1");
  const std::string red = block ("red", 2, "0 0.5 1 1");
  // Two kinds of bad channel name end differently. A capitalised or missing name stops the reading
  // with TRUE, even without an end marker, while an unknown lowercase name gives FALSE; both keep
  // the channels before it. A channel counts as stored once its points line is read, so a file
  // that ends right after that line still leaves the value channel. In the old form each line is
  // one channel, so two good lines leave value and red, but the result is FALSE.
  const file_case cases[] = {
    { "missing end marker", header + value + red, FALSE, { CURVE_VALUE, CURVE_RED } },
    { "capitalised channel name stops the reading", header + value + "(channel Red)\n", TRUE, { CURVE_VALUE } },
    { "channel without a name stops the reading", header + value + "(channel )\n", TRUE, { CURVE_VALUE } },
    { "odd number of tokens", header + block ("value", 2, "0 0 1") + end_marker, FALSE, {} },
    { "unknown lowercase channel keeps earlier ones", header + value + block ("luma", 2, "0 0 1 1") + end_marker,
      FALSE, { CURVE_VALUE } },
    { "name of 20 letters", header + value + block ("valuevaluevaluevalue", 2, "0 0 1 1") + end_marker, FALSE,
      { CURVE_VALUE } },
    { "points line shorter than its prefix", header + "(channel value)\n(curve\n    (n-points 17)\n    (points\n",
      FALSE, {} },
    { "n-points without a number", header + "(channel value)\n(curve\n    (n-points x)\n    (points 4 0 0 1 1)\n",
      FALSE, {} },
    { "negative n-points",
      header + "(channel value)\n(curve\n    (n-points -2)\n    (points -4 0 0 1 1)\n" + end_marker, FALSE, {} },
    { "no n-points and no points line", header + "(channel value)\n(curve\n    (samples 4 0 0 1 1)\n", FALSE, {} },
    { "first line not from GIMP", "# Photoshop curves\n" + value + end_marker, FALSE, {} },
    { "empty file", "", FALSE, {} },
    { "no channel at all", header + end_marker, FALSE, {} },
    { "file ends inside a block", header + "(channel value)\n(curve\n", FALSE, {} },
    { "file ends after the points line", header + "(channel value)\n(curve\n    (points 4 0 0 1 1)\n", FALSE,
      { CURVE_VALUE } },
    { "old form with a line missing", "# GIMP Curves File\n0 0 255 255\n0 0 255 255\n", FALSE,
      { CURVE_VALUE, CURVE_RED } },
    { "old form with a word", "# GIMP Curves File\n0 0 255 x\n", FALSE, {} },
    { "old form with an odd count", "# GIMP Curves File\n0 0 255\n", FALSE, {} },
  };
  for (const file_case &c : cases)
    {
      // New for each row, so that a channel stored by one file cannot show up in the next.
      color_curves curves;
      EXPECT_EQ (parse_curve_file (write ("case.curves", c.text).c_str (), curves), c.result) << c.name;
      for (int channel = 0; channel < CURVE_CHANNEL_COUNT; channel++)
        {
          // Every channel is checked, not just the expected ones, so a channel stored by mistake
          // is noticed too.
          const bool expected = std::find (c.stored.begin (), c.stored.end (), channel) != c.stored.end ();
          EXPECT_EQ (curves.channel[channel].present, expected) << c.name << ", channel " << channel;
        }
    }
}

TEST_F (CurvesFile, LaterBlockOfAChannelReplacesTheEarlier)
{
  // The second block has to replace the first, not add to it: the result is three points, not
  // five.
  const std::string text = header + block ("red", 2, "0 0 1 1") + block ("red", 3, "0 0 0.5 0.5 1 1") + end_marker;
  color_curves curves;
  ASSERT_TRUE (parse_curve_file (write ("twice.curves", text).c_str (), curves));
  expect_channel (curves, CURVE_RED, { 0, 0, 127, 127, 255, 255 });
}

TEST_F (CurvesFile, OldFormOutOfRangePointsAreDropped)
{
  // The first line holds five pairs. Those with 256 or -1 in either place are dropped as a whole,
  // which leaves the straight line. The fifth line is blank but still stands for alpha, which is
  // therefore present without points.
  const std::string text = "# GIMP Curves File\n"
                           "0 0 256 10 10 256 -1 -1 255 255\n"
                           "0 0 255 255\n0 0 255 255\n0 0 255 255\n"
                           "\n";
  color_curves curves;
  ASSERT_TRUE (parse_curve_file (write ("old.curves", text).c_str (), curves));
  expect_channel (curves, CURVE_VALUE, identity);
  expect_channel (curves, CURVE_ALPHA, {});
}

TEST_F (CurvesFile, PathsThatAreNoRegularFileLeaveTheCurvesUntouched)
{
  const std::string fifo = path ("fifo.curves");
  // Opening a FIFO that nobody writes to normally waits, and /dev/zero never ends, so a reader
  // that did not check the kind of file first could hang here instead of failing.
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  const std::string missing = std::string (dir_) + "/missing.curves";
  for (const std::string &file : { missing, std::string (dir_), fifo, std::string ("/dev/zero") })
    {
      color_curves curves;
      // Filled beforehand, so that a reader that clears the curves before it refuses the path is
      // caught.
      curves.channel[CURVE_GREEN] = { true, { 1, 2 } };
      EXPECT_FALSE (parse_curve_file (file.c_str (), curves)) << file;
      EXPECT_EQ (curves.channel[CURVE_GREEN].values, (values { 1, 2 })) << file;
      EXPECT_FALSE (curves.channel[CURVE_VALUE].present) << file;
    }
  color_curves curves;
  EXPECT_FALSE (parse_curve_file (nullptr, curves));
}

TEST_F (CurvesFile, DecimalCommaLocaleStillReadsPoints)
{
  // A copy, because the text setlocale returns may be overwritten by the calls below.
  const std::string saved = std::setlocale (LC_NUMERIC, nullptr);
  const char *comma_locale = nullptr;
  // Systems spell these locales differently; the first one installed is enough. A refused name
  // leaves the locale alone, so the skip below has nothing to restore.
  for (const char *name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8" })
    if (std::setlocale (LC_NUMERIC, name))
      {
        comma_locale = name;
        break;
      }
  if (!comma_locale)
    GTEST_SKIP () << "no decimal-comma locale is installed";

  color_curves curves;
  // The results are collected first and the locale is put back before anything is checked, so it
  // is restored whatever the checks say.
  const gboolean result = parse_curve_file (fixture ("curves-gimp-2.10.curves").c_str (), curves);
  const std::string during = std::setlocale (LC_NUMERIC, nullptr);
  std::setlocale (LC_NUMERIC, saved.c_str ());
  EXPECT_TRUE (result);
  // The reader may not leave another locale behind than the one it was called under.
  EXPECT_EQ (during, comma_locale);
  // The same points as without the comma; a number read by the locale's rules would stop at the
  // dot, and 0.25 would become 0.
  expect_channel (curves, CURVE_VALUE, { 0, 0, 64, 128, 189, 192, 255, 255 });
}

TEST (CurvePoints, Table)
{
  // Tokens are taken in pairs, and a pair goes when either half is no number from 0 to 1: " abc
  // 0.5 0.5 0.5" loses the first pair and keeps { 127, 127 }. An odd number of tokens fails the
  // whole line. A parenthesis attached to the last number does no harm, but standing alone it is a
  // token and makes the count odd.
  const struct
  {
    const char *name, *text;
    bool result;
    values expected;
  } cases[] = {
    { "three pairs", " 0 0 0.5 0.6 1 1)\n", true, { 0, 0, 127, 153, 255, 255 } },
    { "unset points dropped", " -1 -1 0 0 -1 -1", true, { 0, 0 } },
    { "bounds are inclusive", " 0 1 1 0", true, { 0, 255, 255, 0 } },
    { "just above 1 dropped", " 1.0000001 0.5", true, {} },
    { "no number dropped", " abc 0.5 0.5 0.5", true, { 127, 127 } },
    { "not a number dropped", " nan 0.5", true, {} },
    { "runs of blanks", "   0.2\t\t0.4   ", true, { 51, 102 } },
    { "lone closing parenthesis is a token", ")\n", false, {} },
    { "nothing", "", true, {} },
    { "odd count", " 0 0 1", false, {} },
  };
  for (const auto &c : cases)
    {
      values got;
      EXPECT_EQ (parse_curve_points (c.text, got), c.result) << c.name;
      // After a failure the contents of the list are left open, so only the result is checked.
      if (c.result)
        {
          EXPECT_EQ (got, c.expected) << c.name;
        }
    }
}

} // namespace
