// JPEG files decoded in-process with libjpeg, into the image GIMP's own JPEG
// loader makes of them in a non-interactive load: the same pixels (the same
// library with the same settings), layer, resolution, colour profile, comment,
// "jpeg-settings" parasite, metadata and orientation, and the same undo and
// clean state.
// A file it does not take (CMYK, 12-bit, any error) is left to GIMP whole.
#include "engine/codecs.hpp"
#include "engine/image-metadata.hpp"
#include "engine/internal.hpp"
#include "engine/operations.hpp"

#include "util/regular-file.hpp"

#include <gexiv2/gexiv2.h>
#include <jpeglib.h>
#include <libintl.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// libjpeg reports an error through error_exit, which must not return: it jumps
// back into the guarded call that was running (jpeg_decoder::guarded).
struct jpeg_errors
{
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  const char *filename;
};

[[noreturn]] void
jump_back (j_common_ptr cinfo)
{
  std::longjmp (reinterpret_cast<jpeg_errors *> (cinfo->err)->jump, 1);
}

// The warnings of a file libjpeg decodes on (a file cut short, corrupt data)
// go to the console, as GIMP's loader shows them.
void
print_warning (j_common_ptr cinfo)
{
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message (cinfo, text);
  std::printf ("%s: %s\n", reinterpret_cast<jpeg_errors *> (cinfo->err)->filename, text);
}

// A progressive file of many scans costs long to decode in any case; past this
// many it goes to GIMP's loader. libjpeg's own memory stops at the other bound:
// a file whose coefficients need more goes there too.
constexpr int MAX_SCANS = 1000;
constexpr long MAX_DECODER_MEMORY = 1L << 30;

void
limit_scans (j_common_ptr cinfo)
{
  if (!cinfo->is_decompressor)
    return;
  if (reinterpret_cast<j_decompress_ptr> (cinfo)->input_scan_number > MAX_SCANS)
    jump_back (cinfo);
}

// One file in libjpeg's decompressor. Every libjpeg call goes through guarded,
// which holds the place error_exit jumps back to; the calls inside hold no
// object with a destructor, so the jump skips nothing that owns memory.
class jpeg_decoder
{
public:
  jpeg_decoder (FILE *file, const char *filename)
  {
    info_.err = jpeg_std_error (&errors_.pub);
    errors_.pub.error_exit = jump_back;
    errors_.pub.output_message = print_warning;
    errors_.filename = filename;
    progress_.progress_monitor = limit_scans;
    created_ = guarded ([&] { jpeg_create_decompress (&info_); });
    ready_ = created_ && guarded ([&] {
      info_.progress = &progress_;
      info_.mem->max_memory_to_use = MAX_DECODER_MEMORY;
      jpeg_stdio_src (&info_, file);
      jpeg_save_markers (&info_, JPEG_COM, 0xffff);
      jpeg_save_markers (&info_, JPEG_APP0 + 2, 0xffff);
    });
  }
  ~jpeg_decoder ()
  {
    if (created_)
      jpeg_destroy_decompress (&info_);
  }
  jpeg_decoder (const jpeg_decoder &) = delete;
  jpeg_decoder &operator= (const jpeg_decoder &) = delete;

  template <typename F>
  bool
  guarded (F &&calls)
  {
    if (setjmp (errors_.jump))
      return false;
    calls ();
    return true;
  }

  bool ready () const { return ready_; }
  jpeg_decompress_struct &info () { return info_; }

private:
  jpeg_decompress_struct info_ {};
  jpeg_errors errors_ {};
  jpeg_progress_mgr progress_ {};
  bool created_ = false, ready_ = false;
};

// The sums of the divisors of IJG's standard luminance and chrominance tables,
// as libjpeg scales them for each quality 1 to 100 (baseline: 1 to 255).
struct standard_table_sums
{
  int luminance[101] = {}, chrominance[101] = {};
  bool ok = false;
};

const standard_table_sums &
standard_sums ()
{
  static const standard_table_sums sums = [] {
    standard_table_sums result;
    jpeg_compress_struct compress {};
    jpeg_errors errors {};
    compress.err = jpeg_std_error (&errors.pub);
    errors.pub.error_exit = jump_back;
    volatile bool created = false;
    if (setjmp (errors.jump) == 0)
      {
        jpeg_create_compress (&compress);
        created = true;
        compress.in_color_space = JCS_YCbCr;
        compress.input_components = 3;
        jpeg_set_defaults (&compress);
        for (int quality = 1; quality <= 100; quality++)
          {
            jpeg_set_quality (&compress, quality, TRUE);
            for (int i = 0; i < DCTSIZE2; i++)
              {
                result.luminance[quality] += compress.quant_tbl_ptrs[0]->quantval[i];
                result.chrominance[quality] += compress.quant_tbl_ptrs[1]->quantval[i];
              }
          }
        result.ok = true;
      }
    if (created)
      jpeg_destroy_compress (&compress);
    return result;
  }();
  return sums;
}

// The quality the file was saved with, from its quantization tables, as GIMP's
// loader estimates it: q when the tables are IJG's at quality q, -q when they
// are not but sum to no more than those of q (the highest such q), 0 when it
// can't tell. nullopt for tables of larger sums than quality 1's (divisors of
// 16 bits), on which GIMP's estimate has no defined result.
std::optional<int>
estimated_quality (const jpeg_decompress_struct &info)
{
  const standard_table_sums &standard = standard_sums ();
  if (!standard.ok)
    return std::nullopt;
  if (info.output_components > 3 || info.quant_tbl_ptrs[3])
    return 0;
  int sum[3] = {};
  for (int t = 0; t < 3; t++)
    if (info.quant_tbl_ptrs[t])
      for (int i = 0; i < DCTSIZE2; i++)
        sum[t] += info.quant_tbl_ptrs[t]->quantval[i];

  if (info.output_components > 1)
    {
      if (sum[0] < 64 || sum[1] < 64)
        return 0;
      // The chrominance table of the lower sum counts.
      const int sums = sum[0] + (sum[1] < sum[2] || sum[2] <= 0 ? sum[1] : sum[2]);
      if (sums > standard.luminance[1] + standard.chrominance[1])
        return std::nullopt;
      int q = 100;
      while (sums > standard.luminance[q] + standard.chrominance[q])
        q--;
      return sum[0] == standard.luminance[q] && sum[1] == standard.chrominance[q] ? q : -q;
    }
  if (sum[0] < 64)
    return 0;
  int q = 100;
  while (q > 0 && sum[0] > standard.luminance[q])
    q--;
  return q > 0 && sum[0] == standard.luminance[q] ? q : -q;
}

// The "jpeg-settings" parasite's data as GIMP's loader writes it, which GIMP's
// saver reads back: colour space, quality, number of components, number of
// tables, each component's sampling factors, then the tables (only when they
// are not IJG's), each value in two bytes, high byte first.
std::optional<std::string>
jpeg_settings_data (const jpeg_decompress_struct &info)
{
  const std::optional<int> quality = estimated_quality (info);
  if (!quality)
    return std::nullopt;
  const auto byte = [] (int value) { return static_cast<char> (std::clamp (value, 0, 255)); };
  int tables = 0;
  if (*quality <= 0)
    for (const JQUANT_TBL *table : info.quant_tbl_ptrs)
      tables += table != nullptr;

  std::string data;
  data += byte (info.jpeg_color_space);
  data += byte (std::abs (*quality));
  data += byte (info.num_components);
  data += byte (tables);
  for (int i = 0; i < info.num_components; i++)
    {
      data += byte (info.comp_info[i].h_samp_factor);
      data += byte (info.comp_info[i].v_samp_factor);
    }
  if (*quality <= 0)
    for (const JQUANT_TBL *table : info.quant_tbl_ptrs)
      if (table)
        for (int i = 0; i < DCTSIZE2; i++)
          {
            data += static_cast<char> (table->quantval[i] / 256);
            data += static_cast<char> (table->quantval[i] & 255);
          }
  return data;
}

void
attach_parasite (gint32 image_id, const char *name, const void *data, size_t size)
{
  GimpParasite *parasite = gimp_parasite_new (name, GIMP_PARASITE_PERSISTENT, size, data);
  gimp_image_attach_parasite (image_id, parasite);
  gimp_parasite_free (parasite);
}

// The file's comments, joined by line feeds, as GIMP's loader keeps them: up
// to a NUL, and where the text is no valid UTF-8, from there on every byte
// outside printable ASCII, tab, CR and LF becomes '?'. nullopt without any.
std::optional<std::string>
file_comment (const jpeg_decompress_struct &info)
{
  std::optional<std::string> comment;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
    if (marker->marker == JPEG_COM)
      {
        if (comment)
          *comment += '\n';
        else
          comment.emplace ();
        comment->append (reinterpret_cast<const char *> (marker->data), marker->data_length);
      }
  if (!comment || comment->empty ())
    return std::nullopt;
  comment->resize (std::strlen (comment->c_str ()));
  const gchar *invalid = nullptr;
  if (!g_utf8_validate (comment->c_str (), -1, &invalid))
    for (size_t i = static_cast<size_t> (invalid - comment->c_str ()); i < comment->size (); i++)
      {
        const unsigned char c = static_cast<unsigned char> ((*comment)[i]);
        if (c > 126 || (c < 32 && c != '\t' && c != '\n' && c != '\r'))
          (*comment)[i] = '?';
      }
  return comment;
}

// The JFIF density as GIMP's loader takes it; false when the file gives none,
// and the resolution then comes from the metadata.
bool
load_resolution (gint32 image_id, const jpeg_decompress_struct &info)
{
  if (!info.saw_JFIF_marker || info.X_density == 0 || info.Y_density == 0)
    return false;
  double x = info.X_density, y = info.Y_density;
  switch (info.density_unit)
    {
    case 0:
      {
        // Only the aspect: the image's default resolution, widened by it.
        const double aspect = x / y;
        gimp_image_get_resolution (image_id, &x, &y);
        x *= aspect;
        break;
      }
    case 1:
      break;
    case 2:
      x *= 2.54;
      y *= 2.54;
      gimp_image_set_unit (image_id, GIMP_UNIT_MM);
      break;
    default:
      std::printf ("Unknown density unit %d, assuming dots per inch.\n", info.density_unit);
      break;
    }
  gimp_image_set_resolution (image_id, x, y);
  return true;
}

// A layer not yet in an image, deleted unless released.
class free_layer
{
public:
  explicit free_layer (gint32 id) : id_ (id) {}
  ~free_layer ()
  {
    if (id_ != -1)
      gimp_item_delete (id_);
  }
  free_layer (const free_layer &) = delete;
  free_layer &operator= (const free_layer &) = delete;
  gint32 get () const { return id_; }
  gint32 release () { return std::exchange (id_, -1); }

private:
  gint32 id_;
};

// Decodes the rows into the layer's buffer in strips of a tile's height.
bool
read_pixels (jpeg_decoder &decoder, gint32 layer, bool gray)
{
  jpeg_decompress_struct &info = decoder.info ();
  const size_t row_bytes = static_cast<size_t> (info.output_width) * info.output_components;
  const int strip_rows = std::max (static_cast<int> (gimp_tile_height ()), 1);
  std::vector<JSAMPLE> strip (row_bytes * strip_rows);
  std::vector<JSAMPROW> rows (strip_rows);
  for (int i = 0; i < strip_rows; i++)
    rows[i] = strip.data () + row_bytes * i;

  start_gegl ();
  GeglBuffer *buffer = gimp_drawable_get_buffer (layer);
  if (!buffer)
    return false;
  const Babl *format = babl_format (gray ? "Y' u8" : "R'G'B' u8");
  bool ok = true;
  while (ok && info.output_scanline < info.output_height)
    {
      const JDIMENSION start = info.output_scanline;
      const JDIMENSION count = std::min<JDIMENSION> (strip_rows, info.output_height - start);
      ok = decoder.guarded ([&] {
        while (info.output_scanline < start + count
               && jpeg_read_scanlines (&info, rows.data () + (info.output_scanline - start),
                                       start + count - info.output_scanline)
                    > 0)
          ;
      }) && info.output_scanline == start + count;
      if (ok)
        gegl_buffer_set (buffer, GEGL_RECTANGLE (0, static_cast<gint> (start), static_cast<gint> (info.output_width),
                                                 static_cast<gint> (count)),
                         0, format, strip.data (), GEGL_AUTO_ROWSTRIDE);
    }
  g_object_unref (buffer);
  return ok && decoder.guarded ([&] { jpeg_finish_decompress (&info); });
}

// The file's colour profile, from its APP2 markers; empty without one.
std::vector<guint8>
file_profile (jpeg_decoder &decoder)
{
  JOCTET *data = nullptr;
  unsigned int length = 0;
  if (!decoder.guarded ([&] { jpeg_read_icc_profile (&decoder.info (), &data, &length); }) || !data)
    return {};
  std::vector<guint8> profile (data, data + length);
  std::free (data);
  return profile;
}

// Whether GIMP's loader turns the file's picture a quarter: its metadata's
// orientation is one of the four that do, and the user did not tell GIMP to keep
// the orientation of JPEG files as it is (a non-interactive load asks nothing).
bool
turns_on_load (const std::string &filename)
{
  GFile *file = g_file_new_for_path (filename.c_str ());
  GimpMetadata *metadata = gimp_metadata_load_from_file (file, nullptr);
  g_object_unref (file);
  if (!metadata)
    return false;
  const GExiv2Orientation orientation = gexiv2_metadata_try_get_orientation (GEXIV2_METADATA (metadata), nullptr);
  g_object_unref (metadata);
  if (orientation < GEXIV2_ORIENTATION_ROT_90_HFLIP || orientation > GEXIV2_ORIENTATION_ROT_270)
    return false;
  GimpParasite *parasite = gimp_get_parasite ("gimp-metadata-exif-rotate(image/jpeg)");
  if (!parasite)
    return true;
  const char *answer = static_cast<const char *> (gimp_parasite_data (parasite));
  const size_t size = gimp_parasite_data_size (parasite);
  const bool kept = std::strncmp (answer, "yes", size) != 0 && std::strncmp (answer, "no", size) == 0;
  gimp_parasite_free (parasite);
  return !kept;
}

// The factor of the decode, for the size the resize step will see after the
// load: the orientation is read only when it decides.
int
shrink_on_load (const manipulation_set &steps, const jpeg_decompress_struct &info, const std::string &filename,
                uint64_t max_megapixels)
{
  const int w = static_cast<int> (info.image_width), h = static_cast<int> (info.image_height);
  const int upright = load_shrink (steps, w, h, max_megapixels, false);
  const int turned = load_shrink (steps, w, h, max_megapixels, true);
  if (upright == turned)
    return upright;
  return turns_on_load (filename) ? turned : upright;
}

} // namespace

gint32
fast_load_jpeg (const std::string &filename, const load_hints &hints)
{
  const image_metadata_functions *metadata = image_metadata ();
  if (!metadata || profiles_converted_on_load ())
    return -1;
  const file_ptr file = open_regular_file (filename.c_str ());
  if (!file)
    return -1;
  jpeg_decoder decoder (file.get (), filename.c_str ());
  jpeg_decompress_struct &info = decoder.info ();
  if (!decoder.ready () || !decoder.guarded ([&] { jpeg_read_header (&info, TRUE); }))
    return -1;
  // Grayscale and YCbCr of 8 bits; CMYK, YCCK and the rest are GIMP's.
  const bool gray = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
  if (!(gray || (info.jpeg_color_space == JCS_YCbCr && info.num_components == 3)) || info.data_precision != 8)
    return -1;

  const int shrink = hints.steps ? shrink_on_load (*hints.steps, info, filename, hints.max_megapixels) : 1;
  info.dct_method = JDCT_FLOAT;
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned int> (shrink);
  if (!decoder.guarded ([&] { jpeg_start_decompress (&info); }))
    return -1;
  const std::optional<std::string> settings = jpeg_settings_data (info);
  if (!settings || info.output_components != info.num_components)
    return -1;
  if (shrink > 1)
    std::printf ("Decoding %s at 1/%d of its size for the RESIZE\n", filename.c_str (), shrink);

  image_owner image (gimp_image_new_with_precision (static_cast<gint> (info.output_width),
                                                    static_cast<gint> (info.output_height), gray ? GIMP_GRAY : GIMP_RGB,
                                                    GIMP_PRECISION_U8_GAMMA));
  if (image.get () == -1)
    return -1;
  gimp_image_undo_disable (image.get ());
  gimp_image_set_filename (image.get (), filename.c_str ());
  free_layer layer (gimp_layer_new (image.get (), background_layer_name (), static_cast<gint> (info.output_width),
                                    static_cast<gint> (info.output_height), gray ? GIMP_GRAY_IMAGE : GIMP_RGB_IMAGE,
                                    100, gimp_image_get_default_new_layer_mode (image.get ())));
  if (layer.get () == -1)
    return -1;

  attach_parasite (image.get (), "jpeg-settings", settings->data (), settings->size ());
  const bool resolution_loaded = load_resolution (image.get (), info);
  if (const std::optional<std::string> comment = file_comment (info))
    attach_parasite (image.get (), "gimp-comment", comment->c_str (), comment->size () + 1);
  const std::vector<guint8> icc = file_profile (decoder);
  if (!icc.empty ())
    if (GimpColorProfile *profile = gimp_color_profile_new_from_icc_profile (icc.data (), icc.size (), nullptr))
      {
        gimp_image_set_color_profile (image.get (), profile);
        g_object_unref (profile);
      }

  if (!read_pixels (decoder, layer.get (), gray))
    return -1;
  if (!gimp_image_insert_layer (image.get (), layer.get (), -1, 0))
    return -1;
  layer.release ();
  // GIMP's JPEG loader applies the orientation too.
  load_image_metadata (*metadata, image.get (), "image/jpeg", filename,
                       resolution_loaded ? GIMP_METADATA_LOAD_RESOLUTION : GimpMetadataLoadFlags (0));
  // GIMP's procedure that loads a file leaves the image as its loader made it:
  // undo off, and not clean.
  return image.release ();
}
