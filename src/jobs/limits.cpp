/*
 * Turns memory figures and image sizes into limits for a run's GIMPs, and words the messages for
 * inputs that break a limit. The sizing functions chain by their units: tile_cache_megabytes gives
 * the MiB that gimp_memory_bytes takes, and the bytes that gives are what memory_job_bound divides
 * by. They hold no state, and clamp their inputs so that huge declared sizes can't wrap the
 * arithmetic.
 */
#include "jobs/limits.hpp"

#include "engine/operations.hpp"
#include "util/strings.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <sstream>

// With 16 GiB, 4 jobs and 24,000,000 pixels, the share is 2048 MiB and the need 367 MiB, so each
// gets 367. With 32 jobs the share drops to 256 MiB, and that wins. Unknown pixels (0) give the
// least, 64.
uint64_t
tile_cache_megabytes (uint64_t memory_bytes, int jobs, uint64_t largest_pixels)
{
  constexpr uint64_t mib = 1024 * 1024;
  constexpr uint64_t least = 64;
  const uint64_t share = memory_bytes / 2 / static_cast<uint64_t> (std::max (jobs, 1)) / mib;
  // Past what any header may declare the product would overflow; such a file is refused anyway.
  const uint64_t pixels = std::min<uint64_t> (largest_pixels, UINT64_MAX / tile_bytes_per_pixel / 2);
  const uint64_t needed = (pixels * tile_bytes_per_pixel + mib - 1) / mib;
  return std::max (std::min (needed, share), least);
}

uint64_t
gimp_memory_bytes (uint64_t tile_cache_mb, uint64_t largest_pixels)
{
  // Pixels and cache are each held to a quarter of the 64-bit range, so their sum with GIMP's own
  // bytes can't wrap.
  const uint64_t pixels = std::min<uint64_t> (largest_pixels, UINT64_MAX / 4 / loader_bytes_per_pixel);
  const uint64_t cache = std::min<uint64_t> (tile_cache_mb, UINT64_MAX / 4 / (1024 * 1024));
  return gimp_own_bytes + cache * 1024 * 1024 + pixels * loader_bytes_per_pixel;
}

int
memory_job_bound (uint64_t available_bytes, uint64_t gimp_bytes)
{
  // Dividing before multiplying avoids overflow. With 8 GiB available and 677,490,688 bytes per
  // GIMP, 6 GiB hold 9.
  const uint64_t fit = available_bytes / 4 * 3 / std::max<uint64_t> (gimp_bytes, 1);
  return static_cast<int> (std::clamp<uint64_t> (fit, 1, INT_MAX));
}

std::optional<uint64_t>
mem_available_bytes (const std::string &meminfo)
{
  std::istringstream lines (meminfo);
  std::string line;
  while (std::getline (lines, line))
    {
      unsigned long long kilobytes = 0;
      // Seven characters and the terminating null fill unit exactly; the 7 in the format must
      // change along with its size.
      char unit[8] = "";
      if (std::sscanf (line.c_str (), "MemAvailable: %llu %7s", &kilobytes, unit) == 2 && std::string (unit) == "kB"
          && kilobytes <= UINT64_MAX / 1024)
        return static_cast<uint64_t> (kilobytes) * 1024;
    }
  return std::nullopt;
}

uint64_t
machine_memory_bytes ()
{
  // Both factors are widened first, so the product is formed in 64 bits even where long has 32.
  return static_cast<uint64_t> (sysconf (_SC_PHYS_PAGES)) * static_cast<uint64_t> (sysconf (_SC_PAGE_SIZE));
}

uint64_t
machine_available_bytes ()
{
  gchar *text = nullptr;
  std::optional<uint64_t> available;
  if (g_file_get_contents ("/proc/meminfo", &text, nullptr, nullptr))
    available = mem_available_bytes (text);
  g_free (text);
  return available.value_or (machine_memory_bytes ());
}

std::string
pixel_limit_refusal (const std::string &path, const std::optional<image_header> &header, uint64_t max_megapixels,
                     front_end front)
{
  // The limit itself still passes: 24 megapixels let 24,000,000 pixels through and refuse
  // 24,000,001. A limit of 0 has no special meaning here.
  if (!header || header->pixels <= max_megapixels * 1000000)
    return "";
  const auto number = [] (uint64_t value) { return static_cast<unsigned long long> (value); };
  // TRANSLATORS: the last %s, right after "megapixels", is the command's option
  // for the limit in parentheses with a space before them, or nothing.
  return printf_string (_("Can't pass \"%s\" to GIMP: its %s header declares %llu x %llu pixels (%llu megapixels "
                          "in all), more than the limit of %llu megapixels%s."),
                        display_name (path).c_str (), header->format.c_str (), number (header->width),
                        number (header->height), number (header->pixels / 1000000), number (max_megapixels),
                        limit_option_note (front, "--max-megapixels").c_str ());
}

std::string
time_limit_failure (const std::string &path, int seconds, front_end front)
{
  // TRANSLATORS: the second %s, right after "one file", is the command's option
  // for the limit in parentheses with a space before them, or nothing.
  return printf_string (_("\"%s\" took more than %d s, the time limit for one file%s. Nothing was written for it; "
                          "GIMP is started again for the next files."),
                        display_name (path).c_str (), seconds, limit_option_note (front, "--time-limit").c_str ());
}

std::string
silence_failure (const std::string &path, int seconds)
{
  return printf_string (_("GIMP said nothing for %d s while working on \"%s\", and was ended as hung. Nothing was "
                          "written for it; GIMP is started again for the next files."),
                        seconds, display_name (path).c_str ());
}

gimp_input
gimp_input_check (const std::string &path)
{
  if (!g_utf8_validate (path.c_str (), -1, nullptr))
    return gimp_input::NOT_UTF8;
  // The test follows symbolic links, so a link to a regular file is taken; a path that doesn't
  // exist counts as not regular.
  if (!g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR))
    return gimp_input::NOT_REGULAR;
  return gimp_input::TAKEN;
}
