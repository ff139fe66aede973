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

std::vector<gint32>
set_kinds ()
{
  std::vector<gint32> kinds;
  for (const manipulation_ptr &step : zorv_selected_manipulations)
    kinds.push_back (step->type);
  return kinds;
}

std::vector<GtkWidget *>
row_buttons ()
{
  return children_of (hbox_sequence);
}

bool
is_add_button (GtkWidget *button)
{
  const gchar *label = gtk_button_get_label (GTK_BUTTON (button));
  return gtk_button_get_use_stock (GTK_BUTTON (button)) && label && std::string (label) == GTK_STOCK_ADD;
}

// The row holds one image button per step, in set order, then the add button.
void
expect_row_mirrors_set ()
{
  const auto buttons = row_buttons ();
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
  if (GTK_IS_LABEL (widget))
    return gtk_widget_get_visible (widget) ? gtk_label_get_text (GTK_LABEL (widget)) : "";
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
      if (g_strcmp0 (gtk_widget_get_name (window), "gtk-tooltip") == 0 && gtk_widget_get_mapped (window))
        text += label_text (window);
    }
  g_list_free (toplevels);
  return text;
}

std::string
step_menu_header ()
{
  return menu_labels (popmenu_edit).front ();
}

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
    for (gint kind = 0; kind < MANIP_KIND_COUNT; kind++)
      expected.push_back (zorv_manip_get_string (kind));
    for (const char *label : { "-", "Save this set...", "Load set..." })
      expected.push_back (label);
    EXPECT_EQ (menu_labels (popmenu_add), expected);
    EXPECT_EQ (menu_labels (popmenu_edit),
               (std::vector<std::string> { "<step name>", "Edit properties...", "Remove this manipulation" }));
    expect_row_mirrors_set ();
  } });
}

TEST_F (SequencePanel, AddingFollowsTheOneOfAKindRule)
{
  run_main_window ({
    [] { activate_menu_item (popmenu_add, "Resize"); },
    close_edit_windows,
    [] { activate_menu_item (popmenu_add, "Other GIMP procedure..."); },
    close_edit_windows,
    [] { activate_menu_item (popmenu_add, "Other GIMP procedure..."); },
    close_edit_windows,
    [] {
      EXPECT_EQ (set_kinds (), (std::vector<gint32> { MANIP_RESIZE, MANIP_USERDEF, MANIP_USERDEF }));
      expect_row_mirrors_set ();
      activate_menu_item (popmenu_add, "Resize");
    },
    [] {
      EXPECT_EQ (take_message (), "Can't add another manipulation of this kind. Only one is permitted!");
      EXPECT_TRUE (open_edit_windows ().empty ());
      EXPECT_EQ (set_kinds (), (std::vector<gint32> { MANIP_RESIZE, MANIP_USERDEF, MANIP_USERDEF }));
      expect_row_mirrors_set ();
    },
  });
}

TEST_F (SequencePanel, AddingScrollsTheRowToItsEnd)
{
  std::vector<step> steps;
  for (gint kind = 0; kind < MANIP_KIND_COUNT; kind++)
    {
      steps.push_back ([kind] { activate_menu_item (popmenu_add, zorv_manip_get_string (kind)); });
      steps.push_back (close_edit_windows);
    }
  steps.push_back ([] {
    EXPECT_EQ (zorv_selected_manipulations.size (), size_t (MANIP_KIND_COUNT));
    GtkAdjustment *adjustment = gtk_scrolled_window_get_hadjustment (GTK_SCROLLED_WINDOW (scroll_sequence));
    EXPECT_GT (gtk_adjustment_get_upper (adjustment), gtk_adjustment_get_page_size (adjustment));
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
  ASSERT_TRUE (zorv_serialize_to_file (set.c_str ()));
  zorv_selected_manipulations.clear ();

  auto adjustment = [] { return gtk_scrolled_window_get_hadjustment (GTK_SCROLLED_WINDOW (scroll_sequence)); };
  run_main_window ({
    [&] { load_set_from_file (set.c_str ()); },
    [&] {
      GtkAdjustment *row = adjustment ();
      EXPECT_GT (gtk_adjustment_get_upper (row), gtk_adjustment_get_page_size (row));
      // The add button lies wholly in the part of the row that shows.
      GtkAllocation add;
      gtk_widget_get_allocation (row_buttons ().back (), &add);
      EXPECT_GE (add.x, gtk_adjustment_get_value (row));
      EXPECT_LE (add.x + add.width, gtk_adjustment_get_value (row) + gtk_adjustment_get_page_size (row));
      gtk_adjustment_set_value (row, 0);
      load_set_from_file (set.c_str ());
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
  manipulation *userdef = zorv_append_manipulation (MANIP_USERDEF);
  zorv_append_manipulation (MANIP_USERDEF)->get<userdef_settings> ().procedure = std::string ("plug-in-gauss");

  struct tooltip_case
  {
    size_t button;
    const char *tooltip;
  };
  const tooltip_case cases[] = {
    { 0, "Crop" },
    { 1, "Other GIMP procedure..." },
    { 2, "Other GIMP procedure...\nplug-in-gauss" },
  };
  std::vector<step> steps;
  for (const auto &c : cases)
    {
      steps.push_back ([&] { point_at (row_buttons ()[c.button]); });
      steps.push_back (wait_until ([&] { return shown_tooltip () == c.tooltip; }, c.tooltip));
    }
  // The editor chose a procedure for the first other-procedure step.
  steps.push_back ([&] {
    userdef->get<userdef_settings> ().procedure = std::string ("plug-in-pixelize");
    point_at (row_buttons ()[0]);
  });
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
          const auto items = children_of (popmenu_edit);
          EXPECT_FALSE (gtk_widget_get_sensitive (items[0])) << c.button;
          EXPECT_TRUE (gtk_widget_get_sensitive (items[1])) << c.button;
          EXPECT_TRUE (gtk_widget_get_sensitive (items[2])) << c.button;
          gtk_menu_popdown (GTK_MENU (popmenu_edit));
        }
    },
    [&] {
      gtk_button_clicked (GTK_BUTTON (row_buttons ()[1]));
      gtk_menu_popdown (GTK_MENU (popmenu_edit));
      activate_menu_item (popmenu_edit, "Remove this manipulation");
      ASSERT_EQ (set_kinds (), (std::vector<gint32> { MANIP_CROP, MANIP_USERDEF }));
      EXPECT_NE (zorv_selected_manipulations[1].get (), userdef);
      expect_row_mirrors_set ();
      // The removed step's button is gone, so nothing is left to remove again.
      activate_menu_item (popmenu_edit, "Remove this manipulation");
      EXPECT_EQ (zorv_selected_manipulations.size (), 2u);
    },
    [] {
      gtk_button_clicked (GTK_BUTTON (row_buttons ()[0]));
      gtk_menu_popdown (GTK_MENU (popmenu_edit));
      activate_menu_item (popmenu_edit, "Remove this manipulation");
      EXPECT_EQ (set_kinds (), std::vector<gint32> { MANIP_USERDEF });
      // With the Crop step gone, a new one may come.
      activate_menu_item (popmenu_add, "Crop");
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
      EXPECT_TRUE (gtk_widget_get_visible (popmenu_add));
      gtk_menu_popdown (GTK_MENU (popmenu_add));
    },
  });
}

TEST_F (SequencePanel, SavedSetsGetTheExtensionAndLoadBackInOrder)
{
  const std::string folder = make_folder ("sets");
  struct name_case
  {
    const char *chosen, *written;
  };
  const name_case cases[] = {
    { "portrait", "portrait.zorv" },
    { "landscape.zorv", "landscape.zorv" },
    { "shout.ZORV", "shout.ZORV.zorv" },
  };

  run_main_window ({
    [&] {
      for (gint kind : { MANIP_WATERMARK, MANIP_RESIZE, MANIP_RENAME })
        zorv_append_manipulation (kind);
      zorv_refresh_sequence_panel ();
      for (const auto &c : cases)
        {
          save_set_to_file ((folder + "/" + c.chosen).c_str ());
          EXPECT_TRUE (g_file_test ((folder + "/" + c.written).c_str (), G_FILE_TEST_IS_REGULAR)) << c.chosen;
        }
      EXPECT_FALSE (g_file_test ((folder + "/portrait").c_str (), G_FILE_TEST_EXISTS));
      EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ());
    },
    [&] {
      // Saving over an existing set replaces it without a question.
      zorv_selected_manipulations.clear ();
      zorv_append_manipulation (MANIP_CROP);
      zorv_append_manipulation (MANIP_COLOR);
      save_set_to_file ((folder + "/portrait.zorv").c_str ());
      EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ());

      zorv_selected_manipulations.clear ();
      zorv_refresh_sequence_panel ();
      load_set_from_file ((folder + "/landscape.zorv").c_str ());
      EXPECT_EQ (set_kinds (), (std::vector<gint32> { MANIP_WATERMARK, MANIP_RESIZE, MANIP_RENAME }));
      expect_row_mirrors_set ();
      load_set_from_file ((folder + "/portrait.zorv").c_str ());
      EXPECT_EQ (set_kinds (), (std::vector<gint32> { MANIP_CROP, MANIP_COLOR }));
      expect_row_mirrors_set ();
    },
  });
}

TEST_F (SequencePanel, SetFileFailuresAreReportedAndTheSetKept)
{
  const std::string folder = make_folder ("bad-sets");
  const std::string garbage = folder + "/garbage.zorv";
  std::ofstream (garbage) << "this is no key file [";
  zorv_append_manipulation (MANIP_SHARPBLUR);

  run_main_window ({
    [&] { load_set_from_file (garbage.c_str ()); },
    [] {
      EXPECT_EQ (take_message (), "An error occurred when importing a saved batch file :(");
      EXPECT_EQ (set_kinds (), std::vector<gint32> { MANIP_SHARPBLUR });
    },
    [&] { load_set_from_file ((folder + "/missing.zorv").c_str ()); },
    [] { EXPECT_EQ (take_message (), "An error occurred when importing a saved batch file :("); },
    [&] { save_set_to_file ((folder + "/no such folder/set").c_str ()); },
    [&] {
      const std::string message = take_message ();
      EXPECT_NE (message.find (folder + "/no such folder/set.zorv"), std::string::npos) << message;
      EXPECT_EQ (set_kinds (), std::vector<gint32> { MANIP_SHARPBLUR });
    },
  });
}

TEST_F (SequencePanel, SaveMenuRefusesAnEmptySet)
{
  run_main_window ({
    [] { activate_menu_item (popmenu_add, "Save this set..."); },
    [] {
      EXPECT_EQ (take_message (), "The manipulations set is empty!");
      EXPECT_TRUE (open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG).empty ());
    },
    [] { EXPECT_TRUE (open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG).empty ()); },
  });
}

TEST_F (SequencePanel, SaveMenuOpensASaveChooserWithTheSetFilter)
{
  zorv_append_manipulation (MANIP_RESIZE);
  run_main_window ({
    [] { activate_menu_item (popmenu_add, "Save this set..."); },
    [] {
      GtkWidget *chooser = the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG);
      ASSERT_NE (chooser, nullptr);
      EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (chooser)), "Save this set...");
      EXPECT_EQ (gtk_file_chooser_get_action (GTK_FILE_CHOOSER (chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
      EXPECT_FALSE (gtk_file_chooser_get_do_overwrite_confirmation (GTK_FILE_CHOOSER (chooser)));
      GtkFileFilter *filter = gtk_file_chooser_get_filter (GTK_FILE_CHOOSER (chooser));
      ASSERT_NE (filter, nullptr);
      EXPECT_STREQ (gtk_file_filter_get_name (filter), "ZORV manipulations set (*.zorv)");
      gtk_dialog_response (GTK_DIALOG (chooser), GTK_RESPONSE_CANCEL);
    },
    [] { EXPECT_TRUE (open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG).empty ()); },
  });
}

TEST_F (SequencePanel, LoadingAsksFirstWhenTheSetIsNotEmpty)
{
  auto chooser_title = [] {
    const auto choosers = open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG);
    return choosers.size () == 1 ? std::string (gtk_window_get_title (GTK_WINDOW (choosers[0]))) : "";
  };
  auto answer_question = [] (int response) {
    GtkWidget *box = the_open_window (GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (message_text (box), "This will overwrite current manipulations set. Continue?");
    EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (box)), "Continue?");
    gint type = -1;
    g_object_get (box, "message-type", &type, nullptr);
    EXPECT_EQ (type, GTK_MESSAGE_QUESTION);
    EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (box)), GTK_WINDOW (zorv_window_main));
    gtk_dialog_response (GTK_DIALOG (box), response);
  };

  run_main_window ({
    // An empty set: straight to the chooser.
    [] { activate_menu_item (popmenu_add, "Load set..."); },
    [&] {
      EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ());
      EXPECT_EQ (chooser_title (), "Load set...");
      gtk_dialog_response (GTK_DIALOG (the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG)), GTK_RESPONSE_CANCEL);
    },
    [] {
      zorv_append_manipulation (MANIP_FLIPROTATE);
      activate_menu_item (popmenu_add, "Load set...");
    },
    [&] { answer_question (GTK_RESPONSE_NO); },
    [&] {
      EXPECT_EQ (chooser_title (), "");
      activate_menu_item (popmenu_add, "Load set...");
    },
    [&] { answer_question (GTK_RESPONSE_YES); },
    [&] {
      EXPECT_EQ (chooser_title (), "Load set...");
      gtk_dialog_response (GTK_DIALOG (the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG)), GTK_RESPONSE_CANCEL);
    },
    [] { EXPECT_EQ (set_kinds (), std::vector<gint32> { MANIP_FLIPROTATE }); },
  });
}

} // namespace
