// The input folder scan: which names are taken, the order of a recursive scan,
// duplicates, unreadable folders, symbolic-link loops and the output folder left out.
#include "util/folder-scan.hpp"
#include "util/strings.hpp"

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

// Gives each test a temporary folder of its own, lets helpers fill it with files, folders and
// links, and compares what a scan lists with the paths those helpers returned. GoogleTest builds a
// new fixture per test and runs SetUp before the body and TearDown after it, so no test sees
// another's files. The scan adds to the lists it is given, so a test that reuses a list clears it
// first, unless it is checking how known paths are treated.
class FolderScan : public testing::Test
{
protected:
  void
  SetUp () override
  {
    // The returned name is a new allocation, so it is copied into root and freed. A fatal failure
    // in SetUp skips the test body, so no test writes below an empty root.
    gchar *dir = g_dir_make_tmp ("zorv-scan-XXXXXX", nullptr);
    ASSERT_NE (dir, nullptr);
    root = dir;
    g_free (dir);
  }

  void
  TearDown () override
  {
    // rm removes symbolic links without following them, so the link loops some tests build do no
    // harm here.
    const std::string command = "rm -rf '" + root + "'";
    ASSERT_EQ (std::system (command.c_str ()), 0);
  }

  // The temporary stream closes at the end of its statement, so the file is complete when the path
  // is returned. It does not create folders: make_folder has to run first for a file in a
  // sub-folder.
  std::string
  make_file (const std::string &relative)
  {
    const std::string path = root + "/" + relative;
    std::ofstream (path) << "x";
    return path;
  }

  std::string
  make_folder (const std::string &relative)
  {
    const std::string path = root + "/" + relative;
    EXPECT_EQ (g_mkdir_with_parents (path.c_str (), 0755), 0);
    return path;
  }

  // The target is stored as given and need not exist. A relative one is resolved from the link's
  // own folder, so ".." in a/b/parent leads to a.
  void
  make_link (const std::string &target, const std::string &relative)
  {
    EXPECT_EQ (symlink (target.c_str (), (root + "/" + relative).c_str ()), 0);
  }

  static std::vector<std::string>
  sorted (std::vector<std::string> paths)
  {
    std::sort (paths.begin (), paths.end ());
    return paths;
  }

  std::string root;
};

TEST_F (FolderScan, TakesImageExtensionsInAnyCaseOnly)
{
  struct name_case
  {
    const char *name;
    bool taken;
  };
  // The last extension decides: archive.png.gz is refused, and so is "png", which has no dot. The
  // final two rows show that the .zorv- prefix alone does not exclude a name.
  const name_case cases[] = {
    { "photo.JPG", true },   { "Photo.Tiff", true },  { "a.jpeg", true },     { "a.jpe", true },
    { "a.bmp", true },       { "a.gif", true },       { "a.png", true },      { "a.tif", true },
    { "a.svg", true },       { "a.xcf", true },       { "icon.ico", false },  { "picture.tga", false },
    { "a.webp", true },      { "a.AVIF", true },      { "a.heif", true },     { "a.heic", true },
    { "a.jxl", true },       { "a.webp.part", false },
    { "readme", false },     { "archive.png.gz", false }, { "png", false },  { "notes.txt", false },
    // An output on its way, or one a killed run left.
    { ".zorv-12-a1B2c3-photo.jpg", false }, { ".zorv-photo.jpg", true },
  };
  std::vector<std::string> expected;
  for (const auto &c : cases)
    {
      const std::string path = make_file (c.name);
      if (c.taken)
        expected.push_back (path);
    }

  std::vector<std::string> files, unreadable;
  EXPECT_TRUE (scan_input_folder (root, false, files, unreadable));
  EXPECT_EQ (sorted (files), sorted (expected));
  EXPECT_TRUE (unreadable.empty ());
}

TEST_F (FolderScan, SubfoldersOnlyWhenRecursiveAndAllInPathOrder)
{
  const std::string top = make_file ("top.png");
  make_folder ("sub/deeper");
  const std::string sub1 = make_file ("sub/one.png");
  const std::string sub2 = make_file ("sub/two.jpg");
  const std::string deep = make_file ("sub/deeper/three.gif");
  const std::string other = make_file ("other.bmp");

  std::vector<std::string> files, unreadable;
  scan_input_folder (root, false, files, unreadable);
  EXPECT_EQ (files, std::vector<std::string> ({ other, top }));

  files.clear ();
  // Whole paths are compared, so sub/deeper/three.gif comes before sub/one.png ("d" before "o"),
  // and both lie between other.bmp and top.png.
  scan_input_folder (root, true, files, unreadable);
  // By path, folders too, as a listing in any order would give them.
  EXPECT_EQ (files, std::vector<std::string> ({ other, deep, sub1, sub2, top }));
  EXPECT_TRUE (unreadable.empty ());
}

TEST_F (FolderScan, KnownPathsAreNotAddedAgain)
{
  const std::string a = make_file ("a.png");
  const std::string b = make_file ("b.png");
  // The list starts with b, and the first scan adds a behind it. Sorting the whole list would move
  // a to the front, so the check on front () shows that earlier entries keep their place.
  std::vector<std::string> files { b }, unreadable;
  scan_input_folder (root, true, files, unreadable);
  scan_input_folder (root, true, files, unreadable);
  EXPECT_EQ (files.size (), 2u);
  EXPECT_EQ (files.front (), b);
  EXPECT_EQ (sorted (files), sorted ({ a, b }));
}

TEST_F (FolderScan, UnreadableFolderIsReportedAndListKept)
{
  const std::string kept = make_file ("kept.png");
  struct folder_case
  {
    const char *name;
    std::string folder;
  };
  const folder_case cases[] = {
    { "missing folder", root + "/missing" },
    { "a file, not a folder", kept },
  };
  for (const auto &c : cases)
    {
      std::vector<std::string> files { kept }, unreadable;
      EXPECT_FALSE (scan_input_folder (c.folder, true, files, unreadable)) << c.name;
      EXPECT_EQ (unreadable, std::vector<std::string> { c.folder }) << c.name;
      EXPECT_EQ (files, std::vector<std::string> { kept }) << c.name;
    }
}

TEST_F (FolderScan, LinkLoopsEndAndEachFolderIsReadOnce)
{
  make_folder ("a/b");
  make_file ("a/x.png");
  make_file ("a/b/y.png");
  make_link (root, "a/b/up");           // back to the scanned folder
  make_link ("..", "a/b/parent");       // back to a
  make_link (root + "/a/b", "b-again"); // a folder met twice
  // A link without a target is still expected in the list under its own name.
  make_link (root + "/nowhere.png", "dangling.png");

  std::vector<std::string> files, unreadable;
  EXPECT_TRUE (scan_input_folder (root, true, files, unreadable));
  // Which path reaches a folder depends on the listing order; each is read once.
  std::vector<std::string> names;
  for (const std::string &path : files)
    names.push_back (path.substr (path.rfind ('/') + 1));
  EXPECT_EQ (sorted (names), sorted ({ "dangling.png", "x.png", "y.png" }));
}

TEST_F (FolderScan, SpecialFilesAreNotTaken)
{
  const std::string image = make_file ("real.png");
  // The pipe has an accepted extension, so its file type alone must exclude it. Opening a pipe to
  // read would block until a writer came.
  ASSERT_EQ (mkfifo ((root + "/pipe.png").c_str (), 0644), 0);
  std::vector<std::string> files, unreadable;
  EXPECT_TRUE (scan_input_folder (root, false, files, unreadable));
  EXPECT_EQ (files, std::vector<std::string> { image });
}

TEST_F (FolderScan, RootFolderWithTrailingSlashGivesCleanPaths)
{
  const std::string a = make_file ("a.png");
  std::vector<std::string> files, unreadable;
  // Simply joining folder and name would give a double slash, and the path would no longer equal
  // a.
  scan_input_folder (root + "/", false, files, unreadable);
  EXPECT_EQ (files, std::vector<std::string> { a });
}

TEST_F (FolderScan, TheOutputFolderIsNeverEnteredByAnyPath)
{
  const std::string photo = make_file ("p.png");
  // The comma operator creates the folder before the file in it and yields the file's path.
  const std::string trip = (make_folder ("trip"), make_file ("trip/q.png"));
  make_folder ("web/trip");
  make_file ("web/p_web.png");
  make_file ("web/trip/q_web.png");
  make_link (root + "/web", "trip/web-again");
  make_folder ("elsewhere");
  make_link (root, "elsewhere/pictures");

  struct exclusion_case
  {
    const char *what;
    std::string output;
  };
  // The third row names web by a different string, through a link back to root, so comparing path
  // text would not recognise it. In each row trip/web-again is a second way into the same folder.
  const exclusion_case cases[] = {
    { "by its own path", root + "/web" },
    { "with a trailing slash", root + "/web/" },
    { "through a link to the scanned folder", root + "/elsewhere/pictures/web" },
  };
  for (const exclusion_case &c : cases)
    {
      std::vector<std::string> files, unreadable;
      EXPECT_TRUE (scan_input_folder (root, true, files, unreadable, c.output));
      EXPECT_EQ (sorted (files), sorted ({ photo, trip })) << c.what;
    }

  // The scanned folder itself is scanned, and without sub-folders nothing changes.
  std::vector<std::string> files, unreadable;
  // With the scanned folder also given as output, its two images, p_web.png and trip/q_web.png,
  // must still be found.
  scan_input_folder (root + "/web", true, files, unreadable, root + "/web");
  EXPECT_EQ (files.size (), 2u);
  files.clear ();
  scan_input_folder (root, false, files, unreadable, root + "/web");
  EXPECT_EQ (files, std::vector<std::string> { photo });

  // Links are resolved on the way up, so a path through trip/web-again counts as below web. The
  // folder does not lie below itself, a path with a missing parent lies below nothing, and a
  // regular file has no folder identity.
  const auto web = folder_identity (root + "/web");
  ASSERT_TRUE (web);
  EXPECT_TRUE (lies_below (root + "/web/p_web.png", *web));
  EXPECT_TRUE (lies_below (root + "/trip/web-again/trip/q_web.png", *web));
  EXPECT_TRUE (lies_below (root + "/elsewhere/pictures/web/trip", *web));
  EXPECT_FALSE (lies_below (root + "/web", *web));
  EXPECT_FALSE (lies_below (photo, *web));
  EXPECT_FALSE (lies_below (root + "/none/x.png", *web));
  EXPECT_FALSE (folder_identity (photo));
}

} // namespace
