// Saving the set to a file and loading it back, with their choosers.
#include "ui/setfile-dialogs.hpp"

#include "model/setfile.hpp"
#include "ui/main-window.hpp"
#include "ui/sequence-panel.hpp"
#include "ui/widgets.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <optional>

// Set files.

static GtkFileFilter *
set_file_filter ()
{
  // The filter starts with a floating reference, which the chooser takes over when it is added, so
  // callers don't unref it.
  GtkFileFilter *filter = gtk_file_filter_new ();
  gtk_file_filter_set_name (filter, "ZORV manipulations set (*.zorv)");
  gtk_file_filter_add_pattern (filter, "*.zorv");
  return filter;
}

void
save_set_to_file (main_window &w, const char *path)
{
  if (!path)
    return;
  std::string target = path;
  // "photos" becomes "photos.zorv" and "photos.zorv" stays. The test minds case, so "photos.ZORV"
  // becomes "photos.ZORV.zorv".
  if (!g_str_has_suffix (path, ".zorv"))
    target += ".zorv";
  if (!zorv_serialize_to_file (w.set, target.c_str ()))
    zorv_show_error_dialog (printf_string (_("The manipulations set could not be saved to \"%s\"."), target.c_str ()).c_str (),
                            w.window);
}

// The reader's findings, one a line: why the set was refused, then what it left out.
static std::string
read_problems (const set_read_report &report)
{
  // A line break goes in only when there is text before it: with no refusal and the warnings a and
  // b, the result is a, a break, then b, with no empty first line.
  std::string text = report.refusal;
  for (const std::string &warning : report.warnings)
    text += (text.empty () ? "" : "\n") + warning;
  return text;
}

// One message box with a short text above and the reader's findings below, in
// an area that scrolls when there are many.
static void
show_load_box (main_window &w, GtkMessageType type, const char *text, const std::string &problems)
{
  // The text is passed through "%s", so a percent sign in it is not taken for a format.
  GtkWidget *dialog = gtk_message_dialog_new (w.window ? GTK_WINDOW (w.window) : nullptr,
                                              GtkDialogFlags (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                              GTK_BUTTONS_OK, "%s", text);
  if (!problems.empty ())
    {
      // The findings may hold bytes that are not UTF-8, which a GTK label can't show; this
      // replaces them.
      gchar_ptr valid (g_utf8_make_valid (problems.c_str (), -1));
      GtkWidget *label = gtk_label_new (valid.get ());
      gtk_misc_set_alignment (GTK_MISC (label), 0.0, 0.0);
      gtk_label_set_selectable (GTK_LABEL (label), TRUE);
      GtkRequisition size;
      // Measured before the label goes into the scrolled window, whose own size request does not
      // follow its content when both scroll bars are automatic.
      gtk_widget_size_request (label, &size);
      GtkWidget *scroll = gtk_scrolled_window_new (nullptr, nullptr);
      gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
      gtk_scrolled_window_add_with_viewport (GTK_SCROLLED_WINDOW (scroll), label);
      gtk_viewport_set_shadow_type (GTK_VIEWPORT (gtk_bin_get_child (GTK_BIN (scroll))), GTK_SHADOW_NONE);
      // Room for the lines up to a size that leaves the box on the screen.
      gtk_widget_set_size_request (scroll, std::min (size.width + 24, 560), std::min (size.height + 24, 240));
      pack (gtk_message_dialog_get_message_area (GTK_MESSAGE_DIALOG (dialog)), scroll);
      // gtk_dialog_run shows the dialog but not widgets added to it, so the area needs its own
      // call.
      gtk_widget_show_all (scroll);
    }
  gtk_dialog_run (GTK_DIALOG (dialog));
  gtk_widget_destroy (dialog);
}

void
load_set_from_file (main_window &w, const char *path)
{
  // Stays as constructed when path is null, since the reader is then not called.
  set_read_report report;
  // A refused set leaves the window's set as it was.
  if (!path || !zorv_read_set_file (path, w.set, gimp_procedure_checks (), &report))
    {
      show_load_box (w, GTK_MESSAGE_ERROR, _("An error occurred when importing a saved batch file :("),
                     read_problems (report));
      return;
    }
  // Done before the warning box runs its loop: the row's buttons and clicked_man point at steps of
  // the set that was just replaced.
  zorv_refresh_sequence_panel (w);
  if (!report.warnings.empty ())
    show_load_box (w, GTK_MESSAGE_WARNING, _("The set was loaded, but these parts of the file were left out:"),
                   read_problems (report));
}

static bool
confirm_set_replacement (main_window &w)
{
  GtkWidget *dialog = gtk_message_dialog_new (w.window ? GTK_WINDOW (w.window) : nullptr,
                                              GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                              GTK_BUTTONS_YES_NO, "%s",
                                              _("This will overwrite current manipulations set. Continue?"));
  gtk_window_set_title (GTK_WINDOW (dialog), "Continue?");
  // gtk_dialog_run makes the box modal while it runs, so the flag is not needed above. Closing it
  // without an answer counts as No.
  const gint response = gtk_dialog_run (GTK_DIALOG (dialog));
  gtk_widget_destroy (dialog);
  return response == GTK_RESPONSE_YES;
}

void
load_set (GtkMenuItem *, gpointer data)
{
  main_window &w = *static_cast<main_window *> (data);
  // An empty set has nothing to lose, so the question is skipped.
  if (!w.set.empty () && !confirm_set_replacement (w))
    return;
  GtkWidget *chooser = gtk_file_chooser_dialog_new (_("Load set..."), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                    GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple (GTK_FILE_CHOOSER (chooser), FALSE);
  gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (chooser), set_file_filter ());
  // Stays empty when the chooser is cancelled or closed, and then nothing is loaded.
  std::optional<std::string> path;
  if (gtk_dialog_run (GTK_DIALOG (chooser)) == GTK_RESPONSE_ACCEPT)
    path = chooser_filename (chooser);
  // The name is already copied out, and with the chooser gone, a box from the load does not
  // compete with it.
  gtk_widget_destroy (chooser);
  if (path)
    load_set_from_file (w, path->c_str ());
}

void
save_set (GtkMenuItem *, gpointer data)
{
  main_window &w = *static_cast<main_window *> (data);
  // Refused before the chooser opens, so the user doesn't pick a name in vain.
  if (w.set.empty ())
    {
      zorv_show_error_dialog (_("The manipulations set is empty!"), w.window);
      return;
    }
  GtkWidget *chooser = gtk_file_chooser_dialog_new (_("Save this set..."), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                    GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (chooser), set_file_filter ());
  std::optional<std::string> path;
  if (gtk_dialog_run (GTK_DIALOG (chooser)) == GTK_RESPONSE_ACCEPT)
    path = chooser_filename (chooser);
  // path is read from the chooser before this, as the widget can't be asked once destroyed.
  gtk_widget_destroy (chooser);
  // Without a chosen name nothing is written; the suffix is added in save_set_to_file, not here.
  if (path)
    save_set_to_file (w, path->c_str ());
}

