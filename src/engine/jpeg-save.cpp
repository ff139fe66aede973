// JPEG files encoded in-process with libjpeg.
#include "engine/codecs.hpp"

bool
fast_save_jpeg (const jpeg_params &, gint32, const image_output &, gint32)
{
  return false;
}
