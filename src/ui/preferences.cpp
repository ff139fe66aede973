/*
 * Keeps the window's preferences, at present one boolean, in a GLib key file. Reading and writing
 * both begin with key_file_at, so a missing or malformed file counts as empty, and a write carries
 * over the other entries it found. Trouble in reading falls back to the defaults, while a failed
 * write returns its reason.
 */
#include "ui/preferences.hpp"

#include "util/regular-file.hpp"
#include "util/strings.hpp"

#include <libgimp/gimp.h>

#include <memory>

namespace {

const char group[] = "window";
const char gimp_codecs_key[] = "gimp-codecs";

using key_file_ptr = std::unique_ptr<GKeyFile, decltype (&g_key_file_free)>;

// The key file at path as it is, or an empty one when there is none to read.
key_file_ptr
key_file_at (const std::string &path)
{
  key_file_ptr keys (g_key_file_new (), g_key_file_free);
  const std::optional<std::string> text = read_regular_file (path.c_str ());
  // A fresh object replaces the failed one, so nothing of a half-parsed file is kept.
  if (text && !g_key_file_load_from_data (keys.get (), text->data (), text->size (), G_KEY_FILE_KEEP_COMMENTS, nullptr))
    keys.reset (g_key_file_new ());
  return keys;
}

} // namespace

std::string
window_preferences_path ()
{
  const gchar_ptr path (g_build_filename (gimp_directory (), "zorvrc", nullptr));
  return path.get ();
}

window_preferences
read_window_preferences (const std::string &path)
{
  const key_file_ptr keys = key_file_at (path);
  window_preferences preferences;
  GError *error = nullptr;
  const gboolean gimp_codecs = g_key_file_get_boolean (keys.get (), group, gimp_codecs_key, &error);
  // FALSE also comes back for a missing or malformed key; only error tells that from a stored
  // false.
  if (error)
    g_error_free (error);
  else
    preferences.gimp_codecs = gimp_codecs;
  return preferences;
}

std::string
write_window_preferences (const std::string &path, const window_preferences &preferences)
{
  const key_file_ptr keys = key_file_at (path);
  g_key_file_set_boolean (keys.get (), group, gimp_codecs_key, preferences.gimp_codecs);
  gsize length = 0;
  const gchar_ptr text (g_key_file_to_data (keys.get (), &length, nullptr));
  GError *error = nullptr;
  if (g_file_set_contents (path.c_str (), text.get (), static_cast<gssize> (length), &error))
    return "";
  // Copied first, since g_error_free frees the message.
  const std::string reason = error->message;
  g_error_free (error);
  return reason;
}
