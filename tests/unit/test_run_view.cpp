// What zorv-batch shows, driven as its GIMPs drive it: report lines, read by
// the headless run's reader, and console lines. Progress follows the report's
// events; the console's wording does not matter to it.
#include "cli/run-view.hpp"
#include "engine/naming.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A stream into memory.
class memory_stream
{
public:
  // open_memstream keeps the addresses of data_ and size_ and updates both when the stream is
  // flushed or closed, so they must stay in place as long as the stream is open.
  memory_stream () : stream (open_memstream (&data_, &size_)) {}
  ~memory_stream ()
  {
    // Closing comes first because it may still write to the buffer, which belongs to the caller
    // afterwards and has to be freed.
    std::fclose (stream);
    std::free (data_);
  }
  std::string text ()
  {
    // Without the flush, data_ and size_ could lag behind what was written.
    std::fflush (stream);
    return std::string (data_, size_);
  }

private:
  char *data_ = nullptr;
  size_t size_ = 0;

public:
  // Declared after data_ and size_ because members are initialised in this order: were it first,
  // their default values would overwrite what open_memstream had just stored.
  FILE *stream;
};

// A view writing into memory as if to a terminal, or to a pipe, its problems
// into a stream of their own.
class captured_view
{
public:
  // The wiring follows a run: the reader parses report lines for the set named here and passes
  // them to events, which drives the view. Console lines go to the view directly and bypass the
  // reader.
  captured_view (bool terminal, bool quiet, size_t total, bool dry_run = false)
    : view (out_.stream, problems_.stream, terminal, quiet, dry_run, total), events (view),
      reader ("/sets/web.zorv", events)
  {
  }

  std::string text () { return out_.text (); }
  std::string problems () { return problems_.text (); }

  // Each drawing of the bar, without its terminal controls.
  std::vector<std::string> bars ()
  {
    std::vector<std::string> drawn;
    const std::string all = text ();
    // A bar begins with a carriage return and "[", and ends at the next erase control. For "\r[#.]
    // 1/2\033[K" start is 0 and the control is at 9, so 8 characters from position 1 give "[#.]
    // 1/2". A lone "\r\033[K", which wipes the bar, does not match.
    for (size_t start = all.find ("\r["); start != std::string::npos; start = all.find ("\r[", start + 1))
      drawn.push_back (all.substr (start + 1, all.find ("\033[K", start) - start - 1));
    return drawn;
  }

  // Builds the line with report_line and parses it again, so the writer and the reader of the
  // report format are tested together.
  report_event report (const std::string &status, const std::string &input, const std::string &output,
                       const std::string &message = "")
  {
    return reader.read (report_line (status, input, output, message));
  }

private:
  // The streams come before the view, events and reader, which are built in that order from one
  // another. Destruction runs in reverse, so the streams outlive what writes to them.
  memory_stream out_, problems_;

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

// "working" changes the name on the bar but not the count; a file's result moves the count. With
// two files, one result is 1/2, or 10 of the 20 cells, and the refusal of b.png also counts as
// done and brings it to 2/2.
TEST (RunView, TheBarFollowsTheEventsWhateverTheConsoleSays)
{
  captured_view terminal (true, false, 2);
  EXPECT_EQ (terminal.report ("begin", "/sets/web.zorv", "/out"), report_event::BEGIN);
  // A console worded otherwise than the engine's own, and one worded like it that
  // names another file: neither moves the bar.
  terminal.view.console_line ("Now processing picture 1/2: /in/a.png");
  EXPECT_EQ (terminal.report ("working", "/in/a.png", "/out/a.png", "1"), report_event::WORKING);
  terminal.view.console_line ("Working on file 2 of 2 (/in/elsewhere.png)");
  // back() on an empty vector is undefined, so the test must stop here if no bar was drawn.
  ASSERT_FALSE (terminal.bars ().empty ());
  EXPECT_TRUE (contains (terminal.bars ().back (), "] 0/2   0%  a.png")) << terminal.bars ().back ();

  EXPECT_EQ (terminal.report ("saved", "/in/a.png", "/out/a.png"), report_event::FILE);
  EXPECT_TRUE (contains (terminal.bars ().back (), "[##########..........] 1/2  50%  ")) << terminal.bars ().back ();
  EXPECT_TRUE (contains (terminal.bars ().back (), " left  a.png")) << terminal.bars ().back ();
  EXPECT_EQ (terminal.report ("working", "/in/b.png", "/out/b.png", "2"), report_event::WORKING);
  EXPECT_TRUE (contains (terminal.bars ().back (), "b.png")) << terminal.bars ().back ();
  EXPECT_EQ (terminal.report ("refused", "/in/b.png", "/out/b.png", "Can't save b.png."), report_event::FILE);
  EXPECT_EQ (terminal.report ("end", "/sets/web.zorv", "/out"), report_event::END);
  terminal.view.finish ();

  const std::string text = terminal.text ();
  EXPECT_FALSE (contains (text, "elsewhere")) << text;
  EXPECT_FALSE (contains (text, "Now processing")) << "the bar replaces the console";
  // A problem goes to its own stream; the bar makes way for it and comes back.
  EXPECT_EQ (terminal.problems (), "Can't save b.png.\n");
  EXPECT_FALSE (contains (text, "Can't save")) << text;
  // The old bar ends with b.png and an erase, then the line is wiped, then a new bar starts: the
  // message on the other stream falls between the last two.
  EXPECT_TRUE (contains (text, "b.png\033[K\r\033[K\r[")) << text;
  EXPECT_TRUE (contains (terminal.bars ().back (), "[####################] 2/2 100%  ")) << terminal.bars ().back ();
  EXPECT_TRUE (g_str_has_suffix (text.c_str (),
                                 "\r\033[KEnd: 1 file saved, 0 skipped (the output exists), 1 refused, 0 failed.\n"))
    << text;
  EXPECT_EQ (terminal.view.errors (), 1);
  // The set of inputs with a result: the set's own path from "begin" and "end" is not in it, nor
  // is the file that just the console named.
  EXPECT_EQ (terminal.reader.reported (), (std::set<std::string> { "/in/a.png", "/in/b.png" }));
}

// A name longer than the terminal is wide is cut between two characters.
TEST (RunView, TheBarCutsALongNameBetweenCharacters)
{
  // The é in the name takes two bytes in UTF-8. One leading "x" moves the characters by a byte, so
  // a cut at a fixed byte would split a character in one of the two rounds.
  for (size_t shift = 0; shift < 2; shift++)
    {
      captured_view terminal (true, false, 1);
      terminal.report ("working", "/in/" + std::string (shift, 'x') + [] {
        std::string name;
        for (int i = 0; i < 60; i++)
          name += "\xc3\xa9";
        return name;
      }() + ".png", "/out/a.png", "1");
      ASSERT_FALSE (terminal.bars ().empty ());
      const std::string bar = terminal.bars ().back ();
      // 80 columns, the carriage return first among them.
      EXPECT_LE (bar.size (), 79u);
      // Leaving out half a character costs one byte, so the bar may be 78 bytes long instead of 79
      // but no shorter.
      EXPECT_GE (bar.size (), 78u);
      EXPECT_TRUE (g_utf8_validate (bar.c_str (), -1, nullptr)) << bar;
    }
}

// Away from a terminal, "begin" and "working" print nothing. The refusal appears once, on the
// problem stream, though the console said the same words, and it has no line in the normal output.
TEST (RunView, AwayFromATerminalEachFileHasALineAndProblemsTheirStream)
{
  captured_view pipe (false, false, 3);
  pipe.report ("begin", "/sets/web.zorv", "/out");
  pipe.view.console_line ("Now processing picture 1/1: /in/a.png");
  pipe.report ("working", "/in/a.png", "/out/a.png", "1");
  pipe.view.console_line ("Can't save a.png.");
  pipe.report ("refused", "/in/a.png", "/out/a.png", "Can't save a.png.");
  pipe.report ("saved", "/in/b.png", "/out/b.png");
  pipe.report ("skipped", "/in/c.png", "/out/c.png", "The output file exists already.");
  pipe.view.console_line ("End, 3 files have been processed with 1 errors.");
  pipe.report ("end", "/sets/web.zorv", "/out");
  pipe.view.finish ();
  // The GIMPs' console is theirs: none of it is passed on.
  EXPECT_EQ (pipe.text (), "/in/b.png -> /out/b.png: saved\n/in/c.png -> /out/c.png: skipped (the output exists)\n"
                           "End: 1 file saved, 1 skipped (the output exists), 1 refused, 0 failed.\n");
  EXPECT_EQ (pipe.problems (), "Can't save a.png.\n");

  // Quiet drops the line of the saved file but keeps the problem and the summary.
  captured_view quiet (false, true, 2);
  quiet.view.console_line ("Now processing picture 1/1: /in/a.png");
  quiet.report ("failed", "/in/a.png", "/out/a.png", "GIMP could not load a.png.");
  quiet.report ("saved", "/in/b.png", "/out/b.png");
  quiet.view.finish ();
  EXPECT_EQ (quiet.text (), "End: 1 file saved, 0 skipped (the output exists), 0 refused, 1 failed.\n");
  EXPECT_EQ (quiet.problems (), "GIMP could not load a.png.\n");

  // The dry run has its own report kinds, would-save and would-skip, and a summary worded to say
  // that nothing was written.
  captured_view dry (false, false, 2, true);
  dry.report ("would-save", "/in/a.png", "/out/a.png");
  dry.report ("would-skip", "/in/b.png", "/out/b.png", "The output file exists already.");
  dry.view.finish ();
  EXPECT_EQ (dry.text (), "/in/a.png -> /out/a.png: would save\n/in/b.png -> /out/b.png: would skip (the output "
                          "exists)\nEnd of the dry run (nothing written): would save 1 file, would skip 1 (the output "
                          "exists), 0 refused, 0 failed.\n");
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
        view.view.console_line (warning);
        EXPECT_EQ (view.report ("warning", "/in/a.png", "/out/a.png", warning), report_event::WARNING);
        // Here the input is the set itself and the output is empty, which marks a warning about no
        // single file. It is printed at once, while the earlier one for a.png waits for that
        // file's "saved" line, so the two come out in reverse order.
        view.report ("warning", "/sets/web.zorv", "", "Ignoring USERDEF0: x");
        view.view.console_line ("Ignoring USERDEF0: x");
        view.report ("saved", "/in/a.png", "/out/a.png");
        view.view.finish ();
        EXPECT_EQ (view.view.warnings (), 2);
        EXPECT_EQ (view.view.errors (), 0);
        // The set's warning comes at once, the file's with the file.
        EXPECT_EQ (view.problems (), "Ignoring USERDEF0: x\n" + warning + "\n");
        EXPECT_FALSE (contains (view.text (), "Ignoring")) << view.text ();
        EXPECT_TRUE (g_str_has_suffix (view.text ().c_str (),
                                       "End: 1 file saved, 0 skipped (the output exists), 0 refused, 0 failed; 2 "
                                       "warnings.\n"))
          << view.text ();
      }
}

TEST (RunView, TheSummaryCountsEachKindApartInRightNumber)
{
  const struct
  {
    const char *name;
    // By position: saved, skipped, refused, failed, stopped, would save, would overwrite, would
    // skip. Values left out are zero. The overwrites are part of the files to save, so 1 and 1
    // read "would save 1 file (1 over an existing output)". A stopped file turns "End" into
    // "Interrupted".
    file_counts counts;
    bool dry_run;
    int warnings;
    const char *line;
  } cases[] = {
    { "nothing", {}, false, 0, "End: 0 files saved, 0 skipped (the output exists), 0 refused, 0 failed." },
    { "one of each", { 1, 1, 1, 1 }, false, 1,
      "End: 1 file saved, 1 skipped (the output exists), 1 refused, 1 failed; 1 warning." },
    { "only skipped", { 0, 30 }, false, 0, "End: 0 files saved, 30 skipped (the output exists), 0 refused, 0 failed." },
    { "interrupted", { 2, 0, 0, 1, 5 }, false, 0,
      "Interrupted: 2 files saved, 0 skipped (the output exists), 0 refused, 1 failed, 5 stopped." },
    { "a dry run", { 0, 0, 1, 0, 0, 3, 0, 2 }, true, 2,
      "End of the dry run (nothing written): would save 3 files, would skip 2 (the output exists), 1 refused, 0 "
      "failed; 2 warnings." },
    { "a dry run that overwrites", { 0, 0, 0, 0, 0, 1, 1, 0 }, true, 0,
      "End of the dry run (nothing written): would save 1 file (1 over an existing output), would skip 0 (the "
      "output exists), 0 refused, 0 failed." },
  };
  for (const auto &c : cases)
    EXPECT_EQ (summary_line (c.counts, c.dry_run, c.warnings), c.line) << c.name;
}

// The time left is the elapsed seconds times the files remaining, divided by the files done: 42 s
// for 3 of 10 gives 42 * 7 / 3 = 98 s, or 1:38. For 1 of 1000 after 7.2 s it is 7192.8 s, rounded
// to 7193, or 1:59:53. The percent is cut down to 0 there. A total of zero counts as complete, and
// a finished run shows no time.
TEST (RunView, TheProgressTellsThePercentAndTheTimeLeft)
{
  const struct
  {
    size_t done, total;
    double elapsed;
    const char *text;
  } cases[] = {
    { 0, 10, 5, "0/10   0%" },            // no file done: nothing to tell the time by
    { 1, 4, 10, "1/4  25%  0:30 left" },
    { 3, 10, 42, "3/10  30%  1:38 left" },
    { 1, 1000, 7.2, "1/1000   0%  1:59:53 left" },
    { 10, 10, 100, "10/10 100%" },
    { 0, 0, 0, "0/0 100%" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (progress_text (c.done, c.total, c.elapsed), c.text) << c.done << "/" << c.total;
}

// The report file: input order, each line as soon as those before it are in.
TEST (RunView, TheReportFileKeepsTheInputOrderAsFilesFinish)
{
  memory_stream out;
  report_file report (out.stream, { "/in/a.png", "/in/b.png", "/in/c.png", "/in/d.png" });
  report.add ("saved", "/in/b.png", "/out/b.png", "");
  EXPECT_EQ (out.text (), "") << "a.png comes first";
  report.add ("failed", "/in/a.png", "/out/a.png", "GIMP ended\tmeanwhile.");
  // The tab inside the message is written as a backslash and a "t", since a real one would add a
  // fifth field to the line.
  const std::string first_two = "failed\t/in/a.png\t/out/a.png\tGIMP ended\\tmeanwhile.\nsaved\t/in/b.png\t/out/b.png\t\n";
  EXPECT_EQ (out.text (), first_two);
  report.add ("saved", "/in/a.png", "/out/a.png", "");
  report.add ("saved", "/in/elsewhere.png", "/out/elsewhere.png", "");
  EXPECT_EQ (out.text (), first_two) << "a second result and a stranger's are left out";
  report.add ("skipped", "/in/d.png", "/out/d.png", "The output file exists already.");
  // Gives c.png, the one input without a result, a "stopped" line with an empty output field. That
  // releases d.png, which keeps the "skipped" it had already been given.
  report.stop_the_rest ("Interrupted.");
  EXPECT_EQ (out.text (), first_two + "stopped\t/in/c.png\t\tInterrupted.\nskipped\t/in/d.png\t/out/d.png\tThe output "
                                      "file exists already.\n");
  // A file that failed does not count here: a.png was reported as failed and the answer is still
  // false.
  EXPECT_FALSE (report.failed ());

  // A view hands every file to it, the refusals made before GIMP too.
  memory_stream lines, progress;
  report_file viewed (lines.stream, { "/in/x.png", "/in/y.png" });
  // Problems and normal output share one stream here, so the summary is looked for inside the text
  // instead of compared with the whole. The view holds a pointer to the report file, which is
  // therefore declared before it and outlives it.
  run_view view (progress.stream, progress.stream, false, true, false, 2, &viewed);
  view.file (FILE_REFUSED, "/in/x.png", "", "Can't pass x.png to GIMP.");
  // y.png has no result yet, so this writes its "stopped" line and makes the summary count 1
  // stopped.
  view.interrupted ();
  view.finish ();
  EXPECT_EQ (lines.text (), "refused\t/in/x.png\t\tCan't pass x.png to GIMP.\nstopped\t/in/y.png\t\tzorv-batch was "
                            "interrupted before this file was done.\n");
  EXPECT_TRUE (contains (progress.text (), "Interrupted: 0 files saved, 0 skipped (the output exists), 1 refused, 0 "
                                           "failed, 1 stopped.\n"))
    << progress.text ();
}

// A line needs four tab-separated fields and a known kind. "saved" with three fields gives NONE
// and leaves a.png out of reported(). The cases share one reader, so the checks after the loop
// cover what all of them left behind.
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
  // The reader keeps the reason for a bad set for its caller to fetch; the view prints nothing
  // about it.
  EXPECT_EQ (pipe.reader.bad_set (), "Can't read it.");
  EXPECT_EQ (pipe.text (), "");
  EXPECT_EQ (pipe.problems (), "");
}

} // namespace
