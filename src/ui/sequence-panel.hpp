// The sequence panel of the main window.
#pragma once

#include "ui/main-window.hpp"

// One button per step, then the add button.
void zorv_refresh_sequence_panel (main_window &w);

void build_sequence_frame (main_window &w);
// The add-step menu (with the set-file items) and the step menu.
void build_step_menus (main_window &w);

// Moves the clicked step one place to the left (-1) or right (+1); nothing at
// the ends.
void move_clicked_manipulation (main_window &w, int offset);
// What the engine does with a step whatever its place in the set; nullptr for
// the kinds that act where they stand.
const char *fixed_order_note (gint32 kind);
