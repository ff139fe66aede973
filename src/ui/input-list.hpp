// The input file list of the main window.
#pragma once

#include "ui/main-window.hpp"

#include <gtk/gtk.h>

#include <string>
#include <vector>

// The preview button's picture of the selected file fits into this size.
constexpr int preview_thumbnail_width = 130;
constexpr int preview_thumbnail_height = 100;

void zorv_refresh_fileview (main_window &w);
void add_input_file (main_window &w, const char *path);
// Adds the paths not listed yet, in order, and refreshes the view once.
void add_input_files (main_window &w, const std::vector<std::string> &paths);
// Scans one folder and refreshes the view once.
void add_input_folder (main_window &w, const char *folder, gboolean recursive);
// Scans without refreshing the view; reports each unreadable folder.
void add_input_folder_r (main_window &w, const char *folder, gboolean recursive);
// The list a run over output_folder takes: without the files below
// output_folder when it lies inside a folder scanned with its sub-folders (the
// outputs of an earlier run are no inputs).
std::vector<std::string> input_files_for_run (const main_window &w, const std::string &output_folder);
// The selected paths in list order; empty when nothing is selected.
std::vector<std::string> get_treeview_selection (const main_window &w);
// path nullptr when the selection is not exactly one file.
void update_selection (main_window &w, const char *path);

void set_up_file_list (main_window &w);
// The "changed" handler of the list's selection; data is the main window.
void select_filename (GtkTreeSelection *selection, gpointer data);
// The menus of the "Add images" and "Remove images" buttons.
void build_file_menus (main_window &w);
