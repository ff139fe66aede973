// Saving a processed image: in a chosen format, through the set's saving
// procedures, or by GIMP's choice from the extension.
#include "engine/internal.hpp"
#include "engine/operations.hpp"
#include "util/strings.hpp"

#include <sys/stat.h>

#include <vector>

float
jpeg_quality_argument (float quality)
{
  return quality >= 3.0f ? quality / 100.0f : 0.03f;
}

static gint32
merge_layers (const image_output &out)
{
  return gimp_image_merge_visible_layers (out.image_id, GIMP_CLIP_TO_IMAGE);
}

// GIMP makes palettes of 8-bit images only; a 16-bit or float input is brought
// down first, as the GIF file is 8-bit anyway.
static void
convert_to_indexed (gint32 image_id, gint32 alpha_layer)
{
  if (gimp_image_get_precision (image_id) != GIMP_PRECISION_U8_GAMMA)
    gimp_image_convert_precision (image_id, GIMP_PRECISION_U8_GAMMA);
  gimp_image_convert_indexed (image_id, GIMP_CONVERT_DITHER_FS, GIMP_CONVERT_PALETTE_GENERATE,
                              gimp_drawable_has_alpha (alpha_layer) ? 255 : 256, TRUE, FALSE, "");
}

static bool
written (const image_output &out, bool saver_succeeded)
{
  return saver_succeeded && g_file_test (out.output_path.c_str (), G_FILE_TEST_IS_REGULAR);
}

static bool
plain_save (const image_output &out)
{
  const gint32 layer = merge_layers (out);
  if (layer == -1)
    return false;
  if (file_has_extension (out.output_name.c_str (), ".gif") && gimp_drawable_is_rgb (layer))
    convert_to_indexed (out.image_id, layer);
  return written (out, gimp_file_save (GIMP_RUN_NONINTERACTIVE, out.image_id, layer, out.output_path.c_str (),
                                       out.output_name.c_str ()));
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

static bool
run_saver (const char *procedure, const image_output &out, gint32 drawable, const std::vector<GimpParam> &extra)
{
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
  return written (out, succeeded);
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

static bool
save_in_format (const changeformat_settings &settings, image_output &out)
{
  if (settings.format == FORMAT_GIF)
    {
      // Layers stay: a layered GIF is an animation.
      if (out.drawables.empty ())
        image_output_refresh_drawables (out);
      if (out.drawables.empty ())
        return false;
      if (gimp_image_base_type (out.image_id) != GIMP_INDEXED)
        convert_to_indexed (out.image_id, out.drawables[0]);
      const gif_params gif = params_of<gif_params> (settings);
      return run_saver ("file_gif_save", out, 0, { bool_param (gif.interlace), int_param (1), int_param (0),
                                                   int_param (0) });
    }

  const gint32 layer = merge_layers (out);
  if (layer == -1)
    return false;
  switch (settings.format)
    {
    case FORMAT_BMP:
      return run_saver ("file_bmp_save", out, layer, {});
    case FORMAT_ICO:
      return run_saver ("file_ico_save", out, layer, {});
    case FORMAT_JPEG:
      {
        if (gimp_drawable_is_indexed (layer))
          gimp_image_convert_rgb (out.image_id);
        const jpeg_params jpeg = params_of<jpeg_params> (settings);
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
    default:
      return false;
    }
}

bool
save_image (const manipulation_set &steps, image_output &out)
{
  if (const manipulation *change = find_step (steps, MANIP_CHANGEFORMAT))
    return save_in_format (change->get<changeformat_settings> (), out);

  // A saving procedure that wrote the output keeps its own settings (say, a DDS
  // compression); the plain save then only writes what no procedure did.
  if (run_saving_procedures (steps, out))
    return true;
  return plain_save (out);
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
  bool wrote = false;
  for (const manipulation &step : steps)
    {
      const auto *settings = std::get_if<userdef_settings> (&step.settings);
      if (!settings || !settings->procedure || !is_saving_procedure (*settings->procedure))
        continue;
      const output_stamp before = output_stamp_of (out.output_path);
      const bool succeeded = apply_userdef (*settings, out);
      wrote = saving_procedure_wrote_output (succeeded, before, output_stamp_of (out.output_path)) || wrote;
    }
  return wrote;
}
