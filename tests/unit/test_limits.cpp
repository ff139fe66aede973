// The bounds on a run's GIMPs: tile caches sized to the inputs within the
// memory, how many GIMPs the memory available takes, and the refusal of inputs
// that declare too many pixels, or hold them once loaded.
#include "engine/operations.hpp"
#include "jobs/headless-run.hpp"
#include "jobs/limits.hpp"
#include "imagemagick.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// The ull makes the product 64 bits wide; 16 * gib wouldn't fit in 32.
constexpr uint64_t gib = 1024ull * 1024 * 1024;

TEST (Limits, TileCachesFitTheLargestInputWithinHalfTheMemory)
{
  // The cache is what the largest input needs at 16 bytes a pixel, rounded up to whole MiB, but at
  // most an equal share of half the memory and at least 64 MiB. 6000 x 4000 pixels take 384000000
  // bytes, 366.2 MiB, so 367. With 16 GiB and 3 jobs the share is 8192 / 3, cut to 2730. With 1
  // GiB and 16 jobs it would be 32, and the least wins.
  const struct
  {
    const char *name;
    uint64_t memory;
    int jobs;
    uint64_t largest_pixels;
    uint64_t megabytes;
  } cases[] = {
    { "small files: the least", 16 * gib, 4, 640 * 480, 64 },
    { "sizes not known: the least", 16 * gib, 4, 0, 64 },
    { "HD: 32 MiB of tiles is less than the least", 16 * gib, 15, 1920 * 1080, 64 },
    { "24 megapixels", 16 * gib, 4, 6000 * 4000, 367 },
    { "a huge input gets the share of half the memory", 16 * gib, 4, 1000000000, 2048 },
    { "a share of 2730 MiB", 16 * gib, 3, 1000000000, 2730 },
    { "never below 64 MiB", 1 * gib, 16, 1000000000, 64 },
    { "no memory", 0, 1, 1000000000, 64 },
    { "no jobs count as one", 16 * gib, 0, 1000000000, 8192 },
    { "no overflow", 16 * gib, 1, UINT64_MAX, 8192 },
  };
  // In the last row the pixels times their bytes would wrap around in 64 bits and could look
  // small; the share of 8192 has to come out instead.
  for (const auto &c : cases)
    EXPECT_EQ (tile_cache_megabytes (c.memory, c.jobs, c.largest_pixels), c.megabytes) << c.name;
}

TEST (Limits, GimpsFitInThreeQuartersOfTheMemoryAvailable)
{
  constexpr uint64_t mib = 1024 * 1024;
  // A GIMP counts as its own fixed part, its tile cache, and what a loader holds for each pixel of
  // the largest input. With no pixels known the last part is 0.
  EXPECT_EQ (gimp_memory_bytes (64, 0), gimp_own_bytes + 64 * mib);
  EXPECT_EQ (gimp_memory_bytes (367, 6000 * 4000), gimp_own_bytes + 367 * mib + 6000 * 4000 * loader_bytes_per_pixel);
  // Only a lower bound is asked for: a sum that wrapped around could land below the fixed part,
  // and far too many GIMPs would be started.
  EXPECT_GT (gimp_memory_bytes (UINT64_MAX, UINT64_MAX), gimp_own_bytes);

  // Three quarters of 16 GiB hold 12 GIMPs of 1 GiB. Of 1 GiB they hold none, but one GIMP is
  // allowed all the same, or nothing could run. A GIMP of 0 bytes mustn't lead to a division by
  // zero and sets no bound; a result beyond an int is held at INT_MAX.
  const struct
  {
    uint64_t available, gimp;
    int jobs;
  } cases[] = {
    { 16 * gib, 1 * gib, 12 }, { 4 * gib, 1 * gib, 3 }, { 1 * gib, 1 * gib, 1 }, { 0, 1 * gib, 1 },
    { 16 * gib, 0, INT_MAX }, { UINT64_MAX, 1, INT_MAX },
  };
  for (const auto &c : cases)
    EXPECT_EQ (memory_job_bound (c.available, c.gimp), c.jobs) << c.available << " " << c.gimp;
}

TEST (Limits, MemoryAvailableIsReadFromMeminfo)
{
  // The kernel's kB are 1024 bytes. Whatever can't be read gives no value rather than 0, so a
  // caller can tell an unknown amount from exhausted memory. The name has to match up to its
  // colon, and twenty nines are more than 64 bits hold, even before the factor of 1024.
  const struct
  {
    const char *name;
    std::string text;
    std::optional<uint64_t> bytes;
  } cases[] = {
    { "a kernel's lines", "MemTotal:       24677460 kB\nMemFree:        11919604 kB\nMemAvailable:   20506508 kB\n"
                          "Buffers:          123 kB\n",
      20506508ull * 1024 },
    { "the last line, no newline", "MemTotal: 1 kB\nMemAvailable: 2048 kB", 2048ull * 1024 },
    { "a kernel without it", "MemTotal:       24677460 kB\nMemFree:        11919604 kB\n", std::nullopt },
    { "another unit", "MemAvailable: 5 MB\n", std::nullopt },
    { "no number", "MemAvailable: kB\n", std::nullopt },
    { "a name that only begins so", "MemAvailableX: 5 kB\n", std::nullopt },
    { "too large to be bytes", "MemAvailable: 99999999999999999999 kB\n", std::nullopt },
    { "empty", "", std::nullopt },
  };
  for (const auto &c : cases)
    EXPECT_EQ (mem_available_bytes (c.text), c.bytes) << c.name;
  // The real machine's numbers change from one call to the next, so only their bounds can be
  // checked.
  EXPECT_GT (machine_available_bytes (), 0u);
  EXPECT_LE (machine_available_bytes (), machine_memory_bytes ());
}

// The command's texts name the option that sets the limit; the window, which
// has no such option, names the limit alone.
TEST (Limits, DeclaredPixelsBeyondTheLimitAreRefused)
{
  // The total is a field of its own, given as a 64-bit number: 100000 x 100000 is 10000000000, too
  // much for 32 bits. A megapixel is 1000000 pixels here, hence the 10000 in the texts.
  const image_header huge { "PNG", 100000, 100000, 10000000000ull };
  const struct
  {
    front_end front;
    const char *text;
  } cases[] = {
    { front_end::COMMAND, "Can't pass \"/in/huge.png\" to GIMP: its PNG header declares 100000 x 100000 pixels (10000 "
                          "megapixels in all), more than the limit of 250 megapixels (--max-megapixels)." },
    { front_end::WINDOW, "Can't pass \"/in/huge.png\" to GIMP: its PNG header declares 100000 x 100000 pixels (10000 "
                         "megapixels in all), more than the limit of 250 megapixels." },
  };
  for (const auto &c : cases)
    {
      EXPECT_EQ (pixel_limit_refusal ("/in/huge.png", huge, 250, c.front), c.text);
      // Exactly at the limit is allowed: 1000 x 250000 is 250 megapixels, which passes at 250 and
      // is refused at 249. An empty text means no refusal. Without a header there is nothing to
      // judge by, so such a file passes even at a limit of 1.
      const image_header exact { "JPEG", 1000, 250000, 250000000 };
      EXPECT_EQ (pixel_limit_refusal ("/in/exact.jpg", exact, 250, c.front), "");
      EXPECT_NE (pixel_limit_refusal ("/in/exact.jpg", exact, 249, c.front), "");
      EXPECT_EQ (pixel_limit_refusal ("/in/unknown.xcf", std::nullopt, 1, c.front), "");
    }
}

// A file over the time limit and a GIMP that fell silent on a file fail with
// reasons of their own; only the time limit is one the command's user sets.
TEST (Limits, AFileOverTheTimeLimitAndAHungGimpSayWhichItWas)
{
  EXPECT_EQ (time_limit_failure ("/in/slow.png", 30, front_end::COMMAND),
             "\"/in/slow.png\" took more than 30 s, the time limit for one file (--time-limit). Nothing was written "
             "for it; GIMP is started again for the next files.");
  EXPECT_EQ (time_limit_failure ("/in/slow.png", 30, front_end::WINDOW),
             "\"/in/slow.png\" took more than 30 s, the time limit for one file. Nothing was written for it; GIMP is "
             "started again for the next files.");
  // There is no front end to pass here: both get the same text, as it names no option.
  EXPECT_EQ (silence_failure ("/in/slow.png", 600),
             "GIMP said nothing for 600 s while working on \"/in/slow.png\", and was ended as hung. Nothing was "
             "written for it; GIMP is started again for the next files.");
}

TEST (Limits, TheLargestInputIsThatOfTheFilesTaken)
{
  gchar *folder = g_dir_make_tmp ("zorv-limits-XXXXXX", nullptr);
  const std::string base = folder;
  g_free (folder);
  // Against the limit of 1 megapixel used below, the inputs hold 5000, 60000 and 1500000 pixels,
  // and the last is no image at all.
  const std::vector<std::string> inputs
    = { base + "/small.png", base + "/large.jpg", base + "/refused.png", base + "/no-header.png" };
  convert ({ "-size", "100x50", "xc:red", inputs[0] });
  convert ({ "-size", "300x200", "xc:red", inputs[1] });
  convert ({ "-size", "1500x1000", "xc:red", inputs[2] });
  ASSERT_TRUE (g_file_set_contents (inputs[3].c_str (), "not an image", -1, nullptr));
  const checked_inputs checked = check_inputs (inputs, 1, front_end::WINDOW);
  // The file without a readable header is among the three taken, since its size isn't known. The
  // largest is 60000 pixels and not the refused file's 1500000, which would size the tile caches
  // for an image that no GIMP gets to load.
  EXPECT_EQ (checked.files.size (), 3u);
  EXPECT_EQ (checked.refused.size (), 1u);
  EXPECT_EQ (checked.largest_pixels, 300u * 200);
  // Unknown sizes count as 0, for which tile_cache_megabytes gives its least.
  EXPECT_EQ (check_inputs ({ inputs[3] }, 1, front_end::WINDOW).largest_pixels, 0u);
  // The files have to go first, as g_rmdir removes only an empty folder.
  for (const std::string &input : inputs)
    g_remove (input.c_str ());
  g_rmdir (base.c_str ());
}

// A loaded image counts its canvas or all its layers, whichever holds more.
TEST (Limits, LoadedPixelsBeyondTheLimitAreRefused)
{
  EXPECT_EQ (loaded_size_refusal ("/in/wide.pcx", 30000, 10000, 300000000, 250, front_end::COMMAND),
             "Can't work on \"/in/wide.pcx\": GIMP loaded it as 30000 x 10000 pixels (300 megapixels in all), more "
             "than the limit of 250 megapixels (--max-megapixels).");
  EXPECT_EQ (loaded_size_refusal ("/in/wide.pcx", 30000, 10000, 300000000, 250, front_end::WINDOW),
             "Can't work on \"/in/wide.pcx\": GIMP loaded it as 30000 x 10000 pixels (300 megapixels in all), more "
             "than the limit of 250 megapixels.");
  for (const front_end front : { front_end::COMMAND, front_end::WINDOW })
    {
      EXPECT_EQ (loaded_size_refusal ("/in/exact.pcx", 1000, 250000, 250000000, 250, front), "");
      // The canvas is only 10000 pixels, but the total handed in is one pixel over the limit, and
      // the total is what counts. In the next line a limit of 0 means no limit, even for 10000
      // megapixels.
      EXPECT_NE (loaded_size_refusal ("/in/layers.ora", 100, 100, 250000001, 250, front), "");
      EXPECT_EQ (loaded_size_refusal ("/in/any.pcx", 100000, 100000, 10000000000ull, 0, front), "");
    }
}

} // namespace
