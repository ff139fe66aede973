// Small shared helpers: text replacement, path splitting, time stamps and file
// dates, the user's folders.
#pragma once

#include <glib.h>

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

// A printf format filled in, as a string.
std::string printf_string (const char *format, ...) G_GNUC_PRINTF (1, 2);
// Splits off the complete lines of pending, which keeps what follows the last
// newline.
std::vector<std::string> take_lines (std::string &pending);
// A path as a user can read it: file names need not be UTF-8, texts shown must be.
std::string display_name (const std::string &path);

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

