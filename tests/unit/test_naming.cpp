// Output names, kept folder hierarchies, the plan of a run and its report lines.
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "engine/operations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// Builds the rules the tests below start from. The defaults mean no rename pattern, no format
// change and no saving procedure, so a test spells out just what it varies. The date text is
// fixed, which makes the "@@" result exact: "img-@@" on a.jpg has to give
// img-2016-05-04_13-07.jpg.
naming_rules
rules (std::optional<std::string> pattern, std::optional<gint32> format = std::nullopt, bool saving = false)
{
  return naming_rules { std::move (pattern), format, saving, "2016-05-04_13-07" };
}

// One row of the OutputName table. An expected nullopt means that the rules give no usable name,
// which is not the same as an empty string. The position is the number put in for "##", and the
// rows count it from 1.
struct name_case
{
  const char *name;
  naming_rules rules;
  const char *file_name;
  int position;
  std::optional<std::string> expected;
};

// The rows also fix the order of the replacements. With the pattern "$$" and a##b.png at position
// 1, "$$" first becomes a##b and "##" then becomes 1, giving a1b.png; the other order would leave
// a##b.png. Refusals look at the finished base, so "$$" on "...png" fails because its base is
// "..", while the pattern "..." passes and gives "....png".
TEST (OutputName, Table)
{
  const name_case cases[] = {
    { "no steps keep name and extension case", rules (std::nullopt), "IMG.JPG", 1, std::string ("IMG.JPG") },
    { "change format replaces the extension", rules (std::nullopt, FORMAT_TIFF), "photo.JPG", 1,
      std::string ("photo.tiff") },
    { "JPEG extension is jpg", rules (std::nullopt, FORMAT_JPEG), "a.png", 1, std::string ("a.jpg") },
    { "saving procedure gives dds", rules (std::nullopt, std::nullopt, true), "photo.jpg", 1,
      std::string ("photo.dds") },
    { "change format wins over a saving procedure", rules (std::nullopt, FORMAT_PNG, true), "photo.jpg", 1,
      std::string ("photo.png") },
    { "base and position", rules (std::string ("$$_##")), "photo.jpg", 3, std::string ("photo_3.jpg") },
    { "position without padding", rules (std::string ("##")), "x.gif", 120, std::string ("120.gif") },
    { "date stamp", rules (std::string ("img-@@")), "a.jpg", 1, std::string ("img-2016-05-04_13-07.jpg") },
    { "tokens inside the base are replaced too", rules (std::string ("$$")), "a##b.png", 1,
      std::string ("a1b.png") },
    { "every occurrence", rules (std::string ("$$-$$")), "a.png", 1, std::string ("a-a.png") },
    { "only the last dot starts the extension", rules (std::string ("$$-x")), "archive.tar.gz", 1,
      std::string ("archive.tar-x.gz") },
    { "no extension with change format", rules (std::nullopt, FORMAT_BMP), "readme", 1,
      std::string ("readme.bmp") },
    { "no extension stays without", rules (std::nullopt), "readme", 1, std::string ("readme") },
    { "dot file keeps its whole name", rules (std::nullopt), ".hidden", 1, std::string (".hidden") },
    { "three dots are a name", rules (std::string ("...")), "a.png", 1, std::string ("....png") },
    { "rename to a folder is refused", rules (std::string ("sub/$$")), "a.png", 1, std::nullopt },
    { "backslash is refused", rules (std::string ("..\\$$")), "a.png", 1, std::nullopt },
    { "empty pattern is refused", rules (std::string ("")), "a.png", 1, std::nullopt },
    { "empty base is refused", rules (std::string ("$$")), ".hidden", 1, std::nullopt },
    { "dot is refused", rules (std::string (".")), "a.png", 1, std::nullopt },
    { "dot dot from the base is refused", rules (std::string ("$$")), "...png", 1, std::nullopt },
    { "WebP extension", rules (std::nullopt, FORMAT_WEBP), "a.png", 1, std::string ("a.webp") },
    { "AVIF extension", rules (std::nullopt, FORMAT_AVIF), "a.png", 1, std::string ("a.avif") },
    { "HEIF extension", rules (std::nullopt, FORMAT_HEIF), "a.png", 1, std::string ("a.heif") },
    { "JPEG XL extension", rules (std::string ("$$_##"), FORMAT_JXL), "a.JPG", 2, std::string ("a_2.jxl") },
    { "unknown format gives no name", rules (std::nullopt, FORMAT_COUNT), "a.png", 1, std::nullopt },
  };
  // All rows share this one source line, so the row's name is streamed to tell which of them
  // failed.
  for (const name_case &c : cases)
    EXPECT_EQ (output_file_name (c.rules, c.file_name, c.position), c.expected) << c.name;
}

// One row of the InputRefusal table. changes_format tells whether the output gets a new extension,
// in which case the input's own extension no longer matters.
struct refusal_case
{
  const char *file_name;
  bool changes_format;
  input_refusal expected;
};

// Only the last extension counts, and its case is ignored: DRAWING.SvG is refused as SVG, while
// drawing.svg.png is not. "trailing." has a dot with nothing after it and still passes as having
// an extension. Changing the format lifts both refusals.
TEST (InputRefusal, Table)
{
  const refusal_case cases[] = {
    { "photo.jpg", false, REFUSAL_NONE },     { "readme", false, REFUSAL_NO_EXTENSION },
    { "readme", true, REFUSAL_NONE },         { "drawing.svg", false, REFUSAL_SVG },
    { "DRAWING.SvG", false, REFUSAL_SVG },    { "drawing.svg", true, REFUSAL_NONE },
    { "drawing.svg.png", false, REFUSAL_NONE }, { "trailing.", false, REFUSAL_NONE },
  };
  for (const refusal_case &c : cases)
    EXPECT_EQ (refusal_for_input (c.file_name, c.changes_format), c.expected) << c.file_name;
}

// One row of the CommonFolder table. An empty string stands for the root folder, whereas nullopt
// says that there is no hierarchy to keep.
struct common_case
{
  const char *name;
  std::vector<std::string> inputs;
  std::optional<std::string> expected;
};

// The comparison goes folder by folder and not by characters: /a/b/x.jpg and /a/bc/y.jpg share /a,
// not /a/b. No input, a single input, or inputs that all lie in one folder give nullopt. The order
// of the inputs must not matter, which the first two rows check with the same pair swapped.
TEST (CommonFolder, Table)
{
  const common_case cases[] = {
    { "one deeper", { "/a/b/x.jpg", "/a/b/c/y.jpg" }, std::string ("/a/b") },
    { "deeper first", { "/a/b/c/y.jpg", "/a/b/x.jpg" }, std::string ("/a/b") },
    { "only the root in common", { "/a/x.jpg", "/b/y.jpg" }, std::string ("") },
    { "a file at the root", { "/x.jpg", "/a/y.jpg" }, std::string ("") },
    { "whole components only", { "/a/b/x.jpg", "/a/bc/y.jpg" }, std::string ("/a") },
    { "siblings below", { "/p/a/x.jpg", "/p/b/y.jpg", "/p/b/c/z.jpg" }, std::string ("/p") },
    { "one input", { "/a/b/x.jpg" }, std::nullopt },
    { "all in one folder", { "/a/x.jpg", "/a/y.jpg", "/a/z.png" }, std::nullopt },
    { "no input", {}, std::nullopt },
  };
  for (const common_case &c : cases)
    EXPECT_EQ (common_input_folder (c.inputs), c.expected) << c.name;
}

// One row of the RelativeFolder table. The expected folder is empty or ends in a slash, so it can
// stand directly before a file name; nullopt is a refusal.
struct relative_case
{
  const char *name;
  const char *input;
  std::optional<std::string> common;
  std::optional<std::string> expected;
};

// An input outside the common folder falls back to the empty folder, but one that climbs with ".."
// is refused outright, since its result could leave the output folder. The prefix has to end at a
// slash: /pq/a/x.jpg is not below /p. Empty and "." parts drop out, so /p/a//./b/x.jpg gives a/b/.
TEST (RelativeFolder, Table)
{
  const relative_case cases[] = {
    { "no common folder", "/p/a/x.jpg", std::nullopt, std::string ("") },
    { "two levels", "/p/a/b/x.jpg", std::string ("/p"), std::string ("a/b/") },
    { "right in the common folder", "/p/x.jpg", std::string ("/p"), std::string ("") },
    { "below the root", "/a/x.jpg", std::string (""), std::string ("a/") },
    { "at the root", "/x.jpg", std::string (""), std::string ("") },
    { "common folder slash", "/x.jpg", std::string ("/"), std::string ("") },
    { "outside the common folder", "/q/a/x.jpg", std::string ("/p"), std::string ("") },
    { "a name that only starts alike", "/pq/a/x.jpg", std::string ("/p"), std::string ("") },
    { "relative input", "x.jpg", std::string (""), std::string ("") },
    { "doubled slashes and dots drop out", "/p/a//./b/x.jpg", std::string ("/p"), std::string ("a/b/") },
    { "climbing is refused", "/p/../q/x.jpg", std::string ("/p"), std::nullopt },
  };
  for (const relative_case &c : cases)
    EXPECT_EQ (relative_output_folder (c.input, c.common), c.expected) << c.name;
}

// Options for a run over the given inputs; whatever is not set here keeps its default. The output
// folder ends in a slash on purpose, while some tests set one without it, so that both spellings
// are shown to join into paths with a single slash.
batch_options
options_for (std::vector<std::string> inputs, bool keep_hierarchy = false)
{
  batch_options options;
  options.input_filenames = std::move (inputs);
  options.output_folder = "/out/";
  options.keep_folder_hierarchy = keep_hierarchy;
  return options;
}

// Looks for a part of a message, so that the tests hold on to the facts a refusal must mention and
// leave the rest of its wording free.
bool
contains (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

// The three inputs share the folder /p, and the middle one is refused. This shows that a refusal
// neither drops an entry from the plan nor shifts the numbers of the files after it.
TEST (Plan, NamesPathsAndPositionsOverTheWholeList)
{
  const auto plan = plan_batch (rules (std::string ("$$_##")),
                                options_for ({ "/p/x.jpg", "/p/readme", "/p/a/photo.jpg" }, true));
  // Each input has its entry, refused or not. The assertion ends the test here if the list is
  // shorter, before the indexing below could run past its end.
  ASSERT_EQ (plan.size (), 3u);
  EXPECT_EQ (plan[0].output_path, "/out/x_1.jpg");
  EXPECT_TRUE (contains (plan[1].refusal, "has no extension")) << plan[1].refusal;
  EXPECT_EQ (plan[1].problem, PROBLEM_NO_EXTENSION);
  EXPECT_EQ (plan[0].problem, PROBLEM_NONE);
  // A refused file carries no output path, so nothing can be written by mistake from its entry.
  EXPECT_TRUE (plan[1].output_path.empty ());
  // The refused second file still counts for "##".
  EXPECT_EQ (plan[2].output_name, "photo_3.jpg");
  // The folder is taken relative to /p, the deepest folder that holds all three inputs.
  EXPECT_EQ (plan[2].relative_folder, "a/");
  EXPECT_EQ (plan[2].output_path, "/out/a/photo_3.jpg");
  EXPECT_TRUE (plan[0].refusal.empty () && plan[2].refusal.empty ());
}

// The same SVG input is planned twice. Keeping the format would mean writing SVG again, which is
// refused; a change to PNG makes it an ordinary input.
TEST (Plan, SvgRefusedUnlessTheFormatChanges)
{
  const auto kept = plan_batch (rules (std::nullopt), options_for ({ "/p/d.svg" }));
  EXPECT_TRUE (contains (kept[0].refusal, "back to its original SVG format")) << kept[0].refusal;
  EXPECT_EQ (kept[0].problem, PROBLEM_SVG);
  const auto changed = plan_batch (rules (std::nullopt, FORMAT_PNG), options_for ({ "/p/d.svg" }));
  EXPECT_TRUE (changed[0].refusal.empty ());
  EXPECT_EQ (changed[0].output_path, "/out/d.png");
}

// Both inputs turn into a.jpg. The first in the list gets the name, and the second is refused with
// a message that holds the disputed output and both inputs, so that a user can tell which two
// files collide.
TEST (Plan, LaterDuplicateOutputIsRefusedNamingTheFirst)
{
  const auto plan = plan_batch (rules (std::nullopt, FORMAT_JPEG), options_for ({ "/p/a.png", "/p/a.tiff" }));
  EXPECT_TRUE (plan[0].refusal.empty ());
  EXPECT_TRUE (contains (plan[1].refusal, "/out/a.jpg")) << plan[1].refusal;
  EXPECT_TRUE (contains (plan[1].refusal, "/p/a.tiff") && contains (plan[1].refusal, "/p/a.png"))
    << plan[1].refusal;
  EXPECT_EQ (plan[1].problem, PROBLEM_OUTPUT_TAKEN);
}

TEST (Plan, OutputOntoAnInputIsRefusedWhereverThatInputStands)
{
  batch_options options = options_for ({ "/p/b.jpg", "/p/a.png", "/p/a.jpg" });
  // Writing into the folder of the inputs is what makes the outputs meet them.
  options.output_folder = "/p";
  const auto plan = plan_batch (rules (std::nullopt, FORMAT_JPEG), options);
  // b.jpg would overwrite itself, a.png the later input a.jpg.
  EXPECT_TRUE (contains (plan[0].refusal, "never overwritten")) << plan[0].refusal;
  EXPECT_TRUE (contains (plan[1].refusal, "/p/a.png") && contains (plan[1].refusal, "/p/a.jpg"))
    << plan[1].refusal;
  EXPECT_TRUE (contains (plan[2].refusal, "never overwritten")) << plan[2].refusal;
  // a.png and a.jpg both lead to /p/a.jpg, yet neither is reported as a taken output: the clash
  // with an input is the reason given for each.
  for (const file_plan &file : plan)
    EXPECT_EQ (file.problem, PROBLEM_OUTPUT_IS_INPUT) << file.input;
}

// Three refusals with different causes: a pattern that makes a path, an input folder that climbs,
// and a format number that is not known. Each has its own problem kind as well as its text.
TEST (Plan, UnsafeNamesAndFoldersAreRefused)
{
  const auto renamed = plan_batch (rules (std::string ("../$$")), options_for ({ "/p/a.png" }));
  EXPECT_TRUE (contains (renamed[0].refusal, "rename pattern")) << renamed[0].refusal;
  EXPECT_EQ (renamed[0].problem, PROBLEM_NO_NAME);
  EXPECT_TRUE (renamed[0].output_path.empty ());

  // Two inputs are needed, because a single one has no common folder and so no relative folder
  // that could climb. Measured from /p, the second input lies in ../../etc/, which would end up
  // outside /out.
  const auto climbing = plan_batch (rules (std::nullopt), options_for ({ "/p/x.png", "/p/../../etc/y.png" }, true));
  EXPECT_TRUE (contains (climbing[1].refusal, "output folder")) << climbing[1].refusal;
  EXPECT_EQ (climbing[1].problem, PROBLEM_FOLDER_OUTSIDE);

  // This holds only as long as 42 is not the number of a format. The message must repeat the
  // number, as there is no name to show for it.
  const auto unknown = plan_batch (rules (std::nullopt, 42), options_for ({ "/p/a.png" }));
  EXPECT_TRUE (contains (unknown[0].refusal, "42")) << unknown[0].refusal;
  EXPECT_EQ (unknown[0].problem, PROBLEM_UNKNOWN_FORMAT);
}

// The type of the output decides, not that of the input: a.tga is refused when it keeps its
// format, b.png only once the run changes it to TGA. With the flag off the same TGA output is
// accepted.
TEST (Plan, TgaOutputsRefusedWithoutADisplay)
{
  batch_options options = options_for ({ "/p/a.tga", "/p/b.png" });
  options.refuse_tga = true;
  const auto plain = plan_batch (rules (std::nullopt), options);
  EXPECT_TRUE (contains (plain[0].refusal, "display")) << plain[0].refusal;
  EXPECT_EQ (plain[0].problem, PROBLEM_TGA_NEEDS_DISPLAY);
  EXPECT_TRUE (plain[1].refusal.empty ());
  const auto changed = plan_batch (rules (std::nullopt, FORMAT_TGA), options);
  EXPECT_FALSE (changed[1].refusal.empty ());
  options.refuse_tga = false;
  EXPECT_TRUE (plan_batch (rules (std::nullopt, FORMAT_TGA), options)[0].refusal.empty ());
}

// The inputs have just the root in common, so their whole folders are kept below the output
// folder. With "/" as the output folder each output falls back onto its input: /a/x.jpg becomes
// /a/x.jpg and must be refused. The path must not start with two slashes either.
TEST (Plan, RootOutputFolderAndRootCommonFolder)
{
  batch_options options = options_for ({ "/a/x.jpg", "/b/c/y.jpg" }, true);
  options.output_folder = "/";
  const auto plan = plan_batch (rules (std::nullopt), options);
  EXPECT_EQ (plan[0].output_path, "/a/x.jpg");
  EXPECT_TRUE (contains (plan[0].refusal, "never overwritten")) << plan[0].refusal;
  options.output_folder = "/out";
  const auto moved = plan_batch (rules (std::nullopt), options);
  EXPECT_EQ (moved[0].output_path, "/out/a/x.jpg");
  EXPECT_EQ (moved[1].output_path, "/out/b/c/y.jpg");
}

TEST (RulesOfSet, ReadFromTheCurrentSet)
{
  // The selected set is a global shared with other tests, so it is emptied before use and again at
  // the end.
  zorv_selected_manipulations.clear ();
  naming_rules none = naming_rules_of (copy_of_set (zorv_selected_manipulations), "stamp");
  // The optional format is tested for being present, not for its value, so a format numbered 0
  // would count as set too.
  EXPECT_FALSE (none.rename_pattern || none.format || none.saving_procedure);
  EXPECT_EQ (none.datetime, "stamp");

  // The appended step's settings are changed in place through the reference that get returns, so
  // the set itself holds the new values when it is copied below.
  zorv_append_manipulation (MANIP_RENAME)->get<rename_settings> ().pattern = std::nullopt;
  zorv_append_manipulation (MANIP_CHANGEFORMAT)->get<changeformat_settings> ().format = FORMAT_GIF;
  zorv_append_manipulation (MANIP_USERDEF)->get<userdef_settings> ().procedure = "file-dds-save";
  const naming_rules all = naming_rules_of (copy_of_set (zorv_selected_manipulations), "stamp");
  // A RENAME step without a pattern renames to nothing, which is refused later.
  EXPECT_EQ (all.rename_pattern, std::string (""));
  EXPECT_EQ (all.format, FORMAT_GIF);
  EXPECT_TRUE (all.saving_procedure);
  zorv_selected_manipulations.clear ();
}

// The saver takes a fraction, so the percentage is divided by 100 and held at 0.03 or more: 85
// gives 0.85, 3 gives 0.03, and both 2 and 0 are raised to 0.03.
TEST (JpegQuality, PercentToSaverArgument)
{
  const std::pair<float, float> cases[] = { { 85.0f, 0.85f }, { 100.0f, 1.0f }, { 3.0f, 0.03f },
                                            { 2.0f, 0.03f },  { 0.0f, 0.03f },  { 20.0f, 0.2f } };
  // Fractions such as 0.85 have no exact float form, so the comparison allows for rounding in the
  // last places.
  for (const auto &[quality, expected] : cases)
    EXPECT_FLOAT_EQ (jpeg_quality_argument (quality), expected) << quality;
}

// Values outside 0 to 100 go to the nearer end, so 100.5 becomes 100 and -3 becomes 0. NaN needs
// care of its own: every ordered comparison with it is false, so a clamp built from these alone
// could hand it on. It has to become 0.
TEST (SaverPercent, ClampedToTheSaversRange)
{
  const std::pair<double, double> cases[] = { { 90.0, 90.0 },   { 0.0, 0.0 },   { 100.0, 100.0 }, { 100.5, 100.0 },
                                              { -3.0, 0.0 },    { 1e300, 100.0 }, { NAN, 0.0 },   { 72.5, 72.5 } };
  for (const auto &[percent, expected] : cases)
    EXPECT_DOUBLE_EQ (percent_argument (percent), expected) << percent;
}

// A report line holds four fields parted by tabs, so tabs and newlines inside a field must be
// escaped, and the backslash as well. The third row shows why: its text holds a backslash followed
// by the letter n, which has to come back as these two characters and not as a newline.
TEST (ReportLine, RoundTripsAwkwardTexts)
{
  const std::array<std::string, 4> cases[] = {
    { "saved", "/in/a.jpg", "/out/a.jpg", "" },
    { "refused", "/in/tab\there.png", "", "line one\nline two" },
    { "failed", "/in/back\\slash\\t.png", "/out/x", "\\n is not a newline" },
    { "end", "", "", "" },
  };
  for (const auto &fields : cases)
    {
      const std::string line = report_line (fields[0], fields[1], fields[2], fields[3]);
      // A raw newline would make two lines out of one for a reader that works line by line.
      EXPECT_EQ (line.find ('\n'), std::string::npos) << line;
      EXPECT_EQ (parse_report_line (line), fields) << line;
    }
}

// Refused are an empty line, one with three fields, one with five, and one with the right number
// but an escape that does not exist.
TEST (ReportLine, RejectsOtherLines)
{
  for (const char *line : { "", "saved\tonly three\tfields", "a\tb\tc\td\te", "a\tb\tc\tbad escape \\x" })
    EXPECT_FALSE (parse_report_line (line)) << line;
}

// Each status has to survive the way to its name and back, which also means that no two of them
// may share a name. A word that is no status gives nothing rather than some default.
TEST (ReportLine, StatusNamesRoundTrip)
{
  for (file_status status : { FILE_SAVED, FILE_SKIPPED, FILE_REFUSED, FILE_FAILED, FILE_WOULD_SAVE,
                              FILE_WOULD_OVERWRITE, FILE_WOULD_SKIP })
    EXPECT_EQ (file_status_from_name (file_status_name (status)), status);
  EXPECT_FALSE (file_status_from_name ("begin"));
}

} // namespace

namespace {

// A failed result whose own message contains its input. This lets a test tell whether a text was
// taken from the file itself or is the one shared by several files.
file_result
problem (const std::string &input, file_problem kind, const std::string &reason = "")
{
  return { FILE_FAILED, input, input + ".out", "own message of " + input, kind, reason };
}

// At most five warnings are shown in full, and the rest are counted in a last line. No warnings
// give an empty message without the heading.
TEST (WarningsMessage, TheFirstFewWarningsAndHowManyMore)
{
  EXPECT_EQ (warnings_message ({}), "");
  EXPECT_EQ (warnings_message ({ "/in/a.png: RESIZE skipped" }), "The run gave these warnings:\n\n/in/a.png: RESIZE skipped");
  // Five just fits and needs no last line, six leaves one over and checks the singular, and 40
  // leaves 35 and checks the plural.
  for (size_t count : { 5u, 6u, 40u })
    {
      std::vector<std::string> warnings;
      for (size_t i = 0; i < count; i++)
        warnings.push_back ("/in/" + std::to_string (i) + ".png: WATERMARK skipped");
      const std::string message = warnings_message (warnings);
      // The numbers start at 0, so 4 is the fifth and last warning shown and 5 the first one left
      // out.
      EXPECT_NE (message.find ("\n/in/4.png: WATERMARK skipped"), std::string::npos) << count;
      EXPECT_EQ (message.find ("/in/5.png"), std::string::npos) << count;
      // Whatever follows the last newline. A message that ended in a newline would give an empty
      // string here and fail the comparison.
      const std::string last = message.substr (message.rfind ('\n') + 1);
      EXPECT_EQ (last, count == 5 ? "/in/4.png: WATERMARK skipped"
                                  : count == 6 ? "and 1 more warning" : "and 35 more warnings")
        << count;
    }
}

// One file is reported with its own message. Several files with the same problem get one text for
// that problem and a list of inputs, cut after five like the warnings. Two kinds differ from this:
// unwritten outputs add each file's reason, and a folder problem puts its reason at the top once.
TEST (ProblemMessage, OneFileKeepsItsMessageMoreShareOneAndTheFirstFewAreNamed)
{
  EXPECT_EQ (problem_message ({}), "");
  EXPECT_EQ (problem_message ({ problem ("/in/a.png", PROBLEM_NOT_LOADED) }), "own message of /in/a.png");

  EXPECT_EQ (problem_message ({ problem ("/in/a.png", PROBLEM_NOT_LOADED), problem ("/in/b.png", PROBLEM_NOT_LOADED) }),
             "GIMP can't open these files; nothing was written for them.\n\n/in/a.png\n/in/b.png");

  // Outputs not written each say why.
  EXPECT_EQ (problem_message ({ problem ("/in/a.bmp", PROBLEM_NOT_WRITTEN, "disk full"),
                                problem ("/in/b.bmp", PROBLEM_NOT_WRITTEN, "GIMP says: too wide") }),
             "These outputs could not be written; nothing is left of them, and earlier files under their names are "
             "untouched:\n\n/in/a.bmp: disk full\n/in/b.bmp: GIMP says: too wide");

  // The folder's problem heads the list.
  EXPECT_EQ (problem_message ({ problem ("/in/a.png", PROBLEM_OUTPUT_FOLDER, "Can't write into X."),
                                problem ("/in/b.png", PROBLEM_OUTPUT_FOLDER, "Can't write into X.") }),
             "Can't write into X.\nNothing was done for these files:\n\n/in/a.png\n/in/b.png");

  // The same limits as for the warnings: five files are all named, six end in "1 more file", and
  // 100 leave 95 to be counted.
  for (size_t count : { 5u, 6u, 100u })
    {
      std::vector<file_result> files;
      for (size_t i = 0; i < count; i++)
        files.push_back (problem ("/in/" + std::to_string (i) + ".png", PROBLEM_OUTPUT_IS_INPUT));
      const std::string message = problem_message (files);
      EXPECT_NE (message.find ("\n/in/4.png"), std::string::npos) << count;
      EXPECT_EQ (message.find ("\n/in/5.png"), std::string::npos) << count;
      const std::string last = message.substr (message.rfind ('\n') + 1);
      if (count == 5)
        EXPECT_EQ (last, "/in/4.png");
      else if (count == 6)
        EXPECT_EQ (last, "and 1 more file");
      else
        EXPECT_EQ (last, "and 95 more files");
    }
}

} // namespace
