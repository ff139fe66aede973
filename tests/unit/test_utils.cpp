// String, path and time helpers, and the folder rules of the main window.
#include "util/strings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace {

// An empty optional in expected means no replacement took place, which differs from a replacement
// that leaves an empty string.
struct replace_case
{
  const char *name, *text, *pattern, *replacement;
  std::optional<std::string> expected;
};

TEST (StrReplace, Table)
{
  // Matches are consumed from left to right: in "aaa" the first two letters become "b" and the
  // leftover "a" stays, giving "ba".
  const replace_case cases[] = {
    { "every occurrence", "a$$b$$", "$$", "x", std::string ("axbx") },
    { "absent pattern", "abc", "$$", "x", std::nullopt },
    { "empty pattern", "abc", "", "x", std::nullopt },
    { "whole text to empty", "$$", "$$", "", std::string ("") },
    { "no overlap", "aaa", "aa", "b", std::string ("ba") },
    { "longer replacement", "##", "##", "123", std::string ("123") },
  };
  for (const auto &c : cases)
    EXPECT_EQ (str_replace (c.text, c.pattern, c.replacement), c.expected) << c.name;
}

TEST (PathParts, FileNameAndFolder)
{
  EXPECT_STREQ (comp_get_filename ("a/b.png"), "b.png");
  EXPECT_STREQ (comp_get_filename ("b.png"), "b.png");
  // A slash at index 0 does not split off a name, so the path comes back whole, whereas a trailing
  // slash leaves an empty name.
  EXPECT_STREQ (comp_get_filename ("/b.png"), "/b.png");
  EXPECT_STREQ (comp_get_filename (""), "");
  EXPECT_STREQ (comp_get_filename ("/x/dir/"), "");

  EXPECT_EQ (comp_get_filefolder ("/a/b/c.jpg"), "/a/b/");
  EXPECT_EQ (comp_get_filefolder ("/c.jpg"), "/");
  EXPECT_EQ (comp_get_filefolder ("file.jpg"), "file.jpg");
  EXPECT_EQ (comp_get_filefolder ("/a/b/"), "/a/b/");
  EXPECT_EQ (comp_get_filefolder (""), "");
}

TEST (PathParts, FoldersKeepEmptyParts)
{
  // Three slashes give four parts; the empty first and last parts stand for the leading and
  // trailing slash.
  EXPECT_EQ (get_path_folders ("/home/u/"), (std::vector<std::string> { "", "home", "u", "" }));
  EXPECT_EQ (get_path_folders ("a"), (std::vector<std::string> { "a" }));
  EXPECT_EQ (get_path_folders (""), (std::vector<std::string> { "" }));
}

TEST (CaseInsensitive, ExtensionsAndSubstrings)
{
  EXPECT_TRUE (file_has_extension ("PIC.GIF", ".gif"));
  // The name has three characters and the extension four, so a comparison of the tail must not
  // begin before the string.
  EXPECT_FALSE (file_has_extension ("gif", ".gif"));
  EXPECT_FALSE (file_has_extension ("pic.gif.png", ".gif"));
  EXPECT_TRUE (str_contains_cins ("Plug-In-Gauss", "gauss"));
  EXPECT_FALSE (str_contains_cins ("plug-in-blur", "gauss"));
  EXPECT_LT (glib_strcmpi ("alpha", "BETA"), 0);
  EXPECT_EQ (glib_strcmpi ("Gauss", "gAUSS"), 0);
}

TEST (Time, DatetimeStampShape)
{
  const std::string stamp = get_datetime ();
  ASSERT_EQ (stamp.size (), 16u);
  EXPECT_EQ (stamp[4], '-');
  EXPECT_EQ (stamp[10], '_');
  EXPECT_EQ (stamp[13], '-');
}

TEST (Time, ModificationTimeRoundTripAndMissingFile)
{
  // mkstemp writes the chosen name over the X characters, so this has to be a writable array.
  char path[] = "/tmp/zorv-mtime-XXXXXX";
  const int fd = mkstemp (path);
  ASSERT_GE (fd, 0);
  close (fd);
  EXPECT_EQ (set_modification_time (path, 1000000000), 0);
  EXPECT_EQ (get_modification_time (path), 1000000000);
  unlink (path);
  EXPECT_EQ (get_modification_time (path), -1);
  EXPECT_EQ (set_modification_time (path, 1000000000), -1);
}

TEST (UserDir, HomeOrRoot)
{
  const char *saved = g_getenv ("HOME");
  // Copied before HOME changes, because g_setenv may invalidate the pointer from g_getenv;
  // afterwards saved serves only as a null test.
  const std::string old = saved ? saved : "";
  g_setenv ("HOME", "/home/anna", TRUE);
  EXPECT_STREQ (get_user_dir (), "/home/anna");
  g_setenv ("HOME", "", TRUE);
  EXPECT_STREQ (get_user_dir (), "/");
  g_unsetenv ("HOME");
  EXPECT_STREQ (get_user_dir (), "/");
  // HOME is unset at this point, so if it was missing at the start there is nothing to restore.
  if (saved)
    g_setenv ("HOME", old.c_str (), TRUE);
}

TEST (FolderLabel, Table)
{
  EXPECT_EQ (folder_button_label ("/home/anna"), "anna");
  EXPECT_EQ (folder_button_label ("/"), "/");
  // With nothing after the last slash, the whole path becomes the label.
  EXPECT_EQ (folder_button_label ("/home/anna/"), "/home/anna/");
  EXPECT_EQ (folder_button_label ("relative"), "relative");
  EXPECT_EQ (folder_button_label ("/tmp/50%"), "50%");
}

TEST (LocaleDir, BesideTheExecutable)
{
  // The second argument is the path length, 16 characters here.
  EXPECT_EQ (zorv_localedir_for_executable ("/x/plug-ins/zorv", 16), std::string ("/x/plug-ins/zorv-locale"));
  EXPECT_EQ (zorv_localedir_for_executable ("/zorv", 5), std::string ("/zorv-locale"));
  EXPECT_EQ (zorv_localedir_for_executable ("zorv", 4), std::nullopt);
  EXPECT_EQ (zorv_localedir_for_executable ("", -1), std::nullopt);

  // One buffer is refused at length 1023 and accepted at 1022, so the length argument sets the
  // limit.
  std::string long_path (1023, 'a');
  long_path[0] = '/';
  EXPECT_EQ (zorv_localedir_for_executable (long_path.c_str (), 1023), std::nullopt);
  EXPECT_TRUE (zorv_localedir_for_executable (long_path.c_str (), 1022).has_value ());
}

TEST (LocaleDir, OfThisProcessIsNotRelative)
{
  const auto dir = get_zorv_localedir ();
  ASSERT_TRUE (dir.has_value ());
  EXPECT_EQ ((*dir)[0], '/');
  // Holds only while the test executable sits in the tests folder of the build tree.
  EXPECT_EQ (*dir, std::string (ZORV_BINARY_DIR) + "/tests/zorv-locale");
}

} // namespace
