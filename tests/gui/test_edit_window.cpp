// The edit window in the main window: a step added through the "+" menu opens it
// at once; OK keeps the values, Cancel right after adding removes the step,
// Escape keeps it with its defaults; "Edit properties..." reopens it on the
// stored values. The values reach "Save this set..." and Apply.
#include "editor-dialog.hpp"
#include "window-script.hpp"

#include "model/setfile.hpp"
#include "model/steps.hpp"
#include "ui/edit-window.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace window_script;
namespace ew = editor_widgets;

namespace {

// The kinds the first two tests loop over. A kind that is not in this list gets neither the Cancel
// check nor the Escape check.
const gint32 every_kind[] = { MANIP_RESIZE,    MANIP_CROP,         MANIP_FLIPROTATE, MANIP_COLOR,  MANIP_SHARPBLUR,
                              MANIP_WATERMARK, MANIP_CHANGEFORMAT, MANIP_RENAME,     MANIP_USERDEF };

// The set of steps is a global that outlives a test and its main window, so it is emptied on both
// sides: a test starts with no steps even if something earlier left some, and leaves none behind
// when one of its assertions ends it early.
class EditWindow : public testing::Test
{
protected:
  void SetUp () override { zorv_selected_manipulations.clear (); }
  void TearDown () override { zorv_selected_manipulations.clear (); }
};

// Records a failure unless exactly one edit window is open, and then returns nullptr. It uses
// EXPECT because the fatal ASSERT macros can't be used in a function that returns a value, so
// callers have to check the pointer before they use it.
GtkWidget *
the_edit_window ()
{
  const auto windows = open_edit_windows ();
  EXPECT_EQ (windows.size (), 1u);
  return windows.size () == 1 ? windows.front () : nullptr;
}

// Clicks the window's button for response, as the user would.
void
press (GtkWidget *window, int response)
{
  // A failed ASSERT in a helper returns from the helper only. The step that called it goes on with
  // its next line.
  ASSERT_NE (window, nullptr);
  GtkWidget *button = gtk_dialog_get_widget_for_response (GTK_DIALOG (window), response);
  ASSERT_NE (button, nullptr) << response;
  gtk_button_clicked (GTK_BUTTON (button));
}

// A real Escape key press and release, through the X server to the window.
void
press_escape (GtkWidget *window)
{
  ASSERT_NE (window, nullptr);
  GdkWindow *gdk_window = gtk_widget_get_window (window);
  // The call only tells whether the event was sent. The key comes back through the event queue, so
  // the window is still open when this function returns, and scripts follow it with a wait_until
  // on open_edit_windows.
  ASSERT_TRUE (gdk_test_simulate_key (gdk_window, -1, -1, GDK_KEY_Escape, GdkModifierType (0), GDK_KEY_PRESS));
  ASSERT_TRUE (gdk_test_simulate_key (gdk_window, -1, -1, GDK_KEY_Escape, GdkModifierType (0), GDK_KEY_RELEASE));
}

// Relies on the layout of the window: the first child of the content area is a box, and the first
// child of that box is the editor. The window must not be null, and both containers need at least
// one child, since front on an empty vector is undefined.
GtkWidget *
editor_of (GtkWidget *window)
{
  GtkWidget *box = children_of (gtk_dialog_get_content_area (GTK_DIALOG (window))).front ();
  return children_of (box).front ();
}

// The "+" button is the last child of hbox_sequence, after one button for each step, which is why
// the tests expect one child more than there are steps. The item is found by the kind's display
// name. The edit window it opens is looked at in a later step of the script.
void
add_through_menu (gint32 kind)
{
  gtk_button_clicked (GTK_BUTTON (children_of (win ().hbox_sequence).back ()));
  EXPECT_TRUE (gtk_widget_get_visible (win ().popmenu_add));
  // The click really popped the menu up. It is taken down again first, because the item is then
  // activated directly and not by a pointer on the open menu.
  gtk_menu_popdown (GTK_MENU (win ().popmenu_add));
  activate_menu_item (win ().popmenu_add, zorv_manip_get_string (kind));
}

// Opens the step menu of the step at index in the row and picks an item.
void
step_menu (size_t index, const char *item)
{
  // The item is looked up in the same popmenu_edit whatever the index, so this click is what ties
  // the menu to one step. The index must be below the number of steps: with 2 steps, index 2 is
  // already the "+" button.
  gtk_button_clicked (GTK_BUTTON (children_of (win ().hbox_sequence)[index]));
  gtk_menu_popdown (GTK_MENU (win ().popmenu_edit));
  activate_menu_item (win ().popmenu_edit, item);
}

// The steps that answer the chooser "Save this set..." opened with set_file
// (which ends in ".zorv") and wait for the file: the chooser changes folders and
// checks the name in the background.
std::vector<step>
save_set_steps (const std::string &set_file)
{
  // The lambdas copy set_file because they run after this function has returned, when the caller's
  // string may be gone.
  return {
    [set_file] {
      GtkWidget *chooser = the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG);
      ASSERT_NE (chooser, nullptr);
      gchar *folder = g_path_get_dirname (set_file.c_str ());
      gtk_file_chooser_set_current_folder (GTK_FILE_CHOOSER (chooser), folder);
      g_free (folder);
      gchar *name = g_path_get_basename (set_file.c_str ());
      // The name is entered without its extension, "edited" for "edited.zorv", so the file the
      // last wait looks for appears only if the program adds ".zorv" itself. The subtraction needs
      // a name of at least five characters, otherwise the length wraps around.
      gtk_file_chooser_set_current_name (GTK_FILE_CHOOSER (chooser),
                                         std::string (name, std::strlen (name) - std::strlen (".zorv")).c_str ());
      g_free (name);
    },
    wait_until ([set_file] {
      const auto choosers = open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG);
      if (choosers.size () != 1)
        return false;
      // This is null while the chooser has no usable name yet, which counts as not ready.
      // Accepting before the folder change has taken effect could save under another path, so the
      // full path is compared, with the extension put back.
      gchar *name = gtk_file_chooser_get_filename (GTK_FILE_CHOOSER (choosers.front ()));
      const bool ready = name && set_file == std::string (name) + ".zorv";
      g_free (name);
      return ready;
    }, "the chosen set file name"),
    [] { gtk_dialog_response (GTK_DIALOG (the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG)), GTK_RESPONSE_ACCEPT); },
    wait_until ([set_file] { return g_file_test (set_file.c_str (), G_FILE_TEST_IS_REGULAR); }, "the set file"),
  };
}

// The steps that run the set over input into the folder out with Apply, to the
// end of the batch.
std::vector<step>
apply_steps (const std::string &input, const std::string &out)
{
  // As in save_set_steps, the paths are copied into the step. The output folder is set directly on
  // the window's state, without a folder chooser. Steps placed after these may read the output
  // files, because the wait ends only when is_busy is false.
  return {
    [input, out] {
      add_input_file (win (), input.c_str ());
      win ().output_folder = out;
      respond (GTK_RESPONSE_APPLY);
    },
    wait_until ([] { return !win ().is_busy; }, "the end of the batch"),
  };
}

// The parts of a script one after another.
std::vector<step>
joined (std::initializer_list<std::vector<step>> parts)
{
  // The parts are copied, not moved, since the elements of an initializer_list are const. Order
  // matters: each part relies on the window state the part before it left.
  std::vector<step> steps;
  for (const std::vector<step> &part : parts)
    steps.insert (steps.end (), part.begin (), part.end ());
  return steps;
}

// Serializes a list with a single new step of the kind. Comparing this text with that of the live
// set checks all serialized settings at once, with no list of defaults for each kind in the test.
std::string
defaults_of (gint32 kind)
{
  manipulation_list fresh;
  fresh.push_back (manipulation_new (kind));
  return zorv_serialize_to_string (fresh);
}

// A step is already in the set before the menu is used, so Cancel has to remove the new step and
// leave the older one. The older one is a MANIP_USERDEF because a set may hold several of those,
// which lets the loop add each kind, MANIP_USERDEF included. The row goes from 2 children to 3 and
// back to 2.
TEST_F (EditWindow, AddingOpensTheWindowAndCancelRemovesTheStepAgain)
{
  for (gint32 kind : every_kind)
    {
      // The iterations share the same source lines, so the trace is what tells in a failure
      // message which kind was being tried.
      SCOPED_TRACE (zorv_manip_get_string (kind));
      zorv_append_manipulation (MANIP_USERDEF);
      run_main_window ({
        [kind] { add_through_menu (kind); },
        [kind] {
          GtkWidget *window = the_edit_window ();
          ASSERT_NE (window, nullptr);
          EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (window)), zorv_manip_get_string (kind));
          EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (window)), GTK_WINDOW (win ().window));
          EXPECT_TRUE (gtk_window_get_modal (GTK_WINDOW (window)));
          EXPECT_FALSE (gtk_window_get_resizable (GTK_WINDOW (window)));
          EXPECT_EQ (gtk_container_get_border_width (GTK_CONTAINER (window)), 10u);
          // OK, then Cancel.
          const auto buttons = children_of (gtk_dialog_get_action_area (GTK_DIALOG (window)));
          ASSERT_EQ (buttons.size (), 2u);
          GtkWidget *ok = gtk_dialog_get_widget_for_response (GTK_DIALOG (window), GTK_RESPONSE_ACCEPT);
          GtkWidget *cancel = gtk_dialog_get_widget_for_response (GTK_DIALOG (window), GTK_RESPONSE_REJECT);
          ASSERT_NE (ok, nullptr);
          ASSERT_NE (cancel, nullptr);
          EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (ok)), GTK_STOCK_OK);
          EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (cancel)), GTK_STOCK_CANCEL);
          // The order of children in the action area need not be the order on screen, so the
          // allocated x positions are compared to see that OK stands to the left of Cancel.
          GtkAllocation ok_place, cancel_place;
          gtk_widget_get_allocation (ok, &ok_place);
          gtk_widget_get_allocation (cancel, &cancel_place);
          EXPECT_LT (ok_place.x, cancel_place.x);
          // The new step is in the set and the row while its window is open.
          ASSERT_EQ (zorv_selected_manipulations.size (), 2u);
          EXPECT_EQ (zorv_selected_manipulations.back ()->type, kind);
          // Two steps and the "+" button.
          EXPECT_EQ (children_of (win ().hbox_sequence).size (), 3u);
          press (window, GTK_RESPONSE_REJECT);
        },
        [] {
          EXPECT_TRUE (open_edit_windows ().empty ());
          ASSERT_EQ (zorv_selected_manipulations.size (), 1u);
          EXPECT_EQ (zorv_selected_manipulations.front ()->type, MANIP_USERDEF);
          EXPECT_EQ (children_of (win ().hbox_sequence).size (), 2u);
        },
      });
      // SetUp runs once for the whole test, not for each kind, so the loop has to empty the set
      // itself. Otherwise the sizes expected in the next round would be off.
      zorv_selected_manipulations.clear ();
    }
}

TEST_F (EditWindow, EscapeRightAfterAddingKeepsTheStepWithItsDefaults)
{
  for (gint32 kind : every_kind)
    {
      SCOPED_TRACE (zorv_manip_get_string (kind));
      run_main_window ({
        [kind] { add_through_menu (kind); },
        [] {
          GtkWidget *window = the_edit_window ();
          ASSERT_NE (window, nullptr);
          // Values changed and then abandoned with the key.
          for (GtkWidget *spin : ew::all_of (window, GTK_TYPE_SPIN_BUTTON))
            ew::enter (spin, "3");
          for (GtkWidget *slider : ew::all_of (window, GTK_TYPE_HSCALE))
            ew::slide (slider, 20);
          for (GtkWidget *toggle : ew::all_of (window, GTK_TYPE_TOGGLE_BUTTON))
            ew::click (toggle);
          press_escape (window);
        },
        wait_until ([] { return open_edit_windows ().empty (); }, "the window closed by Escape"),
        [kind] {
          ASSERT_EQ (zorv_selected_manipulations.size (), 1u);
          // The text covers the whole set, so this fails for a changed value as well as for an
          // extra step.
          EXPECT_EQ (zorv_serialize_to_string (), defaults_of (kind));
          EXPECT_EQ (children_of (win ().hbox_sequence).size (), 2u);
        },
      });
      zorv_selected_manipulations.clear ();
    }
}

// The values chosen reach the set file, come back in the window, and survive a
// Cancel or an Escape of a later edit.
TEST_F (EditWindow, ValuesConfirmedWithOkAreSavedAndShownAgain)
{
  const std::string set_file = make_folder ("edited-sets") + "/edited.zorv";
  // Compares the raw text in the RESIZE group, so the way a number is written counts too: "50"
  // matches, "50.0" would not. A missing key gives a null text, which EXPECT_STREQ reports as a
  // mismatch.
  auto check_file = [set_file] (const char *key, const char *value) {
    GKeyFile *file = g_key_file_new ();
    ASSERT_TRUE (g_key_file_load_from_file (file, set_file.c_str (), G_KEY_FILE_NONE, nullptr));
    gchar *text = g_key_file_get_value (file, "RESIZE", key, nullptr);
    EXPECT_STREQ (text, value) << key;
    g_free (text);
    g_key_file_free (file);
  };
  // Looks the step up anew at each call, so it shows the values of that moment. The written return
  // type keeps it a reference and not a copy. The set must not be empty, which is why the callers
  // assert its size first.
  auto resize = [] () -> const resize_settings & { return zorv_selected_manipulations.front ()->get<resize_settings> (); };

  run_main_window (joined ({ {
    [] { add_through_menu (MANIP_RESIZE); },
    [] {
      GtkWidget *window = the_edit_window ();
      ASSERT_NE (window, nullptr);
      GtkWidget *editor = editor_of (window);
      // The ratio is switched on before the width is entered. Only the first spin button gets 50,
      // yet new_h_pc is expected to be 50 as well, and stretch_mode to be 1.
      ew::click (ew::button (editor, "Preserve aspect ratio"));
      ew::enter (ew::nth_of (editor, GTK_TYPE_SPIN_BUTTON, 0), "50");
      // The combo box works with the integer values of the enum: entry 4 is
      // GIMP_INTERPOLATION_LOHALO, and the set file holds "4".
      ew::choose (ew::nth_of (editor, GIMP_TYPE_INT_COMBO_BOX, 0), 4);
      press (window, GTK_RESPONSE_ACCEPT);
    },
    [&] {
      // The lambdas that capture by reference may do so because run_main_window runs the whole
      // script inside this test body, while check_file and resize still exist.
      EXPECT_TRUE (open_edit_windows ().empty ());
      ASSERT_EQ (zorv_selected_manipulations.size (), 1u);
      EXPECT_DOUBLE_EQ (resize ().new_w_pc, 50.0);
      EXPECT_DOUBLE_EQ (resize ().new_h_pc, 50.0);
      EXPECT_EQ (resize ().stretch_mode, 1);
      EXPECT_EQ (resize ().interpolation, GIMP_INTERPOLATION_LOHALO);
      activate_menu_item (win ().popmenu_add, "Save this set...");
    } },
    save_set_steps (set_file),
    { [&] {
      check_file ("new_w_pc", "50");
      check_file ("new_h_pc", "50");
      check_file ("stretch_mode", "1");
      check_file ("interpolation", "4");
      step_menu (0, "Edit properties...");
    },
    [] {
      GtkWidget *window = the_edit_window ();
      ASSERT_NE (window, nullptr);
      EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (window)), "Resize");
      GtkWidget *editor = editor_of (window);
      EXPECT_TRUE (ew::active (ew::button (editor, "Preserve aspect ratio")));
      GtkWidget *width = ew::nth_of (editor, GTK_TYPE_SPIN_BUTTON, 0);
      EXPECT_DOUBLE_EQ (ew::shown (width), 50.0);
      EXPECT_EQ (ew::entry (ew::nth_of (editor, GIMP_TYPE_INT_COMBO_BOX, 0)), 4);
      ew::enter (width, "75");
      // The same button that removes a step just added must, on a reopened step, only drop the
      // edit: the next step still finds one step with a width of 50, not 75.
      press (window, GTK_RESPONSE_REJECT);
    },
    [&] {
      ASSERT_EQ (zorv_selected_manipulations.size (), 1u);
      EXPECT_DOUBLE_EQ (resize ().new_w_pc, 50.0);
      step_menu (0, "Edit properties...");
    },
    [] {
      GtkWidget *window = the_edit_window ();
      ew::enter (ew::nth_of (editor_of (window), GTK_TYPE_SPIN_BUTTON, 0), "80");
      press_escape (window);
    },
    wait_until ([] { return open_edit_windows ().empty (); }, "the window closed by Escape"),
    [&] {
      ASSERT_EQ (zorv_selected_manipulations.size (), 1u);
      EXPECT_DOUBLE_EQ (resize ().new_w_pc, 50.0);
      EXPECT_EQ (resize ().interpolation, GIMP_INTERPOLATION_LOHALO);
    } } }));
}

// A resize edited to 50 percent in the window halves an image on Apply.
TEST_F (EditWindow, ResizeEditedToHalfHalvesTheImageOnApply)
{
  // At 50 percent, 64 by 48 pixels become 32 by 24. The sides differ, so swapped dimensions would
  // be noticed.
  const std::string input = make_image (make_folder ("half-in") + "/photo.png", 64, 48);
  const std::string out = make_folder ("half-out");

  run_main_window (joined ({ {
    [] { add_through_menu (MANIP_RESIZE); },
    [] {
      GtkWidget *window = the_edit_window ();
      ASSERT_NE (window, nullptr);
      GtkWidget *editor = editor_of (window);
      // The ratio button is left alone here, so width and height are both entered.
      ew::enter (ew::nth_of (editor, GTK_TYPE_SPIN_BUTTON, 0), "50");
      ew::enter (ew::nth_of (editor, GTK_TYPE_SPIN_BUTTON, 1), "50");
      press (window, GTK_RESPONSE_ACCEPT);
    } },
    apply_steps (input, out),
    { [&] {
      const std::string output = out + "/photo.png";
      const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, output.c_str (), output.c_str ());
      // gimp_file_load returns -1 when it can't load the file. The path is streamed to show which
      // output was missing or unreadable.
      ASSERT_GE (image, 0) << output;
      EXPECT_EQ (gimp_image_width (image), 32);
      EXPECT_EQ (gimp_image_height (image), 24);
      gimp_image_delete (image);
    } } }));
}

// Clicks the row of procedure in the other-procedure editor's list.
void
pick_procedure (GtkWidget *editor, const std::string &procedure)
{
  // Walks the top-level rows and compares column 0 with the wanted name, counting rows so that the
  // match can be turned into a path: the third row has index 2. Selecting the path emits the
  // selection's change signal, as a user's click would. A procedure that isn't listed is reported
  // as a failure and nothing gets selected.
  GtkTreeView *list = GTK_TREE_VIEW (ew::named (editor, "treeview_procedures"));
  GtkTreeModel *model = gtk_tree_view_get_model (list);
  GtkTreeIter iter;
  gint index = 0;
  for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid;
       valid = gtk_tree_model_iter_next (model, &iter), index++)
    {
      gchar *name = nullptr;
      gtk_tree_model_get (model, &iter, 0, &name, -1);
      // The model hands out a copy of the string, so the comparison has to be made before the copy
      // is freed.
      const bool found = procedure == name;
      g_free (name);
      if (found)
        {
          GtkTreePath *path = gtk_tree_path_new_from_indices (index, -1);
          gtk_tree_selection_select_path (gtk_tree_view_get_selection (list), path);
          gtk_tree_path_free (path);
          return;
        }
    }
  ADD_FAILURE () << "no row " << procedure;
}

bool
ok_sensitive (GtkWidget *window)
{
  return gtk_widget_is_sensitive (gtk_dialog_get_widget_for_response (GTK_DIALOG (window), GTK_RESPONSE_ACCEPT));
}

std::string
key_of (GKeyFile *file, const char *group, const char *key)
{
  gchar *value = g_key_file_get_value (file, group, key, nullptr);
  std::string result = value ? value : "<none>";
  g_free (value);
  return result;
}

// The watermark, change of format, rename and other-procedure steps: added
// through the menu, edited in their windows, shown again by "Edit properties...",
// and written by "Save this set..." as they were chosen.
TEST_F (EditWindow, TheLastFourKindsAreAddedEditedAndSavedThroughTheMenus)
{
  const std::string set_file = make_folder ("four-kinds") + "/four.zorv";
  // Finds the open window anew at each call, so the same lambda serves all the windows this script
  // opens one after another. It needs exactly one edit window to be open.
  auto named = [] (const char *name) { return ew::named (editor_of (the_edit_window ()), name); };

  run_main_window (joined ({ {
    [] { add_through_menu (MANIP_WATERMARK); },
    [named] {
      gtk_entry_set_text (GTK_ENTRY (named ("entry_text")), "(c) Zorv");
      ew::click (named ("position-0"));
      ew::slide (named ("scale_opacity"), 40);
      ew::enter (named ("spin_edge"), "7");
      press (the_edit_window (), GTK_RESPONSE_ACCEPT);
    },
    [] { add_through_menu (MANIP_CHANGEFORMAT); },
    [named] {
      GtkRequisition size;
      gtk_widget_size_request (the_edit_window (), &size);
      EXPECT_GE (size.width, 350);
      // The format's area and the metadata row below it.
      EXPECT_EQ (size.height, 300);
      // The format is chosen before the slider is moved, as the compression belongs to the PNG
      // parameters.
      ew::choose (named ("combo_format"), FORMAT_PNG);
      ew::slide (named ("scale_compression"), 3);
      press (the_edit_window (), GTK_RESPONSE_ACCEPT);
    },
    [] { add_through_menu (MANIP_RENAME); },
    [named] {
      // Both patterns contain "##", so it is not a missing number that makes the first one
      // unacceptable. The second entry shows that OK comes back once the pattern is good.
      gtk_entry_set_text (GTK_ENTRY (named ("entry_pattern")), "bad/##");
      EXPECT_FALSE (ok_sensitive (the_edit_window ()));
      gtk_entry_set_text (GTK_ENTRY (named ("entry_pattern")), "pic_##");
      EXPECT_TRUE (ok_sensitive (the_edit_window ()));
      press (the_edit_window (), GTK_RESPONSE_ACCEPT);
    },
    [] { add_through_menu (MANIP_USERDEF); },
    [named] {
      EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (the_edit_window ())), "Other GIMP procedure...");
      EXPECT_FALSE (ok_sensitive (the_edit_window ()));
      pick_procedure (editor_of (the_edit_window ()), "plug-in-cubism");
      EXPECT_TRUE (ok_sensitive (the_edit_window ()));
      // The number in the widget name is the argument's position, and it returns in the set file:
      // argument-3 is saved as PARAM3 with "12.5", argument-5 as PARAM5 with "1", the entry shown
      // as "BG".
      ew::enter (named ("argument-3"), "12.5");
      ew::choose (named ("argument-5"), 1);
      press (the_edit_window (), GTK_RESPONSE_ACCEPT);
    },
    [] {
      ASSERT_EQ (zorv_selected_manipulations.size (), 4u);
      const auto &mark = zorv_selected_manipulations[0]->get<watermark_settings> ();
      EXPECT_EQ (mark.text, "(c) Zorv");
      EXPECT_EQ (mark.position, 0);
      EXPECT_FLOAT_EQ (mark.opacity, 40.0f);
      EXPECT_EQ (mark.edge_distance, 7);
      const auto &format = zorv_selected_manipulations[1]->get<changeformat_settings> ();
      EXPECT_EQ (format.format, FORMAT_PNG);
      // std::get throws if params holds another format's settings, so this line also checks that
      // the parameters changed along with the format.
      EXPECT_EQ (std::get<png_params> (format.params).compression, 3);
      EXPECT_EQ (zorv_selected_manipulations[2]->get<rename_settings> ().pattern, std::string ("pic_##"));
      const auto &userdef = zorv_selected_manipulations[3]->get<userdef_settings> ();
      EXPECT_EQ (userdef.procedure, std::string ("plug-in-cubism"));
      step_menu (0, "Edit properties...");
    },
    [named] {
      EXPECT_EQ (std::string (gtk_entry_get_text (GTK_ENTRY (named ("entry_text")))), "(c) Zorv");
      EXPECT_TRUE (ew::active (named ("position-0")));
      // The reopened windows are confirmed with OK and nothing changed. The file saved afterwards
      // therefore also shows that loading values into the widgets and storing them again alters
      // nothing.
      press (the_edit_window (), GTK_RESPONSE_ACCEPT);
    },
    [] { step_menu (1, "Edit properties..."); },
    [named] {
      EXPECT_EQ (ew::entry (named ("combo_format")), FORMAT_PNG);
      EXPECT_DOUBLE_EQ (gtk_range_get_value (GTK_RANGE (named ("scale_compression"))), 3.0);
      press (the_edit_window (), GTK_RESPONSE_ACCEPT);
    },
    [] { step_menu (2, "Edit properties..."); },
    [named] {
      EXPECT_EQ (std::string (gtk_entry_get_text (GTK_ENTRY (named ("entry_pattern")))), "pic_##");
      press (the_edit_window (), GTK_RESPONSE_ACCEPT);
    },
    [] { step_menu (3, "Edit properties..."); },
    [named] {
      EXPECT_DOUBLE_EQ (ew::shown (named ("argument-3")), 12.5);
      EXPECT_EQ (ew::entry_text (named ("argument-5")), "BG");
      press (the_edit_window (), GTK_RESPONSE_ACCEPT);
      activate_menu_item (win ().popmenu_add, "Save this set...");
    } },
    save_set_steps (set_file),
    { [set_file] {
      GKeyFile *file = g_key_file_new ();
      ASSERT_TRUE (g_key_file_load_from_file (file, set_file.c_str (), G_KEY_FILE_NONE, nullptr));
      // Entry i here belongs to entry i of expected, so both arrays must be extended together.
      // With num_params at 6 the arguments run from PARAM0 to PARAM5; PARAM0 was never edited in
      // the window.
      const std::pair<const char *, const char *> group_key[] = {
        { "WATERMARK", "text" },   { "WATERMARK", "position" },     { "WATERMARK", "opacity" },
        { "WATERMARK", "edge_distance" }, { "CHANGEFORMAT", "format" }, { "CHANGEFORMAT", "compression" },
        { "RENAME", "pattern" },   { "USERDEF0", "procedure" },     { "USERDEF0", "num_params" },
        { "USERDEF0", "PARAM0" },  { "USERDEF0", "PARAM3" },        { "USERDEF0", "PARAM5" },
      };
      const char *const expected[] = { "(c) Zorv", "0", "40", "7", "4", "3", "pic_##", "plug-in-cubism", "6", "1",
                                       "12.5", "1" };
      for (size_t i = 0; i < G_N_ELEMENTS (group_key); i++)
        EXPECT_EQ (key_of (file, group_key[i].first, group_key[i].second), expected[i])
          << group_key[i].first << " " << group_key[i].second;
      g_key_file_free (file);

      // Read back, the file gives the same set.
      manipulation_list read;
      ASSERT_TRUE (zorv_read_set_file (set_file.c_str (), read));
      EXPECT_EQ (zorv_serialize_to_string (read), zorv_serialize_to_string ());
    } } }));
}

// A watermark and a JPEG quality chosen in their windows reach the file Apply
// writes.
TEST_F (EditWindow, WatermarkAndJpegQualityChosenInTheWindowsReachTheOutput)
{
  // The picture is plain white, so a clearly darker area in the output can only come from the
  // watermark.
  const std::string input = make_image (make_folder ("mark-in") + "/photo.png", 240, 120, "white");
  const std::string out = make_folder ("mark-out");
  auto named = [] (const char *name) { return ew::named (editor_of (the_edit_window ()), name); };

  run_main_window (joined ({ {
    [] { add_through_menu (MANIP_WATERMARK); },
    [named] {
      gtk_entry_set_text (GTK_ENTRY (named ("entry_text")), "ZORV");
      gtk_font_button_set_font_name (GTK_FONT_BUTTON (named ("chooser_font")), "Sans Bold 48px");
      press (the_edit_window (), GTK_RESPONSE_ACCEPT);
    },
    [] { add_through_menu (MANIP_CHANGEFORMAT); },
    [named] {
      // No format is chosen first: the quality slider is there in a newly added step, and
      // photo.png is expected to come out as photo.jpg.
      ew::slide (named ("scale_quality"), 30);
      press (the_edit_window (), GTK_RESPONSE_ACCEPT);
    } },
    apply_steps (input, out),
    { [&] {
      const std::string output = out + "/photo.jpg";
      ASSERT_TRUE (g_file_test (output.c_str (), G_FILE_TEST_IS_REGULAR)) << output;
      EXPECT_EQ (identify ("%m %wx%h %Q", output), "JPEG 240x120 30");
      // Black text at the bottom right, the rest of the white photo untouched.
      EXPECT_LT (mean_brightness (output, 120, 60, 120, 60), 0.9);
      EXPECT_GT (mean_brightness (output, 0, 0, 120, 60), 0.98);
    } } }));
}

// One look at an editor: its step, the name of its screenshot, and what is done
// in it before the look.
struct editor_view
{
  gint32 kind;
  // Becomes part of the screenshot's file name, so it must differ between views, even between two
  // of the same kind, or one picture would overwrite the other.
  const char *name;
  std::function<void (GtkWidget *editor)> prepare;
};

// Each editor at its natural size, in the window, in every language: no text
// cut off or left in English, no widget outside the window. The change of
// format as JPEG with its advanced parameters open; the rename editor also
// saying why a pattern can't be saved; the other procedure with none picked,
// one picked, and one without editable arguments. Written to the build folder
// as edit-window-NAME-LANGUAGE.png, to look at.
TEST_F (EditWindow, ScreenshotsInEveryLanguage)
{
  // A view without preparation still needs something callable, because calling an empty
  // std::function throws.
  const auto nothing = [] (GtkWidget *) {};
  const editor_view views[] = {
    { MANIP_RESIZE, "resize", nothing },
    { MANIP_CROP, "crop", nothing },
    { MANIP_FLIPROTATE, "fliprotate", nothing },
    { MANIP_COLOR, "color", nothing },
    { MANIP_SHARPBLUR, "sharpblur", nothing },
    { MANIP_WATERMARK, "watermark", nothing },
    { MANIP_CHANGEFORMAT, "changeformat",
      [] (GtkWidget *editor) {
        ew::choose (ew::named (editor, "combo_format"), FORMAT_JPEG);
        // Activating an expander toggles it, so this opens the advanced parameters only because
        // they start closed.
        gtk_widget_activate (ew::named (editor, "expander_advanced"));
      } },
    { MANIP_RENAME, "rename", nothing },
    { MANIP_RENAME, "rename-no-symbol",
      [] (GtkWidget *editor) { gtk_entry_set_text (GTK_ENTRY (ew::named (editor, "entry_pattern")), "photo"); } },
    { MANIP_USERDEF, "userdef-none", nothing },
    { MANIP_USERDEF, "userdef", [] (GtkWidget *editor) { pick_procedure (editor, "plug-in-cubism"); } },
    { MANIP_USERDEF, "userdef-no-arguments", [] (GtkWidget *editor) { pick_procedure (editor, "plug-in-blur"); } },
    // Named choices ("ALL-HUES" ...) and numbers with wide ranges.
    { MANIP_USERDEF, "userdef-choices",
      [] (GtkWidget *editor) { pick_procedure (editor, "gimp-drawable-hue-saturation"); } },
  };
  // A set holds one step of each kind but any number of other procedures.
  std::vector<gint32> set;
  // Maps each view to the position of its step in the row. The two rename views share step 7,
  // while the four MANIP_USERDEF views get steps 8 to 11 of their own, so 13 views need 12 steps.
  std::vector<size_t> step_of_view;
  for (const editor_view &view : views)
    {
      auto found = std::find (set.begin (), set.end (), view.kind);
      if (view.kind == MANIP_USERDEF || found == set.end ())
        found = set.insert (set.end (), view.kind);
      // found is valid here in both cases: insert may move the vector's storage, but it returns an
      // iterator to the new element, which replaced the old one.
      step_of_view.push_back (static_cast<size_t> (found - set.begin ()));
    }
  for (const char *language : every_language)
    {
      // Has to live until run_main_window returns, since the steps look up the translated menu
      // label while they run.
      const language_scope shown_in (language);
      for (gint32 kind : set)
        zorv_append_manipulation (kind);
      std::vector<step> steps;
      for (size_t i = 0; i < G_N_ELEMENTS (views); i++)
        {
          // The steps run after this loop has ended. They may refer to view, which lives in the
          // views array, but have to copy name, which is gone at the end of each round.
          const editor_view &view = views[i];
          const std::string name = std::string ("edit-window-") + view.name + "-" + language;
          steps.insert (steps.end (), {
            [index = step_of_view[i]] { step_menu (index, dgettext (ZORV_GETTEXT_DOMAIN, "Edit properties...")); },
            [&view] {
              GtkWidget *window = the_edit_window ();
              ASSERT_NE (window, nullptr);
              gtk_window_move (GTK_WINDOW (window), 0, 0);
              view.prepare (editor_of (window));
            },
            [] {},
            [name] {
              // The empty step before this one gives the window a turn to lay out and draw what
              // prepare changed, before it is measured and captured.
              room::expect_whole_and_translated (the_edit_window (), name);
              take_screenshot (name + ".png");
              // The next view opens its own window, and the_edit_window accepts only one at a
              // time.
              close_edit_windows ();
            },
          });
        }
      run_main_window (std::move (steps));
      // The next language appends the whole set again. With the old steps still there, the indices
      // in step_of_view would point at those instead of the new ones.
      zorv_selected_manipulations.clear ();
    }
}

} // namespace
