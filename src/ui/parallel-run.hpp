// Apply with "Use all processor cores": the planned batch runs in headless
// GIMPs side by side (jobs/headless-run), as zorv-batch runs it, while the
// window stays responsive. The GIMPs' reports become the engine's events for
// the window's host, so the bar and the error boxes follow the files as they
// finish, and their consoles go to this plug-in's console.
#pragma once

#include "engine/engine.hpp"
#include "jobs/headless-run.hpp"

#include <gtk/gtk.h>

#include <string>

// What to do with outputs that exist already, asked once before any file.
enum existing_outputs_answer
{
  EXISTING_OVERWRITE_ALL,
  EXISTING_SKIP_ALL,
  EXISTING_CANCEL,
};

// Starts the run of options, whose set is the set file text set_text, within
// limits (zorv-batch's defaults unless given others); the events go to host, the
// question about existing outputs and the error boxes are parented to parent,
// the main window whose bar follows the files. False when no run started: one is
// going, the user cancelled, or the GIMPs could not start (said in an error box).
// plugin_folder holds the plug-in executable zorv the GIMPs run; empty for the
// folder of this process's own executable.
bool zorv_start_parallel_batch (batch_host &host, const batch_options &options, const std::string &set_text,
                                GtkWidget *parent, const run_limits &limits = {},
                                const std::string &plugin_folder = {});
// Stop: no GIMP takes another file; the run ends after the files in progress.
void zorv_stop_parallel_batch ();
// For a window that closes: stops the run and waits for the files in progress.
void zorv_finish_parallel_batch ();
// The GIMPs of a run stay up after it and serve the next Apply when they can
// (else they end and new ones start), until serving_idle_seconds pass without
// one or this ends them: the window closes. Whatever ends the window's process,
// they end with it (jobs/process).
void zorv_end_resident_gimps ();
