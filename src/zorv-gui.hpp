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

// Builds the window and runs its dialog loop until the window is closed.
void zorv_show_gui ();
void zorv_set_busy (gboolean busy);
// text nullptr keeps the bar's text.
void zorv_progress_bar_set (const char *text, double fraction);
void zorv_show_error_dialog (const char *message, GtkWidget *parent);
