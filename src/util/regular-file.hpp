// Reading files that must be regular files: folders, FIFOs and devices are
// refused before anything is read from them.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

struct file_close
{
  void operator() (FILE *file) const { std::fclose (file); }
};
using file_ptr = std::unique_ptr<FILE, file_close>;

// The opened file, or nullptr when path is no regular file or cannot be opened.
file_ptr open_regular_file (const char *path);
// The whole content of the regular file at path.
std::optional<std::string> read_regular_file (const char *path);
