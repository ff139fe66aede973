// The size an image file declares in its header, read without decoding a pixel:
// PNG, JPEG, GIF, BMP, TIFF (and BigTIFF), WebP, PSD (and PSB), XCF, ICO and CUR,
// the Netpbm formats, HEIF and AVIF, SVG and TGA. A file's check reads a few KB
// at most: its first 4 KB, then a few small reads elsewhere; past that it tells
// no more (a TIFF's later pages, a GIF's later frames are not counted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Reads up to length bytes at offset into buffer; returns how many it read.
using byte_reader = std::function<size_t (uint64_t offset, unsigned char *buffer, size_t length)>;

struct image_header
{
  std::string format;         // "PNG", "JPEG", ...
  uint64_t width = 0;
  uint64_t height = 0;
  // Every pixel the file declares: all frames of a GIF, all pages of a TIFF.
  uint64_t pixels = 0;
};

// The declared size of the image read through read; nullopt when the file is of
// none of the formats above, or its header ends before the size, or the size
// lies beyond what a check reads.
std::optional<image_header> read_image_header (const byte_reader &read);

// As read_image_header, for the file at path; nullopt too when it is no
// regular file.
std::optional<image_header> read_image_header_of_file (const std::string &path);
