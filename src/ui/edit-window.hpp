// The modal window in which one step's settings are edited by its kind's editor.
#pragma once

#include "model/steps.hpp"

// Opens the window on step and returns once it is closed. OK writes the editor's
// values into the step's settings. Cancel removes a step that was just added
// (adding) and leaves an existing one as it was; closing the window otherwise,
// Escape included, keeps the step as it was.
void zorv_open_editwindow (manipulation &step, bool adding);
