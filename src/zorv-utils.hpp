// Small shared helpers: text replacement, path splitting, time stamps and file
// dates, the user's folders, and the catalogue of GIMP procedures a step may run.
#pragma once

#include <glib.h>
#include <libgimp/gimp.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define ZORV_VERSION "1.18"
#define ZORV_GETTEXT_DOMAIN "gimp20-plugin-zorv"

// Owners of the strings and string vectors GLib and GTK hand back.
struct g_free_deleter
{
  void operator() (gpointer data) const { g_free (data); }
};
using gchar_ptr = std::unique_ptr<gchar, g_free_deleter>;
struct g_strfreev_deleter
{
  void operator() (gchar **vector) const { g_strfreev (vector); }
};
using strv_ptr = std::unique_ptr<gchar *, g_strfreev_deleter>;

// Every occurrence of pattern replaced, left to right without overlap; nullopt when
// pattern is empty or does not occur.
std::optional<std::string> str_replace (const std::string &text, const std::string &pattern,
                                        const std::string &replacement);
// The part of path after its last "/"; the first character is never taken as the "/".
const char *comp_get_filename (const char *path);
// The folder part of path with its trailing "/"; path itself when it has no "/".
std::string comp_get_filefolder (const std::string &path);
gboolean str_contains_cins (const char *text, const char *pattern);
// extension includes its dot (".gif"); ASCII case is ignored.
gboolean file_has_extension (const char *path, const char *extension);
int glib_strcmpi (const char *a, const char *b);
// Every "/"-separated component, empty ones kept: "/a/b/" gives "", "a", "b", "".
std::vector<std::string> get_path_folders (const std::string &path);
// Local time as "%Y-%m-%d_%H-%M".
std::string get_datetime ();
// Seconds since the epoch, following links; -1 when the file cannot be read.
time_t get_modification_time (const char *path);
// 0 on success, -1 on failure; the access time is kept.
int set_modification_time (const char *path, time_t time);

// $HOME when set and not empty, otherwise "/".
const char *get_user_dir ();
// The "zorv-locale" folder beside the running executable; nullopt when the
// executable's path cannot be read, is 1023 bytes or longer, or has no "/".
std::optional<std::string> get_zorv_localedir ();
// Same rule for a given executable path (the part get_zorv_localedir tests).
std::optional<std::string> zorv_localedir_for_executable (const char *exe_path, ssize_t length);

// The folder-name label of the output folder button: the text after the last "/",
// or the whole path when nothing follows it or it has no "/".
std::string folder_button_label (const std::string &path);

// Procedure catalogue: names of the GIMP procedures an other-procedure step may
// run, sorted case-insensitively; built once per process.
extern std::vector<std::string> zorv_supported_procedures;
void init_supported_procedures ();
// True for argument types the editor or the execution can supply.
bool pdb_arg_type_is_accepted (GimpPDBArgType type);

// One procedure argument's definition; type GIMP_PDB_END and empty texts when GIMP
// does not know the procedure or the index.
struct pdb_param_info
{
  GimpPDBArgType type;
  std::string name;
  std::string description;
};
pdb_param_info pdb_proc_get_param_info (const char *procedure, int index);

// Appends to files the images found in folder (and, when recursive, in its
// subfolders, depth first, following links but reading each folder once), in
// listing order and skipping paths already in files and special files. Folders
// that cannot be read go to unreadable; false when there was any.
bool scan_input_folder (const std::string &folder, bool recursive, std::vector<std::string> &files,
                        std::vector<std::string> &unreadable);
