// PNG files decoded in-process with libpng, into the image GIMP's own PNG loader
// makes of them: the same type and precision, the layer named as that loader
// names it, its offsets, the resolution, the gamma, profile and comment
// parasites, then the Exif and XMP through libgimp's metadata functions. A file
// libpng has anything to say about, even a warning, goes to GIMP's loader, which
// has its own answers for damaged files.
#include "engine/codecs.hpp"
#include "engine/image-metadata.hpp"
#include "engine/internal.hpp"
#include "util/regular-file.hpp"

#include <libgimp/gimp.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void
attach_parasite (gint32 image, const char *name, guint32 flags, size_t size, const void *data)
{
  GimpParasite *parasite = gimp_parasite_new (name, flags, size, data);
  gimp_image_attach_parasite (image, parasite);
  gimp_parasite_free (parasite);
}

using text_ptr = std::unique_ptr<gchar, decltype (&g_free)>;

// Everything one load holds, freed on every way out, a longjmp from libpng's
// error handler among them: nothing the guarded code owns lives on its stack.
struct png_reader
{
  file_ptr file;
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool warned = false;
  gint32 image = -1;
  gint32 layer = -1;
  GeglBuffer *buffer = nullptr;
  std::vector<guchar> strip;
  std::vector<png_bytep> rows;
  color_profile_ptr profile { nullptr, g_object_unref };
  text_ptr profile_name { nullptr, g_free };
  std::array<guchar, 256> alpha {};
  bool palette_alpha = false;
  bool resolution_loaded = false;

  ~png_reader ()
  {
    if (image != -1)
      gimp_image_delete (image);
    if (buffer)
      g_object_unref (buffer);
    if (png)
      png_destroy_read_struct (&png, info ? &info : nullptr, nullptr);
  }

  // Gives the image to the caller, who keeps it.
  gint32 release ()
  {
    const gint32 taken = image;
    image = -1;
    return taken;
  }
};

[[noreturn]] void
on_error (png_structp png, png_const_charp)
{
  png_longjmp (png, 1);
}

void
on_warning (png_structp png, png_const_charp)
{
  static_cast<png_reader *> (png_get_error_ptr (png))->warned = true;
}

// What libpng may allocate for one ancillary chunk and how many of them it
// keeps: a crafted file gets no more than an honest one needs.
constexpr png_alloc_size_t chunk_bytes_max = 8000000;
constexpr png_uint_32 chunks_max = 1000;

void
read_profile (png_reader &r)
{
  png_charp name = nullptr;
  int compression = 0;
  png_bytep data = nullptr;
  png_uint_32 length = 0;
  if (!png_get_iCCP (r.png, r.info, &name, &compression, &data, &length))
    return;
  r.profile.reset (gimp_color_profile_new_from_icc_profile (data, length, nullptr));
  if (r.profile && name)
    r.profile_name.reset (g_convert (name, std::strlen (name), "ISO-8859-1", "UTF-8", nullptr, nullptr, nullptr));
}

void
read_resolution (png_reader &r)
{
  png_uint_32 xres = 0, yres = 0;
  int unit = 0;
  if (!png_get_valid (r.png, r.info, PNG_INFO_pHYs) || !png_get_pHYs (r.png, r.info, &xres, &yres, &unit)
      || xres == 0 || yres == 0)
    return;
  if (unit == PNG_RESOLUTION_UNKNOWN)
    {
      // Only the aspect of the pixels is known: GIMP keeps its default
      // resolution for the shorter side.
      gdouble image_xres = 0, image_yres = 0;
      gimp_image_get_resolution (r.image, &image_xres, &image_yres);
      if (xres > yres)
        image_xres = image_yres * static_cast<gdouble> (xres) / static_cast<gdouble> (yres);
      else
        image_yres = image_xres * static_cast<gdouble> (yres) / static_cast<gdouble> (xres);
      gimp_image_set_resolution (r.image, image_xres, image_yres);
      r.resolution_loaded = true;
    }
  else if (unit == PNG_RESOLUTION_METER)
    {
      gimp_image_set_resolution (r.image, xres * 0.0254, yres * 0.0254);
      gimp_image_set_unit (r.image, GIMP_UNIT_MM);
      r.resolution_loaded = true;
    }
}

// The first "Comment" text, tEXt and zTXt as Latin-1, iTXt as UTF-8.
void
read_comment (png_reader &r)
{
  png_textp texts = nullptr;
  int count = 0;
  if (!png_get_text (r.png, r.info, &texts, &count))
    return;
  text_ptr comment (nullptr, g_free);
  for (int i = 0; i < count && !comment; i++)
    {
      const png_text &text = texts[i];
      if (!text.key || std::strcmp (text.key, "Comment") != 0)
        continue;
      if (text.text_length > 0)
        comment.reset (g_convert (text.text, -1, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr));
      else if (g_utf8_validate (text.text, -1, nullptr))
        comment.reset (g_strdup (text.text));
    }
  if (comment && *comment)
    attach_parasite (r.image, "gimp-comment", GIMP_PARASITE_PERSISTENT, std::strlen (comment.get ()) + 1,
                     comment.get ());
}

// The rows, a strip of tile rows at a time, every pass of an interlaced file
// over what the passes before it left in the layer.
void
read_pixels (png_reader &r, int passes)
{
  const int width = static_cast<int> (png_get_image_width (r.png, r.info));
  const int height = static_cast<int> (png_get_image_height (r.png, r.info));
  const Babl *format = gimp_drawable_get_format (r.layer);
  const size_t row_bytes = static_cast<size_t> (width) * babl_format_get_bytes_per_pixel (format);
  const int strip_height = static_cast<int> (gimp_tile_height ());
  r.strip.assign (row_bytes * strip_height, 0);
  r.rows.resize (strip_height);
  for (int i = 0; i < strip_height; i++)
    r.rows[i] = r.strip.data () + row_bytes * i;
  r.buffer = gimp_drawable_get_buffer (r.layer);
  for (int pass = 0; pass < passes; pass++)
    for (int begin = 0; begin < height; begin += strip_height)
      {
        const int count = std::min (strip_height, height - begin);
        const GeglRectangle rect = { 0, begin, width, count };
        if (pass != 0)
          gegl_buffer_get (r.buffer, &rect, 1.0, format, r.strip.data (), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        png_read_rows (r.png, r.rows.data (), nullptr, count);
        gegl_buffer_set (r.buffer, &rect, 0, format, r.strip.data (), GEGL_AUTO_ROWSTRIDE);
      }
  g_object_unref (r.buffer);
  r.buffer = nullptr;
}

// A palette with a tRNS chunk becomes indexed with alpha, each pixel taking the
// alpha of its entry.
void
apply_palette_alpha (png_reader &r)
{
  gimp_layer_add_alpha (r.layer);
  r.buffer = gimp_drawable_get_buffer (r.layer);
  const Babl *format = gegl_buffer_get_format (r.buffer);
  GeglBufferIterator *iter
    = gegl_buffer_iterator_new (r.buffer, nullptr, 0, format, GEGL_ACCESS_READWRITE, GEGL_ABYSS_NONE, 1);
  while (gegl_buffer_iterator_next (iter))
    {
      guchar *data = static_cast<guchar *> (iter->items[0].data);
      for (gint n = iter->length; n > 0; n--, data += 2)
        data[1] = r.alpha[data[0]];
    }
  g_object_unref (r.buffer);
  r.buffer = nullptr;
}

// The guarded part: libpng longjmps here on an error. Returns false when the
// file is left to GIMP's loader.
bool
read_png (png_reader &r, const std::string &filename)
{
  if (setjmp (png_jmpbuf (r.png)))
    return false;

  png_set_benign_errors (r.png, TRUE);
  png_set_option (r.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_set_user_limits (r.png, GIMP_MAX_IMAGE_SIZE, GIMP_MAX_IMAGE_SIZE);
  png_set_chunk_cache_max (r.png, chunks_max);
  png_set_chunk_malloc_max (r.png, chunk_bytes_max);
  png_init_io (r.png, r.file.get ());
  png_read_info (r.png, r.info);
  if (r.warned)
    return false;
  if (G_BYTE_ORDER == G_LITTLE_ENDIAN)
    png_set_swap (r.png);

  read_profile (r);
  if (r.profile && profiles_converted_on_load ())
    return false;
  const bool linear = r.profile && gimp_color_profile_is_linear (r.profile.get ());
  const bool deep = png_get_bit_depth (r.png, r.info) == 16;
  const GimpPrecision precision = deep ? (linear ? GIMP_PRECISION_U16_LINEAR : GIMP_PRECISION_U16_GAMMA)
                                       : (linear ? GIMP_PRECISION_U8_LINEAR : GIMP_PRECISION_U8_GAMMA);
  const int file_colour_type = png_get_color_type (r.png, r.info);
  if (png_get_bit_depth (r.png, r.info) < 8)
    {
      if (file_colour_type == PNG_COLOR_TYPE_GRAY)
        png_set_expand (r.png);
      if (file_colour_type == PNG_COLOR_TYPE_PALETTE)
        png_set_packing (r.png);
    }
  const bool has_trns = png_get_valid (r.png, r.info, PNG_INFO_tRNS);
  if (file_colour_type != PNG_COLOR_TYPE_PALETTE && has_trns)
    png_set_expand (r.png);
  const int passes = png_set_interlace_handling (r.png);
  if (has_trns && file_colour_type == PNG_COLOR_TYPE_PALETTE)
    {
      png_bytep trans = nullptr;
      int count = 0;
      png_get_tRNS (r.png, r.info, &trans, &count, nullptr);
      r.alpha.fill (255);
      for (int i = 0; i < count && i < 256; i++)
        r.alpha[i] = trans[i];
      r.palette_alpha = true;
    }
  png_read_update_info (r.png, r.info);

  GimpImageBaseType base = GIMP_RGB;
  GimpImageType layer_type = GIMP_RGB_IMAGE;
  switch (png_get_color_type (r.png, r.info))
    {
    case PNG_COLOR_TYPE_RGB: base = GIMP_RGB; layer_type = GIMP_RGB_IMAGE; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: base = GIMP_RGB; layer_type = GIMP_RGBA_IMAGE; break;
    case PNG_COLOR_TYPE_GRAY: base = GIMP_GRAY; layer_type = GIMP_GRAY_IMAGE; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: base = GIMP_GRAY; layer_type = GIMP_GRAYA_IMAGE; break;
    case PNG_COLOR_TYPE_PALETTE: base = GIMP_INDEXED; layer_type = GIMP_INDEXED_IMAGE; break;
    default: return false;
    }
  const int width = static_cast<int> (png_get_image_width (r.png, r.info));
  const int height = static_cast<int> (png_get_image_height (r.png, r.info));
  r.image = gimp_image_new_with_precision (width, height, base, precision);
  if (r.image == -1)
    return false;
  // GIMP gives a loaded image an empty undo history.
  gimp_image_undo_disable (r.image);
  r.layer = gimp_layer_new (r.image, background_layer_name (), width, height, layer_type, 100,
                            gimp_image_get_default_new_layer_mode (r.image));
  gimp_image_insert_layer (r.image, r.layer, -1, 0);

  if (png_get_valid (r.png, r.info, PNG_INFO_gAMA))
    {
      double gamma = 0;
      png_get_gAMA (r.png, r.info, &gamma);
      gchar text[G_ASCII_DTOSTR_BUF_SIZE];
      g_ascii_dtostr (text, sizeof text, gamma);
      attach_parasite (r.image, "gamma", GIMP_PARASITE_PERSISTENT, std::strlen (text) + 1, text);
    }
  // Unattended, GIMP applies the offsets without asking.
  if (png_get_valid (r.png, r.info, PNG_INFO_oFFs))
    gimp_layer_set_offsets (r.layer, png_get_x_offset_pixels (r.png, r.info),
                            png_get_y_offset_pixels (r.png, r.info));
  read_resolution (r);
  gimp_image_set_filename (r.image, filename.c_str ());

  if (png_get_color_type (r.png, r.info) & PNG_COLOR_MASK_PALETTE)
    {
      png_colorp palette = nullptr;
      int entries = 0;
      png_get_PLTE (r.png, r.info, &palette, &entries);
      gimp_image_set_colormap (r.image, reinterpret_cast<const guchar *> (palette), entries);
    }

  read_pixels (r, passes);
  png_read_end (r.png, r.info);
  if (r.warned)
    return false;
  read_comment (r);
  if (r.profile)
    {
      gimp_image_set_color_profile (r.image, r.profile.get ());
      if (r.profile_name)
        attach_parasite (r.image, "icc-profile-name", GIMP_PARASITE_PERSISTENT | GIMP_PARASITE_UNDOABLE,
                         std::strlen (r.profile_name.get ()), r.profile_name.get ());
    }
  if (r.palette_alpha)
    apply_palette_alpha (r);
  return true;
}

// Exif, XMP and IPTC as GIMP's loader reads them, the resolution of pHYs kept
// over the Exif one, then the undo history opened again.
void
finish_image (const image_metadata_functions &functions, const png_reader &r, const std::string &filename)
{
  load_image_metadata (functions, r.image, "image/png", filename,
                       r.resolution_loaded ? GIMP_METADATA_LOAD_RESOLUTION : GimpMetadataLoadFlags (0));
  gimp_image_undo_enable (r.image);
}

} // namespace

gint32
fast_load_png (const std::string &filename, const load_hints &)
{
  const image_metadata_functions *functions = image_metadata ();
  if (!functions)
    return -1;
  png_reader r;
  r.file = open_regular_file (filename.c_str ());
  if (!r.file)
    return -1;
  r.png = png_create_read_struct (PNG_LIBPNG_VER_STRING, &r, on_error, on_warning);
  if (!r.png)
    return -1;
  r.info = png_create_info_struct (r.png);
  if (!r.info)
    return -1;
  start_gegl ();
  if (!read_png (r, filename))
    return -1;
  finish_image (*functions, r, filename);
  return r.release ();
}
