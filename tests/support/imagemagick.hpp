// Test fixtures drawn by ImageMagick (`convert` run with the given arguments),
// and facts about images that ImageMagick reads.
#pragma once

#include "run-tool.hpp"

#include <string>
#include <vector>

inline void
convert (std::vector<std::string> args)
{
  args.insert (args.begin (), "convert");
  run_tool (std::move (args));
}

// identify's -format text of the image at path, such as "%Q" (a JPEG's quality).
inline std::string
identify (const std::string &format, const std::string &path)
{
  return tool_output ({ "identify", "-format", format, path });
}

// The mean brightness, 0 to 1, of the area of the image at path.
inline double
mean_brightness (const std::string &path, int x, int y, int width, int height)
{
  const std::string area
    = std::to_string (width) + "x" + std::to_string (height) + "+" + std::to_string (x) + "+" + std::to_string (y);
  const std::string mean = tool_output ({ "convert", path, "-crop", area, "-format", "%[fx:mean]", "info:" });
  return g_ascii_strtod (mean.c_str (), nullptr);
}
