// The bounds on a run's GIMPs: tile caches that share the memory, and the
// refusal of inputs that declare too many pixels, or hold them once loaded.
#include "engine/operations.hpp"
#include "jobs/limits.hpp"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t gib = 1024ull * 1024 * 1024;

TEST (Limits, TileCachesShareHalfTheMemory)
{
  const struct
  {
    uint64_t memory;
    int jobs;
    uint64_t megabytes;
  } cases[] = {
    { 16 * gib, 1, 8192 },
    { 16 * gib, 4, 2048 },
    { 16 * gib, 3, 2730 },
    { 1 * gib, 16, 64 },        // never below 64 MiB
    { 0, 1, 64 },
    { 16 * gib, 0, 8192 },      // no jobs count as one
  };
  for (const auto &c : cases)
    EXPECT_EQ (tile_cache_megabytes (c.memory, c.jobs), c.megabytes) << c.memory << " " << c.jobs;
}

TEST (Limits, DeclaredPixelsBeyondTheLimitAreRefused)
{
  const image_header huge { "PNG", 100000, 100000, 10000000000ull };
  EXPECT_EQ (pixel_limit_refusal ("/in/huge.png", huge, 250),
             "Can't pass \"/in/huge.png\" to GIMP: its PNG header declares 100000 x 100000 pixels (10000 megapixels in "
             "all), more than the limit of 250 megapixels (--max-megapixels).");
  const image_header exact { "JPEG", 1000, 250000, 250000000 };
  EXPECT_EQ (pixel_limit_refusal ("/in/exact.jpg", exact, 250), "");
  EXPECT_NE (pixel_limit_refusal ("/in/exact.jpg", exact, 249), "");
  EXPECT_EQ (pixel_limit_refusal ("/in/unknown.xcf", std::nullopt, 1), "");
}

// A loaded image counts its canvas or all its layers, whichever holds more.
TEST (Limits, LoadedPixelsBeyondTheLimitAreRefused)
{
  EXPECT_EQ (loaded_size_refusal ("/in/wide.pcx", 30000, 10000, 300000000, 250),
             "Can't work on \"/in/wide.pcx\": GIMP loaded it as 30000 x 10000 pixels (300 megapixels in all), more "
             "than the limit of 250 megapixels (--max-megapixels).");
  EXPECT_EQ (loaded_size_refusal ("/in/exact.pcx", 1000, 250000, 250000000, 250), "");
  EXPECT_NE (loaded_size_refusal ("/in/layers.ora", 100, 100, 250000001, 250), "");
  EXPECT_EQ (loaded_size_refusal ("/in/any.pcx", 100000, 100000, 10000000000ull, 0), "");
}

} // namespace
