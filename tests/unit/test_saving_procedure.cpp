// Whether a saving procedure's own file stands at the output path, so that the
// plain save leaves it alone.
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "engine/operations.hpp"

#include <gtest/gtest.h>
#include <glib/gstdio.h>

#include <string>

namespace {

// Checks how a save is judged to have written its own output. One function stamps what stands at a
// path, the other compares a stamp taken before the procedure ran with one taken after. The table
// feeds it stamps built by hand, so no disk is touched there, while the second test takes real
// stamps around two writes to one path. In the table's cases the answer is true only when the
// procedure succeeded and a regular file stands there that is new or differs in inode, size or
// time.
output_stamp
stamp (guint64 inode, guint64 size, gint64 mtime)
{
  output_stamp s;
  s.exists = true;
  s.regular = true;
  s.device = 1;
  s.inode = inode;
  s.size = size;
  s.mtime_ns = mtime;
  return s;
}

TEST (SavingProcedureWroteOutput, Table)
{
  output_stamp missing;
  output_stamp folder = stamp (7, 4096, 5);
  folder.regular = false;
  const struct
  {
    const char *name;
    bool succeeded;
    output_stamp before, after;
    bool expected;
  } cases[] = {
    { "new file", true, missing, stamp (7, 100, 5), true },
    { "existing file rewritten", true, stamp (7, 100, 5), stamp (7, 100, 6), true },
    { "existing file replaced", true, stamp (7, 100, 5), stamp (8, 100, 5), true },
    { "existing file grew", true, stamp (7, 100, 5), stamp (7, 120, 5), true },
    { "existing file untouched", true, stamp (7, 100, 5), stamp (7, 100, 5), false },
    { "nothing written", true, missing, missing, false },
    { "procedure failed", false, missing, stamp (7, 100, 5), false },
    { "not a regular file", true, missing, folder, false },
  };
  for (const auto &c : cases)
    EXPECT_EQ (saving_procedure_wrote_output (c.succeeded, c.before, c.after), c.expected) << c.name;
}

TEST (OutputStamp, SeesFilesAndTheirChanges)
{
  gchar *folder = g_dir_make_tmp ("zorv-stamp-XXXXXX", nullptr);
  ASSERT_NE (folder, nullptr);
  const std::string path = std::string (folder) + "/photo.dds";

  EXPECT_FALSE (output_stamp_of (path).exists);
  ASSERT_TRUE (g_file_set_contents (path.c_str (), "first", -1, nullptr));
  const output_stamp first = output_stamp_of (path);
  EXPECT_TRUE (first.exists && first.regular);
  EXPECT_EQ (first.size, 5u);
  // "first" has 5 bytes and "second" has 6, so the size alone tells the two stamps apart even
  // where the clock is too coarse to show a new time.
  ASSERT_TRUE (g_file_set_contents (path.c_str (), "second", -1, nullptr));
  EXPECT_TRUE (saving_procedure_wrote_output (true, first, output_stamp_of (path)));

  const output_stamp dir = output_stamp_of (folder);
  EXPECT_TRUE (dir.exists);
  EXPECT_FALSE (dir.regular);

  // A folder can be removed only once it is empty, so the file has to go first.
  g_remove (path.c_str ());
  g_rmdir (folder);
  g_free (folder);
}

} // namespace
