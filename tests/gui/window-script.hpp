// Drives the main window from a test. zorv_show_gui runs the dialog loop; the
// steps run one after another from a timeout, so they also run inside the nested
// loops of the modal dialogs the window opens. After the last step every dialog
// still open is answered and the window is closed.
#pragma once

#include "editor-widgets.hpp"
#include "imagemagick.hpp"
#include "ui/input-list.hpp"
#include "ui/main-window.hpp"
#include "ui/sequence-panel.hpp"
#include "ui/setfile-dialogs.hpp"
#include "util/strings.hpp"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace window_script {

using step = std::function<void ()>;

// The window the last run_main_window drove, over zorv_selected_manipulations;
// it keeps its list and options after its window is closed.
inline std::unique_ptr<main_window> driven;

inline main_window &
win ()
{
  if (!driven)
    driven = std::make_unique<main_window> (zorv_selected_manipulations);
  return *driven;
}

// Visible toplevels of that type, the main windows excluded.
inline std::vector<GtkWidget *>
open_windows (GType type)
{
  std::vector<GtkWidget *> found;
  GList *toplevels = gtk_window_list_toplevels ();
  for (GList *item = toplevels; item; item = item->next)
    {
      GtkWidget *window = GTK_WIDGET (item->data);
      if (!main_window_of (window) && G_TYPE_CHECK_INSTANCE_TYPE (window, type) && gtk_widget_get_visible (window))
        found.push_back (window);
    }
  g_list_free (toplevels);
  return found;
}

// The one open window of that type; nullptr (and a failure) otherwise.
inline GtkWidget *
the_open_window (GType type)
{
  const auto windows = open_windows (type);
  EXPECT_EQ (windows.size (), 1u) << g_type_name (type);
  return windows.size () == 1 ? windows.front () : nullptr;
}

inline std::string
message_text (GtkWidget *dialog)
{
  gchar *text = nullptr;
  g_object_get (dialog, "text", &text, nullptr);
  std::string result = text ? text : "";
  g_free (text);
  return result;
}

// Reads the one open message box and dismisses it.
inline std::string
take_message ()
{
  GtkWidget *dialog = the_open_window (GTK_TYPE_MESSAGE_DIALOG);
  if (!dialog)
    return "";
  const std::string text = message_text (dialog);
  gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
  return text;
}

inline void
respond (int response)
{
  gtk_dialog_response (GTK_DIALOG (win ().window), response);
}

inline GtkWidget *
action_button (int response)
{
  return gtk_dialog_get_widget_for_response (GTK_DIALOG (win ().window), response);
}

// The open dialogs that are neither message boxes nor file choosers: the edit
// window of a step.
inline std::vector<GtkWidget *>
open_edit_windows ()
{
  std::vector<GtkWidget *> found;
  for (GtkWidget *dialog : open_windows (GTK_TYPE_DIALOG))
    if (!GTK_IS_MESSAGE_DIALOG (dialog) && !GTK_IS_FILE_CHOOSER_DIALOG (dialog))
      found.push_back (dialog);
  return found;
}

// A step that closes the edit window an added step opened, if it opened one, as
// the window manager would: the step stays with its settings as they were.
inline void
close_edit_windows ()
{
  for (GtkWidget *window : open_edit_windows ())
    gtk_dialog_response (GTK_DIALOG (window), GTK_RESPONSE_DELETE_EVENT);
}

struct script
{
  std::vector<step> steps;
  size_t next = 0;
};

// The script being played, for steps that repeat themselves.
inline script *playing = nullptr;

inline gboolean
play_step (gpointer data)
{
  auto &run = *static_cast<script *> (data);
  if (run.next < run.steps.size ())
    {
      playing = &run;
      run.steps[run.next++] ();
      return G_SOURCE_CONTINUE;
    }
  // Until the window is gone: answer what is still open, then close the window.
  const auto dialogs = open_windows (GTK_TYPE_DIALOG);
  for (GtkWidget *dialog : dialogs)
    gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_DELETE_EVENT);
  if (dialogs.empty () && win ().window)
    respond (GTK_RESPONSE_DELETE_EVENT);
  return G_SOURCE_CONTINUE;
}

// How Apply runs in a test: the window's own run in this process (false, what
// the tests of the window's batch expect), headless GIMPs side by side (true),
// or as the window's default for the machine leaves it (nullopt).
using all_cores = std::optional<bool>;

// Builds the window, plays the steps (one every 100 ms) and returns once the
// window has been destroyed.
inline void
run_main_window (std::vector<step> steps, all_cores cores = false)
{
  if (cores)
    steps.insert (steps.begin (), [on = *cores] {
      gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (win ().check_allcores), on);
    });
  script run { std::move (steps) };
  // A step may open a modal dialog whose loop must play the next steps.
  GSource *source = g_timeout_source_new (100);
  g_source_set_can_recurse (source, TRUE);
  g_source_set_callback (source, play_step, &run, nullptr);
  g_source_attach (source, nullptr);
  driven = std::make_unique<main_window> (zorv_selected_manipulations);
  // A run on all cores starts the plug-in of the build, not this test.
  driven->plugin_folder = ZORV_BINARY_DIR "/src";
  zorv_show_gui (*driven);
  g_source_destroy (source);
  g_source_unref (source);
  playing = nullptr;
  EXPECT_EQ (run.next, run.steps.size ()) << "the window closed before the script ended";
}

// A step that repeats until condition holds, for work the loop does between steps
// (a batch's idle calls); it gives up with a failure after about 60 s.
inline step
wait_until (std::function<bool ()> condition, const char *what)
{
  auto tries = std::make_shared<int> (0);
  return [condition, what, tries] {
    if (condition ())
      return;
    if (++*tries < 600)
      playing->next--;
    else
      ADD_FAILURE () << "gave up waiting: " << what;
  };
}

inline std::string
work_dir ()
{
  const char *work = g_getenv ("ZORV_TEST_WORK");
  return work ? work : "/tmp";
}

// A fresh folder under the test's work folder.
inline std::string
make_folder (const std::string &name)
{
  const std::string path = work_dir () + "/" + name;
  EXPECT_EQ (g_mkdir_with_parents (path.c_str (), 0755), 0) << path;
  return path;
}

// A solid image written by ImageMagick.
inline std::string
make_image (const std::string &path, int width, int height, const char *color = "red")
{
  convert ({ "-size", std::to_string (width) + "x" + std::to_string (height), std::string ("xc:") + color, path });
  return path;
}

// Where widget is on the screen: its allocation in root window coordinates.
inline GdkRectangle
screen_area (GtkWidget *widget)
{
  GtkAllocation area;
  gtk_widget_get_allocation (widget, &area);
  gint x = 0, y = 0;
  gdk_window_get_origin (gtk_widget_get_window (widget), &x, &y);
  if (gtk_widget_get_has_window (widget))
    area.x = area.y = 0;
  area.x += x;
  area.y += y;
  return area;
}

// The pixels of widget as the display shows them now.
inline GdkPixbuf *
screen_pixels (GtkWidget *widget)
{
  const GdkRectangle area = screen_area (widget);
  gdk_flush ();
  return gdk_pixbuf_get_from_drawable (nullptr, gdk_get_default_root_window (), gdk_colormap_get_system (), area.x,
                                       area.y, 0, 0, area.width, area.height);
}

inline bool
same_pixels (GdkPixbuf *a, GdkPixbuf *b)
{
  if (gdk_pixbuf_get_width (a) != gdk_pixbuf_get_width (b) || gdk_pixbuf_get_height (a) != gdk_pixbuf_get_height (b)
      || gdk_pixbuf_get_n_channels (a) != gdk_pixbuf_get_n_channels (b))
    return false;
  const int row = gdk_pixbuf_get_width (a) * gdk_pixbuf_get_n_channels (a);
  for (int y = 0; y < gdk_pixbuf_get_height (a); y++)
    if (memcmp (gdk_pixbuf_get_pixels (a) + y * gdk_pixbuf_get_rowstride (a),
                gdk_pixbuf_get_pixels (b) + y * gdk_pixbuf_get_rowstride (b), row)
        != 0)
      return false;
  return true;
}

// Runs xdotool, which makes the display server generate the pointer and key
// events a user's hands would.
inline void
xdotool (std::vector<std::string> args)
{
  args.insert (args.begin (), "xdotool");
  run_tool (std::move (args));
}

// Moves the pointer onto the middle of widget, from outside it as a hand would.
inline void
point_at (GtkWidget *widget)
{
  const GdkRectangle area = screen_area (widget);
  xdotool ({ "mousemove", "0", "0", "mousemove", std::to_string (area.x + area.width / 2),
             std::to_string (area.y + area.height / 2) });
}

// Clicks the middle of widget with the first button.
inline void
click (GtkWidget *widget)
{
  point_at (widget);
  xdotool ({ "click", "1" });
}

// Gives the main window the keyboard, as a window manager would on a click.
inline void
focus_main_window ()
{
  xdotool ({ "windowfocus", "--sync", std::to_string (GDK_WINDOW_XID (gtk_widget_get_window (win ().window))) });
}

// English and the languages Zorv ships a catalogue for.
inline const char *const every_language[] = { "en", "de", "es", "fr", "it" };

// The windows show their texts in language while this lives: Zorv's from the
// catalogues of the build, GTK's stock labels from the system's, numbers as the
// language's own locale writes them (scripts/install-deps makes the locales).
class language_scope
{
public:
  explicit language_scope (const char *language) : saved_locale_ (setlocale (LC_ALL, nullptr))
  {
    g_setenv ("LANGUAGE", language, TRUE);
    // gettext ignores LANGUAGE in the C locale.
    const std::string locale = locale_of (language);
    EXPECT_NE (setlocale (LC_ALL, locale.c_str ()), nullptr) << "no locale " << locale;
    bindtextdomain (ZORV_GETTEXT_DOMAIN, ZORV_BINARY_DIR "/src/zorv-locale");
    bind_textdomain_codeset (ZORV_GETTEXT_DOMAIN, "UTF-8");
    forget_translations ();
  }
  ~language_scope ()
  {
    g_unsetenv ("LANGUAGE");
    setlocale (LC_ALL, saved_locale_.c_str ());
    forget_translations ();
  }
  language_scope (const language_scope &) = delete;
  language_scope &operator= (const language_scope &) = delete;

private:
  // "de" is spoken in de_DE.UTF-8; English in C.UTF-8.
  static std::string
  locale_of (const std::string &language)
  {
    if (language == "en")
      return "C.UTF-8";
    gchar_ptr country (g_ascii_strup (language.c_str (), -1));
    return language + "_" + country.get () + ".UTF-8";
  }

  // gettext keeps the texts it has translated until the catalogues may have
  // changed, which setting the default domain signals.
  static void forget_translations () { textdomain (textdomain (nullptr)); }

  std::string saved_locale_;
};

// Checks of a window as its user sees it, in whatever language: every text
// whole, every widget inside the window, no text of Zorv's left in English.
namespace room {

// Calls visit on each child of container, the internal ones (a frame's label,
// a tree view's column headers) included.
template <typename visitor>
void
for_each_child (GtkWidget *container, visitor visit)
{
  gtk_container_forall (
    GTK_CONTAINER (container), [] (GtkWidget *child, gpointer data) { (*static_cast<visitor *> (data)) (child); },
    &visit);
}

// A label is cut when its laid-out text is wider or taller than the room it
// was given; one that ellipsizes shortens its text on purpose. A combo box is
// cut when it is narrower than its longest entry needs, a spin button when it is
// narrower than its range's widest value needs.
inline void
collect_cut (GtkWidget *widget, std::vector<std::string> &cut)
{
  if (!gtk_widget_get_mapped (widget))
    return;
  GtkAllocation given;
  gtk_widget_get_allocation (widget, &given);
  if (GTK_IS_LABEL (widget))
    {
      if (gtk_label_get_ellipsize (GTK_LABEL (widget)) != PANGO_ELLIPSIZE_NONE)
        return;
      gint width = 0, height = 0, xpad = 0, ypad = 0;
      pango_layout_get_pixel_size (gtk_label_get_layout (GTK_LABEL (widget)), &width, &height);
      gtk_misc_get_padding (GTK_MISC (widget), &xpad, &ypad);
      if (width + 2 * xpad > given.width || height + 2 * ypad > given.height)
        cut.push_back (gtk_label_get_text (GTK_LABEL (widget)));
      return;
    }
  // A number field is cut when it is narrower than its range's widest value
  // needs, a choice list when narrower than its longest entry: the class's own
  // request, without the size request the code may have forced on the widget.
  if (GTK_IS_SPIN_BUTTON (widget) || GTK_IS_COMBO_BOX (widget))
    {
      GtkRequisition wanted = { 0, 0 };
      GTK_WIDGET_GET_CLASS (widget)->size_request (widget, &wanted);
      if (wanted.width > given.width)
        cut.push_back (std::string (GTK_IS_SPIN_BUTTON (widget) ? "number field " : "combo box ")
                       + (gtk_widget_get_name (widget) ? gtk_widget_get_name (widget) : "") + ": "
                       + std::to_string (wanted.width) + " pixels wanted, " + std::to_string (given.width) + " given");
      return;
    }
  if (GTK_IS_CONTAINER (widget))
    for_each_child (widget, [&cut] (GtkWidget *child) { collect_cut (child, cut); });
}

// The texts of window that do not show whole.
inline std::vector<std::string>
cut_texts (GtkWidget *window)
{
  std::vector<std::string> cut;
  collect_cut (window, cut);
  return cut;
}

inline void
collect_outside (GtkWidget *widget, GtkWidget *window, std::vector<std::string> &outside)
{
  if (!gtk_widget_get_mapped (widget))
    return;
  if (widget != window)
    {
      GtkAllocation area, room;
      gtk_widget_get_allocation (widget, &area);
      gtk_widget_get_allocation (window, &room);
      gint x = 0, y = 0;
      if (gtk_widget_translate_coordinates (widget, window, 0, 0, &x, &y)
          && (x < 0 || y < 0 || x + area.width > room.width || y + area.height > room.height))
        outside.push_back (std::string (G_OBJECT_TYPE_NAME (widget)) + " " + gtk_widget_get_name (widget) + " at "
                           + std::to_string (x) + "," + std::to_string (y) + " " + std::to_string (area.width) + "x"
                           + std::to_string (area.height) + " in a window of " + std::to_string (room.width) + "x"
                           + std::to_string (room.height));
    }
  // What scrolls may lie outside on purpose; its scrolled window may not.
  if (GTK_IS_CONTAINER (widget) && !GTK_IS_SCROLLED_WINDOW (widget) && !GTK_IS_VIEWPORT (widget)
      && !GTK_IS_TREE_VIEW (widget) && !GTK_IS_COMBO_BOX (widget))
    for (GtkWidget *child : editor_widgets::children_of (widget))
      collect_outside (child, window, outside);
}

// The widgets of window that lie partly outside it, each with where it is.
inline std::vector<std::string>
widgets_outside (GtkWidget *window)
{
  std::vector<std::string> outside;
  collect_outside (window, window, outside);
  return outside;
}

inline void
collect_texts (GtkWidget *widget, std::vector<std::string> &texts)
{
  if (!gtk_widget_get_mapped (widget))
    return;
  if (GTK_IS_LABEL (widget))
    texts.push_back (gtk_label_get_text (GTK_LABEL (widget)));
  GtkTreeModel *entries = GTK_IS_COMBO_BOX (widget) ? gtk_combo_box_get_model (GTK_COMBO_BOX (widget)) : nullptr;
  if (entries && gtk_tree_model_get_column_type (entries, 0) == G_TYPE_STRING)
    for (const std::string &text : editor_widgets::model_texts (entries))
      texts.push_back (text);
  if (gchar_ptr tooltip { gtk_widget_get_tooltip_text (widget) })
    texts.push_back (tooltip.get ());
  if (GTK_IS_CONTAINER (widget) && !GTK_IS_COMBO_BOX (widget))
    for_each_child (widget, [&texts] (GtkWidget *child) { collect_texts (child, texts); });
}

// The texts window shows (its title, labels, combo box entries, tooltips) that
// are Zorv's English messages although the language has them translated.
inline std::vector<std::string>
english_texts (GtkWidget *window)
{
  std::vector<std::string> texts;
  if (GTK_IS_WINDOW (window) && gtk_window_get_title (GTK_WINDOW (window)))
    texts.push_back (gtk_window_get_title (GTK_WINDOW (window)));
  collect_texts (window, texts);
  std::vector<std::string> english;
  for (std::string text : texts)
    {
      // The code adds the colon of a field's label.
      while (!text.empty () && (text.back () == ':' || text.back () == ' '))
        text.pop_back ();
      if (!text.empty () && text != dgettext (ZORV_GETTEXT_DOMAIN, text.c_str ()))
        english.push_back (text);
    }
  return english;
}

// The three checks at once, each finding named with what.
inline void
expect_whole_and_translated (GtkWidget *window, const std::string &what)
{
  for (const std::string &text : cut_texts (window))
    ADD_FAILURE () << what << ": cut off: " << text;
  for (const std::string &widget : widgets_outside (window))
    ADD_FAILURE () << what << ": outside its window: " << widget;
  for (const std::string &text : english_texts (window))
    ADD_FAILURE () << what << ": left in English: " << text;
}

} // namespace room

// Writes the whole screen to the build folder as name, to look at.
inline void
take_screenshot (const std::string &name)
{
  gdk_window_process_all_updates ();
  gdk_flush ();
  const std::string command = "import -window root '" ZORV_BINARY_DIR "/" + name + "'";
  gint status = -1;
  ASSERT_TRUE (g_spawn_command_line_sync (command.c_str (), nullptr, nullptr, &status, nullptr));
  EXPECT_EQ (status, 0);
}

inline std::string
menu_item_label (GtkWidget *item)
{
  if (GTK_IS_SEPARATOR_MENU_ITEM (item))
    return "-";
  const gchar *label = gtk_menu_item_get_label (GTK_MENU_ITEM (item));
  return label ? label : "";
}

using editor_widgets::children_of;

inline std::vector<std::string>
menu_labels (GtkWidget *menu)
{
  std::vector<std::string> labels;
  for (GtkWidget *item : children_of (menu))
    labels.push_back (menu_item_label (item));
  return labels;
}

// Activates the item of menu with that label, as a click on it would.
inline void
activate_menu_item (GtkWidget *menu, const std::string &label)
{
  for (GtkWidget *item : children_of (menu))
    if (menu_item_label (item) == label)
      {
        gtk_menu_item_activate (GTK_MENU_ITEM (item));
        return;
      }
  ADD_FAILURE () << "no menu item " << label;
}

// The paths the file view shows, top to bottom.
inline std::vector<std::string>
view_rows ()
{
  return editor_widgets::model_texts (gtk_tree_view_get_model (GTK_TREE_VIEW (win ().treeview_files)));
}

// Selects exactly the rows at these indexes, as clicks in the list would.
inline void
select_rows (const std::vector<int> &indexes)
{
  GtkTreeSelection *selection = gtk_tree_view_get_selection (GTK_TREE_VIEW (win ().treeview_files));
  gtk_tree_selection_unselect_all (selection);
  for (int index : indexes)
    {
      GtkTreePath *path = gtk_tree_path_new_from_indices (index, -1);
      gtk_tree_selection_select_path (selection, path);
      gtk_tree_path_free (path);
    }
}

// Clicks the row at index of the file list with the pointer, as a user would:
// the click replaces the selection by that row.
inline void
click_row (int index)
{
  GtkTreeView *view = GTK_TREE_VIEW (win ().treeview_files);
  GtkTreePath *path = gtk_tree_path_new_from_indices (index, -1);
  gtk_tree_view_scroll_to_cell (view, path, nullptr, FALSE, 0, 0);
  GdkRectangle cell;
  gtk_tree_view_get_cell_area (view, path, gtk_tree_view_get_column (view, 0), &cell);
  gtk_tree_path_free (path);
  gint x = 0, y = 0;
  gdk_window_get_origin (gtk_tree_view_get_bin_window (view), &x, &y);
  xdotool ({ "mousemove", std::to_string (x + 10), std::to_string (y + cell.y + cell.height / 2), "click", "1" });
}

inline std::string
output_folder_label ()
{
  return gtk_label_get_text (GTK_LABEL (gtk_bin_get_child (GTK_BIN (win ().button_outfolder))));
}

// The folder the one open file chooser shows; "" while it has none.
inline std::string
chooser_folder ()
{
  const auto choosers = open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG);
  if (choosers.size () != 1)
    return "";
  gchar *folder = gtk_file_chooser_get_current_folder (GTK_FILE_CHOOSER (choosers.front ()));
  std::string result = folder ? folder : "";
  g_free (folder);
  return result;
}

inline std::string
tooltip_of (GtkWidget *widget)
{
  gchar *text = gtk_widget_get_tooltip_text (widget);
  std::string result = text ? text : "";
  g_free (text);
  return result;
}

} // namespace window_script
