// The dispatch from a step to its operation, and the layer bookkeeping they share.
#include "engine/internal.hpp"
#include "engine/operations.hpp"

#include <cstdio>

void
image_output_refresh_drawables (image_output &out)
{
  gint count = 0;
  gint *layers = gimp_image_get_layers (out.image_id, &count);
  out.drawables.assign (layers, layers + (layers ? count : 0));
  g_free (layers);
}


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
