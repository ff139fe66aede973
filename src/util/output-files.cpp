#include "util/output-files.hpp"

#include <glib/gstdio.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const char temporary_prefix[] = ".zorv-";
constexpr size_t token_length = 6;
// The longest file name Linux file systems take, in bytes.
constexpr size_t name_max = NAME_MAX;

bool
is_token_char (char c)
{
  return g_ascii_isalnum (c);
}

std::string
random_token ()
{
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string token;
  for (size_t i = 0; i < token_length; i++)
    token += alphabet[g_random_int_range (0, sizeof alphabet - 1)];
  return token;
}

// A killed run's process may linger as a zombie where no one reaps it (the
// first process of a container often does not): that one has ended too.
bool
owner_has_ended (long owner)
{
  if (owner == static_cast<long> (getpid ()))
    return true;
  if (kill (static_cast<pid_t> (owner), 0) == -1 && errno == ESRCH)
    return true;
  gchar *stat = nullptr;
  if (!g_file_get_contents (("/proc/" + std::to_string (owner) + "/stat").c_str (), &stat, nullptr, nullptr))
    return false;
  // "PID (NAME) STATE ...", where NAME may hold anything, ")" too.
  const char *end_of_name = std::strrchr (stat, ')');
  const bool dead = end_of_name && (end_of_name[1] == ' ') && (end_of_name[2] == 'Z' || end_of_name[2] == 'X');
  g_free (stat);
  return dead;
}

} // namespace

std::string
temporary_output_name (const std::string &output_name, long owner, const std::string &token)
{
  const std::string prefix = temporary_prefix + std::to_string (owner) + "-" + token + "-";
  size_t start = 0;
  if (prefix.size () + output_name.size () > name_max)
    start = prefix.size () + output_name.size () - name_max;
  // Never start inside a UTF-8 sequence.
  while (start < output_name.size () && (static_cast<unsigned char> (output_name[start]) & 0xC0) == 0x80)
    start++;
  return prefix + output_name.substr (start);
}

std::optional<long>
temporary_output_owner (const std::string &file_name)
{
  const size_t prefix_length = sizeof temporary_prefix - 1;
  if (file_name.compare (0, prefix_length, temporary_prefix) != 0)
    return std::nullopt;
  size_t i = prefix_length;
  long owner = 0;
  for (; i < file_name.size () && g_ascii_isdigit (file_name[i]); i++)
    {
      if (owner > (LONG_MAX - 9) / 10)
        return std::nullopt;
      owner = owner * 10 + (file_name[i] - '0');
    }
  if (i == prefix_length || owner <= 0 || i >= file_name.size () || file_name[i] != '-')
    return std::nullopt;
  i++;
  for (size_t k = 0; k < token_length; k++, i++)
    if (i >= file_name.size () || !is_token_char (file_name[i]))
      return std::nullopt;
  if (i + 1 >= file_name.size () || file_name[i] != '-')
    return std::nullopt;
  return owner;
}

temporary_output
make_temporary_output (const std::string &folder, const std::string &output_name)
{
  temporary_output made;
  const std::string prefix = folder.empty () || folder.back () == '/' ? folder : folder + "/";
  // A name taken by a file of another run is tried again with another token.
  for (int attempt = 0; attempt < 20; attempt++)
    {
      const std::string name = temporary_output_name (output_name, getpid (), random_token ());
      const std::string path = prefix + name;
      const int fd = g_open (path.c_str (), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0)
        {
          close (fd);
          made.path = path;
          made.name = name;
          return made;
        }
      if (errno != EEXIST)
        {
          made.error = errno;
          return made;
        }
    }
  made.error = EEXIST;
  return made;
}

int
remove_left_temporaries (const std::string &folder)
{
  GDir *dir = g_dir_open (folder.c_str (), 0, nullptr);
  if (!dir)
    return 0;
  const std::string prefix = folder.empty () || folder.back () == '/' ? folder : folder + "/";
  int removed = 0;
  while (const gchar *name = g_dir_read_name (dir))
    {
      const auto owner = temporary_output_owner (name);
      if (!owner || !owner_has_ended (*owner))
        continue;
      const std::string path = prefix + name;
      struct stat status {};
      if (lstat (path.c_str (), &status) == 0 && S_ISREG (status.st_mode) && g_unlink (path.c_str ()) == 0)
        removed++;
    }
  g_dir_close (dir);
  return removed;
}

bool
disk_ran_full (guint64 blocks_left)
{
  return blocks_left == 0;
}

output_check
check_written_output (const std::string &path)
{
  output_check check;
  struct stat status {};
  if (lstat (path.c_str (), &status) != 0 || !S_ISREG (status.st_mode))
    {
      check.problem = OUTPUT_MISSING;
      return check;
    }
  // A writer that met a full disk may have closed a cut-off file and said
  // nothing; the room left afterwards tells. Root may write into the blocks kept
  // back for it, anyone else only into the free ones.
  struct statvfs disk {};
  if (statvfs (path.c_str (), &disk) == 0
      && disk_ran_full (geteuid () == 0 ? disk.f_bfree : disk.f_bavail))
    {
      check.problem = OUTPUT_DISK_FULL;
      return check;
    }
  if (status.st_size == 0)
    {
      check.problem = OUTPUT_EMPTY;
      return check;
    }
  // Only a file on the disk may take the final name: a crash after the rename must
  // not leave it empty.
  const int fd = g_open (path.c_str (), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0 || fsync (fd) != 0)
    {
      check.error = errno;
      check.problem = check.error == ENOSPC || check.error == EDQUOT ? OUTPUT_DISK_FULL : OUTPUT_NOT_STORED;
    }
  if (fd >= 0)
    close (fd);
  return check;
}

int
folder_write_error (const std::string &folder)
{
  const temporary_output probe = make_temporary_output (folder, "write-test");
  if (probe.error != 0)
    return probe.error;
  g_unlink (probe.path.c_str ());
  return 0;
}
