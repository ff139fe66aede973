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

std::optional<std::string> selected_source_folder;
static std::optional<std::string> last_input_location;
// The folders scanned with their sub-folders: an output folder chosen below one
// of them later holds files that scan took, which are no inputs.
static std::vector<folder_id> scanned_hierarchies;

// Input file list.

void
zorv_refresh_fileview ()
{
  if (!treeview_files)
    return;
  GtkListStore *store = GTK_LIST_STORE (gtk_tree_view_get_model (GTK_TREE_VIEW (treeview_files)));
  gtk_list_store_clear (store);
  for (const std::string &path : zorv_input_filenames)
    gtk_list_store_insert_with_values (store, nullptr, -1, 0, path.c_str (), -1);
}

void
add_input_files (const std::vector<std::string> &paths)
{
  std::unordered_set<std::string> listed (zorv_input_filenames.begin (), zorv_input_filenames.end ());
  const size_t before = zorv_input_filenames.size ();
  for (const std::string &path : paths)
    if (listed.insert (path).second)
      zorv_input_filenames.push_back (path);
  if (zorv_input_filenames.size () != before)
    zorv_refresh_fileview ();
}

void
add_input_file (const char *path)
{
  if (path)
    add_input_files ({ path });
}

void
add_input_folder_r (const char *folder, gboolean recursive)
{
  if (!folder)
    return;
  std::vector<std::string> unreadable;
  scan_input_folder (folder, recursive, zorv_input_filenames, unreadable, zorv_output_folder);
  if (const auto id = folder_identity (folder); recursive && id)
    scanned_hierarchies.push_back (*id);
  for (const std::string &path : unreadable)
    zorv_show_error_dialog (printf_string (_("Couldn't read into \"%s\" directory."), display_name (path).c_str ()).c_str (),
                            zorv_window_main);
}

std::vector<std::string>
input_files_for_run (const std::string &output_folder)
{
  const auto output = folder_identity (output_folder);
  const bool below_a_scan = output && std::any_of (scanned_hierarchies.begin (), scanned_hierarchies.end (),
                                                   [&] (const folder_id &scanned) {
                                                     return lies_below (output_folder, scanned);
                                                   });
  if (!below_a_scan)
    return zorv_input_filenames;
  std::vector<std::string> inputs;
  for (const std::string &path : zorv_input_filenames)
    if (!lies_below (path, *output))
      inputs.push_back (path);
  return inputs;
}

void
add_input_folder (const char *folder, gboolean recursive)
{
  add_input_folder_r (folder, recursive);
  zorv_refresh_fileview ();
}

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
          gchar_ptr owned (path);
          if (path)
            paths.emplace_back (path);
        }
      gtk_tree_path_free (tree_path);
    }
  g_list_free (rows);
  return paths;
}

void
update_selection (const char *path)
{
  selected_source_folder.reset ();
  if (!button_preview)
    return;
  if (path)
    {
      GdkPixbuf *thumbnail = gdk_pixbuf_new_from_file_at_scale (path, preview_thumbnail_width, preview_thumbnail_height,
                                                                TRUE, nullptr);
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

void
select_filename (GtkTreeSelection *selection, gpointer)
{
  const std::vector<std::string> paths
    = gtk_tree_selection_count_selected_rows (selection) == 1 ? get_treeview_selection () : std::vector<std::string> ();
  update_selection (paths.size () == 1 ? paths.front ().c_str () : nullptr);
}

static void
start_in_last_location (GtkWidget *chooser)
{
  if (last_input_location)
    gtk_file_chooser_set_current_folder (GTK_FILE_CHOOSER (chooser), last_input_location->c_str ());
}

static void
remember_location (GtkWidget *chooser)
{
  gchar_ptr folder (gtk_file_chooser_get_current_folder (GTK_FILE_CHOOSER (chooser)));
  if (folder)
    last_input_location = folder.get ();
}

struct image_filter
{
  const char *name;
  const char *patterns[3];
};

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

void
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
      remember_location (chooser);
      add_input_files (take_filenames (gtk_file_chooser_get_filenames (GTK_FILE_CHOOSER (chooser))));
    }
  gtk_widget_destroy (chooser);
}

void
open_folder_chooser (GtkMenuItem *, gpointer)
{
  GtkWidget *chooser = gtk_file_chooser_dialog_new (_("Select folders containing images"), nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_CANCEL,
                                                    GTK_RESPONSE_CLOSE, GTK_STOCK_ADD, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple (GTK_FILE_CHOOSER (chooser), TRUE);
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

void
add_opened_files (GtkMenuItem *, gpointer)
{
  gint count = 0;
  gint32 *images = gimp_image_list (&count);
  bool unsaved = false;
  std::vector<std::string> paths;
  for (gint i = 0; i < count; i++)
    {
      gchar_ptr uri (gimp_image_get_uri (images[i]));
      if (!uri)
        {
          unsaved = true;
          continue;
        }
      gchar_ptr path (g_filename_from_uri (uri.get (), nullptr, nullptr));
      if (path)
        paths.emplace_back (path.get ());
    }
  g_free (images);
  add_input_files (paths);
  if (unsaved)
    zorv_show_error_dialog (_("Some images were not imported because they have not been saved on filesystem yet."),
                            zorv_window_main);
}

void
remove_input_file (GtkMenuItem *, gpointer)
{
  const std::vector<std::string> selected = get_treeview_selection ();
  if (selected.empty ())
    return;
  const std::unordered_set<std::string> removed (selected.begin (), selected.end ());
  zorv_input_filenames.erase (std::remove_if (zorv_input_filenames.begin (), zorv_input_filenames.end (),
                                              [&] (const std::string &path) { return removed.count (path) != 0; }),
                              zorv_input_filenames.end ());
  zorv_refresh_fileview ();
  update_selection (nullptr);
}

void
remove_all_input_files (GtkMenuItem *, gpointer)
{
  zorv_input_filenames.clear ();
  scanned_hierarchies.clear ();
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
  g_object_set (cell, "text", path ? display_name (path).c_str () : "", nullptr);
}

void
set_up_file_list ()
{
  GtkListStore *store = gtk_list_store_new (1, G_TYPE_STRING);
  gtk_tree_view_set_model (GTK_TREE_VIEW (treeview_files), GTK_TREE_MODEL (store));
  g_object_unref (store);

  GtkCellRenderer *renderer = gtk_cell_renderer_text_new ();
  GtkTreeViewColumn *column = gtk_tree_view_column_new_with_attributes ("List Items", renderer, nullptr);
  gtk_tree_view_column_set_cell_data_func (column, renderer, render_file_cell, nullptr, nullptr);
  gtk_tree_view_append_column (GTK_TREE_VIEW (treeview_files), column);
  gtk_tree_view_set_headers_visible (GTK_TREE_VIEW (treeview_files), FALSE);
  gtk_tree_selection_set_mode (gtk_tree_view_get_selection (GTK_TREE_VIEW (treeview_files)),
                               GTK_SELECTION_MULTIPLE);
  zorv_refresh_fileview ();
}


void
build_file_menus ()
{
  popmenu_addfiles = gtk_menu_new ();
  menu_append_item (popmenu_addfiles, _("Add single images..."), G_CALLBACK (open_file_chooser), nullptr);
  menu_append_item (popmenu_addfiles, _("Add folders..."), G_CALLBACK (open_folder_chooser), nullptr);
  menu_append_item (popmenu_addfiles, _("Add all opened images"), G_CALLBACK (add_opened_files), nullptr);

  popmenu_removefiles = gtk_menu_new ();
  menu_append_item (popmenu_removefiles, _("Remove selected"), G_CALLBACK (remove_input_file), nullptr);
  menu_append_item (popmenu_removefiles, _("Remove all"), G_CALLBACK (remove_all_input_files), nullptr);
  gtk_widget_show_all (popmenu_addfiles);
  gtk_widget_show_all (popmenu_removefiles);
}

void
input_list_reset ()
{
  selected_source_folder.reset ();
  last_input_location.reset ();
  scanned_hierarchies.clear ();
}
