// The rename editor: the pattern entry with its keyword check on every change,
// the two messages, OK insensitive while the pattern is refused, and what it
// saves.
#include "editor-dialog.hpp"
#include "window-script.hpp"

#include "ui/editors/editors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace editor_widgets;

namespace {

const char no_keyword[] = "Can't save!\n'$$' or '##' symbol must be present.";
const char bad_character[] = "Can't save!\nPattern contains invalid characters.";

rename_settings
with_pattern (std::optional<std::string> pattern)
{
  // An empty optional makes a step that stores no pattern, which is not the same as one storing an
  // empty text.
  rename_settings s;
  s.pattern = std::move (pattern);
  return s;
}

class RenameEditor : public testing::Test
{
protected:
  std::unique_ptr<dialog_editor> open (const rename_settings &s)
  {
    // The lambda refers to the caller's step and does not copy it, so the tests declare the step
    // before the editor and it is destroyed after it.
    return std::make_unique<dialog_editor> ([&s] (GtkWidget *window) { return zorv_rename_gui_new (s, window); });
  }
  static void type (const dialog_editor &e, const std::string &text)
  {
    // gtk_entry_set_text emits the entry's changed signal, so the pattern check runs as it does
    // for typed keys, and the entry's maximum length applies too.
    gtk_entry_set_text (GTK_ENTRY (e.widget ("entry_pattern")), text.c_str ());
  }
  static std::string message (const dialog_editor &e)
  {
    return gtk_label_get_text (GTK_LABEL (e.widget ("label_preview")));
  }
  static std::string entry_text (const dialog_editor &e)
  {
    return gtk_entry_get_text (GTK_ENTRY (e.widget ("entry_pattern")));
  }
};

TEST_F (RenameEditor, NewStepShowsTheKeywordsAndAnEnabledOk)
{
  const rename_settings s;
  const auto editor = open (s);
  EXPECT_EQ (entry_text (*editor), "$$");
  EXPECT_EQ (message (*editor), "");
  EXPECT_TRUE (editor->ok_sensitive ());
  const auto texts = label_texts (editor->root ());
  EXPECT_NE (std::find (texts.begin (), texts.end (),
                        "$$ = Original filename (without extension)\n## = Incremental number\n"
                        "@@ = Date and time (YYYY-MM-DD_hh-mm)"),
             texts.end ());
  EXPECT_NE (std::find (texts.begin (), texts.end (), "Keywords"), texts.end ());
}

struct pattern_case
{
  const char *typed;
  const char *message;  // "" when the pattern is accepted
};

TEST_F (RenameEditor, EveryChangeChecksThePattern)
{
  // A date alone is refused, and so are single or separated signs such as "a$b#c" and "$ $".
  // "no/keyword" has both faults and gets the keyword message, so that check comes first; "sub/$$"
  // passes it and fails on the slash.
  const pattern_case cases[] = {
    { "$$", "" },
    { "##", "" },
    { "photo_##", "" },
    { "$$-@@", "" },
    { "@@ $$ (copy) \"final\".v2", "" },
    { "a-##-b", "" },
    { "@@", no_keyword },
    { "a$b#c", no_keyword },
    { "$ $", no_keyword },
    { "", no_keyword },
    { "name", no_keyword },
    { "sub/$$", bad_character },
    { "$$\\x", bad_character },
    { "$$*", bad_character },
    { "$$:", bad_character },
    { "$$?", bad_character },
    { "$$|", bad_character },
    { "$$>", bad_character },
    { "<##", bad_character },
    { "no/keyword", no_keyword },
  };
  const rename_settings s;
  // One editor takes all patterns in turn, so the message and OK must also change back from the
  // state the previous pattern left.
  const auto editor = open (s);
  for (const pattern_case &c : cases)
    {
      SCOPED_TRACE (c.typed);
      type (*editor, c.typed);
      EXPECT_EQ (message (*editor), c.message);
      EXPECT_EQ (editor->ok_sensitive (), std::string (c.message).empty ());
    }
  // Correcting the pattern enables OK again.
  type (*editor, "$$_fixed");
  EXPECT_EQ (message (*editor), "");
  EXPECT_TRUE (editor->ok_sensitive ());
}

struct save_case
{
  const char *name;
  std::optional<std::string> stored;
  std::optional<std::string> typed;  // nullopt: the user types nothing
  std::optional<std::string> expected;
};

TEST_F (RenameEditor, SavesTheEnteredPattern)
{
  // 2 + 58 = 60 characters, more than the 50 that can be typed.
  const std::string long_pattern = "$$" + std::string (58, 'x');
  // The typed 2 + 49 = 51 characters lose their last one and 2 + 48 = 50 are saved. The stored
  // pattern of 60 must not be cut that way when the user leaves it alone.
  const save_case cases[] = {
    { "typed pattern", std::string ("$$"), std::string ("img_##_@@"), std::string ("img_##_@@") },
    { "untouched pattern", std::string ("x_$$"), std::nullopt, std::string ("x_$$") },
    { "51 characters cannot be typed", std::string ("$$"), "$$" + std::string (49, 'y'),
      "$$" + std::string (48, 'y') },
    { "a longer stored pattern is kept whole", long_pattern, std::nullopt, long_pattern },
    { "an empty entry leaves the pattern", std::string ("$$_a"), std::string (""), std::string ("$$_a") },
    { "a step without a pattern gets the typed one", std::nullopt, std::string ("##"), std::string ("##") },
  };
  for (const save_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      rename_settings s = with_pattern (c.stored);
      {
        const auto editor = open (s);
        if (c.typed)
          type (*editor, *c.typed);
        // Saves without clicking OK, so the empty text, which the check refuses, still reaches
        // zorv_rename_save; the stored "$$_a" has to survive it.
        zorv_rename_save (editor->root (), s);
      }
      EXPECT_EQ (s.pattern, c.expected);
    }
}

TEST_F (RenameEditor, StoredRefusedPatternCanBeConfirmedUntilEdited)
{
  // This pattern has a slash and no keyword, but the check runs on changes alone, so opening the
  // editor gives no message and the save keeps the pattern.
  rename_settings s = with_pattern (std::string ("bad/name"));
  const auto editor = open (s);
  EXPECT_EQ (entry_text (*editor), "bad/name");
  EXPECT_EQ (message (*editor), "");
  EXPECT_TRUE (editor->ok_sensitive ());
  zorv_rename_save (editor->root (), s);
  EXPECT_EQ (s.pattern, std::string ("bad/name"));

  // Position 8 is the end of "bad/name", so the entry becomes "bad/names". That one edit starts
  // the check, and the missing keyword is reported before the slash.
  gint end = 8;
  gtk_editable_insert_text (GTK_EDITABLE (editor->widget ("entry_pattern")), "s", 1, &end);
  EXPECT_EQ (message (*editor), no_keyword);
  EXPECT_FALSE (editor->ok_sensitive ());
}

TEST_F (RenameEditor, Screenshot)
{
  const rename_settings s;
  const auto editor = open (s);
  // Has a keyword but also a slash, so the picture shows the editor with the message about invalid
  // characters and OK insensitive.
  type (*editor, "holiday_/##");
  settle ();
  window_script::take_screenshot ("rename-editor.png");
}

} // namespace
