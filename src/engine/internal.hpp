// Helpers the engine's own files share; not part of its interface.
#pragma once

#include "engine/engine.hpp"
#include "util/output-files.hpp"
#include "util/strings.hpp"

#include <memory>
#include <string>
#include <utility>

// GIMP's objects, released with their owners.
using color_profile_ptr = std::unique_ptr<GimpColorProfile, decltype (&g_object_unref)>;
using metadata_ptr = std::unique_ptr<GimpMetadata, decltype (&g_object_unref)>;
using parasite_ptr = std::unique_ptr<GimpParasite, decltype (&gimp_parasite_free)>;

// An image under construction, deleted unless it is released to the caller.
class image_owner
{
public:
  explicit image_owner (gint32 id) : id_ (id) {}
  ~image_owner ()
  {
    if (id_ != -1)
      gimp_image_delete (id_);
  }
  image_owner (const image_owner &) = delete;
  image_owner &operator= (const image_owner &) = delete;
  gint32 get () const { return id_; }
  gint32 release () { return std::exchange (id_, -1); }

private:
  gint32 id_;
};

// Unlike comp_get_filename, a file at the root loses its "/" too: the name of
// "/x.jpg" is "x.jpg", never a text with a folder separator in it.
std::string file_name_of (const std::string &path);

bool format_is_known (gint32 format);

// The path of name inside the output folder and its relative sub-folder.
std::string output_path_in (const std::string &output_folder, const std::string &relative_folder,
                            const std::string &name);
// The refusal of input whose output would replace other_input.
std::string overwrites_input_message (const std::string &input, const std::string &output,
                                      const std::string &other_input);

// Whether a size fits GIMP's image limits.
bool is_image_size (double value);

// A warning about this image (a step left out, pages not saved...): the line,
// with the input's name before it, goes to the console and into the image's
// warnings, which the file's result carries to the host.
void step_skipped (image_output &out, const std::string &message);

// Why a file a step reads (a watermark image, a curves file) can't be read: it
// is missing, no regular file or not readable; "" when none of these holds.
std::string unreadable_file_reason (const std::string &path);

// The steps look at the first layer: a failed load or an empty image is left alone.
bool can_operate (const image_output &out);

// How a save ended: reason is "" when the output was saved, else why not
// (nothing is then left of it); appeared when a file came under the output's
// name while it was written and was not to be replaced (it is kept).
struct save_result
{
  std::string reason;
  bool appeared = false;
};
// Writes the processed image under a temporary name in folder, the open folder
// of out.output_path, checks the file and renames it onto out.output_name there,
// replacing a file under that name only when replace is set; an earlier output
// keeps its place until then. kept_time, when not -1, becomes the file's
// modification time.
save_result save_output (const manipulation_set &steps, image_output &out, time_t kept_time,
                         const open_folder &folder, bool replace);

// Starts GEGL in this process, once, for the pixels the engine reads and writes
// itself through a drawable's buffer.
void start_gegl ();

// Converts the image to RGB, noting in out.was_indexed when it had a palette.
void convert_image_to_rgb (image_output &out);
// Brings the image to RGB before a step adds colour, which a palette need not
// hold: an indexed image always, a gray one when colour is no gray.
void make_room_for_colour (image_output &out, const rgb16 &colour);

gboolean apply_resize (const resize_settings &s, image_output &out);
gboolean apply_crop (const crop_settings &s, image_output &out);
gboolean apply_fliprotate (const fliprotate_settings &s, image_output &out);
gboolean apply_color (const color_settings &s, image_output &out);
gboolean apply_sharpblur (const sharpblur_settings &s, image_output &out);

// The steps of one image work on a copy of the caller's GIMP context (colours,
// opacity, paint mode, font, ...), dropped on every way out, so no step changes
// the user's settings, which GIMP also keeps for the next session.
class context_scope
{
public:
  context_scope () : pushed_ (gimp_context_push ()) {}
  ~context_scope ()
  {
    if (pushed_)
      gimp_context_pop ();
  }
  context_scope (const context_scope &) = delete;
  context_scope &operator= (const context_scope &) = delete;

private:
  bool pushed_;
};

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
  interpolation_change (const interpolation_change &) = delete;
  interpolation_change &operator= (const interpolation_change &) = delete;

private:
  GimpInterpolationType saved_;
};

// The context's foreground (GIMP_FILL_FOREGROUND) or background colour.
class color_change
{
public:
  color_change (GimpFillType which, const rgb16 &color) : foreground_ (which == GIMP_FILL_FOREGROUND)
  {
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

