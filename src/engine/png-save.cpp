// PNG files encoded in-process with libpng, as GIMP's "file-png-save2" writes
// them when run unattended with the same options: the chunks it writes from
// the options, the image's parasites and the context's background colour, the
// colour profile and the Exif, XMP and IPTC as GIMP's export preferences ask.
// 8-bit and 16-bit RGB and gray layers and indexed ones, with or without alpha;
// linear and floating-point precisions and PNG defaults saved in GIMP go to
// GIMP's saver.
#include "engine/codecs.hpp"
#include "engine/image-metadata.hpp"
#include "engine/internal.hpp"

#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using text_ptr = std::unique_ptr<gchar, decltype (&g_free)>;

// GIMP writes texts longer than this compressed.
constexpr size_t compression_worthy_length = 200;

// Everything one save holds, freed on every way out, a longjmp from libpng's
// error handler among them.
struct png_writer
{
  FILE *file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  GeglBuffer *buffer = nullptr;
  std::vector<guchar> strip;
  std::vector<png_bytep> rows;
  color_profile_ptr profile { nullptr, g_object_unref };
  text_ptr profile_name { nullptr, g_free };
  text_ptr comment { nullptr, g_free };
  png_text text {};

  ~png_writer ()
  {
    if (buffer)
      g_object_unref (buffer);
    if (png)
      png_destroy_write_struct (&png, info ? &info : nullptr);
    if (file)
      std::fclose (file);
  }

  // Closes the file; false when what was written did not reach it.
  bool close ()
  {
    const bool flushed = std::fflush (file) == 0 && !std::ferror (file);
    const bool closed = std::fclose (file) == 0;
    file = nullptr;
    return flushed && closed;
  }
};

[[noreturn]] void
on_error (png_structp png, png_const_charp)
{
  png_longjmp (png, 1);
}

void
on_warning (png_structp, png_const_charp)
{
}

// The profile GIMP's saver writes when the export preferences keep profiles:
// the image's own, else the one it is shown in.
void
choose_profile (png_writer &w, gint32 image)
{
  w.profile.reset (gimp_image_get_color_profile (image));
  if (!w.profile)
    w.profile.reset (gimp_image_get_effective_color_profile (image));
  if (!w.profile)
    return;
  const parasite_ptr name (gimp_image_get_parasite (image, "icc-profile-name"), gimp_parasite_free);
  if (name)
    w.profile_name.reset (g_convert (static_cast<const gchar *> (gimp_parasite_data (name.get ())),
                                     gimp_parasite_data_size (name.get ()), "UTF-8", "ISO-8859-1", nullptr,
                                     nullptr, nullptr));
}

// The image's comment as a "Comment" text: tEXt where Latin-1 holds it, iTXt
// otherwise, compressed when it is long.
void
set_comment (png_writer &w, gint32 image)
{
  const parasite_ptr parasite (gimp_image_get_parasite (image, "gimp-comment"), gimp_parasite_free);
  if (!parasite)
    return;
  const text_ptr comment (g_strndup (static_cast<const gchar *> (gimp_parasite_data (parasite.get ())),
                                     gimp_parasite_data_size (parasite.get ())),
                          g_free);
  if (!comment || !*comment)
    return;
  gsize latin1_length = 0;
  w.comment.reset (g_convert (comment.get (), -1, "ISO-8859-1", "UTF-8", nullptr, &latin1_length, nullptr));
  w.text.key = const_cast<png_charp> ("Comment");
  if (!w.comment || !*w.comment)
    {
      w.comment.reset (g_strdup (comment.get ()));
      w.text.itxt_length = std::strlen (w.comment.get ());
      w.text.compression = w.text.itxt_length > compression_worthy_length ? PNG_ITXT_COMPRESSION_zTXt
                                                                          : PNG_ITXT_COMPRESSION_NONE;
    }
  else
    {
      w.text.compression = std::strlen (w.comment.get ()) > compression_worthy_length ? PNG_TEXT_COMPRESSION_zTXt
                                                                                      : PNG_TEXT_COMPRESSION_NONE;
      w.text.text_length = latin1_length;
    }
  w.text.text = w.comment.get ();
  png_set_text (w.png, w.info, &w.text, 1);
}

struct layout
{
  int colour_type;
  const char *format;   // nullptr: the layer's own, indices into its palette
  int bit_depth;
};

// How an indexed layer goes into the file, as GIMP's saver lays it out.
struct palette_plan
{
  std::vector<png_color> palette;
  int bit_depth = 8;
  // Entry 0 is the transparent one; each index of the layer goes to its entry
  // in the file, a pixel of alpha 127 or less to entry 0.
  bool transparent_entry = false;
  std::array<guchar, 256> entry_of {};
};

int
bit_depth_for_palette (size_t entries)
{
  return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

// The palette of an indexed layer. With alpha, GIMP's saver gives the
// transparent pixels an entry of their own when there is room for one (a new
// one at the end, else one no opaque pixel uses), which it moves to the front;
// false when there is no room, where it saves opacity only and says so.
bool
plan_palette (gint32 image, gint32 layer, palette_plan &plan)
{
  gint colours = 0;
  const std::unique_ptr<guchar, decltype (&g_free)> map (gimp_image_get_colormap (image, &colours), g_free);
  std::vector<png_color> before (static_cast<size_t> (std::max (colours, 0)));
  for (size_t i = 0; i < before.size (); i++)
    before[i] = { map.get ()[3 * i], map.get ()[3 * i + 1], map.get ()[3 * i + 2] };
  for (int i = 0; i < 256; i++)
    plan.entry_of[i] = static_cast<guchar> (i);
  plan.palette = before;
  if (!gimp_drawable_has_alpha (layer))
    {
      // A palette without colours makes no PNG: GIMP's saver says why.
      plan.bit_depth = bit_depth_for_palette (before.size ());
      return !before.empty ();
    }
  if (before.empty ())
    before.push_back ({ 0, 0, 0 });

  std::array<bool, 256> used {};
  bool transparent = false;
  GeglBuffer *buffer = gimp_drawable_get_buffer (layer);
  const Babl *format = gegl_buffer_get_format (buffer);
  GeglBufferIterator *iter
    = gegl_buffer_iterator_new (buffer, nullptr, 0, format, GEGL_ACCESS_READ, GEGL_ABYSS_NONE, 1);
  while (gegl_buffer_iterator_next (iter))
    {
      const guchar *data = static_cast<const guchar *> (iter->items[0].data);
      for (gint n = iter->length; n > 0; n--, data += 2)
        {
          if (data[1] > 127)
            used[data[0]] = true;
          else
            transparent = true;
        }
    }
  g_object_unref (buffer);

  plan.palette = before;
  if (transparent)
    {
      size_t entry = before.size ();
      if (before.size () < 256)
        before.push_back ({ 0, 0, 0 });
      else
        entry = std::find (used.begin (), used.end (), false) - used.begin ();
      if (entry >= before.size ())
        return false;
      // Entry 0 takes the transparent one, the entries before it move up one.
      std::array<size_t, 256> source {};
      for (size_t i = 0; i < 256; i++)
        source[i] = i;
      source[0] = entry;
      for (size_t i = 1; i <= entry; i++)
        source[i] = i - 1;
      plan.palette.resize (before.size ());
      for (size_t i = 0; i < before.size (); i++)
        plan.palette[i] = before[source[i]];
      for (size_t i = 0; i < 256; i++)
        plan.entry_of[source[i]] = static_cast<guchar> (i);
      plan.transparent_entry = true;
    }
  plan.bit_depth = bit_depth_for_palette (plan.palette.size ());
  return true;
}

// The guarded part: libpng longjmps here on an error, a failed write among them.
bool
write_png (png_writer &w, const png_params &png, bool save_profile, const image_output &out, gint32 layer,
           const layout &kind, const palette_plan &plan)
{
  if (setjmp (png_jmpbuf (w.png)))
    return false;

  png_set_benign_errors (w.png, TRUE);
  png_set_option (w.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_init_io (w.png, w.file);

  w.buffer = gimp_drawable_get_buffer (layer);
  const int width = gegl_buffer_get_width (w.buffer);
  const int height = gegl_buffer_get_height (w.buffer);
  const bool indexed = kind.colour_type == PNG_COLOR_TYPE_PALETTE;
  const Babl *format = indexed ? gimp_drawable_get_format (layer) : babl_format (kind.format);
  const int bpp = babl_format_get_bytes_per_pixel (format);
  const int bit_depth = indexed ? plan.bit_depth : kind.bit_depth;

  png_set_IHDR (w.png, w.info, width, height, bit_depth, kind.colour_type,
                png.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                PNG_FILTER_TYPE_BASE);
  if (plan.transparent_entry)
    {
      png_byte opacity = 0;
      png_set_tRNS (w.png, w.info, &opacity, 1, nullptr);
    }
  if (indexed)
    png_set_PLTE (w.png, w.info, plan.palette.data (), static_cast<int> (plan.palette.size ()));
  png_set_compression_level (w.png, png.compression);

  if (png.savebgc)
    {
      GimpRGB colour;
      gimp_context_get_background (&colour);
      guchar red = 0, green = 0, blue = 0;
      gimp_rgb_get_uchar (&colour, &red, &green, &blue);
      png_color_16 background {};
      background.red = red;
      background.green = green;
      background.blue = blue;
      background.gray = gimp_rgb_luminance_uchar (&colour);
      png_set_bKGD (w.png, w.info, &background);
    }
  if (png.savegamma)
    {
      double gamma = 1.0 / 2.2;
      const parasite_ptr parasite (gimp_image_get_parasite (out.image_id, "gamma"), gimp_parasite_free);
      if (parasite)
        gamma = g_ascii_strtod (static_cast<const gchar *> (gimp_parasite_data (parasite.get ())), nullptr);
      png_set_gAMA (w.png, w.info, gamma);
    }
  if (png.saveoff)
    {
      gint x = 0, y = 0;
      gimp_drawable_offsets (layer, &x, &y);
      if (x != 0 || y != 0)
        png_set_oFFs (w.png, w.info, x, y, PNG_OFFSET_PIXEL);
    }
  if (png.savephys)
    {
      gdouble xres = 0, yres = 0;
      gimp_image_get_resolution (out.image_id, &xres, &yres);
      png_set_pHYs (w.png, w.info, static_cast<png_uint_32> (std::rint (xres / 0.0254)),
                    static_cast<png_uint_32> (std::rint (yres / 0.0254)), PNG_RESOLUTION_METER);
    }
  if (png.savetime)
    {
      const std::time_t now = std::time (nullptr);
      std::tm gmt {};
      gmtime_r (&now, &gmt);
      png_time stamp {};
      stamp.year = static_cast<png_uint_16> (gmt.tm_year + 1900);
      stamp.month = static_cast<png_byte> (gmt.tm_mon + 1);
      stamp.day = static_cast<png_byte> (gmt.tm_mday);
      stamp.hour = static_cast<png_byte> (gmt.tm_hour);
      stamp.minute = static_cast<png_byte> (gmt.tm_min);
      stamp.second = static_cast<png_byte> (gmt.tm_sec);
      png_set_tIME (w.png, w.info, &stamp);
    }
  if (save_profile && w.profile)
    {
      gsize length = 0;
      const guint8 *data = gimp_color_profile_get_icc_profile (w.profile.get (), &length);
      png_set_iCCP (w.png, w.info, w.profile_name ? w.profile_name.get () : "ICC profile", 0, data,
                    static_cast<png_uint_32> (length));
    }
  if (png.savecomm)
    set_comment (w, out.image_id);

  png_write_info (w.png, w.info);
  if (G_BYTE_ORDER == G_LITTLE_ENDIAN)
    png_set_swap (w.png);
  const int passes = png.interlace ? png_set_interlace_handling (w.png) : 1;
  if (indexed && bit_depth < 8)
    png_set_packing (w.png);

  const size_t row_bytes = static_cast<size_t> (width) * bpp;
  const int strip_height = static_cast<int> (gimp_tile_height ());
  w.strip.resize (row_bytes * strip_height);
  w.rows.resize (strip_height);
  for (int i = 0; i < strip_height; i++)
    w.rows[i] = w.strip.data () + row_bytes * i;
  for (int pass = 0; pass < passes; pass++)
    for (int begin = 0; begin < height; begin += strip_height)
      {
        const int count = std::min (strip_height, height - begin);
        const GeglRectangle rect = { 0, begin, width, count };
        gegl_buffer_get (w.buffer, &rect, 1.0, format, w.strip.data (), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        // Unless asked to keep it, GIMP clears the colour of the pixels it
        // finds fully transparent by the bytes of a pixel of 4 or 8 bytes (in
        // a 16-bit gray pixel, the alpha's high byte decides alone).
        if (bpp == 4 && !png.savetrans)
          for (size_t i = 0; i < row_bytes * count; i += 4)
            if (w.strip[i + 3] == 0)
              w.strip[i] = w.strip[i + 1] = w.strip[i + 2] = 0;
        if (bpp == 8 && !png.savetrans)
          for (size_t i = 0; i < row_bytes * count; i += 8)
            if (w.strip[i + 6] == 0 && w.strip[i + 7] == 0)
              std::fill (w.strip.begin () + i, w.strip.begin () + i + 6, 0);
        // An indexed layer with alpha leaves its alpha out: the pixels GIMP
        // counts as transparent take the transparent entry, if there is one.
        if (indexed && bpp == 2)
          for (size_t row = 0; row < static_cast<size_t> (count); row++)
            {
              guchar *pixels = w.rows[row];
              for (int x = 0; x < width; x++)
                pixels[x] = plan.transparent_entry ? (pixels[2 * x + 1] > 127 ? plan.entry_of[pixels[2 * x]] : 0)
                                                   : pixels[2 * x];
            }
        png_write_rows (w.png, w.rows.data (), count);
      }
  png_write_end (w.png, w.info);
  return true;
}

// How the layer goes into the file; false when GIMP's saver is to write it.
bool
layout_of (gint32 image, gint32 layer, layout &kind)
{
  const GimpPrecision precision = gimp_image_get_precision (image);
  if (precision != GIMP_PRECISION_U8_GAMMA && precision != GIMP_PRECISION_U16_GAMMA)
    return false;
  const bool deep = precision == GIMP_PRECISION_U16_GAMMA;
  const int depth = deep ? 16 : 8;
  switch (gimp_drawable_type (layer))
    {
    case GIMP_RGB_IMAGE: kind = { PNG_COLOR_TYPE_RGB, deep ? "R'G'B' u16" : "R'G'B' u8", depth }; return true;
    case GIMP_RGBA_IMAGE: kind = { PNG_COLOR_TYPE_RGB_ALPHA, deep ? "R'G'B'A u16" : "R'G'B'A u8", depth }; return true;
    case GIMP_GRAY_IMAGE: kind = { PNG_COLOR_TYPE_GRAY, deep ? "Y' u16" : "Y' u8", depth }; return true;
    case GIMP_GRAYA_IMAGE: kind = { PNG_COLOR_TYPE_GRAY_ALPHA, deep ? "Y'A u16" : "Y'A u8", depth }; return true;
    case GIMP_INDEXED_IMAGE:
    case GIMP_INDEXEDA_IMAGE: kind = { PNG_COLOR_TYPE_PALETTE, nullptr, 8 }; return true;
    default: return false;
    }
}

} // namespace

bool
fast_save_png (const png_params &png, gint32, const image_output &out, gint32 layer)
{
  const image_metadata_functions *functions = image_metadata ();
  layout kind {};
  if (!functions || png.compression < 0 || png.compression > 9 || !layout_of (out.image_id, layer, kind))
    return false;
  // PNG defaults saved in GIMP override its export preferences in ways of
  // their own: GIMP's saver reads them.
  if (const parasite_ptr defaults (gimp_get_parasite ("png-save-defaults"), gimp_parasite_free); defaults)
    return false;

  GimpMetadataSaveFlags flags {};
  const metadata_ptr metadata (functions->save_prepare (out.image_id, "image/png", &flags),
                               g_object_unref);
  const bool save_profile = (flags & GIMP_METADATA_SAVE_COLOR_PROFILE) != 0;

  start_gegl ();
  palette_plan plan;
  if (kind.colour_type == PNG_COLOR_TYPE_PALETTE && !plan_palette (out.image_id, layer, plan))
    return false;
  png_writer w;
  if (save_profile)
    {
      choose_profile (w, out.image_id);
      // A linear profile changes how GIMP's saver writes the pixels.
      if (w.profile && gimp_color_profile_is_linear (w.profile.get ()))
        return false;
    }
  w.file = g_fopen (out.output_path.c_str (), "wb");
  if (!w.file)
    return false;
  w.png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!w.png)
    return false;
  w.info = png_create_info_struct (w.png);
  if (!w.info || !write_png (w, png, save_profile, out, layer, kind, plan) || !w.close ())
    return false;

  if (metadata)
    {
      gimp_metadata_set_bits_per_sample (metadata.get (), 8);
      GFile *file = g_file_new_for_path (out.output_path.c_str ());
      // GIMP's saver keeps the file when the metadata could not be added to it.
      functions->save_finish (out.image_id, "image/png", metadata.get (), flags, file, nullptr);
      g_object_unref (file);
    }
  return true;
}

bool
fast_save_png_plain (const image_output &out, gint32 layer)
{
  // GIMP's PNG saver's defaults, which it saves with unless a user saved others
  // (those make fast_save_png leave the file to GIMP): the colour of fully
  // transparent pixels is not kept.
  png_params defaults;
  defaults.interlace = 0;
  defaults.compression = 9;
  defaults.savebgc = 1;
  defaults.savegamma = 0;
  defaults.saveoff = 0;
  defaults.savephys = 1;
  defaults.savetime = 1;
  defaults.savecomm = 1;
  defaults.savetrans = 0;
  return fast_save_png (defaults, STRIP_METADATA_NONE, out, layer);
}
