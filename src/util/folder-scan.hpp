// The folder scan that fills the input list, shared by the window and the
// headless command.
#pragma once

#include <string>
#include <vector>

// Appends to files the images found in folder (and, when recursive, in its
// subfolders, following links but reading each folder once), in the byte order
// of their paths, whatever order the file system lists them in, and skipping
// paths already in files and special files. Folders that cannot be read go to
// unreadable; false when there was any.
bool scan_input_folder (const std::string &folder, bool recursive, std::vector<std::string> &files,
                        std::vector<std::string> &unreadable);
