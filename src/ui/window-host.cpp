/*
 * Passes the engine's progress_host calls on to the main window's own functions, except the
 * overwrite question, which runs its own dialog and blocks until it is answered. The host keeps
 * only a reference, so the window must outlive it.
 */
#include "ui/window-host.hpp"

#include "ui/main-window.hpp"
#include "ui/widgets.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>

bool
window_batch_host::ask_overwrite (const std::string &output_name, bool &always_apply)
{
  const std::string name = display_name (comp_get_filename (output_name.c_str ()));
  const std::string question = printf_string (_("File %s already exists, overwrite it?"), name.c_str ());
  // The "%s" keeps a percent sign in a file name from being read as a format.
  GtkWidget *dialog = gtk_message_dialog_new (window_.window ? GTK_WINDOW (window_.window) : nullptr,
                                              GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                              "%s", question.c_str ());
  // Under the question rather than in the button row, where it would give the
  // Yes and No buttons its width.
  GtkWidget *check_always = gtk_check_button_new_with_label (_("Always apply this decision"));
  pack (gtk_message_dialog_get_message_area (GTK_MESSAGE_DIALOG (dialog)), check_always);
  // gtk_dialog_run shows the dialog but not children added to it.
  gtk_widget_show (check_always);
  gtk_dialog_add_buttons (GTK_DIALOG (dialog), GTK_STOCK_YES, GTK_RESPONSE_YES, GTK_STOCK_NO, GTK_RESPONSE_NO,
                          nullptr);
  gtk_window_set_title (GTK_WINDOW (dialog), _("Overwrite?"));

  const gint response = gtk_dialog_run (GTK_DIALOG (dialog));
  // Read before the destroy, which takes the check button with it, and set whatever the answer.
  always_apply = toggled (check_always);
  gtk_widget_destroy (dialog);
  // Closing the dialog counts as No.
  return response == GTK_RESPONSE_YES;
}


void
window_batch_host::set_busy (bool busy)
{
  if (busy)
    zorv_set_busy (window_, TRUE);
  else
    zorv_batch_ended (window_);
}

void
window_batch_host::progress (const char *text, double fraction)
{
  zorv_progress_bar_set (window_, text, fraction);
}

void
window_batch_host::show_error (const std::string &message)
{
  zorv_show_error_dialog (message.c_str (), window_.window);
}
