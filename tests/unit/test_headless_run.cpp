// The parts of a headless run that need no GIMP: the checks of its inputs, and
// the reader that turns its GIMPs' report lines back into file results.
#include "engine/naming.hpp"
#include "jobs/headless-run.hpp"
#include "util/strings.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Every event, in order.
class recorded_events : public headless_events
{
public:
  void console_line (const std::string &line) override { console.push_back (line); }
  void set_warning (const std::string &message) override { set_warnings.push_back (message); }
  void file_started (const file_start &file) override { started.push_back (file); }
  void file_done (const file_result &result) override { done.push_back (result); }

  std::vector<std::string> console, set_warnings;
  std::vector<file_start> started;
  std::vector<file_result> done;
};

// The reader gathers what the report says of a file before its status line into
// that file's result; the set's own warnings stay apart, and a file without
// problem or warning lines gets none of another file's.
TEST (ReportReader, AFilesProblemAndWarningsComeWithItsResult)
{
  recorded_events events;
  report_reader reader ("/work/set.zorv", events);
  const auto read = [&] (const std::string &status, const std::string &input, const std::string &output,
                         const std::string &message) {
    return reader.read (report_line (status, input, output, message));
  };

  EXPECT_EQ (read ("warning", "/work/set.zorv", "", "Ignoring USERDEF0: x"), report_event::WARNING);
  EXPECT_EQ (read ("begin", "/work/set.zorv", "/out", "2026-12-26_02-00"), report_event::BEGIN);
  EXPECT_EQ (read ("working", "/in/a.png", "/out/a.png", "2"), report_event::WORKING);
  EXPECT_EQ (read ("working", "/in/b.png", "/out/b.png", "3"), report_event::WORKING);
  // Two GIMPs side by side: their lines interleave.
  EXPECT_EQ (read ("warning", "/in/a.png", "/out/a.png", "RESIZE skipped"), report_event::WARNING);
  EXPECT_EQ (read ("problem", "/in/b.png", std::to_string (PROBLEM_NOT_WRITTEN), "No space left on device"),
             report_event::PROBLEM);
  EXPECT_EQ (read ("saved", "/in/a.png", "/out/a.png", ""), report_event::FILE);
  EXPECT_EQ (read ("failed", "/in/b.png", "/out/b.png", "Can't write b.png."), report_event::FILE);
  // A kind this version does not know is no kind at all; its reason stays.
  EXPECT_EQ (read ("problem", "/in/c.png", "9999", "what"), report_event::PROBLEM);
  EXPECT_EQ (read ("refused", "/in/c.png", "", "Can't save c."), report_event::FILE);
  EXPECT_EQ (read ("saved", "/in/d.png", "/out/d.png", ""), report_event::FILE);
  EXPECT_EQ (read ("end", "/work/set.zorv", "/out", ""), report_event::END);

  EXPECT_EQ (events.set_warnings, (std::vector<std::string> { "Ignoring USERDEF0: x" }));
  ASSERT_EQ (events.started.size (), 2u);
  EXPECT_EQ (events.started[1].index, 2);
  EXPECT_EQ (events.started[1].output, "/out/b.png");
  ASSERT_EQ (events.done.size (), 4u);
  EXPECT_EQ (events.done[0].status, FILE_SAVED);
  EXPECT_EQ (events.done[0].warnings, (std::vector<std::string> { "RESIZE skipped" }));
  EXPECT_EQ (events.done[0].problem, PROBLEM_NONE);
  EXPECT_EQ (events.done[1].status, FILE_FAILED);
  EXPECT_EQ (events.done[1].problem, PROBLEM_NOT_WRITTEN);
  EXPECT_EQ (events.done[1].reason, "No space left on device");
  EXPECT_EQ (events.done[1].message, "Can't write b.png.");
  EXPECT_TRUE (events.done[1].warnings.empty ());
  EXPECT_EQ (events.done[2].problem, PROBLEM_NONE);
  EXPECT_EQ (events.done[2].reason, "what");
  EXPECT_EQ (events.done[3].problem, PROBLEM_NONE);
  EXPECT_TRUE (events.done[3].warnings.empty ());
  EXPECT_EQ (reader.reported (), (std::set<std::string> { "/in/a.png", "/in/b.png", "/in/c.png", "/in/d.png" }));
  EXPECT_EQ (reader.bad_set (), "");
}

// Every input is checked in list order: a name in UTF-8, a regular file, a
// declared size within the limit; a size no header tells leaves GIMP to decide.
TEST (CheckInputs, RefusesWhatNoGimpMayBeGivenWithTheReason)
{
  gchar_ptr made (g_dir_make_tmp ("zorv-inputs-XXXXXX", nullptr));
  const std::string folder = made.get ();
  // A PNG header that declares 4000 x 3000 pixels, 12 megapixels.
  const std::string png_header
    = std::string ("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x0f\xa0\0\0\x0b\xb8\x08\x02\0\0\0", 29);
  const std::string large = folder + "/large.png", plain = folder + "/plain.xcf", fifo = folder + "/fifo.png",
                    not_utf8 = folder + "/bad\xff.png";
  std::ofstream (large, std::ios::binary) << png_header;
  std::ofstream (plain) << "no header this reader knows";
  std::ofstream (not_utf8) << "x";
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  const std::vector<std::string> inputs = { large, plain, fifo, not_utf8, folder };

  const checked_inputs within = check_inputs (inputs, 12, front_end::COMMAND);
  EXPECT_EQ (within.files, (std::vector<std::string> { large, plain }));
  // The sizes the headers declared, for the number of GIMPs: no second read.
  EXPECT_EQ (within.declared_pixels, (std::vector<uint64_t> { 12000000, 0 }));
  ASSERT_EQ (within.refused.size (), 3u);
  const std::string reasons[] = { "\"" + fifo + "\" to GIMP: it is no regular file", "to GIMP: its name is not UTF-8.",
                                  "\"" + folder + "\" to GIMP: it is no regular file" };
  for (size_t i = 0; i < 3; i++)
    {
      EXPECT_EQ (within.refused[i].status, FILE_REFUSED);
      EXPECT_EQ (within.refused[i].problem, PROBLEM_NOT_LOADED);
      EXPECT_NE (within.refused[i].message.find (reasons[i]), std::string::npos) << within.refused[i].message;
    }
  EXPECT_EQ (within.refused[0].input, fifo);

  const checked_inputs below = check_inputs (inputs, 11, front_end::COMMAND);
  EXPECT_EQ (below.files, (std::vector<std::string> { plain }));
  ASSERT_EQ (below.refused.size (), 4u);
  EXPECT_EQ (below.refused[0].input, large);
  EXPECT_NE (below.refused[0].message.find ("declares 4000 x 3000 pixels (12 megapixels in all), more than the limit "
                                            "of 11 megapixels"),
             std::string::npos)
    << below.refused[0].message;

  for (const std::string &path : { large, plain, fifo, not_utf8 })
    g_remove (path.c_str ());
  g_rmdir (folder.c_str ());
}

} // namespace
