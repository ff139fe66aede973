// The main window: the run-wide state, its widgets, and the window-wide services
// other code calls.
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
// The engine's run is over, finished or stopped: the window goes idle, and Apply
// comes back once no click meant for Stop can reach it.
void zorv_batch_ended ();
// text nullptr keeps the bar's text.
void zorv_progress_bar_set (const char *text, double fraction);
void zorv_show_error_dialog (const char *message, GtkWidget *parent);
