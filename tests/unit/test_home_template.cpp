// The GIMP home template kept in the cache, made once per build of the plug-in.
#include "jobs/gimp-home.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The number of lines of a file: the stand-in GIMP writes one per start.
size_t
lines_of (const std::string &path)
{
  std::ifstream in (path);
  size_t count = 0;
  for (std::string line; std::getline (in, line);)
    count++;
  return count;
}

// A template is made by GIMP's starts once for a build of the plug-in and
// reused as long as the plug-in is the same; a new build gets a template of
// its own, since GIMP would ask a changed plug-in again at every start of every
// copy; those of other builds go once unused for an hour. The stand-in GIMP
// notes its start and writes the profile's pluginrc as GIMP does.
TEST (HomeTemplate, OnePerBuildOfThePlugIn)
{
  gchar *made = g_dir_make_tmp ("zorv-template-XXXXXX", nullptr);
  const std::string root = made;
  g_free (made);
  const std::string cache = root + "/cache", plugin = root + "/plug-in", gimp = root + "/gimp",
                    starts = root + "/starts";
  fs::create_directories (plugin);
  std::ofstream (plugin + "/zorv") << "build 1";
  std::ofstream (gimp) << "#!/bin/sh\necho start >> '" << starts
                       << "'\nmkdir -p \"$GIMP2_DIRECTORY/plug-ins\" && echo '(plug-in-def)' > "
                          "\"$GIMP2_DIRECTORY/pluginrc\"\n";
  fs::permissions (gimp, fs::perms::owner_all);

  const std::string first = home_template (gimp, plugin, root, cache);
  EXPECT_TRUE (fs::is_regular_file (first + "/profile/pluginrc"));
  EXPECT_EQ (fs::read_symlink (first + "/profile/plug-ins/zorv"), fs::path (plugin));
  const size_t first_starts = lines_of (starts);
  EXPECT_GT (first_starts, 0u);
  EXPECT_EQ (home_template (gimp, plugin, root, cache), first);
  EXPECT_EQ (lines_of (starts), first_starts) << "the same build's template is made again";

  std::ofstream (plugin + "/zorv") << "build 2, longer";
  const std::string second = home_template (gimp, plugin, root, cache);
  EXPECT_NE (second, first);
  EXPECT_GT (lines_of (starts), first_starts);
  EXPECT_TRUE (fs::exists (first)) << "a template used a moment ago went";

  // The first build's template unused for two hours, the second's just used.
  const time_t long_ago = time (nullptr) - 7200;
  const utimbuf old_times { long_ago, long_ago };
  ASSERT_EQ (utime (first.c_str (), &old_times), 0);
  std::ofstream (plugin + "/zorv") << "build 3, longer still";
  const std::string third = home_template (gimp, plugin, root, cache);
  EXPECT_FALSE (fs::exists (first));
  EXPECT_TRUE (fs::exists (second));
  EXPECT_TRUE (fs::is_regular_file (third + "/profile/pluginrc"));
  fs::remove_all (root);
}

} // namespace
