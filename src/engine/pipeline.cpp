// One image through the set: loaded, processed in set order, the watermark last.
#include "engine/engine.hpp"
#include "engine/internal.hpp"
#include "engine/operations.hpp"

#include <cstdio>

bool
zorv_apply_drawable_manipulations (image_output &out, const manipulation_set &steps, const char *filename,
                                   const char *raw_filename)
{
  const context_scope context;
  out.image_id = gimp_file_load (GIMP_RUN_NONINTERACTIVE, filename, raw_filename);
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

  for (const manipulation &step : steps)
    apply_manipulation (step, out);
  if (const manipulation *watermark = find_step (steps, MANIP_WATERMARK))
    apply_watermark (watermark->get<watermark_settings> (), out);
  gimp_image_undo_thaw (out.image_id);
  return true;
}
