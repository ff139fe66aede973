/*
 * Finds four libgimpui functions by name at run time and uses them to load a file's metadata into
 * an image. The lookup runs once, and its outcome, good or bad, is kept for later calls. Callers
 * get the whole table or nullptr, so load_image_metadata calls its entries unchecked.
 */
#include "engine/image-metadata.hpp"

#include <dlfcn.h>

namespace {

template <typename F>
bool
look_up (void *library, const char *name, F &function)
{
  function = reinterpret_cast<F> (dlsym (library, name));
  return function != nullptr;
}

image_metadata_functions
resolve (bool &found)
{
  image_metadata_functions functions {};
  // Stays loaded for the life of the process, as it does in a plug-in that links it.
  void *library = dlopen ("libgimpui-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  // Stops at the first missing name, which can leave the table partly filled; found tells whether
  // it may be used.
  found = library && look_up (library, "gimp_image_metadata_load_prepare", functions.load_prepare)
          && look_up (library, "gimp_image_metadata_load_finish", functions.load_finish)
          && look_up (library, "gimp_image_metadata_save_prepare", functions.save_prepare)
          && look_up (library, "gimp_image_metadata_save_finish", functions.save_finish);
  return functions;
}

} // namespace

const image_metadata_functions *
image_metadata ()
{
  static bool found = false;
  // found must be declared first, as resolve sets it while this is initialized.
  static const image_metadata_functions functions = resolve (found);
  return found ? &functions : nullptr;
}

void
load_image_metadata (const image_metadata_functions &functions, gint32 image, const char *mime_type,
                     const std::string &filename, GimpMetadataLoadFlags left_out)
{
  GFile *file = g_file_new_for_path (filename.c_str ());
  if (GimpMetadata *metadata = functions.load_prepare (image, mime_type, file, nullptr))
    {
      const auto flags = static_cast<GimpMetadataLoadFlags> (GIMP_METADATA_LOAD_ALL & ~left_out);
      functions.load_finish (image, mime_type, metadata, flags, FALSE);
      g_object_unref (metadata);
    }
  g_object_unref (file);
}
