// Saving the set to a file and loading it back, with their choosers.
#include "ui/setfile-dialogs.hpp"

#include "model/setfile.hpp"
#include "ui/main-window.hpp"
#include "ui/sequence-panel.hpp"
#include "ui/widgets.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>

#include <optional>

// Set files.

static GtkFileFilter *
set_file_filter ()
{
  GtkFileFilter *filter = gtk_file_filter_new ();
  gtk_file_filter_set_name (filter, "ZORV manipulations set (*.zorv)");
  gtk_file_filter_add_pattern (filter, "*.zorv");
  return filter;
}

void
save_set_to_file (const char *path)
{
  if (!path)
    return;
  std::string target = path;
  if (!g_str_has_suffix (path, ".zorv"))
    target += ".zorv";
  if (!zorv_serialize_to_file (target.c_str ()))
    zorv_show_error_dialog (printf_string (_("The manipulations set could not be saved to \"%s\"."), target.c_str ()).c_str (),
                            zorv_window_main);
}

void
load_set_from_file (const char *path)
{
  if (path && zorv_deserialize_from_file (path))
    zorv_refresh_sequence_panel ();
  else
    zorv_show_error_dialog (_("An error occurred when importing a saved batch file :("), zorv_window_main);
}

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

void
load_set (GtkMenuItem *, gpointer)
{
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
  gtk_widget_destroy (chooser);
  if (path)
    load_set_from_file (path->c_str ());
}

void
save_set (GtkMenuItem *, gpointer)
{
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

