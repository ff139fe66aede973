// The batch engine: the run over the input files, output naming and saving,
// and the image operations of every step kind.
#include "zorv-operate.hpp"

#include "zorv-serialize.hpp"
#include "zorv-utils.hpp"

#include <glib/gi18n-lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

// Takes each input image through a fixed list of steps and saves the result. plan_batch settles
// names and refusals for all inputs before an image is loaded. process_file then handles one
// entry: overwrite checks, loading, steps, save, and a report through finish_file.
// process_next_file drives both an idle-driven run, kept in scheduled_run, and a blocking one. An
// image_output carries the image id, layer ids and output path between steps, so steps that change
// the layers must refresh it. The plan_ functions compute sizes and positions without calling
// GIMP, and one set of parsed curves serves a whole run.
static std::string printf_string (const char *format, ...) G_GNUC_PRINTF (1, 2);

static std::string
printf_string (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  gchar_ptr text (g_strdup_vprintf (format, args));
  va_end (args);
  return text.get ();
}

// Unlike comp_get_filename, a file at the root loses its "/" too: the name of
// "/x.jpg" is "x.jpg", never a text with a folder separator in it.
static std::string
file_name_of (const std::string &path)
{
  const size_t slash = path.rfind ('/');
  return slash == std::string::npos ? path : path.substr (slash + 1);
}

// Guards the index into format_type_string: the format number comes from the step's settings and
// may lie outside the table. Callers test it before they look up an extension.
static bool
format_is_known (gint32 format)
{
  return format >= 0 && format < FORMAT_COUNT;
}

// Output naming.

naming_rules
naming_rules_of_set (const std::string &datetime)
{
  // A rename step without a pattern yields an engaged but empty rename_pattern, which is not the
  // same as having no rename step: output_file_name refuses the empty name, while no step keeps
  // the input's own name.
  naming_rules rules;
  rules.datetime = datetime;
  if (const manipulation *rename = zorv_list_get_manip (MANIP_RENAME))
    rules.rename_pattern = rename->get<rename_settings> ().pattern.value_or ("");
  if (const manipulation *change = zorv_list_get_manip (MANIP_CHANGEFORMAT))
    rules.format = change->get<changeformat_settings> ().format;
  rules.saving_procedure = zorv_list_contains_savingplugin ();
  return rules;
}

// The extension runs from the last dot and includes it: "a.tar.gz" gives ".gz", "photo" gives
// nullopt, and "photo." gives ".". Pass a bare file name, since a dot in a folder name would count
// as well.
std::optional<std::string>
file_name_extension (const std::string &file_name)
{
  const size_t dot = file_name.rfind ('.');
  if (dot == std::string::npos)
    return std::nullopt;
  return file_name.substr (dot);
}

input_refusal
refusal_for_input (const std::string &file_name, bool changes_format)
{
  // With a format step the extension comes from the format, so neither a missing extension nor an
  // SVG input matters. Without one the file is saved back under its own extension, which has to
  // exist and be one GIMP can write.
  if (changes_format)
    return REFUSAL_NONE;
  const auto extension = file_name_extension (file_name);
  if (!extension)
    return REFUSAL_NO_EXTENSION;
  if (g_ascii_strcasecmp (extension->c_str (), ".svg") == 0)
    return REFUSAL_SVG;
  return REFUSAL_NONE;
}

static bool
is_plain_file_name (const std::string &name)
{
  // Keeps the output inside its planned folder: an empty name, "." and "..", and names holding a
  // slash or backslash are turned down. The backslash counts as a separator here on every
  // platform.
  return !name.empty () && name != "." && name != ".." && name.find_first_of ("/\\") == std::string::npos;
}

// Leaves the text as it is when str_replace returns no value.
static void
replace_token (std::string &text, const char *token, const std::string &replacement)
{
  if (auto replaced = str_replace (text, token, replacement))
    text = std::move (*replaced);
}

// Builds the name in two parts, stem and extension. With the pattern "$$_##", "cat.jpg" at
// position 3 becomes "cat_3" and then "cat_3.jpg" when no other rule sets the extension. A format
// step takes precedence over a saving procedure's ".dds", and that over the input's own extension.
// Returns nullopt for an unusable pattern or an unknown format number.
std::optional<std::string>
output_file_name (const naming_rules &rules, const std::string &file_name, int position)
{
  const auto extension = file_name_extension (file_name);
  const std::string base = file_name.substr (0, file_name.size () - (extension ? extension->size () : 0));

  std::string name = base;
  if (rules.rename_pattern)
    {
      name = *rules.rename_pattern;
      // The tokens are replaced one after another on the same text, so a later token also acts on
      // what an earlier one put in: an input named "a##.jpg" has its "##" replaced by the position
      // too. Changing the order changes such names.
      replace_token (name, "$$", base);
      replace_token (name, "##", std::to_string (position));
      replace_token (name, "@@", rules.datetime);
      // Checked after the replacements, because the inserted texts can bring in a separator as
      // well as the pattern can.
      if (!is_plain_file_name (name))
        return std::nullopt;
    }

  if (rules.format)
    {
      if (!format_is_known (*rules.format))
        return std::nullopt;
      return name + "." + format_type_string[*rules.format].extension;
    }
  if (rules.saving_procedure)
    return name + ".dds";
  return name + extension.value_or ("");
}

// Finds the leading folders that all inputs share, by cutting the first input's folder list down
// against each of the others. For "photos/a/1.jpg" and "photos/b/2.jpg", split into photos, a and
// photos, b, the lists differ at index 1, so n becomes 1 and the result is "photos". When all
// inputs lie in one folder nothing is cut and the result is nullopt, which relative_output_folder
// takes as no hierarchy to repeat.
std::optional<std::string>
common_input_folder (const std::vector<std::string> &inputs)
{
  if (inputs.empty ())
    return std::nullopt;

  const std::vector<std::string> common = get_path_folders (comp_get_filefolder (inputs[0]));
  size_t n = common.size ();
  bool changed = false;
  for (size_t i = 1; i < inputs.size (); i++)
    {
      const std::vector<std::string> folders = get_path_folders (comp_get_filefolder (inputs[i]));
      // The shorter list limits the comparison below, which would otherwise read past the end of
      // folders.
      if (n > folders.size ())
        {
          n = folders.size ();
          changed = true;
        }
      for (size_t k = 0; k < n; k++)
        if (common[k] != folders[k])
          {
            n = k;
            changed = true;
            break;
          }
    }
  if (!changed)
    return std::nullopt;

  std::string joined;
  for (size_t k = 0; k < n; k++)
    joined += (k > 0 ? "/" : "") + common[k];
  return joined;
}

// Returns the part of the input's folder below the common one, either empty or ending in "/",
// ready to go between output folder and name. For "photos/a/1.jpg" with common folder "photos",
// the prefix "photos/" is 7 long and the name starts at 9, so the 2 characters "a/" remain. An
// empty string means the top of the output folder, while nullopt means the file must be refused.
std::optional<std::string>
relative_output_folder (const std::string &input_path, const std::optional<std::string> &common_folder)
{
  if (!common_folder)
    return std::string ();

  // An input outside the common folder, or right in it, goes to the top.
  const std::string prefix = *common_folder + "/";
  const size_t name_start = input_path.size () - file_name_of (input_path).size ();
  if (input_path.compare (0, prefix.size (), prefix) != 0 || name_start <= prefix.size ())
    return std::string ();

  std::string relative;
  for (const std::string &folder : get_path_folders (input_path.substr (prefix.size (), name_start - prefix.size ())))
    {
      // A ".." repeated below the output folder would climb out of it, so the whole file is
      // refused instead of the part being dropped.
      if (folder == "..")
        return std::nullopt;
      if (!folder.empty () && folder != ".")
        relative += folder + "/";
    }
  return relative;
}

// Joins the three parts with exactly one slash after the output folder: "out//" and "out" both
// give "out/". A root folder "/" keeps its single slash, and an empty output folder adds none,
// which leaves a path relative to the working directory. The relative folder must be empty or end
// in "/" already.
static std::string
output_path_in (const std::string &output_folder, const std::string &relative_folder, const std::string &name)
{
  std::string folder = output_folder;
  while (folder.size () > 1 && folder.back () == '/')
    folder.pop_back ();
  if (!folder.empty () && folder.back () != '/')
    folder += '/';
  return folder + relative_folder + name;
}

static std::string
overwrites_input_message (const std::string &input, const std::string &output, const std::string &other_input)
{
  return printf_string (_("Can't save \"%s\": its output %s is the input file %s, which is never overwritten."),
                        input.c_str (), output.c_str (), other_input.c_str ());
}

// Gives one entry per input, in input order, so an index into the plan is also an index into the
// inputs. An entry with a refusal text is reported and never processed. Comparing all inputs here,
// before anything is written, is what finds two files that would end up at the same path. It looks
// only at path texts: the same file reached by another path is caught later by
// protected_destination.
std::vector<file_plan>
plan_batch (const naming_rules &rules, const batch_options &options)
{
  const std::vector<std::string> &inputs = options.input_filenames;
  const auto common_folder_path = options.keep_folder_hierarchy ? common_input_folder (inputs) : std::nullopt;

  std::map<std::string, size_t> input_index;
  // emplace keeps the first index when a path is listed twice. The second copy is refused further
  // down if it gets the same output path as the first.
  for (size_t i = 0; i < inputs.size (); i++)
    input_index.emplace (inputs[i], i);
  std::map<std::string, size_t> output_owner;

  std::vector<file_plan> plan;
  for (size_t i = 0; i < inputs.size (); i++)
    {
      file_plan file;
      file.input = inputs[i];
      const std::string name = file_name_of (file.input);
      // Positions count from 1 over all inputs, refused ones included, so a refusal does not shift
      // the numbers of the files after it.
      const auto output_name = output_file_name (rules, name, static_cast<int> (i) + 1);
      const auto relative = relative_output_folder (file.input, common_folder_path);

      // The causes are tested before the missing results they lead to: an unknown format also
      // leaves output_name empty, and without this order it would be reported as a bad rename
      // pattern.
      if (rules.format && !format_is_known (*rules.format))
        file.refusal = printf_string (_("Can't save \"%s\": the set's output format %d is unknown."),
                                      file.input.c_str (), *rules.format);
      else if (refusal_for_input (name, rules.format.has_value ()) == REFUSAL_NO_EXTENSION)
        file.refusal = printf_string (_("Can't save image \"%s\": input file has no extension.\n"
                                        "You can solve this error by adding a \"Change format or compression\" step"),
                                      name.c_str ());
      else if (refusal_for_input (name, rules.format.has_value ()) == REFUSAL_SVG)
        file.refusal = printf_string (_("GIMP can't save %s back to its original SVG format.\n"
                                        "You can solve this error by adding a \"Change format or compression\" step"),
                                      name.c_str ());
      else if (!output_name)
        file.refusal = printf_string (_("Can't save \"%s\": the rename pattern gives no plain file name for it."),
                                      file.input.c_str ());
      else if (!relative)
        file.refusal = printf_string (_("Can't save \"%s\": its folder can't be repeated inside the output folder."),
                                      file.input.c_str ());
      else
        {
          file.output_name = *output_name;
          file.relative_folder = *relative;
          file.output_path = output_path_in (options.output_folder, file.relative_folder, file.output_name);
          const auto input = input_index.find (file.output_path);
          const auto owner = output_owner.find (file.output_path);
          if (options.refuse_tga && file_has_extension (file.output_name.c_str (), ".tga"))
            file.refusal = printf_string (_("Can't save \"%s\" as %s: GIMP's TGA saver needs a display, "
                                            "and there is none."),
                                          file.input.c_str (), file.output_path.c_str ());
          else if (input != input_index.end ())
            file.refusal = overwrites_input_message (file.input, file.output_path, input->first);
          else if (owner != output_owner.end ())
            file.refusal = printf_string (_("Can't save \"%s\": its output %s is already the output of %s."),
                                          file.input.c_str (), file.output_path.c_str (),
                                          inputs[owner->second].c_str ());
          else
            output_owner.emplace (file.output_path, i);
        }
      plan.push_back (std::move (file));
    }
  return plan;
}

// Turns the 0 to 100 scale of the settings into the fraction the JPEG saver takes, with a floor at
// 3 percent: 85 gives 0.85, while 1, negative values and NaN all give 0.03. There is no upper
// limit here.
float
jpeg_quality_argument (float quality)
{
  return quality >= 3.0f ? quality / 100.0f : 0.03f;
}

// Report lines.

static const char *const status_names[] = {
  "saved", "skipped", "refused", "failed", "would-save", "would-overwrite", "would-skip",
};

const char *
file_status_name (file_status status)
{
  // Indexes without a range check, so the status must be one of the enumerators that have a text
  // in the table.
  return status_names[status];
}

std::optional<file_status>
file_status_from_name (const std::string &name)
{
  for (size_t i = 0; i < G_N_ELEMENTS (status_names); i++)
    if (name == status_names[i])
      return static_cast<file_status> (i);
  return std::nullopt;
}

// Makes a field free of tabs and newlines, so that a tab can separate fields and a newline can end
// a report line. The backslash is escaped too, otherwise a file name holding a real backslash and
// "t" would be read back as a tab.
static std::string
escape_field (const std::string &text)
{
  std::string escaped;
  for (char c : text)
    switch (c)
      {
      case '\\': escaped += "\\\\"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      default: escaped += c;
      }
  return escaped;
}

// Four fields joined by three tabs. parse_report_line is its inverse, and the two must change
// together.
std::string
report_line (const std::string &status, const std::string &input, const std::string &output,
             const std::string &message)
{
  return escape_field (status) + "\t" + escape_field (input) + "\t" + escape_field (output) + "\t"
         + escape_field (message);
}

// Splits at raw tabs and undoes the escapes in one pass. The text a\tb with a backslash and "t"
// stays one field holding a real tab, while a raw tab starts the next field. Returns nullopt for
// anything report_line cannot have produced in shape: a field count other than four, an unknown
// escape, or a backslash at the end.
std::optional<std::array<std::string, 4>>
parse_report_line (const std::string &line)
{
  std::array<std::string, 4> fields;
  size_t field = 0;
  for (size_t i = 0; i < line.size (); i++)
    {
      const char c = line[i];
      if (c == '\t')
        {
          // Stops at the fourth tab, before field could index past the end of the array.
          if (++field == fields.size ())
            return std::nullopt;
        }
      else if (c != '\\')
        fields[field] += c;
      else if (i + 1 < line.size () && (line[i + 1] == '\\' || line[i + 1] == 't' || line[i + 1] == 'n'))
        {
          const char next = line[++i];
          fields[field] += next == 't' ? '\t' : next == 'n' ? '\n' : '\\';
        }
      else
        return std::nullopt;
    }
  if (field != fields.size () - 1)
    return std::nullopt;
  return fields;
}

// Loading, processing and saving one image.

bool
zorv_apply_drawable_manipulations (image_output &out, const char *filename, const char *raw_filename)
{
  // On success the image stays open and the caller must delete it. On failure there is nothing
  // left to delete: either the load gave no image or it was deleted here. The results of the
  // single steps are not looked at, so a step that was skipped does not fail the file.
  out.image_id = gimp_file_load (GIMP_RUN_NONINTERACTIVE, filename, raw_filename);
  std::printf ("Image ID is %d\n", out.image_id);
  if (out.image_id == -1)
    return false;

  // Undo data would cost time and memory for each step, and nothing in a batch ever goes back.
  gimp_image_undo_freeze (out.image_id);
  image_output_refresh_drawables (out);
  std::printf ("Total drawables count: %d\n", static_cast<int> (out.drawables.size ()));
  // The steps look at the first layer: an image without one goes no further.
  if (out.drawables.empty ())
    {
      gimp_image_delete (out.image_id);
      out.image_id = -1;
      return false;
    }

  for (const manipulation_ptr &step : zorv_selected_manipulations)
    apply_manipulation (*step, out);
  // Applied after the loop, whatever its place in the list, so that it is sized and placed against
  // the final image and no later resize, crop or blur touches it.
  if (const manipulation *watermark = zorv_list_get_manip (MANIP_WATERMARK))
    apply_watermark (watermark->get<watermark_settings> (), out);
  gimp_image_undo_thaw (out.image_id);
  return true;
}

// Returns the id of the one remaining layer, or -1 when the image has no visible layer to merge.
// Earlier layer ids may be dead afterwards, so callers go on with the returned one.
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
  // A palette has 256 entries. With an alpha channel one of them is left for transparent pixels,
  // hence 255 colours.
  gimp_image_convert_indexed (image_id, GIMP_CONVERT_DITHER_FS, GIMP_CONVERT_PALETTE_GENERATE,
                              gimp_drawable_has_alpha (alpha_layer) ? 255 : 256, TRUE, FALSE, "");
}

// A saver's own success report is not enough: a regular file must also be found at the output
// path. When an old file was there already the file test proves nothing, and the saver's report
// decides.
static bool
written (const image_output &out, bool saver_succeeded)
{
  return saver_succeeded && g_file_test (out.output_path.c_str (), G_FILE_TEST_IS_REGULAR);
}

// Lets GIMP choose the saver from the output name's extension. A GIF needs a palette, so an RGB
// image is converted first, while gray and indexed images can go into the file as they are.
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

// Reduces any nonzero setting to 1, so a flag stored with another value reaches GIMP as plain
// true.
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

// Calls a file saver whose first five arguments are run mode, image, drawable, path and name,
// followed by the format's own ones in extra. The order and number of extra must match the
// procedure's signature, as GIMP assigns them by position.
static bool
run_saver (const char *procedure, const image_output &out, gint32 drawable, const std::vector<GimpParam> &extra)
{
  // The two empty entries keep the places of image and drawable, whose parameter types have no
  // helper and are filled in below.
  std::vector<GimpParam> params = { int_param (GIMP_RUN_NONINTERACTIVE), {}, {}, string_param (out.output_path),
                                    string_param (out.output_name) };
  params[1].type = GIMP_PDB_IMAGE;
  params[1].data.d_image = out.image_id;
  params[2].type = GIMP_PDB_DRAWABLE;
  params[2].data.d_drawable = drawable;
  params.insert (params.end (), extra.begin (), extra.end ());

  gint count = 0;
  GimpParam *values = gimp_run_procedure2 (procedure, &count, static_cast<gint> (params.size ()), params.data ());
  // A failed call may return no values at all, so count is checked before the status is read.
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
  // The variant may hold another format's record than settings.format says. get_if turns that into
  // the defaults, where a plain std::get would throw.
  if (const T *params = std::get_if<T> (&settings.params))
    return *params;
  return std::get<T> (format_params_new (settings.format));
}

// Saves with the settings of the format step. GIF is handled first because the merge that all
// other formats need would destroy its frames. Returns false for an image without usable layers
// and for a format number without a case.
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
      // GIMP refuses to convert an image that is indexed already, so such an image keeps its
      // palette.
      if (gimp_image_base_type (out.image_id) != GIMP_INDEXED)
        convert_to_indexed (out.image_id, out.drawables[0]);
      const gif_params gif = params_of<gif_params> (settings);
      return run_saver ("file_gif_save", out, 0, { bool_param (gif.interlace), int_param (1), int_param (0),
                                                   int_param (0) });
    }

  // The formats below store a single picture, so the visible layers are merged into the one
  // drawable that each saver gets.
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
        // JPEG has no palettes, so an indexed image has to become RGB first. Gray images are left
        // gray.
        if (gimp_drawable_is_indexed (layer))
          gimp_image_convert_rgb (out.image_id);
        const jpeg_params jpeg = params_of<jpeg_params> (settings);
        // Needs a variable of its own: string_param stores only a pointer to this text, which has
        // to live until the saver returns.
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

// Writes the processed image to out.output_path; false when nothing was written.
static bool
save_image (image_output &out)
{
  // A format step decides alone: saving procedures in the list are then not run. This matches
  // output_file_name, where the format's extension also comes before ".dds".
  if (const manipulation *change = zorv_list_get_manip (MANIP_CHANGEFORMAT))
    return save_in_format (change->get<changeformat_settings> (), out);

  // A saving procedure that wrote the output keeps its own settings (say, a DDS
  // compression); the plain save then only writes what no procedure did.
  if (run_saving_procedures (out))
    return true;
  return plain_save (out);
}

// The run.

namespace {

// Device and inode together identify a file whatever path leads to it, which finds hard links,
// linked folders and differently spelled paths that a comparison of texts would miss. index points
// into the run's input list.
struct input_identity
{
  dev_t device;
  ino_t inode;
  size_t index;
};

// The state of one run between two files. processed_count must grow by exactly one per file, since
// it picks the next entry of share as well as being the count that is reported.
struct batch_run
{
  batch_host *host = nullptr;
  batch_options options;
  naming_rules rules;
  std::vector<file_plan> plan;
  std::vector<input_identity> input_identities;
  std::vector<size_t> share;      // the plan entries this run processes, in order
  int total_images = 0;
  int processed_count = 0;        // also the index into share of the next file
  int success_count = 0;
  // Starts as the policy of the options and may change when the user answers a question for all
  // files. options.alert_overwrite keeps the original setting.
  overwrite_policy policy = OVERWRITE_ASK;
  guint idle_source = 0;
  bool in_callback = false;
  bool stop_requested = false;
};

// The idle-driven run, if there is one. Non-null means that its idle source is installed or about
// to be, which is how zorv_start_batch refuses a second run. Blocking runs do not appear here.
std::unique_ptr<batch_run> scheduled_run;

} // namespace

void
zorv_init_batch ()
{
  reset_color_curves ();
}

// Sets up everything before the first file: busy state, fresh curves, names, the plan, the inputs'
// identities and this job's share. The options are copied but the host is kept as a pointer, so it
// must outlive the run.
static std::unique_ptr<batch_run>
begin_run (batch_host &host, const batch_options &options)
{
  auto run = std::make_unique<batch_run> ();
  run->host = &host;
  run->options = options;
  // Must come before the first file, because stop_pressed takes a host that is not busy as a
  // request to stop.
  host.set_busy (true);
  std::printf ("\nZORV - Zorv\nStart batch processing...\n");
  host.progress ("", 0.0);
  zorv_init_batch ();

  // Every file of the run is named with this one stamp.
  const std::string current_datetime = options.datetime.empty () ? get_datetime () : options.datetime;
  run->rules = naming_rules_of_set (current_datetime);
  // The plan covers all inputs even when this job handles only some of them. Jobs started with the
  // same options and stamp therefore agree on names, positions and clashes without talking to each
  // other.
  run->plan = plan_batch (run->rules, options);
  for (size_t i = 0; i < options.input_filenames.size (); i++)
    {
      struct stat status {};
      // stat follows links, so for a linked input the identity is that of the real file, which is
      // the one to protect. An input that cannot be read has no identity to record and is left
      // out.
      if (stat (options.input_filenames[i].c_str (), &status) == 0)
        run->input_identities.push_back ({ status.st_dev, status.st_ino, i });
    }

  // Deals the files out in turn: with 5 files, 2 jobs and index 1, this run takes entries 1 and 3,
  // and index 0 takes 0, 2 and 4. A job count below 1 counts as 1, and an index outside the range
  // of jobs gets an empty share.
  const size_t job_count = static_cast<size_t> (std::max (options.job_count, 1));
  for (size_t i = 0; i < run->plan.size (); i++)
    if (i % job_count == static_cast<size_t> (options.job_index))
      run->share.push_back (i);
  run->total_images = static_cast<int> (run->share.size ());
  run->policy = options.alert_overwrite;
  return run;
}

// The single exit for a file: each path through process_file must call it exactly once. A path
// that returned without it would leave processed_count unchanged, and the same file would be
// processed again for ever. Skipped and dry-run files count as successes, only refused and failed
// ones as errors.
static void
finish_file (batch_run &run, const file_result &result)
{
  const bool error = result.status == FILE_REFUSED || result.status == FILE_FAILED;
  if (error)
    run.host->show_error (result.message);
  run.host->file_done (result);
  run.processed_count++;
  if (!error)
    run.success_count++;
}

// Why the existing destination of file may never be overwritten; empty when it may.
static std::string
protected_destination (const batch_run &run, const file_plan &file)
{
  struct stat status {};
  // lstat looks at the link itself, so a symbolic link at the output path is seen as one even when
  // its target is missing. With stat, the save could write through the link to a file elsewhere.
  if (lstat (file.output_path.c_str (), &status) != 0)
    return "";
  if (S_ISLNK (status.st_mode))
    return printf_string (_("Can't save \"%s\": its output %s is a symbolic link, which is never overwritten."),
                          file.input.c_str (), file.output_path.c_str ());
  for (const input_identity &input : run.input_identities)
    if (input.device == status.st_dev && input.inode == status.st_ino)
      return overwrites_input_message (file.input, file.output_path, run.options.input_filenames[input.index]);
  return "";
}

// Uses lstat so that a dangling link counts as existing too.
static bool
path_exists (const std::string &path)
{
  struct stat status {};
  return lstat (path.c_str (), &status) == 0;
}

// Takes one planned file to its end. The checks go from certain to conditional: the plan's
// refusal, a protected destination, the overwrite policy, the dry run, and only then loading and
// saving. Nothing is loaded for a file that will not be written.
static void
process_file (batch_run &run, const file_plan &file, int position)
{
  batch_host &host = *run.host;
  if (!file.refusal.empty ())
    {
      finish_file (run, { FILE_REFUSED, file.input, file.output_path, file.refusal });
      return;
    }

  const std::string name = file_name_of (file.input);
  std::printf ("\nWorking on file %d of %d (%s)\n", position, static_cast<int> (run.plan.size ()),
               file.input.c_str ());
  // total_images cannot be zero here, because process_next_file calls this only while
  // processed_count is below it. The fraction counts this job's share, while the line printed
  // above gives the place among all files.
  host.progress (printf_string (_("Working on file \"%s\"..."), name.c_str ()).c_str (),
                 static_cast<double> (run.processed_count) / run.total_images);

  if (run.rules.rename_pattern)
    std::printf ("Applying RENAME...\n");
  if (run.rules.format)
    std::printf ("Changing FORMAT to %s\n", format_type_string[*run.rules.format].extension);
  // The output folder itself may be missing too when a script started the run.
  const std::string folder = output_path_in (run.options.output_folder, file.relative_folder, "");
  // The result is not checked: if the folder cannot be made, the save fails and the file is
  // reported as failed. A dry run must not leave folders behind.
  if (!run.options.dry_run && !folder.empty ())
    g_mkdir_with_parents (folder.c_str (), 0777);

  // Comes before the policy, so that even a policy of always overwriting cannot replace an input
  // or a symbolic link.
  const std::string refusal = protected_destination (run, file);
  if (!refusal.empty ())
    {
      finish_file (run, { FILE_REFUSED, file.input, file.output_path, refusal });
      return;
    }

  // A policy fixed before the run is an answer given for every file, so such
  // overwrites keep their dates like those the user agreed to.
  const bool exists = path_exists (file.output_path);
  bool existed = exists && run.options.alert_overwrite == OVERWRITE_ALWAYS;
  if (exists && run.policy == OVERWRITE_NEVER)
    {
      std::printf ("Destination file already exists and won't be overwritten\n");
      finish_file (run, { run.options.dry_run ? FILE_WOULD_SKIP : FILE_SKIPPED, file.input, file.output_path,
                          _("The output file exists already.") });
      return;
    }
  // A dry run asks nothing. Under this policy it falls through and reports the file as one that
  // would be overwritten.
  if (exists && run.policy == OVERWRITE_ASK && !run.options.dry_run)
    {
      existed = true;
      bool always_apply = false;
      if (path_exists (file.output_path) && !host.ask_overwrite (file.output_name, always_apply))
        {
          // With always_apply set, a "no" becomes the policy for the rest of the run, just as a
          // "yes" does below. The next existing file is then handled without a question.
          if (always_apply)
            run.policy = OVERWRITE_NEVER;
          std::printf ("Destination file already exists and user select to don't overwrite\n");
          finish_file (run, { FILE_SKIPPED, file.input, file.output_path, _("The output file exists already.") });
          return;
        }
      if (always_apply)
        run.policy = OVERWRITE_ALWAYS;
    }

  if (run.options.dry_run)
    {
      finish_file (run, { exists ? FILE_WOULD_OVERWRITE : FILE_WOULD_SAVE, file.input, file.output_path, "" });
      return;
    }

  image_output out;
  out.output_name = file.output_name;
  out.output_path = file.output_path;
  const std::string raw_name = name.substr (0, name.size () - file_name_extension (name).value_or ("").size ());
  if (!zorv_apply_drawable_manipulations (out, file.input.c_str (), raw_name.c_str ()))
    {
      // No image has to be deleted on this path, since zorv_apply_drawable_manipulations leaves
      // none open when it returns false.
      finish_file (run, { FILE_FAILED, file.input, file.output_path,
                          printf_string (_("GIMP can't open \"%s\"; nothing was written for it."),
                                         file.input.c_str ()) });
      return;
    }

  // The old date has to be read before the save replaces it. -1 stands for no date to restore,
  // which covers new files as well as a failed read.
  time_t previous_time = -1;
  if (existed && run.options.keep_dates)
    {
      previous_time = get_modification_time (out.output_path.c_str ());
      if (previous_time == -1)
        std::printf ("An error occurred when retrieving the modification date of file.\n");
    }

  std::printf ("Saving file %s in %s\n", out.output_name.c_str (), out.output_path.c_str ());
  const bool saved = save_image (out);
  if (saved && existed && run.options.keep_dates && previous_time >= 0
      && set_modification_time (out.output_path.c_str (), previous_time) == -1)
    std::printf ("An error occurred when replacing the modification date of file.\n");
  // Needed after a failed save too: the images live in GIMP, not in out, and would pile up over a
  // long run.
  gimp_image_delete (out.image_id);

  if (saved)
    finish_file (run, { FILE_SAVED, file.input, file.output_path, "" });
  else
    finish_file (run, { FILE_FAILED, file.input, file.output_path,
                        printf_string (_("GIMP could not write \"%s\" for \"%s\"."), file.output_path.c_str (),
                                       file.input.c_str ()) });
}

// Two ways lead to a stop: zorv_stop_batch sets the flag while a file is being worked on, or the
// host clears its busy state. The second is the only one that reaches a blocking run.
static bool
stop_pressed (const batch_run &run)
{
  return run.stop_requested || !run.host->is_busy ();
}

static void
report_stopped (batch_run &run)
{
  run.host->progress (_("Operations stopped"), 0.0);
  std::printf ("\nStopped, %d files processed.\n", run.processed_count);
  run.host->set_busy (false);
}

// Handles the next file unless Stop was pressed; false when the run has ended.
static bool
process_next_file (batch_run &run)
{
  // An empty share skips this block and ends the run at once with 0 files and 0 errors.
  if (!stop_pressed (run) && run.processed_count < run.total_images)
    {
      const size_t index = run.share[static_cast<size_t> (run.processed_count)];
      process_file (run, run.plan[index], static_cast<int> (index) + 1);
    }

  // Asked again because the request can arrive while a file is being processed. Stopping during
  // the last file therefore reports the run as stopped, not as finished.
  if (stop_pressed (run))
    {
      report_stopped (run);
      return false;
    }
  if (run.processed_count < run.total_images)
    return true;

  const int errors = run.processed_count - run.success_count;
  run.host->progress (printf_string (_("End, all files have been processed with %d errors"), errors).c_str (), 1.0);
  std::printf ("\nEnd, %d files have been processed with %d errors.\n", run.processed_count, errors);
  run.host->set_busy (false);
  return false;
}

// Handles one file per idle call, which lets the main loop serve the window between two files.
static gboolean
process_image (gpointer)
{
  batch_run &run = *scheduled_run;
  run.in_callback = true;
  const bool more = process_next_file (run);
  run.in_callback = false;
  if (more)
    return G_SOURCE_CONTINUE;
  // Frees the object that run refers to, so run must not be used after this. Returning
  // G_SOURCE_REMOVE drops the source, which is why zorv_stop_batch removes it only outside the
  // callback.
  scheduled_run.reset ();
  return G_SOURCE_REMOVE;
}

bool
zorv_start_batch (batch_host &host, const batch_options &options)
{
  // Returns false without touching the host when a scheduled run is still going on.
  if (scheduled_run)
    return false;
  scheduled_run = begin_run (host, options);
  scheduled_run->idle_source = g_idle_add (process_image, nullptr);
  return true;
}

void
zorv_stop_batch ()
{
  if (!scheduled_run)
    return;
  // From inside a file (a question's own loop) the run ends after that file.
  if (scheduled_run->in_callback)
    {
      // The run is in use further up the call stack, so it may only be marked here. Destroying it
      // would leave process_file working on freed memory.
      scheduled_run->stop_requested = true;
      return;
    }
  // The source goes first: if it stayed installed, process_image would be called once more and
  // dereference an empty scheduled_run.
  g_source_remove (scheduled_run->idle_source);
  report_stopped (*scheduled_run);
  scheduled_run.reset ();
}

// Processes all files before it returns and gives the number of refused and failed ones. After a
// stop, only the files handled until then are counted. The run is a local object, so
// zorv_stop_batch does not affect it.
int
zorv_run_batch (batch_host &host, const batch_options &options)
{
  const auto run = begin_run (host, options);
  while (process_next_file (*run))
    ;
  return run->processed_count - run->success_count;
}

// The image operations of the steps: geometry, colour and curves, sharpness,
// watermarks and other GIMP procedures. Each one asks GIMP for sizes, leaves
// the arithmetic to a pure planning function, and hands the result back to GIMP.

// Planning.

static bool
is_image_size (double value)
{
  return value >= GIMP_MIN_IMAGE_SIZE && value <= GIMP_MAX_IMAGE_SIZE;
}

// Sizes round half away from zero (std::round). Some are summed in single
// precision, which decides how their halves fall: those round the float itself.
static double
round_single (float value)
{
  return std::round (value);
}

// Works out the scaled size and, for padding, the canvas around it. Mode 0 takes percentages, 1 a
// box in pixels, 2 a width and 3 a height. Stretch 0 sets the sides independently, 1 keeps the
// proportions, 2 keeps them and pads. A 400x200 image in a 100x100 box has ratios 0.25 and 0.5;
// stretch 0 gives 100x100, stretch 1 uses 0.25 for 100x50, and stretch 2 adds a 100x100 canvas
// with pad_y -25.
std::optional<resize_plan>
plan_resize (const resize_settings &s, int image_w, int image_h)
{
  if (image_w < 1 || image_h < 1)
    return std::nullopt;
  const double W = image_w, H = image_h;
  const float fW = static_cast<float> (image_w), fH = static_cast<float> (image_h);
  // Values outside the known ranges fall back to the pixel box and to independent sides instead of
  // failing the step.
  const int mode = s.resize_mode >= 0 && s.resize_mode <= 3 ? s.resize_mode : 1;
  const int stretch = s.stretch_mode >= 0 && s.stretch_mode <= 2 ? s.stretch_mode : 0;

  double w = W, h = H, cw, ch;
  switch (mode)
    {
    case 0:
      {
        // The smaller percentage keeps both sides within the wanted size. For 200x100 at 50 and
        // 100 percent, stretch 0 gives 100x100, the others 100x50, and the canvas is 100x100.
        const double p = std::min (s.new_w_pc, s.new_h_pc);
        w = std::round (W * (stretch == 0 ? s.new_w_pc : p) / 100.0);
        h = std::round (H * (stretch == 0 ? s.new_h_pc : p) / 100.0);
        cw = std::round (W * s.new_w_pc / 100.0);
        ch = std::round (H * s.new_h_pc / 100.0);
        break;
      }
    case 1:
      {
        const float rw = static_cast<float> (s.new_w_px) / fW;
        const float rh = static_cast<float> (s.new_h_px) / fH;
        const float r = std::min (rw, rh);
        if (stretch == 0)
          {
            w = s.new_w_px;
            h = s.new_h_px;
          }
        else
          {
            w = std::round (W * r);
            h = std::round (H * r);
          }
        cw = std::round (W * rw);
        ch = std::round (H * rh);
        break;
      }
    case 2:
      // Padding never enlarges here: a 400x200 image with a wanted width of 600 stays 400x200 on a
      // 600x200 canvas, where stretch 1 scales it to 600x300. With stretch 0 the height is left as
      // it was.
      if (stretch == 2)
        w = std::min (W, static_cast<double> (s.new_w_px));
      else
        w = s.new_w_px;
      if (stretch != 0)
        h = round_single (static_cast<float> (w) * fH / fW);
      cw = s.new_w_px;
      // The canvas never gets lower than the original image. Padding a 400x200 image to width 200
      // scales it to 200x100 on a 200x200 canvas.
      ch = std::max (H, h);
      break;
    default:
      if (stretch == 2)
        h = std::min (H, static_cast<double> (s.new_h_px));
      else
        h = s.new_h_px;
      if (stretch != 0)
        w = round_single (static_cast<float> (h) * fW / fH);
      cw = std::max (W, w);
      ch = s.new_h_px;
      break;
    }

  const bool pad = stretch == 2;
  // Without padding the canvas is the image itself, so the check below cannot fail on a canvas
  // that nobody will use.
  if (!pad)
    {
      cw = w;
      ch = h;
    }
  if (!is_image_size (w) || !is_image_size (h) || !is_image_size (cw) || !is_image_size (ch))
    return std::nullopt;

  resize_plan plan;
  plan.w = static_cast<gint32> (w);
  plan.h = static_cast<gint32> (h);
  plan.canvas_w = static_cast<gint32> (cw);
  plan.canvas_h = static_cast<gint32> (ch);
  plan.pad = pad;
  // The image stays at the origin and the larger padding layer moves left and up by half the
  // difference, hence the minus sign. An odd difference of 51 gives -25, leaving the extra pixel
  // on the right or at the bottom.
  plan.pad_x = -(std::abs (plan.canvas_w - plan.w) / 2);
  plan.pad_y = -(std::abs (plan.canvas_h - plan.h) / 2);
  return plan;
}

// Maps the 16-bit alpha to GIMP's percent scale: 0 gives 0 and 65535 gives 100.
float
padding_opacity (guint16 alpha)
{
  return static_cast<float> (alpha) / 65535.0f * 100.0f;
}

static bool
is_resolution (double value)
{
  return value >= GIMP_MIN_RESOLUTION && value <= GIMP_MAX_RESOLUTION;
}

bool
resolution_needs_change (const resize_settings &s, double current_x, double current_y)
{
  // Both new values must be valid before either is used, but one that differs is enough, as GIMP
  // sets the two in a single call.
  return s.change_res && is_resolution (s.new_res_x) && is_resolution (s.new_res_y)
         && (s.new_res_x != current_x || s.new_res_y != current_y);
}

// Gives a rectangle that lies wholly inside the image, or nullopt. A ratio crop takes the largest
// area of that shape: 4000x3000 at 1:1 gives 3000x3000, and centred it starts at x 500, y 0. At
// 16:9 the image is narrower than the ratio, so the full width stays and the height is 4000 * 9 /
// 16 = 2250.
std::optional<crop_plan>
plan_crop (const crop_settings &s, int image_w, int image_h)
{
  if (image_w < 1 || image_h < 1)
    return std::nullopt;

  double w, h;
  if (s.manual)
    {
      // A manual size larger than the image is cut to it, so an image smaller than the crop stays
      // whole. Sizes below 1 are refused by the check further down.
      w = std::min (image_w, s.new_w);
      h = std::min (image_h, s.new_h);
    }
  else
    {
      float a, b;
      if (s.ratio >= 0 && s.ratio < CROP_RATIO_CUSTOM)
        {
          a = crop_preset_ratio[s.ratio][0];
          b = crop_preset_ratio[s.ratio][1];
        }
      else if (s.ratio == CROP_RATIO_CUSTOM)
        {
          a = s.custom_ratio1;
          b = s.custom_ratio2;
        }
      else
        return std::nullopt;
      // Also refuses NaN and infinities.
      if (!(a > 0.0f && b > 0.0f && std::isfinite (a / b) && std::isfinite (b / a)))
        return std::nullopt;

      const float fW = static_cast<float> (image_w), fH = static_cast<float> (image_h);
      // Wider than the ratio: the full height stays and the width shrinks. Otherwise the width
      // stays. Choosing the other side would ask for more pixels than the image has.
      if (fW / fH > a / b)
        {
          w = round_single (fH * a / b);
          h = image_h;
        }
      else
        {
          w = image_w;
          h = round_single (fW * b / a);
        }
    }
  // An extreme ratio can round a side to 0: a width of 100 at 1000:1 gives a height of 0.1,
  // rounded to 0, which GIMP cannot crop to.
  if (!(w >= 1 && w <= image_w && h >= 1 && h <= image_h))
    return std::nullopt;

  crop_plan plan;
  plan.w = static_cast<gint32> (w);
  plan.h = static_cast<gint32> (h);
  // Values 1 to 4 are the top left, top right, bottom left and bottom right corners. Anything else
  // centres the crop, with an odd pixel left over on the right or at the bottom.
  switch (s.start_pos)
    {
    case 1:
      plan.x = 0;
      plan.y = 0;
      break;
    case 2:
      plan.x = image_w - plan.w;
      plan.y = 0;
      break;
    case 3:
      plan.x = 0;
      plan.y = image_h - plan.h;
      break;
    case 4:
      plan.x = image_w - plan.w;
      plan.y = image_h - plan.h;
      break;
    default:
      plan.x = (image_w - plan.w) / 2;
      plan.y = (image_h - plan.h) / 2;
      break;
    }
  return plan;
}

// Scales the setting to GIMP's range of -1 to 1: 127 and anything above give 1.0, and 0 leaves the
// image unchanged.
double
brightness_contrast_argument (gint32 value)
{
  return std::clamp (value, -127, 127) / 127.0;
}

// Negative amounts mean sharpening: -30 gives 30, and -150 is held at 100. The limit is applied
// before the sign changes, since the smallest gint32 has no positive counterpart.
gint32
sharpen_percent (gint32 amount)
{
  return amount < 0 ? -std::max (amount, -100) : 0;
}

// Ties the blur to the image, so that one setting looks alike on small and large pictures. At
// 800x600 the quarters are 200 and 150, the smaller is used, and an amount of 50 gives 75 pixels.
// Amounts above 100 count as 100. An image with a side under 4 pixels gets radius 0.
double
blur_radius (gint32 amount, int image_w, int image_h)
{
  if (amount <= 0)
    return 0.0;
  const int quarter = std::max (std::min (image_w / 4, image_h / 4), 0);
  const float radius = static_cast<float> (std::min (amount, 100)) * (static_cast<float> (quarter) / 100.0f);
  return std::min (static_cast<double> (radius), GAUSS_MAX_RADIUS);
}

// Picks the curves that a layer of this kind can take and scales their bytes to 0 to 1, so 255
// becomes 1.0. Unsuitable curves are left out one by one and the others still apply.
std::vector<curve_spline>
curve_splines (const color_curves &curves, bool gray, bool has_alpha)
{
  std::vector<curve_spline> splines;
  for (int c = 0; c < CURVE_CHANNEL_COUNT; c++)
    {
      const curve_points &curve = curves.channel[c];
      const size_t count = curve.values.size ();
      // The values are pairs of coordinates, so the count must be even. 4 to 34 values are 2 to 17
      // points.
      if (!curve.present || count < 4 || count > 34 || count % 2 != 0)
        continue;
      // GIMP refuses these; asking would only log an error.
      if (gray && c != CURVE_VALUE && c != CURVE_ALPHA)
        continue;
      if (!has_alpha && c == CURVE_ALPHA)
        continue;

      // The cast relies on the curve channels being numbered like GIMP's histogram channels.
      // Changing the order of the channels would send curves to the wrong one.
      curve_spline spline { static_cast<GimpHistogramChannel> (c), {} };
      for (guint8 value : curve.values)
        spline.points.push_back (value / 255.0);
      splines.push_back (std::move (spline));
    }
  return splines;
}

// Positions 0 to 8 run row by row over a 3 by 3 grid, and anything else means the centre, 4. For a
// 200x100 mark on 1000x800 with distance 10, position 8 gives x 790 and y 690, and position 4
// gives 400 and 350. The edge distance has no effect in the middle column or row. A mark larger
// than the image can get negative coordinates.
void
calc_watermark_xy (int image_w, int image_h, int mark_w, int mark_h, int position, int edge_distance,
                   double &x, double &y)
{
  if (position < 0 || position > 8)
    position = 4;
  // 64 bits: an edge distance up to G_MAXINT32 must not overflow.
  const gint64 edge = edge_distance;
  const gint64 columns[3] = { edge, image_w / 2 - mark_w / 2, gint64 (image_w) - mark_w - edge };
  const gint64 rows[3] = { edge, image_h / 2 - mark_h / 2, gint64 (image_h) - mark_h - edge };
  x = static_cast<double> (columns[position % 3]);
  y = static_cast<double> (rows[position / 3]);
}

// Mode 1 sizes the mark by the image's width, mode 2 by its height, and the other side follows in
// proportion. At 20 percent of a 1000 pixel wide image, a 400x100 mark has target 200 and scale
// 50, so it becomes 200x50. Other modes keep the mark's own size. A percentage of 0 or NaN ends in
// nullopt through the size check.
std::optional<watermark_size>
plan_watermark_size (const watermark_settings &s, int image_w, int image_h, int mark_w, int mark_h)
{
  if (mark_w < 1 || mark_h < 1)
    return std::nullopt;

  double w = mark_w, h = mark_h;
  const float p = s.image_size_percent;
  if (s.image_sizemode == 1)
    {
      const float target = static_cast<float> (image_w) * p / 100.0f;
      const float scale = target / static_cast<float> (mark_w) * 100.0f;
      w = std::round (target);
      h = std::round (static_cast<float> (mark_h) * scale / 100.0);
    }
  else if (s.image_sizemode == 2)
    {
      const float target = static_cast<float> (image_h) * p / 100.0f;
      const float scale = target / static_cast<float> (mark_h) * 100.0f;
      h = std::round (target);
      w = std::round (static_cast<float> (mark_w) * scale / 100.0);
    }
  if (!is_image_size (w) || !is_image_size (h))
    return std::nullopt;
  return watermark_size { static_cast<gint32> (w), static_cast<gint32> (h), s.image_sizemode != 0 };
}

// Pango counts in units of 1/1024: 12288 gives 12, and fractions are cut off. A description
// without a size gives 0, which is refused.
std::optional<gint32>
watermark_font_size (gint pango_size)
{
  const gint pixels = pango_size / PANGO_SCALE;
  if (!is_image_size (pixels))
    return std::nullopt;
  return pixels;
}

double
layer_opacity (float percent)
{
  // std::clamp passes NaN through, because both of its comparisons fail, so it needs its own case.
  if (std::isnan (percent))
    return 100.0;
  return std::clamp (static_cast<double> (percent), 0.0, 100.0);
}

// Records what lies at the path at one moment, for saving_procedure_wrote_output to compare. lstat
// is used, so a link is described as a link and is not a regular file.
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
  // Nanoseconds, so that a rewrite within the same second still shows.
  stamp.mtime_ns = gint64 (status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return stamp;
}

// Compares the output path before and after a procedure, because reported success does not say
// where it wrote, or whether it wrote at all. A new device or inode shows a file that was
// replaced, a new size or time one that was rewritten in place. An unchanged old file does not
// count as written.
bool
saving_procedure_wrote_output (bool succeeded, const output_stamp &before, const output_stamp &after)
{
  if (!succeeded || !after.regular)
    return false;
  return !before.exists || before.device != after.device || before.inode != after.inode
         || before.size != after.size || before.mtime_ns != after.mtime_ns;
}

// Working on GIMP images.

namespace {

// Context settings a step changes for its own calls, set back when it ends.
class interpolation_change
{
public:
  explicit interpolation_change (GimpInterpolationType interpolation)
    : saved_ (gimp_context_get_interpolation ())
  {
    gimp_context_set_interpolation (interpolation);
  }
  ~interpolation_change () { gimp_context_set_interpolation (saved_); }
  // Copies are ruled out, since each would restore the setting again at the end of its own life.
  interpolation_change (const interpolation_change &) = delete;
  interpolation_change &operator= (const interpolation_change &) = delete;

private:
  GimpInterpolationType saved_;
};

// The context's foreground (GIMP_FILL_FOREGROUND) or background colour.
class color_change
{
public:
  color_change (GimpFillType which, const GdkColor &color) : foreground_ (which == GIMP_FILL_FOREGROUND)
  {
    // GdkColor has 16-bit channels and GIMP takes 0 to 1, so 65535 becomes 1.0. The colour is
    // opaque; transparency is set on the layer.
    const GimpRGB rgb = { color.red / 65535.0, color.green / 65535.0, color.blue / 65535.0, 1.0 };
    if (foreground_)
      {
        gimp_context_get_foreground (&saved_);
        gimp_context_set_foreground (&rgb);
      }
    else
      {
        gimp_context_get_background (&saved_);
        gimp_context_set_background (&rgb);
      }
  }
  ~color_change ()
  {
    if (foreground_)
      gimp_context_set_foreground (&saved_);
    else
      gimp_context_set_background (&saved_);
  }
  color_change (const color_change &) = delete;
  color_change &operator= (const color_change &) = delete;

private:
  bool foreground_;
  GimpRGB saved_ {};
};

} // namespace

// Reads the layer ids again, topmost first. Anything that adds, merges or deletes layers makes the
// old list stale, and steps would then hand dead ids to GIMP.
void
image_output_refresh_drawables (image_output &out)
{
  gint count = 0;
  gint *layers = gimp_image_get_layers (out.image_id, &count);
  // A null array leaves the list empty, whatever count says.
  out.drawables.assign (layers, layers + (layers ? count : 0));
  g_free (layers);
}

// The steps look at the first layer: a failed load or an empty image is left alone.
static bool
can_operate (const image_output &out)
{
  return !out.drawables.empty () && gimp_image_is_valid (out.image_id);
}

// A stored number outside GIMP's interpolation values falls back to cubic instead of being cast to
// an invalid enumerator.
static GimpInterpolationType
interpolation_of (gint32 setting)
{
  if (setting < GIMP_INTERPOLATION_NONE || setting > GIMP_INTERPOLATION_NOHALO)
    return GIMP_INTERPOLATION_CUBIC;
  return static_cast<GimpInterpolationType> (setting);
}

// A layer's type must fit the image's colour mode, or GIMP will not insert it. In GIMP's
// enumeration each type is directly followed by its variant with alpha, so adding 1 selects that:
// RGB 0 becomes RGBA 1, gray 2 becomes 3.
static GimpImageType
padding_layer_type (gint32 image_id, gint32 first_layer)
{
  int type = GIMP_RGB_IMAGE;
  switch (gimp_image_base_type (image_id))
    {
    case GIMP_GRAY: type = GIMP_GRAY_IMAGE; break;
    case GIMP_INDEXED: type = GIMP_INDEXED_IMAGE; break;
    default: break;
    }
  return static_cast<GimpImageType> (type + (gimp_drawable_has_alpha (first_layer) ? 1 : 0));
}

static gboolean
apply_resize (const resize_settings &s, image_output &out)
{
  // Done before the size is planned, so a new resolution is set even when the resize itself is
  // then skipped.
  if (s.change_res)
    {
      double x = 0, y = 0;
      gimp_image_get_resolution (out.image_id, &x, &y);
      if (resolution_needs_change (s, x, y))
        gimp_image_set_resolution (out.image_id, s.new_res_x, s.new_res_y);
    }

  const auto plan = plan_resize (s, gimp_image_width (out.image_id), gimp_image_height (out.image_id));
  if (!plan)
    {
      std::printf ("RESIZE skipped: the new size would be outside 1 to %d pixels\n", GIMP_MAX_IMAGE_SIZE);
      return FALSE;
    }
  {
    // The block ends the changed interpolation right after the scaling, before the padding is
    // made.
    const interpolation_change interpolation (interpolation_of (s.interpolation));
    gimp_image_scale (out.image_id, plan->w, plan->h);
  }
  if (!plan->pad)
    return TRUE;

  const gint32 padding = gimp_layer_new (out.image_id, "padding_layer", plan->canvas_w, plan->canvas_h,
                                         padding_layer_type (out.image_id, out.drawables[0]),
                                         padding_opacity (s.padding_color_alpha), GIMP_LAYER_MODE_NORMAL);
  if (padding == -1)
    return FALSE;
  // The layer goes in at the top and is then lowered, so that the picture lies over it.
  gimp_image_insert_layer (out.image_id, padding, 0, 0);
  gimp_image_lower_item_to_bottom (out.image_id, padding);
  {
    const color_change background (GIMP_FILL_BACKGROUND, s.padding_color);
    gimp_drawable_fill (padding, GIMP_FILL_BACKGROUND);
  }
  gimp_item_transform_translate (padding, plan->pad_x, plan->pad_y);
  // The padding layer now reaches beyond the image on the sides to be filled, and growing the
  // canvas to the layers shows those borders. out.drawables is not refreshed here, so the steps
  // that follow loop over the picture's own layers until the list is read again.
  return gimp_image_resize_to_layers (out.image_id);
}

static gboolean
apply_crop (const crop_settings &s, image_output &out)
{
  const auto plan = plan_crop (s, gimp_image_width (out.image_id), gimp_image_height (out.image_id));
  if (!plan)
    {
      std::printf ("CROP skipped: no crop of 1 pixel or more fits the settings\n");
      return FALSE;
    }
  return gimp_image_crop (out.image_id, plan->w, plan->h, plan->x, plan->y);
}

// The flips come before the rotation, and the order shows in the result: flipping horizontally and
// then turning by 90 degrees differs from turning first. The returned status is that of the last
// operation made.
static gboolean
apply_fliprotate (const fliprotate_settings &s, image_output &out)
{
  gboolean status = TRUE;
  if (s.flip_h)
    status = gimp_image_flip (out.image_id, GIMP_ORIENTATION_HORIZONTAL);
  if (s.flip_v)
    status = gimp_image_flip (out.image_id, GIMP_ORIENTATION_VERTICAL);
  // Refuses the number before it is cast. Flips asked for by the same step have been made by then
  // and stay.
  if (s.rotate && (s.rotation_type < GIMP_ROTATE_90 || s.rotation_type > GIMP_ROTATE_270))
    {
      std::printf ("ROTATE skipped: unknown rotation %d\n", s.rotation_type);
      return FALSE;
    }
  if (s.rotate)
    status = gimp_image_rotate (out.image_id, static_cast<GimpRotationType> (s.rotation_type));
  return status;
}

// The curves of the run, read by the first image that needs them.
static color_curves colorcurve_points;
static bool colorcurve_init = false;

// Called at the start of each run, so that a curve file edited between two runs is read again.
void
reset_color_curves ()
{
  colorcurve_points = color_curves {};
  colorcurve_init = false;
}

static gboolean
apply_curves (const std::string &curve_file, const image_output &out)
{
  if (!colorcurve_init)
    {
      colorcurve_points = color_curves {};
      // Set before parsing, so a file that cannot be read is tried once per run and not again for
      // each image.
      colorcurve_init = true;
      if (!parse_curve_file (curve_file.c_str (), colorcurve_points))
        return FALSE;
    }
  gboolean status = TRUE;
  for (gint32 layer : out.drawables)
    for (const curve_spline &spline :
         curve_splines (colorcurve_points, gimp_drawable_is_gray (layer), gimp_drawable_has_alpha (layer)))
      status = gimp_drawable_curves_spline (layer, spline.channel, static_cast<gint> (spline.points.size ()),
                                            spline.points.data ());
  return status;
}

// The parts run in a fixed order and each works on the result of the one before: brightness and
// contrast, grayscale, automatic levels, curves. Curves therefore act on the gray image when
// grayscale is set too. The status is that of the last call made.
static gboolean
apply_color (const color_settings &s, image_output &out)
{
  const gint32 first = out.drawables[0];
  gboolean status = TRUE;
  if (s.brightness != 0 || s.contrast != 0)
    {
      // Tests the first layer for all, as the colour mode belongs to the whole image. The layer
      // ids stay valid through the conversion, so the loops can go on using out.drawables.
      if (!gimp_drawable_is_rgb (first))
        gimp_image_convert_rgb (out.image_id);
      for (gint32 layer : out.drawables)
        status = gimp_drawable_brightness_contrast (layer, brightness_contrast_argument (s.brightness),
                                                    brightness_contrast_argument (s.contrast));
    }
  if (s.grayscale && !gimp_drawable_is_gray (first))
    status = gimp_image_convert_grayscale (out.image_id);
  if (s.levels_auto)
    for (gint32 layer : out.drawables)
      status = gimp_drawable_levels_stretch (layer);
  // An indexed image gets no curves, and the file is not read for it.
  if (s.curve_file && !gimp_drawable_is_indexed (first))
    status = apply_curves (*s.curve_file, out);
  return status;
}

// The sign of the amount picks the filter: below 0 sharpens, above 0 blurs, and 0 does nothing.
// The plug-ins' own results are not passed on, so this step returns TRUE in each case.
static gboolean
apply_sharpblur (const sharpblur_settings &s, image_output &out)
{
  gint count = 0;
  if (s.amount < 0)
    for (gint32 layer : out.drawables)
      gimp_destroy_params (gimp_run_procedure ("plug-in-sharpen", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE,
                                               GIMP_PDB_IMAGE, out.image_id, GIMP_PDB_DRAWABLE, layer,
                                               GIMP_PDB_INT32, sharpen_percent (s.amount), GIMP_PDB_END),
                           count);
  else if (s.amount > 0)
    {
      // Worked out once from the image size, so that all layers are blurred equally even when
      // their own sizes differ.
      const double radius = blur_radius (s.amount, gimp_image_width (out.image_id), gimp_image_height (out.image_id));
      // Method 0: IIR.
      for (gint32 layer : out.drawables)
        gimp_destroy_params (gimp_run_procedure ("plug-in-gauss", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE,
                                                 GIMP_PDB_IMAGE, out.image_id, GIMP_PDB_DRAWABLE, layer,
                                                 GIMP_PDB_FLOAT, radius, GIMP_PDB_FLOAT, radius, GIMP_PDB_INT32, 0,
                                                 GIMP_PDB_END),
                             count);
    }
  return TRUE;
}

// Measures the text first, since its place depends on its size, and then draws it as a new layer.
// False means that no layer was added.
static bool
add_text_watermark (const watermark_settings &s, const image_output &out, int image_w, int image_h)
{
  if (s.text.empty ())
    return false;
  // Only the family and the size count; style and weight are not used.
  const char *family = s.font ? pango_font_description_get_family (s.font.get ()) : nullptr;
  if (!family || !*family)
    family = "Sans";
  // A watermark without a font gets size 0 and so is skipped, although the family has a default.
  const auto size = watermark_font_size (s.font ? pango_font_description_get_size (s.font.get ()) : 0);
  if (!size)
    {
      std::printf ("WATERMARK skipped: the font size is outside 1 to %d pixels\n", GIMP_MAX_IMAGE_SIZE);
      return false;
    }

  // GIMP draws new text in the context's foreground colour, so the change has to last until the
  // text layer exists.
  const color_change foreground (GIMP_FILL_FOREGROUND, s.color);
  gint text_w = 0, text_h = 0, ascent = 0, descent = 0;
  if (!gimp_text_get_extents_fontname (s.text.c_str (), *size, GIMP_PIXELS, family, &text_w, &text_h, &ascent,
                                       &descent))
    return false;
  if (!is_image_size (text_w) || !is_image_size (text_h))
    {
      std::printf ("WATERMARK skipped: the text would be outside 1 to %d pixels\n", GIMP_MAX_IMAGE_SIZE);
      return false;
    }
  double x = 0, y = 0;
  calc_watermark_xy (image_w, image_h, text_w, text_h, s.position, s.edge_distance, x, y);
  const gint32 layer = gimp_text_fontname (out.image_id, -1, x, y, s.text.c_str (), -1, TRUE, *size, GIMP_PIXELS,
                                           family);
  if (layer == -1)
    return false;
  gimp_layer_set_opacity (layer, layer_opacity (s.opacity));
  return true;
}

// Loads the mark as a loose layer, plans its size, and only then puts it into the image. False
// means that the image has no new layer.
static bool
add_image_watermark (const watermark_settings &s, const image_output &out, int image_w, int image_h)
{
  // A folder, FIFO or device would make GIMP's loader fail or wait for ever.
  if (!s.image_file || !g_file_test (s.image_file->c_str (), G_FILE_TEST_IS_REGULAR))
    return false;
  const gint32 layer = gimp_file_load_layer (GIMP_RUN_NONINTERACTIVE, out.image_id, s.image_file->c_str ());
  if (layer == -1)
    return false;
  const auto size = plan_watermark_size (s, image_w, image_h, gimp_drawable_width (layer),
                                         gimp_drawable_height (layer));
  if (!size)
    {
      std::printf ("WATERMARK skipped: the watermark would be outside 1 to %d pixels\n", GIMP_MAX_IMAGE_SIZE);
      // The layer is not part of the image yet, so deleting the image later would not free it.
      gimp_item_delete (layer);
      return false;
    }

  // Must come before the scaling: GIMP scales only layers that belong to an image.
  gimp_image_insert_layer (out.image_id, layer, 0, 0);
  if (size->scale)
    {
      const interpolation_change interpolation (GIMP_INTERPOLATION_CUBIC);
      gimp_layer_scale (layer, size->w, size->h, TRUE);
    }
  gimp_layer_set_opacity (layer, layer_opacity (s.opacity));
  double x = 0, y = 0;
  // Uses the size after scaling, otherwise a mark at the right or bottom edge would be placed by
  // its old size.
  calc_watermark_xy (image_w, image_h, size->w, size->h, s.position, s.edge_distance, x, y);
  gimp_layer_set_offsets (layer, truncate_to_gint32 (x), truncate_to_gint32 (y));
  return true;
}

// The image size is taken now, after all steps, because position and percentage refer to the final
// picture. The layer list is read again only when a layer was really added.
gboolean
apply_watermark (const watermark_settings &settings, image_output &out)
{
  if (!can_operate (out))
    return FALSE;
  std::printf ("Applying WATERMARK...\n");
  const int image_w = gimp_image_width (out.image_id), image_h = gimp_image_height (out.image_id);
  const bool added = settings.mode ? add_text_watermark (settings, out, image_w, image_h)
                                   : add_image_watermark (settings, out, image_w, image_h);
  if (added)
    image_output_refresh_drawables (out);
  return added;
}

// Why the stored arguments cannot be handed to the procedure; nullopt when they
// can. A set file's values are checked when it is read, but a step may come from
// anywhere, and a wrong array type would send GIMP a pointer to nothing.
static std::optional<std::string>
userdef_mismatch (const std::string &procedure, const gimp_param_array &params)
{
  if (params.empty ())
    return std::string ("the step holds no arguments");
  for (size_t i = 0; i < params.size (); i++)
    {
      const GimpPDBArgType type = pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (i)).type;
      // The lookup returns the type GIMP_PDB_END past the last argument. At index 0 that is taken
      // as an unknown procedure; later it means the step holds too many, so 5 stored arguments for
      // a procedure of 3 stop at i = 3.
      if (type == GIMP_PDB_END && i == 0)
        return std::string ("GIMP has no such procedure");
      if (type == GIMP_PDB_END)
        return "it takes " + std::to_string (i) + " arguments, the step holds " + std::to_string (params.size ());
      if (type != params[i].type || !pdb_arg_type_is_accepted (type))
        return "argument " + std::to_string (i) + " is of type " + std::to_string (type) + ", the step holds type "
               + std::to_string (params[i].type);
    }
  // The loop only covers the arguments the step holds. Looking one place further finds a procedure
  // that wants more.
  if (pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (params.size ())).type != GIMP_PDB_END)
    return "it takes more than the " + std::to_string (params.size ()) + " arguments of the step";
  return std::nullopt;
}

// The step keeps its stored values: the run-time ones go into a copy.
gboolean
apply_userdef (const userdef_settings &settings, image_output &out)
{
  if (!settings.procedure || !can_operate (out))
    return FALSE;
  const std::string procedure = canonical_procedure_name (*settings.procedure);
  // Comes before the merge, so a step that does not fit leaves the image as it was.
  if (const auto mismatch = userdef_mismatch (procedure, settings.params))
    {
      std::printf ("%s skipped: %s\n", procedure.c_str (), mismatch->c_str ());
      return FALSE;
    }

  // The procedure gets one drawable, so the visible layers are merged first for it to act on the
  // whole picture.
  const gint32 merged = gimp_image_merge_visible_layers (out.image_id, GIMP_CLIP_TO_IMAGE);
  if (merged == -1)
    {
      std::printf ("%s skipped: the image has no visible layer\n", procedure.c_str ());
      return FALSE;
    }
  // The same test as the pipeline's, which decides when the step runs.
  const bool saving = is_saving_procedure (*settings.procedure);
  // The stored image and drawable values mean nothing here: each image of the run has its own ids,
  // which are filled in below.
  gimp_param_array params = settings.params;
  for (size_t i = 0; i < params.size (); i++)
    switch (params[i].type)
      {
      case GIMP_PDB_ITEM: params[i].data.d_item = merged; break;
      case GIMP_PDB_DRAWABLE: params[i].data.d_drawable = merged; break;
      case GIMP_PDB_IMAGE: params[i].data.d_image = out.image_id; break;
      case GIMP_PDB_STRING:
        if (saving)
          {
            const std::string name = pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (i)).name;
            // Only a saving procedure has its path arguments replaced. In other procedures a
            // string of that name keeps the value stored in the step.
            if (name == "filename")
              params.set_string (i, out.output_path.c_str ());
            else if (name == "raw-filename")
              params.set_string (i, out.output_name.c_str ());
          }
        break;
      default: break;
      }

  gint count = 0;
  GimpParam *values = gimp_run_procedure2 (procedure.c_str (), &count, static_cast<gint> (params.size ()),
                                           params.data ());
  const bool succeeded = count > 0 && values[0].data.d_status == GIMP_PDB_SUCCESS;
  gimp_destroy_params (values, count);

  // The procedure may have deleted the image, or added layers to it.
  if (!gimp_image_is_valid (out.image_id))
    {
      // The dead ids are dropped, which makes can_operate turn down the steps that follow.
      out.drawables.clear ();
      return FALSE;
    }
  gimp_image_merge_visible_layers (out.image_id, GIMP_CLIP_TO_IMAGE);
  image_output_refresh_drawables (out);
  return succeeded;
}

// Runs all saving procedures in list order, even after one of them has written the file. True
// means that at least one changed the file at the output path, and save_image then skips the plain
// save.
bool
run_saving_procedures (image_output &out)
{
  bool wrote = false;
  for (const manipulation_ptr &step : zorv_selected_manipulations)
    {
      const auto *settings = std::get_if<userdef_settings> (&step->settings);
      if (!settings || !settings->procedure || !is_saving_procedure (*settings->procedure))
        continue;
      // Taken anew for each procedure, so that a file written by an earlier one is not credited to
      // the next.
      const output_stamp before = output_stamp_of (out.output_path);
      const bool succeeded = apply_userdef (*settings, out);
      wrote = saving_procedure_wrote_output (succeeded, before, output_stamp_of (out.output_path)) || wrote;
    }
  return wrote;
}

// The shared frame of the simple steps. T follows from the apply function, and a step whose
// settings are of another kind than its type says is turned down instead of read wrongly. The text
// is printed only when the step really starts.
template <typename T>
static gboolean
apply_with (const manipulation &step, image_output &out, const char *text,
            gboolean (*apply) (const T &, image_output &))
{
  const T *settings = std::get_if<T> (&step.settings);
  if (!settings || !can_operate (out))
    return FALSE;
  std::printf ("%s", text);
  return apply (*settings, out);
}

gboolean
apply_manipulation (const manipulation &step, image_output &out)
{
  switch (step.type)
    {
    case MANIP_RESIZE: return apply_with (step, out, "Applying RESIZE...\n", apply_resize);
    case MANIP_CROP: return apply_with (step, out, "Applying CROP...\n", apply_crop);
    case MANIP_FLIPROTATE: return apply_with (step, out, "Applying FLIP OR ROTATE...\n", apply_fliprotate);
    case MANIP_COLOR: return apply_with (step, out, "Applying COLOR CORRECTION...\n", apply_color);
    case MANIP_SHARPBLUR: return apply_with (step, out, "Applying SHARPBLUR...\n", apply_sharpblur);
    case MANIP_USERDEF:
      {
        // Saving procedures wait for the save; a step without a procedure does nothing.
        const auto *settings = std::get_if<userdef_settings> (&step.settings);
        // TRUE here means there was nothing to do at this point, not that the procedure ran.
        // run_saving_procedures picks up the saving ones once the image is finished.
        if (!settings || !settings->procedure || is_saving_procedure (*settings->procedure))
          return TRUE;
        if (!can_operate (out))
          return FALSE;
        std::printf ("Applying %s...\n", settings->procedure->c_str ());
        return apply_userdef (*settings, out);
      }
    default:
      // The watermark comes after all other steps; format and name act on the save.
      return TRUE;
    }
}
