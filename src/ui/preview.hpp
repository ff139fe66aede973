// The preview of the selected input file before and after the set.
#pragma once

#include <gtk/gtk.h>

// The "clicked" handler of the preview button; data is the main window.
void show_preview (GtkButton *, gpointer data);
