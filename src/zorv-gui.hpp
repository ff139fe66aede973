// The main window: the manipulation set, the input files, the output folder and
// options, the progress bar, and the window-wide services other code calls.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

extern GtkWidget *zorv_window_main;
extern std::vector<std::string> zorv_input_filenames;
extern std::string zorv_output_folder;
extern gboolean zorv_is_busy;
extern gboolean zorv_opt_keepfolderhierarchy;
extern gboolean zorv_opt_keepdates;
extern gint zorv_opt_alertoverwrite;
extern gboolean zorv_opt_deleteondone;

// The window's widgets; nullptr while no window exists.
extern GtkWidget *panel_sequence;
extern GtkWidget *panel_options;
extern GtkWidget *scroll_sequence;
extern GtkWidget *hbox_sequence;
extern GtkWidget *treeview_files;
extern GtkWidget *popmenu_add;
extern GtkWidget *popmenu_edit;
extern GtkWidget *popmenu_addfiles;
extern GtkWidget *popmenu_removefiles;
extern GtkWidget *button_outfolder;
extern GtkWidget *button_samefolder;
extern GtkWidget *button_preview;
extern GtkWidget *check_keepfolderhierarchy;
extern GtkWidget *check_keepdates;
// Built but never placed in the window: nothing deletes input files.
extern GtkWidget *check_deleteondone;
extern GtkWidget *progressbar_visible;

// Builds the window and runs its dialog loop until the window is closed.
void zorv_show_gui ();
void zorv_set_busy (gboolean busy);
// text nullptr keeps the bar's text.
void zorv_progress_bar_set (const char *text, double fraction);
void zorv_show_error_dialog (const char *message, GtkWidget *parent);

// The input file list.
void zorv_refresh_fileview ();
void add_input_file (const char *path);
// Scans one folder and refreshes the view once.
void add_input_folder (const char *folder, gboolean recursive);
// Scans without refreshing the view; reports each unreadable folder.
void add_input_folder_r (const char *folder, gboolean recursive);
// The selected paths in list order; empty when nothing is selected.
std::vector<std::string> get_treeview_selection ();
// path nullptr when the selection is not exactly one file.
void update_selection (const char *path);

// The sequence panel: one button per step, then the add button.
void zorv_refresh_sequence_panel ();

// Set files, without the choosers; both report failures in a message box.
// save_set_to_file appends ".zorv" unless path already ends with it.
void save_set_to_file (const char *path);
void load_set_from_file (const char *path);
