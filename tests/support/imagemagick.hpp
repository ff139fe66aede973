// Test fixtures drawn by ImageMagick: `convert` run with the given arguments,
// without a shell, so paths need no quoting.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

inline void
convert (std::vector<std::string> args)
{
  args.insert (args.begin (), "convert");
  std::vector<char *> argv;
  for (std::string &arg : args)
    argv.push_back (arg.data ());
  argv.push_back (nullptr);
  gint status = -1;
  ASSERT_TRUE (g_spawn_sync (nullptr, argv.data (), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                             &status, nullptr));
  ASSERT_EQ (status, 0) << args.back ();
}
