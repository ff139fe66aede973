// Saving a processed image: readied for its format, written in a chosen format,
// through the set's saving procedures or by GIMP's choice from the extension,
// always under a temporary name that takes the final one once it is checked.
#include "engine/codecs.hpp"
#include "engine/internal.hpp"
#include "engine/jpeg-save.hpp"
#include "engine/operations.hpp"
#include "util/output-files.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

float
jpeg_quality_argument (float quality)
{
  return quality >= 3.0f ? quality / 100.0f : 0.03f;
}

double
percent_argument (double percent)
{
  if (!(percent > 0.0))
    return 0.0;
  return percent < 100.0 ? percent : 100.0;
}

output_format_rules
output_format_rules_of (const std::string &output_name)
{
  const auto is_any = [&output_name] (std::initializer_list<const char *> extensions) {
    for (const char *extension : extensions)
      if (file_has_extension (output_name.c_str (), extension))
        return true;
    return false;
  };
  const std::initializer_list<const char *> jpeg = { ".jpg", ".jpeg", ".jpe", ".jif", ".jfif" };
  output_format_rules rules;
  rules.animation = is_any ({ ".gif" });
  rules.alpha = !is_any (jpeg) && !is_any ({ ".bmp", ".ppm", ".pgm", ".pbm", ".pnm", ".pcx" });
  rules.indexed = !is_any (jpeg) && !is_any ({ ".webp", ".avif", ".heif", ".heic", ".jxl" });
  rules.palette = is_any ({ ".gif", ".png", ".bmp", ".tif", ".tiff", ".tga", ".pcx" });
  // What GIMP's savers write the profile into; the profile is GIMP's own in an XCF.
  rules.builtin_profile = !is_any (jpeg) && !is_any ({ ".png", ".tif", ".tiff", ".webp", ".psd" })
                          && !input_is_layered (output_name);
  return rules;
}

bool
input_has_pages (const std::string &input_name)
{
  for (const char *extension : { ".gif", ".tif", ".tiff", ".webp", ".pdf", ".ps", ".ico", ".cur", ".mng", ".fli",
                                 ".flc", ".jxl" })
    if (file_has_extension (input_name.c_str (), extension))
      return true;
  return false;
}

bool
input_is_layered (const std::string &input_name)
{
  for (const char *extension : { ".xcf", ".xcfgz", ".xcfbz2", ".xcf.gz", ".xcf.bz2", ".xcf.xz", ".psd", ".ora" })
    if (file_has_extension (input_name.c_str (), extension))
      return true;
  return false;
}

bool
gif_frame_replaces (const std::string &layer_name)
{
  // The first tag counts, as in GIMP's GIF saver.
  const size_t combine = layer_name.find ("(combine)");
  const size_t replace = layer_name.find ("(replace)");
  return replace != std::string::npos && replace < combine;
}

// GIMP makes palettes of 8-bit images only; a 16-bit or float input is brought
// down first, as the GIF file is 8-bit anyway.
static void
convert_to_indexed (gint32 image_id, bool alpha)
{
  if (gimp_image_get_precision (image_id) != GIMP_PRECISION_U8_GAMMA)
    gimp_image_convert_precision (image_id, GIMP_PRECISION_U8_GAMMA);
  gimp_image_convert_indexed (image_id, GIMP_CONVERT_DITHER_FS, GIMP_CONVERT_PALETTE_GENERATE, alpha ? 255 : 256,
                              TRUE, FALSE, "");
}

// layer when it is still a layer of the image, else -1: a step may have merged it.
static gint32
own_layer (const image_output &out, gint32 layer)
{
  if (layer == -1 || !gimp_item_is_valid (layer) || !gimp_item_is_layer (layer)
      || gimp_item_get_image (layer) != out.image_id)
    return -1;
  return layer;
}

// Merges a copy of own into frame, just below or above it; returns the merged
// layer. Above a frame that only adds to the one before it, the copy is drawn
// where the frame has pixels: elsewhere the frame before shows, which has it.
static gint32
merge_copy_into_frame (gint32 image_id, gint32 frame, gint32 own, bool below, bool onto_frame_pixels)
{
  const gint32 copy = gimp_layer_copy (own);
  const gint position = gimp_image_get_item_position (image_id, frame);
  gimp_image_insert_layer (image_id, copy, 0, below ? position + 1 : position);
  gimp_item_set_visible (copy, TRUE);
  if (onto_frame_pixels)
    gimp_layer_set_composite_mode (copy, GIMP_LAYER_COMPOSITE_CLIP_TO_BACKDROP);
  const gint32 merged = gimp_image_merge_down (image_id, below ? frame : copy,
                                               onto_frame_pixels ? GIMP_CLIP_TO_BOTTOM_LAYER : GIMP_CLIP_TO_IMAGE);
  return merged == -1 ? frame : merged;
}

// The padding and the watermark are Zorv's, not frames of the input's animation:
// each frame that is drawn afresh gets the padding below it, and every frame the
// watermark above it. A still image becomes one layer.
static void
merge_own_layers_into_frames (image_output &out)
{
  const gint32 padding = own_layer (out, out.padding_layer);
  const gint32 watermark = own_layer (out, out.watermark_layer);
  out.padding_layer = out.watermark_layer = -1;
  if (padding == -1 && watermark == -1)
    return;

  gint count = 0;
  gint *layers = gimp_image_get_layers (out.image_id, &count);
  std::vector<gint32> frames;     // first frame first: the bottom layer
  for (gint i = count - 1; i >= 0; i--)
    if (layers[i] != padding && layers[i] != watermark)
      frames.push_back (layers[i]);
  g_free (layers);
  if (frames.size () <= 1)
    {
      gimp_image_merge_visible_layers (out.image_id, GIMP_CLIP_TO_IMAGE);
      return;
    }

  for (size_t i = 0; i < frames.size (); i++)
    {
      gint32 frame = frames[i];
      const gchar_ptr name (gimp_item_get_name (frame));
      const std::string frame_name = name ? name.get () : "";
      const bool afresh = i == 0 || gif_frame_replaces (frame_name);
      const gboolean visible = gimp_item_get_visible (frame);
      gimp_item_set_visible (frame, TRUE);
      if (padding != -1 && afresh)
        frame = merge_copy_into_frame (out.image_id, frame, padding, true, false);
      if (watermark != -1)
        frame = merge_copy_into_frame (out.image_id, frame, watermark, false, !afresh);
      gimp_item_set_name (frame, frame_name.c_str ());
      gimp_item_set_visible (frame, visible);
    }
  for (gint32 layer : { padding, watermark })
    if (layer != -1)
      gimp_image_remove_layer (out.image_id, layer);
}

// An image in another colour space than GIMP's built-in one is converted to it:
// its colours stay, and its profile becomes GIMP's sRGB.
static void
convert_to_builtin_profile (const image_output &out)
{
  const color_profile_ptr profile (gimp_image_get_color_profile (out.image_id), g_object_unref);
  if (!profile)
    return;
  const color_profile_ptr builtin (gimp_image_base_type (out.image_id) == GIMP_GRAY
                                     ? gimp_color_profile_new_d65_gray_srgb_trc ()
                                     : gimp_color_profile_new_rgb_srgb (),
                                   g_object_unref);
  if (!gimp_color_profile_is_equal (profile.get (), builtin.get ()))
    gimp_image_convert_color_profile (out.image_id, builtin.get (), GIMP_COLOR_RENDERING_INTENT_RELATIVE_COLORIMETRIC,
                                      TRUE);
}

static bool
any_alpha (const std::vector<gint32> &layers)
{
  return std::any_of (layers.begin (), layers.end (), [] (gint32 layer) { return gimp_drawable_has_alpha (layer); });
}

// Whether some pixel of layer is not fully opaque.
static bool
has_transparency (gint32 layer)
{
  if (!gimp_drawable_has_alpha (layer))
    return false;
  gdouble mean = 0, deviation = 0, median = 0, pixels = 0, count = 0, percentile = 0;
  // Every alpha value below full opacity, at 8 bits a level below 255.
  return gimp_drawable_histogram (layer, GIMP_HISTOGRAM_ALPHA, 0.0, 254.0 / 255.0, &mean, &deviation, &median,
                                  &pixels, &count, &percentile)
         && count > 0;
}

// An opaque input keeps no alpha channel that only the merge of its layers
// gave it, or a step that left every pixel opaque.
static void
drop_unused_alpha (const image_output &out, gint32 layer)
{
  if (!out.input_alpha && gimp_drawable_has_alpha (layer) && !has_transparency (layer))
    gimp_layer_flatten (layer);
}

// The image's one layer when flattening (or merging the visible layers, for
// an opaque input) would give it back unchanged: an opaque, plain, fully shown
// layer that covers the canvas exactly; else -1. GIMP's flatten and merge
// composite even such a layer, a full pass over the pixels in float that is
// skipped here.
static gint32
layer_flattening_keeps (gint32 image_id)
{
  gint count = 0;
  const std::unique_ptr<gint, decltype (&g_free)> layers (gimp_image_get_layers (image_id, &count), g_free);
  if (count != 1 || !layers)
    return -1;
  const gint32 layer = layers.get ()[0];
  gint x = 0, y = 0;
  gimp_drawable_offsets (layer, &x, &y);
  const bool kept = gimp_image_base_type (image_id) != GIMP_INDEXED && !gimp_drawable_has_alpha (layer)
         && !gimp_item_is_group (layer) && !gimp_item_is_text_layer (layer) && gimp_layer_get_mask (layer) == -1
         && gimp_item_get_visible (layer) && gimp_layer_get_opacity (layer) == 100.0
         && gimp_layer_get_mode (layer) == GIMP_LAYER_MODE_NORMAL && x == 0 && y == 0
         && gimp_drawable_width (layer) == gimp_image_width (image_id)
         && gimp_drawable_height (layer) == gimp_image_height (image_id);
  return kept ? layer : -1;
}

// A single-image format takes the first page or frame of an input that has
// more: the others go, with a warning that counts them.
static void
keep_first_page (image_output &out)
{
  std::vector<gint32> left_out;
  for (size_t i = 1; i < out.pages.size (); i++)
    if (own_layer (out, out.pages[i]) != -1)
      left_out.push_back (out.pages[i]);
  if (left_out.empty () || own_layer (out, out.pages.front ()) == -1)
    return;
  for (gint32 layer : left_out)
    gimp_image_remove_layer (out.image_id, layer);
  gimp_item_set_visible (out.pages.front (), TRUE);
  const unsigned long count = left_out.size ();
  step_skipped (out, printf_string (count == 1 ? "only the first of its %lu pages or frames was saved; %lu was left out"
                                               : "only the first of its %lu pages or frames was saved; %lu were left out",
                                    count + 1, count));
}

// An image in another colour space goes to a saver that can't keep its profile
// converted to GIMP's sRGB; so does every image when GIMP's preferences keep
// profiles out of exported files.
static void
convert_for_profile (const output_format_rules &rules, const image_output &out)
{
  if (rules.builtin_profile || !gimp_export_color_profile ())
    convert_to_builtin_profile (out);
}

// Readies the image for the format of out.output_name; returns the drawable to
// save (0 for an animation, whose saver takes every layer), -1 when there is none.
static gint32
prepare_for_format (image_output &out)
{
  const output_format_rules rules = output_format_rules_of (out.output_name);
  if (rules.animation)
    {
      merge_own_layers_into_frames (out);
      image_output_refresh_drawables (out);
      if (out.drawables.empty ())
        return -1;
      if (out.drawables.size () == 1)
        drop_unused_alpha (out, out.drawables[0]);
      if (gimp_image_base_type (out.image_id) != GIMP_INDEXED)
        {
          // A palette is made of the colours as the file will hold them.
          convert_for_profile (rules, out);
          convert_to_indexed (out.image_id, any_alpha (out.drawables));
        }
      return 0;
    }

  keep_first_page (out);
  gint32 layer = -1;
  if (rules.alpha)
    {
      // The merge would give an opaque input's one plain layer an alpha channel
      // that drop_unused_alpha takes off again: two passes over the pixels in
      // GIMP's core for the same layer.
      layer = out.input_alpha ? -1 : layer_flattening_keeps (out.image_id);
      if (layer == -1)
        layer = gimp_image_merge_visible_layers (out.image_id, GIMP_CLIP_TO_IMAGE);
      if (layer != -1)
        drop_unused_alpha (out, layer);
    }
  else
    {
      // Transparent areas go onto white, as GIMP's own export puts them; a
      // palette need not hold white.
      image_output_refresh_drawables (out);
      if (gimp_image_base_type (out.image_id) == GIMP_INDEXED && any_alpha (out.drawables))
        convert_image_to_rgb (out);
      layer = layer_flattening_keeps (out.image_id);
      if (layer == -1)
        {
          const color_change background (GIMP_FILL_BACKGROUND, rgb16 { 65535, 65535, 65535 });
          layer = gimp_image_flatten (out.image_id);
        }
    }
  if (layer == -1)
    return -1;
  if (!rules.indexed && gimp_drawable_is_indexed (layer))
    convert_image_to_rgb (out);
  convert_for_profile (rules, out);
  if (rules.palette && out.was_indexed && gimp_drawable_is_rgb (layer))
    convert_to_indexed (out.image_id, gimp_drawable_has_alpha (layer));
  return layer;
}

static GimpParam
int_param (gint32 value)
{
  GimpParam param;
  param.type = GIMP_PDB_INT32;
  param.data.d_int32 = value;
  return param;
}

static GimpParam
bool_param (gint32 value)
{
  return int_param (value != 0);
}

static GimpParam
float_param (double value)
{
  GimpParam param;
  param.type = GIMP_PDB_FLOAT;
  param.data.d_float = value;
  return param;
}

// GIMP copies argument strings and never writes to them.
static GimpParam
string_param (const std::string &text)
{
  GimpParam param;
  param.type = GIMP_PDB_STRING;
  param.data.d_string = const_cast<gchar *> (text.c_str ());
  return param;
}

// Why GIMP's last procedure call failed, in the words GIMP gave, if any.
static std::string
gimp_failure_reason ()
{
  const char *error = gimp_get_pdb_error ();
  // The texts libgimp gives for a status that came without a message.
  for (const char *bare : { "success", "execution error", "calling error", "cancelled" })
    if (!error || !*error || std::strcmp (error, bare) == 0)
      return _("GIMP's saver reported an error");
  std::string text = error;
  while (!text.empty () && (text.back () == '.' || g_ascii_isspace (text.back ())))
    text.pop_back ();
  return printf_string (_("GIMP says: %s"), text.c_str ());
}

// Runs a format saver; "" when it succeeded, else why not.
static std::string
run_saver (const char *procedure, image_output &out, gint32 drawable, const std::vector<GimpParam> &extra)
{
  out.saved_by = procedure;
  std::vector<GimpParam> params = { int_param (GIMP_RUN_NONINTERACTIVE), {}, {}, string_param (out.output_path),
                                    string_param (out.output_name) };
  params[1].type = GIMP_PDB_IMAGE;
  params[1].data.d_image = out.image_id;
  params[2].type = GIMP_PDB_DRAWABLE;
  params[2].data.d_drawable = drawable;
  params.insert (params.end (), extra.begin (), extra.end ());

  gint count = 0;
  GimpParam *values = gimp_run_procedure2 (procedure, &count, static_cast<gint> (params.size ()), params.data ());
  const bool succeeded = count > 0 && values[0].data.d_status == GIMP_PDB_SUCCESS;
  gimp_destroy_params (values, count);
  return succeeded ? "" : gimp_failure_reason ();
}

// Layers stay: a layered GIF is an animation, looping, with GIMP's default
// delay and disposal where a frame's name names none.
static std::string
save_gif (const gif_params &gif, image_output &out)
{
  return run_saver ("file_gif_save", out, 0, { bool_param (gif.interlace), int_param (1), int_param (0),
                                               int_param (0) });
}

// The WebP saver writes the metadata GIMP's export preferences ask for, as the
// other savers do by themselves, unless the step removes it all: then it writes
// none, not even GIMP's own XMP; its animation options stay at GIMP's defaults
// and are moot for the one merged layer.
static std::string
save_webp (const webp_params &webp, gint32 strip_metadata, image_output &out, gint32 layer)
{
  const bool metadata = strip_metadata != STRIP_METADATA_ALL;
  return run_saver ("file-webp-save", out, layer,
                    { int_param (webp.preset), bool_param (webp.lossless), float_param (percent_argument (webp.quality)),
                      float_param (percent_argument (webp.alpha_quality)), int_param (0), int_param (1), int_param (1),
                      int_param (50), bool_param (metadata && gimp_export_exif ()),
                      bool_param (metadata && gimp_export_iptc ()), bool_param (metadata && gimp_export_xmp ()),
                      int_param (200), int_param (0) });
}

// AVIF ("file-heif-av1-save") and HEIF ("file-heif-save") share one saver.
static std::string
save_heif (const char *procedure, const heif_params &heif, image_output &out, gint32 layer)
{
  return run_saver (procedure, out, layer,
                    { int_param (static_cast<gint32> (percent_argument (heif.quality))), bool_param (heif.lossless) });
}

// A record that does not match its format (a hand-made set file) saves with the
// format's defaults.
template <typename T>
static T
params_of (const changeformat_settings &settings)
{
  if (const T *params = std::get_if<T> (&settings.params))
    return *params;
  return std::get<T> (format_params_new (settings.format));
}

static std::string
save_in_format (const changeformat_settings &settings, image_output &out)
{
  strip_image_metadata (out.image_id, settings.strip_metadata);
  const gint32 layer = prepare_for_format (out);
  if (layer == -1)
    return _("the image has no visible layer");
  switch (settings.format)
    {
    case FORMAT_GIF:
      return save_gif (params_of<gif_params> (settings), out);
    case FORMAT_BMP:
      return run_saver ("file_bmp_save", out, layer, {});
    case FORMAT_ICO:
      return run_saver ("file_ico_save", out, layer, {});
    case FORMAT_JPEG:
      {
        const jpeg_params jpeg = params_of<jpeg_params> (settings);
        if (!out.gimp_codecs && fast_save_jpeg (jpeg, settings.strip_metadata, out, layer))
          {
            out.saved_by = in_process;
            return "";
          }
        const std::string comment = jpeg.comment.value_or ("");
        return run_saver ("file_jpeg_save", out, layer,
                          { float_param (jpeg_quality_argument (jpeg.quality)), float_param (jpeg.smoothing),
                            bool_param (jpeg.entropy), bool_param (jpeg.progressive), string_param (comment),
                            int_param (jpeg.subsampling), bool_param (jpeg.baseline), int_param (jpeg.markers),
                            int_param (jpeg.dct) });
      }
    case FORMAT_PNG:
      {
        const png_params png = params_of<png_params> (settings);
        if (!out.gimp_codecs && fast_save_png (png, settings.strip_metadata, out, layer))
          {
            out.saved_by = in_process;
            return "";
          }
        return run_saver ("file_png_save2", out, layer,
                          { bool_param (png.interlace), int_param (png.compression), bool_param (png.savebgc),
                            bool_param (png.savegamma), bool_param (png.saveoff), bool_param (png.savephys),
                            bool_param (png.savetime), bool_param (png.savecomm), bool_param (png.savetrans) });
      }
    case FORMAT_TGA:
      {
        const tga_params tga = params_of<tga_params> (settings);
        return run_saver ("file_tga_save", out, layer, { bool_param (tga.rle), int_param (tga.origin) });
      }
    case FORMAT_TIFF:
      return run_saver ("file_tiff_save", out, layer,
                        { int_param (params_of<tiff_params> (settings).compression) });
    case FORMAT_WEBP:
      {
        const webp_params webp = params_of<webp_params> (settings);
        if (!out.gimp_codecs && fast_save_webp (webp, settings.strip_metadata, out, layer))
          {
            out.saved_by = in_process;
            return "";
          }
        return save_webp (webp, settings.strip_metadata, out, layer);
      }
    case FORMAT_AVIF:
      return save_heif ("file-heif-av1-save", params_of<avif_params> (settings), out, layer);
    case FORMAT_HEIF:
      return save_heif ("file-heif-save", params_of<heif_params> (settings), out, layer);
    case FORMAT_JXL:
      return run_saver ("file-jpegxl-save", out, layer, {});
    default:
      return _("the format is unknown");
    }
}

// GIMP picks the saver by the extension; a GIF goes to its saver by name, which
// keeps the frames and loops like a GIF of a chosen format.
static std::string
plain_save (image_output &out)
{
  const gint32 layer = prepare_for_format (out);
  if (layer == -1)
    return _("the image has no visible layer");
  if (layer == 0) // an animation
    return save_gif (gif_params {}, out);
  // GIMP gives the extensions its JPEG saver registers to that saver.
  const bool jpeg = file_has_extension (out.output_name.c_str (), ".jpg")
                    || file_has_extension (out.output_name.c_str (), ".jpeg")
                    || file_has_extension (out.output_name.c_str (), ".jpe");
  if (jpeg && !out.gimp_codecs && fast_save_jpeg_plain (out, layer))
    {
      out.saved_by = in_process;
      return "";
    }
  if (file_has_extension (out.output_name.c_str (), ".png") && !out.gimp_codecs && fast_save_png_plain (out, layer))
    {
      out.saved_by = in_process;
      return "";
    }
  out.saved_by = "gimp-file-save";
  if (!gimp_file_save (GIMP_RUN_NONINTERACTIVE, out.image_id, layer, out.output_path.c_str (),
                       out.output_name.c_str ()))
    return gimp_failure_reason ();
  return "";
}

// Writes the processed image to out.output_path; "" when GIMP said it did, else why not.
static std::string
save_image (const manipulation_set &steps, image_output &out)
{
  if (const manipulation *change = find_step (steps, MANIP_CHANGEFORMAT))
    return save_in_format (change->get<changeformat_settings> (), out);

  // A saving procedure that wrote the output keeps its own settings (say, a DDS
  // compression); the plain save then only writes what no procedure did.
  if (run_saving_procedures (steps, out))
    return "";
  return plain_save (out);
}

static std::string
output_problem_reason (const output_check &check)
{
  switch (check.problem)
    {
    case OUTPUT_GOOD: return "";
    case OUTPUT_MISSING: return _("GIMP wrote no file");
    case OUTPUT_EMPTY: return _("GIMP wrote an empty file");
    case OUTPUT_DISK_FULL: return _("disk full");
    case OUTPUT_NOT_STORED: return g_strerror (check.error);
    }
  return "";
}

// The file that takes the place of an earlier output keeps its permissions and,
// where it may, its owner, as a file written over in place would.
static void
take_over_attributes (const std::string &path, const std::string &earlier)
{
  struct stat status {}, written {};
  if (lstat (earlier.c_str (), &status) != 0 || !S_ISREG (status.st_mode) || lstat (path.c_str (), &written) != 0)
    return;
  if ((status.st_uid != written.st_uid || status.st_gid != written.st_gid)
      && chown (path.c_str (), status.st_uid, status.st_gid) != 0)
    std::printf ("The owner of %s could not be kept.\n", earlier.c_str ());
  g_chmod (path.c_str (), status.st_mode & 07777);
}

save_result
save_output (const manipulation_set &steps, image_output &out, time_t kept_time, const open_folder &folder,
             bool replace)
{
  // An earlier output the user may not write is not replaced behind the back of
  // its permissions.
  if (g_access (out.output_path.c_str (), F_OK) == 0 && g_access (out.output_path.c_str (), W_OK) != 0)
    return { g_strerror (errno) };

  temporary_output temporary (folder, out.output_name);
  if (temporary.error () != 0)
    return { g_strerror (temporary.error ()) };

  // Every saver, the saving procedures too, writes the temporary.
  const std::string final_path = out.output_path, final_name = out.output_name;
  out.output_path = temporary.path ();
  out.output_name = temporary.name ();
  std::string reason = save_image (steps, out);
  out.output_path = final_path;
  out.output_name = final_name;

  // A saver that met a full disk may say nothing, or only that it failed.
  const output_check check = check_written_output (folder, temporary.name ());
  if (check.problem == OUTPUT_DISK_FULL || (reason.empty () && check.problem != OUTPUT_GOOD))
    reason = output_problem_reason (check);
  if (!reason.empty ())
    return { reason };
  if (replace)
    take_over_attributes (temporary.path (), final_path);
  if (kept_time >= 0 && set_modification_time (temporary.path ().c_str (), kept_time) == -1)
    std::printf ("An error occurred when replacing the modification date of file.\n");
  switch (temporary.publish (final_name, replace))
    {
    case publish_result::PUBLISHED: return {};
    case publish_result::EXISTS: return { "", true };
    case publish_result::FAILED: break;
    }
  return { g_strerror (temporary.error ()) };
}

output_stamp
output_stamp_of (const std::string &path)
{
  output_stamp stamp;
  struct stat status {};
  if (lstat (path.c_str (), &status) != 0)
    return stamp;
  stamp.exists = true;
  stamp.regular = S_ISREG (status.st_mode);
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.size = static_cast<guint64> (status.st_size);
  stamp.mtime_ns = gint64 (status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return stamp;
}

bool
saving_procedure_wrote_output (bool succeeded, const output_stamp &before, const output_stamp &after)
{
  if (!succeeded || !after.regular)
    return false;
  return !before.exists || before.device != after.device || before.inode != after.inode
         || before.size != after.size || before.mtime_ns != after.mtime_ns;
}

bool
run_saving_procedures (const manipulation_set &steps, image_output &out)
{
  const context_scope context;
  bool wrote = false;
  for (const manipulation &step : steps)
    {
      const auto *settings = std::get_if<userdef_settings> (&step.settings);
      if (!settings || !settings->procedure || !is_saving_procedure (*settings->procedure))
        continue;
      const output_stamp before = output_stamp_of (out.output_path);
      const bool succeeded = apply_userdef (*settings, out);
      if (saving_procedure_wrote_output (succeeded, before, output_stamp_of (out.output_path)))
        {
          out.saved_by = *settings->procedure;
          wrote = true;
        }
    }
  return wrote;
}
