// The folder scan that fills the input list, shared by the window and the
// headless command.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// A folder's device and inode: the same folder by every path and link to it.
struct folder_id
{
  dev_t device;
  ino_t inode;
  bool operator< (const folder_id &other) const
  {
    return device != other.device ? device < other.device : inode < other.inode;
  }
  bool operator== (const folder_id &other) const { return device == other.device && inode == other.inode; }
  bool operator!= (const folder_id &other) const { return !(*this == other); }
};
// nullopt when folder is no folder (following links).
std::optional<folder_id> folder_identity (const std::string &folder);

// Whether the scan takes a file of this name: an image by its extension, and no
// output on its way (a temporary).
bool scan_takes_name (const char *name);

// Appends to files the images found in folder (and, when recursive, in its
// subfolders, following links but reading each folder once), in the byte order
// of their paths, whatever order the file system lists them in, and skipping
// paths already in files and special files. A subfolder that is output_folder
// (by any path) is not entered: the outputs of an earlier run are no inputs.
// Folders that cannot be read go to unreadable; false when there was any.
bool scan_input_folder (const std::string &folder, bool recursive, std::vector<std::string> &files,
                        std::vector<std::string> &unreadable, const std::string &output_folder = "");

// Whether path lies below folder (at any depth, through any links on the way).
bool lies_below (const std::string &path, const folder_id &folder);
