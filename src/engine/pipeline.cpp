// One image through the set: loaded, processed in set order, the watermark last.
#include "engine/codecs.hpp"
#include "engine/engine.hpp"
#include "engine/internal.hpp"
#include "engine/operations.hpp"

#include "util/strings.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstdio>

// A file that is no layered picture shows in a viewer from the canvas's corner,
// whatever offset it gave its picture (PNG oFFs, TIFF position tags), where GIMP
// places the layer at that offset, off a canvas of the picture's size. GIF frames
// are patches that their offsets place on the frame before: they stay.
static void
bring_onto_canvas (const image_output &out, const char *filename)
{
  if (input_is_layered (filename) || file_has_extension (filename, ".gif") || file_has_extension (filename, ".mng"))
    return;
  bool moved = false;
  for (gint32 layer : out.drawables)
    {
      gint x = 0, y = 0;
      gimp_drawable_offsets (layer, &x, &y);
      if (x != 0 || y != 0)
        {
          gimp_layer_set_offsets (layer, 0, 0);
          moved = true;
        }
    }
  // The first page, the bottom layer, decides the canvas.
  const gint32 first = out.drawables.back ();
  const gint w = gimp_drawable_width (first), h = gimp_drawable_height (first);
  if (moved && (w != gimp_image_width (out.image_id) || h != gimp_image_height (out.image_id)))
    gimp_image_resize (out.image_id, w, h, 0, 0);
}

std::string
limit_option_note (front_end front, const char *option)
{
  return front == front_end::COMMAND ? std::string (" (") + option + ")" : "";
}

std::string
loaded_size_refusal (const std::string &path, uint64_t width, uint64_t height, uint64_t pixels,
                     uint64_t max_megapixels, front_end front)
{
  if (max_megapixels == 0 || pixels <= max_megapixels * 1000000)
    return "";
  const auto number = [] (uint64_t value) { return static_cast<unsigned long long> (value); };
  // TRANSLATORS: the last %s, right after "megapixels", is the command's option
  // for the limit in parentheses with a space before them, or nothing.
  return printf_string (_("Can't work on \"%s\": GIMP loaded it as %llu x %llu pixels (%llu megapixels in all), "
                          "more than the limit of %llu megapixels%s."),
                        display_name (path).c_str (), number (width), number (height), number (pixels / 1000000),
                        number (max_megapixels), limit_option_note (front, "--max-megapixels").c_str ());
}

bool
zorv_apply_drawable_manipulations (image_output &out, const manipulation_set &steps, const char *filename,
                                   const char *raw_filename)
{
  const context_scope context;
  out.image_id = out.gimp_codecs ? -1 : fast_load (filename, load_hints { &steps, out.max_megapixels });
  out.loaded_by = in_process;
  if (out.image_id == -1)
    {
      out.image_id = gimp_file_load (GIMP_RUN_NONINTERACTIVE, filename, raw_filename);
      out.loaded_by = "gimp-file-load";
    }
  std::printf ("Image ID is %d\n", out.image_id);
  if (out.image_id == -1)
    return false;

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

  uint64_t pixels = static_cast<uint64_t> (gimp_image_width (out.image_id))
                    * static_cast<uint64_t> (gimp_image_height (out.image_id)),
           layer_pixels = 0;
  for (const gint32 layer : out.drawables)
    layer_pixels += static_cast<uint64_t> (gimp_drawable_width (layer))
                    * static_cast<uint64_t> (gimp_drawable_height (layer));
  out.refusal = loaded_size_refusal (filename, static_cast<uint64_t> (gimp_image_width (out.image_id)),
                                     static_cast<uint64_t> (gimp_image_height (out.image_id)),
                                     std::max (pixels, layer_pixels), out.max_megapixels, out.front);
  if (!out.refusal.empty ())
    {
      gimp_image_delete (out.image_id);
      out.image_id = -1;
      return false;
    }

  bring_onto_canvas (out, filename);
  out.pages.clear ();
  if (out.drawables.size () > 1 && input_has_pages (filename))
    out.pages.assign (out.drawables.rbegin (), out.drawables.rend ());
  out.input_alpha = out.pages.empty () ? std::any_of (out.drawables.begin (), out.drawables.end (), gimp_drawable_has_alpha)
                                       : gimp_drawable_has_alpha (out.pages.front ());

  for (const manipulation &step : steps)
    apply_manipulation (step, out);
  if (const manipulation *watermark = find_step (steps, MANIP_WATERMARK))
    apply_watermark (watermark->get<watermark_settings> (), out);
  gimp_image_undo_thaw (out.image_id);
  return true;
}
