#include "util/regular-file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Folders, FIFOs and devices are refused before anything is read from them, so a
// bad path can neither block nor feed endless data; the second test closes the
// gap between looking and opening.
file_ptr
open_regular_file (const char *path)
{
  struct stat status {};
  if (!path || stat (path, &status) != 0 || !S_ISREG (status.st_mode))
    return nullptr;
  const int fd = open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  FILE *file = nullptr;
  if (fstat (fd, &status) == 0 && S_ISREG (status.st_mode))
    file = fdopen (fd, "r");
  if (!file)
    close (fd);
  return file_ptr (file);
}

std::optional<std::string>
read_regular_file (const char *path)
{
  file_ptr file = open_regular_file (path);
  if (!file)
    return std::nullopt;
  std::string text;
  char buffer[8192];
  size_t count;
  while ((count = std::fread (buffer, 1, sizeof buffer, file.get ())) > 0)
    text.append (buffer, count);
  if (std::ferror (file.get ()))
    return std::nullopt;
  return text;
}

