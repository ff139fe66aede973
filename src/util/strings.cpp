/*
 * Free-standing helpers for text, paths and file times that keep no state between calls. Strings
 * that GLib allocates are held by a gchar_ptr, copied into a std::string and freed on return.
 * Paths are plain bytes split at "/"; the disk is consulted only for modification times and for
 * the link to the running executable.
 */
#include "util/strings.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

std::string
printf_string (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  // g_strdup_vprintf allocates what the finished text needs, so no fixed length limit applies.
  gchar_ptr text (g_strdup_vprintf (format, args));
  va_end (args);
  return text.get ();
}

std::string
display_name (const std::string &path)
{
  gchar_ptr name (g_filename_display_name (path.c_str ()));
  return name.get ();
}

std::vector<std::string>
take_lines (std::string &pending)
{
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n', start))
    {
      // With pending "a\nb\nc" this collects "a" and "b", and "c" waits for the next call.
      lines.push_back (pending.substr (start, end - start));
      start = end + 1;
    }
  pending.erase (0, start);
  return lines;
}

std::optional<std::string>
str_replace (const std::string &text, const std::string &pattern, const std::string &replacement)
{
  if (pattern.empty ())
    return std::nullopt;
  size_t pos = text.find (pattern);
  if (pos == std::string::npos)
    return std::nullopt;

  std::string result;
  size_t start = 0;
  for (; pos != std::string::npos; pos = text.find (pattern, start))
    {
      result.append (text, start, pos - start);
      result += replacement;
      // The search goes on in text, not in result, so a replacement that contains pattern is not
      // replaced again: "a" by "aa" turns "aba" into "aabaa".
      start = pos + pattern.size ();
    }
  result.append (text, start, std::string::npos);
  return result;
}

const char *
comp_get_filename (const char *path)
{
  size_t length = std::strlen (path);
  for (size_t i = length; i > 1; i--)
    if (path[i - 1] == '/')
      return path + i;
  return path;
}

std::string
comp_get_filefolder (const std::string &path)
{
  size_t slash = path.rfind ('/');
  if (path.empty () || slash == std::string::npos || slash == path.size () - 1)
    return path;
  return path.substr (0, slash + 1);
}

static std::string
ascii_lower (const char *text)
{
  // Only A to Z change, whatever the locale, so the bytes of UTF-8 letters stay intact.
  gchar_ptr lowered (g_ascii_strdown (text, -1));
  return lowered.get ();
}

gboolean
str_contains_cins (const char *text, const char *pattern)
{
  return ascii_lower (text).find (ascii_lower (pattern)) != std::string::npos;
}

gboolean
file_has_extension (const char *path, const char *extension)
{
  const size_t length = std::strlen (path);
  const size_t suffix = std::strlen (extension);
  // The length test comes first, since a path shorter than the extension would put the start of
  // the comparison before the string.
  return length >= suffix && g_ascii_strcasecmp (path + length - suffix, extension) == 0;
}

int
glib_strcmpi (const char *a, const char *b)
{
  return g_ascii_strcasecmp (a, b);
}

std::vector<std::string>
get_path_folders (const std::string &path)
{
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t slash = path.find ('/'); slash != std::string::npos; slash = path.find ('/', start))
    {
      parts.push_back (path.substr (start, slash - start));
      start = slash + 1;
    }
  parts.push_back (path.substr (start));
  return parts;
}

std::string
get_datetime ()
{
  char buffer[18] = "";
  time_t now = time (nullptr);
  struct tm local {};
  localtime_r (&now, &local);
  strftime (buffer, sizeof buffer, "%Y-%m-%d_%H-%M", &local);
  return buffer;
}

time_t
get_modification_time (const char *path)
{
  struct stat status {};
  if (stat (path, &status) != 0)
    return -1;
  return status.st_mtime;
}

int
set_modification_time (const char *path, time_t time)
{
  struct stat status {};
  if (stat (path, &status) != 0)
    return -1;
  struct utimbuf times {};
  // utime sets both times at once, so the access time just read is passed back.
  times.actime = status.st_atime;
  times.modtime = time;
  return utime (path, &times) == 0 ? 0 : -1;
}

const char *
get_user_dir ()
{
  // The result points into the environment and must not be freed.
  const char *home = g_getenv ("HOME");
  return (home && *home) ? home : "/";
}

std::optional<std::string>
zorv_localedir_for_executable (const char *exe_path, ssize_t length)
{
  // readlink cuts a path that exceeds the 1023 bytes offered without saying so, so a result of
  // that length may be incomplete. Its -1 for a failure ends here too.
  if (length <= 0 || length >= 1023)
    return std::nullopt;
  const std::string path (exe_path, static_cast<size_t> (length));
  const size_t slash = path.rfind ('/');
  if (slash == std::string::npos)
    return std::nullopt;
  return path.substr (0, slash) + "/zorv-locale";
}

std::optional<std::string>
get_zorv_localedir ()
{
  char buffer[1024] = {};
  const ssize_t length = readlink ("/proc/self/exe", buffer, sizeof buffer - 1);
  return zorv_localedir_for_executable (buffer, length);
}

std::string
folder_button_label (const std::string &path)
{
  const size_t slash = path.rfind ('/');
  if (slash == std::string::npos || slash == path.size () - 1)
    return path;
  return path.substr (slash + 1);
}
