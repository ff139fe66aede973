// What zorv-batch shows, driven as its GIMPs drive it: report lines, read by
// the headless run's reader, and console lines. Progress follows the report's events; the console's wording does not
// matter to it.
#include "cli/run-view.hpp"
#include "engine/naming.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A view writing into memory as if to a terminal, or to a pipe.
class captured_view
{
public:
  captured_view (bool terminal, bool quiet, size_t total)
    : out_ (open_memstream (&data_, &size_)), view (out_, terminal, quiet, false, total), events (view),
      reader ("/sets/web.zorv", events)
  {
  }
  ~captured_view ()
  {
    std::fclose (out_);
    std::free (data_);
  }

  std::string text ()
  {
    std::fflush (out_);
    return std::string (data_, size_);
  }

  // Each drawing of the bar, without its terminal controls.
  std::vector<std::string> bars ()
  {
    std::vector<std::string> drawn;
    const std::string all = text ();
    for (size_t start = all.find ("\r["); start != std::string::npos; start = all.find ("\r[", start + 1))
      drawn.push_back (all.substr (start + 1, all.find ("\033[K", start) - start - 1));
    return drawn;
  }

  report_event report (const std::string &status, const std::string &input, const std::string &output,
                       const std::string &message = "")
  {
    return reader.read (report_line (status, input, output, message));
  }

private:
  char *data_ = nullptr;
  size_t size_ = 0;
  FILE *out_;

public:
  run_view view;
  view_events events;
  report_reader reader;
};

bool
contains (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

TEST (RunView, TheBarFollowsTheEventsWhateverTheConsoleSays)
{
  captured_view terminal (true, false, 2);
  EXPECT_EQ (terminal.report ("begin", "/sets/web.zorv", "/out"), report_event::BEGIN);
  // A console worded otherwise than the engine's own, and one worded like it that
  // names another file: neither moves the bar.
  terminal.view.console_line ("Now processing picture 1/2: /in/a.png");
  EXPECT_EQ (terminal.report ("working", "/in/a.png", "/out/a.png", "1"), report_event::WORKING);
  terminal.view.console_line ("Working on file 2 of 2 (/in/elsewhere.png)");
  ASSERT_FALSE (terminal.bars ().empty ());
  EXPECT_TRUE (contains (terminal.bars ().back (), "] 0/2 ")) << terminal.bars ().back ();
  EXPECT_TRUE (contains (terminal.bars ().back (), "a.png")) << terminal.bars ().back ();

  EXPECT_EQ (terminal.report ("saved", "/in/a.png", "/out/a.png"), report_event::FILE);
  EXPECT_TRUE (contains (terminal.bars ().back (), "[##########..........] 1/2 ")) << terminal.bars ().back ();
  EXPECT_EQ (terminal.report ("working", "/in/b.png", "/out/b.png", "2"), report_event::WORKING);
  EXPECT_TRUE (contains (terminal.bars ().back (), "b.png")) << terminal.bars ().back ();
  EXPECT_EQ (terminal.report ("refused", "/in/b.png", "/out/b.png", "Can't save b.png."), report_event::FILE);
  EXPECT_EQ (terminal.report ("end", "/sets/web.zorv", "/out"), report_event::END);
  terminal.view.finish ();

  const std::string text = terminal.text ();
  EXPECT_FALSE (contains (text, "elsewhere")) << text;
  EXPECT_FALSE (contains (text, "Now processing")) << "the bar replaces the console";
  // A problem takes a line of its own, the bar drawn again below it.
  EXPECT_TRUE (contains (text, "\r\033[KCan't save b.png.\n\r[")) << text;
  EXPECT_TRUE (contains (terminal.bars ().back (), "[####################] 2/2 ")) << terminal.bars ().back ();
  EXPECT_TRUE (g_str_has_suffix (text.c_str (), "\r\033[KEnd, 2 files have been processed with 1 errors.\n")) << text;
  EXPECT_EQ (terminal.view.errors (), 1);
  EXPECT_EQ (terminal.reader.reported (), (std::set<std::string> { "/in/a.png", "/in/b.png" }));
}

TEST (RunView, AwayFromATerminalTheConsoleIsRelayed)
{
  captured_view pipe (false, false, 1);
  pipe.report ("begin", "/sets/web.zorv", "/out");
  pipe.view.console_line ("Now processing picture 1/1: /in/a.png");
  pipe.report ("working", "/in/a.png", "/out/a.png", "1");
  pipe.view.console_line ("Can't save a.png.");
  pipe.report ("refused", "/in/a.png", "/out/a.png", "Can't save a.png.");
  pipe.view.console_line ("End, 1 files have been processed with 1 errors.");
  pipe.report ("end", "/sets/web.zorv", "/out");
  pipe.view.finish ();
  // The refusal shows once, from the console; the GIMP's own summary gives way
  // to the command's.
  EXPECT_EQ (pipe.text (), "Now processing picture 1/1: /in/a.png\nCan't save a.png.\n"
                           "End, 1 files have been processed with 1 errors.\n");

  captured_view quiet (false, true, 1);
  quiet.view.console_line ("Now processing picture 1/1: /in/a.png");
  quiet.report ("refused", "/in/a.png", "/out/a.png", "Can't save a.png.");
  quiet.view.finish ();
  EXPECT_EQ (quiet.text (), "Can't save a.png.\nEnd, 1 files have been processed with 1 errors.\n");
}

// Warnings reach the user in every mode, once, and the summary counts them.
TEST (RunView, WarningsShowInEveryModeAndAreCounted)
{
  const std::string warning = "RESIZE skipped: the new size would be outside 1 to 524288 pixels";
  for (const bool terminal : { true, false })
    for (const bool quiet : { true, false })
      {
        SCOPED_TRACE (std::string (terminal ? "terminal" : "pipe") + (quiet ? ", quiet" : ""));
        captured_view view (terminal, quiet, 1);
        view.report ("begin", "/sets/web.zorv", "/out");
        view.report ("working", "/in/a.png", "/out/a.png", "1");
        // The console of a GIMP says it too; relayed, it is not said twice.
        view.view.console_line (warning);
        EXPECT_EQ (view.report ("warning", "/in/a.png", "/out/a.png", warning), report_event::WARNING);
        view.report ("warning", "/sets/web.zorv", "", "Ignoring USERDEF0: x");
        view.view.console_line ("Ignoring USERDEF0: x");
        view.report ("saved", "/in/a.png", "/out/a.png");
        view.view.finish ();
        const std::string text = view.text ();
        EXPECT_EQ (view.view.warnings (), 2);
        EXPECT_EQ (view.view.errors (), 0);
        size_t count = 0;
        for (size_t at = text.find (warning); at != std::string::npos; at = text.find (warning, at + 1))
          count++;
        EXPECT_EQ (count, 1u) << text;
        EXPECT_TRUE (contains (text, "Ignoring USERDEF0: x")) << text;
        EXPECT_TRUE (g_str_has_suffix (text.c_str (), "End, 1 files have been processed with 0 errors and 2 warnings.\n"))
          << text;
      }
}

TEST (RunView, ReportLinesOfOtherKindsAreLeftAlone)
{
  captured_view pipe (false, true, 1);
  const struct
  {
    const char *name, *line;
    report_event event;
  } cases[] = {
    { "a kind of a later version", "progress\t/in/a.png\t/out/a.png\t50%", report_event::NONE },
    { "three fields", "saved\t/in/a.png\t/out/a.png", report_event::NONE },
    { "no fields", "", report_event::NONE },
    { "bad set", "bad-set\t/sets/x.zorv\t\tCan't read it.", report_event::BAD_SET },
  };
  for (const auto &c : cases)
    EXPECT_EQ (pipe.reader.read (c.line), c.event) << c.name;
  EXPECT_TRUE (pipe.reader.reported ().empty ());
  EXPECT_EQ (pipe.reader.bad_set (), "Can't read it.");
  EXPECT_EQ (pipe.text (), "");
}

} // namespace
