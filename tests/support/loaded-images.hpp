// What the GIMP-hosted codec tests compare of loaded images and written files:
// everything GIMP's loader decides about an image as one text, the metadata
// tags of an image or a file, the images GIMP holds.
#pragma once

#include <gexiv2/gexiv2.h>
#include <glib.h>
#include <libgimp/gimp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using text_ptr = std::unique_ptr<gchar, decltype (&g_free)>;

// Gives the SHA-1 of the bytes as hexadecimal text, so that whole pixel buffers, colour maps and
// profiles compare as one short word in a description.
inline std::string
checksum (const void *data, size_t size)
{
  // GLib allocates the text, and text_ptr frees it after the return value has been copied from it.
  const text_ptr sum (g_compute_checksum_for_data (G_CHECKSUM_SHA1, static_cast<const guchar *> (data), size),
                      g_free);
  return sum.get ();
}

// The bytes of image's colour profile; empty when it has none of its own.
inline std::string
icc_profile_of (gint32 image)
{
  std::string bytes;
  if (GimpColorProfile *profile = gimp_image_get_color_profile (image))
    {
      gsize length = 0;
      const guint8 *data = gimp_color_profile_get_icc_profile (profile, &length);
      // The data belongs to the profile, so it is copied before the reference is dropped. The
      // length is passed because a profile contains zero bytes, which would end a C string early.
      bytes.assign (reinterpret_cast<const char *> (data), length);
      g_object_unref (profile);
    }
  return bytes;
}

// Replaces a file that is already there. The stream is a temporary that closes at the end of the
// statement, so the bytes have left its buffer when the function returns and a loader can read
// them.
inline void
write_all (const std::string &path, const std::string &bytes)
{
  std::ofstream (path, std::ios::binary) << bytes;
}

// Lets a test compare the number before and after a call, to see whether an image was left open.
// Only the count is used; the array of ids is freed at once.
inline int
image_count ()
{
  gint count = 0;
  g_free (gimp_image_list (&count));
  return count;
}

// The metadata tags of a GimpMetadata or of a file, with their values unless
// only the names are wanted.
inline std::string
tags_of (GExiv2Metadata *metadata, bool values)
{
  std::ostringstream text;
  // The three functions share one signature, so one loop serves them all. Their order here fixes
  // the order of the text: Exif, then XMP, then IPTC.
  for (const auto list : { gexiv2_metadata_get_exif_tags, gexiv2_metadata_get_xmp_tags, gexiv2_metadata_get_iptc_tags })
    {
      gchar **tags = list (metadata);
      for (gchar **tag = tags; tag && *tag; tag++)
        {
          text << *tag;
          if (values)
            {
              // A value that cannot be read as text comes back null and is written as empty, so
              // the tag still shows up by name.
              const text_ptr value (gexiv2_metadata_try_get_tag_string (metadata, *tag, nullptr), g_free);
              text << "=" << (value ? value.get () : "");
            }
          text << "\n";
        }
      g_strfreev (tags);
    }
  return text.str ();
}

// Lists the names of all tags, then name and value for a chosen few. A file that cannot be opened
// gives a text starting with "?", which keeps it apart from a file without tags, whose text is
// empty.
inline std::string
file_tags (const std::string &path)
{
  GExiv2Metadata *metadata = gexiv2_metadata_new ();
  std::string tags = gexiv2_metadata_open_path (metadata, path.c_str (), nullptr) ? tags_of (metadata, false) : "?";
  // The values the saver sets that do not change from one moment to the next.
  for (const char *tag : { "Exif.Image.BitsPerSample", "Exif.Image.ImageWidth", "Exif.Image.ImageLength",
                           "Exif.Image.Orientation", "Exif.Photo.ColorSpace", "Xmp.tiff.BitsPerSample" })
    if (gexiv2_metadata_try_has_tag (metadata, tag, nullptr))
      {
        const text_ptr value (gexiv2_metadata_try_get_tag_string (metadata, tag, nullptr), g_free);
        tags += std::string (tag) + "=" + (value ? value.get () : "") + "\n";
      }
  g_object_unref (metadata);
  return tags;
}

// Everything of a loaded image that GIMP's loader decides, as text, so two
// images compare in one line that shows where they differ.
inline std::string
describe (gint32 image)
{
  std::ostringstream text;
  text << "size " << gimp_image_width (image) << "x" << gimp_image_height (image) << " base "
       << gimp_image_base_type (image) << " precision " << gimp_image_get_precision (image) << "\n";
  gint count = 0;
  // The ids come in stacking order, so two images with the same layers in a different order give
  // different texts.
  gint32 *layers = gimp_image_get_layers (image, &count);
  for (gint i = 0; i < count; i++)
    {
      const gint32 layer = layers[i];
      gint x = 0, y = 0;
      gimp_drawable_offsets (layer, &x, &y);
      const text_ptr name (gimp_item_get_name (layer), g_free);
      GeglBuffer *buffer = gimp_drawable_get_buffer (layer);
      // The pixels are read in the layer's own format, so no conversion can hide or add a
      // difference between two images.
      const Babl *format = gimp_drawable_get_format (layer);
      const int width = gimp_drawable_width (layer), height = gimp_drawable_height (layer);
      // The cast comes first so that the whole product is computed as size_t. A layer of 37x23
      // with 4 bytes a pixel needs 37 * 23 * 4 = 3404 bytes.
      std::vector<guchar> pixels (static_cast<size_t> (width) * height * babl_format_get_bytes_per_pixel (format));
      // The null rectangle means the buffer's whole extent, and the automatic row stride packs the
      // rows without padding, so only pixel bytes reach the checksum.
      gegl_buffer_get (buffer, nullptr, 1.0, format, pixels.data (), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
      g_object_unref (buffer);
      text << "layer '" << name.get () << "' type " << gimp_drawable_type (layer) << " at " << x << "," << y
           << " mode " << gimp_layer_get_mode (layer) << " opacity " << gimp_layer_get_opacity (layer)
           << " pixels " << checksum (pixels.data (), pixels.size ()) << "\n";
    }
  g_free (layers);
  gint colours = 0;
  // Only an indexed image has a colour map. It takes three bytes a colour, so 256 colours make 768
  // bytes.
  if (guchar *map = gimp_image_get_colormap (image, &colours))
    {
      text << "colormap " << colours << " " << checksum (map, static_cast<size_t> (colours) * 3) << "\n";
      g_free (map);
    }
  const std::string profile = icc_profile_of (image);
  if (!profile.empty ())
    text << "profile " << checksum (profile.data (), profile.size ()) << "\n";
  gdouble xres = 0, yres = 0;
  gimp_image_get_resolution (image, &xres, &yres);
  text << "resolution " << xres << "x" << yres << " unit " << gimp_image_get_unit (image) << "\n";
  gint parasite_count = 0;
  gchar **parasites = gimp_image_get_parasite_list (image, &parasite_count);
  // The names are copied before the list is freed, then sorted, so the order in which parasites
  // were attached makes no difference.
  std::vector<std::string> names (parasites, parasites + parasite_count);
  g_strfreev (parasites);
  std::sort (names.begin (), names.end ());
  for (const std::string &name : names)
    {
      GimpParasite *parasite = gimp_image_get_parasite (image, name.c_str ());
      // The data is written as it is, not as a checksum, so a difference can be read in the
      // output. Its size is given because it need not end in a zero byte.
      text << "parasite " << name << " flags " << gimp_parasite_flags (parasite) << " "
           << std::string (static_cast<const char *> (gimp_parasite_data (parasite)),
                           gimp_parasite_data_size (parasite))
           << "\n";
      gimp_parasite_free (parasite);
    }
  if (GimpMetadata *metadata = gimp_image_get_metadata (image))
    {
      // Values are included here, unlike the full list in file_tags, so two images must agree in
      // every tag's value too.
      text << "metadata\n" << tags_of (GEXIV2_METADATA (metadata), true);
      g_object_unref (metadata);
    }
  // GIMP gives null for an image without a file, which is written as "-" below.
  const text_ptr filename (gimp_image_get_filename (image), g_free);
  const text_ptr name (gimp_image_get_name (image), g_free);
  text << "file " << (filename ? filename.get () : "-") << " name " << (name ? name.get () : "-") << " dirty "
       << gimp_image_is_dirty (image) << "\n";
  return text.str ();
}

