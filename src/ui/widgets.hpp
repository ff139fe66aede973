// Small widget and text helpers the window's files share; the packing helpers
// come from the editors, which share them too.
#pragma once

#include "ui/editors/fields.hpp"

#include <gdk-pixbuf/gdk-pixdata.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

// The 32 x 32 icon of a step kind; the other-procedure icon for a value that is no kind.
const GdkPixdata &step_icon (gint32 kind);
// Takes the list GTK returns and frees it.
std::vector<std::string> take_filenames (GSList *names);
void popup_menu (GtkWidget *menu);
// The children of container, in order.
std::vector<GtkWidget *> child_widgets (GtkWidget *container);
GtkWidget *menu_append_item (GtkWidget *menu, const char *label, GCallback handler, gpointer data);
