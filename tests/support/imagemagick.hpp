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

// convert's arguments for a small plasma picture, then args.
inline std::vector<std::string>
small_plasma (std::vector<std::string> args)
{
  const std::vector<std::string> picture = { "-size", "37x23", "-seed", "3", "plasma:" };
  args.insert (args.begin (), picture.begin (), picture.end ());
  return args;
}

// The same picture with a ramp of alpha from opaque to fully transparent, then args.
inline std::vector<std::string>
small_plasma_with_alpha_ramp (std::vector<std::string> args)
{
  std::vector<std::string> all = small_plasma ({ "(", "-size", "37x23", "gradient:white-black", ")", "-alpha", "off",
                                                 "-compose", "CopyOpacity", "-composite" });
  all.insert (all.end (), args.begin (), args.end ());
  return all;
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
