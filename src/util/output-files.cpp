#include "util/output-files.hpp"

#include <glib/gstdio.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

const char temporary_prefix[] = ".zorv-";
const char lock_suffix[] = ".lock";
constexpr size_t token_length = 6;
constexpr size_t boot_length = 16;
constexpr size_t host_length_max = 32;
constexpr size_t namespace_length_max = 20;
// The longest file name Linux file systems take, in bytes.
constexpr size_t name_max = NAME_MAX;

std::string
random_token ()
{
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string token;
  for (size_t i = 0; i < token_length; i++)
    token += alphabet[g_random_int_range (0, sizeof alphabet - 1)];
  return token;
}

std::string
boot_id ()
{
  gchar *text = nullptr;
  std::string id;
  if (g_file_get_contents ("/proc/sys/kernel/random/boot_id", &text, nullptr, nullptr))
    for (const char *c = text; *c && id.size () < boot_length; c++)
      if (g_ascii_isxdigit (*c))
        id += g_ascii_tolower (*c);
  g_free (text);
  return id.size () == boot_length ? id : std::string (boot_length, '0');
}

// "pid:[4026531836]" gives 4026531836.
std::string
pid_namespace_id ()
{
  char link[64] = {};
  const ssize_t length = readlink ("/proc/self/ns/pid", link, sizeof link - 1);
  std::string id;
  for (ssize_t i = 0; i < length; i++)
    if (g_ascii_isdigit (link[i]) && id.size () < namespace_length_max)
      id += link[i];
  return id.empty () ? "0" : id;
}

std::string
host_name ()
{
  char name[256] = {};
  std::string host;
  if (gethostname (name, sizeof name - 1) == 0)
    for (const char *c = name; *c && host.size () < host_length_max; c++)
      host += g_ascii_isalnum (*c) ? *c : '_';
  return host;
}

std::string
identity_text (const writer_identity &writer, const std::string &token)
{
  return temporary_prefix + std::to_string (writer.pid) + "-" + token + "." + writer.boot + "."
         + writer.pid_namespace + "." + writer.host;
}

bool
same_namespace (const writer_identity &a, const writer_identity &b)
{
  return a.boot == b.boot && a.pid_namespace == b.pid_namespace && a.boot != std::string (boot_length, '0')
         && a.pid_namespace != "0";
}

// A killed run's process may linger as a zombie where no one reaps it (the
// first process of a container often does not): that one has ended too.
bool
process_has_ended (long pid)
{
  if (pid == static_cast<long> (getpid ()))
    return true;
  if (kill (static_cast<pid_t> (pid), 0) == -1 && errno == ESRCH)
    return true;
  gchar *stat = nullptr;
  if (!g_file_get_contents (("/proc/" + std::to_string (pid) + "/stat").c_str (), &stat, nullptr, nullptr))
    return false;
  // "PID (NAME) STATE ...", where NAME may hold anything, ")" too.
  const char *end_of_name = std::strrchr (stat, ')');
  const bool dead = end_of_name && (end_of_name[1] == ' ') && (end_of_name[2] == 'Z' || end_of_name[2] == 'X');
  g_free (stat);
  return dead;
}

bool
is_regular_file (int folder_fd, const std::string &name)
{
  struct stat status {};
  return fstatat (folder_fd, name.c_str (), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (status.st_mode);
}

// Whether name in folder_fd is still the file open as fd: a sweep may have
// removed it between its making and its locking.
bool
still_named (int folder_fd, const std::string &name, int fd)
{
  struct stat named {}, open {};
  return fstatat (folder_fd, name.c_str (), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat (fd, &open) == 0
         && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// An exclusive lock on the whole file, of the open file itself: it conflicts with
// every other open of the file, in this process too, and survives the closing
// of other descriptors of it. 0, or the errno.
int
lock_whole_file (int fd)
{
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl (fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool
is_busy_lock_error (int error)
{
  return error == EAGAIN || error == EACCES;
}

void
close_fd (int &fd)
{
  if (fd >= 0)
    close (fd);
  fd = -1;
}

std::string
with_slash (const std::string &folder)
{
  return folder.empty () || folder.back () == '/' ? folder : folder + "/";
}

} // namespace

writer_identity
this_writer ()
{
  static const writer_identity identity = [] {
    writer_identity made;
    made.boot = boot_id ();
    made.pid_namespace = pid_namespace_id ();
    made.host = host_name ();
    return made;
  }();
  // The process id is read each time: a child made by fork is another writer.
  writer_identity current = identity;
  current.pid = getpid ();
  return current;
}

std::string
temporary_output_name (const std::string &output_name, const writer_identity &writer, const std::string &token)
{
  const std::string prefix = identity_text (writer, token) + "-";
  size_t start = 0;
  if (prefix.size () + output_name.size () > name_max)
    start = prefix.size () + output_name.size () - name_max;
  // Never start inside a UTF-8 sequence.
  while (start < output_name.size () && (static_cast<unsigned char> (output_name[start]) & 0xC0) == 0x80)
    start++;
  return prefix + output_name.substr (start);
}

std::string
temporary_lock_name (const writer_identity &writer, const std::string &token)
{
  return identity_text (writer, token) + lock_suffix;
}

std::optional<temporary_name>
parse_temporary_name (const std::string &file_name)
{
  const size_t prefix_length = sizeof temporary_prefix - 1;
  if (file_name.compare (0, prefix_length, temporary_prefix) != 0)
    return std::nullopt;
  temporary_name parsed;
  size_t i = prefix_length;
  for (; i < file_name.size () && g_ascii_isdigit (file_name[i]); i++)
    {
      if (parsed.writer.pid > (LONG_MAX - 9) / 10)
        return std::nullopt;
      parsed.writer.pid = parsed.writer.pid * 10 + (file_name[i] - '0');
    }
  if (i == prefix_length || parsed.writer.pid <= 0 || i >= file_name.size () || file_name[i] != '-')
    return std::nullopt;
  i++;
  for (size_t k = 0; k < token_length; k++, i++)
    if (i >= file_name.size () || !g_ascii_isalnum (file_name[i]))
      return std::nullopt;
  parsed.token = file_name.substr (i - token_length, token_length);
  if (i >= file_name.size ())
    return std::nullopt;
  // The older shape: the output's name follows the token.
  if (file_name[i] == '-')
    return i + 1 < file_name.size () ? std::optional<temporary_name> (parsed) : std::nullopt;
  if (file_name[i] != '.')
    return std::nullopt;

  // ".BOOT.NAMESPACE.HOST", then "-NAME" or ".lock".
  const auto field = [&] (std::string &into, size_t least, size_t most, bool (*take) (char)) {
    const size_t start = ++i;
    while (i < file_name.size () && take (file_name[i]) && i - start < most)
      i++;
    into = file_name.substr (start, i - start);
    return into.size () >= least && i < file_name.size ();
  };
  const auto hex = [] (char c) { return g_ascii_isxdigit (c) && !g_ascii_isupper (c); };
  const auto digit = [] (char c) { return g_ascii_isdigit (c) != 0; };
  const auto host_char = [] (char c) { return g_ascii_isalnum (c) || c == '_'; };
  if (!field (parsed.writer.boot, boot_length, boot_length, hex) || file_name[i] != '.'
      || !field (parsed.writer.pid_namespace, 1, namespace_length_max, digit) || file_name[i] != '.')
    return std::nullopt;
  if (!field (parsed.writer.host, 0, host_length_max, host_char))
    return std::nullopt;
  parsed.locked = true;
  if (file_name.compare (i, std::string::npos, lock_suffix) == 0)
    {
      parsed.lock_file = true;
      return parsed;
    }
  if (i < file_name.size () && file_name[i] == '-' && i + 1 < file_name.size ())
    return parsed;
  return std::nullopt;
}

bool
is_temporary_name (const std::string &file_name)
{
  return parse_temporary_name (file_name).has_value ();
}

bool
writer_is_gone (const temporary_name &name, lock_state lock, const writer_identity &here, bool pid_ended)
{
  if (lock == lock_state::HELD)
    return false;
  // Older writers held no lock: only a process here can tell.
  if (!name.locked)
    return pid_ended;
  const bool writer_here = same_namespace (name.writer, here);
  if (lock == lock_state::UNKNOWN)
    return writer_here && pid_ended;
  // A writer makes its lock file, held, before its temporaries and removes it
  // after them: a free or missing lock tells that it is gone, wherever it ran.
  // Here, a process that lives may be about to take it.
  return !writer_here || pid_ended;
}

// Open folders.

open_folder::open_folder (open_folder &&other) noexcept : fd_ (other.fd_), path_ (std::move (other.path_))
{
  other.fd_ = -1;
}

open_folder &
open_folder::operator= (open_folder &&other) noexcept
{
  if (this != &other)
    {
      close_fd (fd_);
      fd_ = other.fd_;
      path_ = std::move (other.path_);
      other.fd_ = -1;
    }
  return *this;
}

open_folder::~open_folder ()
{
  close_fd (fd_);
}

output_subfolder
open_output_folder (const std::string &folder)
{
  output_subfolder opened;
  const int fd = g_open (folder.c_str (), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0)
    opened.error = errno;
  else
    opened.folder = open_folder (fd, with_slash (folder));
  return opened;
}

output_subfolder
open_output_subfolder (const std::string &output_folder, const std::string &relative, bool make_missing)
{
  output_subfolder opened = open_output_folder (output_folder);
  std::string path = opened.folder.path ();
  size_t start = 0;
  while (opened.folder.is_open () && start < relative.size ())
    {
      size_t end = relative.find ('/', start);
      if (end == std::string::npos)
        end = relative.size ();
      const std::string name = relative.substr (start, end - start);
      start = end + 1;
      if (name.empty () || name == ".")
        continue;
      const int parent = opened.folder.fd ();
      if (make_missing && mkdirat (parent, name.c_str (), 0777) != 0 && errno != EEXIST)
        {
          opened.error = errno;
          opened.folder = open_folder ();
          break;
        }
      path += name + "/";
      const int fd = openat (parent, name.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0)
        {
          opened.error = errno;
          struct stat status {};
          if (fstatat (parent, name.c_str (), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK (status.st_mode))
            {
              path.pop_back ();
              opened.link = path;
            }
          opened.folder = open_folder ();
          break;
        }
      opened.folder = open_folder (fd, path);
    }
  return opened;
}

// Temporaries.

temporary_output::temporary_output (const open_folder &folder, const std::string &output_name) : folder_ (folder)
{
  const writer_identity writer = this_writer ();
  error_ = EEXIST;
  // A name taken by a file of another run, or a lock that a sweep holds (it is
  // removing that lock file), is tried again with another token.
  for (int attempt = 0; attempt < 20; attempt++)
    {
      const std::string token = random_token ();
      const std::string lock_name = temporary_lock_name (writer, token);
      int lock_fd = openat (folder.fd (), lock_name.c_str (), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
      if (lock_fd < 0)
        {
          if (errno == EEXIST)
            continue;
          error_ = errno;
          return;
        }
      // A file system that keeps no locks leaves the process rule alone to sweeps.
      if (is_busy_lock_error (lock_whole_file (lock_fd)) || !still_named (folder.fd (), lock_name, lock_fd))
        {
          if (still_named (folder.fd (), lock_name, lock_fd))
            unlinkat (folder.fd (), lock_name.c_str (), 0);
          close_fd (lock_fd);
          continue;
        }
      const std::string name = temporary_output_name (output_name, writer, token);
      const int fd = openat (folder.fd (), name.c_str (), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0)
        {
          const int error = errno;
          unlinkat (folder.fd (), lock_name.c_str (), 0);
          close_fd (lock_fd);
          if (error == EEXIST)
            continue;
          error_ = error;
          return;
        }
      close (fd);
      name_ = name;
      path_ = folder.path () + name;
      lock_name_ = lock_name;
      lock_fd_ = lock_fd;
      error_ = 0;
      return;
    }
}

temporary_output::~temporary_output ()
{
  if (lock_fd_ < 0)
    return;
  // The temporary goes before its lock: while a lock file is missing, a sweep
  // takes the writer for gone.
  if (!published_)
    unlinkat (folder_.fd (), name_.c_str (), 0);
  unlinkat (folder_.fd (), lock_name_.c_str (), 0);
  close_fd (lock_fd_);
}

publish_result
temporary_output::publish (const std::string &final_name, bool replace)
{
  const int fd = folder_.fd ();
  const char *from = name_.c_str (), *to = final_name.c_str ();
  int done = -1;
  if (replace)
    done = renameat (fd, from, fd, to);
  else
    {
      done = renameat2 (fd, from, fd, to, RENAME_NOREPLACE);
      // File systems without that rename take a hard link, which never replaces
      // either; the few without links get a check just before the rename.
      if (done != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        {
          done = linkat (fd, from, fd, to, 0);
          if (done == 0)
            unlinkat (fd, from, 0);
          else if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)
            {
              struct stat status {};
              if (fstatat (fd, to, &status, AT_SYMLINK_NOFOLLOW) == 0)
                errno = EEXIST;
              else
                done = renameat (fd, from, fd, to);
            }
        }
      if (done != 0 && errno == EEXIST)
        return publish_result::EXISTS;
    }
  if (done != 0)
    {
      error_ = errno;
      return publish_result::FAILED;
    }
  published_ = true;
  // The new name itself must survive a crash, not only the file's data.
  fsync (fd);
  return publish_result::PUBLISHED;
}

// Sweeps.

namespace {

// A writer's lock file, tried: while it is FREE the sweep holds it in fd.
struct tried_lock
{
  lock_state state = lock_state::UNKNOWN;
  int fd = -1;
};

tried_lock
try_lock (int folder_fd, const std::string &lock_name)
{
  tried_lock tried;
  tried.fd = openat (folder_fd, lock_name.c_str (), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (tried.fd < 0)
    {
      tried.state = errno == ENOENT ? lock_state::MISSING : lock_state::UNKNOWN;
      return tried;
    }
  struct stat status {};
  const int error = fstat (tried.fd, &status) == 0 && S_ISREG (status.st_mode) ? lock_whole_file (tried.fd) : EINVAL;
  if (error == 0 && still_named (folder_fd, lock_name, tried.fd))
    tried.state = lock_state::FREE;
  else
    {
      tried.state = is_busy_lock_error (error) ? lock_state::HELD : lock_state::UNKNOWN;
      close_fd (tried.fd);
    }
  return tried;
}

} // namespace

int
remove_left_temporaries (const open_folder &folder)
{
  const int listing_fd = dup (folder.fd ());
  DIR *dir = listing_fd >= 0 ? fdopendir (listing_fd) : nullptr;
  if (!dir)
    {
      if (listing_fd >= 0)
        close (listing_fd);
      return 0;
    }
  // The names of each writer's token, the lock file last.
  std::map<std::string, std::pair<temporary_name, std::vector<std::string>>> writers;
  while (const dirent *entry = readdir (dir))
    if (const auto parsed = parse_temporary_name (entry->d_name))
      {
        const std::string key = temporary_lock_name (parsed->writer, parsed->token) + (parsed->locked ? "" : "-older");
        auto &names = writers.emplace (key, std::make_pair (*parsed, std::vector<std::string> ())).first->second;
        if (!parsed->lock_file)
          names.second.push_back (entry->d_name);
      }
  closedir (dir);

  const writer_identity here = this_writer ();
  int removed = 0;
  for (auto &[key, writer] : writers)
    {
      const temporary_name &name = writer.first;
      const std::string lock_name = temporary_lock_name (name.writer, name.token);
      tried_lock lock = name.locked ? try_lock (folder.fd (), lock_name) : tried_lock { lock_state::MISSING, -1 };
      const bool pid_ended
        = (!name.locked || same_namespace (name.writer, here)) && process_has_ended (name.writer.pid);
      if (writer_is_gone (name, lock.state, here, pid_ended))
        {
          for (const std::string &temporary : writer.second)
            if (is_regular_file (folder.fd (), temporary) && unlinkat (folder.fd (), temporary.c_str (), 0) == 0)
              removed++;
          if (lock.state == lock_state::FREE)
            unlinkat (folder.fd (), lock_name.c_str (), 0);
        }
      close_fd (lock.fd);
    }
  return removed;
}

int
remove_left_temporaries (const std::string &folder)
{
  const output_subfolder opened = open_output_folder (folder);
  return opened.folder.is_open () ? remove_left_temporaries (opened.folder) : 0;
}

bool
disk_ran_full (guint64 blocks_left)
{
  return blocks_left == 0;
}

output_check
check_written_output (const open_folder &folder, const std::string &name)
{
  output_check check;
  struct stat status {};
  if (fstatat (folder.fd (), name.c_str (), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG (status.st_mode))
    {
      check.problem = OUTPUT_MISSING;
      return check;
    }
  // A writer that met a full disk may have closed a cut-off file and said
  // nothing; the room left afterwards tells. Root may write into the blocks kept
  // back for it, anyone else only into the free ones.
  struct statvfs disk {};
  if (fstatvfs (folder.fd (), &disk) == 0 && disk_ran_full (geteuid () == 0 ? disk.f_bfree : disk.f_bavail))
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
  const int fd = openat (folder.fd (), name.c_str (), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
  const output_subfolder opened = open_output_folder (folder);
  if (!opened.folder.is_open ())
    return opened.error;
  const temporary_output probe (opened.folder, "write-test");
  return probe.error ();
}
