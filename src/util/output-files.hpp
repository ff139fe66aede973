// Writing an output so that no broken file ever stands under its final name: the
// file is written under a temporary name in its own folder, checked, and only
// then renamed onto the final name. Temporaries that a killed run left behind
// are recognised by their names and removed by the next run into the folder.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

// The temporary name of output_name for the process owner: ".zorv-OWNER-TOKEN-"
// followed by output_name, so that it keeps every extension of the real name (GIMP
// picks the saver by it). A name too long for the file system loses bytes from
// its start, never from its extensions, and is cut only between characters.
std::string temporary_output_name (const std::string &output_name, long owner, const std::string &token);
// The process that made the temporary file_name; nullopt when file_name is not
// the name of a Zorv temporary.
std::optional<long> temporary_output_owner (const std::string &file_name);

// A temporary made empty in folder for output_name; error is the errno when none
// could be made (path and name are then empty).
struct temporary_output
{
  std::string path;
  std::string name;
  int error = 0;
};
temporary_output make_temporary_output (const std::string &folder, const std::string &output_name);

// Removes the temporaries in folder whose owner has ended (or is this process,
// whose run is not writing one when it asks); returns how many went.
int remove_left_temporaries (const std::string &folder);

// Whether a file system with that many blocks left for the caller ran full.
bool disk_ran_full (guint64 blocks_left);

// What the check of a written temporary found.
enum output_problem
{
  OUTPUT_GOOD,
  OUTPUT_MISSING,       // nothing, or no regular file, at the path
  OUTPUT_EMPTY,
  OUTPUT_DISK_FULL,     // the folder's file system has no room left: the file may be cut off
  OUTPUT_NOT_STORED,    // the file could not be flushed to the disk (error holds errno)
};
struct output_check
{
  output_problem problem = OUTPUT_GOOD;
  int error = 0;
};
// Checks the file at path, which its writer has closed, and flushes it to the disk.
output_check check_written_output (const std::string &path);

// Whether the folder takes new files: a temporary is made there and removed.
// 0, or the errno of the failure.
int folder_write_error (const std::string &folder);
