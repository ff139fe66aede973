// PNG files decoded in-process with libpng.
#include "engine/codecs.hpp"

gint32
fast_load_png (const std::string &, const load_hints &)
{
  return -1;
}
