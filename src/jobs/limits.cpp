#include "jobs/limits.hpp"

#include "util/strings.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>

#include <algorithm>

uint64_t
tile_cache_megabytes (uint64_t memory_bytes, int jobs)
{
  const uint64_t share = memory_bytes / 2 / static_cast<uint64_t> (std::max (jobs, 1)) / (1024 * 1024);
  return std::max<uint64_t> (share, 64);
}

std::string
pixel_limit_refusal (const std::string &path, const std::optional<image_header> &header, uint64_t max_megapixels)
{
  if (!header || header->pixels <= max_megapixels * 1000000)
    return "";
  const auto number = [] (uint64_t value) { return static_cast<unsigned long long> (value); };
  return printf_string (_("Can't pass \"%s\" to GIMP: its %s header declares %llu x %llu pixels (%llu megapixels "
                          "in all), more than the limit of %llu megapixels (--max-megapixels)."),
                        display_name (path).c_str (), header->format.c_str (), number (header->width),
                        number (header->height), number (header->pixels / 1000000), number (max_megapixels));
}

gimp_input
gimp_input_check (const std::string &path)
{
  if (!g_utf8_validate (path.c_str (), -1, nullptr))
    return gimp_input::NOT_UTF8;
  if (!g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR))
    return gimp_input::NOT_REGULAR;
  return gimp_input::TAKEN;
}
