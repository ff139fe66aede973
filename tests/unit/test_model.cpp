// The manipulation model: defaults of new steps and the operations on the set.
#include "model/steps.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The selected steps are one global list that outlives a test. It is emptied before and after
// each, because a step left over from another test would make the next append of its kind fail.
// Pointers from zorv_append_manipulation belong to that list and are good only until the step is
// removed or the list is cleared.
class SetTest : public testing::Test
{
protected:
  void SetUp () override { zorv_selected_manipulations.clear (); }
  void TearDown () override { zorv_selected_manipulations.clear (); }
};

TEST (ModelDefaults, NewChangeformatIsJpegQuality85)
{
  manipulation_ptr step = manipulation_changeformat_new ();
  // The kind is checked with ASSERT because the settings read next are those of a change of
  // format.
  ASSERT_EQ (step->type, MANIP_CHANGEFORMAT);
  const auto &settings = step->get<changeformat_settings> ();
  EXPECT_EQ (settings.format, FORMAT_JPEG);
  const auto &jpeg = std::get<jpeg_params> (settings.params);
  EXPECT_FLOAT_EQ (jpeg.quality, 85.0f);
  EXPECT_FLOAT_EQ (jpeg.smoothing, 0.0f);
  EXPECT_EQ (jpeg.entropy, 1);
  EXPECT_EQ (jpeg.progressive, 0);
  EXPECT_EQ (jpeg.baseline, 1);
  EXPECT_EQ (jpeg.subsampling, 2);
  EXPECT_EQ (jpeg.markers, 0);
  EXPECT_EQ (jpeg.dct, 1);
  // The comment is there but empty, which isn't the same as unset, so its presence is tested
  // before it is read.
  ASSERT_TRUE (jpeg.comment.has_value ());
  EXPECT_EQ (*jpeg.comment, "");
}

TEST (ModelDefaults, EachFormatHasItsRecordWithTheSaversDefaults)
{
  const webp_params webp = std::get<webp_params> (format_params_new (FORMAT_WEBP));
  EXPECT_EQ (webp.preset, 0);
  EXPECT_EQ (webp.lossless, 0);
  EXPECT_FLOAT_EQ (webp.quality, 90.0f);
  EXPECT_FLOAT_EQ (webp.alpha_quality, 100.0f);
  for (gint32 format : { FORMAT_AVIF, FORMAT_HEIF })
    {
      // The record gets a name because heif below is a reference into it; a temporary would be
      // gone after its line. AVIF has a record type of its own but is read through heif_params, so
      // both formats are held to the same defaults.
      const format_params params = format_params_new (format);
      const heif_params &heif = format == FORMAT_AVIF ? std::get<avif_params> (params) : std::get<heif_params> (params);
      EXPECT_EQ (heif.quality, 50) << format;
      EXPECT_EQ (heif.lossless, 0) << format;
    }
  // The casts give the list one element type, as a loop over a braced list needs. Formats without
  // settings and numbers outside the table both give the empty record.
  for (gint32 format : { gint32 (FORMAT_BMP), gint32 (FORMAT_ICO), gint32 (FORMAT_JXL), FORMAT_COUNT, -1 })
    EXPECT_TRUE (std::holds_alternative<std::monostate> (format_params_new (format))) << format;
  // Every format has its own record type, so a record tells its format.
  for (gint32 a = 0; a < FORMAT_COUNT; a++)
    for (gint32 b = a + 1; b < FORMAT_COUNT; b++)
      if (format_params_new (a).index () != 0)
        {
          // Index 0 is the empty record, which several formats share, so an a that has it is
          // skipped. Starting b at a + 1 looks at each pair once. Two formats with one record type
          // would leave a saved or copied record without a way to tell whose it is.
          EXPECT_NE (format_params_new (a).index (), format_params_new (b).index ()) << a << " " << b;
        }
}

TEST (ModelDefaults, FormatTableNamesTheNewFormats)
{
  const struct
  {
    gint32 format;
    const char *extension;
  } cases[] = { { FORMAT_TIFF, "tiff" }, { FORMAT_WEBP, "webp" }, { FORMAT_AVIF, "avif" },
                { FORMAT_HEIF, "heif" }, { FORMAT_JXL, "jxl" } };
  // The table is indexed by the format's number, so its rows have to stay in the order of those
  // numbers.
  for (const auto &c : cases)
    EXPECT_STREQ (format_type_string[c.format].extension, c.extension) << c.format;
  // The count is fixed on purpose of this check: a new format fails here until the tests are
  // looked at again.
  EXPECT_EQ (FORMAT_COUNT, 11);
}

TEST (ModelDefaults, NewResizeKeepsTheImage)
{
  manipulation_ptr step = manipulation_resize_new ();
  const auto &s = step->get<resize_settings> ();
  EXPECT_DOUBLE_EQ (s.new_w_pc, 100.0);
  EXPECT_DOUBLE_EQ (s.new_h_pc, 100.0);
  EXPECT_EQ (s.new_w_px, 640);
  EXPECT_EQ (s.new_h_px, 480);
  EXPECT_EQ (s.resize_mode, 0);
  EXPECT_EQ (s.stretch_mode, 0);
  EXPECT_EQ (s.interpolation, GIMP_INTERPOLATION_CUBIC);
  EXPECT_EQ (s.change_res, 0);
  // 65535 is the top of a 16-bit channel, so the padding starts opaque; the sum of 0 below checks
  // three colour channels at once, for black.
  EXPECT_EQ (s.padding_color_alpha, 65535);
  EXPECT_EQ (s.padding_color.red + s.padding_color.green + s.padding_color.blue, 0);
}

TEST (ModelDefaults, NewWatermarkIsEmptyTextInSans16px)
{
  manipulation_ptr step = manipulation_watermark_new ();
  const auto &s = step->get<watermark_settings> ();
  EXPECT_EQ (s.mode, 1);
  EXPECT_EQ (s.text, "");
  // Pango's getters need a real description, so the test ends here if there is none.
  ASSERT_NE (s.font, nullptr);
  EXPECT_STREQ (pango_font_description_get_family (s.font.get ()), "Sans");
  EXPECT_EQ (pango_font_description_get_size (s.font.get ()), 16 * PANGO_SCALE);
  // The size alone is ambiguous: Pango counts it in points unless it is marked absolute, and then
  // in device units. Both checks together say 16 pixels.
  EXPECT_TRUE (pango_font_description_get_size_is_absolute (s.font.get ()));
  EXPECT_FALSE (s.image_file.has_value ());
  EXPECT_FLOAT_EQ (s.opacity, 100.0f);
  EXPECT_FLOAT_EQ (s.image_size_percent, 25.0f);
  EXPECT_EQ (s.position, 8);
}

TEST (ModelDefaults, NewRenameAndUserdef)
{
  // The new step is a temporary that lives until the end of the statement, long enough to compare
  // its pattern; a reference kept from it would dangle.
  EXPECT_EQ (*manipulation_rename_new ()->get<rename_settings> ().pattern, "$$");
  manipulation_ptr userdef = manipulation_userdef_new ();
  EXPECT_FALSE (userdef->get<userdef_settings> ().procedure.has_value ());
  EXPECT_TRUE (userdef->get<userdef_settings> ().params.empty ());
}

TEST (ModelDefaults, EveryKindHasItsName)
{
  // The kinds run from 0 without gaps, so the count serves as the end of the loop. A kind added
  // without a constructor or a name fails here.
  for (int kind = 0; kind < MANIP_KIND_COUNT; kind++)
    {
      manipulation_ptr step = manipulation_new (kind);
      ASSERT_NE (step, nullptr) << kind;
      EXPECT_EQ (step->type, kind);
      EXPECT_STRNE (zorv_manip_get_string (kind), "");
    }
  // A number that is no kind gives no step and an empty name, never a null name, so a caller can
  // print what it gets. 9 and -1 stand for the two sides of the range.
  EXPECT_EQ (manipulation_new (9), nullptr);
  EXPECT_EQ (manipulation_new (-1), nullptr);
  EXPECT_STREQ (zorv_manip_get_string (9), "");
  EXPECT_STREQ (zorv_manip_get_string (MANIP_SHARPBLUR), "Sharp or Blur");
}

TEST_F (SetTest, SingleInstanceKindsAppendOnce)
{
  manipulation *first = zorv_append_manipulation (MANIP_RESIZE);
  ASSERT_NE (first, nullptr);
  // A refused append returns null and leaves the list alone, and the step already there stays the
  // one that is found. An unknown kind such as 42 is refused in the same way.
  EXPECT_EQ (zorv_append_manipulation (MANIP_RESIZE), nullptr);
  EXPECT_EQ (zorv_selected_manipulations.size (), 1u);
  EXPECT_EQ (zorv_list_get_manip (MANIP_RESIZE), first);
  EXPECT_EQ (zorv_append_manipulation (42), nullptr);
  EXPECT_EQ (zorv_selected_manipulations.size (), 1u);
}

TEST_F (SetTest, UserdefStepsAppendInOrder)
{
  // The pointers stay good while the list grows, because it holds owning pointers to steps and not
  // the steps themselves.
  manipulation *a = zorv_append_manipulation (MANIP_USERDEF);
  manipulation *b = zorv_append_manipulation (MANIP_USERDEF);
  manipulation *c = zorv_append_manipulation (MANIP_USERDEF);
  ASSERT_EQ (zorv_selected_manipulations.size (), 3u);
  EXPECT_TRUE (a != b && b != c && a != c);
  EXPECT_EQ (zorv_selected_manipulations[0].get (), a);
  EXPECT_EQ (zorv_selected_manipulations[2].get (), c);
}

TEST_F (SetTest, RemovingHandsTheStepBackAndFreesTheKind)
{
  manipulation *watermark = zorv_append_manipulation (MANIP_WATERMARK);
  // Removing passes the ownership on: the step leaves the list but lives in removed. That is why
  // its address can be handed in a second time below, where the list no longer holds it and the
  // answer is null.
  manipulation_ptr removed = zorv_remove_manipulation (watermark);
  EXPECT_EQ (removed.get (), watermark);
  EXPECT_FALSE (zorv_list_contains_manip (MANIP_WATERMARK));
  EXPECT_EQ (zorv_remove_manipulation (removed.get ()), nullptr);
  EXPECT_NE (zorv_append_manipulation (MANIP_WATERMARK), nullptr);
}

// Moving a step keeps the others in their order; a step of another set or a
// place past the end changes nothing.
TEST (StepMoves, Table)
{
  struct move_case
  {
    const char *name;
    // to is the step's place in the finished list, not a gap between steps: from 0 to 3, the first
    // of four steps becomes the last and the others each move down by one.
    size_t from, to;
    bool moved;
    std::vector<gint32> after;
  };
  // Moving a step onto its own place counts as moved though nothing changes. With four steps the
  // last valid place is 3, so 4 is refused and not taken as the end.
  const move_case cases[] = {
    { "one to the right", 0, 1, true, { MANIP_CROP, MANIP_RESIZE, MANIP_COLOR, MANIP_RENAME } },
    { "the first to the end", 0, 3, true, { MANIP_CROP, MANIP_COLOR, MANIP_RENAME, MANIP_RESIZE } },
    { "the last to the front", 3, 0, true, { MANIP_RENAME, MANIP_RESIZE, MANIP_CROP, MANIP_COLOR } },
    { "one to the left", 2, 1, true, { MANIP_RESIZE, MANIP_COLOR, MANIP_CROP, MANIP_RENAME } },
    { "onto its own place", 2, 2, true, { MANIP_RESIZE, MANIP_CROP, MANIP_COLOR, MANIP_RENAME } },
    { "past the end", 1, 4, false, { MANIP_RESIZE, MANIP_CROP, MANIP_COLOR, MANIP_RENAME } },
  };
  for (const move_case &c : cases)
    {
      manipulation_list steps;
      for (gint32 kind : { MANIP_RESIZE, MANIP_CROP, MANIP_COLOR, MANIP_RENAME })
        append_step (steps, kind);
      // Taken before the move, so the check at the end can tell that the very same step sits at
      // the new place and not a copy of it. Pointers that others hold to a step have to survive a
      // move.
      const manipulation *moving = steps[c.from].get ();
      EXPECT_EQ (move_step (steps, moving, c.to), c.moved) << c.name;
      std::vector<gint32> kinds;
      for (const manipulation_ptr &step : steps)
        kinds.push_back (step->type);
      EXPECT_EQ (kinds, c.after) << c.name;
      if (c.moved)
        {
          EXPECT_EQ (steps[c.to].get (), moving) << c.name;
        }
    }
  manipulation_list steps, other;
  append_step (steps, MANIP_RESIZE);
  // A valid step in a valid place, but owned by the other list: the move looks the step up in the
  // list it was given and refuses when it isn't there.
  const manipulation *stranger = append_step (other, MANIP_CROP);
  EXPECT_FALSE (move_step (steps, stranger, 0));
  EXPECT_EQ (steps.size (), 1u);
  // The one-of-a-kind rule holds per set.
  EXPECT_EQ (append_step (steps, MANIP_RESIZE), nullptr);
  EXPECT_NE (append_step (other, MANIP_RESIZE), nullptr);
}

TEST_F (SetTest, SavingProcedureDetection)
{
  // The answer depends on the procedure's name: no step, a step with no procedure chosen, and a
  // filter all say no, and only the saver's name turns it to yes.
  EXPECT_FALSE (zorv_list_contains_savingplugin ());
  manipulation *step = zorv_append_manipulation (MANIP_USERDEF);
  EXPECT_FALSE (zorv_list_contains_savingplugin ());
  step->get<userdef_settings> ().procedure = "plug-in-gauss";
  EXPECT_FALSE (zorv_list_contains_savingplugin ());
  step->get<userdef_settings> ().procedure = "file-dds-save";
  EXPECT_TRUE (zorv_list_contains_savingplugin ());
}

// A run reads a copy of the set: nothing in it may point into the window's steps.
TEST_F (SetTest, ACopyOfTheSetOwnsEverythingItHolds)
{
  // The references mark and saver stay valid while more steps are appended, since each step has
  // its own allocation. They dangle once the list is cleared further down, so all changes through
  // them come before that.
  watermark_settings &mark = zorv_append_manipulation (MANIP_WATERMARK)->get<watermark_settings> ();
  mark.text = "Zorv";
  mark.image_file = "/a/logo.png";
  userdef_settings &saver = zorv_append_manipulation (MANIP_USERDEF)->get<userdef_settings> ();
  saver.procedure = "file-dds-save";
  saver.params = gimp_param_array (2);
  saver.params[0].type = GIMP_PDB_INT32;
  saver.params.set_string (1, "stored");
  std::get<jpeg_params> (zorv_append_manipulation (MANIP_CHANGEFORMAT)->get<changeformat_settings> ().params).comment
    = "a comment";

  const manipulation_set copy = copy_of_set (zorv_selected_manipulations);
  // The originals are changed first and freed afterwards. A copy that shared a text, font or
  // parameter with them would show the changed value or read freed memory.
  mark.text = "changed";
  pango_font_description_set_family (mark.font.get (), "Serif");
  saver.params.set_string (1, "changed");
  zorv_selected_manipulations.clear ();

  ASSERT_EQ (copy.size (), 3u);
  // The copy keeps the order of appending: 0 is the watermark, 1 the other-procedure step, 2 the
  // change of format.
  const watermark_settings &copied_mark = copy[0].get<watermark_settings> ();
  EXPECT_EQ (copied_mark.text, "Zorv");
  EXPECT_EQ (copied_mark.image_file, std::string ("/a/logo.png"));
  EXPECT_STREQ (pango_font_description_get_family (copied_mark.font.get ()), "Sans");
  EXPECT_STREQ (copy[1].get<userdef_settings> ().params[1].data.d_string, "stored");
  EXPECT_EQ (std::get<jpeg_params> (copy[2].get<changeformat_settings> ().params).comment,
             std::string ("a comment"));
  // find_step returns a pointer into the set it is given, so the result lasts no longer than that
  // set.
  EXPECT_EQ (find_step (copy, MANIP_CHANGEFORMAT), &copy[2]);
  EXPECT_EQ (find_step (copy, MANIP_RENAME), nullptr);
  EXPECT_TRUE (holds_saving_procedure (copy));

  // Copies of copies, and assignments over steps, own their fonts and strings too.
  manipulation_set again = copy;
  // Assigning over a step that already has a font has to release that one and make a new one. If
  // only the pointer were copied, two steps would free the same font.
  again[0] = copy[0];
  EXPECT_NE (again[0].get<watermark_settings> ().font.get (), copied_mark.font.get ());
  EXPECT_NE (again[1].get<userdef_settings> ().params[1].data.d_string,
             copy[1].get<userdef_settings> ().params[1].data.d_string);
}

TEST (ParamArray, CopiesOwnTheirStrings)
{
  gimp_param_array params (2);
  params[0].type = GIMP_PDB_INT32;
  params[0].data.d_int32 = 7;
  params.set_string (1, "hello");
  // A copy made from nothing; the assignment further down goes over an array that already holds
  // "hello" and has to free it.
  gimp_param_array copy = params;
  params.set_string (1, "changed");
  EXPECT_STREQ (copy[1].data.d_string, "hello");
  EXPECT_EQ (copy[0].data.d_int32, 7);
  copy = params;
  EXPECT_STREQ (copy[1].data.d_string, "changed");
  // The addresses are compared, not the texts: equal texts at one address would mean two owners
  // and a string freed twice.
  EXPECT_NE (copy[1].data.d_string, params[1].data.d_string);
}

// Strings an array gives up are freed (the sanitizer build's leak check sees the
// others) and strings it keeps stay readable (its address check sees those).
TEST (ParamArray, EveryAssignmentKeepsOneOwnerPerString)
{
  // A number stands between two strings because a parameter's data is a union: code that frees
  // without looking at the type would take the 5 for an address.
  const auto with_strings = [] (const char *first, const char *second) {
    gimp_param_array params (3);
    params.set_string (0, first);
    params[1].type = GIMP_PDB_INT32;
    params[1].data.d_int32 = 5;
    params.set_string (2, second);
    return params;
  };

  gimp_param_array target = with_strings ("old one", "old two");
  // The right side is a temporary, and the strings that target held before have to be freed by the
  // assignment.
  target = with_strings ("new one", "new two");
  EXPECT_STREQ (target[0].data.d_string, "new one");
  EXPECT_STREQ (target[2].data.d_string, "new two");

  gimp_param_array source = with_strings ("moved one", "moved two");
  target = std::move (source);
  EXPECT_STREQ (target[0].data.d_string, "moved one");
  // A moved-from array is empty, so its destructor has nothing left to free. It can still be used:
  // target is moved from below and then assigned to again.
  EXPECT_TRUE (source.empty ());

  gimp_param_array built (std::move (target));
  EXPECT_STREQ (built[2].data.d_string, "moved two");
  EXPECT_TRUE (target.empty ());
  target = built;
  EXPECT_STREQ (target[2].data.d_string, "moved two");

  // Assigning an array to itself is where freeing first and copying afterwards goes wrong, as the
  // source is gone by then. A move onto itself has to keep the contents as well, not leave the
  // array empty.
  gimp_param_array &same = built;
  built = same;
  EXPECT_STREQ (built[0].data.d_string, "moved one");
  built = std::move (same);
  EXPECT_STREQ (built[0].data.d_string, "moved one");
  EXPECT_EQ (built[1].data.d_int32, 5);

  // The new value is the very string that gets replaced, so set_string has to copy it before it
  // frees the old one.
  built.set_string (0, built[0].data.d_string);
  EXPECT_STREQ (built[0].data.d_string, "moved one");
  // Null is stored as null and not as an empty string, and a later string can take its place.
  built.set_string (2, nullptr);
  EXPECT_EQ (built[2].data.d_string, nullptr);
  built.set_string (2, "again");
  EXPECT_STREQ (built[2].data.d_string, "again");
}

} // namespace
