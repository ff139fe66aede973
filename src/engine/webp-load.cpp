// Still WebP files decoded in-process with libwebp, into the image GIMP's own
// WebP loader makes of them: one RGBA layer however the file stores its alpha,
// the profile of its ICCP chunk, then the Exif and XMP through libgimp's metadata
// functions when the file has either. Animations, and any file libwebp will not
// read whole, go to GIMP's loader.
#include "engine/codecs.hpp"
#include "engine/image-metadata.hpp"
#include "engine/internal.hpp"
#include "util/regular-file.hpp"

#include <libgimp/gimp.h>
#include <webp/decode.h>
#include <webp/mux.h>

#include <memory>
#include <optional>
#include <string>

namespace {

struct mux_delete
{
  void operator() (WebPMux *mux) const { WebPMuxDelete (mux); }
};
using mux_ptr = std::unique_ptr<WebPMux, mux_delete>;

struct webp_free
{
  void operator() (uint8_t *data) const { WebPFree (data); }
};
using pixels_ptr = std::unique_ptr<uint8_t, webp_free>;

void
set_pixels (gint32 layer, const uint8_t *pixels, int width, int height)
{
  GeglBuffer *buffer = gimp_drawable_get_buffer (layer);
  const GeglRectangle rect = { 0, 0, width, height };
  gegl_buffer_set (buffer, &rect, 0, nullptr, pixels, GEGL_AUTO_ROWSTRIDE);
  g_object_unref (buffer);
}

} // namespace

gint32
fast_load_webp (const std::string &filename, const load_hints &)
{
  const image_metadata_functions *functions = image_metadata ();
  if (!functions)
    return -1;
  const std::optional<std::string> bytes = read_regular_file (filename.c_str ());
  if (!bytes)
    return -1;
  const WebPData data = { reinterpret_cast<const uint8_t *> (bytes->data ()), bytes->size () };
  int width = 0, height = 0;
  if (!WebPGetInfo (data.bytes, data.size, &width, &height))
    return -1;
  const mux_ptr mux (WebPMuxCreate (&data, 0));
  uint32_t features = 0;
  if (!mux || WebPMuxGetFeatures (mux.get (), &features) != WEBP_MUX_OK || (features & ANIMATION_FLAG))
    return -1;

  color_profile_ptr profile (nullptr, g_object_unref);
  WebPData icc {};
  if ((features & ICCP_FLAG) && WebPMuxGetChunk (mux.get (), "ICCP", &icc) == WEBP_MUX_OK)
    profile.reset (gimp_color_profile_new_from_icc_profile (icc.bytes, icc.size, nullptr));
  if (profile && profiles_converted_on_load ())
    return -1;

  const pixels_ptr pixels (WebPDecodeRGBA (data.bytes, data.size, &width, &height));
  if (!pixels)
    return -1;

  start_gegl ();
  image_owner owner (gimp_image_new (width, height, GIMP_RGB));
  if (owner.get () == -1)
    return -1;
  // GIMP gives a loaded image an empty undo history.
  gimp_image_undo_disable (owner.get ());
  if (profile)
    gimp_image_set_color_profile (owner.get (), profile.get ());
  const gint32 layer = gimp_layer_new (owner.get (), background_layer_name (), width, height, GIMP_RGBA_IMAGE, 100,
                                       gimp_image_get_default_new_layer_mode (owner.get ()));
  if (layer == -1 || !gimp_image_insert_layer (owner.get (), layer, -1, 0))
    return -1;
  set_pixels (layer, pixels.get (), width, height);
  if (features & (EXIF_FLAG | XMP_FLAG))
    load_image_metadata (*functions, owner.get (), "image/webp", filename,
                         profile ? GIMP_METADATA_LOAD_COLORSPACE : GimpMetadataLoadFlags (0));
  gimp_image_set_filename (owner.get (), filename.c_str ());
  gimp_image_undo_enable (owner.get ());
  return owner.release ();
}
