// The metadata an output keeps: GIMP keeps the input's Exif, XMP and IPTC tags on
// the image, and its savers write what is left of them there.
#include "engine/internal.hpp"
#include "engine/operations.hpp"

#include <gexiv2/gexiv2.h>
#include <libgimp/gimp.h>

#include <cstring>
#include <memory>

bool
is_private_metadata_tag (const std::string &tag)
{
  if (g_str_has_prefix (tag.c_str (), "Exif.GPSInfo.") || g_str_has_prefix (tag.c_str (), "Xmp.exif.GPS"))
    return true;
  const std::string name = tag.substr (tag.rfind ('.') + 1);
  const std::unique_ptr<gchar, decltype (&g_free)> lower (g_ascii_strdown (name.c_str (), -1), g_free);
  if (std::strstr (lower.get (), "serial"))
    return true;
  if (!g_str_has_prefix (tag.c_str (), "Exif."))
    return false;
  if (tag == "Exif.Photo.MakerNote")
    return true;
  // Exiv2 names the tags of a maker note by their maker ("Exif.Canon.",
  // "Exif.Nikon3.", "Exif.MakerNote."); the standard groups are these.
  const std::string group = tag.substr (5, tag.find ('.', 5) - 5);
  for (const char *standard : { "Image", "Photo", "Iop", "GPSInfo", "MpfInfo", "Thumbnail", "SubImage", "SubThumb",
                                "PanasonicRaw" })
    if (g_str_has_prefix (group.c_str (), standard))
      return false;
  return true;
}

using tags_ptr = std::unique_ptr<gchar *, decltype (&g_strfreev)>;

void
strip_image_metadata (gint32 image_id, gint32 mode)
{
  if (mode != STRIP_METADATA_PRIVATE && mode != STRIP_METADATA_ALL)
    return;
  // The input's comment goes into the files as a comment of its own too.
  if (mode == STRIP_METADATA_ALL)
    gimp_image_detach_parasite (image_id, "gimp-comment");
  const metadata_ptr metadata (gimp_image_get_metadata (image_id), g_object_unref);
  if (!metadata)
    return;
  GExiv2Metadata *tags = GEXIV2_METADATA (metadata.get ());
  // Savers write no kind of metadata the image has none of.
  if (mode == STRIP_METADATA_ALL)
    {
      gexiv2_metadata_clear (tags);
      gimp_image_set_metadata (image_id, metadata.get ());
      return;
    }
  for (const auto list : { gexiv2_metadata_get_exif_tags, gexiv2_metadata_get_xmp_tags, gexiv2_metadata_get_iptc_tags })
    {
      const tags_ptr names (list (tags), g_strfreev);
      for (gchar **name = names.get (); name && *name; name++)
        if (is_private_metadata_tag (*name))
          gexiv2_metadata_try_clear_tag (tags, *name, nullptr);
    }
  gimp_image_set_metadata (image_id, metadata.get ());
}
