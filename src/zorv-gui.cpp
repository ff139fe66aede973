/*
 * Builds the plug-in's dialog, runs its loop and connects it to the batch engine. zorv_show_gui
 * resets the shared state, builds the window and turns each dialog response into a start, a stop,
 * the about box or the end. Widget handlers change the input list, the output folder or the steps
 * and then refresh the widgets that show them. apply_clicked copies files and options into a
 * batch_options and passes it on with window_host, through which the engine reports back. The
 * widget pointers are globals that are null while no window exists.
 */
#include "zorv-gui.hpp"

#include "zorv-icons.hpp"
#include "zorv-manipulations.hpp"
#include "zorv-operate.hpp"
#include "zorv-serialize.hpp"
#include "zorv-utils.hpp"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <memory>
#include <optional>

GtkWidget *zorv_window_main = nullptr;
// Holds the paths as raw file-name bytes. This list is the one that counts; the rows of the tree
// view are a copy that zorv_refresh_fileview rebuilds from it.
std::vector<std::string> zorv_input_filenames;
std::string zorv_output_folder;
// Set through zorv_set_busy so that the window follows it; reset_run_state writes it directly
// because the window is not built yet at that point.
gboolean zorv_is_busy = FALSE;
gboolean zorv_opt_keepfolderhierarchy = FALSE;
gboolean zorv_opt_keepdates = FALSE;
gint zorv_opt_alertoverwrite = OVERWRITE_ASK;
gboolean zorv_opt_deleteondone = FALSE;

// build_window and its helpers fill these pointers, and destroy_window sets them back to null once
// the widgets are gone.
GtkWidget *panel_sequence = nullptr;
GtkWidget *panel_options = nullptr;
GtkWidget *scroll_sequence = nullptr;
GtkWidget *hbox_sequence = nullptr;
GtkWidget *treeview_files = nullptr;
GtkWidget *popmenu_add = nullptr;
GtkWidget *popmenu_edit = nullptr;
GtkWidget *popmenu_addfiles = nullptr;
GtkWidget *popmenu_removefiles = nullptr;
GtkWidget *button_outfolder = nullptr;
GtkWidget *button_samefolder = nullptr;
GtkWidget *button_preview = nullptr;
GtkWidget *check_keepfolderhierarchy = nullptr;
GtkWidget *check_keepdates = nullptr;
GtkWidget *check_deleteondone = nullptr;
GtkWidget *progressbar_visible = nullptr;

static GtkWidget *label_outfolder = nullptr;
static GtkWidget *menuitem_step_name = nullptr;
// The name under which GIMP installed the progress callbacks; destroy_window needs it to uninstall
// them.
static const gchar *progressbar_data = nullptr;

// The folder of the one selected input file, empty when no file or several are selected. The
// same-folder button copies it, and the output folder chooser starts in it.
static std::optional<std::string> selected_source_folder;
// The folder shown by the last accepted input chooser. The next chooser starts there, until a new
// window resets it.
static std::optional<std::string> last_input_location;
// A borrowed pointer to the step whose edit menu was opened last. Code that removes or replaces
// steps must clear it, or a later menu choice would reach a step that is gone.
static manipulation *clicked_man = nullptr;

namespace {

// File names need not be UTF-8; labels must be.
std::string
display_name (const std::string &path)
{
  // For display only: bytes that are not valid UTF-8 are replaced, so the result may no longer
  // name the file.
  gchar_ptr name (g_filename_display_name (path.c_str ()));
  return name.get ();
}

// format must hold exactly one %s, since argument is the only value passed. The callers pass
// translated texts, so a translation has to keep that %s as well.
std::string
message_with (const char *format, const std::string &argument)
{
  gchar_ptr text (g_strdup_printf (format, argument.c_str ()));
  return text.get ();
}

// Takes the list GTK returns and frees it.
std::vector<std::string>
take_filenames (GSList *names)
{
  std::vector<std::string> result;
  for (GSList *item = names; item; item = item->next)
    {
      // The name is copied before its GLib string is freed. An empty choice is a null list, which
      // runs no round and gives an empty vector.
      result.emplace_back (static_cast<const gchar *> (item->data));
      g_free (item->data);
    }
  g_slist_free (names);
  return result;
}

// GTK returns null when nothing is chosen or the choice has no local path, and both become
// nullopt. A name it does return is owned by the caller, so it is copied and freed here.
std::optional<std::string>
chooser_filename (GtkWidget *chooser)
{
  gchar_ptr name (gtk_file_chooser_get_filename (GTK_FILE_CHOOSER (chooser)));
  if (!name)
    return std::nullopt;
  return std::string (name.get ());
}

// The menu is the first parameter so that g_signal_connect_swapped can use this function directly
// as a click handler. Without a position function GTK opens the menu at the pointer.
void
popup_menu (GtkWidget *menu)
{
  gtk_menu_popup (GTK_MENU (menu), nullptr, nullptr, nullptr, nullptr, 0, 0);
}

// A null handler gives an entry that does nothing when chosen, as for the heading of the edit
// menu. The menu owns the returned item.
GtkWidget *
menu_append_item (GtkWidget *menu, const char *label, GCallback handler, gpointer data)
{
  GtkWidget *item = gtk_menu_item_new_with_label (label);
  if (handler)
    g_signal_connect (item, "activate", handler, data);
  gtk_menu_shell_append (GTK_MENU_SHELL (menu), item);
  return item;
}

// Returns its argument, so a widget can be made and sized in one expression. A size of -1 leaves
// that direction to GTK.
GtkWidget *
sized (GtkWidget *widget, int width, int height)
{
  gtk_widget_set_size_request (widget, width, height);
  return widget;
}

// Neither expands nor fills, so along the box the child keeps the size it asked for even when
// there is room to spare.
void
pack (GtkWidget *box, GtkWidget *child, guint padding = 0)
{
  gtk_box_pack_start (GTK_BOX (box), child, FALSE, FALSE, padding);
}

gboolean
toggled (GtkWidget *check)
{
  return gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (check));
}

} // namespace

// Window-wide services.

void
zorv_show_error_dialog (const char *message, GtkWidget *parent)
{
  // The text is an argument, never a format, so "%" in a file name stays as it is.
  gchar_ptr text (g_utf8_make_valid (message ? message : "", -1));
  GtkWidget *dialog = gtk_message_dialog_new (parent ? GTK_WINDOW (parent) : nullptr,
                                              GtkDialogFlags (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                              GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.get ());
  // gtk_dialog_run runs a main loop of its own until the user answers, so idle and timeout
  // handlers can still fire while the message is open.
  gtk_dialog_run (GTK_DIALOG (dialog));
  gtk_widget_destroy (dialog);
}

// The flag is stored before the window is looked at, so it is right even when no window exists.
// With a window, Close and About are greyed out while busy, Apply and Stop take turns being
// visible, and both panels are locked so that steps and files cannot be changed in them during a
// run.
void
zorv_set_busy (gboolean busy)
{
  zorv_is_busy = busy ? TRUE : FALSE;
  if (!zorv_window_main)
    return;

  GtkDialog *dialog = GTK_DIALOG (zorv_window_main);
  gtk_dialog_set_response_sensitive (dialog, GTK_RESPONSE_CLOSE, !zorv_is_busy);
  gtk_dialog_set_response_sensitive (dialog, GTK_RESPONSE_HELP, !zorv_is_busy);

  // GTK can set the sensitivity of a button by its response but not its visibility, so the buttons
  // are walked and matched one by one.
  GList *buttons = gtk_container_get_children (GTK_CONTAINER (gtk_dialog_get_action_area (dialog)));
  for (GList *item = buttons; item; item = item->next)
    {
      GtkWidget *button = GTK_WIDGET (item->data);
      const gint response = gtk_dialog_get_response_for_widget (dialog, button);
      if (response == GTK_RESPONSE_APPLY)
        gtk_widget_set_visible (button, !zorv_is_busy);
      else if (response == GTK_RESPONSE_CANCEL)
        gtk_widget_set_visible (button, zorv_is_busy);
    }
  // The list was made for this call, while its widgets still belong to the dialog; only the list
  // is freed.
  g_list_free (buttons);

  gtk_widget_set_sensitive (panel_sequence, !zorv_is_busy);
  gtk_widget_set_sensitive (panel_options, !zorv_is_busy);
}

// A null text leaves the words already on the bar and moves only its fill. The fraction is limited
// to the range the GTK bar accepts, so 1.2 shows as full and -0.5 as empty.
void
zorv_progress_bar_set (const char *text, double fraction)
{
  if (!progressbar_visible)
    return;
  gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (progressbar_visible), std::clamp (fraction, 0.0, 1.0));
  if (text)
    gtk_progress_bar_set_text (GTK_PROGRESS_BAR (progressbar_visible), text);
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

// The engine reaches the window through this.
class window_batch_host : public batch_host
{
public:
  void set_busy (bool busy) override { zorv_set_busy (busy); }
  void progress (const char *text, double fraction) override { zorv_progress_bar_set (text, fraction); }
  void show_error (const std::string &message) override { zorv_show_error_dialog (message.c_str (), zorv_window_main); }
  bool ask_overwrite (const std::string &output_name, bool &always_apply) override;
  // Reads the flag that a Stop click clears in zorv_show_gui, so the engine can learn from it that
  // the user wants the run to end.
  bool is_busy () const override { return zorv_is_busy; }
};

// Returns true for Yes alone, so closing the question without an answer counts as No. always_apply
// is set in either case and tells whether the decision, yes or no, is meant for later files too.
bool
window_batch_host::ask_overwrite (const std::string &output_name, bool &always_apply)
{
  const std::string name = display_name (comp_get_filename (output_name.c_str ()));
  const std::string question = message_with (_("File %s already exists, overwrite it?"), name);
  GtkWidget *dialog = gtk_message_dialog_new (zorv_window_main ? GTK_WINDOW (zorv_window_main) : nullptr,
                                              GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                              "%s", question.c_str ());
  GtkWidget *check_always = gtk_check_button_new_with_label (_("Always apply this decision"));
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_action_area (GTK_DIALOG (dialog))), check_always, FALSE, FALSE, 0);
  gtk_widget_show (check_always);
  gtk_dialog_add_buttons (GTK_DIALOG (dialog), GTK_STOCK_YES, GTK_RESPONSE_YES, GTK_STOCK_NO, GTK_RESPONSE_NO,
                          nullptr);
  gtk_window_set_title (GTK_WINDOW (dialog), _("Overwrite?"));

  const gint response = gtk_dialog_run (GTK_DIALOG (dialog));
  // The check box belongs to the dialog, so it is read before the dialog is destroyed.
  always_apply = toggled (check_always);
  gtk_widget_destroy (dialog);
  return response == GTK_RESPONSE_YES;
}

// Outlives every run, which keeps a reference to it.
static window_batch_host window_host;

// Output folder.

static void
set_output_folder (const std::string &folder)
{
  // The path is kept exactly as given, while the widgets show its display form: for
  // /data/photos/out the button reads "out" and the tooltip has the whole path. Both widgets must
  // exist before the first call.
  zorv_output_folder = folder;
  gtk_label_set_text (GTK_LABEL (label_outfolder), display_name (folder_button_label (folder)).c_str ());
  gtk_widget_set_tooltip_text (button_outfolder, display_name (folder).c_str ());
}

// Preview.

// A GIMP image that is deleted with its owner, so every way out of the preview
// leaves GIMP holding no extra image.
struct preview_image
{
  // -1 stands for no image, which is also what GIMP returns for a failed load.
  gint32 image_id = -1;
  ~preview_image ()
  {
    // GIMP is asked as well, because an image with a valid-looking id may have been deleted in the
    // meantime.
    if (image_id >= 0 && gimp_image_is_valid (image_id))
      gimp_image_delete (image_id);
  }
};

// The composite of the image's visible layers, fitted into 270 x 220; an empty
// picture when GIMP could not load the file or a step left nothing to show.
static GtkWidget *
preview_thumbnail (gint32 image_id)
{
  GdkPixbuf *pixbuf = nullptr;
  if (image_id >= 0 && gimp_image_is_valid (image_id))
    {
      // Merging changes the image itself, so this function must only be given images that the
      // preview owns. Parts of layers outside the canvas are cut off, and a result below 0 means
      // there was nothing to merge.
      const gint32 merged = gimp_image_merge_visible_layers (image_id, GIMP_CLIP_TO_IMAGE);
      if (merged >= 0)
        pixbuf = gimp_drawable_get_thumbnail (merged, 270, 220, GIMP_PIXBUF_KEEP_ALPHA);
    }
  if (!pixbuf)
    return gtk_image_new ();
  GtkWidget *image = gtk_image_new_from_pixbuf (pixbuf);
  // The image widget holds its own reference to the picture, so this one is given up.
  g_object_unref (pixbuf);
  return image;
}

static void
show_preview (GtkButton *, gpointer)
{
  if (zorv_selected_manipulations.empty ())
    {
      zorv_show_error_dialog (_("Can't show a preview because the manipulations set is empty"), zorv_window_main);
      return;
    }
  const std::vector<std::string> selected = get_treeview_selection ();
  if (selected.empty ())
    return;
  // Points into selected, which therefore has to live until the function ends. select_filename
  // shows the preview button for a single selected row, so the first path is that row's file.
  const char *path = selected.front ().c_str ();

  // The file is loaded once untouched for the left picture, while the right one comes from a
  // separate image that went through the steps. Merging the first for its thumbnail thus cannot
  // influence the second.
  preview_image before;
  before.image_id = gimp_file_load (GIMP_RUN_NONINTERACTIVE, path, path);
  GtkWidget *thumbnail_before = preview_thumbnail (before.image_id);

  zorv_init_batch ();
  image_output processed;
  zorv_apply_drawable_manipulations (processed, path, path);
  preview_image after;
  // From here on the processed image is deleted with its owner. If processing gave no usable
  // image, the id leads preview_thumbnail to an empty picture and the dialog still opens.
  after.image_id = processed.image_id;
  GtkWidget *thumbnail_after = preview_thumbnail (after.image_id);

  GtkWidget *dialog = gtk_dialog_new_with_buttons (_("Preview"), GTK_WINDOW (zorv_window_main),
                                                   static_cast<GtkDialogFlags> (GTK_DIALOG_MODAL
                                                                                | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                   GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE, nullptr);
  gtk_widget_set_size_request (dialog, 600, 320);
  gtk_window_set_resizable (GTK_WINDOW (dialog), FALSE);
  gtk_window_set_position (GTK_WINDOW (dialog), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width (GTK_CONTAINER (dialog), 5);

  GtkWidget *vbox = gtk_vbox_new (FALSE, 10);
  gtk_box_pack_start (GTK_BOX (vbox),
                      gtk_label_new (_("This is how the selected image will look like after the batch process")),
                      FALSE, FALSE, 7);
  GtkWidget *hbox = gtk_hbox_new (FALSE, 10);
  gtk_box_pack_start (GTK_BOX (hbox), thumbnail_before, FALSE, FALSE, 0);
  gtk_box_pack_start (GTK_BOX (hbox), gtk_image_new_from_stock (GTK_STOCK_GO_FORWARD, GTK_ICON_SIZE_BUTTON), FALSE,
                      FALSE, 0);
  gtk_box_pack_start (GTK_BOX (hbox), thumbnail_after, FALSE, FALSE, 0);
  gtk_box_pack_start (GTK_BOX (vbox), hbox, FALSE, FALSE, 0);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (dialog))), vbox, TRUE, TRUE, 0);

  gtk_widget_show_all (dialog);
  // Both preview images stay loaded until the user closes this dialog and the function returns;
  // the thumbnails are separate pictures and do not depend on them.
  gtk_dialog_run (GTK_DIALOG (dialog));
  gtk_widget_destroy (dialog);
}

static void
open_outputfolder_chooser (GtkButton *, gpointer)
{
  GtkWidget *chooser = gtk_file_chooser_dialog_new (_("Select output folder"), nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_CANCEL,
                                                    GTK_RESPONSE_CLOSE, GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple (GTK_FILE_CHOOSER (chooser), FALSE);
  if (selected_source_folder)
    gtk_file_chooser_set_current_folder (GTK_FILE_CHOOSER (chooser), selected_source_folder->c_str ());
  // Only an accepted choice with a local path changes the output folder; cancelling or closing the
  // chooser keeps the old one.
  if (gtk_dialog_run (GTK_DIALOG (chooser)) == GTK_RESPONSE_ACCEPT)
    if (const auto folder = chooser_filename (chooser))
      set_output_folder (*folder);
  gtk_widget_destroy (chooser);
}

static void
set_source_output_folder (GtkButton *, gpointer)
{
  // Uses what update_selection stored last; without a stored folder the output folder stays as it
  // is.
  if (selected_source_folder)
    set_output_folder (*selected_source_folder);
}

// Input file list.

void
zorv_refresh_fileview ()
{
  // Lets the input list change while no window exists; set_up_file_list calls this again once the
  // model is attached.
  if (!treeview_files)
    return;
  GtkListStore *store = GTK_LIST_STORE (gtk_tree_view_get_model (GTK_TREE_VIEW (treeview_files)));
  // The rows are rebuilt from nothing at each refresh, so a selection the user had made is lost
  // with the old rows. Position -1 below appends, which keeps the rows in the order of the input
  // list.
  gtk_list_store_clear (store);
  for (const std::string &path : zorv_input_filenames)
    gtk_list_store_insert_with_values (store, nullptr, -1, 0, path.c_str (), -1);
}

void
add_input_file (const char *path)
{
  if (!path || std::find (zorv_input_filenames.begin (), zorv_input_filenames.end (), path)
                   != zorv_input_filenames.end ())
    return;
  zorv_input_filenames.emplace_back (path);
  zorv_refresh_fileview ();
}

// Adds to the input list without touching the view, so the caller has to refresh it;
// add_input_folder does both. Unreadable folders are collected during the scan and reported
// afterwards, one message each, so no dialog interrupts the scan.
void
add_input_folder_r (const char *folder, gboolean recursive)
{
  if (!folder)
    return;
  std::vector<std::string> unreadable;
  scan_input_folder (folder, recursive, zorv_input_filenames, unreadable);
  for (const std::string &path : unreadable)
    zorv_show_error_dialog (message_with (_("Couldn't read into \"%s\" directory."), path).c_str (),
                            zorv_window_main);
}

void
add_input_folder (const char *folder, gboolean recursive)
{
  add_input_folder_r (folder, recursive);
  zorv_refresh_fileview ();
}

// Returns the paths stored in the model, not the display text of the cells, so they can be opened
// and looked up in zorv_input_filenames. The vector is empty when nothing is selected or no window
// exists.
std::vector<std::string>
get_treeview_selection ()
{
  std::vector<std::string> paths;
  if (!treeview_files)
    return paths;
  GtkTreeModel *model = nullptr;
  GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (treeview_files));
  GList *rows = gtk_tree_selection_get_selected_rows (selection, &model);
  for (GList *row = rows; row; row = row->next)
    {
      GtkTreePath *tree_path = static_cast<GtkTreePath *> (row->data);
      GtkTreeIter iter;
      if (gtk_tree_model_get_iter (model, &iter, tree_path))
        {
          gchar *path = nullptr;
          gtk_tree_model_get (model, &iter, 0, &path, -1);
          // gtk_tree_model_get hands out a copy of the string, which is freed at the end of each
          // round.
          gchar_ptr owned (path);
          if (path)
            paths.emplace_back (path);
        }
      // The row paths and the list that holds them both belong to the caller and are freed
      // separately.
      gtk_tree_path_free (tree_path);
    }
  g_list_free (rows);
  return paths;
}

// A path puts its thumbnail on the preview button and its folder in selected_source_folder; null
// hides that button and greys out the same-folder button. The stored folder is cleared first, so
// the folder of an earlier file does not linger.
void
update_selection (const char *path)
{
  selected_source_folder.reset ();
  if (!button_preview)
    return;
  if (path)
    {
      // Fits the picture into 130 x 100 with its proportions kept, so 2600 x 1000 becomes 130 x
      // 50. GdkPixbuf may be unable to read a file that GIMP can; the button then has an empty
      // image but still offers the preview.
      GdkPixbuf *thumbnail = gdk_pixbuf_new_from_file_at_scale (path, 130, 100, TRUE, nullptr);
      GtkWidget *image = thumbnail ? gtk_image_new_from_pixbuf (thumbnail) : gtk_image_new ();
      if (thumbnail)
        g_object_unref (thumbnail);
      gtk_button_set_image (GTK_BUTTON (button_preview), image);
      gtk_widget_show (button_preview);
      gchar_ptr folder (g_path_get_dirname (path));
      selected_source_folder = folder.get ();
      gtk_widget_set_sensitive (button_samefolder, TRUE);
    }
  else
    {
      gtk_button_set_image (GTK_BUTTON (button_preview), nullptr);
      gtk_widget_hide (button_preview);
      gtk_widget_set_sensitive (button_samefolder, FALSE);
    }
}

// Runs at every change of the selection. The rows are counted before any path is fetched, so
// marking a thousand files does not copy a thousand paths each time. Anything but exactly one row
// is treated as no selection.
static void
select_filename (GtkTreeSelection *selection, gpointer)
{
  const std::vector<std::string> paths
    = gtk_tree_selection_count_selected_rows (selection) == 1 ? get_treeview_selection () : std::vector<std::string> ();
  update_selection (paths.size () == 1 ? paths.front ().c_str () : nullptr);
}

static void
start_in_last_location (GtkWidget *chooser)
{
  // With nothing remembered yet, the chooser opens where GTK puts it.
  if (last_input_location)
    gtk_file_chooser_set_current_folder (GTK_FILE_CHOOSER (chooser), last_input_location->c_str ());
}

static void
remember_location (GtkWidget *chooser)
{
  // Has to be called before the chooser is destroyed. A place without a local path gives null, and
  // the folder remembered earlier stays.
  gchar_ptr folder (gtk_file_chooser_get_current_folder (GTK_FILE_CHOOSER (chooser)));
  if (folder)
    last_input_location = folder.get ();
}

struct image_filter
{
  const char *name;
  // Places not filled in the table below are null, and the loops that read them skip null. A type
  // with more than three patterns needs a larger array.
  const char *patterns[3];
};

// Each letter is a class of both cases, so "*.[bB][mM][pP]" accepts a.bmp, a.BMP and a.Bmp alike.
// A new row here gets a filter of its own and also joins the filter for all types.
static const image_filter image_filters[] = {
  { "Bitmap (*.bmp)", { "*.[bB][mM][pP]" } },
  { "JPEG (*.jpg, *.jpeg, *jpe)", { "*.[jJ][pP][gG]", "*.[jJ][pP][eE][gG]", "*.[jJ][pP][eE]" } },
  { "GIF (*.gif)", { "*.[gG][iI][fF]" } },
  { "PNG (*.png)", { "*.[pP][nN][gG]" } },
  { "Icon (*.ico)", { "*.[iI][cC][oO]" } },
  { "Scalable Vector Graphics (*.svg)", { "*.[sS][vV][gG]" } },
  { "TIFF (*tif, *.tiff)", { "*.[tT][iI][fF][fF]", "*.[tT][iI][fF]" } },
  { "Targa (*.tga)", { "*.[tT][gG][aA]" } },
  { "GIMP XCF (*.xcf)", { "*.[xX][cC][fF]" } },
};

static void
add_image_filters (GtkWidget *chooser)
{
  GtkFileFilter *all = gtk_file_filter_new ();
  gtk_file_filter_set_name (all, _("All supported types"));
  for (const image_filter &filter : image_filters)
    for (const char *pattern : filter.patterns)
      if (pattern)
        gtk_file_filter_add_pattern (all, pattern);
  // The chooser takes over the new filter, so nothing is released here. The combined filter is
  // added ahead of the single types and so heads the list.
  gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (chooser), all);

  for (const image_filter &filter : image_filters)
    {
      GtkFileFilter *one = gtk_file_filter_new ();
      gtk_file_filter_set_name (one, filter.name);
      for (const char *pattern : filter.patterns)
        if (pattern)
          gtk_file_filter_add_pattern (one, pattern);
      gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (chooser), one);
    }
}

static void
open_file_chooser (GtkMenuItem *, gpointer)
{
  GtkWidget *chooser = gtk_file_chooser_dialog_new (_("Select images"), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                    GTK_STOCK_CANCEL, GTK_RESPONSE_CLOSE, GTK_STOCK_ADD,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple (GTK_FILE_CHOOSER (chooser), TRUE);
  start_in_last_location (chooser);
  add_image_filters (chooser);
  if (gtk_dialog_run (GTK_DIALOG (chooser)) == GTK_RESPONSE_ACCEPT)
    {
      // Done on acceptance alone, so a cancelled chooser does not change where the next one
      // starts.
      remember_location (chooser);
      // The vector from take_filenames is itself the range of the loop and lives until the loop
      // ends. add_input_file drops files that are already listed.
      for (const std::string &path : take_filenames (gtk_file_chooser_get_filenames (GTK_FILE_CHOOSER (chooser))))
        add_input_file (path.c_str ());
    }
  gtk_widget_destroy (chooser);
}

static void
open_folder_chooser (GtkMenuItem *, gpointer)
{
  GtkWidget *chooser = gtk_file_chooser_dialog_new (_("Select folders containing images"), nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_CANCEL,
                                                    GTK_RESPONSE_CLOSE, GTK_STOCK_ADD, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple (GTK_FILE_CHOOSER (chooser), TRUE);
  // The check box becomes part of the chooser and is destroyed with it, which is why its state is
  // read before the chooser goes away.
  GtkWidget *check_recursive = gtk_check_button_new_with_label (_("Add files from the whole hierarchy"));
  gtk_file_chooser_set_extra_widget (GTK_FILE_CHOOSER (chooser), check_recursive);
  start_in_last_location (chooser);
  if (gtk_dialog_run (GTK_DIALOG (chooser)) == GTK_RESPONSE_ACCEPT)
    {
      remember_location (chooser);
      const gboolean recursive = toggled (check_recursive);
      for (const std::string &folder : take_filenames (gtk_file_chooser_get_filenames (GTK_FILE_CHOOSER (chooser))))
        add_input_folder (folder.c_str (), recursive);
    }
  gtk_widget_destroy (chooser);
}

static void
add_opened_files (GtkMenuItem *, gpointer)
{
  gint count = 0;
  gint32 *images = gimp_image_list (&count);
  bool unsaved = false;
  for (gint i = 0; i < count; i++)
    {
      gchar_ptr uri (gimp_image_get_uri (images[i]));
      if (!uri)
        {
          // An image without a URI has no file a batch could read. It is only noted here, so that
          // one message after the loop covers all such images.
          unsaved = true;
          continue;
        }
      // A URI that stands for no local file gives null, which add_input_file ignores.
      gchar_ptr path (g_filename_from_uri (uri.get (), nullptr, nullptr));
      add_input_file (path.get ());
    }
  // The array of ids was allocated for this call; the images themselves remain open in GIMP.
  g_free (images);
  if (unsaved)
    zorv_show_error_dialog (_("Some images were not imported because they have not been saved on filesystem yet."),
                            zorv_window_main);
}

static void
remove_input_file (GtkMenuItem *, gpointer)
{
  const std::vector<std::string> selected = get_treeview_selection ();
  if (selected.empty ())
    return;
  for (const std::string &path : selected)
    {
      // Looked up by path and not by row number, since each erase shifts the entries behind it. A
      // path that is no longer in the list is passed over.
      const auto it = std::find (zorv_input_filenames.begin (), zorv_input_filenames.end (), path);
      if (it != zorv_input_filenames.end ())
        zorv_input_filenames.erase (it);
    }
  zorv_refresh_fileview ();
  // The selected rows are gone, so the thumbnail and the stored source folder must go too;
  // otherwise the same-folder button would still offer the folder of a removed file.
  update_selection (nullptr);
}

static void
remove_all_input_files (GtkMenuItem *, gpointer)
{
  zorv_input_filenames.clear ();
  zorv_refresh_fileview ();
  update_selection (nullptr);
}

// Paths need not be UTF-8; the cell shows their display form.
static void
render_file_cell (GtkTreeViewColumn *, GtkCellRenderer *cell, GtkTreeModel *model, GtkTreeIter *iter, gpointer)
{
  gchar *path = nullptr;
  gtk_tree_model_get (model, iter, 0, &path, -1);
  gchar_ptr owned (path);
  // The converted name is a temporary that lives until the end of this statement, and g_object_set
  // has taken its own copy by then. The model keeps the raw path.
  g_object_set (cell, "text", path ? display_name (path).c_str () : "", nullptr);
}

static void
set_up_file_list ()
{
  GtkListStore *store = gtk_list_store_new (1, G_TYPE_STRING);
  gtk_tree_view_set_model (GTK_TREE_VIEW (treeview_files), GTK_TREE_MODEL (store));
  // The tree view holds its own reference, so the store now lives as long as the view uses it.
  g_object_unref (store);

  GtkCellRenderer *renderer = gtk_cell_renderer_text_new ();
  // No attribute ties the renderer to a model column; render_file_cell supplies the text whenever
  // a cell is drawn.
  GtkTreeViewColumn *column = gtk_tree_view_column_new_with_attributes ("List Items", renderer, nullptr);
  gtk_tree_view_column_set_cell_data_func (column, renderer, render_file_cell, nullptr, nullptr);
  gtk_tree_view_append_column (GTK_TREE_VIEW (treeview_files), column);
  gtk_tree_view_set_headers_visible (GTK_TREE_VIEW (treeview_files), FALSE);
  // Several rows may be selected so that they can be removed together, while the preview works
  // with one.
  gtk_tree_selection_set_mode (gtk_tree_view_get_selection (GTK_TREE_VIEW (treeview_files)),
                               GTK_SELECTION_MULTIPLE);
  zorv_refresh_fileview ();
}

// Set files.

static GtkFileFilter *
set_file_filter ()
{
  // Made anew for every chooser, because each chooser takes over the filter it is given.
  GtkFileFilter *filter = gtk_file_filter_new ();
  gtk_file_filter_set_name (filter, "ZORV manipulations set (*.zorv)");
  gtk_file_filter_add_pattern (filter, "*.zorv");
  return filter;
}

// Adds the ending unless the name already has it in lower case: "holiday" is saved as
// "holiday.zorv" and "a.ZORV" as "a.ZORV.zorv". The error message names this final path, which can
// differ from the one typed.
void
save_set_to_file (const char *path)
{
  if (!path)
    return;
  std::string target = path;
  if (!g_str_has_suffix (path, ".zorv"))
    target += ".zorv";
  if (!zorv_serialize_to_file (target.c_str ()))
    zorv_show_error_dialog (message_with (_("The manipulations set could not be saved to \"%s\"."), target).c_str (),
                            zorv_window_main);
}

// A null path and a file that cannot be read end in the same message. After a successful load the
// panel must be rebuilt, since its buttons hold the addresses of the steps they were made for.
void
load_set_from_file (const char *path)
{
  if (path && zorv_deserialize_from_file (path))
    zorv_refresh_sequence_panel ();
  else
    zorv_show_error_dialog (_("An error occured when importing a saved batch file :("), zorv_window_main);
}

// Yes alone confirms; No and closing the question both keep the current steps.
static bool
confirm_set_replacement ()
{
  GtkWidget *dialog = gtk_message_dialog_new (zorv_window_main ? GTK_WINDOW (zorv_window_main) : nullptr,
                                              GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                              GTK_BUTTONS_YES_NO, "%s",
                                              _("This will overwrite current manipulations set. Continue?"));
  gtk_window_set_title (GTK_WINDOW (dialog), "Continue?");
  const gint response = gtk_dialog_run (GTK_DIALOG (dialog));
  gtk_widget_destroy (dialog);
  return response == GTK_RESPONSE_YES;
}

static void
load_set (GtkMenuItem *, gpointer)
{
  // The question is asked before the chooser opens, and only when there are steps to lose.
  if (!zorv_selected_manipulations.empty () && !confirm_set_replacement ())
    return;
  GtkWidget *chooser = gtk_file_chooser_dialog_new (_("Load set..."), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                    GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple (GTK_FILE_CHOOSER (chooser), FALSE);
  gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (chooser), set_file_filter ());
  std::optional<std::string> path;
  if (gtk_dialog_run (GTK_DIALOG (chooser)) == GTK_RESPONSE_ACCEPT)
    path = chooser_filename (chooser);
  // The path has been copied out, so the chooser can go before loading starts and does not stay
  // open behind an error message.
  gtk_widget_destroy (chooser);
  if (path)
    load_set_from_file (path->c_str ());
}

static void
save_set (GtkMenuItem *, gpointer)
{
  // An empty set is turned down here, before the user is asked for a name.
  if (zorv_selected_manipulations.empty ())
    {
      zorv_show_error_dialog (_("The manipulations set is empty!"), zorv_window_main);
      return;
    }
  GtkWidget *chooser = gtk_file_chooser_dialog_new (_("Save this set..."), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                    GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (chooser), set_file_filter ());
  std::optional<std::string> path;
  if (gtk_dialog_run (GTK_DIALOG (chooser)) == GTK_RESPONSE_ACCEPT)
    path = chooser_filename (chooser);
  gtk_widget_destroy (chooser);
  if (path)
    save_set_to_file (path->c_str ());
}

// Sequence panel.

static std::string
step_name (const manipulation &step)
{
  // A user-defined step goes by the procedure it calls, or by an empty text while none is set. Its
  // settings are fetched only after the type test, because the other kinds hold different ones.
  if (step.type == MANIP_USERDEF)
    return step.get<userdef_settings> ().procedure.value_or ("");
  return zorv_manip_get_string (step.type);
}

// Serves the buttons of the steps and the add button alike: data is the step for the former and
// null for the latter, which opens the add menu.
static void
open_manipulation_popupmenu (GtkButton *, gpointer data)
{
  auto *step = static_cast<manipulation *> (data);
  if (!step)
    {
      popup_menu (popmenu_add);
      return;
    }
  // All steps share one edit menu, so the click has to leave behind which step is meant before the
  // menu opens; remove_clicked_manipulation reads it from here.
  clicked_man = step;
  gtk_menu_item_set_label (GTK_MENU_ITEM (menuitem_step_name), step_name (*step).c_str ());
  popup_menu (popmenu_edit);
}

// step must be the object held by zorv_selected_manipulations and not a copy, since the button
// keeps its address for later clicks.
static void
add_manipulation_button (manipulation &step)
{
  GtkWidget *button = gtk_button_new ();
  GdkPixbuf *icon = zorv_icon_pixbuf (*step.icon);
  gtk_button_set_image (GTK_BUTTON (button), gtk_image_new_from_pixbuf (icon));
  // The image widget has its own reference. The test is needed because g_object_unref does not
  // accept null, whereas an image widget can be made without a picture.
  if (icon)
    g_object_unref (icon);
  gtk_button_set_image_position (GTK_BUTTON (button), GTK_POS_TOP);
  pack (hbox_sequence, sized (button, 100, 50), 3);
  g_signal_connect (button, "clicked", G_CALLBACK (open_manipulation_popupmenu), &step);
}

// Has to be called after each change to zorv_selected_manipulations. Buttons left from before
// would hold addresses of removed steps, and a click would follow them.
void
zorv_refresh_sequence_panel ()
{
  // The buttons that carried the steps go away, and so does the last click.
  clicked_man = nullptr;
  if (!hbox_sequence)
    return;
  // The list is separate from the box's own record of its children, so destroying a child does not
  // disturb the walk.
  GList *children = gtk_container_get_children (GTK_CONTAINER (hbox_sequence));
  for (GList *child = children; child; child = child->next)
    gtk_widget_destroy (GTK_WIDGET (child->data));
  g_list_free (children);

  for (const manipulation_ptr &step : zorv_selected_manipulations)
    add_manipulation_button (*step);

  GtkWidget *button_add = gtk_button_new_from_stock (GTK_STOCK_ADD);
  gtk_button_set_image_position (GTK_BUTTON (button_add), GTK_POS_TOP);
  pack (hbox_sequence, sized (button_add, 80, 50), 3);
  // The add button is rebuilt with the others so that it stays at the end of the row. Its null
  // data makes the click handler open the add menu.
  g_signal_connect (button_add, "clicked", G_CALLBACK (open_manipulation_popupmenu), nullptr);
  // New widgets start hidden, so without this the rebuilt row would stay empty on screen.
  gtk_widget_show_all (hbox_sequence);
}

// Runs after the next layout, when the adjustment knows the row's new width.
static gboolean
scroll_sequence_to_end (gpointer)
{
  // The window may have been destroyed between the scheduling and this call, and the pointer is
  // null then.
  if (scroll_sequence)
    {
      GtkAdjustment *adjustment = gtk_scrolled_window_get_hadjustment (GTK_SCROLLED_WINDOW (scroll_sequence));
      // The view starts at the adjustment's value, so the last position is the full width less the
      // visible part: a row of 900 in a view of 600 scrolls to 300.
      gtk_adjustment_set_value (adjustment, gtk_adjustment_get_upper (adjustment)
                                              - gtk_adjustment_get_page_size (adjustment));
    }
  return G_SOURCE_REMOVE;
}

// The kind travels in the data pointer itself, packed by build_popup_menus, and is unpacked here.
// A kind that is refused leaves the panel as it was.
static void
add_manipulation_from_id (GtkMenuItem *, gpointer kind)
{
  if (!zorv_append_manipulation (GPOINTER_TO_INT (kind)))
    {
      zorv_show_error_dialog (_("Can't add another manipulation of this kind. Only one is permitted!"),
                              zorv_window_main);
      return;
    }
  zorv_refresh_sequence_panel ();
  // GLib runs larger numbers later, so one above the resize priority lets the new button be laid
  // out first. Scrolling right away would use the old width and stop short of it.
  g_idle_add_full (GTK_PRIORITY_RESIZE + 1, scroll_sequence_to_end, nullptr, nullptr);
}

static void
remove_clicked_manipulation (GtkMenuItem *, gpointer)
{
  if (!clicked_man)
    return;
  // The pointer must not be used after this call. It is cleared at once, and the rebuilt panel
  // drops the button that holds the same address.
  zorv_remove_manipulation (clicked_man);
  clicked_man = nullptr;
  zorv_refresh_sequence_panel ();
}

// Window construction.

static void
build_popup_menus ()
{
  popmenu_add = gtk_menu_new ();
  // The loop covers every kind below MANIP_KIND_COUNT, so a further kind gets its entry without a
  // change here, as long as zorv_manip_get_string knows it.
  for (gint kind = 0; kind < MANIP_KIND_COUNT; kind++)
    menu_append_item (popmenu_add, zorv_manip_get_string (kind), G_CALLBACK (add_manipulation_from_id),
                      GINT_TO_POINTER (kind));
  gtk_menu_shell_append (GTK_MENU_SHELL (popmenu_add), gtk_separator_menu_item_new ());
  menu_append_item (popmenu_add, _("Save this set..."), G_CALLBACK (save_set), nullptr);
  menu_append_item (popmenu_add, _("Load set..."), G_CALLBACK (load_set), nullptr);

  popmenu_edit = gtk_menu_new ();
  // The text is a placeholder that open_manipulation_popupmenu replaces before each opening. The
  // entry is greyed out because it serves as a heading.
  menuitem_step_name = menu_append_item (popmenu_edit, "<step name>", nullptr, nullptr);
  gtk_widget_set_sensitive (menuitem_step_name, FALSE);
  // The step editors come later; until then a step keeps its defaults.
  GtkWidget *item_edit = menu_append_item (popmenu_edit, _("Edit properties..."), nullptr, nullptr);
  gtk_widget_set_sensitive (item_edit, FALSE);
  menu_append_item (popmenu_edit, _("Remove this manipulation"), G_CALLBACK (remove_clicked_manipulation), nullptr);

  popmenu_addfiles = gtk_menu_new ();
  menu_append_item (popmenu_addfiles, _("Add single images..."), G_CALLBACK (open_file_chooser), nullptr);
  menu_append_item (popmenu_addfiles, _("Add folders..."), G_CALLBACK (open_folder_chooser), nullptr);
  menu_append_item (popmenu_addfiles, _("Add all opened images"), G_CALLBACK (add_opened_files), nullptr);

  popmenu_removefiles = gtk_menu_new ();
  menu_append_item (popmenu_removefiles, _("Remove selected"), G_CALLBACK (remove_input_file), nullptr);
  menu_append_item (popmenu_removefiles, _("Remove all"), G_CALLBACK (remove_all_input_files), nullptr);

  // The menus are not inside the window, so showing the window does not show their entries.
  for (GtkWidget *menu : { popmenu_add, popmenu_edit, popmenu_addfiles, popmenu_removefiles })
    gtk_widget_show_all (menu);
}

static void
build_sequence_frame ()
{
  panel_sequence = sized (gtk_frame_new (_("Manipulation set")), 630, 120);
  scroll_sequence = gtk_scrolled_window_new (nullptr, nullptr);
  // A long row of steps scrolls sideways; the height is fixed by the frame, so there is no
  // vertical bar.
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scroll_sequence), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
  hbox_sequence = gtk_hbox_new (FALSE, 10);
  // A box cannot scroll by itself, so GTK puts a viewport between the two. That viewport is the
  // child whose border is removed next.
  gtk_scrolled_window_add_with_viewport (GTK_SCROLLED_WINDOW (scroll_sequence), hbox_sequence);
  gtk_viewport_set_shadow_type (GTK_VIEWPORT (gtk_bin_get_child (GTK_BIN (scroll_sequence))), GTK_SHADOW_NONE);
  gtk_container_add (GTK_CONTAINER (panel_sequence), scroll_sequence);
  // Fills the row at once, because steps may already be in the list when the window opens;
  // reset_run_state does not clear them.
  zorv_refresh_sequence_panel ();
}

// Hands both buttons back to build_window, which connects them to their menus. The tree view has
// no model yet; set_up_file_list attaches it later.
static GtkWidget *
build_file_column (GtkWidget **button_add, GtkWidget **button_remove)
{
  GtkWidget *column = sized (gtk_vbox_new (FALSE, 1), 350, 220);
  GtkWidget *scroll = sized (gtk_scrolled_window_new (nullptr, nullptr), 350, 200);
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  treeview_files = gtk_tree_view_new ();
  gtk_container_add (GTK_CONTAINER (scroll), treeview_files);
  pack (column, scroll);

  GtkWidget *buttons = sized (gtk_hbox_new (FALSE, 1), 350, 30);
  *button_add = sized (gtk_button_new_with_label (_("Add images")), 175, 30);
  *button_remove = sized (gtk_button_new_with_label (_("Remove images")), 175, 30);
  pack (buttons, *button_add);
  pack (buttons, *button_remove);
  pack (column, buttons);
  return column;
}

static GtkWidget *
build_options_column ()
{
  GtkWidget *column = sized (gtk_vbox_new (FALSE, 3), 270, 240);

  GtkWidget *folder_row = gtk_hbox_new (FALSE, 3);
  pack (folder_row, gtk_label_new (_("Output folder")));
  // The folder button takes what the label and the same-folder button leave of
  // the column, and a long folder name is shortened; the tooltip has it whole.
  label_outfolder = gtk_label_new (nullptr);
  gtk_label_set_ellipsize (GTK_LABEL (label_outfolder), PANGO_ELLIPSIZE_END);
  button_outfolder = sized (gtk_button_new (), -1, 30);
  gtk_container_add (GTK_CONTAINER (button_outfolder), label_outfolder);
  // Comes after the label and the button it writes to, and shows the folder that reset_run_state
  // has put in place.
  set_output_folder (zorv_output_folder);
  gtk_box_pack_start (GTK_BOX (folder_row), button_outfolder, TRUE, TRUE, 0);
  button_samefolder = sized (gtk_button_new (), 30, 30);
  gtk_button_set_image (GTK_BUTTON (button_samefolder), gtk_image_new_from_stock (GTK_STOCK_UNDO,
                                                                                  GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text (button_samefolder, _("Use the selected file's location as the output"));
  // Stays greyed out until a single file is selected and update_selection knows its folder.
  gtk_widget_set_sensitive (button_samefolder, FALSE);
  pack (folder_row, button_samefolder);
  pack (column, folder_row);

  check_keepfolderhierarchy = gtk_check_button_new_with_label (_("Keep folder hierarchy"));
  pack (column, check_keepfolderhierarchy);
  check_keepdates = gtk_check_button_new_with_label (_("Keep the modification dates"));
  pack (column, check_keepdates);
  check_deleteondone = gtk_check_button_new_with_label (_("Delete original file when done"));
  // The box is not packed into the column, so no container keeps it alive. This reference does,
  // which lets apply_clicked read it; destroy_window gives the reference back.
  g_object_ref_sink (check_deleteondone);

  button_preview = sized (gtk_button_new_with_label (_("Click for preview")), 150, 130);
  gtk_button_set_image_position (GTK_BUTTON (button_preview), GTK_POS_TOP);
  pack (column, button_preview, 2);
  return column;
}

static void
build_window ()
{
  // Initialises GTK along with GIMP's settings for it, so it must come before any widget is made.
  gimp_ui_init ("zorv", FALSE);

  // The buttons carry responses instead of click handlers, with HELP standing for About and CANCEL
  // for Stop. zorv_show_gui acts on these ids and zorv_set_busy finds the buttons by them, so the
  // three places have to agree.
  zorv_window_main = gimp_dialog_new ("Zorv", "zorv", nullptr, GtkDialogFlags (0), nullptr, nullptr,
                                      GTK_STOCK_ABOUT, GTK_RESPONSE_HELP, GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE,
                                      GTK_STOCK_APPLY, GTK_RESPONSE_APPLY, GTK_STOCK_STOP, GTK_RESPONSE_CANCEL,
                                      nullptr);
  gimp_window_set_transient (GTK_WINDOW (zorv_window_main));
  gtk_widget_set_size_request (zorv_window_main, 660, 470);
  gtk_window_set_resizable (GTK_WINDOW (zorv_window_main), FALSE);
  gtk_window_set_position (GTK_WINDOW (zorv_window_main), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width (GTK_CONTAINER (zorv_window_main), 5);
  // The steps' icons and the thumbnail are button images, which GTK leaves out when this setting
  // is off.
  g_object_set (gtk_settings_get_default (), "gtk-button-images", TRUE, nullptr);

  GtkWidget *vbox_main = gtk_vbox_new (FALSE, 10);
  build_sequence_frame ();
  build_popup_menus ();

  panel_options = sized (gtk_frame_new (_("Input files and options")), 630, 250);
  GtkWidget *hbox_options = gtk_hbox_new (FALSE, 5);
  GtkWidget *button_addfiles = nullptr, *button_removefiles = nullptr;
  pack (hbox_options, build_file_column (&button_addfiles, &button_removefiles));
  pack (hbox_options, build_options_column (), 10);
  gtk_container_add (GTK_CONTAINER (panel_options), hbox_options);

  // The swapped form passes the menu first, as popup_menu expects. The menu pointer is taken at
  // this moment, so build_popup_menus must have run before.
  g_signal_connect_swapped (button_addfiles, "clicked", G_CALLBACK (popup_menu), popmenu_addfiles);
  g_signal_connect_swapped (button_removefiles, "clicked", G_CALLBACK (popup_menu), popmenu_removefiles);
  g_signal_connect (button_outfolder, "clicked", G_CALLBACK (open_outputfolder_chooser), nullptr);
  g_signal_connect (button_samefolder, "clicked", G_CALLBACK (set_source_output_folder), nullptr);
  g_signal_connect (gtk_tree_view_get_selection (GTK_TREE_VIEW (treeview_files)), "changed",
                    G_CALLBACK (select_filename), nullptr);
  g_signal_connect (button_preview, "clicked", G_CALLBACK (show_preview), nullptr);

  set_up_file_list ();

  progressbar_visible = sized (gtk_progress_bar_new (), 630, 20);
  // The braces set the callbacks not assigned below to null, so no member is left with a random
  // value.
  GimpProgressVtable vtable {};
  vtable.start = progressbar_start_hidden;
  vtable.end = progressbar_end_hidden;
  vtable.set_text = progressbar_settext_hidden;
  vtable.set_value = progressbar_setvalue_hidden;
  progressbar_data = gimp_progress_install_vtable (&vtable, nullptr);

  pack (vbox_main, panel_sequence);
  pack (vbox_main, panel_options);
  pack (vbox_main, progressbar_visible);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (zorv_window_main))), vbox_main, TRUE, TRUE,
                      0);
  gtk_widget_show_all (zorv_window_main);
  // Showing the window has just made every widget in it visible. The preview button, which has no
  // file yet, is hidden again after that, and zorv_set_busy then hides Stop; done earlier, both
  // would have been undone.
  gtk_widget_hide (button_preview);
  zorv_set_busy (FALSE);
}

static void
destroy_window ()
{
  // A run still scheduled (the window closed by the window manager) ends with it.
  zorv_stop_batch ();
  if (progressbar_data)
    gimp_progress_uninstall (progressbar_data);
  progressbar_data = nullptr;
  // The menus and the delete check box are not inside the window, so destroying the window does
  // not take them along and they are listed beside it.
  for (GtkWidget *widget : { zorv_window_main, popmenu_add, popmenu_edit, popmenu_addfiles, popmenu_removefiles,
                             check_deleteondone })
    gtk_widget_destroy (widget);
  // Destroying the check box did not end the reference from build_options_column, so its pointer
  // is still valid here and this releases it.
  g_object_unref (check_deleteondone);

  // Null is how other functions recognise that there is no window; a pointer left set would lead
  // them to a freed widget. A new global widget pointer belongs in this list too.
  for (GtkWidget **widget : { &zorv_window_main, &panel_sequence, &panel_options, &scroll_sequence, &hbox_sequence,
                              &treeview_files, &popmenu_add, &popmenu_edit, &popmenu_addfiles, &popmenu_removefiles,
                              &button_outfolder, &button_samefolder, &button_preview, &check_keepfolderhierarchy,
                              &check_keepdates, &check_deleteondone, &progressbar_visible, &label_outfolder,
                              &menuitem_step_name })
    *widget = nullptr;
  clicked_man = nullptr;
}

// Nothing of a previous window survives into a new one.
static void
reset_run_state ()
{
  // Runs before build_window, which displays the output folder chosen here. The steps in
  // zorv_selected_manipulations are not touched.
  zorv_input_filenames.clear ();
  zorv_output_folder = get_user_dir ();
  zorv_is_busy = FALSE;
  zorv_opt_keepfolderhierarchy = FALSE;
  zorv_opt_keepdates = FALSE;
  zorv_opt_alertoverwrite = OVERWRITE_ASK;
  zorv_opt_deleteondone = FALSE;
  selected_source_folder.reset ();
  last_input_location.reset ();
  clicked_man = nullptr;
}

// Dialog loop.

static void
apply_clicked ()
{
  // Steps are checked before files, so with both missing the user sees the message about the steps
  // first. Either one ends the call before an option is changed.
  if (zorv_selected_manipulations.empty ())
    {
      zorv_show_error_dialog (_("The manipulations set is empty!"), zorv_window_main);
      return;
    }
  if (zorv_input_filenames.empty ())
    {
      zorv_show_error_dialog (_("The file list is empty!"), zorv_window_main);
      return;
    }
  zorv_opt_alertoverwrite = OVERWRITE_ASK;
  // The boxes are read at this click and not followed while they are toggled, so their state at
  // Apply is what the run gets.
  zorv_opt_keepfolderhierarchy = toggled (check_keepfolderhierarchy);
  zorv_opt_deleteondone = toggled (check_deleteondone);
  zorv_opt_keepdates = toggled (check_keepdates);

  batch_options options;
  // options holds copies, so later changes to the globals do not reach into it.
  options.input_filenames = zorv_input_filenames;
  options.output_folder = zorv_output_folder;
  options.keep_folder_hierarchy = zorv_opt_keepfolderhierarchy;
  options.keep_dates = zorv_opt_keepdates;
  // Each run is started with asking, whatever the user decided for all files in an earlier one.
  options.alert_overwrite = OVERWRITE_ASK;
  // Refused only while a run is scheduled, and Stop has removed any such run.
  zorv_start_batch (window_host, options);
}

static void
show_about_dialog ()
{
  // GTK finds the end of the list by its null entry, so that must stay last.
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

  GdkPixbuf *logo = zorv_icon_pixbuf (pixdata_zorvicon);
  gtk_show_about_dialog (GTK_WINDOW (zorv_window_main), "program-name", "Zorv", "version", ZORV_VERSION, "comments",
                         _("Applies GIMP manipulations on groups of images"), "logo", logo, "copyright",
                         "Copyright \xc2\xa9 2014-2026 the Zorv developers", "license", license, "wrap-license", TRUE,
                         "website", "https://zorv.invalid", "authors", authors, "translator-credits",
                         _("translator-name <translator-email>"), nullptr);
  // The about dialog holds its own reference to the logo and may still be open when this function
  // returns.
  if (logo)
    g_object_unref (logo);
}

void
zorv_show_gui ()
{
  // The order is fixed: the state must be reset before the widgets are built from it, and the
  // widgets must exist until the loop has ended.
  reset_run_state ();
  build_window ();
  // gimp_dialog_run comes back at each response and the loop calls it again, so the window stays
  // open after Apply, About and Stop. Its main loop is also what lets a scheduled run go on.
  for (bool open = true; open;)
    switch (gimp_dialog_run (GIMP_DIALOG (zorv_window_main)))
      {
      case GTK_RESPONSE_APPLY:
        apply_clicked ();
        break;
      case GTK_RESPONSE_HELP:
        show_about_dialog ();
        break;
      case GTK_RESPONSE_CANCEL:
        // Brings back Apply and unlocks the panels, and the call after it removes the scheduled
        // run, without which the next Apply would be refused.
        zorv_set_busy (FALSE);
        zorv_stop_batch ();
        break;
      // Close arrives here, and so does the window manager's own close, which has a response id of
      // its own and is not blocked while a run is busy.
      default:
        open = false;
      }
  destroy_window ();
}
