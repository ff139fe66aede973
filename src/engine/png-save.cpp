// PNG files encoded in-process with libpng.
#include "engine/codecs.hpp"

bool
fast_save_png (const png_params &, gint32, const image_output &, gint32)
{
  return false;
}
