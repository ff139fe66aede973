// libgimp's image-metadata functions, the ones GIMP's own loaders and savers
// call. They live in libgimpui, which the engine does not link (that would bring
// GTK into zorv-batch): they are looked up in the plug-in's process, loading
// libgimpui there if no window brought it, the first time they are wanted.
#pragma once

#include <libgimp/gimp.h>

#include <string>

struct image_metadata_functions
{
  GimpMetadata *(*load_prepare) (gint32 image, const gchar *mime_type, GFile *file, GError **error);
  void (*load_finish) (gint32 image, const gchar *mime_type, GimpMetadata *metadata, GimpMetadataLoadFlags flags,
                       gboolean interactive);
  GimpMetadata *(*save_prepare) (gint32 image, const gchar *mime_type, GimpMetadataSaveFlags *suggested_flags);
  gboolean (*save_finish) (gint32 image, const gchar *mime_type, GimpMetadata *metadata,
                           GimpMetadataSaveFlags flags, GFile *file, GError **error);
};

// The functions, or nullptr when libgimpui can't be had: the in-process codecs
// then leave the file to GIMP's file procedures.
const image_metadata_functions *image_metadata ();

// Loads filename's metadata into image as GIMP's loader of mime_type does, non-
// interactively, with every part but those of left_out (what the loader took
// from the file itself).
void load_image_metadata (const image_metadata_functions &functions, gint32 image, const char *mime_type,
                          const std::string &filename, GimpMetadataLoadFlags left_out);
