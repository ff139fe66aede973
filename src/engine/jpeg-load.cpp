// JPEG files decoded in-process with libjpeg.
#include "engine/codecs.hpp"

gint32
fast_load_jpeg (const std::string &, const load_hints &)
{
  return -1;
}
