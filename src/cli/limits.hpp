// What keeps zorv-batch's GIMPs within the machine: the memory each may keep
// tiles in, and the largest image an input may declare.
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
