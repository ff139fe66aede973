/*
 * Holds small checks on names, sizes, files and images, the reporting of skipped steps and the
 * one-time start of GEGL. Apart from GEGL's started flag it keeps no state.
 */
#include "engine/internal.hpp"

#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::string
file_name_of (const std::string &path)
{
  const size_t slash = path.rfind ('/');
  // A path ending in a slash gives an empty name.
  return slash == std::string::npos ? path : path.substr (slash + 1);
}

bool
format_is_known (gint32 format)
{
  return format >= 0 && format < FORMAT_COUNT;
}

bool
is_image_size (double value)
{
  return value >= GIMP_MIN_IMAGE_SIZE && value <= GIMP_MAX_IMAGE_SIZE;
}

void
step_skipped (image_output &out, const std::string &message)
{
  const std::string warning = out.input.empty () ? message : out.input + ": " + message;
  std::printf ("%s\n", warning.c_str ());
  out.warnings.push_back (warning);
}

bool
can_operate (const image_output &out)
{
  return !out.drawables.empty () && gimp_image_is_valid (out.image_id);
}

std::string
unreadable_file_reason (const std::string &path)
{
  struct stat status {};
  // g_stat follows symbolic links, so a link to a regular file passes the type check below.
  if (g_stat (path.c_str (), &status) != 0)
    return g_strerror (errno);
  if (!S_ISREG (status.st_mode))
    return "it is no regular file";
  if (g_access (path.c_str (), R_OK) != 0)
    return g_strerror (errno);
  return "";
}

void
start_gegl ()
{
  static bool started = false;
  if (!started)
    gegl_init (nullptr, nullptr);
  started = true;
}
