// What the window remembers between sessions, whatever set it edits: a key file
// of Zorv's own in the user's GIMP folder. No set file reads or writes it.
#pragma once

#include <string>

struct window_preferences
{
  // Every load and save through GIMP's file procedures (batch_options::gimp_codecs).
  bool gimp_codecs = false;
};

// The key file: "zorvrc" in the user's GIMP folder.
std::string window_preferences_path ();

// The preferences the file at path holds; the defaults for what it lacks, and
// all of them when it is missing, no regular file or no key file.
window_preferences read_window_preferences (const std::string &path);

// Writes preferences into the file at path, keeping whatever else it holds; the
// file is replaced whole, never left half-written. "" when it was written, else why not.
std::string write_window_preferences (const std::string &path, const window_preferences &preferences);
