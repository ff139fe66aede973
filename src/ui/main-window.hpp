// The main window: the state of one window, handed to each of its parts (input
// list, sequence panel, preview, set-file dialogs, the run), and the
// window-wide services other code calls.
#pragma once

#include "model/steps.hpp"
#include "util/folder-scan.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class window_batch_host;

// The options as Apply last copied them from their check buttons.
struct window_options
{
  gboolean keepfolderhierarchy = FALSE;
  gboolean keepdates = FALSE;
  // 0 ask, 1 always overwrite, 2 never (an overwrite_policy).
  gint alertoverwrite = 0;
  gboolean deleteondone = FALSE;
  // Apply runs the files in headless GIMPs side by side (ui/parallel-run).
  gboolean allcores = FALSE;
  // Every load and save through GIMP's file procedures; a preference of the
  // user's (ui/preferences), not of the set.
  gboolean gimpcodecs = FALSE;
};

// What the input list keeps besides the paths.
struct input_list_state
{
  // The folder of the one selected file, offered as the output folder.
  std::optional<std::string> selected_source_folder;
  // The folder the image or folder chooser showed when last accepted.
  std::optional<std::string> last_input_location;
  // The folders scanned with their sub-folders: an output folder chosen below
  // one of them later holds files that scan took, which are no inputs.
  std::vector<folder_id> scanned_hierarchies;
};

// What the sequence panel keeps besides its row.
struct sequence_panel_state
{
  GtkWidget *menuitem_step_name = nullptr;
  GtkWidget *menuitem_move_left = nullptr;
  GtkWidget *menuitem_move_right = nullptr;
  // The step whose button was clicked last; the step menu acts on it.
  manipulation *clicked_man = nullptr;
};

// Apply and Stop between a run's start and the end the engine reports.
struct run_state
{
  // Between a successful Apply and the engine's report that the run is over.
  bool scheduled = false;
  guint apply_release_source = 0;
  // The display server's times of the last response and of the last Apply; 0
  // for a response that no event made.
  guint32 response_time = 0;
  guint32 apply_time = 0;
  const gchar *progressbar_data = nullptr;
};

struct main_window
{
  // The window edits set in place; the plug-in gives it zorv_selected_manipulations.
  explicit main_window (manipulation_list &set);
  ~main_window ();
  main_window (const main_window &) = delete;
  main_window &operator= (const main_window &) = delete;

  manipulation_list &set;
  // The input paths in the order they were added.
  std::vector<std::string> input_filenames;
  std::string output_folder;
  gboolean is_busy = FALSE;
  window_options options;
  // The folder of the plug-in executable that the GIMPs of a run on all cores
  // run; empty for this process's own.
  std::string plugin_folder;

  // The widgets; nullptr while the window is not built.
  GtkWidget *window = nullptr;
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
  GtkWidget *label_outfolder = nullptr;
  GtkWidget *button_samefolder = nullptr;
  GtkWidget *button_preview = nullptr;
  GtkWidget *check_keepfolderhierarchy = nullptr;
  GtkWidget *check_keepdates = nullptr;
  // Built but never placed in the window: nothing deletes input files.
  GtkWidget *check_deleteondone = nullptr;
  GtkWidget *check_allcores = nullptr;
  GtkWidget *check_gimpcodecs = nullptr;
  GtkWidget *progressbar_visible = nullptr;

  input_list_state input_list;
  sequence_panel_state sequence;
  run_state run;
  // The engine reaches the window through it; it outlives every run.
  std::unique_ptr<window_batch_host> host;
};

// The main window that window (its dialog) belongs to; nullptr for any other.
main_window *main_window_of (GtkWidget *window);

// Builds the window over zorv_selected_manipulations and runs its dialog loop
// until the window is closed.
void zorv_show_gui ();
// The same for w, which starts from its defaults and ends with no widgets.
void zorv_show_gui (main_window &w);
// Builds w's window and shows it, without running its loop.
void zorv_build_window (main_window &w);
// Ends w's run and destroys its window.
void zorv_destroy_window (main_window &w);

void zorv_set_busy (main_window &w, gboolean busy);
// The engine's run is over, finished or stopped: the window goes idle, and Apply
// comes back once no click meant for Stop can reach it.
void zorv_batch_ended (main_window &w);
// text nullptr keeps the bar's text.
void zorv_progress_bar_set (main_window &w, const char *text, double fraction);
void zorv_show_error_dialog (const char *message, GtkWidget *parent);
