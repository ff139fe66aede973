#include "util/image-header.hpp"
#include "util/regular-file.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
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

// What one file's header check may read: its first bytes at once, then a few
// small reads elsewhere (TIFF directories, a GIF's blocks). Past that the
// reader can't tell, and GIMP's own limits apply.
constexpr size_t head_size = 4096;
constexpr size_t further_bytes = 12288;
constexpr int further_reads = 256;

// Reads fixed-size fields within the budget above; a field past the end of the
// file, or past the budget, reads as nullopt.
class fields
{
public:
  explicit fields (const byte_reader &read) : read_ (read), head_ (head_size)
  {
    head_.resize (read_ (0, head_.data (), head_.size ()));
  }

  bool bytes (uint64_t offset, unsigned char *buffer, size_t length) const
  {
    if (offset > most - length)
      return false;
    if (length == 0)
      return true;
    if (offset + length <= head_.size ())
      {
        std::memcpy (buffer, head_.data () + offset, length);
        return true;
      }
    // The whole file is in the head.
    if (head_.size () < head_size || length > bytes_left_ || reads_left_ == 0)
      return false;
    bytes_left_ -= length;
    reads_left_--;
    return read_ (offset, buffer, length) == length;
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
    return decode (buffer, size, little_endian);
  }

  std::optional<uint64_t> le (uint64_t offset, size_t size) const { return number (offset, size, true); }
  std::optional<uint64_t> be (uint64_t offset, size_t size) const { return number (offset, size, false); }

  // The first bytes of the file as text, for the formats whose headers are text.
  std::string head_text () const { return std::string (head_.begin (), head_.end ()); }

  static uint64_t decode (const unsigned char *buffer, size_t size, bool little_endian)
  {
    uint64_t value = 0;
    for (size_t i = 0; i < size; i++)
      value = (value << 8) | buffer[little_endian ? size - 1 - i : i];
    return value;
  }

private:
  const byte_reader &read_;
  std::vector<unsigned char> head_;
  mutable size_t bytes_left_ = further_bytes;
  mutable int reads_left_ = further_reads;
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

// The directories (pages) of the file, each with its width and length tags,
// which come among the first entries of a directory sorted by tag. A file of
// more directories than are read counts the pixels of those read.
std::optional<image_header>
read_tiff (const fields &in)
{
  constexpr uint64_t directories_read = 64, entries_read = 32;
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
  while (directory && *directory != 0 && seen.insert (*directory).second && seen.size () <= directories_read)
    {
      const auto count = in.number (*directory, count_size, little);
      if (!count)
        break;
      const uint64_t entries = std::min (*count, entries_read);
      std::vector<unsigned char> block (entries * entry_size);
      if (!in.bytes (saturating_add (*directory, count_size), block.data (), block.size ()))
        break;
      uint64_t width = 0, height = 0;
      for (uint64_t i = 0; i < entries; i++)
        {
          const unsigned char *entry = block.data () + i * entry_size;
          const uint64_t tag = fields::decode (entry, 2, little), type = fields::decode (entry + 2, 2, little);
          if (tag != 256 && tag != 257)
            continue;
          // SHORT, LONG or LONG8, left-justified in the value field.
          const size_t size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
          if (size == 0 || (!big && size > 4))
            continue;
          (tag == 256 ? width : height) = fields::decode (entry + 4 + (big ? 8 : 4), size, little);
        }
      if (!first)
        first = header (big ? "BigTIFF" : "TIFF", width, height);
      pixels = saturating_add (pixels, saturating_multiply (width, height));
      directory = in.number (saturating_add (*directory, saturating_add (count_size, saturating_multiply (*count, entry_size))),
                             offset_size, little);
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

// Photoshop's PSD and its large variant PSB.
std::optional<image_header>
read_psd (const fields &in)
{
  if (!in.matches (0, "8BPS"))
    return std::nullopt;
  const auto version = in.be (4, 2), height = in.be (14, 4), width = in.be (18, 4);
  if (!version || (*version != 1 && *version != 2) || !height || !width)
    return std::nullopt;
  return header (*version == 1 ? "PSD" : "PSB", *width, *height);
}

// GIMP's own XCF: the canvas.
std::optional<image_header>
read_xcf (const fields &in)
{
  if (!in.matches (0, "gimp xcf "))
    return std::nullopt;
  const auto width = in.be (14, 4), height = in.be (18, 4);
  if (!width || !height)
    return std::nullopt;
  return header ("XCF", *width, *height);
}

// Windows icons and cursors: every image of the file becomes a layer, each of
// the size of its PNG or bitmap header where the directory's bytes (which stop
// at 256) say less. A file of more images than are read counts those read.
std::optional<image_header>
read_ico (const fields &in)
{
  constexpr uint64_t images_read = 64;
  const auto reserved = in.le (0, 2), type = in.le (2, 2), count = in.le (4, 2);
  if (!reserved || *reserved != 0 || !type || (*type != 1 && *type != 2) || !count || *count == 0)
    return std::nullopt;
  uint64_t width = 0, height = 0, pixels = 0;
  for (uint64_t i = 0; i < std::min (*count, images_read); i++)
    {
      const uint64_t entry = 6 + i * 16;
      const auto listed_width = in.le (entry, 1), listed_height = in.le (entry + 1, 1), data = in.le (entry + 12, 4);
      if (!listed_width || !listed_height || !data)
        break;
      uint64_t w = *listed_width ? *listed_width : 256, h = *listed_height ? *listed_height : 256;
      if (in.matches (*data, "\x89PNG\r\n\x1a\n"))
        {
          const auto png_width = in.be (*data + 16, 4), png_height = in.be (*data + 20, 4);
          w = std::max (w, png_width.value_or (0));
          h = std::max (h, png_height.value_or (0));
        }
      else if (const auto bitmap_width = in.le (*data + 4, 4), bitmap_height = in.le (*data + 8, 4);
               bitmap_width && bitmap_height)
        {
          // The bitmap's height counts its mask too.
          w = std::max<uint64_t> (w, static_cast<uint32_t> (*bitmap_width));
          h = std::max<uint64_t> (h, static_cast<uint32_t> (*bitmap_height) / 2);
        }
      if (saturating_multiply (w, h) > saturating_multiply (width, height))
        {
          width = w;
          height = h;
        }
      pixels = saturating_add (pixels, saturating_multiply (w, h));
    }
  if (pixels == 0)
    return std::nullopt;
  return header (*type == 1 ? "ICO" : "CUR", width, height, pixels);
}

// A decimal number of a text header, saturated.
uint64_t
saturated_decimal (const std::string &digits)
{
  uint64_t value = 0;
  for (const char c : digits)
    value = saturating_add (saturating_multiply (value, 10), static_cast<uint64_t> (c - '0'));
  return value;
}

// The words of a text header after its magic number, skipping "#" comments.
std::vector<std::string>
header_words (const std::string &text, size_t start, size_t wanted)
{
  std::vector<std::string> words;
  size_t i = start;
  while (i < text.size () && words.size () < wanted)
    {
      const char c = text[i];
      if (c == '#')
        {
          while (i < text.size () && text[i] != '\n' && text[i] != '\r')
            i++;
          continue;
        }
      if (std::isspace (static_cast<unsigned char> (c)))
        {
          i++;
          continue;
        }
      const size_t begin = i;
      while (i < text.size () && !std::isspace (static_cast<unsigned char> (text[i])) && text[i] != '#')
        i++;
      // A word that runs to the end of what was read may go on beyond it.
      if (i == text.size ())
        break;
      words.push_back (text.substr (begin, i - begin));
    }
  return words;
}

bool
is_decimal (const std::string &word)
{
  return !word.empty () && word.size () <= 20
         && std::all_of (word.begin (), word.end (), [] (char c) { return c >= '0' && c <= '9'; });
}

// Netpbm's PBM, PGM, PPM (plain and raw), PAM and the float PFM.
std::optional<image_header>
read_pnm (const fields &in)
{
  const std::string text = in.head_text ();
  if (text.size () < 3 || text[0] != 'P' || !std::isspace (static_cast<unsigned char> (text[2])))
    return std::nullopt;
  const char kind = text[1];
  if (kind == '7')
    {
      const std::vector<std::string> words = header_words (text, 3, 64);
      std::optional<uint64_t> width, height;
      for (size_t i = 0; i + 1 < words.size () && words[i] != "ENDHDR"; i++)
        if ((words[i] == "WIDTH" || words[i] == "HEIGHT") && is_decimal (words[i + 1]))
          (words[i] == "WIDTH" ? width : height) = saturated_decimal (words[i + 1]);
      if (!width || !height)
        return std::nullopt;
      return header ("PAM", *width, *height);
    }
  if ((kind < '1' || kind > '6') && kind != 'F' && kind != 'f')
    return std::nullopt;
  const std::vector<std::string> words = header_words (text, 3, 2);
  if (words.size () < 2 || !is_decimal (words[0]) || !is_decimal (words[1]))
    return std::nullopt;
  return header (kind == 'F' || kind == 'f' ? "PFM" : "PNM", saturated_decimal (words[0]), saturated_decimal (words[1]));
}

// HEIF and AVIF: the largest image spatial extent ("ispe") among the item
// properties of the meta box, walked box by box.
std::optional<image_header>
read_heif (const fields &in)
{
  if (!in.matches (4, "ftyp"))
    return std::nullopt;
  unsigned char brand[4];
  if (!in.bytes (8, brand, 4))
    return std::nullopt;
  const std::string major (reinterpret_cast<const char *> (brand), 4);
  static const char *const heif_brands[] = { "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1" };
  const bool avif = major == "avif" || major == "avis";
  if (!avif && std::find (std::begin (heif_brands), std::end (heif_brands), major) == std::end (heif_brands))
    return std::nullopt;

  // The box of type inside [begin, end), and where its content starts.
  const auto find_box = [&in] (uint64_t begin, uint64_t end, const char *type,
                               uint64_t header_extra) -> std::optional<std::pair<uint64_t, uint64_t>> {
    uint64_t offset = begin;
    for (int boxes = 0; boxes < 64 && offset < end; boxes++)
      {
        const auto size32 = in.be (offset, 4);
        if (!size32)
          return std::nullopt;
        uint64_t size = *size32, content = offset + 8;
        if (size == 1)
          {
            const auto size64 = in.be (offset + 8, 8);
            if (!size64)
              return std::nullopt;
            size = *size64;
            content += 8;
          }
        else if (size == 0)
          size = end - offset;
        if (size < content - offset || size > end - offset)
          return std::nullopt;
        if (in.matches (offset + 4, type))
          return std::make_pair (content + header_extra, offset + size);
        offset += size;
      }
    return std::nullopt;
  };
  const auto meta = find_box (0, most, "meta", 4);
  const auto iprp = meta ? find_box (meta->first, meta->second, "iprp", 0) : std::nullopt;
  const auto ipco = iprp ? find_box (iprp->first, iprp->second, "ipco", 0) : std::nullopt;
  if (!ipco)
    return std::nullopt;
  uint64_t width = 0, height = 0;
  for (uint64_t offset = ipco->first; offset < ipco->second;)
    {
      const auto ispe = find_box (offset, ipco->second, "ispe", 4);
      if (!ispe)
        break;
      const auto w = in.be (ispe->first, 4), h = in.be (ispe->first + 4, 4);
      if (w && h && saturating_multiply (*w, *h) > saturating_multiply (width, height))
        {
          width = *w;
          height = *h;
        }
      offset = ispe->second;
    }
  if (width == 0 || height == 0)
    return std::nullopt;
  return header (avif ? "AVIF" : "HEIF", width, height);
}

// A length of an SVG attribute in pixels, as GIMP's SVG loader renders at its
// default of 90 pixels an inch; nullopt for a percentage or what it can't read.
std::optional<double>
svg_length (const std::string &value, double *percent)
{
  const char *start = value.c_str ();
  char *end = nullptr;
  const double number = g_ascii_strtod (start, &end);
  if (end == start || !(number >= 0))
    return std::nullopt;
  std::string unit (end);
  unit.erase (std::remove_if (unit.begin (), unit.end (), [] (char c) { return std::isspace (static_cast<unsigned char> (c)); }),
              unit.end ());
  static const struct
  {
    const char *unit;
    double pixels;
  } units[] = { { "", 1 },         { "px", 1 },          { "pt", 90.0 / 72 }, { "pc", 15 },
                { "in", 90 },      { "mm", 90 / 25.4 },  { "cm", 90 / 2.54 }, { "em", 16 },
                { "ex", 8 } };
  if (unit == "%")
    {
      *percent = number;
      return std::nullopt;
    }
  for (const auto &known : units)
    if (unit == known.unit)
      return number * known.pixels;
  return std::nullopt;
}

// The attributes of the root element of an SVG file, when its start tag ends
// within the first bytes.
std::optional<std::map<std::string, std::string>>
svg_root_attributes (const std::string &text)
{
  size_t i = text.compare (0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  // The XML declaration, comments, a document type and processing instructions.
  for (;;)
    {
      while (i < text.size () && std::isspace (static_cast<unsigned char> (text[i])))
        i++;
      if (text.compare (i, 4, "<!--") == 0)
        i = text.find ("-->", i + 4);
      else if (text.compare (i, 2, "<?") == 0)
        i = text.find ("?>", i + 2);
      else if (text.compare (i, 9, "<!DOCTYPE") == 0)
        {
          // Entities declared here could stand for the size: no size to tell.
          const size_t close = text.find ('>', i);
          if (close == std::string::npos || text.find ('[', i) < close)
            return std::nullopt;
          i = close;
        }
      else
        break;
      if (i == std::string::npos)
        return std::nullopt;
      i = text.find ('>', i) + 1;
    }
  if (text.compare (i, 4, "<svg") != 0 || i + 4 >= text.size ()
      || !(std::isspace (static_cast<unsigned char> (text[i + 4])) || text[i + 4] == '>' || text[i + 4] == '/'))
    return std::nullopt;
  i += 4;
  std::map<std::string, std::string> attributes;
  for (;;)
    {
      while (i < text.size () && std::isspace (static_cast<unsigned char> (text[i])))
        i++;
      if (i >= text.size ())
        return std::nullopt;
      if (text[i] == '>' || text[i] == '/')
        return attributes;
      const size_t name_start = i;
      while (i < text.size () && text[i] != '=' && !std::isspace (static_cast<unsigned char> (text[i])))
        i++;
      const std::string name = text.substr (name_start, i - name_start);
      while (i < text.size () && std::isspace (static_cast<unsigned char> (text[i])))
        i++;
      if (i + 1 >= text.size () || text[i] != '=')
        return std::nullopt;
      i++;
      while (i < text.size () && std::isspace (static_cast<unsigned char> (text[i])))
        i++;
      if (i >= text.size () || (text[i] != '"' && text[i] != '\''))
        return std::nullopt;
      const size_t close = text.find (text[i], i + 1);
      if (close == std::string::npos)
        return std::nullopt;
      attributes[name] = text.substr (i + 1, close - i - 1);
      i = close + 1;
    }
}

uint64_t
whole_pixels (double value)
{
  // A part of a pixel is one; a rounding error of the units' factors is none.
  return value >= 1.8e19 ? most : static_cast<uint64_t> (std::ceil (value - 1e-6));
}

// SVG: width and height in their units, or the view box where they are missing
// or percentages of it. An entity or a value it can't read tells no size.
std::optional<image_header>
read_svg (const fields &in)
{
  const auto attributes = svg_root_attributes (in.head_text ());
  if (!attributes)
    return std::nullopt;
  std::optional<double> box_width, box_height;
  if (const auto box = attributes->find ("viewBox"); box != attributes->end ())
    {
      std::string numbers = box->second;
      std::replace (numbers.begin (), numbers.end (), ',', ' ');
      std::vector<double> values;
      const char *p = numbers.c_str ();
      for (char *end = nullptr; values.size () < 4; p = end)
        {
          const double value = g_ascii_strtod (p, &end);
          if (end == p)
            break;
          values.push_back (value);
        }
      if (values.size () == 4 && values[2] >= 0 && values[3] >= 0)
        {
          box_width = values[2];
          box_height = values[3];
        }
    }
  const auto dimension = [&attributes] (const char *name, const std::optional<double> &box) -> std::optional<double> {
    double percent = 100;
    const auto value = attributes->find (name);
    if (value != attributes->end ())
      if (const std::optional<double> pixels = svg_length (value->second, &percent))
        return pixels;
    if (value != attributes->end () && value->second.find ('%') == std::string::npos)
      return std::nullopt;
    if (!box)
      return std::nullopt;
    return *box * percent / 100;
  };
  const std::optional<double> width = dimension ("width", box_width), height = dimension ("height", box_height);
  if (!width || !height)
    return std::nullopt;
  return header ("SVG", whole_pixels (*width), whole_pixels (*height));
}

// TGA has no magic number: its header's fields must hold the values TGA allows.
// Read last, after every format that has one.
std::optional<image_header>
read_tga (const fields &in)
{
  const auto map_type = in.le (1, 1), image_type = in.le (2, 1), width = in.le (12, 2), height = in.le (14, 2),
             depth = in.le (16, 1);
  if (!map_type || !image_type || !width || !height || !depth)
    return std::nullopt;
  const bool mapped = *image_type == 1 || *image_type == 9;
  const bool unmapped = *image_type == 2 || *image_type == 3 || *image_type == 10 || *image_type == 11;
  if (!(mapped ? *map_type == 1 : unmapped && *map_type == 0))
    return std::nullopt;
  if (*depth != 8 && *depth != 15 && *depth != 16 && *depth != 24 && *depth != 32)
    return std::nullopt;
  if (*width == 0 || *height == 0)
    return std::nullopt;
  return header ("TGA", *width, *height);
}

} // namespace

std::optional<image_header>
read_image_header (const byte_reader &read)
{
  const fields in (read);
  for (const auto reader : { read_png, read_jpeg, read_gif, read_bmp, read_tiff, read_webp, read_psd, read_xcf,
                             read_ico, read_pnm, read_heif, read_svg, read_tga })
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
