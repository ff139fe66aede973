// Writing an output so that no broken file ever stands under its final name: the
// file is written under a temporary name in its own folder, checked, and only
// then renamed onto the final name. Output folders may be shared by runs on
// several machines and in several containers, so a temporary's name tells who
// writes it, and its writer holds a lock file beside it while it lives: the
// next run into the folder removes only temporaries whose writer is provably gone.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

// Who writes a temporary. A process id means something only in its own process
// id namespace of its own kernel; the boot id tells one kernel from every other
// (other machines, this one before a restart), which containers on one kernel
// share. The host name is for people reading the folder.
struct writer_identity
{
  long pid = 0;
  std::string boot;             // 16 hex digits; all zeros when it can't be read
  std::string pid_namespace;    // decimal; "0" when it can't be read
  std::string host;             // letters, digits and "_" only, at most 32
};
// This process.
writer_identity this_writer ();

// The temporary name of output_name: ".zorv-PID-TOKEN.BOOT.NAMESPACE.HOST-"
// followed by output_name, so that it keeps every extension of the real name (GIMP
// picks the saver by it). A name too long for the file system loses bytes from
// its start, never from its extensions, and is cut only between characters.
std::string temporary_output_name (const std::string &output_name, const writer_identity &writer,
                                   const std::string &token);
// The name of the lock file its writer holds while the temporaries of token live:
// ".zorv-PID-TOKEN.BOOT.NAMESPACE.HOST.lock".
std::string temporary_lock_name (const writer_identity &writer, const std::string &token);

// What a Zorv temporary's name says. Names of the older shape
// ".zorv-PID-TOKEN-NAME" carry only the process id (locked is false).
struct temporary_name
{
  writer_identity writer;
  std::string token;
  bool locked = false;          // its writer holds a lock file
  bool lock_file = false;       // the name of that lock file itself
};
// nullopt when file_name is no name of a Zorv temporary or lock file.
std::optional<temporary_name> parse_temporary_name (const std::string &file_name);
bool is_temporary_name (const std::string &file_name);

// What a sweep found of a temporary's lock file.
enum class lock_state
{
  HELD,         // its writer holds it
  FREE,         // the sweep could take it
  MISSING,      // there is none
  UNKNOWN,      // it can't be opened for writing, or the file system keeps no locks
};
// Whether the writer of a temporary is provably gone, from its lock and, for a
// writer of this kernel and process id namespace, pid_ended (its process has
// ended, or is the asking one, whose run writes nothing while it asks). A held
// lock always keeps it. Older names only the ended process of their id removes.
bool writer_is_gone (const temporary_name &name, lock_state lock, const writer_identity &here, bool pid_ended);

// A folder held open, so that what goes into it stays in it even when a folder
// on its path is replaced by a symbolic link meanwhile.
class open_folder
{
public:
  open_folder () = default;
  open_folder (int fd, std::string path) : fd_ (fd), path_ (std::move (path)) {}
  open_folder (open_folder &&other) noexcept;
  open_folder &operator= (open_folder &&other) noexcept;
  open_folder (const open_folder &) = delete;
  open_folder &operator= (const open_folder &) = delete;
  ~open_folder ();

  int fd () const { return fd_; }
  // Its path with a trailing "/".
  const std::string &path () const { return path_; }
  bool is_open () const { return fd_ >= 0; }

private:
  int fd_ = -1;
  std::string path_;
};

// output_folder/relative (relative: names separated and ended by "/", or empty),
// opened and, with make_missing, the missing folders made one by one below
// output_folder, none entered through a symbolic link. error is the errno of a
// failure; link is the path of a link met where a folder should be (the folder is
// then not open).
struct output_subfolder
{
  open_folder folder;
  int error = 0;
  std::string link;
};
output_subfolder open_output_subfolder (const std::string &output_folder, const std::string &relative,
                                        bool make_missing = true);
// folder itself, opened (following links: the user named it).
output_subfolder open_output_folder (const std::string &folder);

// How publishing a temporary ended.
enum class publish_result
{
  PUBLISHED,
  EXISTS,       // a file appeared under the final name, which was not to be replaced
  FAILED,
};

// A temporary made empty for output_name in an open folder, with its lock file
// held; whatever is left of both goes when it is destroyed. error is the errno
// when none could be made.
class temporary_output
{
public:
  temporary_output (const open_folder &folder, const std::string &output_name);
  temporary_output (const temporary_output &) = delete;
  temporary_output &operator= (const temporary_output &) = delete;
  ~temporary_output ();

  int error () const { return error_; }
  const std::string &name () const { return name_; }
  const std::string &path () const { return path_; }
  // Renames the temporary onto final_name, over a file there only when replace
  // is set; the folder is flushed to the disk afterwards. On FAILED, the errno
  // is in error ().
  publish_result publish (const std::string &final_name, bool replace);

private:
  const open_folder &folder_;
  std::string name_, path_, lock_name_;
  int lock_fd_ = -1;
  int error_ = 0;
  bool published_ = false;
};

// Removes the temporaries in folder whose writer is provably gone, and their lock
// files; returns how many temporaries went.
int remove_left_temporaries (const open_folder &folder);
int remove_left_temporaries (const std::string &folder);

// Whether a file system with that many blocks left for the caller ran full.
bool disk_ran_full (guint64 blocks_left);

// What the check of a written temporary found.
enum output_problem
{
  OUTPUT_GOOD,
  OUTPUT_MISSING,       // nothing, or no regular file, under the name
  OUTPUT_EMPTY,
  OUTPUT_DISK_FULL,     // the folder's file system has no room left: the file may be cut off
  OUTPUT_NOT_STORED,    // the file could not be flushed to the disk (error holds errno)
};
struct output_check
{
  output_problem problem = OUTPUT_GOOD;
  int error = 0;
};
// Checks the file name in folder, which its writer has closed, and flushes it to
// the disk.
output_check check_written_output (const open_folder &folder, const std::string &name);

// Whether the folder takes new files: a temporary is made there and removed.
// 0, or the errno of the failure.
int folder_write_error (const std::string &folder);
