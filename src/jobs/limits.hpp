// What keeps a run's GIMPs within the machine: the memory each may keep tiles
// in, the inputs a GIMP may be given and the largest image an input may declare.
#pragma once

#include "engine/engine.hpp"
#include "util/image-header.hpp"

#include <cstdint>
#include <optional>
#include <string>

// The tile cache of each of jobs GIMPs side by side, in MiB, sized to the
// largest input (0: not known) with room for the copies a file's steps make
// (tile_bytes_per_pixel for each of its pixels), at least 64 MiB; but together
// they keep no more than half the machine's memory (GIMP's own default for a
// single GIMP), unless 64 MiB each is more. Tiles beyond it go to GIMP's swap file.
constexpr uint64_t tile_bytes_per_pixel = 16;
uint64_t tile_cache_megabytes (uint64_t memory_bytes, int jobs, uint64_t largest_pixels);

// The memory one GIMP of a run may take, in bytes: GIMP itself, its tile cache
// full, and a file loader's or saver's process holding the largest input
// (loader_bytes_per_pixel for each of its pixels) beside it.
constexpr uint64_t gimp_own_bytes = 96ull * 1024 * 1024;
constexpr uint64_t loader_bytes_per_pixel = 8;
uint64_t gimp_memory_bytes (uint64_t tile_cache_mb, uint64_t largest_pixels);

// How many GIMPs of gimp_bytes each fit in three quarters of the memory
// available (the rest for the page cache and the machine's other work); at least one.
int memory_job_bound (uint64_t available_bytes, uint64_t gimp_bytes);

// The memory available for new work, from the text of /proc/meminfo (its
// MemAvailable line, in kB); nullopt when it has none.
std::optional<uint64_t> mem_available_bytes (const std::string &meminfo);

// This machine's memory, and the part of it available now (its whole memory
// when the kernel does not tell).
uint64_t machine_memory_bytes ();
uint64_t machine_available_bytes ();

// Why the input at path may not go to GIMP: its header declares more than
// max_megapixels millions of pixels. Empty when it may (also when no header of a
// known format says anything: GIMP then decides).
std::string pixel_limit_refusal (const std::string &path, const std::optional<image_header> &header,
                                 uint64_t max_megapixels, front_end front);

// Why the file at path failed when its GIMP was ended: it took more than
// seconds, the time limit for one file; or its GIMP said nothing for seconds
// while on it, and counted as hung.
std::string time_limit_failure (const std::string &path, int seconds, front_end front);
std::string silence_failure (const std::string &path, int seconds);

// Whether a GIMP can be given path as an input: its texts are UTF-8 only, and
// its loaders wait or read for ever on a FIFO or a device.
enum class gimp_input
{
  TAKEN,
  NOT_UTF8,
  NOT_REGULAR,
};

gimp_input gimp_input_check (const std::string &path);
