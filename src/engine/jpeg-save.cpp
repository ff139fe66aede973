// JPEG files encoded in-process with libjpeg, step by step as GIMP's own JPEG
// saver ("file-jpeg-save") encodes them when a batch calls it: the settings it
// settles from the same arguments, the pixels read from the layer in the
// format it reads, the same markers, and the metadata written by the libgimp
// calls it makes, with the flags it makes them with.
#include "engine/jpeg-save.hpp"

#include "engine/codecs.hpp"
#include "engine/image-metadata.hpp"
#include "engine/internal.hpp"
#include "engine/operations.hpp"

#include <gegl.h>
#include <libgimp/gimp.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

void
take_saved_jpeg_defaults (jpeg_save_values &values, const std::string &text)
{
  // The saver reads its saved defaults with this very format, in the locale
  // libgimp set for the plug-in, as Zorv's own process has it.
  jpeg_save_values read = values;
  const int fields
    = std::sscanf (text.c_str (), "%lf %lf %d %d %d %d %d %d %d %d %d %d %d %d %d %d", &read.quality, &read.smoothing,
                   &read.optimize, &read.progressive, &read.subsampling, &read.baseline, &read.restart, &read.dct,
                   &read.preview, &read.save_exif, &read.save_thumbnail, &read.save_xmp,
                   &read.use_original_quality, &read.save_iptc, &read.arithmetic_coding, &read.save_profile);
  if (fields == 13 || fields == 15 || fields == 16)
    values = read;
}

void
take_jpeg_step_arguments (jpeg_save_values &values, const jpeg_params &params)
{
  // The procedure's float arguments travel as doubles of Zorv's float values.
  const double quality = jpeg_quality_argument (params.quality);
  if (!(quality >= 0.01))
    return;
  values.quality = 100.0 * quality;
  values.smoothing = params.smoothing;
  values.optimize = params.entropy != 0;
  values.progressive = params.progressive != 0;
  values.baseline = params.baseline != 0;
  values.subsampling = params.subsampling;
  values.restart = params.markers;
  values.dct = params.dct;
  values.comment = params.comment.value_or ("");
}

bool
jpeg_save_values_valid (const jpeg_save_values &values)
{
  return values.quality >= 0.0 && values.quality <= 100.0 && values.smoothing >= 0.0 && values.smoothing <= 1.0
         && values.subsampling >= JPEG_SUBSAMPLING_420 && values.subsampling <= JPEG_SUBSAMPLING_422_VERTICAL
         && values.dct >= 0 && values.dct <= 2;
}

jpeg_compression
plan_jpeg_compression (const jpeg_save_values &values, bool rgb)
{
  jpeg_compression c;
  c.quality = static_cast<int> (values.quality + 0.5);
  c.force_baseline = values.baseline != 0;
  c.arithmetic = values.arithmetic_coding != 0;
  // Arithmetic coding leaves libjpeg's default, no Huffman optimisation.
  c.optimize = !c.arithmetic && values.optimize != 0;
  c.progressive = values.progressive != 0;

  const int subsampling = rgb ? values.subsampling : JPEG_SUBSAMPLING_444;
  // libjpeg does not smooth with the two 4:2:2 samplings.
  if (subsampling != JPEG_SUBSAMPLING_422_HORIZONTAL && subsampling != JPEG_SUBSAMPLING_422_VERTICAL)
    c.smoothing_factor = static_cast<int> (values.smoothing * 100);
  switch (subsampling)
    {
    case JPEG_SUBSAMPLING_422_HORIZONTAL:
      c.h_samp_factor[0] = 2;
      break;
    case JPEG_SUBSAMPLING_444:
      break;
    case JPEG_SUBSAMPLING_422_VERTICAL:
      c.v_samp_factor[0] = 2;
      break;
    default:
      c.h_samp_factor[0] = c.v_samp_factor[0] = 2;
      break;
    }
  c.restart_in_rows = values.restart;
  c.dct = values.dct >= 0 && values.dct <= 2 ? values.dct : 0;
  return c;
}

jpeg_density
plan_jpeg_density (double xresolution, double yresolution, double unit_factor)
{
  jpeg_density density;
  if (!(xresolution > 1e-5 && yresolution > 1e-5))
    return density;
  density.unit = 1;
  if (unit_factor == 2.54 || unit_factor == 25.4)
    {
      density.unit = 2;
      xresolution /= 2.54;
      yresolution /= 2.54;
    }
  // The marker holds 16 bits; GIMP's saver truncates the resolution into them.
  if (xresolution >= 65536.0 || yresolution >= 65536.0)
    return density;
  density.written = true;
  density.x = static_cast<int> (xresolution);
  density.y = static_cast<int> (yresolution);
  return density;
}

namespace {

using buffer_ptr = std::unique_ptr<GeglBuffer, decltype (&g_object_unref)>;
using gfile_ptr = std::unique_ptr<GFile, decltype (&g_object_unref)>;

// libjpeg reports an error by calling error_exit, which must not return: it
// jumps back to the encoder, which gives up on the file.
struct failure_manager
{
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void
jump_back (j_common_ptr cinfo)
{
  std::longjmp (reinterpret_cast<failure_manager *> (cinfo->err)->jump, 1);
}

// A file the in-process saver gives up on goes to GIMP's saver, which tells.
void
say_nothing (j_common_ptr)
{
}

// Everything the encoder needs, made before libjpeg starts, so that nothing
// with a destructor lives where libjpeg's errors jump.
struct encode_job
{
  FILE *file = nullptr;
  GeglBuffer *buffer = nullptr;
  const Babl *format = nullptr;
  int width = 0, height = 0;
  bool rgb = true;
  jpeg_compression compression;
  jpeg_density density;
  const char *comment = nullptr;
  const guint8 *icc = nullptr;
  gsize icc_length = 0;
  guchar *strip = nullptr;      // room for strip_height rows
  int strip_height = 1;
};

// Compresses job into job.file; false on any libjpeg error, a write error
// among them. cinfo is the caller's to destroy, whatever the outcome.
bool
encode (jpeg_compress_struct &cinfo, failure_manager &errors, const encode_job &job)
{
  if (setjmp (errors.jump))
    return false;
  jpeg_create_compress (&cinfo);
  jpeg_stdio_dest (&cinfo, job.file);

  const jpeg_compression &c = job.compression;
  cinfo.image_width = job.width;
  cinfo.image_height = job.height;
  cinfo.input_components = job.rgb ? 3 : 1;
  cinfo.in_color_space = job.rgb ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults (&cinfo);
  jpeg_set_quality (&cinfo, c.quality, c.force_baseline);
  cinfo.arith_code = c.arithmetic;
  cinfo.optimize_coding = c.optimize;
  if (c.smoothing_factor >= 0)
    cinfo.smoothing_factor = c.smoothing_factor;
  if (c.progressive)
    jpeg_simple_progression (&cinfo);
  for (int i = 0; i < 3; i++)
    {
      cinfo.comp_info[i].h_samp_factor = c.h_samp_factor[i];
      cinfo.comp_info[i].v_samp_factor = c.v_samp_factor[i];
    }
  cinfo.restart_interval = 0;
  cinfo.restart_in_rows = c.restart_in_rows;
  cinfo.dct_method = c.dct == 1 ? JDCT_IFAST : c.dct == 2 ? JDCT_FLOAT : JDCT_ISLOW;
  if (job.density.written)
    {
      cinfo.density_unit = static_cast<UINT8> (job.density.unit);
      cinfo.X_density = static_cast<UINT16> (job.density.x);
      cinfo.Y_density = static_cast<UINT16> (job.density.y);
    }

  jpeg_start_compress (&cinfo, TRUE);
  if (job.comment && *job.comment)
    jpeg_write_marker (&cinfo, JPEG_COM, reinterpret_cast<const JOCTET *> (job.comment),
                       static_cast<unsigned int> (std::strlen (job.comment)));
  if (job.icc && job.icc_length > 0)
    jpeg_write_icc_profile (&cinfo, job.icc, static_cast<unsigned int> (job.icc_length));

  const size_t rowstride = static_cast<size_t> (cinfo.input_components) * job.width;
  JSAMPROW row = nullptr;
  while (cinfo.next_scanline < cinfo.image_height)
    {
      const int y = static_cast<int> (cinfo.next_scanline);
      if (y % job.strip_height == 0)
        {
          const int rows = std::min (job.strip_height, job.height - y);
          const GeglRectangle strip = { 0, y, job.width, rows };
          gegl_buffer_get (job.buffer, &strip, 1.0, job.format, job.strip, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
          row = job.strip;
        }
      jpeg_write_scanlines (&cinfo, &row, 1);
      row += rowstride;
    }
  jpeg_finish_compress (&cinfo);
  return true;
}

// The profile the saver writes and whether the pixels go out in linear light:
// the image's own profile, else its effective one, a linear one given the
// sRGB curve unless the image is 8-bit linear.
struct output_profile
{
  color_profile_ptr profile { nullptr, g_object_unref };
  bool linear = false;
};

output_profile
profile_to_write (gint32 image_id)
{
  output_profile out;
  out.profile.reset (gimp_image_get_color_profile (image_id));
  if (out.profile)
    {
      out.linear = gimp_color_profile_is_linear (out.profile.get ());
      return out;
    }
  out.profile.reset (gimp_image_get_effective_color_profile (image_id));
  if (out.profile && gimp_color_profile_is_linear (out.profile.get ()))
    {
      if (gimp_image_get_precision (image_id) != GIMP_PRECISION_U8_LINEAR)
        out.profile.reset (gimp_color_profile_new_srgb_trc_from_color_profile (out.profile.get ()));
      else
        out.linear = true;
    }
  return out;
}

// The saver's flags for gimp_image_metadata_save_finish: what the prepare call
// suggested, each kind set or cleared as the settled values say.
GimpMetadataSaveFlags
metadata_flags_of (GimpMetadataSaveFlags flags, const jpeg_save_values &values)
{
  const auto set = [&flags] (GimpMetadataSaveFlags flag, int on) {
    flags = static_cast<GimpMetadataSaveFlags> (on ? flags | flag : flags & ~flag);
  };
  set (GIMP_METADATA_SAVE_EXIF, values.save_exif);
  set (GIMP_METADATA_SAVE_XMP, values.save_xmp);
  set (GIMP_METADATA_SAVE_IPTC, values.save_iptc);
  set (GIMP_METADATA_SAVE_THUMBNAIL, values.save_thumbnail);
  set (GIMP_METADATA_SAVE_COLOR_PROFILE, values.save_profile);
  return flags;
}

// The text of a parasite, up to its first NUL, as the saver reads its parasites.
std::string
parasite_text (const GimpParasite *parasite)
{
  const auto *data = static_cast<const char *> (gimp_parasite_data (parasite));
  const size_t size = gimp_parasite_data_size (parasite);
  return data ? std::string (data, strnlen (data, size)) : std::string ();
}

// The values the saver starts from before its arguments: its defaults, the
// export preferences' metadata as the prepare call suggests them, the image's
// comment, then the defaults a user saved.
jpeg_save_values
starting_values (gint32 image_id, GimpMetadataSaveFlags flags)
{
  jpeg_save_values values;
  values.save_exif = (flags & GIMP_METADATA_SAVE_EXIF) != 0;
  values.save_xmp = (flags & GIMP_METADATA_SAVE_XMP) != 0;
  values.save_iptc = (flags & GIMP_METADATA_SAVE_IPTC) != 0;
  values.save_thumbnail = (flags & GIMP_METADATA_SAVE_THUMBNAIL) != 0;
  values.save_profile = (flags & GIMP_METADATA_SAVE_COLOR_PROFILE) != 0;
  if (const parasite_ptr comment { gimp_image_get_parasite (image_id, "gimp-comment"), gimp_parasite_free })
    values.comment = parasite_text (comment.get ());
  if (const parasite_ptr saved { gimp_get_parasite ("jpeg-save-defaults"), gimp_parasite_free })
    take_saved_jpeg_defaults (values, parasite_text (saved.get ()));
  return values;
}

// Writes the file with libjpeg; false, with the file possibly half written,
// when it could not.
bool
write_pixels (const jpeg_save_values &values, const image_output &out, gint32 layer)
{
  const bool rgb = gimp_drawable_is_rgb (layer);
  output_profile profile;
  const guint8 *icc = nullptr;
  gsize icc_length = 0;
  if (values.save_profile)
    {
      profile = profile_to_write (out.image_id);
      if (!profile.profile)
        return false;
      icc = gimp_color_profile_get_icc_profile (profile.profile.get (), &icc_length);
    }

  start_gegl ();
  const buffer_ptr buffer (gimp_drawable_get_buffer (layer), g_object_unref);
  if (!buffer)
    return false;

  encode_job job;
  job.buffer = buffer.get ();
  job.rgb = rgb;
  job.format = babl_format (rgb ? (profile.linear ? "RGB u8" : "R'G'B' u8") : (profile.linear ? "Y u8" : "Y' u8"));
  job.width = gegl_buffer_get_width (buffer.get ());
  job.height = gegl_buffer_get_height (buffer.get ());
  job.compression = plan_jpeg_compression (values, rgb);
  gdouble xresolution = 0, yresolution = 0;
  gimp_image_get_resolution (out.image_id, &xresolution, &yresolution);
  job.density = plan_jpeg_density (xresolution, yresolution, gimp_unit_get_factor (gimp_image_get_unit (out.image_id)));
  if (xresolution > 1e-5 && yresolution > 1e-5 && !job.density.written)
    return false;
  job.comment = values.comment.c_str ();
  job.icc = icc;
  job.icc_length = icc_length;
  job.strip_height = std::max (1, static_cast<int> (gimp_tile_height ()));
  std::vector<guchar> strip (static_cast<size_t> (job.width) * (rgb ? 3 : 1) * job.strip_height);
  job.strip = strip.data ();

  FILE *file = std::fopen (out.output_path.c_str (), "wb");
  if (!file)
    return false;
  job.file = file;
  jpeg_compress_struct cinfo {};
  failure_manager errors {};
  cinfo.err = jpeg_std_error (&errors.pub);
  errors.pub.error_exit = jump_back;
  errors.pub.output_message = say_nothing;
  const bool encoded = encode (cinfo, errors, job);
  jpeg_destroy_compress (&cinfo);
  const bool closed = std::fclose (file) == 0;
  return encoded && closed;
}

// Whether the in-process saver writes layer as GIMP's would: 8-bit RGB or gray
// without alpha, the only kinds the change-format step hands a JPEG saver.
bool
takes_layer (const image_output &out, gint32 layer)
{
  if (layer <= 0 || !gimp_item_is_valid (layer) || gimp_item_get_image (layer) != out.image_id)
    return false;
  if (gimp_image_get_precision (out.image_id) != GIMP_PRECISION_U8_GAMMA)
    return false;
  const GimpImageType type = gimp_drawable_type (layer);
  return type == GIMP_RGB_IMAGE || type == GIMP_GRAY_IMAGE;
}

// The save as the saver makes it: its values settled from where it takes them,
// settle's arguments last, the pixels written, then the metadata.
template <typename Settle>
bool
save_as_gimp_does (const image_output &out, gint32 layer, Settle settle)
{
  const image_metadata_functions *functions = image_metadata ();
  if (!functions || !takes_layer (out, layer))
    return false;
  GimpMetadataSaveFlags suggested = GIMP_METADATA_SAVE_ALL;
  const metadata_ptr metadata (functions->save_prepare (out.image_id, "image/jpeg", &suggested), g_object_unref);
  jpeg_save_values values = starting_values (out.image_id, suggested);
  settle (values);
  if (!jpeg_save_values_valid (values) || !write_pixels (values, out, layer))
    return false;
  if (!metadata)
    return true;
  gimp_metadata_set_bits_per_sample (metadata.get (), 8);
  const gfile_ptr file (g_file_new_for_path (out.output_path.c_str ()), g_object_unref);
  // GIMP's saver ignores a failure here; the file is then written again by it,
  // so that no output lacks the metadata it would carry.
  return functions->save_finish (out.image_id, "image/jpeg", metadata.get (), metadata_flags_of (suggested, values),
                                file.get (), nullptr);
}

} // namespace

bool
fast_save_jpeg (const jpeg_params &jpeg, gint32, const image_output &out, gint32 layer)
{
  // The step's metadata is already off the image, as GIMP's saver finds it.
  return save_as_gimp_does (out, layer, [&jpeg] (jpeg_save_values &values) { take_jpeg_step_arguments (values, jpeg); });
}

bool
fast_save_jpeg_plain (const image_output &out, gint32 layer)
{
  return save_as_gimp_does (out, layer, [] (jpeg_save_values &) {});
}
