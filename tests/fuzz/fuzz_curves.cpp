// libFuzzer target: any bytes as a GIMP curves file. The reader takes a path, so
// the bytes go into an anonymous regular file named through /proc.
#include "model/curves.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  const int fd = memfd_create ("zorv-fuzz-curves", MFD_CLOEXEC);
  if (fd < 0)
    std::abort ();
  for (size_t written = 0; written < size;)
    {
      const ssize_t count = write (fd, data + written, size - written);
      if (count <= 0)
        std::abort ();
      written += static_cast<size_t> (count);
    }
  const std::string path = "/proc/self/fd/" + std::to_string (fd);
  color_curves curves;
  parse_curve_file (path.c_str (), curves);
  for (const curve_points &channel : curves.channel)
    if (channel.values.size () % 2 != 0)
      std::abort ();
  close (fd);
  return 0;
}
