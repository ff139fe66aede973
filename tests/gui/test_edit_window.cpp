// The edit window in the main window: a step added through the "+" menu opens it
// at once; OK keeps the values, Cancel right after adding removes the step,
// Escape keeps it with its defaults; "Edit properties..." reopens it on the
// stored values. The values reach "Save this set..." and Apply.
#include "editor-widgets.hpp"
#include "window-script.hpp"

#include "model/setfile.hpp"
#include "model/steps.hpp"
#include "ui/edit-window.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <libgimp/gimpui.h>

using namespace window_script;
namespace ew = editor_widgets;

namespace {

const gint32 kinds_with_editor[] = { MANIP_RESIZE, MANIP_CROP, MANIP_FLIPROTATE, MANIP_COLOR, MANIP_SHARPBLUR };

class EditWindow : public testing::Test
{
protected:
  void SetUp () override { zorv_selected_manipulations.clear (); }
  void TearDown () override { zorv_selected_manipulations.clear (); }
};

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
  ASSERT_TRUE (gdk_test_simulate_key (gdk_window, -1, -1, GDK_KEY_Escape, GdkModifierType (0), GDK_KEY_PRESS));
  ASSERT_TRUE (gdk_test_simulate_key (gdk_window, -1, -1, GDK_KEY_Escape, GdkModifierType (0), GDK_KEY_RELEASE));
}

GtkWidget *
editor_of (GtkWidget *window)
{
  GtkWidget *box = children_of (gtk_dialog_get_content_area (GTK_DIALOG (window))).front ();
  return children_of (box).front ();
}

void
add_through_menu (gint32 kind)
{
  gtk_button_clicked (GTK_BUTTON (children_of (hbox_sequence).back ()));
  EXPECT_TRUE (gtk_widget_get_visible (popmenu_add));
  gtk_menu_popdown (GTK_MENU (popmenu_add));
  activate_menu_item (popmenu_add, zorv_manip_get_string (kind));
}

// Opens the step menu of the step at index in the row and picks an item.
void
step_menu (size_t index, const char *item)
{
  gtk_button_clicked (GTK_BUTTON (children_of (hbox_sequence)[index]));
  gtk_menu_popdown (GTK_MENU (popmenu_edit));
  activate_menu_item (popmenu_edit, item);
}

std::string
defaults_of (gint32 kind)
{
  manipulation_list fresh;
  fresh.push_back (manipulation_new (kind));
  return zorv_serialize_to_string (fresh);
}

TEST_F (EditWindow, AddingOpensTheWindowAndCancelRemovesTheStepAgain)
{
  for (gint32 kind : kinds_with_editor)
    {
      SCOPED_TRACE (zorv_manip_get_string (kind));
      zorv_append_manipulation (MANIP_USERDEF);
      run_main_window ({
        [kind] { add_through_menu (kind); },
        [kind] {
          GtkWidget *window = the_edit_window ();
          ASSERT_NE (window, nullptr);
          EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (window)), zorv_manip_get_string (kind));
          EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (window)), GTK_WINDOW (zorv_window_main));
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
          GtkAllocation ok_place, cancel_place;
          gtk_widget_get_allocation (ok, &ok_place);
          gtk_widget_get_allocation (cancel, &cancel_place);
          EXPECT_LT (ok_place.x, cancel_place.x);
          // The new step is in the set and the row while its window is open.
          ASSERT_EQ (zorv_selected_manipulations.size (), 2u);
          EXPECT_EQ (zorv_selected_manipulations.back ()->type, kind);
          EXPECT_EQ (children_of (hbox_sequence).size (), 3u);
          press (window, GTK_RESPONSE_REJECT);
        },
        [] {
          EXPECT_TRUE (open_edit_windows ().empty ());
          ASSERT_EQ (zorv_selected_manipulations.size (), 1u);
          EXPECT_EQ (zorv_selected_manipulations.front ()->type, MANIP_USERDEF);
          EXPECT_EQ (children_of (hbox_sequence).size (), 2u);
        },
      });
      zorv_selected_manipulations.clear ();
    }
}

TEST_F (EditWindow, EscapeRightAfterAddingKeepsTheStepWithItsDefaults)
{
  for (gint32 kind : kinds_with_editor)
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
          EXPECT_EQ (zorv_serialize_to_string (), defaults_of (kind));
          EXPECT_EQ (children_of (hbox_sequence).size (), 2u);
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
  auto check_file = [set_file] (const char *key, const char *value) {
    GKeyFile *file = g_key_file_new ();
    ASSERT_TRUE (g_key_file_load_from_file (file, set_file.c_str (), G_KEY_FILE_NONE, nullptr));
    gchar *text = g_key_file_get_value (file, "RESIZE", key, nullptr);
    EXPECT_STREQ (text, value) << key;
    g_free (text);
    g_key_file_free (file);
  };
  auto resize = [] () -> const resize_settings & { return zorv_selected_manipulations.front ()->get<resize_settings> (); };

  run_main_window ({
    [] { add_through_menu (MANIP_RESIZE); },
    [] {
      GtkWidget *window = the_edit_window ();
      ASSERT_NE (window, nullptr);
      GtkWidget *editor = editor_of (window);
      ew::click (ew::button (editor, "Preserve aspect ratio"));
      ew::enter (ew::nth_of (editor, GTK_TYPE_SPIN_BUTTON, 0), "50");
      ew::choose (ew::nth_of (editor, GIMP_TYPE_INT_COMBO_BOX, 0), 4);
      press (window, GTK_RESPONSE_ACCEPT);
    },
    [&] {
      EXPECT_TRUE (open_edit_windows ().empty ());
      ASSERT_EQ (zorv_selected_manipulations.size (), 1u);
      EXPECT_DOUBLE_EQ (resize ().new_w_pc, 50.0);
      EXPECT_DOUBLE_EQ (resize ().new_h_pc, 50.0);
      EXPECT_EQ (resize ().stretch_mode, 1);
      EXPECT_EQ (resize ().interpolation, GIMP_INTERPOLATION_LOHALO);
      activate_menu_item (popmenu_add, "Save this set...");
    },
    [&] {
      GtkWidget *chooser = the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG);
      ASSERT_NE (chooser, nullptr);
      gchar *folder = g_path_get_dirname (set_file.c_str ());
      gtk_file_chooser_set_current_folder (GTK_FILE_CHOOSER (chooser), folder);
      g_free (folder);
      gtk_file_chooser_set_current_name (GTK_FILE_CHOOSER (chooser), "edited");
    },
    // The chooser changes folders in the background.
    wait_until ([set_file] {
      const auto choosers = open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG);
      if (choosers.size () != 1)
        return false;
      gchar *name = gtk_file_chooser_get_filename (GTK_FILE_CHOOSER (choosers.front ()));
      const bool ready = name && set_file == std::string (name) + ".zorv";
      g_free (name);
      return ready;
    }, "the chosen set file name"),
    [] { gtk_dialog_response (GTK_DIALOG (the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG)), GTK_RESPONSE_ACCEPT); },
    // The chooser checks the name in the background before it answers.
    wait_until ([set_file] { return g_file_test (set_file.c_str (), G_FILE_TEST_IS_REGULAR); }, "the set file"),
    [&] {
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
    },
  });
}

// A resize edited to 50 percent in the window halves an image on Apply.
TEST_F (EditWindow, ResizeEditedToHalfHalvesTheImageOnApply)
{
  const std::string input = make_image (make_folder ("half-in") + "/photo.png", 64, 48);
  const std::string out = make_folder ("half-out");

  run_main_window ({
    [] { add_through_menu (MANIP_RESIZE); },
    [] {
      GtkWidget *window = the_edit_window ();
      ASSERT_NE (window, nullptr);
      GtkWidget *editor = editor_of (window);
      ew::enter (ew::nth_of (editor, GTK_TYPE_SPIN_BUTTON, 0), "50");
      ew::enter (ew::nth_of (editor, GTK_TYPE_SPIN_BUTTON, 1), "50");
      press (window, GTK_RESPONSE_ACCEPT);
    },
    [&] {
      add_input_file (input.c_str ());
      zorv_output_folder = out;
      respond (GTK_RESPONSE_APPLY);
    },
    wait_until ([] { return !zorv_is_busy; }, "the end of the batch"),
    [&] {
      const std::string output = out + "/photo.png";
      const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, output.c_str (), output.c_str ());
      ASSERT_GE (image, 0) << output;
      EXPECT_EQ (gimp_image_width (image), 32);
      EXPECT_EQ (gimp_image_height (image), 24);
      gimp_image_delete (image);
    },
  });
}

// Each editor at its natural size, in the window, to look at.
TEST_F (EditWindow, Screenshots)
{
  const char *const names[] = { "resize", "crop", "fliprotate", "color", "sharpblur" };
  for (size_t i = 0; i < G_N_ELEMENTS (kinds_with_editor); i++)
    {
      const gint32 kind = kinds_with_editor[i];
      const std::string name = std::string ("edit-window-") + names[i] + ".png";
      zorv_append_manipulation (kind);
      run_main_window ({
        [] { step_menu (0, "Edit properties..."); },
        [name] {
          GtkWidget *window = the_edit_window ();
          ASSERT_NE (window, nullptr);
          gtk_window_move (GTK_WINDOW (window), 0, 0);
        },
        [name] {
          take_screenshot (name);
          press (the_edit_window (), GTK_RESPONSE_ACCEPT);
        },
      });
      zorv_selected_manipulations.clear ();
    }
}

} // namespace
