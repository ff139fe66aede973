// Where a run's GIMPs live: private homes (never the user's profile) copied
// from one template, their environment, and the run's work folder with its lock.
#pragma once

#include <string>
#include <vector>

// The path of gimp-console.
std::string gimp_console ();

// The environment of a private home below root: HOME, the XDG folders and
// GIMP2_DIRECTORY; display empty for none.
std::vector<std::string> gimp_environment (const std::string &root, const std::string &display);

// A GIMP home with Zorv registered, made by GIMP's first start and kept in the
// user's cache (or below work when the cache cannot hold it) for later runs.
std::string home_template (const std::string &gimp, const std::string &plugin_folder, const std::string &work);

// A private home in folder, copied from the template home, with the plug-in of
// plugin_folder linked in; its profile is folder/profile.
void make_private_home (const std::string &home, const std::string &folder, const std::string &plugin_folder);

// A new work folder for a run in parent (the temporary folder), holding a lock
// file that the run keeps locked (work_lock_fd) until it ends, however it ends.
// Folders of earlier runs that are gone (killed, say) are removed first.
std::string make_work_folder (const std::string &parent);
