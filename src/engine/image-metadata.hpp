// libgimp's image-metadata functions, the ones GIMP's own file plug-ins load and
// save metadata with. They live in libgimpui, which links GTK: the engine links
// neither and declares them weak, so they are there in the plug-in, which links
// libgimpui for its window, and null in the headless command, which never
// handles an image. Code calling them asks image_metadata_functions () first.
#pragma once

#include <libgimp/gimp.h>

extern "C" {
GimpMetadata *gimp_image_metadata_load_prepare (gint32 image_ID, const gchar *mime_type, GFile *file,
                                                GError **error) __attribute__ ((weak));
void gimp_image_metadata_load_finish (gint32 image_ID, const gchar *mime_type, GimpMetadata *metadata,
                                      GimpMetadataLoadFlags flags, gboolean interactive) __attribute__ ((weak));
GimpMetadata *gimp_image_metadata_save_prepare (gint32 image_ID, const gchar *mime_type,
                                                GimpMetadataSaveFlags *suggested_flags) __attribute__ ((weak));
gboolean gimp_image_metadata_save_finish (gint32 image_ID, const gchar *mime_type, GimpMetadata *metadata,
                                          GimpMetadataSaveFlags flags, GFile *file,
                                          GError **error) __attribute__ ((weak));
}

// Whether this process has libgimp's image-metadata functions.
inline bool
image_metadata_functions ()
{
  return gimp_image_metadata_load_prepare && gimp_image_metadata_load_finish && gimp_image_metadata_save_prepare
         && gimp_image_metadata_save_finish;
}
