// The preview of the selected input file before and after the set.
#pragma once

#include <gtk/gtk.h>

void show_preview (GtkButton *, gpointer);
