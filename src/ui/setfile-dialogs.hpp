// Saving the set to a set file and loading it back.
#pragma once

#include "ui/main-window.hpp"

#include <gtk/gtk.h>

// Without the choosers; both report failures in a message box.
// save_set_to_file appends ".zorv" unless path already ends with it.
void save_set_to_file (main_window &w, const char *path);
void load_set_from_file (main_window &w, const char *path);

// The choosers behind "Load set..." and "Save this set..."; data is the main window.
void load_set (GtkMenuItem *, gpointer data);
void save_set (GtkMenuItem *, gpointer data);
