// Saving the set to a set file and loading it back.
#pragma once

#include <gtk/gtk.h>

// Without the choosers; both report failures in a message box.
// save_set_to_file appends ".zorv" unless path already ends with it.
void save_set_to_file (const char *path);
void load_set_from_file (const char *path);

// The choosers behind "Load set..." and "Save this set...".
void load_set (GtkMenuItem *, gpointer);
void save_set (GtkMenuItem *, gpointer);
