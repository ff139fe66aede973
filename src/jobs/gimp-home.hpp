// Where a run's GIMPs live: private homes (never the user's profile) copied
// from one template, their environment, and the run's work folder with its lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The path of gimp-console.
std::string gimp_console ();

// The environment of a private home below root: HOME, the XDG folders and
// GIMP2_DIRECTORY; display empty for none. A lean home's GIMP also gets the
// GEGL modules its core uses (GEGL_PATH).
std::vector<std::string> gimp_environment (const std::string &root, const std::string &display, bool lean = false);

// Where the homes below are kept: a folder of the user's cache.
std::string template_cache ();

// A GIMP home with Zorv registered, made by GIMP's first start and kept in
// cache (or below work when the cache cannot hold it) for later runs with the
// same build of the plug-in; those kept for other builds go an hour after
// their last use.
std::string home_template (const std::string &gimp, const std::string &plugin_folder, const std::string &work,
                           const std::string &cache = template_cache ());

// A lean GIMP home, made once from the template full and kept beside it: no
// Script-Fu and no filter plug-ins, only GIMP's file plug-ins (but the raw
// developers') and Zorv, whose calls its batch interpreter runs
// (jobs/call-file); its core loads no GEGL module of a file format or a video
// device. Nothing when it could not be made or did not start and run Zorv's
// batch; then it is not tried again until the plug-in changes.
std::optional<std::string> lean_home_template (const std::string &gimp, const std::string &plugin_folder,
                                               const std::string &full, const std::string &work,
                                               const std::string &cache = template_cache ());

// Whether a lean home holds GIMP's plug-in of this folder name.
bool lean_home_takes_plug_in (const std::string &name);
// Whether a lean home's core loads the GEGL module of this file name.
bool lean_home_takes_gegl_module (const std::string &name);

// A private home in folder, copied from the template home, with the plug-in of
// plugin_folder linked in; its profile is folder/profile. A lean one gets the
// GEGL modules its core loads too, from the system's folder of them as it is now.
void make_private_home (const std::string &home, const std::string &folder, const std::string &plugin_folder,
                        bool lean = false);

// A new work folder for a run in parent (the temporary folder), holding a lock
// file that the run keeps locked (work_lock_fd) until it ends, however it ends.
// Folders of earlier runs that are gone (killed, say) are removed first.
std::string make_work_folder (const std::string &parent);
