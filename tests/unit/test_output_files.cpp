// Temporaries of the outputs: their names, who owns them, their removal after a
// killed run, and the checks a written file must pass.
#include "util/output-files.hpp"

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

namespace {

class OutputFiles : public testing::Test
{
protected:
  void SetUp () override
  {
    gchar *dir = g_dir_make_tmp ("zorv-output-files-XXXXXX", nullptr);
    ASSERT_NE (dir, nullptr);
    folder = dir;
    g_free (dir);
  }
  void TearDown () override
  {
    GDir *dir = g_dir_open (folder.c_str (), 0, nullptr);
    while (const gchar *name = dir ? g_dir_read_name (dir) : nullptr)
      g_unlink ((folder + "/" + name).c_str ());
    if (dir)
      g_dir_close (dir);
    g_rmdir (folder.c_str ());
  }

  std::string write (const std::string &name, const std::string &text)
  {
    const std::string path = folder + "/" + name;
    std::ofstream (path) << text;
    return path;
  }
  bool exists (const std::string &name) const
  {
    return g_file_test ((folder + "/" + name).c_str (), G_FILE_TEST_EXISTS);
  }

  std::string folder;
};

TEST (TemporaryNames, KeepTheWholeNameAndItsExtensions)
{
  EXPECT_EQ (temporary_output_name ("photo.jpg", 42, "a1B2c3"), ".zorv-42-a1B2c3-photo.jpg");
  EXPECT_EQ (temporary_output_name ("pic.xcf.gz", 7, "zzzzzz"), ".zorv-7-zzzzzz-pic.xcf.gz");

  // Too long for a file name: the start goes, the extension stays.
  const std::string name = std::string (250, 'a') + ".tiff";
  const std::string cut = temporary_output_name (name, 123456, "abcdef");
  EXPECT_EQ (cut.size (), static_cast<size_t> (NAME_MAX));
  EXPECT_EQ (cut.substr (cut.size () - 10), "aaaaa.tiff");
  EXPECT_EQ (cut.substr (0, 20), ".zorv-123456-abcdef-");

  // Never half a character: "é" is two bytes.
  std::string accented;
  while (accented.size () < 260)
    accented += "\xc3\xa9";
  accented += ".png";
  const std::string cut_accented = temporary_output_name (accented, 1, "abcdef");
  EXPECT_LE (cut_accented.size (), static_cast<size_t> (NAME_MAX));
  EXPECT_TRUE (g_utf8_validate (cut_accented.c_str (), -1, nullptr));
}

TEST (TemporaryNames, OwnerIsReadOnlyFromZorvNames)
{
  struct owner_case
  {
    const char *name;
    std::optional<long> owner;
  };
  const owner_case cases[] = {
    { ".zorv-42-a1B2c3-photo.jpg", 42L },
    { ".zorv-1-zzzzzz-x", 1L },
    { ".zorv-42-a1B2c3-", std::nullopt },        // no name after the token
    { ".zorv-42-a1B2-photo.jpg", std::nullopt }, // short token
    { ".zorv-42-a1B2c!-photo.jpg", std::nullopt },
    { ".zorv--a1B2c3-photo.jpg", std::nullopt },
    { ".zorv-0-a1B2c3-photo.jpg", std::nullopt },
    { ".zorv-99999999999999999999999-a1B2c3-x.jpg", std::nullopt },
    { "zorv-42-a1B2c3-photo.jpg", std::nullopt },
    { "photo.jpg", std::nullopt },
    { ".zorv-photo.jpg", std::nullopt },
  };
  for (const owner_case &c : cases)
    EXPECT_EQ (temporary_output_owner (c.name), c.owner) << c.name;
  EXPECT_EQ (temporary_output_owner (temporary_output_name ("a.png", 31337, "Qw3rty")), 31337L);
}

TEST (DiskRanFull, WhenNoBlockIsLeft)
{
  EXPECT_TRUE (disk_ran_full (0));
  EXPECT_FALSE (disk_ran_full (1));
}

TEST_F (OutputFiles, TemporariesAreMadeEmptyAndUnique)
{
  const temporary_output first = make_temporary_output (folder, "photo.png");
  const temporary_output second = make_temporary_output (folder, "photo.png");
  ASSERT_EQ (first.error, 0);
  ASSERT_EQ (second.error, 0);
  EXPECT_NE (first.path, second.path);
  EXPECT_EQ (first.path, folder + "/" + first.name);
  EXPECT_EQ (temporary_output_owner (first.name), static_cast<long> (getpid ()));
  EXPECT_EQ (check_written_output (first.path).problem, OUTPUT_EMPTY);

  const temporary_output missing = make_temporary_output (folder + "/none", "photo.png");
  EXPECT_EQ (missing.error, ENOENT);
  EXPECT_TRUE (missing.path.empty ());
}

TEST_F (OutputFiles, ChecksOfAWrittenFile)
{
  EXPECT_EQ (check_written_output (write ("full.png", "data")).problem, OUTPUT_GOOD);
  EXPECT_EQ (check_written_output (write ("empty.png", "")).problem, OUTPUT_EMPTY);
  EXPECT_EQ (check_written_output (folder + "/none.png").problem, OUTPUT_MISSING);
  EXPECT_EQ (check_written_output (folder).problem, OUTPUT_MISSING);
}

TEST_F (OutputFiles, LeftTemporariesOfEndedRunsGoOthersStay)
{
  // A process that has ended: a child that is waited for.
  const pid_t child = fork ();
  if (child == 0)
    _exit (0);
  ASSERT_GT (child, 0);
  waitpid (child, nullptr, 0);

  // And one that has ended but was never reaped: a zombie.
  const pid_t zombie = fork ();
  if (zombie == 0)
    _exit (0);
  ASSERT_GT (zombie, 0);
  siginfo_t info {};
  ASSERT_EQ (waitid (P_PID, zombie, &info, WEXITED | WNOWAIT), 0);

  const std::string ended = temporary_output_name ("a.png", child, "abcdef");
  const std::string unreaped = temporary_output_name ("f.png", zombie, "abcdef");
  const std::string own = temporary_output_name ("b.png", getpid (), "abcdef");
  const std::string living = temporary_output_name ("c.png", getppid (), "abcdef");
  for (const std::string &name : { ended, own, living, unreaped })
    write (name, "cut off");
  write ("d.png", "an output");
  write (".zorv-notes", "not ours");
  g_mkdir ((folder + "/" + temporary_output_name ("e.png", child, "abcdef")).c_str (), 0755);

  EXPECT_EQ (remove_left_temporaries (folder), 3);
  waitpid (zombie, nullptr, 0);
  EXPECT_FALSE (exists (ended));
  EXPECT_FALSE (exists (own));
  EXPECT_FALSE (exists (unreaped));
  // Another run still writing it.
  EXPECT_TRUE (exists (living));
  EXPECT_TRUE (exists ("d.png") && exists (".zorv-notes"));
  EXPECT_TRUE (exists (temporary_output_name ("e.png", child, "abcdef")));
  g_rmdir ((folder + "/" + temporary_output_name ("e.png", child, "abcdef")).c_str ());
  EXPECT_EQ (remove_left_temporaries (folder + "/none"), 0);
}

TEST_F (OutputFiles, FolderWriteErrorsAreTheSystemsOwn)
{
  EXPECT_EQ (folder_write_error (folder), 0);
  EXPECT_EQ (folder_write_error (folder + "/none"), ENOENT);
  write ("file", "in the way");
  EXPECT_EQ (folder_write_error (folder + "/file"), ENOTDIR);
  // The test leaves nothing behind.
  EXPECT_EQ (remove_left_temporaries (folder), 0);
}

} // namespace
