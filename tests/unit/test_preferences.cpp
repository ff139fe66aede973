// The window's preferences file: what it holds, whatever is in it, and a write
// that keeps what else the file holds.
#include <gtest/gtest.h>

#include "ui/preferences.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Owns a fresh temporary folder for the length of one test. The destructor removes it with
// whatever the test left inside, the FIFO included, even when an ASSERT returns early.
struct preferences_folder
{
  std::string path;
  preferences_folder ()
  {
    // GLib replaces the six X's with a unique ending and hands back an allocated string, which is
    // copied into path before it is freed.
    gchar *made = g_dir_make_tmp ("zorv-preferences-XXXXXX", nullptr);
    path = made;
    g_free (made);
  }
  ~preferences_folder () { fs::remove_all (path); }
};

// Reads the whole file at once; a file that can't be opened gives an empty string.
std::string
text_of (const std::string &path)
{
  std::ifstream in (path);
  std::stringstream text;
  text << in.rdbuf ();
  return text.str ();
}

// A case's name doubles as its file name, so the cases don't overwrite one another. The default is
// false, which makes "on" the one case that proves the value is really read.
TEST (WindowPreferences, AFileGivesWhatItHoldsAndTheDefaultsForAnythingElse)
{
  const preferences_folder folder;
  struct case_
  {
    const char *name;
    const char *text;           // nullptr: no file
    bool gimp_codecs;
  };
  const case_ cases[] = {
    { "no file", nullptr, false },
    { "on", "[window]\ngimp-codecs=true\n", true },
    { "off", "[window]\ngimp-codecs=false\n", false },
    { "not a truth value", "[window]\ngimp-codecs=maybe\n", false },
    { "in another group", "[other]\ngimp-codecs=true\n", false },
    { "no key file", "gimp-codecs=true\n\x01\xff", false },
    { "empty", "", false },
  };
  for (const case_ &c : cases)
    {
      const std::string path = folder.path + "/" + c.name;
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // the read. An empty text still creates a file, unlike nullptr.
      if (c.text)
        std::ofstream (path, std::ios::binary) << c.text;
      EXPECT_EQ (read_window_preferences (path).gimp_codecs, c.gimp_codecs) << c.name;
    }

  // Nothing is read from what is no regular file, nor waited on.
  const std::string fifo = folder.path + "/fifo";
  // Opening a FIFO to read normally waits for a writer, and there is none here, so a plain open
  // would hang the test. ASSERT is needed because a missing file gives false as well, and the
  // check below would then prove nothing.
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  EXPECT_FALSE (read_window_preferences (fifo).gimp_codecs);
  EXPECT_FALSE (read_window_preferences (folder.path).gimp_codecs);
}

TEST (WindowPreferences, AWriteKeepsTheRestOfTheFileAndSaysWhyItFailed)
{
  const preferences_folder folder;
  const std::string path = folder.path + "/zorvrc";
  // The key starts as false, so reading true afterwards shows that the write replaced it.
  std::ofstream (path) << "# kept\n[window]\nwidth=640\ngimp-codecs=false\n\n[later]\nkey=value\n";
  // An empty string means success; on failure the returned text is the reason.
  EXPECT_EQ (write_window_preferences (path, { true }), "");
  EXPECT_TRUE (read_window_preferences (path).gimp_codecs);
  const std::string written = text_of (path);
  for (const char *kept : { "# kept", "width=640", "[later]", "key=value" })
    EXPECT_NE (written.find (kept), std::string::npos) << kept << " in:\n" << written;

  // A file that was no key file is written afresh.
  const std::string broken = folder.path + "/broken";
  std::ofstream (broken) << "\x01\xff not keys";
  EXPECT_EQ (write_window_preferences (broken, { true }), "");
  EXPECT_TRUE (read_window_preferences (broken).gimp_codecs);

  // The parent folder does not exist, so the write has to fail.
  EXPECT_NE (write_window_preferences (folder.path + "/missing/zorvrc", { true }), "");
}

} // namespace
