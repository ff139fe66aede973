// The batch engine inside a real GIMP: runs over small images made here, with a
// host that records what the engine tells it; files are checked on disk.
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "engine/operations.hpp"
#include "util/strings.hpp"
#include "engine-runs.hpp"
#include "util/work-queue.hpp"
#include "imagemagick.hpp"

#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <libgimp/gimp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs the batch engine on small images made with ImageMagick and checks two things: what the
// recording host was told, and what stands on disk afterwards. The steps to apply live in the
// global zorv_selected_manipulations, so a test fills that set before it starts a run, and the
// fixture empties it around each test. zorv_run_batch does a whole run and returns its number of
// errors; zorv_start_batch only schedules one, which then needs the main loop to turn. The
// BatchProcedure tests go through GIMP's procedure database instead, with a set file as input and
// a report file to read back.
std::string
make_image (const std::string &folder, const std::string &name, const char *size = "48x32")
{
  const std::string path = folder + "/" + name;
  g_mkdir_with_parents (folder.c_str (), 0755);
  // The "png:" prefix makes ImageMagick write PNG data whatever the name says, so "photo.JPG" and
  // the extensionless "b" are both readable images and a refusal of them comes from the name
  // alone.
  convert ({ "-size", size, "plasma:red-blue", "-seed", "7", "png:" + path });
  return path;
}

// A file whose name says what it is.
std::string
make_typed_image (const std::string &folder, const std::string &name, const char *size = "48x32")
{
  const std::string path = folder + "/" + name;
  g_mkdir_with_parents (folder.c_str (), 0755);
  // Without a prefix ImageMagick picks the format from the extension, so "plain.gif" really holds
  // GIF data.
  convert ({ "-size", size, "plasma:red-blue", "-seed", "7", path });
  return path;
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the caller goes on. An existing file is truncated and the folder must exist already.
void
write_text (const std::string &path, const std::string &text)
{
  std::ofstream (path) << text;
}

// Gives -1 when the file cannot be examined, which keeps a missing file apart from an empty one of
// size 0.
off_t
file_size (const std::string &path)
{
  struct stat status {};
  return stat (path.c_str (), &status) == 0 ? status.st_size : -1;
}

// Adds a rename step to the global set, so it has to be called before the run is started.
void
rename_to (const char *pattern)
{
  zorv_append_manipulation (MANIP_RENAME)->get<rename_settings> ().pattern = pattern;
}

// The set of steps is global to the program: a step left by one test would be applied in the next
// one's run. Clearing it on both sides also leaves nothing behind for tests that do not use this
// fixture.
class Engine : public testing::Test
{
protected:
  void SetUp () override { zorv_selected_manipulations.clear (); }
  void TearDown () override { zorv_selected_manipulations.clear (); }
};

TEST_F (Engine, RenameTokensExtensionsAndCounts)
{
  const std::string in = work_folder ("naming/in"), out = work_folder ("naming/out");
  // The three names cover an upper-case extension, a "##" inside the base name and a plain case.
  const std::vector<std::string> inputs = { make_image (in, "photo.JPG"), make_image (in, "a##b.png"),
                                            make_image (in, "third.png") };
  // "$$" becomes the input's base name and "##" its place in the list, counted from 1: the first
  // input, photo.JPG, gives photo_1.JPG with its extension kept as written.
  rename_to ("$$_##");
  recording_host host;
  EXPECT_EQ (zorv_run_batch (host, options_for (inputs, out)), 0);
  EXPECT_TRUE (exists (out + "/photo_1.JPG"));
  // "##" inside the base name is replaced too.
  EXPECT_TRUE (exists (out + "/a2b_2.png"));
  EXPECT_TRUE (exists (out + "/third_3.png"));
  EXPECT_EQ (host.count (FILE_SAVED), 3);
  ASSERT_FALSE (host.texts.empty ());
  EXPECT_EQ (host.texts.back (), "End, all files have been processed with 0 errors");
  EXPECT_EQ (host.fractions.back (), 1.0);
  // The host is told busy once at the start and idle once at the end, with nothing in between.
  EXPECT_EQ (host.busy_calls, (std::vector<bool> { true, false }));

  // The rename step has to go, or the output would carry a number and not be called photo.tiff.
  zorv_selected_manipulations.clear ();
  change_format_to (FORMAT_TIFF);
  const std::string changed = work_folder ("naming/changed");
  // The host is reused and its records go on from the first run, so what follows looks at the
  // return value and the disk alone.
  EXPECT_EQ (zorv_run_batch (host, options_for ({ inputs[0] }, changed)), 0);
  EXPECT_TRUE (exists (changed + "/photo.tiff"));
  EXPECT_TRUE (load_back (changed + "/photo.tiff").ok);
}

TEST_F (Engine, ProgressFractionsCountFinishedFiles)
{
  const std::string in = work_folder ("progress/in");
  recording_host host;
  zorv_run_batch (host, options_for ({ make_image (in, "a.png"), make_image (in, "b.png") },
                                     work_folder ("progress/out")));
  // Each value is finished files over the total: 0/2 at the start, 0/2 again while the first file
  // is still being worked on, then 1/2 and 2/2. A file counts once it is done, not when it is
  // begun.
  EXPECT_EQ (host.fractions, (std::vector<double> { 0.0, 0.0, 0.5, 1.0 }));
  // The text shows the base name without its folder.
  EXPECT_EQ (host.texts[1], "Working on file \"a.png\"...");
}

TEST_F (Engine, KeptHierarchyRepeatsFoldersBelowTheCommonOne)
{
  const std::string in = work_folder ("hierarchy/in"), out = work_folder ("hierarchy/out");
  // The folder common to both inputs is the input folder itself, so x.png has no part below it to
  // repeat while y.png has "a/b".
  batch_options options = options_for ({ make_image (in, "x.png"), make_image (in + "/a/b", "y.png") }, out);
  options.keep_folder_hierarchy = true;
  recording_host host;
  EXPECT_EQ (zorv_run_batch (host, options), 0);
  EXPECT_TRUE (exists (out + "/x.png"));
  EXPECT_TRUE (exists (out + "/a/b/y.png"));

  // One input: no sub-folders even with the option.
  const std::string single = work_folder ("hierarchy/single");
  // The same options are used again, with keep_folder_hierarchy still true, so the missing
  // sub-folders come from the list having one input.
  options.input_filenames = { in + "/a/b/y.png" };
  options.output_folder = single;
  zorv_run_batch (host, options);
  EXPECT_TRUE (exists (single + "/y.png"));
}

// Five inputs in one run: two are refused for their names, one fails on loading, and a good file
// stands at either end to show that problems do not stop the run.
TEST_F (Engine, RefusedAndUnloadableFilesAreCountedAndNothingIsWritten)
{
  const std::string in = work_folder ("refusals/in"), out = work_folder ("refusals/out");
  const std::string plain = make_image (in, "a.png");
  const std::string bare = make_image (in, "b");
  const std::string svg = in + "/c.svg";
  // This is a valid SVG, so it is not refused for being unreadable: what is missing is a way to
  // save it under its own format.
  write_text (svg, "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' height='8'/></svg>");
  const std::string broken = in + "/broken.png";
  // The extension is acceptable, so planning lets this file through and the problem shows up when
  // GIMP tries to load it. That is why it counts as failed and not as refused.
  write_text (broken, "not an image at all");
  const std::string after = make_image (in, "after.png");

  recording_host host;
  // Refused and failed files both count as errors: 2 + 1 = 3.
  EXPECT_EQ (zorv_run_batch (host, options_for ({ plain, bare, svg, broken, after }, out)), 3);
  // Stops the test here if a result is missing, since the lines below index into the list.
  ASSERT_EQ (host.results.size (), 5u);
  EXPECT_EQ (host.results[1].status, FILE_REFUSED);
  EXPECT_EQ (host.results[2].status, FILE_REFUSED);
  EXPECT_EQ (host.results[3].status, FILE_FAILED);
  EXPECT_EQ (host.results[4].status, FILE_SAVED);
  // Errors have their own numbering: errors[0] belongs to results[1], because the first input was
  // saved without one.
  ASSERT_EQ (host.errors.size (), 3u);
  EXPECT_NE (host.errors[0].find ("\"b\": input file has no extension"), std::string::npos) << host.errors[0];
  EXPECT_NE (host.errors[1].find ("c.svg back to its original SVG format"), std::string::npos) << host.errors[1];
  EXPECT_NE (host.errors[2].find (broken), std::string::npos) << host.errors[2];
  EXPECT_EQ (host.texts.back (), "End, all files have been processed with 3 errors");
  EXPECT_TRUE (exists (out + "/a.png") && exists (out + "/after.png"));
  EXPECT_FALSE (exists (out + "/b") || exists (out + "/c.svg") || exists (out + "/broken.png"));

  // With a change of format the same two are accepted.
  change_format_to (FORMAT_PNG);
  recording_host changed;
  const std::string converted = work_folder ("refusals/converted");
  // The chosen format supplies the extension and the saver, so neither the missing extension of
  // "b" nor the SVG input stands in the way: they become b.png and c.png.
  EXPECT_EQ (zorv_run_batch (changed, options_for ({ bare, svg }, converted)), 0);
  EXPECT_TRUE (load_back (converted + "/b.png").ok);
  EXPECT_TRUE (load_back (converted + "/c.png").ok);
}

TEST_F (Engine, FailedSavesAreErrors)
{
  const std::string in = work_folder ("failed-save/in"), out = work_folder ("failed-save/out");
  // Two inputs are needed for the hierarchy to apply. The second is then planned as a/y.png below
  // the output folder.
  batch_options options = options_for ({ make_image (in, "x.png"), make_image (in + "/a", "y.png") }, out);
  options.keep_folder_hierarchy = true;
  // A file where the sub-folder should go.
  write_text (out + "/a", "in the way");
  recording_host host;
  // The sub-folder cannot be made because a plain file has its name, so the second input fails
  // while the first is still saved.
  EXPECT_EQ (zorv_run_batch (host, options), 1);
  EXPECT_EQ (host.results[0].status, FILE_SAVED);
  EXPECT_EQ (host.results[1].status, FILE_FAILED);
  EXPECT_NE (host.results[1].message.find (out + "/a/y.png"), std::string::npos) << host.results[1].message;
}

TEST_F (Engine, NeverOverwriteKeepsTheExistingFile)
{
  const std::string in = work_folder ("never/in"), out = work_folder ("never/out");
  const std::string input = make_image (in, "a.png");
  // The text is no image, so writing the output over it would change what is read back at the end.
  write_text (out + "/a.png", "older");
  recording_host host;
  // A skipped file is no error, so the run returns 0.
  EXPECT_EQ (zorv_run_batch (host, options_for ({ input }, out, OVERWRITE_NEVER)), 0);
  EXPECT_EQ (host.count (FILE_SKIPPED), 1);
  EXPECT_EQ (read_all (out + "/a.png"), "older");
  // This policy settles the matter by itself and the host is not consulted.
  EXPECT_TRUE (host.asked.empty ());
}

TEST_F (Engine, AlwaysOverwriteKeepsDatesWhenAsked)
{
  const std::string in = work_folder ("always/in"), out = work_folder ("always/out");
  const std::string input = make_image (in, "a.png");
  // A time far in the past, which a file written during the test cannot have by chance.
  const time_t old_time = 1000000000;
  for (bool keep_dates : { false, true })
    {
      // Put back on each round, since the round before left a real image here. The date has to be
      // set after the text, because writing the text changes it.
      write_text (out + "/a.png", "older");
      set_modification_time ((out + "/a.png").c_str (), old_time);
      batch_options options = options_for ({ input }, out, OVERWRITE_ALWAYS);
      options.keep_dates = keep_dates;
      recording_host host;
      EXPECT_EQ (zorv_run_batch (host, options), 0);
      // The old text would not load as an image, so this shows that the file was really replaced
      // in both rounds.
      EXPECT_TRUE (load_back (out + "/a.png").ok);
      // Compares two truth values and so checks both directions: with keep_dates the old time must
      // be there, without it the time must have changed.
      EXPECT_EQ (get_modification_time ((out + "/a.png").c_str ()) == old_time, keep_dates) << keep_dates;
    }
}

TEST_F (Engine, AskedOnceWhenTheAnswerAppliesToTheRest)
{
  const std::string in = work_folder ("ask/in"), out = work_folder ("ask/out");
  const std::vector<std::string> inputs = { make_image (in, "a.png"), make_image (in, "b.png") };
  const time_t old_time = 1000000000;
  // Puts both outputs back to old text with an old date. It is needed before each run, since the
  // first one replaces the files.
  auto prepare = [&] {
    for (const char *name : { "/a.png", "/b.png" })
      {
        write_text (out + name, "older");
        set_modification_time ((out + name).c_str (), old_time);
      }
  };

  prepare ();
  batch_options options = options_for (inputs, out, OVERWRITE_ASK);
  options.keep_dates = true;
  recording_host yes;
  // The host answers and ticks the box that applies its answer to the rest, so the second file
  // must be settled without a question.
  yes.answer_always = true;
  zorv_run_batch (yes, options);
  // The question names the file by its base name, and b.png does not appear although it existed
  // too.
  EXPECT_EQ (yes.asked, (std::vector<std::string> { "a.png" }));
  EXPECT_EQ (yes.count (FILE_SAVED), 2);
  // The answered file keeps its date; the one overwritten by the ticked answer does not.
  EXPECT_EQ (get_modification_time ((out + "/a.png").c_str ()), old_time);
  EXPECT_NE (get_modification_time ((out + "/b.png").c_str ()), old_time);

  prepare ();
  recording_host no;
  // The same ticked box with a refusal: one question, after which both files are skipped and b.png
  // keeps its old text without having been asked about.
  no.answer = false;
  no.answer_always = true;
  EXPECT_EQ (zorv_run_batch (no, options), 0);
  EXPECT_EQ (no.asked.size (), 1u);
  EXPECT_EQ (no.count (FILE_SKIPPED), 2);
  EXPECT_EQ (read_all (out + "/b.png"), "older");
}

// Covers three ways in which an output can lead back to an input: the same path, a hard link and a
// symbolic link. Each must be refused under whichever overwrite policy is set.
TEST_F (Engine, InputsAreNeverOverwritten)
{
  const std::string in = work_folder ("protected/in"), out = work_folder ("protected/out");
  const std::string a = make_image (in, "a.png"), b = make_image (in, "b.png");
  // Taken before any run, to compare at the end and show that the input came through unchanged.
  const std::string a_bytes = read_all (a);

  // Output folder = input folder: every output is its own input.
  recording_host same;
  // Even the policy that overwrites existing files gives way here: the one file is refused and
  // counted as an error.
  EXPECT_EQ (zorv_run_batch (same, options_for ({ a }, in, OVERWRITE_ALWAYS)), 1);
  EXPECT_EQ (same.results[0].status, FILE_REFUSED);

  // An existing output that is the input a under another name (a hard link).
  ASSERT_EQ (link (a.c_str (), (out + "/b.png").c_str ()), 0);
  // The output planned for c.png is thus a symbolic link to the input a, and writing through it
  // would change a.
  ASSERT_EQ (symlink (a.c_str (), (out + "/c.png").c_str ()), 0);
  const std::string c = make_image (in, "c.png");
  for (overwrite_policy policy : { OVERWRITE_ALWAYS, OVERWRITE_ASK, OVERWRITE_NEVER })
    {
      // Earlier rounds save a.png here. Left in place, it would make the asking policy put a
      // question to the host, and the check that nothing was asked would fail.
      g_remove ((out + "/a.png").c_str ());
      recording_host host;
      // The two errors are b and c, while a is saved normally. Since the count is the same for the
      // three policies, the refusal comes before the policy is applied.
      EXPECT_EQ (zorv_run_batch (host, options_for ({ a, b, c }, out, policy)), 2) << policy;
      EXPECT_TRUE (host.asked.empty ());
      EXPECT_EQ (host.results[1].status, FILE_REFUSED);
      // The message has to name both the input being processed, b, and the input its output would
      // have destroyed, a.
      EXPECT_NE (host.results[1].message.find (a), std::string::npos) << host.results[1].message;
      EXPECT_NE (host.results[1].message.find (b), std::string::npos) << host.results[1].message;
      EXPECT_EQ (host.results[2].status, FILE_REFUSED);
      EXPECT_NE (host.results[2].message.find ("symbolic link"), std::string::npos) << host.results[2].message;
    }
  EXPECT_EQ (read_all (a), a_bytes);
}

TEST_F (Engine, DryRunWritesNothing)
{
  // The output folder is put together by hand and not asked of work_folder, which would create it;
  // the last check relies on it not existing before the run.
  const std::string in = work_folder ("dry/in"), out = work_folder ("dry") + "/out";
  batch_options options = options_for ({ make_image (in, "a.png"), make_image (in + "/sub", "b.png") }, out);
  options.keep_folder_hierarchy = true;
  options.dry_run = true;
  recording_host host;
  EXPECT_EQ (zorv_run_batch (host, options), 0);
  EXPECT_EQ (host.count (FILE_WOULD_SAVE), 2);
  // The planned path is reported in full, with the sub-folder that a real run would have made.
  EXPECT_EQ (host.results[1].output, out + "/sub/b.png");
  // Not even the output folder is created, let alone a file in it.
  EXPECT_FALSE (exists (out));
}

// Splits a list between two runs and checks one share: numbers in the names must follow the whole
// list, or two shares would both produce a file numbered 1.
TEST_F (Engine, JobShareKeepsWholeListNames)
{
  const std::string in = work_folder ("share/in"), out = work_folder ("share/out");
  std::vector<std::string> inputs;
  for (const char *name : { "a.png", "b.png", "c.png", "d.png" })
    inputs.push_back (make_image (in, name));
  rename_to ("$$_##");
  batch_options options = options_for (inputs, out);
  // Job indexes count from 0, and a job takes the files whose position modulo job_count equals its
  // index. Index 1 of 2 gives positions 1 and 3, which are b.png and d.png, numbered 2 and 4.
  options.job_index = 1;
  options.job_count = 2;
  recording_host host;
  zorv_run_batch (host, options);
  ASSERT_EQ (host.results.size (), 2u);
  EXPECT_TRUE (exists (out + "/b_2.png") && exists (out + "/d_4.png"));
  EXPECT_FALSE (exists (out + "/a_1.png") || exists (out + "/c_3.png"));
}

// Runs sharing a queue take what the others have not taken: here the first two
// files of the share are gone already, and a closed queue gives nothing.
TEST_F (Engine, QueueHandsOutEachFileOnceAndKeepsWholeListNames)
{
  const std::string in = work_folder ("queue/in"), out = work_folder ("queue/out");
  std::vector<std::string> inputs;
  for (const char *name : { "a.png", "b.png", "c.png", "d.png", "e.png" })
    inputs.push_back (make_image (in, name));
  rename_to ("$$_##");
  batch_options options = options_for (inputs, out);
  options.queue_file = work_folder ("queue") + "/queue";
  // Opened on the same queue file, this object plays the part of the other runs.
  work_queue others (options.queue_file);
  // The queue hands out positions in the list, from 0 on. After these two calls a.png and b.png
  // are gone and positions 2, 3 and 4 are left for the run.
  ASSERT_EQ (others.take (), std::optional<size_t> (0));
  ASSERT_EQ (others.take (), std::optional<size_t> (1));

  recording_host host;
  EXPECT_EQ (zorv_run_batch (host, options), 0);
  ASSERT_EQ (host.results.size (), 3u);
  // The first file this run gets is at position 2, and its number is 3 as in the whole list, not 1
  // as the first of its own files.
  EXPECT_EQ (host.results[0].output, out + "/c_3.png");
  EXPECT_TRUE (exists (out + "/c_3.png") && exists (out + "/d_4.png") && exists (out + "/e_5.png"));
  EXPECT_FALSE (exists (out + "/a_1.png") || exists (out + "/b_2.png"));
  // Asking past the list took nothing: a list that grows goes on from its end.
  EXPECT_EQ (others.take (), std::optional<size_t> (5));

  // Closing works through the shared file, so a run that opens the queue later sees it closed and
  // ends with no files and no errors.
  others.close ();
  recording_host closed;
  options.output_folder = work_folder ("queue/closed");
  EXPECT_EQ (zorv_run_batch (closed, options), 0);
  EXPECT_TRUE (closed.results.empty ());
  EXPECT_EQ (others.take (), std::nullopt);
}

TEST_F (Engine, StopEndsTheRunAfterTheCurrentFile)
{
  const std::string in = work_folder ("stop/in"), out = work_folder ("stop/out");
  recording_host host;
  // The host asks for a stop once it has one result, so the second file must not be begun.
  host.stop_after = 1;
  zorv_run_batch (host, options_for ({ make_image (in, "a.png"), make_image (in, "b.png") }, out));
  EXPECT_EQ (host.results.size (), 1u);
  // A stopped run ends with this text in place of the one that gives the number of errors.
  EXPECT_EQ (host.texts.back (), "Operations stopped");
  EXPECT_FALSE (exists (out + "/b.png"));
}

// Turns GLib's default main context until the host's last busy call was false. An empty list means
// that the host has not been told anything yet, so the loop goes on then too. At most 1000 turns
// are made, and the caller's checks then show whether the run got to its end.
void
run_main_loop_until_idle (const recording_host &host)
{
  for (int i = 0; i < 1000 && (host.busy_calls.empty () || host.busy_calls.back ()); i++)
    g_main_context_iteration (nullptr, TRUE);
}

// Checks the life of a scheduled run: starting processes nothing by itself, a second start is
// turned down while the first is pending, and stopping clears the way for a new run.
TEST_F (Engine, IdleRunsOneAtATimeAndStopRemovesTheCallback)
{
  const std::string in = work_folder ("idle/in"), out = work_folder ("idle/out");
  const std::vector<std::string> inputs = { make_image (in, "a.png"), make_image (in, "b.png") };
  recording_host first, second;
  ASSERT_TRUE (zorv_start_batch (first, options_for (inputs, out)));
  // Turned down because the first run is still scheduled. Its host must hear nothing at all, which
  // the empty busy_calls below confirms.
  EXPECT_FALSE (zorv_start_batch (second, options_for (inputs, out)));
  // Starting returns before any file is touched; the work is done as the main loop turns.
  EXPECT_TRUE (first.results.empty ());
  run_main_loop_until_idle (first);
  EXPECT_EQ (first.count (FILE_SAVED), 2);
  EXPECT_TRUE (second.busy_calls.empty ());

  const std::string stopped_out = work_folder ("idle/stopped");
  recording_host stopped;
  ASSERT_TRUE (zorv_start_batch (stopped, options_for (inputs, stopped_out)));
  // Called before the main loop has turned, so no file has been begun. The stopped text and the
  // idle signal must reach the host from this call itself, as the next two checks run without
  // turning the loop.
  zorv_stop_batch ();
  EXPECT_EQ (stopped.texts.back (), "Operations stopped");
  EXPECT_EQ (stopped.busy_calls.back (), false);
  // The callback is gone: iterating processes nothing, and a new run may start.
  while (g_main_context_iteration (nullptr, FALSE))
    ;
  EXPECT_TRUE (stopped.results.empty ());
  EXPECT_FALSE (exists (stopped_out + "/a.png"));
  recording_host again;
  // Uses the stopped run's folder again, so both files are saved from the start with nothing left
  // over from before.
  ASSERT_TRUE (zorv_start_batch (again, options_for (inputs, stopped_out)));
  run_main_loop_until_idle (again);
  EXPECT_EQ (again.count (FILE_SAVED), 2);
}

TEST_F (Engine, EventsTellTheRunInOrder)
{
  const std::string in = work_folder ("events/in"), out = work_folder ("events/out");
  // One input for each outcome: a.png is saved, "b" is refused for its missing extension and c.png
  // is skipped because its output exists.
  const std::string saved = make_image (in, "a.png"), bare = make_image (in, "b"), kept = make_image (in, "c.png");
  write_text (out + "/c.png", "older");
  recording_host host;
  // Of the three outcomes the refusal alone counts as an error.
  EXPECT_EQ (zorv_run_batch (host, options_for ({ saved, bare, kept }, out, OVERWRITE_NEVER)), 1);
  // The file refused when the run was planned is never started on.
  EXPECT_EQ (host.events, (std::vector<std::string> {
                            "run started 3",
                            "file started 0 " + saved + " " + out + "/a.png",
                            "file done saved " + saved + " " + out + "/a.png",
                            "file done refused " + bare + " ",
                            "file started 2 " + kept + " " + out + "/c.png",
                            "file done skipped " + kept + " " + out + "/c.png",
                            "run finished 3: 1 saved, 1 skipped, 1 refused, 0 failed",
                          }));
  EXPECT_NE (host.results[1].message.find ("input file has no extension"), std::string::npos);
  EXPECT_EQ (host.results[2].message, "The output file exists already.");
}

TEST_F (Engine, StopFromAnEventEndsEitherRunAfterThatFile)
{
  const std::string in = work_folder ("stop-event/in");
  const std::vector<std::string> inputs = { make_image (in, "a.png"), make_image (in, "b.png"),
                                            make_image (in, "c.png") };
  // Does the same stop once through zorv_run_batch and once through zorv_start_batch; both must
  // give the same sequence of events.
  for (bool scheduled : { false, true })
    {
      const std::string out = work_folder (std::string ("stop-event/") + (scheduled ? "idle" : "whole"));
      recording_host host;
      host.stop_after = 1;
      if (scheduled)
        {
          ASSERT_TRUE (zorv_start_batch (host, options_for (inputs, out)));
          run_main_loop_until_idle (host);
        }
      else
        EXPECT_EQ (zorv_run_batch (host, options_for (inputs, out)), 0);
      // The totals at both ends still say 3, the length of the list, while one file was handled.
      // The word "stopped" at the end tells this from a run that was cut short by errors.
      EXPECT_EQ (host.events, (std::vector<std::string> {
                                "run started 3",
                                "file started 0 " + inputs[0] + " " + out + "/a.png",
                                "file done saved " + inputs[0] + " " + out + "/a.png",
                                "run finished 3: 1 saved, 0 skipped, 0 refused, 0 failed, stopped",
                              }))
        << scheduled;
      EXPECT_EQ (host.texts.back (), "Operations stopped") << scheduled;
      EXPECT_FALSE (exists (out + "/b.png")) << scheduled;
    }
}

TEST_F (Engine, ARunKeepsTheSetItStartedWith)
{
  const std::string in = work_folder ("own-set/in"), out = work_folder ("own-set/out");
  rename_to ("$$_first");
  recording_host host;
  // The run has to take its own copy of the steps here, before the call returns, because the
  // global set is changed before the first file is processed.
  ASSERT_TRUE (zorv_start_batch (host, options_for ({ make_image (in, "a.png"), make_image (in, "b.png") }, out)));
  // The window's set changes while the run is scheduled.
  zorv_list_get_manip (MANIP_RENAME)->get<rename_settings> ().pattern = "$$_second";
  change_format_to (FORMAT_JPEG);
  run_main_loop_until_idle (host);
  // The names show both parts of the original set: the first pattern, and the input's own
  // extension in place of the JPEG one.
  EXPECT_TRUE (exists (out + "/a_first.png") && exists (out + "/b_first.png"));
  EXPECT_FALSE (exists (out + "/a_second.png") || exists (out + "/b_second.png"));
}

// Sizes of one image saved twice, with the setting that adjust gives for false and for true.
// "High" refers to that flag, not to the larger file.
struct size_pair
{
  off_t low, high;
};

// Saves input with the format's options set by adjust, once per value, and
// returns the two file sizes; every file must load back.
template <typename Params, typename Adjust>
size_pair
sizes_for (const std::string &input, gint32 format, const char *name, Adjust adjust)
{
  size_pair sizes {};
  for (int high : { 0, 1 })
    {
      // Without this the second round would add its format step to a set that still holds the
      // first.
      zorv_selected_manipulations.clear ();
      changeformat_settings &settings = change_format_to (format);
      // The settings are a reference into the global set, so the change reaches the run. std::get
      // throws if Params is not the alternative that change_format_to put in place for this
      // format.
      adjust (std::get<Params> (settings.params), high == 1);
      const std::string out = work_folder (std::string ("formats/") + name + (high ? "-high" : "-low"));
      recording_host host;
      EXPECT_EQ (zorv_run_batch (host, options_for ({ input }, out)), 0) << name;
      // The path comes from the host's result, so the helper need not know which extension the
      // format uses.
      const std::string path = host.results[0].output;
      EXPECT_TRUE (load_back (path).ok) << path;
      (high ? sizes.high : sizes.low) = file_size (path);
    }
  return sizes;
}

TEST_F (Engine, FormatsAreWrittenWithTheirOptions)
{
  const std::string input = make_image (work_folder ("formats/in"), "photo.png", "96x64");

  const size_pair jpeg = sizes_for<jpeg_params> (input, FORMAT_JPEG, "jpeg", [] (jpeg_params &p, bool high) {
    p.quality = high ? 95.0f : 20.0f;
  });
  EXPECT_GT (jpeg.high, jpeg.low);
  // For PNG, 0 is no compression and 9 the strongest, so the "high" case is the larger file, as it
  // is for JPEG quality.
  const size_pair png = sizes_for<png_params> (input, FORMAT_PNG, "png", [] (png_params &p, bool high) {
    p.compression = high ? 0 : 9;
  });
  EXPECT_GT (png.high, png.low);
  const size_pair tiff = sizes_for<tiff_params> (input, FORMAT_TIFF, "tiff", [] (tiff_params &p, bool high) {
    p.compression = high ? 0 : 1;
  });
  // Only a difference is asked for here: it shows that the setting reached the saver.
  EXPECT_NE (tiff.high, tiff.low);

  for (gint32 format : { FORMAT_BMP, FORMAT_ICO, FORMAT_GIF })
    {
      zorv_selected_manipulations.clear ();
      change_format_to (format);
      const std::string out = work_folder (std::string ("formats/") + format_type_string[format].extension);
      recording_host host;
      EXPECT_EQ (zorv_run_batch (host, options_for ({ input }, out)), 0) << format;
      const loaded back = load_back (out + "/photo." + format_type_string[format].extension);
      EXPECT_TRUE (back.ok && back.width == 96 && back.height == 64) << format;
      // A GIF holds a palette and must come back indexed, while the other two must not. Comparing
      // the two truth values checks both.
      EXPECT_EQ (back.type == GIMP_INDEXED, format == FORMAT_GIF) << format;
    }
}

TEST_F (Engine, GifFromDeepImagesAndPlainGifSaves)
{
  const std::string in = work_folder ("gif/in");
  const std::string deep = in + "/deep.png";
  // "png48:" forces 16 bits for each of three channels. A GIF holds 8-bit palette indexes, so the
  // engine has to reduce depth and colours before the saver can take the image.
  convert ({ "-size", "40x30", "gradient:red-blue", "-depth", "16", "png48:" + deep });
  const std::string plain_gif = make_typed_image (in, "plain.gif");

  change_format_to (FORMAT_GIF);
  const std::string out = work_folder ("gif/out");
  recording_host host;
  EXPECT_EQ (zorv_run_batch (host, options_for ({ deep }, out)), 0);
  EXPECT_EQ (load_back (out + "/deep.gif").type, GIMP_INDEXED);

  // Without a change of format a GIF is saved as GIF again.
  zorv_selected_manipulations.clear ();
  const std::string again = work_folder ("gif/again");
  // The image is loaded as indexed and has no format step to convert it, so this covers a GIF save
  // on its own.
  EXPECT_EQ (zorv_run_batch (host, options_for ({ plain_gif }, again)), 0);
  EXPECT_EQ (load_back (again + "/plain.gif").type, GIMP_INDEXED);
}

TEST_F (Engine, TgaWithoutADisplayIsRefusedOrReportedNeverWrittenQuietly)
{
  const std::string input = make_image (work_folder ("tga/in"), "photo.png");
  // A reference into the global set, which both runs below share.
  tga_params &tga = std::get<tga_params> (change_format_to (FORMAT_TGA).params);
  tga.rle = 1;
  // Both halves depend on there being no display, so the test ends here if one is set.
  ASSERT_FALSE (g_getenv ("DISPLAY"));

  const std::string refused_out = work_folder ("tga/refused");
  batch_options options = options_for ({ input }, refused_out);
  // With this option the engine turns the file down before trying the saver. The second run leaves
  // it out, so the saver is tried and its end has to be noticed.
  options.refuse_tga = true;
  recording_host refused;
  EXPECT_EQ (zorv_run_batch (refused, options), 1);
  EXPECT_EQ (refused.results[0].status, FILE_REFUSED);
  EXPECT_NE (refused.errors[0].find ("display"), std::string::npos) << refused.errors[0];

  // GIMP's TGA saver dies here: that is a failure, not a success.
  const std::string failed_out = work_folder ("tga/failed");
  recording_host failed;
  EXPECT_EQ (zorv_run_batch (failed, options_for ({ input }, failed_out)), 1);
  EXPECT_EQ (failed.results[0].status, FILE_FAILED);
}

// What GIMP reads from an image file: the first layer's values as 8-bit RGBA, whether it
// has alpha, the description of an attached colour profile and the metadata.
struct read_back
{
  // Stays false when the image cannot be loaded or has no layer, and the other fields then mean
  // nothing.
  bool ok = false;
  int width = 0, height = 0;
  bool alpha = false;
  GimpImageBaseType type = GIMP_RGB;
  std::vector<guint8> rgba;
  std::string profile;        // empty without an attached profile
  std::string metadata;       // GIMP's XML form of the image's metadata
};

// Copies what the tests compare out of a loaded image. The image still belongs to the caller, who
// has to delete it.
read_back
read_loaded (gint32 image)
{
  read_back result;
  gint count = 0;
  gint32 *layers = gimp_image_get_layers (image, &count);
  if (count > 0)
    {
      result.ok = true;
      result.width = gimp_image_width (image);
      result.height = gimp_image_height (image);
      result.alpha = gimp_drawable_has_alpha (layers[0]);
      result.type = gimp_image_base_type (image);
      // GEGL has to be initialised before the layer's buffer is fetched and read.
      gegl_init (nullptr, nullptr);
      GeglBuffer *buffer = gimp_drawable_get_buffer (layers[0]);
      // Four bytes for each pixel, so 64x48 takes 12288. The cast comes first so that the
      // multiplication is done in size_t and not in int.
      result.rgba.resize (static_cast<size_t> (result.width) * result.height * 4);
      // The values as stored, in the layer's own colour space.
      const Babl *format = babl_format_with_space ("R'G'B'A u8", gimp_drawable_get_format (layers[0]));
      gegl_buffer_get (buffer, GEGL_RECTANGLE (0, 0, result.width, result.height), 1.0, format, result.rgba.data (),
                       GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
      g_object_unref (buffer);
    }
  g_free (layers);
  // Gives null for an image without an attached profile, which leaves the string empty; the tests
  // tell plain from tagged images by that. The description is copied before the profile is
  // released.
  if (GimpColorProfile *profile = gimp_image_get_color_profile (image))
    {
      result.profile = gimp_color_profile_get_description (profile);
      g_object_unref (profile);
    }
  if (GimpMetadata *metadata = gimp_image_get_metadata (image))
    {
      gchar_ptr xml (gimp_metadata_serialize (metadata));
      result.metadata = xml.get ();
      g_object_unref (metadata);
    }
  return result;
}

read_back
read_image (const std::string &path)
{
  const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, path.c_str (), path.c_str ());
  // GIMP reports a failed load as -1, and the default result with ok false passes that on.
  if (image == -1)
    return read_back {};
  const read_back result = read_loaded (image);
  gimp_image_delete (image);
  return result;
}

// The file's image in GIMP's built-in sRGB.
read_back
read_image_in_srgb (const std::string &path)
{
  const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, path.c_str (), path.c_str ());
  GimpColorProfile *srgb = gimp_color_profile_new_rgb_srgb ();
  // This changes the pixel values and not just the label, so the colours look the same under the
  // new profile. The result is what a format that drops the original profile should give back.
  gimp_image_convert_color_profile (image, srgb, GIMP_COLOR_RENDERING_INTENT_RELATIVE_COLORIMETRIC, TRUE);
  g_object_unref (srgb);
  const read_back result = read_loaded (image);
  gimp_image_delete (image);
  return result;
}

// The largest difference of two pixel arrays in any channel; -1 when their sizes differ.
int
largest_difference (const std::vector<guint8> &a, const std::vector<guint8> &b)
{
  if (a.size () != b.size ())
    return -1;
  int largest = 0;
  // The bytes are widened to int before subtracting, so 3 against 5 gives 2 and does not wrap
  // around.
  for (size_t i = 0; i < a.size (); i++)
    largest = std::max (largest, std::abs (int (a[i]) - int (b[i])));
  return largest;
}

// A PNG with alpha, no pixel fully transparent (whose colour a saver may drop),
// and tagged.png: the same in Adobe RGB with an Exif and an XMP tag.
void
make_modern_inputs (const std::string &plain, const std::string &tagged)
{
  // The brightness of the gradient becomes the alpha channel, from 255 for white down to 51 for
  // gray20, so it stays clear of 0. "png32:" forces 8-bit RGBA.
  convert ({ "-size", "64x48", "-seed", "5", "plasma:red-blue", "(", "-size", "64x48", "gradient:white-gray20", ")",
             "-alpha", "off", "-compose", "copy_opacity", "-composite", "png32:" + plain });
  const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, plain.c_str (), plain.c_str ());
  GimpColorProfile *profile = gimp_color_profile_new_rgb_adobe ();
  // Attaches the profile without converting, so tagged.png has the same pixel numbers as plain.png
  // but they stand for other colours. A saver that ignored the profile would therefore be noticed.
  gimp_image_set_color_profile (image, profile);
  g_object_unref (profile);
  GimpMetadata *metadata = gimp_metadata_deserialize (
    "<?xml version='1.0' encoding='UTF-8'?>\n<metadata>\n"
    "  <tag name=\"Exif.Image.Artist\">Zorv format test</tag>\n"
    "  <tag name=\"Xmp.xmp.CreatorTool\">Zorv format test</tag>\n</metadata>\n");
  gimp_image_set_metadata (image, metadata);
  g_object_unref (metadata);
  // The save call takes one drawable; clipping to the image gives that layer the image's own size.
  const gint32 layer = gimp_image_merge_visible_layers (image, GIMP_CLIP_TO_IMAGE);
  gimp_file_save (GIMP_RUN_NONINTERACTIVE, image, layer, tagged.c_str (), tagged.c_str ());
  gimp_image_delete (image);
}

// One row of the table below: what to save as and what is expected back. The params have to be the
// alternative that belongs to the format, since they replace the settings' own as a whole.
struct modern_case
{
  const char *name;
  gint32 format;
  format_params params;
  int max_difference;         // lossless: the largest channel difference allowed; -1 for lossy
  bool keeps_profile;         // else the image comes back in GIMP's sRGB, with its colours
  bool metadata;              // the saver writes Exif and XMP (GIMP's HEIF and JPEG XL savers write neither)
};

TEST_F (Engine, ModernFormatsKeepSizeAlphaColoursAndLosslessPixels)
{
  const std::string in = work_folder ("modern/in");
  const std::string plain = in + "/plain.png", tagged = in + "/tagged.png";
  make_modern_inputs (plain, tagged);
  const read_back tagged_source = read_image (tagged);
  // These checks make sure that the input really carries alpha, a profile and metadata. Without
  // them, a format that loses any of these could not be judged.
  ASSERT_TRUE (tagged_source.ok && tagged_source.alpha);
  ASSERT_FALSE (tagged_source.profile.empty ());
  ASSERT_NE (tagged_source.metadata.find ("Exif.Image.Artist"), std::string::npos) << tagged_source.metadata;
  const read_back tagged_in_srgb = read_image_in_srgb (tagged);
  const read_back plain_source = read_image (plain);
  ASSERT_TRUE (plain_source.profile.empty ());

  // GIMP's HEIF saver calls its lossless mode "nearly lossless": its RGB to YCbCr
  // and back is off by up to one level.
  const modern_case cases[] = {
    { "webp-lossy", FORMAT_WEBP, webp_params { 2, 0, 60.0f, 80.0f }, -1, true, true },
    { "webp-lossless", FORMAT_WEBP, webp_params { 0, 1, 100.0f, 100.0f }, 0, true, true },
    { "avif-lossy", FORMAT_AVIF, avif_params { { 40, 0 } }, -1, false, false },
    { "avif-lossless", FORMAT_AVIF, avif_params { { 100, 1 } }, 1, false, false },
    { "heif-lossy", FORMAT_HEIF, heif_params { 40, 0 }, -1, false, false },
    { "heif-lossless", FORMAT_HEIF, heif_params { 100, 1 }, 1, false, false },
    { "jxl", FORMAT_JXL, std::monostate {}, 0, false, false },
  };
  // Sizes by format, filled from the plain image alone, so that lossy and lossless saves of the
  // same pixels are compared.
  std::map<gint32, off_t> lossy_size, lossless_size;
  for (const modern_case &c : cases)
    for (const std::string &input : { plain, tagged })
      {
        const bool is_tagged = input == tagged;
        const std::string name = std::string (c.name) + (is_tagged ? " tagged" : " plain");
        zorv_selected_manipulations.clear ();
        change_format_to (c.format).params = c.params;
        // Both inputs share the folder; their outputs differ in base name, so neither gets in the
        // way of the other.
        const std::string out = work_folder (std::string ("modern/") + c.name);
        recording_host host;
        EXPECT_EQ (zorv_run_batch (host, options_for ({ input }, out)), 0) << name;
        const std::string path = out + "/" + (is_tagged ? "tagged." : "plain.") + format_type_string[c.format].extension;
        const read_back back = read_image (path);
        ASSERT_TRUE (back.ok) << name;
        EXPECT_EQ (back.width, plain_source.width) << name;
        EXPECT_EQ (back.height, plain_source.height) << name;
        EXPECT_TRUE (back.alpha) << name;

        // A plain input is compared with itself. A tagged one is compared with its untouched Adobe
        // RGB values where the profile is kept, as for WebP, and otherwise with its sRGB
        // conversion, as for AVIF.
        const read_back &expected = !is_tagged ? plain_source : c.keeps_profile ? tagged_source : tagged_in_srgb;
        if (is_tagged)
          {
            EXPECT_EQ (back.profile, expected.profile) << name;
            if (c.metadata)
              {
                EXPECT_NE (back.metadata.find ("Zorv format test"), std::string::npos) << name << back.metadata;
              }
          }
        const int difference = largest_difference (back.rgba, expected.rgba);
        // A limit of 0 asks for identical pixels and 1 allows for rounding in the colour
        // conversion. Lossy cases must differ by more than 1, so that a nearly lossless save
        // cannot pass for a lossy one.
        if (c.max_difference >= 0)
          EXPECT_LE (difference, c.max_difference) << name;
        else
          EXPECT_GT (difference, 1) << name << " is lossy";
        if (!is_tagged)
          (c.max_difference >= 0 ? lossless_size : lossy_size)[c.format] = file_size (path);
      }
  // Goes through the formats with a lossy row, each of which has a lossless row too. JPEG XL has
  // just the lossless one and is not compared.
  for (const auto &[format, size] : lossy_size)
    EXPECT_LT (size, lossless_size[format]) << format_type_string[format].extension;
}

TEST_F (Engine, ModernFormatsTakeIndexedAndGrayImages)
{
  const std::string in = work_folder ("modern-kinds/in");
  const std::string indexed = in + "/indexed.gif", gray = in + "/gray.png";
  // Sixteen colours in a GIF, which GIMP loads as an indexed image.
  convert ({ "-size", "40x30", "plasma:red-blue", "-colors", "16", indexed });
  convert ({ "-size", "40x30", "plasma:red-blue", "-colorspace", "gray", gray });
  for (gint32 format : { FORMAT_WEBP, FORMAT_AVIF, FORMAT_HEIF, FORMAT_JXL })
    {
      zorv_selected_manipulations.clear ();
      change_format_to (format);
      const std::string extension = format_type_string[format].extension;
      const std::string out = work_folder ("modern-kinds/" + extension);
      recording_host host;
      EXPECT_EQ (zorv_run_batch (host, options_for ({ indexed, gray }, out)), 0) << extension;
      for (const char *name : { "/indexed.", "/gray." })
        {
          const read_back back = read_image (out + name + extension);
          EXPECT_TRUE (back.ok && back.width == 40 && back.height == 30) << name << extension;
          // The indexed input has to be converted on the way. The gray one may come back as gray
          // or as RGB.
          EXPECT_NE (back.type, GIMP_INDEXED) << name << extension;
        }
    }
}

// The defaults stand for a call that returned no counts: -1 cannot be confused with a run that
// processed 0 files.
struct procedure_result
{
  GimpPDBStatusType status = GIMP_PDB_EXECUTION_ERROR;
  gint32 processed = -1, errors = -1;
};

procedure_result
run_batch_procedure (const std::string &set, const std::string &output, const std::vector<std::string> &inputs,
                     gint32 overwrite, gint32 job_index, gint32 job_count, const std::string &report)
{
  // Holds pointers into the strings of inputs, which have to stay alive and unchanged until the
  // call returns.
  std::vector<const gchar *> paths;
  for (const std::string &input : inputs)
    paths.push_back (input.c_str ());
  gint count = 0;
  // Arguments go as pairs of type and value, closed by GIMP_PDB_END, in the order the procedure
  // declares them. The array's length comes just before the array, cast to gint32 because a
  // variable argument list does not convert it.
  GimpParam *values = gimp_run_procedure (
    "plug-in-zorv-batch2", &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE, GIMP_PDB_STRING, set.c_str (),
    GIMP_PDB_STRING, output.c_str (), GIMP_PDB_INT32, static_cast<gint32> (paths.size ()), GIMP_PDB_STRINGARRAY,
    paths.data (), GIMP_PDB_INT32, 0, GIMP_PDB_INT32, 0, GIMP_PDB_INT32, overwrite, GIMP_PDB_INT32, job_index,
    GIMP_PDB_INT32, job_count, GIMP_PDB_INT32, 0, GIMP_PDB_STRING, report.c_str (), GIMP_PDB_STRING, "stamp",
    GIMP_PDB_STRING, "", GIMP_PDB_INT32, 0, GIMP_PDB_STRING, "", GIMP_PDB_END);
  procedure_result result;
  result.status = values[0].data.d_status;
  // The status comes first, and a run adds its two counts even when it ends with errors. A call
  // turned down beforehand gives no such counts, so the -1 defaults stay.
  if (count == 3)
    {
      result.processed = values[1].data.d_int32;
      result.errors = values[2].data.d_int32;
    }
  gimp_destroy_params (values, count);
  return result;
}

// Collects the first field of the lines that parse, in file order. Lines that parse_report_line
// does not accept are left out.
std::vector<std::string>
report_statuses (const std::string &path)
{
  std::vector<std::string> statuses;
  std::ifstream in (path);
  for (std::string line; std::getline (in, line);)
    if (const auto fields = parse_report_line (line))
      statuses.push_back ((*fields)[0]);
  return statuses;
}

TEST (BatchProcedure, ReportsEveryFileAndFailsOnErrors)
{
  const std::string folder = work_folder ("procedure");
  const std::string set = folder + "/stamp.zorv";
  write_text (set, "[RENAME]\npattern=$$-@@\n");
  const std::string good = make_image (folder + "/in", "good.png");
  const std::string bare = make_image (folder + "/in", "bare");
  const std::string report = folder + "/report";

  const procedure_result mixed = run_batch_procedure (set, folder + "/out", { good, bare }, 0, 0, 1, report);
  // One bad file makes the whole call an execution error, yet the counts still come back: 2
  // processed, 1 of them an error.
  EXPECT_EQ (mixed.status, GIMP_PDB_EXECUTION_ERROR);
  EXPECT_EQ (mixed.processed, 2);
  EXPECT_EQ (mixed.errors, 1);
  // A file refused when the run was planned is never started on; its problem
  // line tells the kind, for a window to group it with its like.
  EXPECT_EQ (report_statuses (report),
             (std::vector<std::string> { "begin", "working", "saved", "problem", "refused", "end" }));
  // Reads the report a second time for the fields after the status: the input's path and the
  // number of the problem kind.
  std::ifstream lines (report);
  for (std::string line; std::getline (lines, line);)
    if (const auto fields = parse_report_line (line); fields && (*fields)[0] == "problem")
      {
        EXPECT_EQ ((*fields)[1], bare);
        EXPECT_EQ ((*fields)[2], std::to_string (PROBLEM_NO_EXTENSION));
      }
  // The caller's stamp stands for "@@".
  EXPECT_TRUE (exists (folder + "/out/good-stamp.png"));

  // The output is there already from the first call, and with the bare file left out nothing goes
  // wrong, so the status is success.
  const procedure_result clean = run_batch_procedure (set, folder + "/out", { good }, 1, 0, 1, "");
  EXPECT_EQ (clean.status, GIMP_PDB_SUCCESS);
  EXPECT_EQ (clean.errors, 0);

  // Share 1 of 2 holds the second input alone, the bare one. The report therefore has no "working"
  // or "saved" line, and it starts again from "begin" because the earlier report at this path is
  // replaced.
  const procedure_result share = run_batch_procedure (set, folder + "/share", { good, bare }, 0, 1, 2, report);
  EXPECT_EQ (share.processed, 1);
  EXPECT_EQ (report_statuses (report), (std::vector<std::string> { "begin", "problem", "refused", "end" }));
}

TEST (BatchProcedure, BadCallsAndSetsAreCallingErrors)
{
  const std::string folder = work_folder ("procedure-bad");
  const std::string set = folder + "/plain.zorv";
  write_text (set, "[RENAME]\npattern=$$\n");
  const std::string input = make_image (folder, "a.png");
  const std::string out = folder + "/out";
  // The value 2 is not accepted for overwriting, and the call is turned down as a calling error,
  // not as a run that failed.
  EXPECT_EQ (run_batch_procedure (set, out, { input }, 2, 0, 1, "").status, GIMP_PDB_CALLING_ERROR);
  // Job indexes start at 0, so with a count of 1 the index 1 is out of range.
  EXPECT_EQ (run_batch_procedure (set, out, { input }, 0, 1, 1, "").status, GIMP_PDB_CALLING_ERROR);
  EXPECT_EQ (run_batch_procedure (set, "", { input }, 0, 0, 1, "").status, GIMP_PDB_CALLING_ERROR);

  const std::string foreign = folder + "/foreign.zorv";
  // A section that is no known kind of step makes the whole set unusable.
  write_text (foreign, "[FOREIGN]\nx=1\n");
  const std::string report = folder + "/report";
  EXPECT_EQ (run_batch_procedure (foreign, out, { input }, 0, 0, 1, report).status, GIMP_PDB_CALLING_ERROR);
  // The report holds this one line and no "begin", since the run was not started.
  EXPECT_EQ (report_statuses (report), (std::vector<std::string> { "bad-set" }));
  // Covers the calls above as well: none of them got as far as creating the output folder.
  EXPECT_FALSE (exists (out));
}

} // namespace

namespace {

// An other-procedure step running "file-png-save" with the given compression
// level; image, drawable and the two names are filled in when it runs.
void
add_png_saving_step (gint32 compression)
{
  userdef_settings &settings = zorv_append_manipulation (MANIP_USERDEF)->get<userdef_settings> ();
  settings.procedure = "file-png-save";
  // The twelve types have to stand in the order in which the procedure takes its arguments, as the
  // positions used below count on it.
  const GimpPDBArgType types[] = { GIMP_PDB_INT32, GIMP_PDB_IMAGE, GIMP_PDB_DRAWABLE, GIMP_PDB_STRING,
                                   GIMP_PDB_STRING, GIMP_PDB_INT32, GIMP_PDB_INT32, GIMP_PDB_INT32,
                                   GIMP_PDB_INT32, GIMP_PDB_INT32, GIMP_PDB_INT32, GIMP_PDB_INT32 };
  settings.params = gimp_param_array (G_N_ELEMENTS (types));
  for (size_t i = 0; i < G_N_ELEMENTS (types); i++)
    {
      settings.params[i].type = types[i];
      // Gives each argument a starting value; the run mode, the two strings and the compression
      // level are then set on top of it.
      settings.params[i].data.d_int32 = 0;
    }
  settings.params[0].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
  settings.params.set_string (3, "");
  settings.params.set_string (4, "");
  settings.params[6].data.d_int32 = compression;
}

TEST_F (Engine, SavingProcedureWritesTheDdsNamedOutputItself)
{
  const std::string in = work_folder ("saving/in");
  const std::string photo = make_image (in, "photo.jpg");

  add_png_saving_step (9);
  const std::string out = work_folder ("saving/out");
  recording_host host;
  // There is no format step and the input is a .jpg, yet the output is named photo.dds: a step
  // that saves by itself leads to that name.
  EXPECT_EQ (zorv_run_batch (host, options_for ({ photo }, out)), 0);
  // The procedure's own PNG stands under the name; the plain save did not
  // write over it.
  EXPECT_EQ (read_all (out + "/photo.dds").substr (0, 8), "\x89PNG\r\n\x1a\n");

  // A procedure that refuses its arguments leaves the file to the plain save,
  // which GIMP writes as DDS by the extension.
  zorv_selected_manipulations.clear ();
  // PNG compression levels go from 0 to 9, so the procedure rejects 42 and writes nothing.
  add_png_saving_step (42);
  const std::string fallback = work_folder ("saving/fallback");
  // The rejected step does not count as an error, because the plain save still produces the file.
  EXPECT_EQ (zorv_run_batch (host, options_for ({ photo }, fallback)), 0);
  EXPECT_EQ (read_all (fallback + "/photo.dds").substr (0, 4), "DDS ");

  // With a format step as well, the format wins and the procedure does not run.
  zorv_selected_manipulations.clear ();
  add_png_saving_step (9);
  change_format_to (FORMAT_BMP);
  const std::string chosen = work_folder ("saving/chosen");
  EXPECT_EQ (zorv_run_batch (host, options_for ({ photo }, chosen)), 0);
  // A BMP file begins with "BM", so the content as well as the name comes from the format step.
  EXPECT_EQ (read_all (chosen + "/photo.bmp").substr (0, 2), "BM");
  EXPECT_FALSE (exists (chosen + "/photo.dds"));
}

} // namespace
