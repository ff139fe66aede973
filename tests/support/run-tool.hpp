// Runs a command-line tool of the test machine with the given arguments, without
// a shell, so paths need no quoting; a failure to start it or a non-zero exit
// status fails the test.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

inline void
run_tool (std::vector<std::string> args)
{
  std::vector<char *> argv;
  for (std::string &arg : args)
    argv.push_back (arg.data ());
  argv.push_back (nullptr);
  gint status = -1;
  ASSERT_TRUE (g_spawn_sync (nullptr, argv.data (), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                             &status, nullptr))
    << args.front ();
  ASSERT_EQ (status, 0) << args.front () << " " << args.back ();
}
