// The sequence panel of the main window.
#pragma once

// One button per step, then the add button.
void zorv_refresh_sequence_panel ();

void build_sequence_frame ();
// The add-step menu (with the set-file items) and the step menu.
void build_step_menus ();
// Forgets the widgets and the clicked step of a destroyed window.
void sequence_panel_reset ();
