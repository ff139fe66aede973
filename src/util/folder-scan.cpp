#include "util/folder-scan.hpp"

#include "util/output-files.hpp"
#include "util/strings.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace {

const char *const scanned_extensions[] = {
  ".bmp", ".jpeg", ".jpg", ".jpe", ".gif", ".png", ".tif", ".tiff", ".svg", ".xcf",
};

bool
is_scanned_image (const char *name)
{
  for (const char *extension : scanned_extensions)
    if (file_has_extension (name, extension))
      return true;
  return false;
}

struct folder_id
{
  guint32 device;
  guint64 inode;
  bool operator< (const folder_id &other) const
  {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

struct folder_scan
{
  bool recursive;
  std::vector<std::string> &files;
  std::vector<std::string> &unreadable;
  std::set<folder_id> visited;

  void scan (const std::string &folder, const folder_id &id);
};

// Follows links; nullopt when the path's type cannot be read.
std::optional<GFileType>
query_file_type (const std::string &path, folder_id &id)
{
  std::unique_ptr<GFile, decltype (&g_object_unref)> file (g_file_new_for_path (path.c_str ()), g_object_unref);
  GFileInfo *info = g_file_query_info (file.get (), "standard::type,unix::device,unix::inode",
                                       G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  if (!info)
    return std::nullopt;
  const GFileType type = g_file_info_get_file_type (info);
  id = { g_file_info_get_attribute_uint32 (info, G_FILE_ATTRIBUTE_UNIX_DEVICE),
         g_file_info_get_attribute_uint64 (info, G_FILE_ATTRIBUTE_UNIX_INODE) };
  g_object_unref (info);
  return type;
}

// Each folder is read once per scan, so links that lead back up the tree end.
void
folder_scan::scan (const std::string &folder, const folder_id &id)
{
  if (!visited.insert (id).second)
    return;
  GDir *dir = g_dir_open (folder.c_str (), 0, nullptr);
  if (!dir)
    {
      unreadable.push_back (folder);
      return;
    }
  const std::string prefix = (!folder.empty () && folder.back () == '/') ? folder : folder + "/";
  while (const gchar *name = g_dir_read_name (dir))
    {
      const std::string path = prefix + name;
      folder_id entry_id {};
      const auto type = query_file_type (path, entry_id);
      if (type == G_FILE_TYPE_DIRECTORY)
        {
          if (recursive)
            scan (path, entry_id);
        }
      // A FIFO or a device named like an image would hang GIMP's loader; an
      // output still on its way (or left by a killed run) is no input.
      else if (type != G_FILE_TYPE_SPECIAL && is_scanned_image (name) && !temporary_output_owner (name)
               && std::find (files.begin (), files.end (), path) == files.end ())
        files.push_back (path);
    }
  g_dir_close (dir);
}

} // namespace

bool
scan_input_folder (const std::string &folder, bool recursive, std::vector<std::string> &files,
                   std::vector<std::string> &unreadable)
{
  const size_t unreadable_before = unreadable.size ();
  folder_scan scan { recursive, files, unreadable, {} };
  folder_id id {};
  if (query_file_type (folder, id))
    scan.scan (folder, id);
  else
    unreadable.push_back (folder);
  return unreadable.size () == unreadable_before;
}

