// The input file list: files, folders and GIMP's open images, and the selection.
#include "ui/input-list.hpp"

#include "ui/main-window.hpp"
#include "ui/widgets.hpp"
#include "util/folder-scan.hpp"
#include "util/strings.hpp"

#include <libgimp/gimp.h>

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <unordered_set>

// Input file list.

void
zorv_refresh_fileview (main_window &w)
{
  // The file list can be filled before the view exists. Nothing is lost by returning here, because
  // w.input_filenames holds the data and set_up_file_list calls this function again at its end.
  if (!w.treeview_files)
    return;
  GtkListStore *store = GTK_LIST_STORE (gtk_tree_view_get_model (GTK_TREE_VIEW (w.treeview_files)));
  // The rows are rebuilt from scratch in the order of w.input_filenames, which also drops the
  // current selection. Callers that need the selected paths must read them before refreshing.
  gtk_list_store_clear (store);
  for (const std::string &path : w.input_filenames)
    gtk_list_store_insert_with_values (store, nullptr, -1, 0, path.c_str (), -1);
}

// Appends only paths not yet listed, in the order given; a repeat within the new paths is skipped
// as well. With a and b listed, adding b, c and c gives a, b, c. Paths are compared as exact
// strings, so two spellings of one file count as two.
void
add_input_files (main_window &w, const std::vector<std::string> &paths)
{
  std::unordered_set<std::string> listed (w.input_filenames.begin (), w.input_filenames.end ());
  const size_t before = w.input_filenames.size ();
  for (const std::string &path : paths)
    if (listed.insert (path).second)
      w.input_filenames.push_back (path);
  // When every path was a duplicate the view is left alone, which keeps the user's selection.
  if (w.input_filenames.size () != before)
    zorv_refresh_fileview (w);
}

void
add_input_file (main_window &w, const char *path)
{
  if (path)
    add_input_files (w, { path });
}

// Hands w.input_filenames itself to the scan and does not touch the view; add_input_folder adds
// the refresh. A caller using this function directly has to refresh afterwards. A null folder is
// ignored.
void
add_input_folder_r (main_window &w, const char *folder, gboolean recursive)
{
  if (!folder)
    return;
  std::vector<std::string> unreadable;
  scan_input_folder (folder, recursive, w.input_filenames, unreadable, w.output_folder);
  // Only recursive scans are recorded, and only if the folder's identity could be found.
  // input_files_for_run later uses these records to tell whether the output folder lies inside a
  // scanned hierarchy.
  if (const auto id = folder_identity (folder); recursive && id)
    w.input_list.scanned_hierarchies.push_back (*id);
  // The failures are collected during the scan and shown afterwards, with one dialog for each path
  // that could not be read.
  for (const std::string &path : unreadable)
    zorv_show_error_dialog (printf_string (_("Couldn't read into \"%s\" directory."), display_name (path).c_str ()).c_str (),
                            w.window);
}

// Returns the files to process without changing the list. If the output folder lies below a
// recursively scanned folder, listed files below the output folder are left out, so results of an
// earlier run are not taken as input. With /photos scanned and /photos/out as output,
// /photos/out/a.jpg is dropped and /photos/b.jpg stays.
std::vector<std::string>
input_files_for_run (const main_window &w, const std::string &output_folder)
{
  const auto output = folder_identity (output_folder);
  const auto &scanned = w.input_list.scanned_hierarchies;
  const bool below_a_scan = output && std::any_of (scanned.begin (), scanned.end (), [&] (const folder_id &folder) {
                              return lies_below (output_folder, folder);
                            });
  // This also covers an output folder without an identity. Files that were added from the output
  // folder by hand stay in the run as long as no recorded scan lies above it.
  if (!below_a_scan)
    return w.input_filenames;
  std::vector<std::string> inputs;
  for (const std::string &path : w.input_filenames)
    if (!lies_below (path, *output))
      inputs.push_back (path);
  return inputs;
}

void
add_input_folder (main_window &w, const char *folder, gboolean recursive)
{
  add_input_folder_r (w, folder, recursive);
  zorv_refresh_fileview (w);
}

// Returns the paths as stored in column 0, not the display form drawn in the cells, so they can be
// matched against w.input_filenames. Without a view the result is empty.
std::vector<std::string>
get_treeview_selection (const main_window &w)
{
  std::vector<std::string> paths;
  if (!w.treeview_files)
    return paths;
  GtkTreeModel *model = nullptr;
  GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (w.treeview_files));
  GList *rows = gtk_tree_selection_get_selected_rows (selection, &model);
  for (GList *row = rows; row; row = row->next)
    {
      GtkTreePath *tree_path = static_cast<GtkTreePath *> (row->data);
      GtkTreeIter iter;
      if (gtk_tree_model_get_iter (model, &iter, tree_path))
        {
          gchar *path = nullptr;
          // Reading a string column returns a fresh copy, which the gchar_ptr below frees on each
          // pass.
          gtk_tree_model_get (model, &iter, 0, &path, -1);
          gchar_ptr owned (path);
          if (path)
            paths.emplace_back (path);
        }
      gtk_tree_path_free (tree_path);
    }
  // The caller owns both the list and the tree paths in it; the paths were freed one by one in the
  // loop, which leaves the list nodes.
  g_list_free (rows);
  return paths;
}

// Shows the preview for a single file, or clears it when path is null, which stands for no
// selection as well as for several files.
void
update_selection (main_window &w, const char *path)
{
  // Reset before the early return, so that the folder of an earlier selection is not left behind
  // even if there is no preview button.
  w.input_list.selected_source_folder.reset ();
  if (!w.button_preview)
    return;
  if (path)
    {
      // The picture is scaled to fit the preview size with its proportions kept. A file that
      // cannot be loaded gives null, and the button then shows an empty image while the source
      // folder is still set.
      GdkPixbuf *thumbnail = gdk_pixbuf_new_from_file_at_scale (path, preview_thumbnail_width, preview_thumbnail_height,
                                                                TRUE, nullptr);
      GtkWidget *image = thumbnail ? gtk_image_new_from_pixbuf (thumbnail) : gtk_image_new ();
      if (thumbnail)
        g_object_unref (thumbnail);
      gtk_button_set_image (GTK_BUTTON (w.button_preview), image);
      gtk_widget_show (w.button_preview);
      // For /photos/a.jpg this gives /photos. The string is newly allocated and freed by gchar_ptr
      // at the end of the block.
      gchar_ptr folder (g_path_get_dirname (path));
      w.input_list.selected_source_folder = folder.get ();
      gtk_widget_set_sensitive (w.button_samefolder, TRUE);
    }
  else
    {
      gtk_button_set_image (GTK_BUTTON (w.button_preview), nullptr);
      gtk_widget_hide (w.button_preview);
      gtk_widget_set_sensitive (w.button_samefolder, FALSE);
    }
}

void
select_filename (GtkTreeSelection *selection, gpointer data)
{
  auto &w = *static_cast<main_window *> (data);
  // The rows are counted first, so the paths are fetched only when exactly one row is selected.
  // The size is checked again below because a row without a path yields an empty result.
  const std::vector<std::string> paths = gtk_tree_selection_count_selected_rows (selection) == 1
                                           ? get_treeview_selection (w)
                                           : std::vector<std::string> ();
  update_selection (w, paths.size () == 1 ? paths.front ().c_str () : nullptr);
}

static void
start_in_last_location (const main_window &w, GtkWidget *chooser)
{
  if (w.input_list.last_input_location)
    gtk_file_chooser_set_current_folder (GTK_FILE_CHOOSER (chooser), w.input_list.last_input_location->c_str ());
}

static void
remember_location (main_window &w, GtkWidget *chooser)
{
  // GTK returns null when the chooser's folder has no local path; the location remembered earlier
  // is then kept.
  gchar_ptr folder (gtk_file_chooser_get_current_folder (GTK_FILE_CHOOSER (chooser)));
  if (folder)
    w.input_list.last_input_location = folder.get ();
}

// Unused places in patterns are null, which is why the loops in add_image_filters test each
// pattern. A type with more than three patterns needs a larger array.
struct image_filter
{
  const char *name;
  const char *patterns[3];
};

// Glob matching can be case-sensitive, so each letter is given in both cases: the JPEG patterns
// accept photo.jpg as well as PHOTO.JPG.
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
  // Added before the single types so that it heads the list and is the filter the chooser starts
  // with. It is built from the same table, so a new row there shows up in both places.
  GtkFileFilter *all = gtk_file_filter_new ();
  gtk_file_filter_set_name (all, _("All supported types"));
  for (const image_filter &filter : image_filters)
    for (const char *pattern : filter.patterns)
      if (pattern)
        gtk_file_filter_add_pattern (all, pattern);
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
open_file_chooser (GtkMenuItem *, gpointer data)
{
  auto &w = *static_cast<main_window *> (data);
  GtkWidget *chooser = gtk_file_chooser_dialog_new (_("Select images"), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                    GTK_STOCK_CANCEL, GTK_RESPONSE_CLOSE, GTK_STOCK_ADD,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple (GTK_FILE_CHOOSER (chooser), TRUE);
  start_in_last_location (w, chooser);
  add_image_filters (chooser);
  // Cancelling or closing the window gives another response and leaves the list unchanged. The
  // folder and the file names must be read before the dialog is destroyed, which gtk_dialog_run
  // does not do itself.
  if (gtk_dialog_run (GTK_DIALOG (chooser)) == GTK_RESPONSE_ACCEPT)
    {
      remember_location (w, chooser);
      add_input_files (w, take_filenames (gtk_file_chooser_get_filenames (GTK_FILE_CHOOSER (chooser))));
    }
  gtk_widget_destroy (chooser);
}

static void
open_folder_chooser (GtkMenuItem *, gpointer data)
{
  auto &w = *static_cast<main_window *> (data);
  GtkWidget *chooser = gtk_file_chooser_dialog_new (_("Select folders containing images"), nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_CANCEL,
                                                    GTK_RESPONSE_CLOSE, GTK_STOCK_ADD, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple (GTK_FILE_CHOOSER (chooser), TRUE);
  GtkWidget *check_recursive = gtk_check_button_new_with_label (_("Add files from the whole hierarchy"));
  gtk_file_chooser_set_extra_widget (GTK_FILE_CHOOSER (chooser), check_recursive);
  start_in_last_location (w, chooser);
  if (gtk_dialog_run (GTK_DIALOG (chooser)) == GTK_RESPONSE_ACCEPT)
    {
      remember_location (w, chooser);
      // The check box belongs to the dialog, so its state is read while the dialog still exists;
      // it applies to all the chosen folders.
      const gboolean recursive = toggled (check_recursive);
      for (const std::string &folder : take_filenames (gtk_file_chooser_get_filenames (GTK_FILE_CHOOSER (chooser))))
        add_input_folder (w, folder.c_str (), recursive);
    }
  gtk_widget_destroy (chooser);
}

// Collects the paths of all images open in GIMP and adds them in one batch, so duplicates are
// skipped and the view is refreshed at most once. The notice about unsaved images comes last,
// after the others are listed.
static void
add_opened_files (GtkMenuItem *, gpointer data)
{
  auto &w = *static_cast<main_window *> (data);
  gint count = 0;
  gint32 *images = gimp_image_list (&count);
  bool unsaved = false;
  std::vector<std::string> paths;
  for (gint i = 0; i < count; i++)
    {
      gchar_ptr uri (gimp_image_get_uri (images[i]));
      // An image without a URI has no file yet. It is only noted here, so that one message covers
      // all such images.
      if (!uri)
        {
          unsaved = true;
          continue;
        }
      gchar_ptr path (g_filename_from_uri (uri.get (), nullptr, nullptr));
      // A URI that does not name a local file gives no path; such an image is passed over without
      // setting unsaved.
      if (path)
        paths.emplace_back (path.get ());
    }
  g_free (images);
  add_input_files (w, paths);
  if (unsaved)
    zorv_show_error_dialog (_("Some images were not imported because they have not been saved on filesystem yet."),
                            w.window);
}

static void
remove_input_file (GtkMenuItem *, gpointer data)
{
  auto &w = *static_cast<main_window *> (data);
  // Taken as copies before the refresh below, which clears the rows and with them the selection.
  const std::vector<std::string> selected = get_treeview_selection (w);
  if (selected.empty ())
    return;
  const std::unordered_set<std::string> removed (selected.begin (), selected.end ());
  // Keeps the remaining files in their order. The set makes each lookup quick even when many rows
  // are selected. The recorded scans stay, since other files from them may still be listed.
  w.input_filenames.erase (std::remove_if (w.input_filenames.begin (), w.input_filenames.end (),
                                           [&] (const std::string &path) { return removed.count (path) != 0; }),
                           w.input_filenames.end ());
  zorv_refresh_fileview (w);
  update_selection (w, nullptr);
}

static void
remove_all_input_files (GtkMenuItem *, gpointer data)
{
  auto &w = *static_cast<main_window *> (data);
  w.input_filenames.clear ();
  // With no files left the recorded scans no longer apply; if they were kept, input_files_for_run
  // would go on leaving out files added later from the output folder.
  w.input_list.scanned_hierarchies.clear ();
  zorv_refresh_fileview (w);
  update_selection (w, nullptr);
}

// Paths need not be UTF-8; the cell shows their display form.
static void
render_file_cell (GtkTreeViewColumn *, GtkCellRenderer *cell, GtkTreeModel *model, GtkTreeIter *iter, gpointer)
{
  gchar *path = nullptr;
  gtk_tree_model_get (model, iter, 0, &path, -1);
  gchar_ptr owned (path);
  // The temporary string from display_name lives until the whole call has ended, so its c_str
  // pointer stays valid while the property is set.
  g_object_set (cell, "text", path ? display_name (path).c_str () : "", nullptr);
}

// Needs w.treeview_files to exist already. The model has a single string column holding the raw
// path, and render_file_cell turns it into readable text at drawing time.
void
set_up_file_list (main_window &w)
{
  GtkListStore *store = gtk_list_store_new (1, G_TYPE_STRING);
  gtk_tree_view_set_model (GTK_TREE_VIEW (w.treeview_files), GTK_TREE_MODEL (store));
  // The view keeps its own reference to the store, so the store now lives as long as the view uses
  // it.
  g_object_unref (store);

  GtkCellRenderer *renderer = gtk_cell_renderer_text_new ();
  GtkTreeViewColumn *column = gtk_tree_view_column_new_with_attributes ("List Items", renderer, nullptr);
  gtk_tree_view_column_set_cell_data_func (column, renderer, render_file_cell, nullptr, nullptr);
  gtk_tree_view_append_column (GTK_TREE_VIEW (w.treeview_files), column);
  gtk_tree_view_set_headers_visible (GTK_TREE_VIEW (w.treeview_files), FALSE);
  // Several rows can be selected for removal, which is why get_treeview_selection asks for a list
  // of rows; the preview handles only the case of one.
  gtk_tree_selection_set_mode (gtk_tree_view_get_selection (GTK_TREE_VIEW (w.treeview_files)),
                               GTK_SELECTION_MULTIPLE);
  zorv_refresh_fileview (w);
}


// Each item gets the address of w as its data, so w must stay in place for as long as the menus
// can be used.
void
build_file_menus (main_window &w)
{
  w.popmenu_addfiles = gtk_menu_new ();
  menu_append_item (w.popmenu_addfiles, _("Add single images..."), G_CALLBACK (open_file_chooser), &w);
  menu_append_item (w.popmenu_addfiles, _("Add folders..."), G_CALLBACK (open_folder_chooser), &w);
  menu_append_item (w.popmenu_addfiles, _("Add all opened images"), G_CALLBACK (add_opened_files), &w);

  w.popmenu_removefiles = gtk_menu_new ();
  menu_append_item (w.popmenu_removefiles, _("Remove selected"), G_CALLBACK (remove_input_file), &w);
  menu_append_item (w.popmenu_removefiles, _("Remove all"), G_CALLBACK (remove_all_input_files), &w);
  // For a GtkMenu this shows the items but does not open the menu itself; that takes a separate
  // popup call.
  gtk_widget_show_all (w.popmenu_addfiles);
  gtk_widget_show_all (w.popmenu_removefiles);
}
