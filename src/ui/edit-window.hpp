// The modal window in which one step's settings are edited by its kind's editor.
#pragma once

#include "ui/main-window.hpp"

// Opens the window on step and returns once it is closed. OK writes the editor's
// values into the step's settings. Cancel removes a step that was just added
// (adding) and leaves an existing one as it was; closing the window otherwise,
// Escape included, keeps the step as it was.
// The window is w's, and step one of w's set.
void zorv_open_editwindow (main_window &w, manipulation &step, bool adding);
