// Test fixtures drawn by ImageMagick: `convert` run with the given arguments.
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
