// Runs a command-line tool of the test machine with the given arguments, without
// a shell, so paths need no quoting; a failure to start it or a non-zero exit
// status fails the test.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The argument vector of a spawn: pointers into args, ended by a null pointer.
inline std::vector<char *>
argv_of (std::vector<std::string> &args)
{
  std::vector<char *> argv;
  for (std::string &arg : args)
    argv.push_back (arg.data ());
  argv.push_back (nullptr);
  return argv;
}

// What the tool printed on its standard output; "" when it failed.
inline std::string
tool_output (std::vector<std::string> args)
{
  std::vector<char *> argv = argv_of (args);
  gint status = -1;
  gchar *out = nullptr;
  const bool ran = g_spawn_sync (nullptr, argv.data (), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                                 &status, nullptr);
  const std::string printed = out ? out : "";
  g_free (out);
  EXPECT_TRUE (ran) << args.front ();
  EXPECT_EQ (status, 0) << args.front () << " " << args.back ();
  return ran && status == 0 ? printed : std::string ();
}

inline void
run_tool (std::vector<std::string> args)
{
  tool_output (std::move (args));
}
