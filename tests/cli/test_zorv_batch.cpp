// The zorv-batch command, run as a user would: exit codes, messages, what lands
// in the output folder, and parallel runs writing what a single run writes.
#include <gtest/gtest.h>
#include "crafted-files.hpp"
#include "jobs/call-file.hpp"
#include "jobs/gimp-home.hpp"
#include "imagemagick.hpp"
#include "processes.hpp"
#include "run-tool.hpp"
#include "test-mounts.hpp"
#include "util/output-files.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using processes::all_gone;
using processes::alive;
using processes::descendants_of;
using processes::gimp_consoles_of;

// A path into the build tree, not a name looked up in PATH, so the command still starts in the
// tests that give it a PATH of their own.
const std::string zorv_batch = ZORV_BINARY_DIR "/zorv-batch";

// Outcome of one run. The status is the exit code, or -1 when the program could not be started or
// was ended by a signal. From run_on_terminal both streams come mixed in out, and err stays empty.
struct command_result
{
  int status = -1;
  std::string out, err;
};

const std::string &root ();

// The command line of zorv-batch with args, pointing into args; prefix, when
// given, runs it (say, in a namespace of its own).
std::vector<char *>
command_line (std::vector<std::string> &args, const std::vector<std::string> &prefix = {})
{
  // Called for its effect, not its value. The first call builds test_files, which sets
  // XDG_CACHE_HOME and removes DISPLAY in this process. That has to happen before environment_with
  // copies the environment, or the command would use the user's own cache and display.
  root ();
  // Both inserts go to the front, so the prefix is inserted last to come first: {"-q"} with the
  // prefix {"unshare", "--pid"} becomes unshare --pid zorv-batch -q. The caller's vector is
  // changed for good, and has to stay alive and untouched while the returned pointers are in use.
  args.insert (args.begin (), zorv_batch);
  args.insert (args.begin (), prefix.begin (), prefix.end ());
  return argv_of (args);
}

// This process's environment with the entries ("NAME=value") of extra set.
gchar **
environment_with (const std::vector<std::string> &extra)
{
  gchar **env = g_get_environ ();
  // An entry is split at its first =, so a value may hold more of them. "LC_ALL=" sets the
  // variable to an empty value and doesn't unset it. g_environ_setenv may move the array, hence
  // the assignment back to env; the caller frees the result with g_strfreev.
  for (const std::string &entry : extra)
    env = g_environ_setenv (env, entry.substr (0, entry.find ('=')).c_str (),
                            entry.substr (entry.find ('=') + 1).c_str (), TRUE);
  return env;
}

// Runs argv to its end with extra_env, collecting its exit status and output.
command_result
run_argv (std::vector<char *> &argv, const std::vector<std::string> &extra_env)
{
  gchar **env = environment_with (extra_env);
  gchar *out = nullptr, *err = nullptr;
  gint wait_status = 0;
  command_result result;
  // G_SPAWN_DEFAULT means no search in PATH, so argv[0] has to be the path of a program. If the
  // spawn fails, out and err stay null and result keeps its -1; the strings are built only on
  // success, when both are set.
  if (g_spawn_sync (nullptr, argv.data (), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status, nullptr))
    result = { WIFEXITED (wait_status) ? WEXITSTATUS (wait_status) : -1, out, err };
  g_free (out);
  g_free (err);
  g_strfreev (env);
  return result;
}

// Takes args by value, so command_line can put the program in front of this copy, and a caller can
// pass the same vector to several runs, even from two threads at once.
command_result
run (std::vector<std::string> args, const std::vector<std::string> &extra_env = {},
     const std::vector<std::string> &prefix = {})
{
  std::vector<char *> argv = command_line (args, prefix);
  return run_argv (argv, extra_env);
}

// The files of one test process, removed at its exit. The command keeps its GIMP
// home template in a cache of the build tree, shared by every test process, and
// gets no display, so that it brings its own.
struct test_files
{
  std::string path;
  test_files ()
  {
    std::unique_ptr<gchar, decltype (&g_free)> made (g_dir_make_tmp ("zorv-cli-XXXXXX", nullptr), g_free);
    path = made.get ();
    g_setenv ("XDG_CACHE_HOME", ZORV_BINARY_DIR "/tests/zorv-batch-cache", TRUE);
    g_unsetenv ("DISPLAY");
  }
  // Runs when the static object in root is destroyed, at a normal exit. A forked child must
  // therefore leave through _exit, or it would delete the folder under its parent.
  ~test_files () { fs::remove_all (path); }
};

const std::string &
root ()
{
  // A local static is built at the first call, and once even when several threads get here
  // together, as the tests with std::async can do through run.
  static const test_files files;
  return files.path;
}

// Makes the folder and returns its path. Tests that want to see the command create its output
// folder, or not create it, build the path from root () by hand instead.
std::string
folder (const std::string &name)
{
  const std::string path = root () + "/" + name;
  fs::create_directories (path);
  return path;
}

// A picture of 40 x 30 pixels in the format that the extension in name asks for. Later size
// checks, such as expect_whole_images with 40 and 30, rest on these numbers.
std::string
image (const std::string &dir, const std::string &name, int seed = 1)
{
  fs::create_directories (dir);
  const std::string path = dir + "/" + name;
  convert ({ "-size", "40x30", "plasma:red-blue", "-seed", std::to_string (seed), path });
  return path;
}

// Writes a set into the one folder that this process's sets share; a second call with the same
// name replaces the first text. The stream is a temporary, closed at the end of its statement, so
// the text is in the file before a command reads it.
std::string
set_file (const std::string &name, const std::string &text)
{
  const std::string path = folder ("sets") + "/" + name;
  std::ofstream (path) << text;
  return path;
}

// $$ stands for the input's stem and ## for its number, so a first input c.png becomes c_1.png;
// format 4 saves it as PNG. One watch test uses only the text from [CHANGEFORMAT] on, to leave the
// renaming out, so that section has to stay the last one.
const char png_set[] = "[RENAME]\npattern=$$_##\n\n[CHANGEFORMAT]\nformat=4\ninterlace=false\ncompression=6\n"
                       "savebgc=false\nsavegamma=false\nsaveoff=false\nsavephys=false\nsavetime=false\n"
                       "savecomm=false\nsavetrans=false\n";

// Every regular file below root, by relative path, with its bytes.
std::map<std::string, std::string>
tree (const std::string &root)
{
  // A folder that doesn't exist gives an empty map, because the iterator would throw on it. The
  // map is sorted by name, so expected lists have to be in byte order, capitals before small
  // letters, and don't depend on the order of the file system.
  std::map<std::string, std::string> files;
  if (!fs::exists (root))
    return files;
  // The iterator doesn't go into folders that are symbolic links, so what lies behind such a link
  // isn't listed here.
  for (const auto &entry : fs::recursive_directory_iterator (root))
    if (entry.is_regular_file ())
      {
        std::ifstream in (entry.path (), std::ios::binary);
        files[fs::relative (entry.path (), root).string ()]
          = std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char> ());
      }
  return files;
}

std::vector<std::string>
file_names (const std::map<std::string, std::string> &files)
{
  std::vector<std::string> names;
  for (const auto &[name, bytes] : files)
    names.push_back (name);
  return names;
}

// The decoded pixels of an image file, row by row, as the toolkit's loader reads them.
std::string
pixels_of (const std::string &path)
{
  // A file that can't be decoded gives an empty string, so two such files compare equal. Where two
  // folders are compared, the names and the summary are therefore checked as well.
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file (path.c_str (), nullptr);
  if (!pixbuf)
    return "";
  std::string pixels;
  // Rows in memory may be padded up to the rowstride, and the padding has no defined content, so
  // the copy takes width x channels bytes of each row. The loader gives 8 bits a channel: 20 x 10
  // pixels in RGB make 10 rows of 60 bytes, 600 in all.
  const int row = gdk_pixbuf_get_width (pixbuf) * gdk_pixbuf_get_n_channels (pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height (pixbuf); y++)
    pixels.append (reinterpret_cast<const char *> (gdk_pixbuf_get_pixels (pixbuf)) + y * gdk_pixbuf_get_rowstride (pixbuf),
                   row);
  g_object_unref (pixbuf);
  return pixels;
}

std::string
last_line (const std::string &text)
{
  // Trailing line ends are skipped first. For "a\nb\n" end is 2 and start is 1, which gives one
  // character from position 2, "b"; with no line end before it the text is taken from 0. Text that
  // is empty or holds nothing but line ends gives "".
  const size_t end = text.find_last_not_of ('\n');
  if (end == std::string::npos)
    return "";
  const size_t start = text.rfind ('\n', end);
  return text.substr (start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

bool
contains (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

TEST (ZorvBatch, HelpAndVersion)
{
  const command_result help = run ({ "--help" });
  EXPECT_EQ (help.status, 0);
  EXPECT_TRUE (contains (help.out, "Usage: zorv-batch [OPTIONS] SETFILE INPUT..."));
  EXPECT_TRUE (contains (help.out, "--overwrite=WHEN"));
  // The help is filled to its width: its words, whatever line they are on.
  std::string words;
  // Runs of blanks and line ends become one blank, and those at the start are dropped, so
  // "--shard" at the end of a line and "I/N" on the next are found as "--shard I/N".
  for (const char c : help.out)
    if (c != ' ' && c != '\n')
      words += c;
    else if (!words.empty () && words.back () != ' ')
      words += ' ';
  for (const char *text : { "--shard I/N", "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT", "$JOB_COMPLETION_INDEX",
                            "--datetime TEXT", ".webp, .avif, .heif/.heic, .jxl, .svg and .xcf files" })
    EXPECT_TRUE (contains (words, text)) << text;
  const command_result version = run ({ "--version" });
  EXPECT_EQ (version.status, 0);
  EXPECT_EQ (version.out, "zorv-batch 1.18\n");
}

TEST (ZorvBatch, BadArgumentsExitWithTwoBeforeAnyWork)
{
  const std::string in = image (folder ("bad/in"), "a.png");
  const std::string set = set_file ("bad.zorv", png_set);
  // The output folder is named but not made: that it is still absent after the loop shows that
  // none of the runs got as far as writing.
  const std::string out = root () + "/bad/out";
  const std::string not_a_folder = set;
  struct bad_case
  {
    const char *name;
    std::vector<std::string> args;
    const char *message;
  };
  // Shards count from 0, so 3/3 is one past the last of three. The set of the stamped case uses
  // @@, which puts a stamp into the names; separate shards have to agree on it, hence the demand
  // for --datetime.
  const bad_case cases[] = {
    { "no output folder", { set, in }, "output folder is required" },
    { "no input", { "-o", out, set }, "at least one input" },
    { "unknown overwrite policy", { "-o", out, "--overwrite=sometimes", set, in }, "never or always" },
    { "zero jobs", { "-o", out, "-j", "0", set, in }, "--jobs" },
    { "jobs not a number", { "-o", out, "-j", "many", set, in }, "--jobs" },
    { "shard index past the count", { "-o", out, "--shard", "3/3", set, in }, "--shard takes I/N" },
    { "shard without a count", { "-o", out, "--shard", "1", set, in }, "--shard takes I/N" },
    { "shard of no shards", { "-o", out, "--shard", "0/0", set, in }, "--shard takes I/N" },
    { "empty stamp", { "-o", out, "--datetime", "", set, in }, "--datetime" },
    { "shards of a stamped set without a stamp",
      { "-o", out, "--shard", "0/2", set_file ("stamped.zorv", "[RENAME]\npattern=$$-@@\n"), in },
      "same --datetime" },
    { "unknown option", { "-o", out, "--frobnicate", set, in }, "unrecognized option" },
    { "missing input", { "-o", out, set, in + ".missing" }, "no such file or folder" },
    { "missing set file", { "-o", out, set + ".missing", in }, "can't read the set file" },
    { "output is a file", { "-o", not_a_folder, set, in }, "is not a folder" },
  };
  for (const bad_case &c : cases)
    {
      const command_result result = run (c.args);
      EXPECT_EQ (result.status, 2) << c.name;
      EXPECT_TRUE (contains (result.err, c.message)) << c.name << ": " << result.err;
    }
  EXPECT_FALSE (fs::exists (out));
}

TEST (ZorvBatch, SetWithoutStepsAndMissingGimpExitWithTwo)
{
  const std::string in = image (folder ("nostep/in"), "a.png");
  const std::string out = root () + "/nostep/out";
  const command_result empty = run ({ "-o", out, set_file ("foreign.zorv", "[FOREIGN]\nx=1\n"), in });
  EXPECT_EQ (empty.status, 2) << empty.out << empty.err;
  EXPECT_TRUE (contains (empty.err, "holds no step")) << empty.err;

  // The command is started by its path, so the PATH of this run hides GIMP from it without hiding
  // the command.
  const command_result no_gimp = run ({ "-o", out, set_file ("png.zorv", png_set), in }, { "PATH=/nonexistent" });
  EXPECT_EQ (no_gimp.status, 2);
  EXPECT_TRUE (contains (no_gimp.err, "GIMP")) << no_gimp.err;
}

TEST (ZorvBatch, ExitStatusFollowsRefusalsAndTheSummaryIsLast)
{
  const std::string in = folder ("status/in");
  image (in, "a.png", 1);
  image (in, "b.png", 2);
  // A copy of a PNG under a name without extension. The set has no [CHANGEFORMAT], so nothing
  // tells in which format to save it, and it is refused.
  const std::string bare = in + "/noext";
  fs::copy_file (in + "/a.png", bare);
  const std::string set = set_file ("rename.zorv", "[RENAME]\npattern=$$-x\n");
  const std::string out = root () + "/status/out";

  const command_result good = run ({ "-o", out, set, in + "/a.png", in + "/b.png" });
  EXPECT_EQ (good.status, 0) << good.out << good.err;
  EXPECT_EQ (last_line (good.out), "End: 2 files saved, 0 skipped (the output exists), 0 refused, 0 failed.");
  EXPECT_TRUE (fs::exists (out + "/a-x.png") && fs::exists (out + "/b-x.png"));

  // The existing outputs are skipped (never is the default): still success.
  const command_result again = run ({ "-q", "-o", out, set, in + "/a.png", bare });
  EXPECT_EQ (again.status, 1) << again.out << again.err;
  EXPECT_TRUE (contains (again.err, "\"noext\": input file has no extension")) << again.err;
  EXPECT_EQ (last_line (again.out), "End: 0 files saved, 1 skipped (the output exists), 1 refused, 0 failed.");
  EXPECT_EQ (again.out, last_line (again.out) + "\n") << "quiet prints only the summary, the problems on stderr";
  EXPECT_FALSE (contains (again.err, "Working on file")) << again.err;
}

// What the command writes to a terminal of 120 columns, and its exit status.
command_result
run_on_terminal (std::vector<std::string> args)
{
  std::vector<char *> argv = command_line (args);
  winsize size {};
  size.ws_row = 24;
  size.ws_col = 120;
  int terminal = -1;
  // The child gets the terminal as its stdin, stdout and stderr, so the bar and the messages
  // arrive in one stream in result.out. The size is given at creation, before the command can ask
  // for it.
  const pid_t pid = forkpty (&terminal, nullptr, nullptr, &size);
  if (pid == 0)
    {
      // After the fork the child holds a copy of this process's static objects. _exit leaves
      // without running their destructors, one of which would remove the test folder; 127 is what
      // a shell reports for a command not found.
      execv (argv[0], argv.data ());
      _exit (127);
    }
  command_result result;
  if (pid < 0)
    return result;
  char buffer[4096];
  // The terminal is read to its end before the wait, because a child whose output nobody takes
  // would block. On Linux the end shows as an error (EIO) once the last user of the terminal is
  // gone, so the loop stops on -1 as on 0.
  for (ssize_t length; (length = read (terminal, buffer, sizeof buffer)) > 0;)
    result.out.append (buffer, static_cast<size_t> (length));
  close (terminal);
  int wait_status = 0;
  waitpid (pid, &wait_status, 0);
  result.status = WIFEXITED (wait_status) ? WEXITSTATUS (wait_status) : -1;
  return result;
}

// On a terminal the bar counts the files and names the one GIMP works on, as
// the GIMPs' reports tell them.
TEST (ZorvBatch, TheBarOnATerminalFollowsTheFiles)
{
  const std::string in = folder ("bar/in");
  const std::vector<std::string> inputs = { image (in, "first.png", 1), image (in, "second.png", 2) };
  // One of two files done is drawn as 1/2 and 50%. The names are looked for with ESC[K behind
  // them, which clears the rest of the line, so that a short name leaves nothing of a longer one
  // standing.
  const command_result result
    = run_on_terminal ({ "-j", "2", "-o", root () + "/bar/out", set_file ("bar.zorv", png_set), inputs[0],
                         inputs[1] });
  EXPECT_EQ (result.status, 0) << result.out;
  // After the first file: half done, and a time left worked out from it.
  for (const char *drawn : { "] 0/2   0%  ", "] 1/2  50%  0:", " left  ", "[####################] 2/2 100%  ",
                             "first.png\033[K", "second.png\033[K" })
    EXPECT_TRUE (contains (result.out, drawn)) << drawn << " in " << result.out;
  EXPECT_TRUE (contains (result.out, "\r\033[KEnd: 2 files saved, 0 skipped (the output exists), 0 refused, 0 failed."))
    << result.out;
  EXPECT_FALSE (contains (result.out, "Working on file")) << "the bar replaces the console";
}

TEST (ZorvBatch, OverwriteAlwaysKeepsDates)
{
  const std::string in = image (folder ("dates/in"), "a.png");
  const std::string out = folder ("dates/out");
  // An existing file with a known content and an old date. The date is set after the text, since
  // writing would set it again.
  std::ofstream (out + "/a.png") << "older";
  // Dates are kept to the second.
  const auto old_time
    = std::chrono::floor<std::chrono::seconds> (fs::file_time_type::clock::now () - std::chrono::hours (24 * 400));
  fs::last_write_time (out + "/a.png", old_time);
  const std::string set = set_file ("keep.zorv", "[RENAME]\npattern=$$\n");

  const command_result result = run ({ "-q", "--overwrite=always", "--keep-dates", "-o", out, set, in });
  EXPECT_EQ (result.status, 0) << result.out << result.err;
  // The content must change, which shows that the file was written again, while its date must be
  // the one set above. The comparison is exact, so a fraction of a second in old_time would make
  // it fail.
  EXPECT_NE (tree (out)["a.png"], "older");
  EXPECT_EQ (fs::last_write_time (out + "/a.png"), old_time);
}

TEST (ZorvBatch, DryRunWritesNothing)
{
  const std::string in = folder ("dry/in");
  image (in, "a.png");
  image (in + "/sub", "b.png");
  const std::string out = root () + "/dry/out";
  const command_result result
    = run ({ "-n", "-r", "--keep-hierarchy", "-o", out, set_file ("png.zorv", png_set), in });
  EXPECT_EQ (result.status, 0) << result.out << result.err;
  EXPECT_FALSE (fs::exists (out));
  EXPECT_TRUE (contains (result.out, in + "/sub/b.png -> " + out + "/sub/b_")) << result.out;
  EXPECT_TRUE (contains (result.out, "would save")) << result.out;
  EXPECT_EQ (last_line (result.out), "End of the dry run (nothing written): would save 2 files, would skip 0 (the "
                                     "output exists), 0 refused, 0 failed.");
}

TEST (ZorvBatch, FoldersAreScannedByTheFolderRules)
{
  // photo.JPG is taken in spite of its capitals, while icon.ico, picture.tga and the file without
  // extension are passed over by the scan. inner.png lies one level down and is found with -r.
  const std::string in = folder ("scan/in");
  image (in, "photo.JPG");
  image (in, "icon.ico");
  image (in, "picture.tga");
  image (in + "/deeper", "inner.png");
  std::ofstream (in + "/readme") << "text";
  const std::string set = set_file ("plain.zorv", "[RENAME]\npattern=$$\n");

  const std::string flat = root () + "/scan/flat";
  EXPECT_EQ (run ({ "-q", "-o", flat, set, in }).status, 0);
  EXPECT_EQ (file_names (tree (flat)), (std::vector<std::string> { "photo.JPG" }));

  const std::string deep = root () + "/scan/deep";
  EXPECT_EQ (run ({ "-q", "-r", "--keep-hierarchy", "-o", deep, set, in }).status, 0);
  // With a folder as the only input, the kept hierarchy starts inside it: deeper/inner.png,
  // without the name of the input folder.
  EXPECT_EQ (tree (deep).count ("deeper/inner.png"), 1u);
}

TEST (ZorvBatch, ParallelJobsWriteWhatOneJobWrites)
{
  const std::string in = folder ("parallel/in");
  for (int i = 1; i <= 4; i++)
    image (in, "top" + std::to_string (i) + ".png", i);
  for (int i = 1; i <= 3; i++)
    image (in + "/a/b", "deep" + std::to_string (i) + ".png", 10 + i);
  // Two inputs with one output name: the later one is refused in either run.
  fs::copy_file (in + "/top1.png", in + "/a/b/deep1.PNG");
  // Format 4 gives both deep1.png and deep1.PNG the output name deep1.png. Of 4 + 3 + 1 = 8 inputs
  // that leaves 7 files saved and 1 refused, and the refusal makes the status 1 in both runs.
  const std::string set = set_file ("parallel.zorv", "[CHANGEFORMAT]\nformat=4\ncompression=6\nsavetime=false\n");

  const std::string one = root () + "/parallel/one";
  const std::string three = root () + "/parallel/three";
  const command_result serial = run ({ "-q", "-r", "--keep-hierarchy", "-o", one, set, in });
  const command_result parallel = run ({ "-q", "-r", "--keep-hierarchy", "-j", "3", "-o", three, set, in });
  EXPECT_EQ (serial.status, 1) << serial.out << serial.err;
  EXPECT_EQ (parallel.status, 1) << parallel.out << parallel.err;
  EXPECT_EQ (last_line (serial.out), "End: 7 files saved, 0 skipped (the output exists), 1 refused, 0 failed.");
  EXPECT_EQ (last_line (parallel.out), last_line (serial.out));
  // The same files with the same pixels; the metadata GIMP writes carries the
  // time of the save, so the bytes may differ.
  const auto serial_tree = tree (one);
  EXPECT_EQ (serial_tree.size (), 7u);
  EXPECT_EQ (file_names (serial_tree), file_names (tree (three)));
  for (const auto &[name, bytes] : serial_tree)
    EXPECT_EQ (pixels_of (one + "/" + name), pixels_of (three + "/" + name)) << name;
  for (const command_result *result : { &serial, &parallel })
    EXPECT_TRUE (contains (result->err, "is already the output of")
                 && contains (result->err, in + "/a/b/deep1.png") && contains (result->err, in + "/a/b/deep1.PNG"))
      << result->err;
}

TEST (ZorvBatch, NumberedNamesFollowTheWholeListInParallel)
{
  const std::string in = folder ("numbered/in");
  // The inputs go in as c, a, b and are numbered in that order: c_1, a_2, b_3. With two GIMPs the
  // number therefore has to come from the place in the whole list, not from a count that one GIMP
  // keeps. The expected names are sorted as tree sorts them.
  std::vector<std::string> args = { "-q", "-j", "2", "-o", root () + "/numbered/out",
                                    set_file ("numbered.zorv", png_set) };
  for (const char *name : { "c.png", "a.png", "b.png" })
    args.push_back (image (in, name));
  EXPECT_EQ (run (args).status, 0);
  EXPECT_EQ (file_names (tree (root () + "/numbered/out")),
             (std::vector<std::string> { "a_2.png", "b_3.png", "c_1.png" }));
}

// The counts of a summary line, -1 each when the last line is none.
struct summary_line_counts
{
  int saved = -1, skipped = -1, refused = -1, failed = -1;
};

// The regex has to match the line whole, so a summary with "; 1 warning" added, or that of a dry
// run, also gives -1s. Tests that expect warnings compare the line as text instead.
summary_line_counts
summary_of (const std::string &output)
{
  std::smatch counts;
  // The match results point into line, so it is kept in a variable that lives as long as they do.
  const std::string line = last_line (output);
  if (!std::regex_match (line, counts,
                         std::regex (R"(End: (\d+) files? saved, (\d+) skipped \(the output exists\), (\d+) refused, )"
                                     R"((\d+) failed\.)")))
    return {};
  const auto count = [&] (int i) { return std::stoi (counts[i].str ()); };
  return { count (1), count (2), count (3), count (4) };
}

// The files a summary line counts, and how many of them were refused or failed.
std::pair<int, int>
summary_counts (const std::string &output)
{
  // 7 saved, 0 skipped, 1 refused and 0 failed come out as (8, 1). Two -1s mean that no summary
  // was found, which no true count can equal.
  const summary_line_counts counts = summary_of (output);
  if (counts.saved < 0)
    return { -1, -1 };
  return { counts.saved + counts.skipped + counts.refused + counts.failed, counts.refused + counts.failed };
}

TEST (ZorvBatch, ShardsTogetherWriteWhatOneRunWrites)
{
  const std::string in = folder ("shards/in");
  for (int i = 1; i <= 4; i++)
    image (in, "top" + std::to_string (i) + ".png", i);
  for (int i = 1; i <= 3; i++)
    image (in + "/a/b", "deep" + std::to_string (i) + ".png", 10 + i);
  // The pattern numbers the files, so deep1.PNG and deep1.png get names of their own, deep1_1.PNG
  // and deep1_2.png, and don't clash.
  fs::copy_file (in + "/top1.png", in + "/a/b/deep1.PNG");
  // The last input, given by itself, has no extension: refused by one shard only.
  const std::string bare = root () + "/shards/noext";
  fs::copy_file (in + "/top2.png", bare);
  const std::string set = set_file ("shards.zorv", "[RENAME]\npattern=$$_##\n");

  const std::string whole = root () + "/shards/whole";
  const command_result one = run ({ "-q", "-r", "--keep-hierarchy", "-o", whole, set, in, bare });
  EXPECT_EQ (one.status, 1) << one.out << one.err;
  EXPECT_EQ (summary_counts (one.out), std::make_pair (9, 1)) << one.out;
  // Folders are numbered in name order, whatever order the file system lists them in.
  const auto whole_tree = tree (whole);
  // The second input lies beside the folder in, so the kept paths start with in/. The numbers
  // follow the sorted list: deep1.PNG stands ahead of deep1.png, as capitals sort first, and the
  // files of a/b ahead of top1.
  EXPECT_EQ (file_names (whole_tree),
             (std::vector<std::string> { "in/a/b/deep1_1.PNG", "in/a/b/deep1_2.png", "in/a/b/deep2_3.png",
                                         "in/a/b/deep3_4.png", "in/top1_5.png", "in/top2_6.png", "in/top3_7.png",
                                         "in/top4_8.png" }));

  // Three shards at once into one folder, as on three machines; one runs two GIMPs.
  const std::string shared = root () + "/shards/shared";
  std::vector<std::future<command_result>> running;
  // i is captured by value, as the loop goes on while the thread starts. The rest is captured by
  // reference, which holds because a future made by std::async waits for its thread when it is
  // destroyed, and running is destroyed before the strings it was given.
  for (int i = 0; i < 3; i++)
    running.push_back (std::async (std::launch::async, [&, i] {
      std::vector<std::string> args = { "-r", "--keep-hierarchy", "--shard", std::to_string (i) + "/3", "-o", shared,
                                        set, in, bare };
      if (i == 1)
        args.insert (args.begin (), { "-j", "2" });
      // Quiet, a shard still prints the line that proves the list the same.
      if (i == 2)
        args.insert (args.begin (), "-q");
      return run (args);
    }));
  int files = 0, errors = 0, refusals = 0;
  std::set<std::string> fingerprints;
  for (std::future<command_result> &shard : running)
    {
      const command_result result = shard.get ();
      EXPECT_TRUE (result.status == 0 || result.status == 1) << result.out << result.err;
      const auto [shard_files, shard_errors] = summary_counts (result.out);
      EXPECT_EQ (shard_files, 3) << result.out;
      files += shard_files;
      errors += shard_errors;
      refusals += contains (result.err, "\"noext\": input file has no extension");
      const size_t at = result.out.find ("(input list ");
      ASSERT_NE (at, std::string::npos) << result.out;
      // These are the 12 characters of "(input list " and the 13 after them. Each shard works out
      // the list by itself; one entry in the set at the end means that the three saw the same
      // list.
      fingerprints.insert (result.out.substr (at, 25));
    }
  EXPECT_EQ (files, 9);
  EXPECT_EQ (errors, 1);
  EXPECT_EQ (refusals, 1);
  EXPECT_EQ (fingerprints.size (), 1u);
  EXPECT_EQ (file_names (tree (shared)), file_names (whole_tree));
  for (const auto &[name, bytes] : whole_tree)
    EXPECT_EQ (pixels_of (shared + "/" + name), pixels_of (whole + "/" + name)) << name;
}

TEST (ZorvBatch, ShardsShareOneStampAndDryRunsPlanTheirShare)
{
  const std::string in = folder ("stamp/in");
  const std::string a = image (in, "a.png", 1), b = image (in, "b.png", 2);
  const std::string set = set_file ("stamp.zorv", "[RENAME]\npattern=$$-@@\n");
  const std::string out = root () + "/stamp/out";
  const command_result second = run ({ "-q", "--shard", "1/2", "--datetime", "batch-7", "-o", out, set, a, b });
  EXPECT_EQ (second.status, 0) << second.out << second.err;
  EXPECT_EQ (file_names (tree (out)), (std::vector<std::string> { "b-batch-7.png" }));

  // The plan for shard 0 into the same folder: a alone is listed. b, whose output already stands
  // there, isn't even told as skipped, because it belongs to the other shard.
  const command_result plan = run ({ "-n", "--shard", "0/2", "--datetime", "batch-7", "-o", out, set, a, b });
  EXPECT_EQ (plan.status, 0) << plan.out << plan.err;
  EXPECT_TRUE (contains (plan.out, a + " -> " + out + "/a-batch-7.png: would save")) << plan.out;
  EXPECT_FALSE (contains (plan.out, b + " -> ")) << plan.out;
  EXPECT_TRUE (g_str_has_prefix (last_line (plan.out).c_str (), "End of the dry run (nothing written): would save 1 "
                                                                 "file, would skip 0"))
    << plan.out;

  // A shard with no input of its own has nothing to do.
  const command_result idle = run ({ "--shard", "4/5", "--datetime", "batch-7", "-o", out, set, a, b });
  EXPECT_EQ (idle.status, 0) << idle.out << idle.err;
  // Five shards for two inputs leave at least three of them empty. Such a shard still ends with 0
  // and a summary of zeros, which a batch system takes for success.
  EXPECT_EQ (summary_counts (idle.out), std::make_pair (0, 0)) << idle.out;
}

TEST (ZorvBatch, TgaIsWrittenWithoutAUserDisplay)
{
  // The runs below get no DISPLAY (see test_files), so the display that saving needs has to be
  // brought by the command itself; without Xvfb there is none to bring.
  std::unique_ptr<gchar, decltype (&g_free)> xvfb (g_find_program_in_path ("Xvfb"), g_free);
  if (!xvfb)
    GTEST_SKIP () << "Xvfb is not installed";
  const std::string in = folder ("tga/in");
  // Large flat areas make long runs, so the run-length coded file is bound to be smaller; a noisy
  // picture would not show which setting was used.
  convert ({ "-size", "64x64", "xc:white", "-fill", "black", "-draw", "rectangle 8,8 40,40", in + "/flat.png" });
  std::map<bool, std::uintmax_t> sizes;
  for (bool rle : { false, true })
    {
      const std::string out = root () + "/tga/out" + (rle ? "-rle" : "");
      const std::string set = set_file (rle ? "rle.zorv" : "raw.zorv", std::string ("[CHANGEFORMAT]\nformat=5\nrle=")
                                                                          + (rle ? "true" : "false") + "\norigin=0\n");
      const command_result result = run ({ "-q", "-o", out, set, in + "/flat.png" });
      EXPECT_EQ (result.status, 0) << result.out << result.err;
      ASSERT_TRUE (fs::exists (out + "/flat.tga"));
      sizes[rle] = fs::file_size (out + "/flat.tga");
    }
  EXPECT_LT (sizes[true], sizes[false]);
}

// A shell command line, with text on its standard input.
command_result
run_in_shell (const std::string &script, const std::vector<std::string> &extra_env = {})
{
  root ();
  std::vector<std::string> args = { "/bin/sh", "-c", script };
  std::vector<char *> argv = argv_of (args);
  return run_argv (argv, extra_env);
}

std::string
file_text (const std::string &path)
{
  // A missing file reads as an empty string, so a test for an exact text also fails when the file
  // isn't there.
  std::ifstream in (path, std::ios::binary);
  return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char> ());
}

// The run of a user who keeps the problems apart (2>problems.log) and a report
// of every input, from GIMPs side by side.
TEST (ZorvBatch, ProblemsGoToStderrAndTheReportHoldsEveryInputInOrder)
{
  const std::string in = folder ("report/in");
  const std::string a = image (in, "a.png", 1), b = image (in, "b.png", 2), c = image (in, "c.png", 3);
  const std::string bare = in + "/noext";
  fs::copy_file (a, bare);
  const std::string fifo = in + "/fifo.png";
  // Nobody writes to this FIFO, and an ordinary open for reading would wait for a writer, so it
  // has to be refused by its type.
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  const std::string out = folder ("report/out");
  std::ofstream (out + "/b-x.png") << "older";
  const std::string set = set_file ("report.zorv", "[RENAME]\npattern=$$-x\n");
  const std::string report = root () + "/report/run.tsv";

  const command_result result = run ({ "-j", "2", "--report", report, "-o", out, set, a, bare, fifo, b, c });
  EXPECT_EQ (result.status, 1) << result.out << result.err;
  // The whole of stderr is compared. The FIFO is named first although noext stands ahead of it in
  // the arguments, whereas the report below keeps the order of the arguments.
  EXPECT_EQ (result.err, "Can't pass \"" + fifo + "\" to GIMP: it is no regular file (a FIFO, a device or a socket).\n"
                         "Can't save image \"noext\": input file has no extension.\nYou can solve this error by adding "
                         "a \"Change format or compression\" step\n");
  for (const std::string &line : { a + " -> " + out + "/a-x.png: saved", b + " -> " + out + "/b-x.png: skipped (the "
                                   "output exists)", c + " -> " + out + "/c-x.png: saved" })
    EXPECT_TRUE (contains (result.out, line + "\n")) << line << " in " << result.out;
  EXPECT_EQ (last_line (result.out), "End: 2 files saved, 1 skipped (the output exists), 2 refused, 0 failed.");
  // One line for an input: result, input, output and message, parted by tabs. Fields that don't
  // apply stay empty but keep their tabs. A line end inside a message is written as a backslash
  // and an n, so that the input still takes one line.
  EXPECT_EQ (file_text (report),
             "saved\t" + a + "\t" + out + "/a-x.png\t\n"
             "refused\t" + bare + "\t\tCan't save image \"noext\": input file has no extension.\\nYou can solve this "
             "error by adding a \"Change format or compression\" step\n"
             "refused\t" + fifo + "\t\tCan't pass \"" + fifo + "\" to GIMP: it is no regular file (a FIFO, a device or "
             "a socket).\n"
             "skipped\t" + b + "\t" + out + "/b-x.png\tThe output file exists already.\n"
             "saved\t" + c + "\t" + out + "/c-x.png\t\n");
  EXPECT_EQ (file_text (out + "/b-x.png"), "older");

  // The report on stdout, and a dry run: the progress makes way to stderr.
  const command_result dry = run ({ "-n", "--report", "-", "-o", root () + "/report/elsewhere", set, a, bare });
  EXPECT_EQ (dry.status, 1) << dry.out << dry.err;
  // stdout is compared whole and may hold the report alone: the progress and the summary have to
  // be on stderr, or a program reading the report would trip over them.
  EXPECT_EQ (dry.out, "would-save\t" + a + "\t" + root () + "/report/elsewhere/a-x.png\t\n"
                      "refused\t" + bare + "\t\tCan't save image \"noext\": input file has no extension.\\nYou can "
                      "solve this error by adding a \"Change format or compression\" step\n");
  EXPECT_TRUE (contains (dry.err, a + " -> " + root () + "/report/elsewhere/a-x.png: would save\n")) << dry.err;
  EXPECT_EQ (last_line (dry.err), "End of the dry run (nothing written): would save 1 file, would skip 0 (the output "
                                  "exists), 1 refused, 0 failed.");

  // A report that would overwrite an input is refused before any work.
  const command_result onto_input = run ({ "--report", a, "-o", out, set, a });
  EXPECT_EQ (onto_input.status, 2);
  EXPECT_TRUE (contains (onto_input.err, "is an input; it would be overwritten")) << onto_input.err;
  // a still decodes, so the report was not opened for writing on it; opening alone would have
  // emptied the file.
  EXPECT_EQ (pixels_of (a).empty (), false);

  // Nor one onto an input list, or onto the set file, even when no image is found.
  const std::string no_image = folder ("report/no-image");
  const std::string list = root () + "/report/list.txt";
  const std::string list_text = a + "\n";
  std::ofstream (list) << list_text;
  const std::string set_text = file_text (set);
  // kept is the file the report is aimed at, text its content before the run, and refusal the
  // words that tell the two cases apart. The second case has a folder without images as its input,
  // so the check can't wait for a file to work on.
  const struct
  {
    std::vector<std::string> args;
    std::string kept, text, refusal;
  } onto_own_files[] = {
    { { "--report", list, "--files-from", list, "-o", out, set }, list, list_text, "is an input list" },
    { { "--report", set, "-o", out, set, no_image }, set, set_text, "is the set file" },
  };
  for (const auto &ask : onto_own_files)
    {
      const command_result refused = run (ask.args);
      EXPECT_EQ (refused.status, 2) << ask.refusal << ": " << refused.out << refused.err;
      EXPECT_TRUE (contains (refused.err, ask.refusal + "; it would be overwritten")) << refused.err;
      EXPECT_EQ (file_text (ask.kept), ask.text) << ask.kept;
    }
}

TEST (ZorvBatch, NoImageInTheInputsIsAWarning)
{
  const std::string empty = folder ("no-image/in");
  std::ofstream (empty + "/notes.txt") << "text";
  image (empty + "/deeper", "inner.png");
  const command_result result = run ({ "-o", root () + "/no-image/out", set_file ("png.zorv", png_set), empty });
  EXPECT_EQ (result.status, 1) << result.out << result.err;
  EXPECT_TRUE (contains (result.err, "No image found in the inputs")) << result.err;
  EXPECT_TRUE (contains (result.err, "-r scans too")) << result.err;
  EXPECT_EQ (last_line (result.out), "End: 0 files saved, 0 skipped (the output exists), 0 refused, 0 failed; 1 "
                                     "warning.");
  EXPECT_FALSE (fs::exists (root () + "/no-image/out"));
}

TEST (ZorvBatch, InputsComeFromListsAndArguments)
{
  const std::string in = folder ("lists/in");
  const std::string a = image (in, "a.png", 1), b = image (in, "with space.png", 2);
  const std::string line_break = image (in, "two\nlines.png", 3);
  const std::string inner = image (in + "/sub", "inner.png", 4);
  const std::string list = root () + "/lists/list.txt";
  std::ofstream (list) << b << "\n\n" << in + "/sub" << "\n";
  const std::string set = set_file ("plain.zorv", "[RENAME]\npattern=$$\n");

  // Lines from a file, after an argument.
  const std::string by_lines = root () + "/lists/by-lines";
  const command_result lines = run ({ "-q", "--report", "-", "--files-from", list, "-o", by_lines, set, a });
  EXPECT_EQ (lines.status, 0) << lines.out << lines.err;
  EXPECT_EQ (lines.out, "saved\t" + a + "\t" + by_lines + "/a.png\t\nsaved\t" + b + "\t" + by_lines
                        + "/with space.png\t\nsaved\t" + inner + "\t" + by_lines + "/inner.png\t\n");

  // NUL-separated names from standard input, a newline in one of them.
  const std::string by_nul = root () + "/lists/by-nul";
  // find gives names in no set order, so the test compares sorted names alone. -maxdepth 1 keeps
  // inner.png out. The paths stand between single quotes because the shell would split or expand
  // them otherwise.
  const command_result nul = run_in_shell ("find '" + in + "' -maxdepth 1 -name '*.png' -print0 | '" + zorv_batch
                                           + "' -q -0 --files-from - -o '" + by_nul + "' '" + set + "'");
  EXPECT_EQ (nul.status, 0) << nul.out << nul.err;
  EXPECT_EQ (file_names (tree (by_nul)), (std::vector<std::string> { "a.png", "two\nlines.png", "with space.png" }));

  const command_result missing = run ({ "--files-from", list + ".missing", "-o", by_nul, set });
  EXPECT_EQ (missing.status, 2);
  EXPECT_TRUE (contains (missing.err, "can't read the input list " + list + ".missing: No such file or directory"))
    << missing.err;
}

// Scripts read the messages: a user's locale changes none of them, the GIMPs'
// included.
TEST (ZorvBatch, MessagesAreEnglishWhateverTheLocale)
{
  const std::string in = folder ("english/in");
  const std::string a = image (in, "a.png");
  const std::string bare = in + "/noext";
  fs::copy_file (a, bare);
  const std::string set = set_file ("english.zorv", "[RENAME]\npattern=$$\n");
  // "LC_ALL=" clears a value that the tester's own environment may hold and that would override
  // LANG. The three sets ask for a translation by LANG, by LC_ALL, and by LC_MESSAGES with
  // LANGUAGE.
  const std::vector<std::vector<std::string>> locales = {
    { "LANG=de_DE.UTF-8", "LC_ALL=", "LANGUAGE=" },
    { "LANG=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8", "LANGUAGE=" },
    { "LANG=C", "LC_ALL=", "LC_MESSAGES=fr_FR.UTF-8", "LANGUAGE=de" },
  };
  // The loop takes references, because the address of env less that of the first element is its
  // index, which gives each locale a folder of its own.
  for (const auto &env : locales)
    {
      // An existing output, skipped: its reason is GIMP's message too.
      const std::string out = folder ("english/out-" + std::to_string (&env - locales.data ()));
      std::ofstream (out + "/a.png") << "older";
      const command_result result = run ({ "--report", "-", "-o", out, set, a, bare }, env);
      EXPECT_EQ (result.status, 1) << env[1] << ": " << result.out << result.err;
      const std::string refusal = "Can't save image \"noext\": input file has no extension.\nYou can solve this error "
                                  "by adding a \"Change format or compression\" step";
      EXPECT_EQ (result.out, "skipped\t" + a + "\t" + out + "/a.png\tThe output file exists already.\nrefused\t" + bare
                               + "\t\t" + std::regex_replace (refusal, std::regex ("\n"), "\\n") + "\n")
        << env[1];
      EXPECT_TRUE (contains (result.err, refusal + "\n")) << env[1] << ": " << result.err;
      EXPECT_EQ (last_line (result.err), "End: 0 files saved, 1 skipped (the output exists), 1 refused, 0 failed.")
        << env[1];
      const command_result bad = run ({ "--frobnicate" }, env);
      EXPECT_TRUE (contains (bad.err, "unrecognized option '--frobnicate'")) << bad.err;
    }
}

// Hostile inputs, set files and signals.

std::string
png_declaring (unsigned width, unsigned height)
{
  // A valid signature and IHDR, then nothing: the size is all a header tells.
  std::string file ("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // The string above is built with its length, 16, because the literal holds zero bytes at which a
  // plain C string would end. Width and height follow with the high byte first: 100000 is
  // 0x000186A0 and gives 00 01 86 A0.
  for (unsigned value : { width, height })
    for (int shift = 24; shift >= 0; shift -= 8)
      file += static_cast<char> ((value >> shift) & 0xff);
  file += std::string ("\x08\x02\0\0\0", 5) + std::string (4, '\0');
  return file;
}

TEST (ZorvBatch, SpecialAndOversizedInputsAreRefusedUpFront)
{
  const std::string in = folder ("special/in");
  const std::string good = image (in, "good.png");
  const std::string fifo = in + "/fifo.png";
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  const std::string huge = in + "/huge.png";
  // 100000 x 100000 pixels are 10,000 megapixels, declared by a file of 33 bytes: the refusal has
  // to rest on the header alone, as there is nothing to decode.
  std::ofstream (huge, std::ios::binary) << png_declaring (100000, 100000);
  const std::string four_mp = in + "/four.png";
  convert ({ "-size", "2000x2000", "xc:white", four_mp });
  const std::string set = set_file ("special.zorv", "[RENAME]\npattern=$$\n");
  const std::string out = root () + "/special/out";

  const auto started = std::chrono::steady_clock::now ();
  const command_result result = run ({ "-q", "-o", out, set, good, fifo, "/dev/null", huge, four_mp });
  EXPECT_LT (std::chrono::steady_clock::now () - started, std::chrono::seconds (120));
  EXPECT_EQ (result.status, 1) << result.out << result.err;
  EXPECT_TRUE (contains (result.err, "\"" + fifo + "\" to GIMP: it is no regular file")) << result.err;
  EXPECT_TRUE (contains (result.err, "\"/dev/null\" to GIMP: it is no regular file")) << result.err;
  EXPECT_TRUE (contains (result.err, "its PNG header declares 100000 x 100000 pixels")) << result.err;
  EXPECT_EQ (last_line (result.out), "End: 2 files saved, 0 skipped (the output exists), 3 refused, 0 failed.");
  EXPECT_EQ (file_names (tree (out)), (std::vector<std::string> { "four.png", "good.png" }));

  const std::string limited = root () + "/special/limited";
  // 2000 x 2000 pixels are 4 megapixels: within the default limit, as the run above saved
  // four.png, but above the 3 given here.
  const command_result lower = run ({ "-q", "--max-megapixels=3", "-o", limited, set, good, four_mp });
  EXPECT_EQ (lower.status, 1) << lower.out << lower.err;
  EXPECT_TRUE (contains (lower.err, "declares 2000 x 2000 pixels (4 megapixels in all), more than the limit of 3"))
    << lower.err;
  EXPECT_EQ (file_names (tree (limited)), (std::vector<std::string> { "good.png" }));
  // A limit of 0 counts as a bad argument (status 2), not as "no limit".
  EXPECT_EQ (run ({ "-o", limited, "--max-megapixels=0", set, good }).status, 2);
}

// The header check judges a crafted TIFF quickly and refuses a huge SVG in a
// dry run; an image whose header tells no size (PCX) is refused once loaded,
// before any step, with the limit in its reason.
TEST (ZorvBatch, DeclaredAndLoadedSizesWithinTheLimit)
{
  const std::string in = folder ("sizes/in");
  const std::string good = image (in, "good.png");
  const std::string crafted = in + "/crafted.tif";
  std::ofstream (crafted, std::ios::binary) << crafted_tiff ();
  const std::string huge_svg = in + "/huge.svg";
  std::ofstream (huge_svg) << "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100000\" "
                              "height=\"100000\"><rect width=\"10\" height=\"10\"/></svg>\n";
  const std::string set = set_file ("sizes.zorv", "[CHANGEFORMAT]\nformat=4\n");

  const command_result dry = run ({ "-n", "-o", root () + "/sizes/dry", set, good, crafted, huge_svg });
  EXPECT_EQ (dry.status, 1) << dry.out << dry.err;
  EXPECT_TRUE (contains (dry.err, "\"" + huge_svg + "\" to GIMP: its SVG header declares 100000 x 100000 pixels"))
    << dry.err;
  // The crafted file may be planned or refused; what counts is that the dry run comes back and
  // accounts for it on one of the two streams.
  EXPECT_TRUE (contains (dry.out + dry.err, crafted)) << dry.out << dry.err;
  EXPECT_FALSE (fs::exists (root () + "/sizes/dry"));

  const std::string pcx = in + "/wide.pcx";
  // 1200 x 1000 pixels are 1.2 megapixels. The message prints whole megapixels, hence "1", but the
  // comparison with the limit of 1 uses the exact number, so the image is refused.
  convert ({ "-size", "1200x1000", "xc:red", pcx });
  const std::string out = root () + "/sizes/out";
  const command_result loaded = run ({ "--max-megapixels=1", "-o", out, set, good, pcx });
  EXPECT_EQ (loaded.status, 1) << loaded.out << loaded.err;
  EXPECT_TRUE (contains (loaded.err, "Can't work on \"" + pcx + "\": GIMP loaded it as 1200 x 1000 pixels (1 "
                                     "megapixels in all), more than the limit of 1 megapixels (--max-megapixels)."))
    << loaded.err;
  EXPECT_EQ (file_names (tree (out)), (std::vector<std::string> { "good.png" }));
  EXPECT_EQ (last_line (loaded.out), "End: 1 file saved, 0 skipped (the output exists), 1 refused, 0 failed.");
}

TEST (ZorvBatch, SetsAndNamesThatCannotRunCreateNothing)
{
  const std::string in = image (folder ("refuse/in"), "a.png");
  // An empty folder in which the cases would create their output folder. That it is still empty
  // after each run shows that neither this folder nor a temporary was left.
  const std::string parent = folder ("refuse/parent");
  // The byte 0xff occurs in no valid UTF-8 text. Linux takes it in a file name all the same, so
  // the set file exists and can be read; its name is the reason for the refusal.
  const std::string bad_utf8_set = folder ("refuse/sets") + "/set\xff.zorv";
  std::ofstream (bad_utf8_set) << "[RENAME]\npattern=$$\n";
  const struct
  {
    const char *name;
    std::string set, out;
    const char *message;
  } cases[] = {
    { "format outside the table", set_file ("format99.zorv", "[RENAME]\n[CHANGEFORMAT]\nformat=99\n"),
      parent + "/out", "line 3: [CHANGEFORMAT] format=99 is none of 0 (BMP), 1 (GIF)" },
    { "format that is no number", set_file ("formatx.zorv", "[CHANGEFORMAT]\nformat=png\n"), parent + "/out",
      "line 2: [CHANGEFORMAT] format=png is none of 0 (BMP)" },
    { "no step", set_file ("nostep.zorv", "[PAINT]\nx=1\n"), parent + "/out", "holds no step" },
    { "output folder not UTF-8", set_file ("plain.zorv", "[RENAME]\npattern=$$\n"), parent + "/out\xff",
      "is not valid UTF-8" },
    { "set file not UTF-8", bad_utf8_set, parent + "/out", "is not valid UTF-8" },
  };
  for (const auto &c : cases)
    {
      const command_result result = run ({ "-o", c.out, c.set, in });
      EXPECT_EQ (result.status, 2) << c.name << ": " << result.out << result.err;
      EXPECT_TRUE (contains (result.err, c.message)) << c.name << ": " << result.err;
      EXPECT_TRUE (fs::is_empty (parent)) << c.name;
    }
}

// --check reads sets without GIMP (none is in PATH here) and runs nothing: the
// steps with every value, the warnings with their lines, and the exit status of
// the worst set.
TEST (ZorvBatch, CheckReadsSetsWithoutRunningThem)
{
  const std::string clean = set_file ("check-clean.zorv", "[RESIZE]\nresize_mode=1\nnew_w_px=400\n");
  const std::string warned = set_file ("check-warned.zorv", "[RESIZE]\nnew_w_px=400\n[CHANGEFORMAT]\nqualty=80\n");
  const std::string refused = set_file ("check-refused.zorv", "[RESIZE]\n[CHANGEFORMAT]\nformat=3\nquality=500\n");
  const std::string other = set_file ("check-other.zorv", "[USERDEF0]\nprocedure=plug-in-unsharp-mask\nnum_params=6\n");
  // The lines are looked for with a line end added, so "  clean" has to end its line. The status
  // is 0 for a clean set or one with a note, 1 for warnings and 2 for a refusal. The highest one
  // counts: {clean, refused, warned} gives 2 although the last set has nothing worse than
  // warnings.
  const struct
  {
    const char *name;
    std::vector<std::string> sets;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
    { "clean set", { clean }, 0,
      { "  1. [RESIZE] Resize", "       resize_mode=1", "       new_w_px=400", "       new_h_px=480 (default)",
        "  clean" } },
    { "typo and ignored key", { warned }, 1,
      { "  warning: line 2: [RESIZE] new_w_px is used only with resize_mode=1 or 2",
        "  warning: line 4: qualty: unknown key of [CHANGEFORMAT]; did you mean quality?", "  2 warnings" } },
    { "value out of range", { refused }, 2,
      { "  refused", "    line 4: [CHANGEFORMAT] quality=500 is outside 0 to 100" } },
    { "other procedure without GIMP", { other }, 0,
      { "  1. [USERDEF0] Other GIMP procedure...", "       procedure=plug-in-unsharp-mask",
        "  note: no GIMP can run here: other-procedure steps are checked when the set runs" } },
    { "the worst set decides", { clean, refused, warned }, 2, { "  clean", "  refused", "  2 warnings" } },
    { "a missing file is refused", { root () + "/no-such.zorv" }, 2,
      { "  refused: the file can't be read, or it holds no step" } },
  };
  const std::string empty_path = folder ("check/no-programs");
  for (const auto &c : cases)
    {
      std::vector<std::string> args { "--check" };
      args.insert (args.end (), c.sets.begin (), c.sets.end ());
      const command_result result = run (args, { "PATH=" + empty_path });
      EXPECT_EQ (result.status, c.status) << c.name << ": " << result.out << result.err;
      for (const std::string &line : c.lines)
        EXPECT_NE (result.out.find (line + "\n"), std::string::npos) << c.name << ": " << line << "\n" << result.out;
      EXPECT_TRUE (fs::is_empty (empty_path)) << c.name;
    }
}

// With GIMP at hand, --check asks it about other-procedure steps.
TEST (ZorvBatch, CheckAsksGimpAboutOtherProcedures)
{
  const std::string unsharp = set_file ("check-unsharp.zorv", "[USERDEF0]\nprocedure=plug-in-unsharp-mask\n"
                                                              "num_params=6\nPARAM3=3\nPARAM4=0.5\nPARAM5=0\n");
  // The eval step is dropped with a warning and [RESIZE] remains to run, so the set counts as
  // usable, with status 1. only_eval below has no other step, so dropping it leaves an empty set,
  // which is refused with 2.
  const std::string eval = set_file ("check-eval.zorv", "[USERDEF0]\nprocedure=plug-in-script-fu-eval\nnum_params=2\n"
                                                        "PARAM0=1\nPARAM1=(gimp-quit 0)\n[RESIZE]\n");
  const std::string only_eval
    = set_file ("check-only-eval.zorv", "[USERDEF0]\nprocedure=plug-in-script-fu-eval\nnum_params=2\n");
  const struct
  {
    const char *name;
    std::string set;
    int status;
    std::string line;
  } cases[] = {
    { "a procedure GIMP runs", unsharp, 0, "  clean" },
    { "a procedure GIMP drops", eval, 1,
      "  warning: line 1: Ignoring USERDEF0: plug-in-script-fu-eval may never run: it runs text as code" },
    { "nothing left to run", only_eval, 2, "  refused by GIMP: Can't read the manipulation set" },
  };
  for (const auto &c : cases)
    {
      const command_result result = run ({ "--check", c.set });
      EXPECT_EQ (result.status, c.status) << c.name << ": " << result.out << result.err;
      EXPECT_NE (result.out.find (c.line), std::string::npos) << c.name << ": " << result.out;
    }
  // Scripts match the check's texts: a German user gets them in English too,
  // the command's own reading of the set and GIMP's alike.
  const std::string typo = set_file ("check-german.zorv", "[CROP]\nratoi=1\n\n[USERDEF0]\n"
                                                         "procedure=plug-in-script-fu-eval\nnum_params=2\n");
  const command_result german
    = run ({ "--check", typo }, { "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8", "LANGUAGE=de" });
  EXPECT_EQ (german.status, 1) << german.out << german.err;
  for (const char *line : { "  warning: line 2: ratoi: unknown key of [CROP]; did you mean ratio?\n",
                            "  warning: line 4: Ignoring USERDEF0: plug-in-script-fu-eval may never run: it runs text "
                            "as code\n" })
    EXPECT_NE (german.out.find (line), std::string::npos) << line << " in " << german.out;
}

// Every sample set in samples/ reads cleanly.
TEST (ZorvBatch, SampleSetsPassTheCheck)
{
  std::vector<std::string> args { "--check" };
  for (const auto &entry : fs::directory_iterator (ZORV_SOURCE_DIR "/samples"))
    if (entry.path ().extension () == ".zorv")
      args.push_back (entry.path ().string ());
  // args holds "--check" as well, so 9 means at least 8 sample sets. Without this floor a wrong
  // folder or extension could leave the run with too little to check.
  ASSERT_GE (args.size (), 9u);
  const command_result result = run (args);
  EXPECT_EQ (result.status, 0) << result.out << result.err;
  EXPECT_EQ (result.out.find ("warning"), std::string::npos) << result.out;
}

// A set finds its files beside itself: the logo sample, run from another
// working folder, puts its logo into the bottom-right corner of the picture.
TEST (ZorvBatch, TheLogoSampleFindsItsLogoBesideIt)
{
  const std::string in = folder ("logo/in") + "/grey.png";
  // Stored as 8-bit true colour without alpha, since the pixel lambda below counts on 3 bytes a
  // pixel, in the input as in the output.
  convert ({ "-size", "400x300", "xc:gray50", "-depth", "8", "-type", "TrueColor", in });
  const std::string out = root () + "/logo/out";
  const command_result result = run ({ "-o", out, ZORV_SOURCE_DIR "/samples/watermark-logo.zorv", in });
  ASSERT_EQ (result.status, 0) << result.out << result.err;
  const std::string before = pixels_of (in), after = pixels_of (out + "/grey.png");
  // Equal sizes are asserted before single pixels are read, since pixel works out its offset from
  // a width of 400 and 3 bytes a pixel, and substr throws past the end. The picture has 400 x 300
  // x 3 = 360,000 bytes.
  ASSERT_EQ (after.size (), before.size ());
  // The logo is 80 x 30 pixels, 16 pixels from the right and bottom edges.
  const auto pixel = [] (const std::string &pixels, int x, int y) { return pixels.substr ((y * 400 + x) * 3, 3); };
  // x = 400 - 16 - 40 = 344 and y = 300 - 16 - 15 = 269 is the middle of the logo; its offset is
  // (269 x 400 + 344) x 3 = 323,832. The point (100, 100) lies far from the logo and must be as it
  // was.
  EXPECT_NE (pixel (after, 400 - 16 - 40, 300 - 16 - 15), pixel (before, 400 - 16 - 40, 300 - 16 - 15));
  EXPECT_EQ (pixel (after, 100, 100), pixel (before, 100, 100));
}

TEST (ZorvBatch, WarningsReachTheUserInEveryMode)
{
  const std::string in = image (folder ("warn/in"), "a.png");
  const std::string set = set_file ("warn.zorv", "[USERDEF0]\nprocedure=plug-in-script-fu-eval\nnum_params=2\n"
                                                 "PARAM0=1\nPARAM1=(gimp-quit 0)\n\n[WATERMARK]\ntext=x\n"
                                                 "font=Sans 600000px\n\n[RENAME]\npattern=$$\npatern=x\n");
  const std::vector<std::string> warnings = {
    "line 1: Ignoring USERDEF0: plug-in-script-fu-eval may never run: it runs text as code",
    "WATERMARK skipped: the font size is outside 1 to 524288 pixels",
    "line 13: patern: unknown key of [RENAME]; did you mean pattern?",
  };
  for (const bool quiet : { true, false })
    {
      const std::string out = root () + "/warn/out" + (quiet ? "-q" : "");
      const command_result result = run (quiet ? std::vector<std::string> { "-q", "-o", out, set, in }
                                               : std::vector<std::string> { "-o", out, set, in });
      EXPECT_EQ (result.status, 1) << result.out << result.err;
      for (const std::string &warning : warnings)
        {
          // The search from first + 1 looks for a second copy. If the first was not found, first +
          // 1 wraps to 0 and the search again finds nothing, so a missing warning gives one
          // failure, not two.
          const size_t first = result.err.find (warning);
          EXPECT_NE (first, std::string::npos) << warning << "\n" << result.err;
          EXPECT_EQ (result.err.find (warning, first + 1), std::string::npos) << "once: " << warning;
          EXPECT_FALSE (contains (result.out, warning)) << "problems go to stderr only: " << warning;
        }
      EXPECT_EQ (last_line (result.out),
                 "End: 1 file saved, 0 skipped (the output exists), 0 refused, 0 failed; 3 warnings.");
      EXPECT_EQ (file_names (tree (out)), (std::vector<std::string> { "a.png" }));
    }
}

// A file a step reads that can't be read is a warning for every input it
// affects, naming the step, the file and the input, and the run exits with 1.
TEST (ZorvBatch, UnreadableWatermarkAndCurvesFilesAreWarningsForEveryFile)
{
  const std::string in = folder ("unreadable/in");
  const std::vector<std::string> inputs = { image (in, "a.png"), image (in, "b.png", 2) };
  const std::string not_an_image = in + "/mark.png";
  std::ofstream (not_an_image) << "no picture";
  const std::string missing = in + "/gone.curves";
  const struct
  {
    const char *name;
    std::string watermark;
    std::string warning;
  } cases[] = {
    { "missing", in + "/gone.png", "WATERMARK skipped: the watermark image \"" + in + "/gone.png\" can't be read: " },
    { "a folder", in, "WATERMARK skipped: the watermark image \"" + in + "\" can't be read: it is no regular file" },
    { "no image", not_an_image,
      "WATERMARK skipped: the watermark image \"" + not_an_image + "\" can't be read: GIMP can't open it as an image" },
  };
  for (const auto &c : cases)
    {
      // Two steps go wrong for each of two inputs: 2 x 2 = 4 warnings in the summary. Both files
      // are still saved, since a step that lacks its file is left out and the rest goes on.
      const std::string set = set_file (std::string ("unreadable-") + c.name + ".zorv",
                                        "[COLOR]\ncurve_file=" + missing + "\n\n[WATERMARK]\nmode=0\nimage_file="
                                          + c.watermark + "\n");
      const std::string out = root () + "/unreadable/out-" + c.name;
      const command_result result = run ({ "-q", "-j", "1", "-o", out, set, inputs[0], inputs[1] });
      EXPECT_EQ (result.status, 1) << c.name << ": " << result.out << result.err;
      for (const std::string &input : inputs)
        {
          EXPECT_TRUE (contains (result.err, input + ": " + c.warning)) << c.name << ": " << result.err;
          EXPECT_TRUE (contains (result.err, input + ": COLOR: the curves file \"" + missing
                                               + "\" can't be read: No such file or directory; no curves were applied"))
            << c.name << ": " << result.err;
        }
      EXPECT_EQ (last_line (result.out), "End: 2 files saved, 0 skipped (the output exists), 0 refused, 0 failed; 4 "
                                         "warnings.")
        << c.name;
      EXPECT_EQ (file_names (tree (out)), (std::vector<std::string> { "a.png", "b.png" })) << c.name;
    }
}

TEST (ZorvBatch, SaversWriteOnlyTheOutput)
{
  // 8 bits a channel: GIMP converts only those to indexed colour, which GIF needs.
  const std::string in = folder ("savers/in") + "/a.png";
  convert ({ "-size", "40x30", "plasma:red-blue", "-depth", "8", in });
  const std::string before = tree (folder ("savers/in"))["a.png"];
  const std::string elsewhere = root () + "/savers/elsewhere.gif";
  const std::string indexed = "[USERDEF0]\nprocedure=gimp-image-convert-indexed\nnum_params=7\nPARAM1=0\nPARAM2=0\n"
                              "PARAM3=255\nPARAM4=0\nPARAM5=0\nPARAM6=\n\n";
  // The sets aim the savers' file parameters at places of their own: a path outside the output
  // folder, and the input itself. Each run must still leave one file in the output folder and
  // nothing elsewhere. magic is a mark of the format the saver writes.
  const struct
  {
    const char *name;
    std::string set;
    const char *magic;
  } cases[] = {
    { "GIF saver aimed elsewhere", indexed + "[USERDEF1]\nprocedure=file-gif-save\nnum_params=9\nPARAM0=0\nPARAM3="
                                     + elsewhere + "\nPARAM4=" + elsewhere + "\nPARAM5=0\nPARAM6=0\nPARAM7=100\n"
                                     "PARAM8=0\n",
      "GIF8" },
    { "pattern saver aimed at the input", "[USERDEF0]\nprocedure=file_pat_save\nnum_params=6\nPARAM0=0\nPARAM3=file://"
                                            + in + "\nPARAM4=" + in + "\nPARAM5=pattern\n",
      "GPAT" },
  };
  for (const auto &c : cases)
    {
      const std::string out = root () + "/savers/out-" + std::to_string (&c - cases);
      const command_result result = run ({ "-q", "-o", out, set_file ("saver.zorv", c.set), in });
      EXPECT_EQ (result.status, 0) << c.name << ": " << result.out << result.err;
      const auto written = tree (out);
      ASSERT_EQ (written.size (), 1u) << c.name;
      // The mark is searched in the first 24 bytes rather than at the start: a GIF file begins
      // with it, while in a GIMP pattern it comes after other header fields.
      EXPECT_TRUE (contains (written.begin ()->second.substr (0, 24), c.magic)) << c.name;
      EXPECT_FALSE (fs::exists (elsewhere)) << c.name;
      EXPECT_EQ (tree (folder ("savers/in"))["a.png"], before) << c.name;
    }
}

// A set whose one step keeps GIMP busy for minutes on a large image, and for a
// moment on a small one.
const char slow_set[] = "[USERDEF0]\nprocedure=plug-in-oilify\nnum_params=5\nPARAM0=1\nPARAM3=200\nPARAM4=0\n";

TEST (ZorvBatch, AFileOverTheTimeLimitFailsAndTheRunGoesOn)
{
  const std::string in = folder ("slow/in");
  const std::string small_a = image (in, "a.png");
  const std::string big = in + "/big.png";
  convert ({ "-size", "2000x2000", "plasma:red-blue", big });
  const std::string small_c = image (in, "c.png", 3);
  // The file is named with its reason whether the command is quiet or not.
  for (const bool quiet : { true, false })
    {
      const std::string out = root () + "/slow/out" + (quiet ? "-q" : "");
      std::vector<std::string> args = { "--time-limit=5", "-o", out, set_file ("slow.zorv", slow_set), small_a, big,
                                        small_c };
      if (quiet)
        args.insert (args.begin (), "-q");
      // The limit leaves a small file room on a loaded machine, where a new GIMP's
      // first file can take seconds.
      const command_result result = run (args);
      EXPECT_EQ (result.status, 1) << result.out << result.err;
      EXPECT_TRUE (contains (result.err, "\"" + big + "\" took more than 5 s, the time limit for one file "
                                         "(--time-limit). Nothing was written for it; GIMP is started again for the "
                                         "next files."))
        << (quiet ? "quiet: " : "plain: ") << result.err;
      EXPECT_EQ (last_line (result.out), "End: 2 files saved, 0 skipped (the output exists), 0 refused, 1 failed.");
      EXPECT_EQ (file_names (tree (out)), (std::vector<std::string> { "a.png", "c.png" }));
    }
}

// zorv-batch in the background, as a user's shell starts it; err, when given,
// gets the read end of its standard error.
// out, when given, gets the read end of its standard output.
pid_t
start_in_background (std::vector<std::string> args, const std::vector<std::string> &env, int *err = nullptr,
                     int *out = nullptr)
{
  // The caller has to wait for the returned pid and to close the pipe ends it gets; read_all does
  // the closing. args is this function's own copy, and the started program has its own memory by
  // the time it goes out of scope.
  std::vector<char *> argv = command_line (args);
  gchar **envp = environment_with (env);
  GPid pid = -1;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the command would not be a direct child of the test, and
  // waitpid could not get its status. stdout goes to /dev/null unless a pipe is asked for. With
  // err null the command writes to the stderr of the test.
  const GSpawnFlags flags
    = static_cast<GSpawnFlags> (G_SPAWN_DO_NOT_REAP_CHILD | (out ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL));
  EXPECT_TRUE (g_spawn_async_with_pipes (nullptr, argv.data (), envp, flags, nullptr, nullptr, &pid, nullptr, out,
                                         err, nullptr));
  g_strfreev (envp);
  return pid;
}

// What comes through fd until its end; fd is closed.
std::string
read_all (int fd)
{
  std::string text;
  char buffer[4096];
  // The read blocks until the last process holding the write end has closed it. A watch doesn't
  // end by itself, so its signal has to be sent before this is called.
  for (ssize_t count; (count = read (fd, buffer, sizeof buffer)) > 0;)
    text.append (buffer, static_cast<size_t> (count));
  close (fd);
  return text;
}

TEST (ZorvBatch, AKilledCommandTakesItsGimpsAlong)
{
  const std::string in = folder ("killed/in");
  const std::string big = in + "/big.png";
  convert ({ "-size", "2000x2000", "plasma:red-blue", big });
  const std::string tmp = folder ("killed/tmp");
  const std::string out = root () + "/killed/out";
  // A TMPDIR of its own lets the test find the command's work folder, and see what is left of it,
  // without meeting other runs.
  const pid_t command = start_in_background ({ "-q", "-o", out, set_file ("killed.zorv", slow_set), big },
                                             { "TMPDIR=" + tmp });
  // Until its GIMP has started on the file.
  std::set<pid_t> below;
  // Up to 600 pauses of 100 ms, about a minute. below has to be taken while the command lives:
  // once it is killed its children get another parent, and descendants_of could not find them.
  for (int tick = 0; tick < 600; tick++)
    {
      below = descendants_of (command);
      bool working = false;
      for (const auto &[name, bytes] : tree (tmp))
        working = working || (contains (name, "/report") && contains (bytes, "working\t"));
      if (working)
        break;
      std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
  ASSERT_GE (below.size (), 2u) << "a guard and its GIMP at least";
  // SIGKILL can't be caught, so the command can neither stop its GIMP nor clean up; the processes
  // below it have to notice its end on their own.
  ASSERT_EQ (kill (command, SIGKILL), 0);
  waitpid (command, nullptr, 0);
  EXPECT_TRUE (all_gone (below, std::chrono::seconds (5)));
  EXPECT_FALSE (fs::is_empty (tmp)) << "the work folder stays behind";

  // The next run removes it.
  const std::string small = image (in, "small.png");
  const command_result next = run ({ "-q", "-o", root () + "/killed/next", set_file ("plain.zorv", "[RENAME]\n"),
                                     small },
                                   { "TMPDIR=" + tmp });
  EXPECT_EQ (next.status, 0) << next.out << next.err;
  // Work folders are known by the prefix zorv-batch-. The next run with the same TMPDIR has to
  // have removed the one left behind as well as its own.
  for (const auto &entry : fs::directory_iterator (tmp))
    EXPECT_FALSE (g_str_has_prefix (entry.path ().filename ().c_str (), "zorv-batch-")) << entry.path ();
}

// A GIMP that dies over a file: the file fails, named with its reason in the
// plain output too, and a new GIMP does the next one.
TEST (ZorvBatch, AFileWhoseGimpDiedIsNamedAndTheRunGoesOn)
{
  const std::string in = folder ("died/in");
  const std::string big = in + "/big.png";
  convert ({ "-size", "2000x2000", "plasma:red-blue", big });
  const std::string small = image (in, "small.png");
  const std::string tmp = folder ("died/tmp");
  const std::string out = root () + "/died/out";
  const std::string report = root () + "/died/run.tsv";
  int err = -1;
  const pid_t command = start_in_background ({ "-j", "1", "--report", report, "-o", out,
                                               set_file ("died.zorv", slow_set), big, small },
                                             { "TMPDIR=" + tmp }, &err);
  bool killed = false;
  // The report in the work folder has to name big as the file in progress before a GIMP is killed;
  // one killed earlier would die during its start, which is another case. The kill stands before
  // "|| killed" so that it is sent to each GIMP found.
  for (int tick = 0; tick < 600 && !killed; tick++)
    {
      bool working = false;
      for (const auto &[name, bytes] : tree (tmp))
        working = working || (contains (name, "/report") && contains (bytes, "working\t" + big));
      if (working)
        for (pid_t gimp : gimp_consoles_of (command))
          killed = kill (gimp, SIGKILL) == 0 || killed;
      if (!killed)
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
  ASSERT_TRUE (killed) << "no GIMP was found working on the file";
  int status = 0;
  waitpid (command, &status, 0);
  std::string messages;
  char buffer[4096];
  for (ssize_t count; (count = read (err, buffer, sizeof buffer)) > 0;)
    messages.append (buffer, static_cast<size_t> (count));
  close (err);
  EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1) << messages;
  const std::string reason = "GIMP ended while working on \"" + big + "\". Nothing was written for it; GIMP is "
                             "started again for the next files.";
  EXPECT_EQ (messages, reason + "\n");
  EXPECT_EQ (file_text (report), "failed\t" + big + "\t" + out + "/big.png\t" + reason + "\nsaved\t" + small + "\t"
                                   + out + "/small.png\t\n");
  EXPECT_EQ (file_names (tree (out)), (std::vector<std::string> { "small.png" }));
}

TEST (ZorvBatch, InterruptedDuringStartUp)
{
  // A cache of its own: GIMP's first start, which takes seconds, is still to come.
  const std::string cache = folder ("interrupted/cache");
  const std::string in = image (folder ("interrupted/in"), "a.png");
  const std::string out = root () + "/interrupted/out";
  int err = -1;
  const pid_t command = start_in_background ({ "-o", out, set_file ("plain.zorv", "[RENAME]\n"), in },
                                             { "XDG_CACHE_HOME=" + cache }, &err);
  std::this_thread::sleep_for (std::chrono::milliseconds (1500));
  ASSERT_EQ (kill (command, SIGINT), 0);
  int status = 0;
  waitpid (command, &status, 0);
  const std::string messages = read_all (err);
  ASSERT_TRUE (WIFEXITED (status));
  // 130 is 128 + 2, the shell's way to tell an end by SIGINT. The command exits with it by itself,
  // so WIFEXITED holds; a process ended by the signal would fail the assertion above.
  EXPECT_EQ (WEXITSTATUS (status), 130) << messages;
  EXPECT_EQ (messages, "zorv-batch: interrupted\n");
  EXPECT_TRUE (fs::is_empty (cache + "/zorv")) << "no half-made GIMP home is kept";
}

// The names in folder that are Zorv's temporaries, and the files under final names.
struct folder_listing
{
  std::vector<std::string> temporaries, outputs;
};

folder_listing
listing_of (const std::string &folder)
{
  folder_listing listing;
  for (const auto &entry : fs::directory_iterator (folder))
    {
      // Every entry goes into one of the two lists, by its name alone. folder must exist, as the
      // iterator throws otherwise; the loops that wait for a temporary check fs::exists first. The
      // order is that of the file system.
      const std::string name = entry.path ().filename ().string ();
      (is_temporary_name (name) ? listing.temporaries : listing.outputs).push_back (name);
    }
  return listing;
}

// A file under a final name decodes whole: it is no cut-off or empty file.
void
expect_whole_images (const std::string &folder, const std::vector<std::string> &names, int width, int height)
{
  for (const std::string &name : names)
    {
      // An error is freed and the next name is tried, so one bad file doesn't hide another. With
      // an empty list nothing is checked, so callers also test the number of files where it
      // matters.
      GError *error = nullptr;
      GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file ((folder + "/" + name).c_str (), &error);
      EXPECT_NE (pixbuf, nullptr) << name << ": " << (error ? error->message : "");
      if (error)
        g_error_free (error);
      if (!pixbuf)
        continue;
      EXPECT_EQ (gdk_pixbuf_get_width (pixbuf), width) << name;
      EXPECT_EQ (gdk_pixbuf_get_height (pixbuf), height) << name;
      g_object_unref (pixbuf);
    }
}

TEST (ZorvBatch, AnOutputFolderNothingCanBeWrittenToEndsTheCommandBeforeGimpStarts)
{
  const std::string read_only = folder ("read-only");
  tmpfs_mount mount (read_only, "ro,size=1m");
  if (!mount.mounted ())
    GTEST_SKIP () << "no read-only folder: mounting a tmpfs needs root";
  const std::string in = image (folder ("read-only-in"), "a.png");
  const auto started = std::chrono::steady_clock::now ();
  // Two ways to fail: here the output folder has to be made inside the read-only one, in the run
  // after it the folder exists but takes no file. Each has its own message with the system's text
  // for EROFS.
  const command_result result = run ({ "-o", read_only + "/out", set_file ("ro.zorv", png_set), in });
  EXPECT_EQ (result.status, 2);
  EXPECT_TRUE (contains (result.err, "can't make the output folder " + read_only + "/out: " + g_strerror (EROFS)))
    << result.err;
  const command_result into = run ({ "-o", read_only, set_file ("ro.zorv", png_set), in });
  EXPECT_EQ (into.status, 2);
  EXPECT_TRUE (contains (into.err, "can't write into the output folder " + read_only + ": " + g_strerror (EROFS)))
    << into.err;
  EXPECT_LT (std::chrono::steady_clock::now () - started, std::chrono::seconds (10)) << "no GIMP was started";
}

// The run of the issue: a BMP batch onto a 2 MB disk.
TEST (ZorvBatch, AFullDiskIsCountedFileByFileAndARerunRepairsIt)
{
  const std::string disk = folder ("full-disk");
  tmpfs_mount mount (disk, "size=2m");
  if (!mount.mounted ())
    GTEST_SKIP () << "no small file system to fill: mounting a tmpfs needs root";
  const std::string in = folder ("full-disk-in");
  // A BMP of 400 x 500 pixels at 3 bytes each takes about 600,000 bytes. Five of them, some 3 MB,
  // don't fit on 2 MB but have room on the 16 MB after the remount.
  std::vector<std::string> args = { "-o", disk, set_file ("bmp.zorv", "[CHANGEFORMAT]\nformat=0\n") };
  for (int i = 0; i < 5; i++)
    {
      const std::string path = in + "/photo" + std::to_string (i) + ".png";
      convert ({ "-size", "400x500", "plasma:red-blue", "-seed", std::to_string (i + 1), path });
      args.push_back (path);
    }

  const command_result full = run (args);
  EXPECT_EQ (full.status, 1) << full.out << full.err;
  EXPECT_TRUE (contains (full.err, ": disk full.")) << full.err;
  // At least one file has to be counted as failed, whatever the number: how many fit depends on
  // the file system. The leading blank keeps "10 failed." from matching.
  EXPECT_FALSE (contains (full.out, " 0 failed.")) << full.out;
  folder_listing listing = listing_of (disk);
  EXPECT_TRUE (listing.temporaries.empty ());
  EXPECT_LT (listing.outputs.size (), 5u);
  expect_whole_images (disk, listing.outputs, 400, 500);

  // The remount enlarges the disk and keeps its files. The rerun skips the outputs that are there
  // and writes the others, so five whole images and a status of 0 show that nothing broken had
  // been left under a final name.
  ASSERT_TRUE (mount.remount ("size=16m"));
  const command_result rerun = run (args);
  EXPECT_EQ (rerun.status, 0) << rerun.out << rerun.err;
  listing = listing_of (disk);
  EXPECT_TRUE (listing.temporaries.empty ());
  EXPECT_EQ (listing.outputs.size (), 5u);
  expect_whole_images (disk, listing.outputs, 400, 500);
}

// Ctrl-C while GIMP writes a file: GIMP is ended in the middle of the write.
TEST (ZorvBatch, AnInterruptedRunLeavesNoBrokenFileAndARerunFinishesIt)
{
  const std::string in = folder ("interrupted/in");
  const std::string out = root () + "/interrupted/out";
  std::vector<std::string> args = { "-q", "-o", out,
                                    set_file ("slow.zorv", "[CHANGEFORMAT]\nformat=4\ninterlace=false\n"
                                                           "compression=9\n") };
  // Noise does not compress: each save takes a while.
  for (const char *name : { "a.png", "b.png", "c.png" })
    {
      convert ({ "-size", "2000x2000", "xc:", "+noise", "Random", in + "/" + name });
      args.push_back (in + "/" + name);
    }

  // command_line puts the program in front of the vector it gets, and argv points into it. A copy
  // is used so that args keeps the bare arguments for the rerun.
  std::vector<std::string> first_args = args;
  std::vector<char *> argv = command_line (first_args);
  GPid pid = 0;
  ASSERT_TRUE (g_spawn_async (nullptr, argv.data (), nullptr,
                              GSpawnFlags (G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                              &pid, nullptr));
  // The moment a file is being written: its temporary stands in the folder.
  bool writing = false;
  // Up to 6000 pauses of 20 ms, two minutes. The pauses are short so that the signal falls into
  // the write. fs::exists comes first because listing_of throws on a missing folder, and the
  // folder is made by the command itself.
  for (int tick = 0; tick < 6000 && !writing; tick++)
    {
      writing = fs::exists (out) && !listing_of (out).temporaries.empty ();
      if (!writing)
        g_usleep (20000);
    }
  // Signal and wait come ahead of the assertion, which leaves the test when it fails: the command
  // must not go on running behind it.
  kill (pid, SIGINT);
  int wait_status = 0;
  waitpid (pid, &wait_status, 0);
  g_spawn_close_pid (pid);
  ASSERT_TRUE (writing) << "no file was ever being written";
  EXPECT_TRUE (WIFEXITED (wait_status) && WEXITSTATUS (wait_status) == 130);

  folder_listing listing = listing_of (out);
  EXPECT_LT (listing.outputs.size (), 3u);
  expect_whole_images (out, listing.outputs, 2000, 2000);

  const command_result rerun = run (args);
  EXPECT_EQ (rerun.status, 0) << rerun.out << rerun.err;
  listing = listing_of (out);
  // The text after << is evaluated only when the check fails, that is when the list has a first
  // element; front () on an empty vector would be undefined.
  EXPECT_TRUE (listing.temporaries.empty ()) << listing.temporaries.front ();
  EXPECT_EQ (listing.outputs.size (), 3u);
  expect_whole_images (out, listing.outputs, 2000, 2000);
}

// The arguments that run a command in a PID namespace of its own, as a container
// does (util-linux's unshare); empty when this machine permits none.
const std::vector<std::string> &
pid_namespace_prefix ()
{
  static const std::vector<std::string> prefix = [] {
    gchar *found = g_find_program_in_path ("unshare");
    const std::string unshare = found ? found : "";
    g_free (found);
    if (unshare.empty ())
      return std::vector<std::string> ();
    // As root, or as a user who is root in a user namespace of their own.
    for (std::vector<std::string> tried :
         { std::vector<std::string> { unshare, "--pid", "--fork", "--mount-proc", "--kill-child" },
           std::vector<std::string> { unshare, "--user", "--map-root-user", "--pid", "--fork", "--mount-proc",
                                      "--kill-child" } })
      {
        std::vector<std::string> args = tried;
        // Each way is tried with the program true; a status of 0 means that namespaces work here.
        // --fork is needed because a process that asks for a new PID namespace isn't in it itself,
        // but its children are. --kill-child ends the child when unshare is killed, on which
        // held_temporary::kill_now relies.
        args.push_back ("true");
        std::vector<char *> argv = argv_of (args);
        gint status = -1;
        if (g_spawn_sync (nullptr, argv.data (), nullptr,
                          static_cast<GSpawnFlags> (G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                          nullptr, nullptr, nullptr, &status, nullptr)
            && WIFEXITED (status) && WEXITSTATUS (status) == 0)
          return tried;
      }
    return std::vector<std::string> ();
  }();
  return prefix;
}

// A writer of another container: a process in a PID namespace of its own that
// holds the temporary of output_name in folder, as a run writing it does.
struct held_temporary
{
  // pid is -1 when nothing was started or when kill_now has already waited for it, so the
  // destructor doesn't wait twice. in is the write end of the helper's standard input, held open
  // until the destructor. name stays empty if the helper didn't start or told no name, which the
  // caller has to check.
  GPid pid = -1;
  int in = -1;
  std::string name;

  held_temporary (const std::string &folder, const std::string &output_name)
  {
    std::vector<std::string> args = pid_namespace_prefix ();
    for (const std::string &arg : { std::string (ZORV_HOLD_TEMPORARY), folder, output_name })
      args.push_back (arg);
    std::vector<char *> argv = argv_of (args);
    int out = -1;
    if (!g_spawn_async_with_pipes (nullptr, argv.data (), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                   &in, &out, nullptr, nullptr))
      return;
    FILE *printed = fdopen (out, "r");
    // Reading the helper's first line makes the constructor wait until the helper has told the
    // temporary's name, so the test goes on with a name it can look up. fclose closes the
    // descriptor too, as fdopen took it over.
    char line[512] = {};
    if (printed && std::fgets (line, sizeof line, printed))
      name.assign (line, std::strcspn (line, "\n"));
    if (printed)
      std::fclose (printed);
  }
  // Ends it at once, as a killed container ends: it removes nothing.
  void kill_now ()
  {
    // Taken before the kill, because afterwards the helper would have lost its parent and could
    // not be found. all_gone waits for its end, since a run that starts earlier might still meet a
    // living holder of the temporary.
    const std::set<pid_t> below = descendants_of (pid);
    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
    EXPECT_TRUE (all_gone (below, std::chrono::seconds (10)));
    pid = -1;
  }
  ~held_temporary ()
  {
    // The input is closed before the wait: a helper still waiting for input would otherwise not
    // end, nor would the wait. After kill_now the pid is -1, and the descriptor is all that is
    // left to close.
    if (in >= 0)
      close (in);
    if (pid > 0)
      waitpid (pid, nullptr, 0);
  }
};

// Noise does not compress: each such file takes a while to save.
std::vector<std::string>
noise_images (const std::string &dir, int count, int size)
{
  fs::create_directories (dir);
  std::vector<std::string> paths;
  for (int i = 0; i < count; i++)
    {
      paths.push_back (dir + "/n" + std::to_string (i) + ".png");
      // -seed stands before +noise, so each file gets noise of its own that is the same from run
      // to run. The files are called n0.png, n1.png and so on, and one test counts on the name
      // n0.png.
      convert ({ "-size", std::to_string (size) + "x" + std::to_string (size), "xc:", "-seed", std::to_string (i + 1),
                 "+noise", "Random", paths.back () });
    }
  return paths;
}

// There is no [RENAME] step, so outputs keep the input's stem: n0.png stays n0.png. Compression 9
// makes saving slow, which gives the tests time to act in the middle of a write.
const char slow_png_set[] = "[CHANGEFORMAT]\nformat=4\ninterlace=false\ncompression=9\n";


TEST (ZorvBatch, ShardsInPidNamespacesOfTheirOwnLeaveEachOthersLiveTemporariesAlone)
{
  const std::vector<std::string> &in_namespace = pid_namespace_prefix ();
  if (in_namespace.empty ())
    GTEST_SKIP () << "this machine permits no PID namespace (unshare --pid fails, as root and in a user namespace)";
  const std::string in = folder ("namespaces/in");
  const std::vector<std::string> inputs = { image (in, "p1.png", 1), image (in, "p2.png", 2) };
  const std::string out = folder ("namespaces/out");
  const std::string set = set_file ("namespaces.zorv", "[RENAME]\npattern=$$\n");

  // A shard of another container writes p1.png's output there now.
  held_temporary other (out, "p1.png");
  ASSERT_FALSE (other.name.empty ());
  // The temporary's name carries its writer, and parse_temporary_name takes it apart. The test
  // first makes sure that the helper really is in another PID namespace, or the rest would prove
  // nothing. The name of the lock follows from the writer and the token.
  const auto writer = parse_temporary_name (other.name);
  ASSERT_TRUE (writer);
  EXPECT_NE (writer->writer.pid_namespace, this_writer ().pid_namespace);
  const std::string lock = temporary_lock_name (writer->writer, writer->token);

  std::vector<std::string> args = { "-q", "-o", out, set };
  args.insert (args.end (), inputs.begin (), inputs.end ());
  // This run has a namespace of its own too, in which the helper's process number means nothing.
  // It must not take the temporary for a dead one, and yet it has to write p1.png itself.
  const command_result shard = run (args, {}, in_namespace);
  EXPECT_EQ (shard.status, 0) << shard.out << shard.err;
  EXPECT_TRUE (fs::exists (out + "/" + other.name)) << "a live temporary of another container was removed";
  EXPECT_TRUE (fs::exists (out + "/" + lock));
  EXPECT_TRUE (fs::exists (out + "/p1.png") && fs::exists (out + "/p2.png"));

  // Its container is killed: what it left goes with the next run into the folder.
  other.kill_now ();
  EXPECT_TRUE (fs::exists (out + "/" + other.name));
  args.insert (args.begin (), "--overwrite=always");
  const command_result next = run (args, {}, in_namespace);
  EXPECT_EQ (next.status, 0) << next.out << next.err;
  EXPECT_TRUE (listing_of (out).temporaries.empty ()) << listing_of (out).temporaries.front ();
  EXPECT_EQ (listing_of (out).outputs, (std::vector<std::string> { "p1.png", "p2.png" }));

  // Two shards side by side, each in a namespace of its own, into one folder:
  // each sweeps it before its first file while the other writes there.
  const std::string shared = root () + "/namespaces/shared";
  const std::vector<std::string> slow = noise_images (root () + "/namespaces/noise", 6, 700);
  std::vector<std::future<command_result>> running;
  for (int i = 0; i < 2; i++)
    running.push_back (std::async (std::launch::async, [&, i] {
      std::vector<std::string> shard_args = { "-j", "1", "--shard", std::to_string (i) + "/2", "-o", shared,
                                              set_file ("slow-png.zorv", slow_png_set) };
      shard_args.insert (shard_args.end (), slow.begin (), slow.end ());
      return run (shard_args, {}, in_namespace);
    }));
  for (std::future<command_result> &running_shard : running)
    {
      const command_result result = running_shard.get ();
      EXPECT_EQ (result.status, 0) << result.out << result.err;
      EXPECT_FALSE (contains (result.err, "GIMP wrote no file")) << result.err;
    }
  const folder_listing listing = listing_of (shared);
  EXPECT_TRUE (listing.temporaries.empty ()) << listing.temporaries.front ();
  EXPECT_EQ (listing.outputs.size (), 6u);
  expect_whole_images (shared, listing.outputs, 700, 700);
}

TEST (ZorvBatch, NeverOverwritingKeepsAFileThatCameWhileItsOutputWasWritten)
{
  const std::string out = root () + "/never/out";
  const std::vector<std::string> inputs = noise_images (root () + "/never/in", 1, 2000);
  int printed = -1;
  const pid_t command = start_in_background (
    { "--report", "-", "-o", out, set_file ("slow-png.zorv", slow_png_set), inputs[0] }, {}, nullptr, &printed);
  bool writing = false;
  for (int tick = 0; tick < 6000 && !writing; tick++)
    {
      writing = fs::exists (out) && !listing_of (out).temporaries.empty ();
      if (!writing)
        g_usleep (20000);
    }
  // Another run, or a person, puts a file there meanwhile.
  const int made = open ((out + "/n0.png").c_str (), O_WRONLY | O_CREAT | O_EXCL, 0644);
  // O_EXCL makes the open fail when n0.png is there already, so in_time is true only if this file
  // came first. 14 is the length of the text without its closing zero.
  const bool in_time = made >= 0 && write (made, "made meanwhile", 14) == 14;
  if (made >= 0)
    close (made);
  int status = 0;
  waitpid (command, &status, 0);
  const std::string text = read_all (printed);
  ASSERT_TRUE (writing) << "the file was never being written";
  ASSERT_TRUE (in_time) << "the output was written before the other file could come: " << text;
  EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << text;
  EXPECT_TRUE (g_str_has_prefix (text.c_str (), ("skipped\t" + inputs[0] + "\t" + out + "/n0.png\t").c_str ()))
    << text;
  EXPECT_EQ (tree (out), (std::map<std::string, std::string> { { "n0.png", "made meanwhile" } }));
}

TEST (ZorvBatch, TwoNeverOverwritingRunsIntoOneFolderWriteEachOutputOnce)
{
  const std::string out = root () + "/never-twice/out";
  const std::vector<std::string> inputs = noise_images (root () + "/never-twice/in", 8, 400);
  std::vector<std::string> args = { "-j", "1", "--overwrite=never", "-o", out,
                                    set_file ("slow-png.zorv", slow_png_set) };
  args.insert (args.end (), inputs.begin (), inputs.end ());
  std::future<command_result> first = std::async (std::launch::async, [&] { return run (args); });
  std::future<command_result> second = std::async (std::launch::async, [&] { return run (args); });
  size_t kept = 0;
  for (std::future<command_result> *running : { &first, &second })
    {
      const command_result result = running->get ();
      EXPECT_EQ (result.status, 0) << result.out << result.err;
      const summary_line_counts counts = summary_of (result.out);
      EXPECT_EQ (counts.saved + counts.skipped, 8) << result.out;
      EXPECT_EQ (counts.refused + counts.failed, 0) << result.out;
      // Each run accounts for 8 files, 16 in all, and 8 outputs can be saved once each, so the
      // skips of both runs together have to be 8, however they are divided.
      kept += static_cast<size_t> (counts.skipped);
    }
  // Each file saved by one run and found there by the other.
  EXPECT_EQ (kept, 8u);
  const folder_listing listing = listing_of (out);
  EXPECT_TRUE (listing.temporaries.empty ());
  EXPECT_EQ (listing.outputs.size (), 8u);
  expect_whole_images (out, listing.outputs, 400, 400);
}

TEST (ZorvBatch, ALinkWhereAnOutputFolderWouldGoRefusesTheFilesBehindIt)
{
  const std::string in = folder ("linked/in");
  image (in, "top.png");
  const std::string below = image (in + "/sub", "x.png", 2);
  const std::string deeper = image (in + "/sub/deeper", "y.png", 3);
  const std::string out = folder ("linked/out");
  const std::string elsewhere = folder ("linked/elsewhere");
  // out/sub is where the output of sub/x.png would go. y.png would lie one folder further down,
  // behind the same link, and has to be refused as well.
  ASSERT_EQ (symlink (elsewhere.c_str (), (out + "/sub").c_str ()), 0);

  const command_result result
    = run ({ "-r", "--keep-hierarchy", "-o", out, set_file ("plain.zorv", "[RENAME]\n"), in });
  EXPECT_EQ (result.status, 1) << result.out << result.err;
  for (const std::string &input : { below, deeper })
    EXPECT_TRUE (contains (result.out + result.err, "Can't save \"" + input + "\": " + out
                                                      + "/sub in the output folder is a symbolic link, which is never "
                                                        "followed."))
      << input << "\n" << result.out << result.err;
  EXPECT_EQ (last_line (result.out), "End: 1 file saved, 0 skipped (the output exists), 2 refused, 0 failed.");
  EXPECT_TRUE (fs::is_empty (elsewhere)) << "nothing is written through the link";
  EXPECT_EQ (file_names (tree (out)), (std::vector<std::string> { "top.png" }));
}

TEST (ZorvBatch, AnOutputFolderInsideAnInputFolderIsNoInputOfTheNextRun)
{
  const std::string in = folder ("inside/in");
  image (in, "p.png");
  image (in + "/trip", "q.png", 2);
  // link is another spelling of the same folder: in the third round the output folder and the
  // input folder look unrelated as text, so the command has to compare the folders, not the
  // strings.
  const std::string link = folder ("inside/links") + "/pictures";
  ASSERT_EQ (symlink (in.c_str (), link.c_str ()), 0);
  const std::string set = set_file ("web.zorv", "[RENAME]\npattern=$$_web\n");
  const std::vector<std::string> expected = { "p_web.png", "q_web.png" };

  // Again and again, by its own path and by one through a link.
  for (const std::string &out : { in + "/web", in + "/web", link + "/web" })
    {
      const command_result result = run ({ "-r", "-o", out, set, in });
      EXPECT_EQ (result.status, 0) << result.out << result.err;
      // There are two inputs in every round. Were the outputs of the first round taken as inputs
      // in the second, the count would rise to 4 and names such as p_web_web.png would appear.
      EXPECT_EQ (summary_counts (result.out), std::make_pair (2, 0)) << out << ": " << result.out;
      EXPECT_EQ (file_names (tree (in + "/web")), expected) << out;
    }
}

TEST (ZorvBatch, AGimpThatDiesWhileWritingLeavesNoTemporary)
{
  const std::string out = root () + "/died/out";
  const std::vector<std::string> inputs = noise_images (root () + "/died/in", 2, 2000);
  std::vector<std::string> args = { "-q", "-j", "1", "-o", out, set_file ("slow-png.zorv", slow_png_set) };
  args.insert (args.end (), inputs.begin (), inputs.end ());
  int problems = -1;
  const pid_t command = start_in_background (args, {}, &problems);
  bool writing = false;
  for (int tick = 0; tick < 6000 && !writing; tick++)
    {
      writing = fs::exists (out) && !listing_of (out).temporaries.empty ();
      if (!writing)
        g_usleep (20000);
    }
  // GIMP crashes; its plug-ins, the one writing the file among them, outlive it a while.
  const std::vector<pid_t> gimps = gimp_consoles_of (command);
  // back () is taken only from a list that isn't empty. The -1 put in its place is stopped by the
  // assertion below, which has to stay ahead of the kill: kill with -1 would signal every process
  // this user may reach.
  const pid_t gimp = gimps.empty () ? -1 : gimps.back ();
  ASSERT_TRUE (writing) << "no file was ever being written";
  ASSERT_GT (gimp, 0);
  kill (gimp, SIGKILL);
  int status = 0;
  waitpid (command, &status, 0);
  const std::string text = read_all (problems);
  EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1) << text;
  EXPECT_TRUE (contains (text, "GIMP ended while working on")) << text;
  const folder_listing listing = listing_of (out);
  EXPECT_TRUE (listing.temporaries.empty ()) << listing.temporaries.front ();
  EXPECT_EQ (listing.outputs.size (), 1u);
  expect_whole_images (out, listing.outputs, 2000, 2000);
}

// Waits up to within for done, while command lives; whether it came.
bool
eventually (pid_t command, const std::function<bool ()> &done,
            std::chrono::seconds within = std::chrono::seconds (300))
{
  const auto until = std::chrono::steady_clock::now () + within;
  // done is asked before the time and the command are checked, so a condition that already holds
  // succeeds even when command has ended. The early return on a dead command saves waiting out the
  // whole limit.
  while (!done ())
    {
      if (std::chrono::steady_clock::now () > until || !alive (command))
        return false;
      std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
  return true;
}

// The names of the files in folder, without the folders.
std::set<std::string>
outputs_in (const std::string &folder)
{
  std::set<std::string> names;
  // With an error_code a missing folder gives an empty loop and no exception, so a test can poll
  // before the command has made the folder. Temporaries aren't filtered out: they count as names
  // here, unlike in listing_of.
  std::error_code error;
  for (const auto &entry : fs::directory_iterator (folder, error))
    if (entry.is_regular_file ())
      names.insert (entry.path ().filename ().string ());
  return names;
}

// The exit status of command once it has ended.
int
exit_status_of (pid_t command)
{
  // waitpid takes the record of the process away, so this may be called once for a command, and
  // not after another wait. -1 stands for an end by a signal.
  int status = 0;
  waitpid (command, &status, 0);
  return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

// Reads fd into text until text holds part, up to within; whether it came.
bool
read_until (int fd, std::string &text, const std::string &part, std::chrono::seconds within = std::chrono::seconds (300))
{
  const auto until = std::chrono::steady_clock::now () + within;
  // What arrives behind part in the same read stays in text, so a later call with the same text
  // can find it without reading; callers add read_all to it at the end. fd stays open.
  while (!contains (text, part))
    {
      // Each poll gets the time that is left, not the full limit, so output that trickles in can't
      // stretch the wait. A poll result of 0 is the time-out; a count of 0 below is the end of the
      // pipe.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (until - std::chrono::steady_clock::now ());
      pollfd ready { fd, POLLIN, 0 };
      if (left.count () <= 0 || poll (&ready, 1, static_cast<int> (left.count ())) <= 0)
        return false;
      char buffer[4096];
      const ssize_t count = read (fd, buffer, sizeof buffer);
      if (count <= 0)
        return false;
      text.append (buffer, static_cast<size_t> (count));
    }
  return true;
}

// Moves a file made elsewhere into folder, as a downloader or a camera's
// transfer tool does.
void
move_in (const std::string &made, const std::string &folder)
{
  // Within one file system a rename puts the finished file under its name in one step, so a watch
  // sees no half-written state. An existing file of that name is replaced, which the test of
  // replaced files uses. Both folders have to lie on the same file system.
  fs::rename (made, folder + "/" + fs::path (made).filename ().string ());
}

TEST (ZorvBatch, AWatchTakesEachArrivingImageOnceWholeAndEndsOnSigint)
{
  const std::string in = folder ("watch/in");
  const std::string staging = folder ("watch/staging");
  image (in, "a.jpg", 1);
  // Its outputs, and their temporaries, lie in the watched folder.
  const std::string out = in + "/out";
  int printed = -1, problems = -1;
  const pid_t command = start_in_background (
    { "--watch", "-r", "-j", "2", "-o", out, set_file ("watch.zorv", png_set), in }, {}, &problems, &printed);
  ASSERT_TRUE (eventually (command, [&] { return outputs_in (out).count ("a_1.png"); })) << "the image there at the start";

  // This file is copied in place and c.jpg is moved in, so both ways of arriving are covered: a
  // file that grows under its name and one that appears whole.
  fs::copy_file (image (staging, "b.jpg", 2), in + "/b.jpg");
  move_in (image (staging, "c.jpg", 3), in);
  // A file that is no image fails, and the watch goes on.
  std::ofstream (staging + "/broken.jpg") << "no JPEG at all";
  move_in (staging + "/broken.jpg", in);
  // A folder made during the watch, and an image put into it.
  fs::create_directory (in + "/sub");
  move_in (image (staging, "d.png", 4), in + "/sub");
  // Written in two halves with a pause between, longer than it takes a whole file.
  {
    const std::string made = image (staging, "e.png", 5);
    std::ifstream source (made, std::ios::binary);
    const std::string bytes ((std::istreambuf_iterator<char> (source)), std::istreambuf_iterator<char> ());
    std::ofstream half (in + "/e.png", std::ios::binary);
    // flush brings the first half into the file at once; it could stay in the stream's buffer
    // during the pause otherwise. The second write takes the size less that half, so an odd size
    // loses no byte: 101 gives 50 and 51. The end of the block closes the file.
    half.write (bytes.data (), static_cast<std::streamsize> (bytes.size () / 2)).flush ();
    std::this_thread::sleep_for (std::chrono::seconds (2));
    half.write (bytes.data () + bytes.size () / 2, static_cast<std::streamsize> (bytes.size () - bytes.size () / 2));
  }

  // Each image once, numbered on from the first, whatever order they came in.
  const auto stems_done = [&] {
    std::set<std::string> stems;
    for (const std::string &name : outputs_in (out))
      stems.insert (name.substr (0, name.find ('_')));
    return stems;
  };
  const std::set<std::string> expected_stems { "a", "b", "c", "d", "e" };
  ASSERT_TRUE (eventually (command, [&] { return stems_done () == expected_stems; }));
  const std::set<pid_t> below = descendants_of (command);
  ASSERT_EQ (kill (command, SIGINT), 0);
  const int status = exit_status_of (command);
  const std::string text = read_all (printed);
  const std::string told = read_all (problems);
  EXPECT_EQ (status, 1) << "the broken file failed\n" << text << told;
  // a to e are saved and broken.jpg fails, so 5 and 1. The failure makes the status 1, not the
  // signal: a watch ended by SIGINT without a problem exits with 0, as the codecs test expects.
  EXPECT_EQ (last_line (text), "End: 5 files saved, 0 skipped (the output exists), 0 refused, 1 failed.") << text;
  EXPECT_TRUE (contains (text, in + "/sub/d.png -> " + out + "/d_")) << text;
  EXPECT_TRUE (contains (told, in + "/broken.jpg")) << told;
  EXPECT_TRUE (all_gone (below, std::chrono::seconds (30))) << "no GIMP is left";

  const std::set<std::string> names = outputs_in (out);
  EXPECT_EQ (names.size (), 5u) << "no output is taken as an input, nor any file twice";
  std::set<std::string> numbers;
  for (const std::string &name : names)
    numbers.insert (name.substr (name.find ('_') + 1));
  EXPECT_EQ (numbers.size (), 5u) << "the counter goes on across arrivals";
  EXPECT_TRUE (names.count ("a_1.png"));
  expect_whole_images (out, std::vector<std::string> (names.begin (), names.end ()), 40, 30);
  EXPECT_TRUE (listing_of (out).temporaries.empty ());
}

TEST (ZorvBatch, AWatchOfNewFilesOnlyTakesReplacedFilesOutlivesAGimpAndEndsOnSigterm)
{
  const std::string in = folder ("watch-new/in");
  const std::string staging = folder ("watch-new/staging");
  image (in, "old.jpg", 1);
  const std::string out = root () + "/watch-new/out";
  int printed = -1;
  // strstr gives the part of png_set from [CHANGEFORMAT] on, so there is no numbering and new.jpg
  // becomes new.png, the same name each time it arrives.
  const pid_t command = start_in_background ({ "--watch", "--new-only", "--overwrite=always", "-j", "1", "-o", out,
                                               set_file ("watch-plain.zorv", std::strstr (png_set, "[CHANGEFORMAT]")), in },
                                             {}, nullptr, &printed);
  // Files that arrive from now on are seen.
  std::string text;
  // The message is awaited before anything is moved in; a file that came earlier could be taken
  // for one that was there before, which --new-only leaves out.
  ASSERT_TRUE (read_until (printed, text, "Watching 1 folder")) << text;
  move_in (image (staging, "new.jpg", 2), in);
  ASSERT_TRUE (eventually (command, [&] { return outputs_in (out).count ("new.png"); }));

  // Replaced by a smaller image: written again over its output.
  convert ({ "-size", "20x10", "xc:green", staging + "/new.jpg" });
  move_in (staging + "/new.jpg", in);
  // 20 x 10 pixels of 3 bytes are 600, against 40 x 30 x 3 = 3600 before. The size is polled,
  // since new.png exists from the first time and its presence would tell nothing.
  ASSERT_TRUE (eventually (command, [&] { return pixels_of (out + "/new.png").size () == 20u * 10u * 3u; }));

  // Its GIMP dies while it waits: another takes the next file.
  const std::vector<pid_t> gimps = gimp_consoles_of (command);
  const pid_t gimp = gimps.empty () ? -1 : gimps.back ();
  // The pid is asserted before the kill, where -1 would have a meaning of its own. The next image
  // is moved in after the kill, so another GIMP has to take it.
  ASSERT_GT (gimp, 0);
  kill (gimp, SIGKILL);
  move_in (image (staging, "later.jpg", 3), in);
  ASSERT_TRUE (eventually (command, [&] { return outputs_in (out).count ("later.png"); }));

  const std::set<pid_t> below = descendants_of (command);
  ASSERT_EQ (kill (command, SIGTERM), 0);
  const int status = exit_status_of (command);
  text += read_all (printed);
  EXPECT_EQ (status, 0) << text;
  // new.jpg counts twice and later.jpg once: 3 saves for two files. old.jpg isn't even counted as
  // skipped.
  EXPECT_EQ (last_line (text), "End: 3 files saved, 0 skipped (the output exists), 0 refused, 0 failed.") << text;
  EXPECT_TRUE (all_gone (below, std::chrono::seconds (30))) << "no GIMP is left";
  EXPECT_EQ (outputs_in (out), (std::set<std::string> { "later.png", "new.png" })) << "the file there before is left";
}

// Images that arrive faster than one GIMP takes them: a signal ends the watch
// after the file in progress, and every image that arrived is either saved or
// named as left unprocessed, never dropped in silence.
TEST (ZorvBatch, AWatchEndedBySigtermNamesTheImagesNoGimpTook)
{
  const std::string in = folder ("watch-left/in");
  const std::string staging = folder ("watch-left/staging");
  const std::string out = root () + "/watch-left/out";
  std::vector<std::string> names;
  for (int i = 0; i < 6; i++)
    {
      names.push_back ("big" + std::to_string (i) + ".jpg");
      convert ({ "-size", "1200x1200", "-seed", std::to_string (i + 1), "plasma:fractal", staging + "/" + names.back () });
    }
  int printed = -1, problems = -1;
  const pid_t command = start_in_background (
    { "--watch", "-j", "1", "-o", out, set_file ("watch-left.zorv", slow_png_set), in }, {}, &problems, &printed);
  std::string text;
  ASSERT_TRUE (read_until (printed, text, "Watching 1 folder")) << text;
  for (const std::string &name : names)
    move_in (staging + "/" + name, in);
  // The signal is sent as soon as anything stands in the output folder; temporaries count here
  // too, so the first image may still be in progress.
  ASSERT_TRUE (eventually (command, [&] { return !outputs_in (out).empty (); }));
  ASSERT_EQ (kill (command, SIGTERM), 0);
  const int status = exit_status_of (command);
  text += read_all (printed);
  const std::string told = read_all (problems);

  const std::set<std::string> saved = outputs_in (out);
  size_t left = 0;
  for (const std::string &name : names)
    {
      const std::string stem = name.substr (0, name.find ('.'));
      const bool named = contains (told, in + "/" + name + " arrived, but the watch ended before it was processed");
      // The check wants exactly one of the two to be true: saved without a warning, or named
      // without an output. Equal values mean an image that is lost or one that is told twice.
      EXPECT_NE (saved.count (stem + ".png") != 0, named) << name << ": saved or named, once\n" << text << told;
      left += named ? 1 : 0;
    }
  ASSERT_LT (saved.size (), names.size ()) << "one GIMP took every image before the signal: nothing is shown";
  EXPECT_EQ (status, 1) << text << told;
  // Each image left behind counts as one warning, and warnings make the status 1. The text stops
  // at "warning" so that it fits one as well as several.
  EXPECT_TRUE (contains (last_line (text), "; " + std::to_string (left) + " warning")) << text;
  EXPECT_TRUE (listing_of (out).temporaries.empty ());
}

TEST (ZorvBatch, AWatchTakesFoldersOnlyAndNeverItsOutputFolder)
{
  const std::string in = folder ("watch-bad/in");
  const std::string file = image (in, "a.jpg");
  const std::string set = set_file ("watch-bad.zorv", png_set);
  // In turn: a file instead of a folder, the watched folder itself as output, a folder above it as
  // output, a dry run, and --new-only without --watch. An output folder below the watched one is
  // allowed, as the first watch test shows.
  for (const auto &args : std::vector<std::vector<std::string>> {
         { "--watch", "-o", root () + "/watch-bad/out", set, file },
         { "--watch", "-o", in, set, in },
         { "--watch", "-o", root () + "/watch-bad", set, in },
         { "--watch", "--dry-run", "-o", root () + "/watch-bad/out", set, in },
         { "--new-only", "-o", root () + "/watch-bad/out", set, in },
       })
    {
      const command_result result = run (args);
      EXPECT_EQ (result.status, 2) << args[args.size () - 1] << result.out << result.err;
    }
  EXPECT_EQ (outputs_in (in), (std::set<std::string> { "a.jpg" }));
}

// The console lines of a verbose run that tell what loaded and saved each file.
std::vector<std::string>
codec_lines (const std::string &printed)
{
  std::vector<std::string> lines;
  std::istringstream text (printed);
  for (std::string line; std::getline (text, line);)
    if (line.rfind ("Loaded ", 0) == 0)
      lines.push_back (line);
  return lines;
}

// Whether ImageMagick finds the two images equal, pixel for pixel, alpha included.
bool
same_pixels (const std::string &a, const std::string &b)
{
  std::vector<std::string> args = { "compare", "-metric", "AE", a, b, "null:" };
  std::vector<char *> argv = argv_of (args);
  gint status = -1;
  // compare ends with 0 for equal images, 1 for different ones and 2 on an error, so false can
  // also mean that a file is missing. null: throws the difference picture away.
  return g_spawn_sync (nullptr, argv.data (), nullptr,
                       GSpawnFlags (G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, nullptr, &status, nullptr)
         && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

TEST (ZorvBatch, GimpCodecsLoadAndSaveEveryFileWithGimpToTheSamePixels)
{
  const std::string in = folder ("codecs/in");
  const std::string photo = in + "/photo.jpg", art = in + "/art.png";
  convert ({ "-size", "96x64", "-seed", "5", "plasma:red-blue", "-quality", "90", photo });
  convert ({ "-size", "96x64", "-seed", "6", "plasma:green-yellow", "(", "-size", "96x64", "gradient:white-black", ")",
             "-alpha", "off", "-compose", "copy-opacity", "-composite", "-depth", "8", art });
  // No resize that halves the image: the outputs of both paths are the same.
  const char resize[] = "[RESIZE]\nnew_w_pc=75\nnew_h_pc=75\nresize_mode=0\nstretch_mode=0\ninterpolation=2\n"
                        "change_res=false\n\n";
  // gimp_saver is the procedure that the console line of a --gimp-codecs run has to name.
  // extension is null where the set has no [CHANGEFORMAT] and each file keeps its own.
  struct codec_case
  {
    const char *name;
    std::string set;
    const char *gimp_saver;
    const char *extension;
    // What saves the JPEG and the PNG input without --gimp-codecs.
    const char *photo_saver, *art_saver;
  };
  const codec_case cases[] = {
    { "to JPEG",
      std::string (resize)
        + "[CHANGEFORMAT]\nformat=3\nquality=85\nsmoothing=0\nentropy=true\nprogressive=false\nsubsampling=2\n"
          "baseline=true\nmarkers=0\ndct=1\n",
      "file_jpeg_save", "jpg", "in-process", "in-process" },
    { "to PNG",
      std::string (resize)
        + "[CHANGEFORMAT]\nformat=4\ninterlace=false\ncompression=6\nsavebgc=false\nsavegamma=false\n"
          "saveoff=false\nsavephys=false\nsavetime=false\nsavecomm=false\nsavetrans=false\n",
      "file_png_save2", "png", "in-process", "in-process" },
    { "in its own format", resize, "gimp-file-save", nullptr, "in-process", "in-process" },
  };
  for (const codec_case &c : cases)
    {
      const std::string set = set_file (std::string ("codecs-") + c.name + ".zorv", c.set);
      const std::string zorv = root () + "/codecs/" + c.name + "/zorv", gimp = root () + "/codecs/" + c.name + "/gimp";
      // Both runs take the same files and set. -v prints the "Loaded" lines that tell which codec
      // was used; without checking them, two runs by the same codec would compare equal and prove
      // nothing.
      const command_result own = run ({ "-v", "-o", zorv, set, photo, art });
      const command_result gimps = run ({ "-v", "--gimp-codecs", "-o", gimp, set, photo, art });
      ASSERT_EQ (own.status, 0) << c.name << own.out << own.err;
      ASSERT_EQ (gimps.status, 0) << c.name << gimps.out << gimps.err;

      const std::vector<std::string> by_gimp = codec_lines (gimps.out);
      EXPECT_EQ (by_gimp.size (), 2u) << c.name << gimps.out;
      for (const std::string &line : by_gimp)
        EXPECT_EQ (line, std::string ("Loaded by gimp-file-load, saved by ") + c.gimp_saver) << c.name;
      // One GIMP takes the files in the order of the list.
      const std::vector<std::string> by_zorv = codec_lines (own.out);
      ASSERT_EQ (by_zorv.size (), 2u) << c.name << own.out;
      EXPECT_EQ (by_zorv, (std::vector<std::string> { std::string ("Loaded in-process, saved ") + c.photo_saver,
                                                       std::string ("Loaded in-process, saved ") + c.art_saver }))
        << c.name;
      for (const auto &[stem, own_extension] : { std::pair { "photo", "jpg" }, std::pair { "art", "png" } })
        {
          const std::string name = std::string (stem) + "." + (c.extension ? c.extension : own_extension);
          // 75 percent of 96 x 64 is 72 x 48, which shows that the resize ran.
          EXPECT_EQ (identify ("%wx%h", zorv + "/" + name), "72x48") << c.name << " " << name;
          EXPECT_TRUE (same_pixels (zorv + "/" + name, gimp + "/" + name)) << c.name << " " << name;
        }
    }

  // Shards and watches hand the choice to their GIMPs too.
  const std::string jpeg_set = set_file ("codecs-jpeg-defaults.zorv", std::string (resize) + "[CHANGEFORMAT]\nformat=3\n");
  const command_result shard
    = run ({ "-v", "--gimp-codecs", "--shard", "1/2", "-o", root () + "/codecs/shard", jpeg_set, photo, art });
  EXPECT_EQ (shard.status, 0) << shard.out << shard.err;
  EXPECT_EQ (codec_lines (shard.out), (std::vector<std::string> { "Loaded by gimp-file-load, saved by file_jpeg_save" }))
    << shard.out;
  int printed = -1;
  const pid_t watch
    = start_in_background ({ "--watch", "-v", "--gimp-codecs", "-o", root () + "/codecs/watch", jpeg_set, in }, {},
                           nullptr, &printed);
  std::string text;
  // The order of the two waits doesn't matter: text keeps what was read, so if the photo came
  // first, the second call finds it at once.
  ASSERT_TRUE (read_until (printed, text, "art.png -> ")) << text;
  ASSERT_TRUE (read_until (printed, text, "photo.jpg -> ")) << text;
  ASSERT_EQ (kill (watch, SIGINT), 0);
  EXPECT_EQ (exit_status_of (watch), 0);
  text += read_all (printed);
  EXPECT_EQ (codec_lines (text), std::vector<std::string> (2, "Loaded by gimp-file-load, saved by file_jpeg_save"))
    << text;
}

} // namespace

namespace {

// Runs zorv-batch with args and extra_env to its end; seen gets the names of the
// processes below it meanwhile.
command_result
run_seeing_processes (std::vector<std::string> args, std::set<std::string> &seen,
                      const std::vector<std::string> &extra_env = {})
{
  int out = -1, err = -1;
  const pid_t command = start_in_background (std::move (args), extra_env, &err, &out);
  command_result result;
  int status = 0;
  // WNOHANG makes waitpid return 0 while the command runs. Once it returns the pid, status is
  // filled and the record of the process is gone, so no second wait may follow.
  for (int tick = 0; tick < 30000 && waitpid (command, &status, WNOHANG) != command; tick++)
    {
      for (pid_t below : descendants_of (command))
        {
          // A process may end between the listing and the open; getline then fails and it is left
          // out. comm holds at most 15 characters, so gimp-console-2.10 appears as
          // "gimp-console-2." and has to be compared by its beginning.
          std::ifstream comm ("/proc/" + std::to_string (below) + "/comm");
          std::string name;
          if (std::getline (comm, name))
            seen.insert (name);
        }
      std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
  result.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
  result.out = read_all (out);
  result.err = read_all (err);
  return result;
}

// What exiftool reads of a file, a tag per line, but the file system's: tags
// that GIMP gives the time or a new identity at every save only by their names.
std::string
metadata_of (const std::string &path)
{
  // Keeps the tag's name and drops its value: a line "[IFD0] ModifyDate: ..." becomes "[IFD0]
  // ModifyDate:". The colon has to follow directly, so DateTimeOriginal keeps its value and is
  // compared in full.
  static const std::regex renewed ("(Date|Time|Stamp|When|ID):.*");
  std::istringstream lines (tool_output ({ "exiftool", "-S", "-a", "-G1", "-n", path }));
  std::string kept;
  for (std::string line; std::getline (lines, line);)
    if (line.rfind ("[System]", 0) != 0 && line.rfind ("[ExifTool]", 0) != 0)
      kept += std::regex_replace (line, renewed, "$1:") + "\n";
  return kept;
}

TEST (ZorvBatch, ALeanGimpHomeWritesWhatTheFullOneWritesWithoutScriptFu)
{
  const std::string in = folder ("lean/in");
  const std::string photo = in + "/photo.jpg", alpha = in + "/alpha.png", pages = in + "/pages.tif",
                    animation = in + "/animation.gif", cmyk = in + "/cmyk.jpg", pnm = in + "/other.ppm";
  convert ({ "-size", "96x64", "-seed", "7", "plasma:", "-quality", "90", photo });
  run_tool ({ "exiftool", "-q", "-overwrite_original", "-Make=Zorv", "-Model=Lean", "-Orientation=Rotate 90 CW",
              "-DateTimeOriginal=2026:12:24 18:00:00", "-Artist=Anna", photo });
  convert (small_plasma_with_alpha_ramp ({ "-depth", "8", alpha }));
  convert ({ "-size", "40x30", "-seed", "4", "plasma:", "-size", "40x30", "gradient:red-blue", pages });
  convert ({ "-delay", "10", "-size", "40x30", "-seed", "5", "plasma:", "-size", "40x30", "gradient:red-blue", "-size",
             "40x30", "xc:green", "-loop", "0", animation });
  convert ({ "-size", "48x32", "-seed", "6", "plasma:", "-colorspace", "CMYK", cmyk });
  convert ({ "-size", "20x20", "xc:red", pnm });
  // The set changes no format, so each file goes back to its own: JPEG, PNG, TIFF or GIF. The
  // resize makes sure that the pixels are worked on.
  const std::string set = set_file ("lean.zorv", "[RESIZE]\nnew_w_pc=75\nnew_h_pc=75\nresize_mode=0\nstretch_mode=0\n"
                                                 "interpolation=2\nchange_res=false\n");
  // Both runs take this list. The second one adds the PPM, which moves its whole run to the full
  // home, so the five files compared are the same, and 5 and 6 saves are expected.
  const std::vector<std::string> images = { photo, alpha, pages, animation, cmyk };

  // A file the folder scan would not take runs in the full home.
  std::set<std::string> lean_processes, full_processes;
  std::vector<std::string> lean_args = { "-v", "-o", root () + "/lean/lean", set };
  lean_args.insert (lean_args.end (), images.begin (), images.end ());
  std::vector<std::string> full_args = { "-v", "-o", root () + "/lean/full", set };
  full_args.insert (full_args.end (), images.begin (), images.end ());
  full_args.push_back (pnm);
  const command_result lean = run_seeing_processes (lean_args, lean_processes);
  const command_result full = run_seeing_processes (full_args, full_processes);
  // Both warn of the pages left out of the TIFF.
  ASSERT_EQ (lean.status, 1) << lean.out << lean.err;
  ASSERT_EQ (full.status, 1) << full.out << full.err;
  EXPECT_TRUE (contains (lean.out, "End: 5 files saved, 0 skipped (the output exists), 0 refused, 0 failed; 1 warning."))
    << lean.out;
  EXPECT_TRUE (contains (full.out, "End: 6 files saved")) << full.out;
  EXPECT_TRUE (full_processes.count ("script-fu")) << "the full home runs Script-Fu";
  EXPECT_FALSE (lean_processes.count ("script-fu"));
  // This also shows that processes were seen at all, without which the missing script-fu would
  // mean little.
  EXPECT_TRUE (std::any_of (lean_processes.begin (), lean_processes.end (),
                           [] (const std::string &name) { return name.rfind ("gimp-console", 0) == 0; }));
  // The CMYK photo falls back to GIMP's loader in both.
  EXPECT_TRUE (contains (lean.out, "Loaded by gimp-file-load, saved in-process")) << lean.out;

  for (const char *name : { "photo.jpg", "alpha.png", "pages.tif", "animation.gif", "cmyk.jpg" })
    {
      const std::string made = root () + "/lean/lean/" + name, wanted = root () + "/lean/full/" + name;
      // Every page and frame, by its size and a hash of its pixels.
      EXPECT_EQ (identify ("%w %h %#\n", made), identify ("%w %h %#\n", wanted)) << name;
      EXPECT_EQ (metadata_of (made), metadata_of (wanted)) << name;
    }
  // Guards the comparisons above: two files stripped of their tags would have equal metadata too.
  EXPECT_TRUE (contains (metadata_of (root () + "/lean/lean/photo.jpg"), "[IFD0] Artist: Anna"));
}

TEST (ZorvBatch, AScriptFuProcedureStepRunsInTheFullHome)
{
  const std::string in = image (folder ("lean-script/in"), "a.png", 4);
  const std::string out = root () + "/lean-script/out";
  std::set<std::string> processes;
  const command_result result = run_seeing_processes (
    { "-o", out,
      set_file ("bevel.zorv", "[USERDEF0]\nprocedure=script-fu-add-bevel\nnum_params=6\nPARAM0=1\nPARAM3=8\n"
                              "PARAM4=0\nPARAM5=0\n"),
      in },
    processes);
  ASSERT_EQ (result.status, 0) << result.out << result.err;
  // Seeing script-fu tells that the full home was chosen for this set, although the input is a
  // PNG, which the test above runs in the lean one.
  EXPECT_TRUE (processes.count ("script-fu"));
  EXPECT_EQ (identify ("%wx%h", out + "/a.png"), "40x30");
  EXPECT_NE (identify ("%#", out + "/a.png"), identify ("%#", in)) << "the bevel changes the picture";
}

// A GIMP in a home copied from the lean template, given the call file call,
// ended after a minute (the status is then 124).
command_result
run_lean_gimp (const std::string &home, const std::string &folder, const std::string &call)
{
  make_private_home (home, folder, ZORV_BINARY_DIR "/src", true);
  // timeout ends a GIMP that doesn't quit within 60 seconds and then exits with 124, which the
  // test looks for. It is given by name, hence G_SPAWN_SEARCH_PATH below.
  std::vector<std::string> args = { "timeout", "60", gimp_console (), "-i", "-d", "-f",
                                    std::string ("--batch-interpreter=") + batch_interpreter_procedure, "-b", call };
  std::vector<char *> argv = argv_of (args);
  // envp points into env and ends with a null pointer, as the system wants it, so env must not
  // change or go away before the spawn.
  std::vector<std::string> env = gimp_environment (folder, "", true);
  std::vector<char *> envp;
  for (std::string &entry : env)
    envp.push_back (entry.data ());
  envp.push_back (nullptr);
  GPid pid = -1;
  int out = -1, err = -1;
  EXPECT_TRUE (g_spawn_async_with_pipes (nullptr, argv.data (), envp.data (),
                                         GSpawnFlags (G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                                         nullptr, &pid, nullptr, &out, &err, nullptr));
  command_result result;
  result.out = read_all (out);
  result.err = read_all (err);
  int status = 0;
  waitpid (pid, &status, 0);
  result.status = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
  return result;
}

// Whether path is a kept lean home (of any build of the plug-in), not the mark
// of one that failed.
bool
is_lean_template (const fs::path &path)
{
  const std::string name = path.filename ().string ();
  return name.find ("-lean-home-") != std::string::npos && !g_str_has_suffix (name.c_str (), ".failed");
}

TEST (ZorvBatch, ALeanGimpGivenNoCallItCanRunQuits)
{
  // A lean run makes the template.
  const std::string in = image (folder ("lean-call/in"), "a.png");
  const command_result made = run ({ "-o", root () + "/lean-call/out", set_file ("plain.zorv", "[RENAME]\n"), in });
  ASSERT_EQ (made.status, 0) << made.out << made.err;
  std::string home;
  for (const auto &entry : fs::directory_iterator (ZORV_BINARY_DIR "/tests/zorv-batch-cache/zorv"))
    if (is_lean_template (entry.path ()) && entry.is_directory ())
      home = entry.path ();
  ASSERT_FALSE (home.empty ());

  const std::string calls = folder ("lean-call/calls");
  batch_call refused;
  refused.set_file = root () + "/sets/plain.zorv";
  refused.output_folder = root () + "/lean-call/refused";
  refused.inputs = { in };
  // job_index 3 with a job_count of 2 names a job that doesn't exist. The file is well formed, so
  // it gets past the reader and is turned down by the procedure itself.
  refused.job_index = 3;
  refused.job_count = 2;
  const std::string refused_text = call_file_text (refused);
  const struct
  {
    const char *name;
    std::optional<std::string> text;
    std::string message;
  } cases[] = {
    { "no call file", std::string ("(plug-in-zorv-batch3 RUN-NONINTERACTIVE)\n"), "is no call file Zorv takes" },
    { "no file at all", std::nullopt, "is no call file Zorv takes" },
    { "a call its procedure refuses", refused_text, "ended in a calling error" },
  };
  int number = 0;
  for (const auto &c : cases)
    {
      const std::string call = calls + "/call" + std::to_string (number);
      if (c.text)
        std::ofstream (call, std::ios::binary) << *c.text;
      const command_result result = run_lean_gimp (home, calls + "/home" + std::to_string (number++), call);
      // The message has two forms, one that names the call file and one that speaks of the call of
      // that file, and either is accepted. What matters is that GIMP tells the reason and ends,
      // rather than waiting until timeout stops it.
      EXPECT_NE (result.status, 124) << c.name << ": GIMP did not quit";
      EXPECT_TRUE (contains (result.err, "Zorv: \"" + call + "\" " + c.message)
                   || contains (result.err, "Zorv: the call of \"" + call + "\" " + c.message))
        << c.name << result.out << result.err;
    }
  EXPECT_FALSE (fs::exists (root () + "/lean-call/refused"));
}

TEST (ZorvBatch, ALeanHomeThatCannotStartLeavesTheRunToTheFullOne)
{
  // A GIMP that cannot run a batch interpreter, in a cache of its own.
  const std::string bin = folder ("lean-fallback/bin"), cache = folder ("lean-fallback/cache");
  const std::string log = root () + "/lean-fallback/starts";
  // The script writes its arguments to the log, fails when --batch-interpreter is among them, and
  // otherwise becomes the real GIMP through exec. $* is good enough for the log, while "$@" hands
  // the arguments on unchanged, blanks included.
  std::ofstream (bin + "/gimp-console-2.10")
    << "#!/bin/sh\necho \"$*\" >> '" << log << "'\ncase \"$*\" in *--batch-interpreter*) exit 1;; esac\n"
    << "exec '" << gimp_console () << "' \"$@\"\n";
  fs::permissions (bin + "/gimp-console-2.10", fs::perms::owner_all);
  // bin goes to the front of PATH, so the script is found before a GIMP of the same name. The
  // cache of its own starts without a template, and keeps the failure of the lean home away from
  // the cache the other tests share.
  const std::vector<std::string> env = { "PATH=" + bin + ":" + g_getenv ("PATH"), "XDG_CACHE_HOME=" + cache };
  const std::string in = image (folder ("lean-fallback/in"), "a.png");
  const std::string set = set_file ("plain.zorv", "[RENAME]\n");

  for (const char *run_name : { "first", "second" })
    {
      std::set<std::string> processes;
      const std::string out = root () + "/lean-fallback/" + run_name;
      const command_result result = run_seeing_processes ({ "-o", out, set, in }, processes, env);
      ASSERT_EQ (result.status, 0) << run_name << result.out << result.err;
      EXPECT_EQ (file_names (tree (out)), std::vector<std::string> { "a.png" }) << run_name;
      // script-fu runs in the full home and not in the lean one, so it tells which was used.
      EXPECT_TRUE (processes.count ("script-fu")) << run_name;
    }
  // The lean home was tried once, and is not kept.
  const std::string starts = file_text (log);
  size_t tries = 0;
  // Each search starts one past the last hit, or it would find the same place again. One try for
  // two runs means that the second run knew of the failure from the cache.
  for (size_t at = 0; (at = starts.find ("--batch-interpreter", at)) != std::string::npos; at++)
    tries++;
  EXPECT_EQ (tries, 1u) << starts;
  for (const auto &entry : fs::directory_iterator (cache + "/zorv"))
    EXPECT_FALSE (is_lean_template (entry.path ())) << entry.path ();
}

// babl times candidate paths for each pixel conversion a GIMP uses that its
// home's cache lacks, and two GIMPs could choose differently: a 16-bit photo
// blurred by two runs came out a level apart in a few values. The conversions a
// run's GIMPs chose are kept with the home template, so later runs choose none
// anew: they add nothing to it and write the same pixels.
TEST (ZorvBatch, LaterRunsUseTheConversionsTheFirstChose)
{
  const std::string cache = folder ("conversions/cache");
  const std::string in = root () + "/conversions/in/deep.png";
  fs::create_directories (root () + "/conversions/in");
  convert (small_plasma_with_alpha_ramp ({ "-depth", "16", "png64:" + in }));
  // An enlargement to 300 percent and a blur at 16 bits need conversions that GIMP's start alone
  // doesn't use, so the first real run has something to add to the template.
  const std::string set = set_file ("deep-blur.zorv", "[RESIZE]\nnew_w_pc=300\nnew_h_pc=300\nresize_mode=0\n"
                                                      "stretch_mode=0\ninterpolation=2\nchange_res=false\n\n"
                                                      "[SHARPBLUR]\namount=15\n\n[CHANGEFORMAT]\nformat=4\n");
  const std::vector<std::string> env = { "XDG_CACHE_HOME=" + cache };
  const auto kept_conversions = [&] {
    for (const auto &entry : fs::directory_iterator (cache + "/zorv"))
      if (is_lean_template (entry.path ()) && entry.is_directory ())
        return file_text (entry.path ().string () + "/cache/babl/babl-fishes");
    return std::string ();
  };

  // A dry run makes the template; its conversions are those of GIMP's start.
  const command_result dry = run ({ "-n", "-o", root () + "/conversions/dry", set, in }, env);
  ASSERT_EQ (dry.status, 0) << dry.out << dry.err;
  const std::string made = kept_conversions ();
  ASSERT_FALSE (made.empty ());

  std::vector<std::string> pixels;
  std::string after_first;
  for (int i = 0; i < 3; i++)
    {
      const std::string out = root () + "/conversions/out" + std::to_string (i);
      const command_result result = run ({ "-o", out, set, in }, env);
      ASSERT_EQ (result.status, 0) << result.out << result.err;
      // Its size, depth and a hash of its pixels.
      pixels.push_back (identify ("%w %h %z %#", out + "/deep.png"));
      if (i == 0)
        after_first = kept_conversions ();
      else
        EXPECT_EQ (kept_conversions (), after_first) << "run " << i << " chose a conversion again";
    }
  // rfind with position 0 tests the beginning: the file after the first run starts with the old
  // text, so entries were added behind it and none was changed.
  EXPECT_EQ (after_first.rfind (made, 0), 0u) << "the template's own conversions stay as they were";
  EXPECT_GT (after_first.size (), made.size ()) << "the first run's conversions are kept";
  // 300 percent of 37 x 23 is 111 x 69; 16 is the depth in bits.
  EXPECT_EQ (pixels[0].rfind ("111 69 16 ", 0), 0u) << pixels[0];
  // Runs 1 and 2 are compared with each other, not with run 0, which still had to choose its
  // conversions and may differ from them by a level.
  EXPECT_EQ (pixels[1], pixels[2]);
}

} // namespace
