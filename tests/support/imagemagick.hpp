// Test fixtures drawn by ImageMagick, and facts about images read by it:
// `convert` and `identify` run with the given arguments, without a shell, so
// paths need no quoting.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// What the command printed; a failure, and "", when it did not succeed.
inline std::string
imagemagick (const char *command, std::vector<std::string> args)
{
  args.insert (args.begin (), command);
  std::vector<char *> argv;
  for (std::string &arg : args)
    argv.push_back (arg.data ());
  argv.push_back (nullptr);
  gint status = -1;
  gchar *out = nullptr;
  const bool ran = g_spawn_sync (nullptr, argv.data (), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                                 &status, nullptr);
  const std::string printed = out ? out : "";
  g_free (out);
  EXPECT_TRUE (ran && status == 0) << command << " " << args.back ();
  return ran && status == 0 ? printed : std::string ();
}

inline void
convert (std::vector<std::string> args)
{
  imagemagick ("convert", std::move (args));
}

// identify's -format text of the image at path, such as "%Q" (a JPEG's quality).
inline std::string
identify (const std::string &format, const std::string &path)
{
  return imagemagick ("identify", { "-format", format, path });
}

// The mean brightness, 0 to 1, of the area of the image at path.
inline double
mean_brightness (const std::string &path, int x, int y, int width, int height)
{
  const std::string mean = imagemagick ("convert", { path, "-crop", std::to_string (width) + "x" + std::to_string (height)
                                                                      + "+" + std::to_string (x) + "+" + std::to_string (y),
                                                     "-format", "%[fx:mean]", "info:" });
  return g_ascii_strtod (mean.c_str (), nullptr);
}
