#include "util/image-header.hpp"
#include "util/regular-file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace {

constexpr uint64_t most = std::numeric_limits<uint64_t>::max ();

uint64_t
saturating_add (uint64_t a, uint64_t b)
{
  return a > most - b ? most : a + b;
}

uint64_t
saturating_multiply (uint64_t a, uint64_t b)
{
  return a != 0 && b > most / a ? most : a * b;
}

// Reads fixed-size fields; a field past the end of the file reads as nullopt.
class fields
{
public:
  explicit fields (const byte_reader &read) : read_ (read) {}

  bool bytes (uint64_t offset, unsigned char *buffer, size_t length) const
  {
    return offset <= most - length && read_ (offset, buffer, length) == length;
  }

  bool matches (uint64_t offset, const char *text) const
  {
    const size_t length = std::strlen (text);
    std::vector<unsigned char> buffer (length);
    return bytes (offset, buffer.data (), length) && std::memcmp (buffer.data (), text, length) == 0;
  }

  // An unsigned number of size bytes, little- or big-endian.
  std::optional<uint64_t> number (uint64_t offset, size_t size, bool little_endian) const
  {
    unsigned char buffer[8];
    if (size > sizeof buffer || !bytes (offset, buffer, size))
      return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < size; i++)
      value = (value << 8) | buffer[little_endian ? size - 1 - i : i];
    return value;
  }

  std::optional<uint64_t> le (uint64_t offset, size_t size) const { return number (offset, size, true); }
  std::optional<uint64_t> be (uint64_t offset, size_t size) const { return number (offset, size, false); }

private:
  const byte_reader &read_;
};

std::optional<image_header>
header (const char *format, uint64_t width, uint64_t height, uint64_t pixels)
{
  return image_header { format, width, height, pixels };
}

std::optional<image_header>
header (const char *format, uint64_t width, uint64_t height)
{
  return header (format, width, height, saturating_multiply (width, height));
}

std::optional<image_header>
read_png (const fields &in)
{
  if (!in.matches (0, "\x89PNG\r\n\x1a\n") || !in.matches (12, "IHDR"))
    return std::nullopt;
  const auto width = in.be (16, 4), height = in.be (20, 4);
  if (!width || !height)
    return std::nullopt;
  return header ("PNG", *width, *height);
}

// Walks the marker segments up to the first frame header.
std::optional<image_header>
read_jpeg (const fields &in)
{
  if (!in.matches (0, "\xff\xd8"))
    return std::nullopt;
  uint64_t offset = 2;
  for (;;)
    {
      const auto prefix = in.be (offset, 1);
      if (!prefix || *prefix != 0xff)
        return std::nullopt;
      const auto marker = in.be (offset + 1, 1);
      if (!marker)
        return std::nullopt;
      // Fill bytes, and markers that stand alone.
      if (*marker == 0xff)
        {
          offset++;
          continue;
        }
      if (*marker == 0x01 || (*marker >= 0xd0 && *marker <= 0xd8))
        {
          offset += 2;
          continue;
        }
      // Scan data before any frame header: there is no size to tell.
      if (*marker == 0xd9 || *marker == 0xda)
        return std::nullopt;
      const auto length = in.be (offset + 2, 2);
      if (!length || *length < 2)
        return std::nullopt;
      const bool frame = *marker >= 0xc0 && *marker <= 0xcf && *marker != 0xc4 && *marker != 0xc8 && *marker != 0xcc;
      if (frame)
        {
          const auto height = in.be (offset + 5, 2), width = in.be (offset + 7, 2);
          if (!height || !width)
            return std::nullopt;
          return header ("JPEG", *width, *height);
        }
      offset += 2 + *length;
    }
}

// Skips a chain of data sub-blocks; the offset after its terminator.
std::optional<uint64_t>
skip_gif_sub_blocks (const fields &in, uint64_t offset)
{
  for (;;)
    {
      const auto size = in.le (offset, 1);
      if (!size)
        return std::nullopt;
      offset += 1 + *size;
      if (*size == 0)
        return offset;
    }
}

// The logical screen, or every frame (each becomes a layer) when they hold more.
std::optional<image_header>
read_gif (const fields &in)
{
  if (!in.matches (0, "GIF87a") && !in.matches (0, "GIF89a"))
    return std::nullopt;
  const auto width = in.le (6, 2), height = in.le (8, 2), flags = in.le (10, 1);
  if (!width || !height || !flags)
    return std::nullopt;
  uint64_t frames = 0;
  uint64_t offset = 13 + ((*flags & 0x80) ? 3u << ((*flags & 7) + 1) : 0);
  for (;;)
    {
      const auto block = in.le (offset, 1);
      if (!block || *block == 0x3b)
        break;
      std::optional<uint64_t> next;
      if (*block == 0x21)
        next = skip_gif_sub_blocks (in, offset + 2);
      else if (*block == 0x2c)
        {
          const auto frame_width = in.le (offset + 5, 2), frame_height = in.le (offset + 7, 2);
          const auto frame_flags = in.le (offset + 9, 1);
          if (!frame_width || !frame_height || !frame_flags)
            break;
          frames = saturating_add (frames, *frame_width * *frame_height);
          const uint64_t table = (*frame_flags & 0x80) ? 3u << ((*frame_flags & 7) + 1) : 0;
          // Past the descriptor, the colour table and the LZW code size.
          next = skip_gif_sub_blocks (in, offset + 10 + table + 1);
        }
      if (!next)
        break;
      offset = *next;
    }
  return header ("GIF", *width, *height, std::max (*width * *height, frames));
}

std::optional<image_header>
read_bmp (const fields &in)
{
  if (!in.matches (0, "BM"))
    return std::nullopt;
  const auto info_size = in.le (14, 4);
  if (!info_size)
    return std::nullopt;
  if (*info_size == 12)
    {
      const auto width = in.le (18, 2), height = in.le (20, 2);
      if (!width || !height)
        return std::nullopt;
      return header ("BMP", *width, *height);
    }
  const auto width = in.le (18, 4), height = in.le (22, 4);
  if (!width || !height)
    return std::nullopt;
  // Both are signed; a negative height means rows from the top down.
  const auto magnitude = [] (uint64_t value) {
    const auto signed_value = static_cast<int32_t> (static_cast<uint32_t> (value));
    return signed_value < 0 ? static_cast<uint64_t> (-static_cast<int64_t> (signed_value)) : value;
  };
  return header ("BMP", magnitude (*width), magnitude (*height));
}

// Every directory (page) of the file, each with its width and length tags.
std::optional<image_header>
read_tiff (const fields &in)
{
  bool little = false;
  if (in.matches (0, "II"))
    little = true;
  else if (!in.matches (0, "MM"))
    return std::nullopt;
  const auto version = in.number (2, 2, little);
  if (!version || (*version != 42 && *version != 43))
    return std::nullopt;
  const bool big = *version == 43;
  const size_t offset_size = big ? 8 : 4, count_size = big ? 8 : 2, entry_size = big ? 20 : 12;
  auto directory = in.number (big ? 8 : 4, offset_size, little);

  std::optional<image_header> first;
  uint64_t pixels = 0;
  std::set<uint64_t> seen;
  while (directory && *directory != 0 && seen.insert (*directory).second && seen.size () <= 4096)
    {
      const auto count = in.number (*directory, count_size, little);
      if (!count)
        break;
      uint64_t width = 0, height = 0;
      for (uint64_t i = 0; i < *count && i < 65536; i++)
        {
          const uint64_t entry = *directory + count_size + i * entry_size;
          const auto tag = in.number (entry, 2, little), type = in.number (entry + 2, 2, little);
          if (!tag || !type)
            break;
          if (*tag != 256 && *tag != 257)
            continue;
          // SHORT, LONG or LONG8, left-justified in the value field.
          const size_t size = *type == 3 ? 2 : *type == 4 ? 4 : *type == 16 ? 8 : 0;
          const auto value = size ? in.number (entry + 4 + (big ? 8 : 4), size, little) : std::nullopt;
          if (!value)
            continue;
          (*tag == 256 ? width : height) = *value;
        }
      if (!first)
        first = header (big ? "BigTIFF" : "TIFF", width, height);
      pixels = saturating_add (pixels, saturating_multiply (width, height));
      directory = in.number (*directory + count_size + *count * entry_size, offset_size, little);
    }
  if (!first)
    return std::nullopt;
  first->pixels = pixels;
  return first;
}

std::optional<image_header>
read_webp (const fields &in)
{
  if (!in.matches (0, "RIFF") || !in.matches (8, "WEBP"))
    return std::nullopt;
  if (in.matches (12, "VP8X"))
    {
      const auto width = in.le (24, 3), height = in.le (27, 3);
      if (!width || !height)
        return std::nullopt;
      return header ("WebP", *width + 1, *height + 1);
    }
  if (in.matches (12, "VP8L"))
    {
      const auto bits = in.le (21, 4);
      if (!bits)
        return std::nullopt;
      return header ("WebP", (*bits & 0x3fff) + 1, ((*bits >> 14) & 0x3fff) + 1);
    }
  if (in.matches (12, "VP8 "))
    {
      const auto width = in.le (26, 2), height = in.le (28, 2);
      if (!width || !height)
        return std::nullopt;
      return header ("WebP", *width & 0x3fff, *height & 0x3fff);
    }
  return std::nullopt;
}

} // namespace

std::optional<image_header>
read_image_header (const byte_reader &read)
{
  const fields in (read);
  for (const auto reader : { read_png, read_jpeg, read_gif, read_bmp, read_tiff, read_webp })
    if (std::optional<image_header> found = reader (in))
      return found;
  return std::nullopt;
}

std::optional<image_header>
read_image_header_of_file (const std::string &path)
{
  const file_ptr file = open_regular_file (path.c_str ());
  if (!file)
    return std::nullopt;
  return read_image_header ([&file] (uint64_t offset, unsigned char *buffer, size_t length) -> size_t {
    if (offset > static_cast<uint64_t> (std::numeric_limits<long>::max ())
        || std::fseek (file.get (), static_cast<long> (offset), SEEK_SET) != 0)
      return 0;
    return std::fread (buffer, 1, length, file.get ());
  });
}
