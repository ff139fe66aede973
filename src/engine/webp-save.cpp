// 8-bit RGB layers saved to WebP in-process with libwebp as GIMP's WebP saver
// writes one layer: its preset, quality and alpha quality, the slowest and best
// method, the image's profile (or GIMP's sRGB) in an ICCP chunk when the export
// preferences keep profiles, then the Exif and XMP through libgimp's metadata
// functions. Gray, indexed, deeper and linear images go to GIMP's saver, whose
// conversions they would need.
#include "engine/codecs.hpp"
#include "engine/image-metadata.hpp"
#include "engine/internal.hpp"
#include "engine/operations.hpp"

#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {


struct mux_delete
{
  void operator() (WebPMux *mux) const { WebPMuxDelete (mux); }
};
using mux_ptr = std::unique_ptr<WebPMux, mux_delete>;

// The encoder's state, freed on every way out.
struct webp_encoding
{
  WebPPicture picture {};
  WebPMemoryWriter memory {};
  WebPData assembled {};

  webp_encoding ()
  {
    WebPPictureInit (&picture);
    WebPMemoryWriterInit (&memory);
  }
  ~webp_encoding ()
  {
    WebPPictureFree (&picture);
    WebPMemoryWriterClear (&memory);
    WebPDataClear (&assembled);
  }
  webp_encoding (const webp_encoding &) = delete;
  webp_encoding &operator= (const webp_encoding &) = delete;
};

// The profile GIMP's saver writes: the image's own, else the one GIMP works in.
// Null when that profile is linear, which changes how the pixels are written.
color_profile_ptr
profile_to_save (gint32 image)
{
  color_profile_ptr profile (gimp_image_get_color_profile (image), g_object_unref);
  if (!profile)
    profile.reset (gimp_image_get_effective_color_profile (image));
  if (!profile || gimp_color_profile_is_linear (profile.get ()))
    return color_profile_ptr (nullptr, g_object_unref);
  return profile;
}

bool
encode (const webp_params &webp, gint32 layer, webp_encoding &e)
{
  const bool alpha = gimp_drawable_has_alpha (layer);
  const Babl *format = babl_format (alpha ? "R'G'B'A u8" : "R'G'B' u8");
  const int bpp = babl_format_get_bytes_per_pixel (format);
  GeglBuffer *buffer = gimp_drawable_get_buffer (layer);
  const GeglRectangle extent = *gegl_buffer_get_extent (buffer);
  std::vector<guchar> pixels (static_cast<size_t> (extent.width) * extent.height * bpp);
  gegl_buffer_get (buffer, &extent, 1.0, format, pixels.data (), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref (buffer);

  // GIMP's saver takes an unknown preset for the default one.
  const int preset = webp.preset >= 0 && webp.preset < WEBP_PRESET_COUNT ? webp.preset : 0;
  WebPConfig config;
  if (!WebPConfigPreset (&config, static_cast<WebPPreset> (preset),
                         static_cast<float> (percent_argument (webp.quality))))
    return false;
  config.lossless = webp.lossless != 0;
  config.method = 6;
  config.alpha_quality = static_cast<int> (static_cast<float> (percent_argument (webp.alpha_quality)));

  e.picture.use_argb = 1;
  e.picture.width = extent.width;
  e.picture.height = extent.height;
  e.picture.writer = WebPMemoryWrite;
  e.picture.custom_ptr = &e.memory;
  const int stride = extent.width * bpp;
  const bool imported = alpha ? WebPPictureImportRGBA (&e.picture, pixels.data (), stride)
                              : WebPPictureImportRGB (&e.picture, pixels.data (), stride);
  return imported && WebPEncode (&config, &e.picture);
}

// The encoded picture with the profile in an ICCP chunk.
bool
add_profile (GimpColorProfile *profile, webp_encoding &e)
{
  const WebPData encoded = { e.memory.mem, e.memory.size };
  const mux_ptr mux (WebPMuxCreate (&encoded, 0));
  if (!mux)
    return false;
  gsize length = 0;
  const guint8 *icc = gimp_color_profile_get_icc_profile (profile, &length);
  const WebPData chunk = { icc, length };
  return WebPMuxSetChunk (mux.get (), "ICCP", &chunk, 1) == WEBP_MUX_OK
         && WebPMuxAssemble (mux.get (), &e.assembled) == WEBP_MUX_OK;
}

bool
write_file (const std::string &path, const uint8_t *bytes, size_t size)
{
  FILE *file = g_fopen (path.c_str (), "wb");
  if (!file)
    return false;
  const bool written = std::fwrite (bytes, 1, size, file) == size;
  return std::fclose (file) == 0 && written;
}

// The flags GIMP's saver gives gimp_image_metadata_save_finish: Exif as asked,
// IPTC with the XMP that carries it in a WebP file, the profile as suggested.
GimpMetadataSaveFlags
metadata_flags_of (GimpMetadataSaveFlags suggested, bool exif, bool xmp)
{
  int flags = suggested;
  const int xmp_and_iptc = GIMP_METADATA_SAVE_XMP | GIMP_METADATA_SAVE_IPTC;
  flags = exif ? flags | GIMP_METADATA_SAVE_EXIF : flags & ~GIMP_METADATA_SAVE_EXIF;
  flags = xmp ? flags | xmp_and_iptc : flags & ~xmp_and_iptc;
  return static_cast<GimpMetadataSaveFlags> (flags);
}

} // namespace

bool
fast_save_webp (const webp_params &webp, gint32 strip_metadata, const image_output &out, gint32 layer)
{
  const image_metadata_functions *functions = image_metadata ();
  if (!functions || gimp_image_base_type (out.image_id) != GIMP_RGB
      || gimp_image_get_precision (out.image_id) != GIMP_PRECISION_U8_GAMMA || !gimp_drawable_is_rgb (layer))
    return false;
  gint layer_count = 0;
  g_free (gimp_image_get_layers (out.image_id, &layer_count));
  if (layer_count == 0)
    return false;

  GimpMetadataSaveFlags suggested {};
  const metadata_ptr metadata (functions->save_prepare (out.image_id, "image/webp", &suggested), g_object_unref);
  color_profile_ptr profile (nullptr, g_object_unref);
  if (suggested & GIMP_METADATA_SAVE_COLOR_PROFILE)
    {
      profile = profile_to_save (out.image_id);
      if (!profile)
        return false;
    }

  start_gegl ();
  webp_encoding e;
  if (!encode (webp, layer, e) || (profile && !add_profile (profile.get (), e)))
    return false;
  const bool written = profile ? write_file (out.output_path, e.assembled.bytes, e.assembled.size)
                               : write_file (out.output_path, e.memory.mem, e.memory.size);
  if (!written)
    return false;

  if (metadata)
    {
      const bool kept = strip_metadata != STRIP_METADATA_ALL;
      gimp_metadata_set_bits_per_sample (metadata.get (), 8);
      GFile *file = g_file_new_for_path (out.output_path.c_str ());
      // GIMP's saver keeps the file when the metadata could not be added to it.
      functions->save_finish (out.image_id, "image/webp", metadata.get (),
                              metadata_flags_of (suggested, kept && gimp_export_exif (), kept && gimp_export_xmp ()),
                              file, nullptr);
      g_object_unref (file);
    }
  return true;
}
