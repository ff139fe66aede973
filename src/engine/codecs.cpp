// Which in-process loader takes a file: by its first bytes, as GIMP's own
// choice of loader goes by them before the extension; and what those loaders
// share.
#include "engine/codecs.hpp"

#include "util/regular-file.hpp"

#include <libgimp/gimp.h>
#include <libintl.h>

#include <array>
#include <cstring>

// It keeps the profile when the policy asks: a non-interactive load does not ask.
bool
profiles_converted_on_load ()
{
  static const bool converted = [] {
    gchar *policy = gimp_gimprc_query ("color-profile-policy");
    const bool keeps = policy && (std::strcmp (policy, "ask") == 0 || std::strcmp (policy, "keep") == 0);
    g_free (policy);
    return !keeps;
  }();
  return converted;
}

const char *
background_layer_name ()
{
  static const char *const name = [] {
    bindtextdomain ("gimp20-std-plug-ins", gimp_locale_directory ());
    bind_textdomain_codeset ("gimp20-std-plug-ins", "UTF-8");
    return g_dgettext ("gimp20-std-plug-ins", "Background");
  }();
  return name;
}

gint32
fast_load (const std::string &filename, const load_hints &hints)
{
  const file_ptr file = open_regular_file (filename.c_str ());
  if (!file)
    return -1;
  std::array<unsigned char, 12> start {};
  const size_t length = std::fread (start.data (), 1, start.size (), file.get ());
  const auto starts_with = [&] (size_t at, const void *bytes, size_t size) {
    return length >= at + size && std::memcmp (start.data () + at, bytes, size) == 0;
  };
  static const unsigned char jpeg[] = { 0xFF, 0xD8, 0xFF };
  static const unsigned char png[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
  if (starts_with (0, jpeg, sizeof jpeg))
    return fast_load_jpeg (filename, hints);
  if (starts_with (0, png, sizeof png))
    return fast_load_png (filename, hints);
  if (starts_with (0, "RIFF", 4) && starts_with (8, "WEBP", 4))
    return fast_load_webp (filename, hints);
  return -1;
}
