// Small helpers the window's files share.
#include "ui/widgets.hpp"

#include "icons/icons.hpp"
#include "model/steps.hpp"
#include "util/strings.hpp"

// Takes the list GTK returns and frees it.
std::vector<std::string>
take_filenames (GSList *names)
{
  std::vector<std::string> result;
  for (GSList *item = names; item; item = item->next)
    {
      result.emplace_back (static_cast<const gchar *> (item->data));
      // The strings are copied into result first, because each one belongs to the list and is
      // freed here; g_slist_free then releases only the nodes. A null list gives an empty vector.
      g_free (item->data);
    }
  g_slist_free (names);
  return result;
}

void
popup_menu (GtkWidget *menu)
{
  // Null position arguments put the menu at the pointer; button 0 means no mouse press opened it.
  gtk_menu_popup (GTK_MENU (menu), nullptr, nullptr, nullptr, nullptr, 0, 0);
}

GtkWidget *
menu_append_item (GtkWidget *menu, const char *label, GCallback handler, gpointer data)
{
  GtkWidget *item = gtk_menu_item_new_with_label (label);
  // With a null handler the item is only appended. It isn't shown here either, so that is left to
  // the caller.
  if (handler)
    g_signal_connect (item, "activate", handler, data);
  gtk_menu_shell_append (GTK_MENU_SHELL (menu), item);
  return item;
}

const GdkPixdata &
step_icon (gint32 kind)
{
  switch (kind)
    {
    case MANIP_RESIZE: return pixdata_resize;
    case MANIP_CROP: return pixdata_crop;
    case MANIP_FLIPROTATE: return pixdata_rotate;
    case MANIP_COLOR: return pixdata_color;
    case MANIP_SHARPBLUR: return pixdata_sharp;
    case MANIP_WATERMARK: return pixdata_watermark;
    case MANIP_CHANGEFORMAT: return pixdata_changeformat;
    case MANIP_RENAME: return pixdata_rename;
    // A new kind without a case of its own ends up here silently.
    default: return pixdata_userdef;
    }
}

std::vector<GtkWidget *>
child_widgets (GtkWidget *container)
{
  std::vector<GtkWidget *> children;
  GList *list = gtk_container_get_children (GTK_CONTAINER (container));
  for (GList *item = list; item; item = item->next)
    children.push_back (GTK_WIDGET (item->data));
  // Only the list nodes are freed; the widgets still belong to the container.
  g_list_free (list);
  return children;
}
