// Small helpers the window's files share.
#include "ui/widgets.hpp"

#include "util/strings.hpp"

// Takes the list GTK returns and frees it.
std::vector<std::string>
take_filenames (GSList *names)
{
  std::vector<std::string> result;
  for (GSList *item = names; item; item = item->next)
    {
      result.emplace_back (static_cast<const gchar *> (item->data));
      g_free (item->data);
    }
  g_slist_free (names);
  return result;
}

void
popup_menu (GtkWidget *menu)
{
  gtk_menu_popup (GTK_MENU (menu), nullptr, nullptr, nullptr, nullptr, 0, 0);
}

GtkWidget *
menu_append_item (GtkWidget *menu, const char *label, GCallback handler, gpointer data)
{
  GtkWidget *item = gtk_menu_item_new_with_label (label);
  if (handler)
    g_signal_connect (item, "activate", handler, data);
  gtk_menu_shell_append (GTK_MENU_SHELL (menu), item);
  return item;
}
