// The main window: its frames and options, the window-wide services, the
// progress bar and the dialog loop that runs the batch.
#include "ui/main-window.hpp"

#include "engine/engine.hpp"
#include "icons/icons.hpp"
#include "jobs/headless-run.hpp"
#include "model/setfile.hpp"
#include "model/steps.hpp"
#include "ui/input-list.hpp"
#include "ui/parallel-run.hpp"
#include "ui/preferences.hpp"
#include "ui/preview.hpp"
#include "ui/sequence-panel.hpp"
#include "ui/widgets.hpp"
#include "ui/window-host.hpp"
#include "util/strings.hpp"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

static const char main_window_key[] = "zorv-main-window";

main_window::main_window (manipulation_list &steps) : set (steps), host (std::make_unique<window_batch_host> (*this))
{
}

main_window::~main_window ()
{
  if (window)
    zorv_destroy_window (*this);
}

main_window *
main_window_of (GtkWidget *window)
{
  return window ? static_cast<main_window *> (g_object_get_data (G_OBJECT (window), main_window_key)) : nullptr;
}


// Window-wide services.

void
zorv_show_error_dialog (const char *message, GtkWidget *parent)
{
  // The text is an argument, never a format, so "%" in a file name stays as it is.
  gchar_ptr text (g_utf8_make_valid (message ? message : "", -1));
  GtkWidget *dialog = gtk_message_dialog_new (parent ? GTK_WINDOW (parent) : nullptr,
                                              GtkDialogFlags (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                              GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.get ());
  gtk_dialog_run (GTK_DIALOG (dialog));
  gtk_widget_destroy (dialog);
}

void
zorv_set_busy (main_window &w, gboolean busy)
{
  w.is_busy = busy ? TRUE : FALSE;
  if (!w.window)
    return;

  GtkDialog *dialog = GTK_DIALOG (w.window);
  gtk_dialog_set_response_sensitive (dialog, GTK_RESPONSE_CLOSE, !w.is_busy);
  gtk_dialog_set_response_sensitive (dialog, GTK_RESPONSE_HELP, !w.is_busy);

  for (GtkWidget *button : child_widgets (gtk_dialog_get_action_area (dialog)))
    {
      const gint response = gtk_dialog_get_response_for_widget (dialog, button);
      if (response == GTK_RESPONSE_APPLY)
        gtk_widget_set_visible (button, !w.is_busy);
      else if (response == GTK_RESPONSE_CANCEL)
        gtk_widget_set_visible (button, w.is_busy);
    }

  gtk_widget_set_sensitive (w.panel_sequence, !w.is_busy);
  gtk_widget_set_sensitive (w.panel_options, !w.is_busy);
}

void
zorv_progress_bar_set (main_window &w, const char *text, double fraction)
{
  if (!w.progressbar_visible)
    return;
  if (text)
    {
      gchar_ptr valid (g_utf8_make_valid (text, -1));
      gtk_progress_bar_set_text (GTK_PROGRESS_BAR (w.progressbar_visible), valid.get ());
    }
  gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (w.progressbar_visible), std::clamp (fraction, 0.0, 1.0));
  // The engine works on a file right after this call, before the loop would lay
  // out and redraw the window; both happen now, so that the bar names that file.
  if (GdkWindow *window = gtk_widget_get_window (w.window))
    {
      gtk_container_check_resize (GTK_CONTAINER (w.window));
      gdk_window_process_updates (window, TRUE);
      gdk_flush ();
    }
}

// Apply.
//
// When a run ends, Apply appears where Stop was. Clicks queued while the last
// file was processed, or the second click of a double click on Stop, would land
// on it and start a new run; so it stays insensitive until the input pending
// meanwhile has been handled (a low priority) and a double click is over.

static void
cancel_apply_release (main_window &w)
{
  if (w.run.apply_release_source)
    g_source_remove (w.run.apply_release_source);
  w.run.apply_release_source = 0;
}

static void
hold_apply (main_window &w)
{
  cancel_apply_release (w);
  gtk_dialog_set_response_sensitive (GTK_DIALOG (w.window), GTK_RESPONSE_APPLY, FALSE);
}

static gboolean
release_apply (gpointer data)
{
  auto &w = *static_cast<main_window *> (data);
  w.run.apply_release_source = 0;
  gtk_dialog_set_response_sensitive (GTK_DIALOG (w.window), GTK_RESPONSE_APPLY, TRUE);
  return G_SOURCE_REMOVE;
}

// The longest time between the two clicks of a double click, in milliseconds.
static guint
double_click_ms ()
{
  gint time = 400;
  g_object_get (gtk_settings_get_default (), "gtk-double-click-time", &time, nullptr);
  return static_cast<guint> (std::max (time, 0));
}

static void
release_apply_later (main_window &w)
{
  w.run.apply_release_source = g_timeout_add_full (G_PRIORITY_LOW, double_click_ms (), release_apply, &w, nullptr);
}

void
zorv_batch_ended (main_window &w)
{
  w.run.scheduled = false;
  if (!w.window)
    return;
  hold_apply (w);
  zorv_set_busy (w, FALSE);
  release_apply_later (w);
}

static void
remember_response_time (GtkDialog *, gint, gpointer data)
{
  static_cast<main_window *> (data)->run.response_time = gtk_get_current_event_time ();
}

// Stop shows in Apply's place at once: the second click of a double click on
// Apply lands on it, and must not stop the run the first one started.
static bool
second_click_on_apply (const main_window &w)
{
  return w.run.apply_time != 0 && w.run.response_time != 0
         && w.run.response_time - w.run.apply_time < double_click_ms ();
}

static void
stop_clicked (main_window &w)
{
  if (second_click_on_apply (w))
    return;
  if (!w.run.scheduled)
    {
      zorv_batch_ended (w);
      return;
    }
  hold_apply (w);
  zorv_set_busy (w, FALSE);
  // The engine reports the end at once, or after the file whose question is open;
  // GIMPs side by side after the files in progress.
  zorv_stop_batch ();
  zorv_stop_parallel_batch ();
}

// The progress GIMP's procedures report during a batch or a preview goes nowhere;
// the bar shows only what the engine reports.
static void
progressbar_start_hidden (const gchar *, gboolean, gpointer)
{
}

static void
progressbar_end_hidden (gpointer)
{
}

static void
progressbar_settext_hidden (const gchar *, gpointer)
{
}

static void
progressbar_setvalue_hidden (gdouble, gpointer)
{
}

// Output folder.

static void
set_output_folder (main_window &w, const std::string &folder)
{
  w.output_folder = folder;
  gtk_label_set_text (GTK_LABEL (w.label_outfolder), display_name (folder_button_label (folder)).c_str ());
  gtk_widget_set_tooltip_text (w.button_outfolder, display_name (folder).c_str ());
}

static void
open_outputfolder_chooser (GtkButton *, gpointer data)
{
  auto &w = *static_cast<main_window *> (data);
  GtkWidget *chooser = gtk_file_chooser_dialog_new (_("Select output folder"), nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_CANCEL,
                                                    GTK_RESPONSE_CLOSE, GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple (GTK_FILE_CHOOSER (chooser), FALSE);
  if (w.input_list.selected_source_folder)
    gtk_file_chooser_set_current_folder (GTK_FILE_CHOOSER (chooser), w.input_list.selected_source_folder->c_str ());
  if (gtk_dialog_run (GTK_DIALOG (chooser)) == GTK_RESPONSE_ACCEPT)
    if (const auto folder = chooser_filename (chooser))
      set_output_folder (w, *folder);
  gtk_widget_destroy (chooser);
}

static void
set_source_output_folder (GtkButton *, gpointer data)
{
  auto &w = *static_cast<main_window *> (data);
  if (w.input_list.selected_source_folder)
    set_output_folder (w, *w.input_list.selected_source_folder);
}

// Window construction.

static GtkWidget *
build_file_column (main_window &w, GtkWidget **button_add, GtkWidget **button_remove)
{
  GtkWidget *column = at_least (gtk_vbox_new (FALSE, 1), 350, 220);
  GtkWidget *scroll = sized (gtk_scrolled_window_new (nullptr, nullptr), 350, 200);
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  w.treeview_files = gtk_tree_view_new ();
  gtk_container_add (GTK_CONTAINER (scroll), w.treeview_files);
  pack (column, scroll);

  // Sizes below which the English texts leave room; a longer translation gets more.
  GtkWidget *buttons = at_least (gtk_hbox_new (FALSE, 1), 350, 30);
  *button_add = at_least (gtk_button_new_with_label (_("Add images")), 175, 30);
  *button_remove = at_least (gtk_button_new_with_label (_("Remove images")), 175, 30);
  pack (buttons, *button_add);
  pack (buttons, *button_remove);
  pack (column, buttons);
  return column;
}

// The choice is the user's, not the set's: kept at once for the next windows.
static void
remember_gimp_codecs (GtkToggleButton *button, gpointer)
{
  window_preferences preferences;
  preferences.gimp_codecs = gtk_toggle_button_get_active (button);
  const std::string path = window_preferences_path ();
  const std::string problem = write_window_preferences (path, preferences);
  if (!problem.empty ())
    std::printf ("Can't keep the preference in %s: %s\n", path.c_str (), problem.c_str ());
}

static GtkWidget *
build_options_column (main_window &w)
{
  GtkWidget *column = at_least (gtk_vbox_new (FALSE, 3), 270, 240);

  // The label has a line of its own, so that a long translation leaves the folder
  // button its room.
  GtkWidget *label_folder = gtk_label_new (_("Output folder"));
  gtk_misc_set_alignment (GTK_MISC (label_folder), 0.0, 0.5);
  pack (column, label_folder);
  GtkWidget *folder_row = gtk_hbox_new (FALSE, 3);
  // The folder button takes what the same-folder button leaves of the column,
  // and a long folder name is shortened; the tooltip has it whole.
  w.label_outfolder = gtk_label_new (nullptr);
  gtk_label_set_ellipsize (GTK_LABEL (w.label_outfolder), PANGO_ELLIPSIZE_END);
  w.button_outfolder = sized (gtk_button_new (), -1, 30);
  gtk_container_add (GTK_CONTAINER (w.button_outfolder), w.label_outfolder);
  set_output_folder (w, w.output_folder);
  gtk_box_pack_start (GTK_BOX (folder_row), w.button_outfolder, TRUE, TRUE, 0);
  w.button_samefolder = sized (gtk_button_new (), 30, 30);
  gtk_button_set_image (GTK_BUTTON (w.button_samefolder), gtk_image_new_from_stock (GTK_STOCK_UNDO,
                                                                                    GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text (w.button_samefolder, _("Use the selected file's location as the output"));
  gtk_widget_set_sensitive (w.button_samefolder, FALSE);
  pack (folder_row, w.button_samefolder);
  pack (column, folder_row);

  w.check_keepfolderhierarchy = gtk_check_button_new_with_label (_("Keep folder hierarchy"));
  pack (column, w.check_keepfolderhierarchy);
  w.check_keepdates = gtk_check_button_new_with_label (_("Keep the modification dates"));
  pack (column, w.check_keepdates);
  w.check_deleteondone = gtk_check_button_new_with_label (_("Delete original file when done"));
  g_object_ref_sink (w.check_deleteondone);
  // On by default where side by side GIMPs gain: more than two cores.
  w.check_allcores = gtk_check_button_new_with_label (_("Use all processor cores"));
  gtk_widget_set_tooltip_text (w.check_allcores, _("Apply runs the files in headless GIMPs side by side; existing "
                                                   "outputs are asked about once, before the first file"));
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (w.check_allcores), g_get_num_processors () > 2);
  pack (column, w.check_allcores);
  w.check_gimpcodecs = gtk_check_button_new_with_label (_("Load and save with GIMP's file plug-ins only"));
  gtk_widget_set_tooltip_text (w.check_gimpcodecs, _("JPEG, PNG and WebP files too go through GIMP's file plug-ins "
                                                     "instead of Zorv's faster readers and writers. Not part of the "
                                                     "set; kept for the next sessions"));
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (w.check_gimpcodecs),
                                read_window_preferences (window_preferences_path ()).gimp_codecs);
  g_signal_connect (w.check_gimpcodecs, "toggled", G_CALLBACK (remember_gimp_codecs), nullptr);
  pack (column, w.check_gimpcodecs);

  // The slot keeps the button's place while it is hidden.
  w.button_preview = gtk_button_new_with_label (_("Click for preview"));
  gtk_button_set_image_position (GTK_BUTTON (w.button_preview), GTK_POS_TOP);
  GtkWidget *preview_slot = gtk_alignment_new (0.5, 0.0, 0.0, 0.0);
  gtk_container_add (GTK_CONTAINER (preview_slot), w.button_preview);
  pack (column, preview_slot, 2);
  return column;
}

// The preview button at the size it has with the largest thumbnail, and its
// slot at that size too: no picture and no selection changes the window's size.
// Measured once the window has its style, in the language shown.
static void
fix_preview_size (main_window &w)
{
  GdkPixbuf *largest = gdk_pixbuf_new (GDK_COLORSPACE_RGB, FALSE, 8, preview_thumbnail_width,
                                       preview_thumbnail_height);
  gtk_button_set_image (GTK_BUTTON (w.button_preview), gtk_image_new_from_pixbuf (largest));
  g_object_unref (largest);
  GtkRequisition size;
  gtk_widget_size_request (w.button_preview, &size);
  gtk_button_set_image (GTK_BUTTON (w.button_preview), nullptr);
  sized (w.button_preview, std::max (size.width, 150), std::max (size.height, 108));
  sized (gtk_widget_get_parent (w.button_preview), std::max (size.width, 150), std::max (size.height, 108));
}

// Escape would end the dialog loop, and with it a running batch, the set and the
// file list; the window closes only through Close or the window manager.
static void
ignore_escape (GtkDialog *dialog, gpointer)
{
  g_signal_stop_emission_by_name (dialog, "close");
}

// Nothing of a previous window survives into a new one.
static void
reset_run_state (main_window &w)
{
  w.input_filenames.clear ();
  w.output_folder = get_user_dir ();
  w.is_busy = FALSE;
  w.options = {};
  w.run = {};
  w.input_list = {};
  w.sequence = {};
}

void
zorv_build_window (main_window &w)
{
  reset_run_state (w);
  gimp_ui_init ("zorv", FALSE);

  w.window = gimp_dialog_new ("Zorv", "zorv", nullptr, GtkDialogFlags (0), nullptr, nullptr, GTK_STOCK_ABOUT,
                              GTK_RESPONSE_HELP, GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE, GTK_STOCK_APPLY,
                              GTK_RESPONSE_APPLY, GTK_STOCK_STOP, GTK_RESPONSE_CANCEL, nullptr);
  g_object_set_data (G_OBJECT (w.window), main_window_key, &w);
  gimp_window_set_transient (GTK_WINDOW (w.window));
  at_least (w.window, 660, 470);
  gtk_window_set_resizable (GTK_WINDOW (w.window), FALSE);
  gtk_window_set_position (GTK_WINDOW (w.window), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width (GTK_CONTAINER (w.window), 5);
  g_object_set (gtk_settings_get_default (), "gtk-button-images", TRUE, nullptr);
  g_signal_connect (w.window, "close", G_CALLBACK (ignore_escape), nullptr);
  g_signal_connect (w.window, "response", G_CALLBACK (remember_response_time), &w);

  GtkWidget *vbox_main = gtk_vbox_new (FALSE, 10);
  build_sequence_frame (w);
  build_step_menus (w);
  build_file_menus (w);

  w.panel_options = at_least (gtk_frame_new (_("Input files and options")), 630, 250);
  GtkWidget *hbox_options = gtk_hbox_new (FALSE, 5);
  GtkWidget *button_addfiles = nullptr, *button_removefiles = nullptr;
  pack (hbox_options, build_file_column (w, &button_addfiles, &button_removefiles));
  pack (hbox_options, build_options_column (w), 10);
  gtk_container_add (GTK_CONTAINER (w.panel_options), hbox_options);

  g_signal_connect_swapped (button_addfiles, "clicked", G_CALLBACK (popup_menu), w.popmenu_addfiles);
  g_signal_connect_swapped (button_removefiles, "clicked", G_CALLBACK (popup_menu), w.popmenu_removefiles);
  g_signal_connect (w.button_outfolder, "clicked", G_CALLBACK (open_outputfolder_chooser), &w);
  g_signal_connect (w.button_samefolder, "clicked", G_CALLBACK (set_source_output_folder), &w);
  g_signal_connect (gtk_tree_view_get_selection (GTK_TREE_VIEW (w.treeview_files)), "changed",
                    G_CALLBACK (select_filename), &w);
  g_signal_connect (w.button_preview, "clicked", G_CALLBACK (show_preview), &w);

  set_up_file_list (w);

  w.progressbar_visible = sized (gtk_progress_bar_new (), 630, 20);
  GimpProgressVtable vtable {};
  vtable.start = progressbar_start_hidden;
  vtable.end = progressbar_end_hidden;
  vtable.set_text = progressbar_settext_hidden;
  vtable.set_value = progressbar_setvalue_hidden;
  w.run.progressbar_data = gimp_progress_install_vtable (&vtable, nullptr);

  pack (vbox_main, w.panel_sequence);
  pack (vbox_main, w.panel_options);
  pack (vbox_main, w.progressbar_visible);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (w.window))), vbox_main, TRUE, TRUE, 0);
  gtk_widget_show_all (w.window);
  fix_preview_size (w);
  gtk_widget_hide (w.button_preview);
  zorv_set_busy (w, FALSE);
}

void
zorv_destroy_window (main_window &w)
{
  if (!w.window)
    return;
  // A run still scheduled (the window closed by the window manager) ends with it.
  if (w.run.scheduled)
    {
      zorv_stop_batch ();
      zorv_finish_parallel_batch ();
    }
  zorv_end_resident_gimps ();
  cancel_apply_release (w);
  if (w.run.progressbar_data)
    gimp_progress_uninstall (w.run.progressbar_data);
  for (GtkWidget *widget : { w.window, w.popmenu_add, w.popmenu_edit, w.popmenu_addfiles, w.popmenu_removefiles,
                             w.check_deleteondone })
    gtk_widget_destroy (widget);
  g_object_unref (w.check_deleteondone);

  for (GtkWidget **widget : { &w.window, &w.panel_sequence, &w.panel_options, &w.scroll_sequence, &w.hbox_sequence,
                              &w.treeview_files, &w.popmenu_add, &w.popmenu_edit, &w.popmenu_addfiles,
                              &w.popmenu_removefiles, &w.button_outfolder, &w.label_outfolder, &w.button_samefolder,
                              &w.button_preview, &w.check_keepfolderhierarchy, &w.check_keepdates,
                              &w.check_deleteondone, &w.check_allcores, &w.check_gimpcodecs,
                              &w.progressbar_visible })
    *widget = nullptr;
  w.run = {};
  w.sequence = {};
}

// Dialog loop.

static void
apply_clicked (main_window &w)
{
  w.run.apply_time = w.run.response_time;
  if (w.set.empty ())
    {
      zorv_show_error_dialog (_("The manipulations set is empty!"), w.window);
      return;
    }
  const std::vector<std::string> inputs = input_files_for_run (w, w.output_folder);
  if (inputs.empty ())
    {
      zorv_show_error_dialog (_("The file list is empty!"), w.window);
      return;
    }
  w.options.alertoverwrite = OVERWRITE_ASK;
  w.options.keepfolderhierarchy = toggled (w.check_keepfolderhierarchy);
  w.options.deleteondone = toggled (w.check_deleteondone);
  w.options.keepdates = toggled (w.check_keepdates);
  w.options.allcores = toggled (w.check_allcores);
  w.options.gimpcodecs = toggled (w.check_gimpcodecs);

  batch_options options;
  options.steps = copy_of_set (w.set);
  options.input_filenames = inputs;
  options.output_folder = w.output_folder;
  options.keep_folder_hierarchy = w.options.keepfolderhierarchy;
  options.keep_dates = w.options.keepdates;
  options.alert_overwrite = OVERWRITE_ASK;
  options.max_megapixels = run_limits {}.max_megapixels;
  options.gimp_codecs = w.options.gimpcodecs;
  // Refused only while a run is scheduled, and Apply is insensitive until it is over.
  if (w.options.allcores)
    w.run.scheduled = zorv_start_parallel_batch (*w.host, options, zorv_serialize_to_string (w.set), w.window, {},
                                                 w.plugin_folder);
  else
    w.run.scheduled = zorv_start_batch (*w.host, options);
}

static void
show_about_dialog (main_window &w)
{
  static const gchar *const authors[] = {
    "Zorv developers <zorv-dev@users.invalid>",
    "Mara Lindqvist <mara@zorv.invalid>",
    "Tomasz Okafor <tomasz@zorv.invalid>",
    "Ines Halvorsen <ines@zorv.invalid>",
    nullptr,
  };
  static const char license[]
    = "This program is free software; you can redistribute it and/or modify it under the terms of the GNU "
      "General Public License as published by the Free Software Foundation; either version 2 of the License, or "
      "(at your option) any later version.\n\n"
      "This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without even the "
      "implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU General Public License "
      "for more details.\n\n"
      "You should have received a copy of the GNU General Public License along with this program; if not, write "
      "to the Free Software Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA 02110-1301 USA.";

  // The catalogue's translator line; untranslated it is a placeholder, not a credit.
  static const char placeholder_credits[] = "translator-name <translator-email>";
  const char *credits = _("translator-name <translator-email>");
  if (g_strcmp0 (credits, placeholder_credits) == 0)
    credits = nullptr;

  GdkPixbuf *logo = zorv_icon_pixbuf (pixdata_zorvicon);
  gtk_show_about_dialog (GTK_WINDOW (w.window), "program-name", "Zorv", "version", ZORV_VERSION, "comments",
                         _("Applies GIMP manipulations on groups of images"), "logo", logo, "copyright",
                         "Copyright \xc2\xa9 2014-2026 the Zorv developers", "license", license, "wrap-license", TRUE,
                         "website", "https://zorv.invalid", "authors", authors, "translator-credits", credits,
                         nullptr);
  if (logo)
    g_object_unref (logo);
}

void
zorv_show_gui (main_window &w)
{
  zorv_build_window (w);
  for (bool open = true; open;)
    switch (gimp_dialog_run (GIMP_DIALOG (w.window)))
      {
      case GTK_RESPONSE_APPLY:
        apply_clicked (w);
        break;
      case GTK_RESPONSE_HELP:
        show_about_dialog (w);
        break;
      case GTK_RESPONSE_CANCEL:
        stop_clicked (w);
        break;
      default:
        open = false;
      }
  zorv_destroy_window (w);
}

void
zorv_show_gui ()
{
  main_window w (zorv_selected_manipulations);
  zorv_show_gui (w);
}
