// What keeps a run's GIMPs within the machine: the memory each may keep tiles
// in, the inputs a GIMP may be given and the largest image an input may declare.
#pragma once

#include "util/image-header.hpp"

#include <cstdint>
#include <optional>
#include <string>

// The tile cache of each of jobs GIMPs side by side, in MiB: together they keep
// half the machine's memory (GIMP's own default for a single GIMP), each at
// least 64 MiB. Tiles beyond it go to GIMP's swap file.
uint64_t tile_cache_megabytes (uint64_t memory_bytes, int jobs);

// Why the input at path may not go to GIMP: its header declares more than
// max_megapixels millions of pixels. Empty when it may (also when no header of a
// known format says anything: GIMP then decides).
std::string pixel_limit_refusal (const std::string &path, const std::optional<image_header> &header,
                                 uint64_t max_megapixels);

// Whether a GIMP can be given path as an input: its texts are UTF-8 only, and
// its loaders wait or read for ever on a FIFO or a device.
enum class gimp_input
{
  TAKEN,
  NOT_UTF8,
  NOT_REGULAR,
};

gimp_input gimp_input_check (const std::string &path);
