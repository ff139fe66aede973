/*
 * Holds the helpers the rest of the program leans on: string and path handling, file times, the
 * catalogue of GIMP procedures a step may call, and the folder scan that gathers input images. The
 * catalogue is a global list, filled through the procedural database, so init_supported_procedures
 * has to run inside a live GIMP connection. A scan starts in scan_input_folder, which hands the
 * caller's two lists to a recursive walker that appends to them. The string and path functions
 * keep no state between calls.
 */
#include "zorv-utils.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

// Returns nullopt when nothing was replaced, so a caller can tell that from a result equal to the
// input. The search resumes behind each match in the original text, so a replacement that contains
// the pattern is not expanded again: "aaa" with "aa" replaced by "b" gives "ba".
std::optional<std::string>
str_replace (const std::string &text, const std::string &pattern, const std::string &replacement)
{
  // An empty pattern matches without advancing, so the loop below would not end.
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
      start = pos + pattern.size ();
    }
  result.append (text, start, std::string::npos);
  return result;
}

// The result points into path and lives only as long as it does. For "a/b.png" the loop stops at i
// = 2 and returns "b.png"; a trailing slash gives an empty name.
const char *
comp_get_filename (const char *path)
{
  size_t length = std::strlen (path);
  for (size_t i = length; i > 1; i--)
    if (path[i - 1] == '/')
      return path + i;
  return path;
}

// Keeps the closing slash: "/a/b.png" gives "/a/". A path without a slash, or one that already
// ends in one, comes back unchanged.
std::string
comp_get_filefolder (const std::string &path)
{
  size_t slash = path.rfind ('/');
  if (path.empty () || slash == std::string::npos || slash == path.size () - 1)
    return path;
  return path.substr (0, slash + 1);
}

// Folds A to Z only, independent of the locale; the bytes of UTF-8 letters pass through unchanged.
static std::string
ascii_lower (const char *text)
{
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
  const std::string name = ascii_lower (path);
  const std::string suffix = ascii_lower (extension);
  // The size test comes first because the unsigned subtraction would wrap for a name shorter than
  // the suffix.
  return name.size () >= suffix.size () && name.compare (name.size () - suffix.size (), suffix.size (), suffix) == 0;
}

int
glib_strcmpi (const char *a, const char *b)
{
  return g_ascii_strcasecmp (a, b);
}

// Yields one more part than there are slashes, empty ones included: "/a/b" gives "", "a" and "b".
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
  // The stamp takes 16 characters and the terminator, 17 bytes in all; a longer format needs a
  // larger buffer, or strftime returns 0.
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
  // utime sets both times at once, so the access time just read is passed back to keep it.
  struct utimbuf times {};
  times.actime = status.st_atime;
  times.modtime = time;
  return utime (path, &times) == 0 ? 0 : -1;
}

const char *
get_user_dir ()
{
  const char *home = g_getenv ("HOME");
  return (home && *home) ? home : "/";
}

// Takes length as readlink returns it: negative on failure, and without a terminator in the
// buffer. A length of 1023 fills the caller's buffer and may mean a truncated path, so it is
// refused. "/opt/x/app" gives "/opt/x/zorv-locale".
std::optional<std::string>
zorv_localedir_for_executable (const char *exe_path, ssize_t length)
{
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
  // The root "/" has nothing after its slash and is shown whole.
  if (slash == std::string::npos || slash == path.size () - 1)
    return path;
  return path.substr (slash + 1);
}

// Procedure catalogue.

std::vector<std::string> zorv_supported_procedures;

// The negative lookahead rejects a name that contains one of these fragments anywhere:
// "file-png-save" falls to "-save", while "plug-in-gauss" passes.
static const char supported_name_pattern[] =
  "^(?!.*(?:plug-in-zorv|extension-|-get-|-is-|-has-|-print-|file-glob|twain-acquire|-load|-save|-select|-free|"
  "-help|-temp|-undo|-copy|-paste|-cut|-buffer|-register|-metadata|-layer|-selection|-brush|-guide|-parasite|"
  "gimp-display|gimp-fonts|gimp-gimprc|gimp-gradient|gimp-online|gimp-palette|gimp-path|gimp-pattern|"
  "gimp-plugins|gimp-procedural|gimp-progress|gimp-quit|gimp-vectors|temp-procedure)).*";

bool
pdb_arg_type_is_accepted (GimpPDBArgType type)
{
  switch (type)
    {
    case GIMP_PDB_INT32:
    case GIMP_PDB_INT16:
    case GIMP_PDB_INT8:
    case GIMP_PDB_FLOAT:
    case GIMP_PDB_STRING:
    case GIMP_PDB_COLOR:
    case GIMP_PDB_ITEM:
    case GIMP_PDB_IMAGE:
    case GIMP_PDB_DRAWABLE:
      return true;
    // Arrays and other types end here, as does GIMP_PDB_END, which pdb_proc_get_param_info reports
    // for a failed lookup.
    default:
      return false;
    }
}

pdb_param_info
pdb_proc_get_param_info (const char *procedure, int index)
{
  GimpPDBArgType type = GIMP_PDB_END;
  gchar *name = nullptr;
  gchar *description = nullptr;
  pdb_param_info info { GIMP_PDB_END, "", "" };
  if (gimp_procedural_db_proc_arg (procedure, index, &type, &name, &description))
    info = { type, name ? name : "", description ? description : "" };
  // The strings were copied into info above; g_free accepts the null pointers left by a failed
  // call.
  g_free (name);
  g_free (description);
  return info;
}

// Returns 0 for a failed query as well as for a procedure without arguments; the catalogue skips
// both.
static int
procedure_arg_count (const char *procedure)
{
  gchar *blurb = nullptr, *help = nullptr, *author = nullptr, *copyright = nullptr, *date = nullptr;
  GimpPDBProcType proc_type;
  gint num_args = 0, num_values = 0;
  GimpParamDef *args = nullptr, *return_vals = nullptr;
  if (!gimp_procedural_db_proc_info (procedure, &blurb, &help, &author, &copyright, &date, &proc_type, &num_args,
                                     &num_values, &args, &return_vals))
    return 0;
  g_free (blurb);
  g_free (help);
  g_free (author);
  g_free (copyright);
  g_free (date);
  gimp_destroy_paramdefs (args, num_args);
  gimp_destroy_paramdefs (return_vals, num_values);
  return num_args;
}

void
init_supported_procedures ()
{
  // A filled catalogue is kept; an empty one is queried again on the next call.
  if (!zorv_supported_procedures.empty ())
    return;

  gint count = 0;
  gchar **names = nullptr;
  if (!gimp_procedural_db_query (supported_name_pattern, ".*", ".*", ".*", ".*", ".*", ".*", &count, &names))
    return;

  for (gint i = 0; i < count; i++)
    {
      const int num_args = procedure_arg_count (names[i]);
      if (num_args <= 0)
        continue;
      // One argument of an unaccepted type is enough to leave the procedure out.
      bool accepted = true;
      for (int arg = 0; arg < num_args && accepted; arg++)
        accepted = pdb_arg_type_is_accepted (pdb_proc_get_param_info (names[i], arg).type);
      if (!accepted)
        continue;

      // Inserting before the first entry that does not sort lower keeps the list in order,
      // ignoring ASCII case.
      auto place = zorv_supported_procedures.begin ();
      while (place != zorv_supported_procedures.end () && glib_strcmpi (names[i], place->c_str ()) > 0)
        ++place;
      zorv_supported_procedures.insert (place, names[i]);
    }
  g_strfreev (names);
}

// Folder scan for the input list.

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

// Identifies a folder whatever path led to it. Inode numbers repeat across file systems, so the
// device is compared too.
struct folder_id
{
  guint32 device;
  guint64 inode;
  bool operator< (const folder_id &other) const
  {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

// The two lists are references to the caller's vectors, so results are appended to what they hold;
// visited lasts for one scan.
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
  // The attributes must be read before this releases info. On failure id is left as the caller set
  // it.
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
  // Avoids a double slash when the folder is "/" or was given with a trailing one.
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
      // A FIFO or a device named like an image would hang GIMP's loader.
      else if (type != G_FILE_TYPE_SPECIAL && is_scanned_image (name)
               && std::find (files.begin (), files.end (), path) == files.end ())
        files.push_back (path);
    }
  g_dir_close (dir);
}

} // namespace

// Returns true when this scan added nothing to unreadable; entries from earlier calls do not
// count. Files found before or after a failure stay in the list.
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
