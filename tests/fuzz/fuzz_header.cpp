// libFuzzer target: any bytes as an image file whose header is read for its
// declared size. Whatever the bytes, the check reads a few KB at most.
#include "util/image-header.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  uint64_t read_bytes = 0;
  int reads = 0;
  const std::optional<image_header> found
    = read_image_header ([&] (uint64_t offset, unsigned char *buffer, size_t length) -> size_t {
        reads++;
        if (offset >= size)
          return 0;
        const size_t count = length < size - offset ? length : static_cast<size_t> (size - offset);
        read_bytes += count;
        std::memcpy (buffer, data + offset, count);
        return count;
      });
  if (read_bytes > 16 * 1024 || reads > 257)
    std::abort ();
  if (found && found->format.empty ())
    std::abort ();
  return 0;
}
