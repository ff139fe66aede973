// The sequence panel: one button per step and the add button last, the add-step
// and step menus, the one-of-a-kind rule, scrolling to a new step, and saving and
// loading set files with their questions and messages.
#include "window-script.hpp"

#include "model/setfile.hpp"
#include "model/steps.hpp"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <fstream>

using namespace window_script;

namespace {

// Reads the global set itself, not the row of buttons, so a test can check the model apart from
// what the panel shows.
std::vector<gint32>
set_kinds ()
{
  std::vector<gint32> kinds;
  for (const manipulation_ptr &step : zorv_selected_manipulations)
    kinds.push_back (step->type);
  return kinds;
}

// Asks the panel anew at each call. The tests do the same in each step rather than keep a button,
// since a button can go when the set changes.
std::vector<GtkWidget *>
row_buttons ()
{
  return children_of (win ().hbox_sequence);
}

bool
is_add_button (GtkWidget *button)
{
  const gchar *label = gtk_button_get_label (GTK_BUTTON (button));
  // For a stock button GTK keeps the stock id as the label, not the translated text, so this
  // comparison holds in whatever language the window speaks. The null check must come before the
  // std::string is built.
  return gtk_button_get_use_stock (GTK_BUTTON (button)) && label && std::string (label) == GTK_STOCK_ADD;
}

// The row holds one image button per step, in set order, then the add button.
void
expect_row_mirrors_set ()
{
  const auto buttons = row_buttons ();
  // An empty set still expects one button, the add button. ASSERT_EQ leaves this function on a
  // mismatch, so back () below is not reached with an empty row; the calling test goes on.
  ASSERT_EQ (buttons.size (), zorv_selected_manipulations.size () + 1);
  for (size_t i = 0; i + 1 < buttons.size (); i++)
    {
      EXPECT_FALSE (is_add_button (buttons[i])) << i;
      EXPECT_NE (gtk_button_get_image (GTK_BUTTON (buttons[i])), nullptr) << i;
    }
  EXPECT_TRUE (is_add_button (buttons.back ()));
}

// The text of the visible labels in widget.
std::string
label_text (GtkWidget *widget)
{
  // A hidden label counts as empty text, so what is compared is what a user could read.
  if (GTK_IS_LABEL (widget))
    return gtk_widget_get_visible (widget) ? gtk_label_get_text (GTK_LABEL (widget)) : "";
  // The texts of nested children are joined in container order with nothing between them.
  std::string text;
  if (GTK_IS_CONTAINER (widget))
    for (GtkWidget *child : children_of (widget))
      text += label_text (child);
  return text;
}

// The text of the tooltip on the screen; "" while none shows.
std::string
shown_tooltip ()
{
  std::string text;
  GList *toplevels = gtk_window_list_toplevels ();
  for (GList *item = toplevels; item; item = item->next)
    {
      GtkWidget *window = GTK_WIDGET (item->data);
      // GTK gives its tooltip window this name. It can stay among the toplevels while hidden, so
      // being mapped is what tells that the tooltip is on the screen.
      if (g_strcmp0 (gtk_widget_get_name (window), "gtk-tooltip") == 0 && gtk_widget_get_mapped (window))
        text += label_text (window);
    }
  // The list belongs to the caller but the windows in it do not, so only the list is freed.
  g_list_free (toplevels);
  return text;
}

// The first item of the step menu serves as its title. It reads "<step name>" until a step button
// has been clicked, and then names that step.
std::string
step_menu_header ()
{
  return menu_labels (win ().popmenu_edit).front ();
}

// The set is a global that outlives each test. Emptying it before and after keeps the steps of one
// test from counting in the next, where the one-of-a-kind rule would refuse them or the button
// numbers would be off.
class SequencePanel : public testing::Test
{
protected:
  void SetUp () override { zorv_selected_manipulations.clear (); }
  void TearDown () override { zorv_selected_manipulations.clear (); }
};

TEST_F (SequencePanel, AddMenuListsTheKindsThenTheSetFiles)
{
  run_main_window ({ [] {
    std::vector<std::string> expected;
    // The expected list is built from the kind numbers in rising order, so a kind added below
    // MANIP_KIND_COUNT is expected in the menu without a change here.
    for (gint kind = 0; kind < MANIP_KIND_COUNT; kind++)
      expected.push_back (zorv_manip_get_string (kind));
    for (const char *label : { "-", "Save this set...", "Load set..." })
      expected.push_back (label);
    EXPECT_EQ (menu_labels (win ().popmenu_add), expected);
    // No step has been clicked yet, so the header still holds its placeholder. The vector stands
    // in parentheses because the commas in its braces would otherwise split the macro's arguments.
    EXPECT_EQ (menu_labels (win ().popmenu_edit),
               (std::vector<std::string> { "<step name>", "Edit properties...", "Move left", "Move right",
                                           "Remove this manipulation" }));
    // With the empty set this comes down to a row of just the add button.
    expect_row_mirrors_set ();
  } });
}

TEST_F (SequencePanel, AddingFollowsTheOneOfAKindRule)
{
  run_main_window ({
    [] { activate_menu_item (win ().popmenu_add, "Resize"); },
    close_edit_windows,
    [] { activate_menu_item (win ().popmenu_add, "Other GIMP procedure..."); },
    close_edit_windows,
    [] { activate_menu_item (win ().popmenu_add, "Other GIMP procedure..."); },
    close_edit_windows,
    [] {
      // Resize went in once and the other-procedure kind twice: that kind is exempt from the rule.
      EXPECT_EQ (set_kinds (), (std::vector<gint32> { MANIP_RESIZE, MANIP_USERDEF, MANIP_USERDEF }));
      expect_row_mirrors_set ();
      activate_menu_item (win ().popmenu_add, "Resize");
    },
    [] {
      EXPECT_EQ (take_message (), "Can't add another manipulation of this kind. Only one is permitted!");
      // A refused step must leave no trace: no editor opens, and the set and the row stay as they
      // were.
      EXPECT_TRUE (open_edit_windows ().empty ());
      EXPECT_EQ (set_kinds (), (std::vector<gint32> { MANIP_RESIZE, MANIP_USERDEF, MANIP_USERDEF }));
      expect_row_mirrors_set ();
    },
  });
}

TEST_F (SequencePanel, AddingScrollsTheRowToItsEnd)
{
  // The list is built in a loop because its length depends on the number of kinds: two steps for
  // each, adding it and closing its editor, then the check.
  std::vector<step> steps;
  for (gint kind = 0; kind < MANIP_KIND_COUNT; kind++)
    {
      // kind is captured by value, since the steps run after the loop has ended and its variable
      // is gone.
      steps.push_back ([kind] { activate_menu_item (win ().popmenu_add, zorv_manip_get_string (kind)); });
      steps.push_back (close_edit_windows);
    }
  steps.push_back ([] {
    EXPECT_EQ (zorv_selected_manipulations.size (), size_t (MANIP_KIND_COUNT));
    GtkAdjustment *adjustment = gtk_scrolled_window_get_hadjustment (GTK_SCROLLED_WINDOW (win ().scroll_sequence));
    // The row must be wider than its view for the next check to mean anything. If everything
    // fitted, start and end would both be 0 and an unscrolled row would pass too.
    EXPECT_GT (gtk_adjustment_get_upper (adjustment), gtk_adjustment_get_page_size (adjustment));
    // The largest value an adjustment can take is upper less page size: a row 900 wide in a view
    // of 300 is at its end at 600.
    EXPECT_DOUBLE_EQ (gtk_adjustment_get_value (adjustment),
                      gtk_adjustment_get_upper (adjustment) - gtk_adjustment_get_page_size (adjustment));
  });
  run_main_window (std::move (steps));
}

// After a load the row shows its end, with the add button, whatever it showed before.
TEST_F (SequencePanel, LoadingScrollsTheRowSoTheAddButtonShows)
{
  const std::string set = make_folder ("long-set") + "/all-kinds.zorv";
  for (gint kind = 0; kind < MANIP_KIND_COUNT; kind++)
    zorv_append_manipulation (kind);
  // The file is written before the window opens, and the set is then emptied, so the steps seen in
  // the row can only come from loading it.
  ASSERT_TRUE (zorv_serialize_to_file (set.c_str ()));
  zorv_selected_manipulations.clear ();

  // Looks the adjustment up at each call, since there is no window yet when the lambda is made.
  auto adjustment = [] { return gtk_scrolled_window_get_hadjustment (GTK_SCROLLED_WINDOW (win ().scroll_sequence)); };
  run_main_window ({
    [&] { load_set_from_file (win (), set.c_str ()); },
    [&] {
      GtkAdjustment *row = adjustment ();
      EXPECT_GT (gtk_adjustment_get_upper (row), gtk_adjustment_get_page_size (row));
      // The add button lies wholly in the part of the row that shows.
      GtkAllocation add;
      gtk_widget_get_allocation (row_buttons ().back (), &add);
      // The button's place is compared in the row's own coordinates. With the row scrolled to 600
      // in a view of 300, the button must lie between 600 and 900.
      EXPECT_GE (add.x, gtk_adjustment_get_value (row));
      EXPECT_LE (add.x + add.width, gtk_adjustment_get_value (row) + gtk_adjustment_get_page_size (row));
      // Goes back to the start before the second load. Otherwise the position left by the first
      // load would satisfy the last check without any scrolling.
      gtk_adjustment_set_value (row, 0);
      // The set is no longer empty here, yet no question comes: that belongs to the "Load set..."
      // menu item, not to this call.
      load_set_from_file (win (), set.c_str ());
    },
    [&] {
      GtkAdjustment *row = adjustment ();
      EXPECT_DOUBLE_EQ (gtk_adjustment_get_value (row),
                        gtk_adjustment_get_upper (row) - gtk_adjustment_get_page_size (row));
    },
  });
}

// Hovering a step button names its kind, and an other-procedure step's procedure
// as the step has it at that moment.
TEST_F (SequencePanel, StepButtonsSayWhatTheyAreInTheirTooltips)
{
  zorv_append_manipulation (MANIP_CROP);
  // The pointer is kept for changing this step later. The set holds its steps through pointers, so
  // further appends do not move the step itself.
  manipulation *userdef = zorv_append_manipulation (MANIP_USERDEF);
  zorv_append_manipulation (MANIP_USERDEF)->get<userdef_settings> ().procedure = std::string ("plug-in-gauss");
  zorv_append_manipulation (MANIP_WATERMARK);

  struct tooltip_case
  {
    size_t button;
    const char *tooltip;
  };
  // Button 1 has no procedure yet and shows its kind alone; button 2 has one and shows it on a
  // second line.
  const tooltip_case cases[] = {
    { 0, "Crop" },
    { 1, "Other GIMP procedure..." },
    { 2, "Other GIMP procedure...\nplug-in-gauss" },
    // Where the engine puts a step whatever its place, the tooltip says so.
    { 3, "Add a Watermark\nThe watermark is always added last, after the other steps." },
  };
  std::vector<step> steps;
  for (const auto &c : cases)
    {
      // c is a reference, so capturing it by reference reaches the element of cases, which lives
      // until the window has run. With a copy made by the loop the step would read a variable
      // already gone.
      steps.push_back ([&] { point_at (row_buttons ()[c.button]); });
      // A tooltip comes only after a delay, so the text is waited for rather than checked at once.
      steps.push_back (wait_until ([&] { return shown_tooltip () == c.tooltip; }, c.tooltip));
    }
  // The editor chose a procedure for the first other-procedure step.
  steps.push_back ([&] {
    // Only the model changes and the panel is not refreshed, so the new name can show up only if
    // the tooltip text is made at the moment of hovering.
    userdef->get<userdef_settings> ().procedure = std::string ("plug-in-pixelize");
    point_at (row_buttons ()[0]);
  });
  // The pointer rests on another button first, so the tooltip read afterwards for button 1 is a
  // fresh one.
  steps.push_back (wait_until ([] { return shown_tooltip () == "Crop"; }, "the Crop tooltip again"));
  steps.push_back ([] { point_at (row_buttons ()[1]); });
  steps.push_back (wait_until ([] { return shown_tooltip () == "Other GIMP procedure...\nplug-in-pixelize"; },
                              "the chosen procedure"));
  run_main_window (steps);
}

TEST_F (SequencePanel, StepMenuNamesTheClickedStepAndRemovesIt)
{
  zorv_append_manipulation (MANIP_CROP);
  manipulation *userdef = zorv_append_manipulation (MANIP_USERDEF);
  zorv_append_manipulation (MANIP_USERDEF);
  userdef->get<userdef_settings> ().procedure = std::string ("plug-in-gauss");

  // "Edit properties..." is offered for every step.
  struct header_case
  {
    size_t button;
    const char *header;
  };
  // With no procedure chosen yet, the kind.
  const header_case cases[] = { { 0, "Crop" }, { 1, "plug-in-gauss" }, { 2, "Other GIMP procedure..." } };
  run_main_window ({
    [&] {
      for (const auto &c : cases)
        {
          gtk_button_clicked (GTK_BUTTON (row_buttons ()[c.button]));
          EXPECT_EQ (step_menu_header (), c.header) << c.button;
          const auto items = children_of (win ().popmenu_edit);
          // The first item is only a title and cannot be chosen. The other two looked at are "Edit
          // properties..." and, at the end, "Remove this manipulation".
          EXPECT_FALSE (gtk_widget_get_sensitive (items[0])) << c.button;
          EXPECT_TRUE (gtk_widget_get_sensitive (items[1])) << c.button;
          EXPECT_TRUE (gtk_widget_get_sensitive (items.back ())) << c.button;
          // The menu is closed before the next round, so each header read belongs to a click of
          // its own.
          gtk_menu_popdown (GTK_MENU (win ().popmenu_edit));
        }
    },
    [&] {
      // The click decides which step the menu acts on, and that choice must outlast the closing of
      // the menu, as the item is activated afterwards.
      gtk_button_clicked (GTK_BUTTON (row_buttons ()[1]));
      gtk_menu_popdown (GTK_MENU (win ().popmenu_edit));
      activate_menu_item (win ().popmenu_edit, "Remove this manipulation");
      ASSERT_EQ (set_kinds (), (std::vector<gint32> { MANIP_CROP, MANIP_USERDEF }));
      // The kinds alone can't tell which of the two other-procedure steps went, as both removals
      // leave Crop and one of them. The address can. It is only compared, not followed, since the
      // step may have been destroyed.
      EXPECT_NE (zorv_selected_manipulations[1].get (), userdef);
      expect_row_mirrors_set ();
      // The removed step's button is gone, so nothing is left to remove again.
      activate_menu_item (win ().popmenu_edit, "Remove this manipulation");
      // Two steps remain: the second activation must not fall through to a neighbour of the
      // removed step.
      EXPECT_EQ (zorv_selected_manipulations.size (), 2u);
    },
    [] {
      gtk_button_clicked (GTK_BUTTON (row_buttons ()[0]));
      gtk_menu_popdown (GTK_MENU (win ().popmenu_edit));
      activate_menu_item (win ().popmenu_edit, "Remove this manipulation");
      EXPECT_EQ (set_kinds (), std::vector<gint32> { MANIP_USERDEF });
      // With the Crop step gone, a new one may come.
      activate_menu_item (win ().popmenu_add, "Crop");
      // The new Crop step goes to the end of the set, not back to the place the old one had.
      EXPECT_EQ (set_kinds (), (std::vector<gint32> { MANIP_USERDEF, MANIP_CROP }));
      expect_row_mirrors_set ();
    },
  });
}

TEST_F (SequencePanel, AddButtonOpensTheAddMenu)
{
  run_main_window ({
    [] { gtk_button_clicked (GTK_BUTTON (row_buttons ().back ())); },
    [] {
      EXPECT_TRUE (gtk_widget_get_visible (win ().popmenu_add));
      gtk_menu_popdown (GTK_MENU (win ().popmenu_add));
    },
  });
}

TEST_F (SequencePanel, SavedSetsGetTheExtensionAndLoadBackInOrder)
{
  const std::string folder = make_folder ("sets");
  // A file name as given to the save call, and the name the file should then have on disk.
  struct name_case
  {
    const char *chosen, *written;
  };
  // The extension is added unless the name ends in it exactly. Case counts, so "shout.ZORV" gets a
  // second one.
  const name_case cases[] = {
    { "portrait", "portrait.zorv" },
    { "landscape.zorv", "landscape.zorv" },
    { "shout.ZORV", "shout.ZORV.zorv" },
  };

  run_main_window ({
    [&] {
      for (gint kind : { MANIP_WATERMARK, MANIP_RESIZE, MANIP_RENAME })
        zorv_append_manipulation (kind);
      // The steps were appended straight to the model, so the panel has to be told to rebuild its
      // row.
      zorv_refresh_sequence_panel (win ());
      for (const auto &c : cases)
        {
          save_set_to_file (win (), (folder + "/" + c.chosen).c_str ());
          EXPECT_TRUE (g_file_test ((folder + "/" + c.written).c_str (), G_FILE_TEST_IS_REGULAR)) << c.chosen;
        }
      // The name without the extension must not appear beside the one with it.
      EXPECT_FALSE (g_file_test ((folder + "/portrait").c_str (), G_FILE_TEST_EXISTS));
      EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ());
    },
    [&] {
      // Saving over an existing set replaces it without a question.
      zorv_selected_manipulations.clear ();
      // Two other kinds go into one of the three files. The files now differ, so the loads below
      // show that this one was replaced and landscape.zorv was not touched.
      zorv_append_manipulation (MANIP_CROP);
      zorv_append_manipulation (MANIP_COLOR);
      save_set_to_file (win (), (folder + "/portrait.zorv").c_str ());
      EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ());

      zorv_selected_manipulations.clear ();
      zorv_refresh_sequence_panel (win ());
      load_set_from_file (win (), (folder + "/landscape.zorv").c_str ());
      EXPECT_EQ (set_kinds (), (std::vector<gint32> { MANIP_WATERMARK, MANIP_RESIZE, MANIP_RENAME }));
      expect_row_mirrors_set ();
      // Loaded over the three steps just read, the file must replace them: two kinds are expected,
      // not five.
      load_set_from_file (win (), (folder + "/portrait.zorv").c_str ());
      EXPECT_EQ (set_kinds (), (std::vector<gint32> { MANIP_CROP, MANIP_COLOR }));
      expect_row_mirrors_set ();
    },
  });
}

TEST_F (SequencePanel, SetFileFailuresAreReportedAndTheSetKept)
{
  const std::string folder = make_folder ("bad-sets");
  const std::string garbage = folder + "/garbage.zorv";
  // The stream is a temporary destroyed at the end of this statement, which closes the file, so
  // its text is on disk before the load reads it.
  std::ofstream (garbage) << "this is no key file [";
  zorv_append_manipulation (MANIP_SHARPBLUR);

  run_main_window ({
    [&] { load_set_from_file (win (), garbage.c_str ()); },
    [] {
      EXPECT_EQ (take_message (), "An error occurred when importing a saved batch file :(");
      // The step from before the load is still there, so a file that can't be read does not empty
      // the set.
      EXPECT_EQ (set_kinds (), std::vector<gint32> { MANIP_SHARPBLUR });
    },
    [&] { load_set_from_file (win (), (folder + "/missing.zorv").c_str ()); },
    [] { EXPECT_EQ (take_message (), "An error occurred when importing a saved batch file :("); },
    [&] { save_set_to_file (win (), (folder + "/no such folder/set").c_str ()); },
    [&] {
      const std::string message = take_message ();
      // The message must give the path really tried, with the extension already added: "set" was
      // asked for and "set.zorv" is named.
      EXPECT_NE (message.find (folder + "/no such folder/set.zorv"), std::string::npos) << message;
      EXPECT_EQ (set_kinds (), std::vector<gint32> { MANIP_SHARPBLUR });
    },
  });
}

TEST_F (SequencePanel, SaveMenuRefusesAnEmptySet)
{
  run_main_window ({
    [] { activate_menu_item (win ().popmenu_add, "Save this set..."); },
    [] {
      EXPECT_EQ (take_message (), "The manipulations set is empty!");
      // Checked here and once more in the next step, so a chooser that opened only after the
      // message was taken would be noticed too.
      EXPECT_TRUE (open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG).empty ());
    },
    [] { EXPECT_TRUE (open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG).empty ()); },
  });
}

TEST_F (SequencePanel, SaveMenuOpensASaveChooserWithTheSetFilter)
{
  zorv_append_manipulation (MANIP_RESIZE);
  run_main_window ({
    [] { activate_menu_item (win ().popmenu_add, "Save this set..."); },
    [] {
      GtkWidget *chooser = the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG);
      ASSERT_NE (chooser, nullptr);
      EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (chooser)), "Save this set...");
      EXPECT_EQ (gtk_file_chooser_get_action (GTK_FILE_CHOOSER (chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
      // The chooser does not ask about overwriting, in keeping with save_set_to_file, which
      // replaces an existing set without a question.
      EXPECT_FALSE (gtk_file_chooser_get_do_overwrite_confirmation (GTK_FILE_CHOOSER (chooser)));
      GtkFileFilter *filter = gtk_file_chooser_get_filter (GTK_FILE_CHOOSER (chooser));
      ASSERT_NE (filter, nullptr);
      EXPECT_STREQ (gtk_file_filter_get_name (filter), "ZORV manipulations set (*.zorv)");
      // Cancelling must close the chooser, which the next step checks; the set is not saved.
      gtk_dialog_response (GTK_DIALOG (chooser), GTK_RESPONSE_CANCEL);
    },
    [] { EXPECT_TRUE (open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG).empty ()); },
  });
}

TEST_F (SequencePanel, LoadingAsksFirstWhenTheSetIsNotEmpty)
{
  // Gives "" when no chooser is open and also when there are several, so comparing with a title
  // checks for exactly one.
  auto chooser_title = [] {
    const auto choosers = open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG);
    return choosers.size () == 1 ? std::string (gtk_window_get_title (GTK_WINDOW (choosers[0]))) : "";
  };
  // Checks the question box in full and then answers it, so both the No and the Yes path see the
  // same box. ASSERT_NE leaves only this lambda, not the test.
  auto answer_question = [] (int response) {
    GtkWidget *box = the_open_window (GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (message_text (box), "This will overwrite current manipulations set. Continue?");
    EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (box)), "Continue?");
    // Starts at a value that is no message type, so a property left unread can't pass for the
    // expected one.
    gint type = -1;
    g_object_get (box, "message-type", &type, nullptr);
    EXPECT_EQ (type, GTK_MESSAGE_QUESTION);
    EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (box)), GTK_WINDOW (win ().window));
    gtk_dialog_response (GTK_DIALOG (box), response);
  };

  run_main_window ({
    // An empty set: straight to the chooser.
    [] { activate_menu_item (win ().popmenu_add, "Load set..."); },
    [&] {
      EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ());
      EXPECT_EQ (chooser_title (), "Load set...");
      gtk_dialog_response (GTK_DIALOG (the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG)), GTK_RESPONSE_CANCEL);
    },
    [] {
      // Appended without refreshing the panel: the question depends on the set, not on the buttons
      // in the row.
      zorv_append_manipulation (MANIP_FLIPROTATE);
      activate_menu_item (win ().popmenu_add, "Load set...");
    },
    [&] { answer_question (GTK_RESPONSE_NO); },
    [&] {
      // After No there must be no chooser. The same menu item is then chosen again for the Yes
      // path.
      EXPECT_EQ (chooser_title (), "");
      activate_menu_item (win ().popmenu_add, "Load set...");
    },
    [&] { answer_question (GTK_RESPONSE_YES); },
    [&] {
      // Yes only leads to the chooser. The set is not emptied at that point, as the last step
      // finds it intact after Cancel.
      EXPECT_EQ (chooser_title (), "Load set...");
      gtk_dialog_response (GTK_DIALOG (the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG)), GTK_RESPONSE_CANCEL);
    },
    [] { EXPECT_EQ (set_kinds (), std::vector<gint32> { MANIP_FLIPROTATE }); },
  });
}

// The kinds of the set file at path, in file order.
std::vector<gint32>
saved_kinds (const std::string &path)
{
  // Reads into a list of its own, so looking into a file leaves the set shown in the window alone.
  manipulation_list read;
  EXPECT_TRUE (zorv_read_set_file (path.c_str (), read, unchecked_procedures ()));
  std::vector<gint32> kinds;
  for (const manipulation_ptr &step : read)
    kinds.push_back (step->type);
  return kinds;
}

// The step menu's item with that label.
GtkWidget *
step_menu_item (const std::string &label)
{
  for (GtkWidget *item : children_of (win ().popmenu_edit))
    if (menu_item_label (item) == label)
      return item;
  // Records which label was looked for, since the null pointer returned would not tell.
  ADD_FAILURE () << "no item " << label;
  return nullptr;
}

// Clicks of the pointer on a step's button and on "Move left" or "Move right";
// the ends offer no move past them; the new order is the one saved.
TEST_F (SequencePanel, StepsMoveByTheirMenuAndNotPastTheEnds)
{
  for (gint kind : { MANIP_RESIZE, MANIP_CROP, MANIP_SHARPBLUR })
    zorv_append_manipulation (kind);
  const std::string saved = make_folder ("moves") + "/moved.zorv";
  // Kept to show at the end that moving a step moves the object itself and does not put a copy in
  // its place.
  const manipulation *resize = zorv_selected_manipulations[0].get ();
  auto menu_shown = [] { return gtk_widget_get_mapped (win ().popmenu_edit); };

  // One click on a step button: what the menu should offer there, what is then chosen, and the
  // order that should result. Each case starts from the order the one before it left.
  struct move_case
  {
    size_t button;
    bool left, right;     // sensitive
    const char *item;     // clicked; nullptr to close the menu
    std::vector<gint32> after;
  };
  // The cases follow the Resize step: from place 0 to 1, to 2, a look at the menu there, back to 1
  // and back to 0. The final order is the first one again.
  const move_case cases[] = {
    { 0, false, true, "Move right", { MANIP_CROP, MANIP_RESIZE, MANIP_SHARPBLUR } },
    { 1, true, true, "Move right", { MANIP_CROP, MANIP_SHARPBLUR, MANIP_RESIZE } },
    { 2, true, false, nullptr, { MANIP_CROP, MANIP_SHARPBLUR, MANIP_RESIZE } },
    { 2, true, false, "Move left", { MANIP_CROP, MANIP_RESIZE, MANIP_SHARPBLUR } },
    { 1, true, true, "Move left", { MANIP_RESIZE, MANIP_CROP, MANIP_SHARPBLUR } },
  };
  std::vector<step> steps;
  for (const move_case &c : cases)
    {
      steps.push_back ([&] { click (row_buttons ()[c.button]); });
      steps.push_back (wait_until (menu_shown, "the step menu"));
      steps.push_back ([&] {
        // The header is compared with the kind at the clicked place in the current set, so a menu
        // still tied to the order before the last move would be caught.
        EXPECT_EQ (step_menu_header (), zorv_manip_get_string (zorv_selected_manipulations[c.button]->type));
        EXPECT_EQ (gtk_widget_get_sensitive (step_menu_item ("Move left")), c.left) << c.button;
        EXPECT_EQ (gtk_widget_get_sensitive (step_menu_item ("Move right")), c.right) << c.button;
        if (c.item)
          click (step_menu_item (c.item));
        else
          xdotool ({ "key", "Escape" });
      });
      // Waits for the menu to close as well as for the order. An open menu holds the pointer and
      // would swallow the next click, and in the case without a move the order is right from the
      // start.
      steps.push_back (wait_until ([&] { return !menu_shown () && set_kinds () == c.after; }, "the move"));
      steps.push_back ([] { expect_row_mirrors_set (); });
    }
  steps.push_back ([&] {
    // The step moved is the step it was, settings and all.
    EXPECT_EQ (zorv_selected_manipulations[0].get (), resize);
    // A value set by hand marks this step. It is looked for again at place 1 after the move, which
    // shows that the settings travelled along.
    zorv_selected_manipulations[2]->get<sharpblur_settings> ().amount = -5;
    click (row_buttons ()[2]);
  });
  steps.push_back (wait_until (menu_shown, "the step menu"));
  steps.push_back ([] { click (step_menu_item ("Move left")); });
  steps.push_back (wait_until ([] { return set_kinds () == std::vector<gint32> { MANIP_RESIZE, MANIP_SHARPBLUR,
                                                                                 MANIP_CROP }; }, "the last move"));
  steps.push_back ([&] {
    save_set_to_file (win (), saved.c_str ());
    // The file is read back on its own, so this checks the order written to disk and not just the
    // one in memory.
    EXPECT_EQ (saved_kinds (saved), (std::vector<gint32> { MANIP_RESIZE, MANIP_SHARPBLUR, MANIP_CROP }));
    EXPECT_EQ (zorv_selected_manipulations[1]->get<sharpblur_settings> ().amount, -5);
  });
  run_main_window (steps);
}

// A step's button dragged with the pointer to another place in the row moves its
// step there; dropped where it was, nothing changes.
TEST_F (SequencePanel, StepsMoveByDraggingTheirButtons)
{
  for (gint kind : { MANIP_RESIZE, MANIP_CROP, MANIP_FLIPROTATE, MANIP_COLOR })
    zorv_append_manipulation (kind);
  const std::string saved = make_folder ("drags") + "/dragged.zorv";

  // One drag from button to button. As with the menu moves, each case starts from the order left
  // by the one before.
  struct drag_case
  {
    const char *name;
    size_t from, to;      // buttons
    double where;         // across the target button, 0 its left edge, 1 its right
    std::vector<gint32> after;
  };
  // The side of the target matters: dropped on the right part of button 2, Resize lands after
  // Flip-rotate; dropped on the left part of button 0, Color lands before Crop.
  const drag_case cases[] = {
    { "the first past the third", 0, 2, 0.75, { MANIP_CROP, MANIP_FLIPROTATE, MANIP_RESIZE, MANIP_COLOR } },
    { "the last to the front", 3, 0, 0.25, { MANIP_COLOR, MANIP_CROP, MANIP_FLIPROTATE, MANIP_RESIZE } },
    { "one onto itself", 1, 1, 0.5, { MANIP_COLOR, MANIP_CROP, MANIP_FLIPROTATE, MANIP_RESIZE } },
    { "the second to the end", 1, 3, 0.9, { MANIP_COLOR, MANIP_FLIPROTATE, MANIP_RESIZE, MANIP_CROP } },
  };
  auto at = [] (GtkWidget *widget, double across) {
    const GdkRectangle area = screen_area (widget);
    // Turns a share of the width into a screen position at half height, as text for xdotool. For a
    // button at x 100 and 40 wide, 0.75 gives 130.
    return std::vector<std::string> { std::to_string (area.x + static_cast<int> (area.width * across)),
                                      std::to_string (area.y + area.height / 2) };
  };
  std::vector<step> steps;
  for (const drag_case &c : cases)
    {
      // The target's position is worked out before the drag begins and used by later steps. It is
      // shared and captured by value, because this variable ends with its round of the loop while
      // the steps have yet to run.
      auto target = std::make_shared<std::vector<std::string>> ();
      steps.push_back ([&, target] {
        *target = at (row_buttons ()[c.to], c.where);
        point_at (row_buttons ()[c.from]);
        // The mouse button stays down across the next steps until "mouseup"; this is what makes
        // the moves between them a drag.
        xdotool ({ "mousedown", "1" });
      });
      // Past the drag threshold, then over the target, then the drop.
      steps.push_back ([&] {
        const auto start = at (row_buttons ()[c.from], 0.5);
        // GTK starts a drag only once the pointer has gone a certain distance, 8 pixels by
        // default, so a first move of 12 from the button's middle begins it.
        xdotool ({ "mousemove", std::to_string (std::stoi (start[0]) + 12), start[1] });
      });
      steps.push_back ([target] { xdotool ({ "mousemove", (*target)[0], (*target)[1] }); });
      steps.push_back ([target] { xdotool ({ "mousemove", (*target)[0], (*target)[1] }); });
      steps.push_back ([] { xdotool ({ "mouseup", "1" }); });
      // Five buttons are the four steps and the add button. Both the set and the row must have
      // settled before the next drag measures its positions.
      steps.push_back (wait_until ([&] { return set_kinds () == c.after && row_buttons ().size () == 5; }, c.name));
      steps.push_back ([&] {
        expect_row_mirrors_set ();
        // Releasing the button ends a drag and must not count as a click, which would open the
        // step menu.
        EXPECT_TRUE (open_windows (GTK_TYPE_MENU).empty ()) << c.name;
      });
    }
  steps.push_back ([&] {
    gtk_menu_popdown (GTK_MENU (win ().popmenu_edit));
    save_set_to_file (win (), saved.c_str ());
    EXPECT_EQ (saved_kinds (saved), cases[3].after);
  });
  run_main_window (steps);
}

// What the reader finds in a set shows in one box on loading: every value left
// out and every group dropped. A refused set says why and the set stays.
TEST_F (SequencePanel, LoadingShowsWhatTheSetFileHeldBackInOneBox)
{
  const std::string folder = make_folder ("load-box");
  const std::string partly = folder + "/partly.zorv";
  // One sound group and two faulty ones: the group with the unknown procedure is dropped whole,
  // while Crop loses only its misspelt key.
  std::ofstream (partly) << "#ZORV 1.18\n[RESIZE]\nnew_w_pc=50\n\n[USERDEF0]\nprocedure=plug-in-no-such-thing\n"
                            "num_params=0\n\n[CROP]\nratoi=1\n";
  const std::string refused = folder + "/refused.zorv";
  // The format value is what gets this file refused. An unknown key alone does not, as the other
  // file shows.
  std::ofstream (refused) << "#ZORV 1.18\n[CROP]\nratio=1\nbogus=1\n\n[CHANGEFORMAT]\nformat=99\n";
  zorv_append_manipulation (MANIP_SHARPBLUR);

  // The box as the screen shows it: its kind, its text and the reader's lines.
  struct shown_box
  {
    // Stays -1 when there is no box to read, which matches no message type.
    gint type = -1;
    std::string text, lines;
  };
  auto read_box = [] {
    shown_box shown;
    GtkWidget *box = the_open_window (GTK_TYPE_MESSAGE_DIALOG);
    if (!box)
      return shown;
    g_object_get (box, "message-type", &shown.type, nullptr);
    shown.text = message_text (box);
    // Gathers every label on the screen except the main text, one to a line. Labels that are not
    // mapped are left out, so findings the user can't see would not count.
    for (GtkWidget *label : editor_widgets::all_of (box, GTK_TYPE_LABEL))
      if (gtk_widget_get_mapped (label) && shown.text != gtk_label_get_text (GTK_LABEL (label)))
        shown.lines += std::string (gtk_label_get_text (GTK_LABEL (label))) + "\n";
    return shown;
  };
  auto one_box = [] { return open_windows (GTK_TYPE_MESSAGE_DIALOG).size () == 1; };
  auto press_return = [] {
    GtkWidget *box = the_open_window (GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE (box, nullptr);
    // Keys go to the window with the focus, so the box is given it first. With --sync xdotool
    // waits until the focus has arrived before Return is sent.
    xdotool ({ "windowfocus", "--sync", std::to_string (GDK_WINDOW_XID (gtk_widget_get_window (box))) });
    xdotool ({ "key", "Return" });
  };

  run_main_window ({
    [&] { load_set_from_file (win (), refused.c_str ()); },
    wait_until (one_box, "the refusal"),
    [&] {
      const shown_box shown = read_box ();
      EXPECT_EQ (shown.type, GTK_MESSAGE_ERROR);
      EXPECT_EQ (shown.text, "An error occurred when importing a saved batch file :(");
      // Why it was refused, and what else the reader found.
      for (const char *line : { "[CHANGEFORMAT] format=99 is none of", "bogus: unknown key of [CROP]" })
        EXPECT_NE (shown.lines.find (line), std::string::npos) << line << " in " << shown.lines;
      press_return ();
    },
    wait_until ([] { return open_windows (GTK_TYPE_MESSAGE_DIALOG).empty (); }, "the box to close"),
    [&] {
      EXPECT_EQ (set_kinds (), std::vector<gint32> { MANIP_SHARPBLUR });
      expect_row_mirrors_set ();
      // Emptied so that the kinds checked after this load can only come from the file.
      zorv_selected_manipulations.clear ();
      load_set_from_file (win (), partly.c_str ());
    },
    wait_until (one_box, "the warnings"),
    [&] {
      const shown_box shown = read_box ();
      // A set loaded in part is a warning, while the refused one above was an error.
      EXPECT_EQ (shown.type, GTK_MESSAGE_WARNING);
      EXPECT_EQ (shown.text, "The set was loaded, but these parts of the file were left out:");
      for (const char *line : { "ratoi: unknown key of [CROP]", "Ignoring USERDEF0: " })
        EXPECT_NE (shown.lines.find (line), std::string::npos) << line << " in " << shown.lines;
      // The row shows the loaded set behind the box.
      EXPECT_EQ (set_kinds (), (std::vector<gint32> { MANIP_RESIZE, MANIP_CROP }));
      expect_row_mirrors_set ();
      press_return ();
    },
    wait_until ([] { return open_windows (GTK_TYPE_MESSAGE_DIALOG).empty (); }, "the box to close"),
  });
}

// The reader's findings speak the window's language, with the file's own names
// (groups, keys, values, procedures) as the file writes them.
TEST_F (SequencePanel, TheLoadBoxTellsTheReadersFindingsInTheWindowsLanguage)
{
  const std::string folder = make_folder ("load-box-german");
  const std::string refused = folder + "/refused.zorv";
  std::ofstream (refused) << "#ZORV 1.18\n[CROP]\nratio=1\nbogus=1\n\n[CHANGEFORMAT]\nformat=99\n";
  const std::string partly = folder + "/partly.zorv";
  std::ofstream (partly) << "#ZORV 1.18\n[RESIZE]\nnew_w_pc=50\n\n[USERDEF0]\nprocedure=plug-in-no-such-thing\n"
                            "num_params=0\n\n[CROP]\nratoi=1\n\n[SHARPBLURR]\namount=3\n";
  // The expected texts are parts of what the box shows. Those ending in a line break must end a
  // line there, so nothing may follow them; the one without it is the start of a longer list.
  const struct
  {
    std::string set;
    const char *text;
    std::vector<const char *> lines;
  } cases[] = {
    { refused, "Beim Importieren einer gespeicherten Stapeldatei ist ein Fehler aufgetreten :(",
      { "Zeile 7: [CHANGEFORMAT] format=99 ist keiner der Werte 0 (BMP), 1 (GIF),",
        "Zeile 4: bogus: unbekannter Schlüssel von [CROP]\n" } },
    { partly, "Die Bearbeitungsfolge wurde geladen, diese Teile der Datei aber ausgelassen:",
      { "Zeile 5: USERDEF0 wird ignoriert: plug-in-no-such-thing mit num_params 0\n",
        "Zeile 10: ratoi: unbekannter Schlüssel von [CROP]; meinten Sie ratio?\n",
        "Zeile 12: [SHARPBLURR]: unbekannte Gruppe, ignoriert; meinten Sie SHARPBLUR?\n" } },
  };
  // Set before the window is made, so that the window and the messages of both loads are in
  // German.
  const language_scope shown_in ("de");
  std::vector<step> steps;
  for (const auto &c : cases)
    {
      // c is captured by reference to the element of cases, which lives until the steps have run.
      steps.push_back ([&c] { load_set_from_file (win (), c.set.c_str ()); });
      steps.push_back (wait_until ([] { return open_windows (GTK_TYPE_MESSAGE_DIALOG).size () == 1; }, "the box"));
      steps.push_back ([&c] {
        GtkWidget *box = the_open_window (GTK_TYPE_MESSAGE_DIALOG);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (message_text (box), c.text);
        std::string lines;
        for (GtkWidget *label : editor_widgets::all_of (box, GTK_TYPE_LABEL))
          if (gtk_widget_get_mapped (label) && message_text (box) != gtk_label_get_text (GTK_LABEL (label)))
            lines += std::string (gtk_label_get_text (GTK_LABEL (label))) + "\n";
        for (const char *line : c.lines)
          EXPECT_NE (lines.find (line), std::string::npos) << line << " in " << lines;
        take_screenshot ("load-box-findings-de.png");
        gtk_dialog_response (GTK_DIALOG (box), GTK_RESPONSE_OK);
      });
      steps.push_back (wait_until ([] { return open_windows (GTK_TYPE_MESSAGE_DIALOG).empty (); }, "no box"));
    }
  run_main_window (steps);
}

// The step menu with its moves and the load box in every language, whole and
// translated, written to the build folder (NAME-LANGUAGE.png) to look at.
TEST_F (SequencePanel, StepMenuAndLoadBoxInEveryLanguage)
{
  const std::string partly = make_folder ("load-box-languages") + "/partly.zorv";
  std::ofstream (partly) << "#ZORV 1.18\n[WATERMARK]\npositoin=4\n\n[USERDEF0]\nprocedure=plug-in-no-such-thing\n"
                            "num_params=0\n\n[CROP]\nratoi=1\n";
  // Each language gets a main window of its own, opened and closed within one round of the loop.
  for (const char *language : every_language)
    {
      const language_scope shown_in (language);
      // For "de" this gives "-de.png", and so "step-menu-de.png" and "load-box-de.png".
      const std::string suffix = std::string ("-") + language + ".png";
      // The round before leaves its loaded steps in the set, so it is emptied again before the
      // three steps are added.
      zorv_selected_manipulations.clear ();
      // Three steps, so that the one clicked, in the middle, has a neighbour on both sides and the
      // menu offers both moves.
      for (gint kind : { MANIP_RESIZE, MANIP_WATERMARK, MANIP_RENAME })
        zorv_append_manipulation (kind);
      run_main_window ({
        [] { click (row_buttons ()[1]); },
        wait_until ([] { return gtk_widget_get_mapped (win ().popmenu_edit); }, "the step menu"),
        [] {},
        [&] {
          // The menu sits in a popup window of its own, so its toplevel is checked here, not the
          // main window.
          room::expect_whole_and_translated (gtk_widget_get_toplevel (win ().popmenu_edit),
                                             std::string ("step menu, ") + language);
          take_screenshot ("step-menu" + suffix);
          gtk_menu_popdown (GTK_MENU (win ().popmenu_edit));
        },
        [&] {
          zorv_selected_manipulations.clear ();
          load_set_from_file (win (), partly.c_str ());
        },
        wait_until ([] { return open_windows (GTK_TYPE_MESSAGE_DIALOG).size () == 1; }, "the load box"),
        [] {},
        [&] {
          GtkWidget *box = the_open_window (GTK_TYPE_MESSAGE_DIALOG);
          ASSERT_NE (box, nullptr);
          room::expect_whole_and_translated (box, std::string ("load box, ") + language);
          take_screenshot ("load-box" + suffix);
          // Answers the box so that no dialog is left open when the next language's window comes
          // up.
          gtk_dialog_response (GTK_DIALOG (box), GTK_RESPONSE_OK);
        },
      });
    }
}

} // namespace
