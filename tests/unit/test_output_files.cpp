// Temporaries of the outputs: their names and who writes them, their locks,
// their removal once their writer is provably gone, their publishing, the
// checks a written file must pass, and the output's sub-folders.
#include "util/output-files.hpp"

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

namespace {

// Gives each test a new temporary folder of its own. Tests can therefore check the complete
// listing of the folder to show that no temporary or lock file was left.
class OutputFiles : public testing::Test
{
protected:
  // GLib replaces the six X with random characters and returns a string that the caller has to
  // free. A failed assertion here keeps the test body from running without a folder.
  void SetUp () override
  {
    gchar *dir = g_dir_make_tmp ("zorv-output-files-XXXXXX", nullptr);
    ASSERT_NE (dir, nullptr);
    folder = dir;
    g_free (dir);
  }
  void TearDown () override
  {
    // With an error code remove_all reports a failure through it instead of throwing, so trouble
    // while cleaning up does not turn into a test failure.
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
  }

  std::string write (const std::string &name, const std::string &text)
  {
    const std::string path = folder + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. Its content is therefore complete when the path is returned.
    std::ofstream (path) << text;
    return path;
  }
  bool exists (const std::string &name) const
  {
    return g_file_test ((folder + "/" + name).c_str (), G_FILE_TEST_EXISTS);
  }
  std::string read (const std::string &name) const
  {
    std::ifstream in (folder + "/" + name);
    // Stream buffer iterators keep white space, which reading with >> would skip. A file that
    // can't be opened reads as an empty string.
    return std::string (std::istreambuf_iterator<char> (in), {});
  }
  // The names in a folder, sorted, each followed by a space.
  static std::string fs_listing_of (const std::string &path)
  {
    std::set<std::string> names;
    GDir *dir = g_dir_open (path.c_str (), 0, nullptr);
    // GLib leaves out "." and "..". A folder that can't be opened ends the loop at once and so
    // looks empty. The set puts the names in order, since a folder is read in no fixed order.
    while (const gchar *name = dir ? g_dir_read_name (dir) : nullptr)
      names.insert (name);
    if (dir)
      g_dir_close (dir);
    std::string text;
    for (const std::string &name : names)
      text += name + " ";
    return text;
  }
  std::string fs_listing () const { return fs_listing_of (folder); }

  std::string folder;
};

// A writer of another machine, and this process as the writer.
writer_identity
writer_of (long pid, const char *boot = "0123456789abcdef", const char *pid_namespace = "4026531836",
           const char *host = "node_01")
{
  // The defaults are fixed values, so names built from them can be compared letter by letter, and
  // a test replaces only the part it is about.
  return { pid, boot, pid_namespace, host };
}

// A temporary's name holds the process id, a token and the writer's boot, process id namespace and
// host, then a dash and the complete output name. An empty host keeps its dot, as in
// ".1.-pic.xcf.gz", so the number of fields stays the same. The lock has the same start and ends
// in .lock.
TEST (TemporaryNames, KeepTheWholeNameAndItsExtensions)
{
  EXPECT_EQ (temporary_output_name ("photo.jpg", writer_of (42), "a1B2c3"),
             ".zorv-42-a1B2c3.0123456789abcdef.4026531836.node_01-photo.jpg");
  EXPECT_EQ (temporary_output_name ("pic.xcf.gz", writer_of (7, "ffffffffffffffff", "1", ""), "zzzzzz"),
             ".zorv-7-zzzzzz.ffffffffffffffff.1.-pic.xcf.gz");
  EXPECT_EQ (temporary_lock_name (writer_of (42), "a1B2c3"), ".zorv-42-a1B2c3.0123456789abcdef.4026531836.node_01.lock");

  // Too long for a file name: the start goes, the extension stays.
  const std::string name = std::string (250, 'a') + ".tiff";
  // The output name alone has 255 bytes, which leaves no room for the writer's part on a system
  // where NAME_MAX is 255. As many bytes as that part needs must go from the front of the name.
  const std::string cut = temporary_output_name (name, writer_of (123456), "abcdef");
  EXPECT_EQ (cut.size (), static_cast<size_t> (NAME_MAX));
  EXPECT_EQ (cut.substr (cut.size () - 10), "aaaaa.tiff");
  EXPECT_EQ (cut.substr (0, 20), ".zorv-123456-abcdef.");
  EXPECT_TRUE (is_temporary_name (cut));

  // Never half a character: "é" is two bytes.
  std::string accented;
  // Each round adds one character of two bytes, so the name is too long even before the writer's
  // part is added.
  while (accented.size () < 260)
    accented += "\xc3\xa9";
  accented += ".png";
  const std::string cut_accented = temporary_output_name (accented, writer_of (1), "abcdef");
  // Only an upper bound here: if the cut would fall inside a character, the whole character goes,
  // and the name may end up a byte below the limit.
  EXPECT_LE (cut_accented.size (), static_cast<size_t> (NAME_MAX));
  EXPECT_TRUE (g_utf8_validate (cut_accented.c_str (), -1, nullptr));
}

// A sweep deletes files on the strength of this parser, so it has to refuse whatever does not fit
// exactly. The process id must be above 0 and fit its type, the token has six letters or digits,
// the boot id 16 lower-case hex digits, and the namespace at least one digit and nothing else.
TEST (TemporaryNames, TellTheirWriterAndAreReadOnlyFromZorvNames)
{
  // The defaults serve the refused rows, which give just a name and no process id.
  struct name_case
  {
    const char *name;
    std::optional<long> pid;
    bool locked = false, lock_file = false;
    const char *boot = "", *pid_namespace = "", *host = "";
  };
  const name_case cases[] = {
    { ".zorv-42-a1B2c3.0123456789abcdef.4026531836.node_01-photo.jpg", 42L, true, false, "0123456789abcdef",
      "4026531836", "node_01" },
    { ".zorv-42-a1B2c3.0123456789abcdef.4026531836.node_01.lock", 42L, true, true, "0123456789abcdef", "4026531836",
      "node_01" },
    { ".zorv-9-zzzzzz.ffffffffffffffff.1.-x", 9L, true, false, "ffffffffffffffff", "1", "" },
    // The older shape, the process id alone.
    { ".zorv-42-a1B2c3-photo.jpg", 42L, false, false, "", "", "" },
    { ".zorv-1-zzzzzz-x", 1L, false, false, "", "", "" },
    { ".zorv-42-a1B2c3-", std::nullopt },                                     // no name after the token
    { ".zorv-42-a1B2c3.0123456789abcdef.4026531836.node_01-", std::nullopt },  // nor after the writer
    { ".zorv-42-a1B2c3.0123456789abcdef.4026531836.node_01", std::nullopt },
    { ".zorv-42-a1B2c3.0123456789abcdef.4026531836.node_01.lockx", std::nullopt },
    { ".zorv-42-a1B2c3.0123456789ABCDEF.4026531836.h-x.png", std::nullopt },  // the boot id in lower case only
    { ".zorv-42-a1B2c3.0123456789abcde.4026531836.h-x.png", std::nullopt },   // and all of it
    { ".zorv-42-a1B2c3.0123456789abcdef..h-x.png", std::nullopt },
    { ".zorv-42-a1B2c3.0123456789abcdef.12a.h-x.png", std::nullopt },
    { ".zorv-42-a1B2-photo.jpg", std::nullopt },                              // short token
    { ".zorv-42-a1B2c!-photo.jpg", std::nullopt },
    { ".zorv--a1B2c3-photo.jpg", std::nullopt },
    { ".zorv-0-a1B2c3-photo.jpg", std::nullopt },
    { ".zorv-99999999999999999999999-a1B2c3-x.jpg", std::nullopt },
    { "zorv-42-a1B2c3-photo.jpg", std::nullopt },
    { "photo.jpg", std::nullopt },
    { ".zorv-photo.jpg", std::nullopt },
  };
  for (const name_case &c : cases)
    {
      const auto parsed = parse_temporary_name (c.name);
      // Stops at a wrong verdict, since the checks below read both optionals and need them to hold
      // a value.
      ASSERT_EQ (parsed.has_value (), c.pid.has_value ()) << c.name;
      if (!parsed)
        continue;
      EXPECT_EQ (parsed->writer.pid, *c.pid) << c.name;
      EXPECT_EQ (parsed->locked, c.locked) << c.name;
      EXPECT_EQ (parsed->lock_file, c.lock_file) << c.name;
      EXPECT_EQ (parsed->writer.boot, c.boot) << c.name;
      EXPECT_EQ (parsed->writer.pid_namespace, c.pid_namespace) << c.name;
      EXPECT_EQ (parsed->writer.host, c.host) << c.name;
      // The rows use different tokens of the same length, so the length is what can be checked for
      // all of them.
      EXPECT_EQ (parsed->token.size (), 6u) << c.name;
    }

  // The identity of the running process, taken from the system and not from fixed values. What
  // this machine reports has to fit the shape of the names: if the parser refused one of its
  // fields, sweeps could not recognise the temporaries this process leaves.
  const writer_identity here = this_writer ();
  EXPECT_EQ (here.pid, static_cast<long> (getpid ()));
  EXPECT_EQ (here.boot.size (), 16u);
  EXPECT_FALSE (here.pid_namespace.empty ());
  const auto round = parse_temporary_name (temporary_output_name ("a.png", here, "Qw3rty"));
  ASSERT_TRUE (round);
  EXPECT_EQ (round->writer.pid, here.pid);
  EXPECT_EQ (round->writer.boot, here.boot);
  EXPECT_EQ (round->writer.pid_namespace, here.pid_namespace);
  EXPECT_EQ (round->writer.host, here.host);
  EXPECT_EQ (round->token, "Qw3rty");
}

// A held lock keeps a temporary in every case. For a writer elsewhere a free or missing lock
// proves it gone, and a lock that can't be tried proves nothing. For a writer on the same boot and
// in the same namespace the end of its process decides, because a living one may not have taken
// its lock yet.
TEST (TemporaryNames, OnlyAWriterProvablyGoneLosesItsTemporaries)
{
  const writer_identity here = writer_of (100, "0123456789abcdef", "4026531836");
  // This writer shares boot and namespace with the asker, so its process id means the same process
  // to both. The next two differ in one of these each, and their id 7 may be some unrelated
  // process here.
  temporary_name of_here { writer_of (7, "0123456789abcdef", "4026531836"), "abcdef", true, false };
  temporary_name of_other_machine { writer_of (7, "fedcba9876543210", "4026531836"), "abcdef", true, false };
  temporary_name of_other_namespace { writer_of (7, "0123456789abcdef", "4026532000"), "abcdef", true, false };
  temporary_name older { writer_of (7, "", "", ""), "abcdef", false, false };
  temporary_name unknown_kernel { writer_of (7, "0000000000000000", "4026531836"), "abcdef", true, false };
  const writer_identity here_unknown = writer_of (100, "0000000000000000", "4026531836");
  struct rule_case
  {
    const char *what;
    // A reference to one of the names above, which outlive the table.
    const temporary_name &name;
    lock_state lock;
    const writer_identity &asker;
    // pid_ended is what the asker sees for that id on its own side. The rows for other machines
    // set it to true to show that it must not count there.
    bool pid_ended, gone;
  };
  const rule_case cases[] = {
    { "a held lock keeps it, wherever it ran", of_other_machine, lock_state::HELD, here, false, false },
    { "a held lock keeps it even when the id has ended here", of_here, lock_state::HELD, here, true, false },
    { "a free lock of another machine", of_other_machine, lock_state::FREE, here, false, true },
    { "a free lock of another container", of_other_namespace, lock_state::FREE, here, false, true },
    { "a missing lock of another machine", of_other_machine, lock_state::MISSING, here, false, true },
    { "a free lock here whose process lives: it may be about to take it", of_here, lock_state::FREE, here, false,
      false },
    { "a free lock here whose process ended", of_here, lock_state::FREE, here, true, true },
    { "a missing lock here whose process ended", of_here, lock_state::MISSING, here, true, true },
    { "no lock to try, another machine", of_other_machine, lock_state::UNKNOWN, here, true, false },
    { "no lock to try, another container", of_other_namespace, lock_state::UNKNOWN, here, true, false },
    { "no lock to try, here, process ended", of_here, lock_state::UNKNOWN, here, true, true },
    { "no lock to try, here, process lives", of_here, lock_state::UNKNOWN, here, false, false },
    { "an older name whose process ended", older, lock_state::MISSING, here, true, true },
    { "an older name whose process lives", older, lock_state::MISSING, here, false, false },
    { "an unknown kernel is never here", unknown_kernel, lock_state::UNKNOWN, here_unknown, true, false },
    { "an unknown kernel's free lock", unknown_kernel, lock_state::FREE, here_unknown, false, true },
  };
  for (const rule_case &c : cases)
    EXPECT_EQ (writer_is_gone (c.name, c.lock, c.asker, c.pid_ended), c.gone) << c.what;
}

// The argument is the number of blocks left. One block still counts as room, so a failed write is
// then not put down to a full disk.
TEST (DiskRanFull, WhenNoBlockIsLeft)
{
  EXPECT_TRUE (disk_ran_full (0));
  EXPECT_FALSE (disk_ran_full (1));
}

// Whether another open of path could lock it: its writer's lock is free.
bool
lock_is_free (const std::string &path)
{
  // A write lock can only be set through a descriptor that is open for writing, hence O_RDWR
  // although nothing is written.
  const int fd = open (path.c_str (), O_RDWR | O_CLOEXEC);
  // Zeroed on purpose: start and length 0 cover the whole file, and locks of this kind require the
  // process id in the structure to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  // An open file description lock belongs to the open file and not to the process, so this second
  // open conflicts even with a lock held by this same process. An ordinary F_SETLK lock would be
  // granted here and hide it. The call does not wait; a conflict makes it fail at once.
  const bool free = fd >= 0 && fcntl (fd, F_OFD_SETLK, &lock) == 0;
  // Closing the descriptor also gives up a lock that was just obtained, so the question leaves the
  // file as it was.
  if (fd >= 0)
    close (fd);
  return free;
}

TEST_F (OutputFiles, TemporariesAreMadeEmptyUniqueAndLockedAndGoWithTheirLocks)
{
  const output_subfolder opened = open_output_folder (folder);
  ASSERT_TRUE (opened.folder.is_open ());
  // Kept outside the block, because the names are looked up again after the temporaries are
  // destroyed.
  std::string first_name, lock_name;
  {
    // Two temporaries for the same output at the same time: their tokens must keep them apart.
    const temporary_output first (opened.folder, "photo.png");
    const temporary_output second (opened.folder, "photo.png");
    ASSERT_EQ (first.error (), 0);
    ASSERT_EQ (second.error (), 0);
    EXPECT_NE (first.path (), second.path ());
    EXPECT_EQ (first.path (), folder + "/" + first.name ());
    const auto parsed = parse_temporary_name (first.name ());
    ASSERT_TRUE (parsed);
    EXPECT_EQ (parsed->writer.pid, static_cast<long> (getpid ()));
    // The file exists from the start but has no content yet, and the check must not take it for a
    // finished output.
    EXPECT_EQ (check_written_output (opened.folder, first.name ()).problem, OUTPUT_EMPTY);
    first_name = first.name ();
    // The lock's name can be worked out from the temporary's own name, which is how a sweep can
    // find the lock that belongs to a file.
    lock_name = temporary_lock_name (parsed->writer, parsed->token);
    EXPECT_TRUE (exists (lock_name));
    EXPECT_FALSE (lock_is_free (folder + "/" + lock_name));
    // Its own sweeps leave what it writes alone.
    EXPECT_EQ (remove_left_temporaries (opened.folder), 0);
    EXPECT_TRUE (exists (first_name));
  }
  // Leaving the block destroyed both objects. Neither was published, so the files have to go
  // together with their locks.
  EXPECT_FALSE (exists (first_name));
  EXPECT_FALSE (exists (lock_name));
  EXPECT_TRUE (fs_listing ().empty ()) << fs_listing ();

  const output_subfolder missing = open_output_folder (folder + "/none");
  EXPECT_EQ (missing.error, ENOENT);
  // Given a folder that is not open, the object is still constructed and reports the failure
  // through error, with an empty path, so callers have to ask before they write.
  const temporary_output in_missing (missing.folder, "photo.png");
  EXPECT_NE (in_missing.error (), 0);
  EXPECT_TRUE (in_missing.path ().empty ());
}

TEST_F (OutputFiles, PublishingReplacesOnlyWhenAsked)
{
  const output_subfolder opened = open_output_folder (folder);
  // Makes a temporary and fills it through its path, as a separate writer would. The stream closes
  // at the end of its statement, so the content is complete before publish is called.
  const auto written = [&] (const std::string &text) {
    auto temporary = std::make_unique<temporary_output> (opened.folder, "photo.png");
    std::ofstream (temporary->path ()) << text;
    return temporary;
  };
  {
    // Each attempt has its own block, so the temporary is destroyed before the next one starts and
    // any remains would show up in the listing at the end.
    const auto fresh = written ("first");
    EXPECT_EQ (fresh->publish ("photo.png", false), publish_result::PUBLISHED);
  }
  {
    // A file that came meanwhile stays as it is.
    const auto late = written ("second");
    EXPECT_EQ (late->publish ("photo.png", false), publish_result::EXISTS);
  }
  EXPECT_EQ (read ("photo.png"), "first");
  {
    const auto agreed = written ("third");
    EXPECT_EQ (agreed->publish ("photo.png", true), publish_result::PUBLISHED);
  }
  EXPECT_EQ (read ("photo.png"), "third");
  // The refused temporary is gone as well, and no lock file is left beside the output.
  EXPECT_EQ (fs_listing (), "photo.png ");
}

TEST_F (OutputFiles, ChecksOfAWrittenFile)
{
  const output_subfolder opened = open_output_folder (folder);
  write ("full.png", "data");
  write ("empty.png", "");
  g_mkdir ((folder + "/sub").c_str (), 0755);
  EXPECT_EQ (check_written_output (opened.folder, "full.png").problem, OUTPUT_GOOD);
  EXPECT_EQ (check_written_output (opened.folder, "empty.png").problem, OUTPUT_EMPTY);
  EXPECT_EQ (check_written_output (opened.folder, "none.png").problem, OUTPUT_MISSING);
  // A folder under the expected name is not a written output, so it counts as missing and not as
  // empty.
  EXPECT_EQ (check_written_output (opened.folder, "sub").problem, OUTPUT_MISSING);
  g_rmdir ((folder + "/sub").c_str ());
}

// A process that holds name's lock in folder until it is told to go, as a writer
// of another machine or container does.
struct lock_holder
{
  // Stays -1 if the pipes can't be made. The test checks for a positive id before it relies on the
  // lock.
  pid_t pid = -1;
  // The end of the pipe that keeps the child waiting; closing it lets the child go.
  int tell = -1;

  // The child reports through one pipe that it has been to the lock and then waits on the other.
  // The constructor returns only after that report, so the sweep that follows does not race with
  // the child.
  lock_holder (const std::string &path)
  {
    int ready[2], go[2];
    if (pipe (ready) != 0 || pipe (go) != 0)
      return;
    pid = fork ();
    if (pid == 0)
      {
        // The child must give up its own copy of this writing end. Otherwise its read below would
        // never see the end of the pipe when the parent closes its copy, and the child would wait
        // for ever.
        close (go[1]);
        close (ready[0]);
        // The lock file does not exist yet, so the child creates it.
        const int fd = open (path.c_str (), O_RDWR | O_CREAT, 0666);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        fcntl (fd, F_OFD_SETLK, &lock);
        char c = 1;
        (void) !::write (ready[1], &c, 1);
        (void) !::read (go[0], &c, 1);
        // _exit ends the child without the exit handlers and buffered output it inherited, which
        // would otherwise run or appear a second time.
        _exit (0);
      }
    char c;
    // With this copy closed, the read below also returns when the child dies before it has
    // reported, instead of blocking.
    close (ready[1]);
    close (go[0]);
    (void) !::read (ready[0], &c, 1);
    close (ready[0]);
    tell = go[1];
  }
  void release ()
  {
    // The child's read now reaches the end of the pipe and returns, and the child exits, which
    // drops its lock.
    close (tell);
    // Waiting makes sure that the child has ended and its lock is gone before the next sweep, and
    // leaves no zombie.
    waitpid (pid, nullptr, 0);
  }
};

TEST_F (OutputFiles, SweepsRemoveOnlyTemporariesWhoseWriterIsProvablyGone)
{
  // A process that has ended: a child that is waited for.
  const pid_t child = fork ();
  if (child == 0)
    _exit (0);
  ASSERT_GT (child, 0);
  // Once it has been waited for, the child's id no longer names a process.
  waitpid (child, nullptr, 0);

  // And one that has ended but was never reaped: a zombie.
  const pid_t zombie = fork ();
  if (zombie == 0)
    _exit (0);
  ASSERT_GT (zombie, 0);
  siginfo_t info {};
  // WNOWAIT reports the end of the child but leaves it unreaped. A zombie still answers to kill
  // with signal 0, so a sweep that asks only whether the id exists would take this writer for a
  // living one.
  ASSERT_EQ (waitid (P_PID, zombie, &info, WEXITED | WNOWAIT), 0);

  // The real identity of this machine with another process id, so that the sweep has to judge by
  // the process and not by the boot or the namespace.
  const auto here = [] (long pid) {
    writer_identity writer = this_writer ();
    writer.pid = pid;
    return writer;
  };
  // Another boot, but the id of a process that lives here. If the sweep wrongly went by the id, it
  // would keep the files that have to go.
  const writer_identity far_away = writer_of (getppid (), "fedcba9876543210");
  const std::string older_ended = ".zorv-" + std::to_string (child) + "-abcdef-a.png";
  const std::string older_living = ".zorv-" + std::to_string (getppid ()) + "-abcdef-c.png";
  const std::string ended = temporary_output_name ("a.png", here (child), "abcdef");
  const std::string unreaped = temporary_output_name ("f.png", here (zombie), "abcdef");
  // It carries the id of this very process, but no temporary is open under it, so it can only be a
  // leftover. The parent's file below is alike except for its id and has to stay.
  const std::string own = temporary_output_name ("b.png", here (getpid ()), "abcdef");
  const std::string living = temporary_output_name ("c.png", here (getppid ()), "abcdef");
  const std::string far_held = temporary_output_name ("g.png", far_away, "Held01");
  const std::string far_free = temporary_output_name ("h.png", far_away, "Free01");
  // This one gets no lock file at all, while the one before it gets a lock that nobody holds. Both
  // have to count as gone.
  const std::string far_unlocked = temporary_output_name ("i.png", far_away, "NoLock");
  for (const std::string &name :
       { older_ended, older_living, ended, unreaped, own, living, far_held, far_free, far_unlocked })
    write (name, "cut off");
  write (temporary_lock_name (far_away, "Free01"), "");
  // A lock without a temporary beside it, from a process that has ended. It must be cleared away
  // too.
  write (temporary_lock_name (here (child), "Orphan"), "");
  lock_holder holder (folder + "/" + temporary_lock_name (far_away, "Held01"));
  ASSERT_GT (holder.pid, 0);
  write ("d.png", "an output");
  // Starts like a temporary but does not have the full shape, so it must be left alone.
  write (".zorv-notes", "not ours");
  // A folder with a perfectly valid temporary name of an ended writer. Only files are swept, so it
  // has to stay.
  g_mkdir ((folder + "/" + temporary_output_name ("e.png", here (child), "abcdef")).c_str (), 0755);

  // Six temporaries go: two older or current ones of the ended child, the zombie's, this process's
  // own, and the two unheld ones of the other machine. The two lock files removed with them are
  // not part of the count.
  EXPECT_EQ (remove_left_temporaries (folder), 6);
  // Reaped only now, since the sweep had to meet it as a zombie.
  waitpid (zombie, nullptr, 0);
  for (const std::string &name : { older_ended, ended, unreaped, own, far_free, far_unlocked })
    EXPECT_FALSE (exists (name)) << name;
  EXPECT_FALSE (exists (temporary_lock_name (far_away, "Free01")));
  EXPECT_FALSE (exists (temporary_lock_name (here (child), "Orphan")));
  // Another run still writing them: here, and on a machine whose lock is held.
  for (const std::string &name : { older_living, living, far_held, temporary_lock_name (far_away, "Held01") })
    EXPECT_TRUE (exists (name)) << name;
  EXPECT_TRUE (exists ("d.png") && exists (".zorv-notes"));
  EXPECT_TRUE (exists (temporary_output_name ("e.png", here (child), "abcdef")));

  // Once that machine's writer is gone, so is what it left.
  holder.release ();
  // The count is 1 although the lock file goes as well, as locks are not counted.
  EXPECT_EQ (remove_left_temporaries (folder), 1);
  EXPECT_FALSE (exists (far_held));
  EXPECT_FALSE (exists (temporary_lock_name (far_away, "Held01")));
  g_rmdir ((folder + "/" + temporary_output_name ("e.png", here (child), "abcdef")).c_str ());
  // A folder that does not exist has nothing to sweep and gives 0 rather than an error value.
  EXPECT_EQ (remove_left_temporaries (folder + "/none"), 0);
}

TEST_F (OutputFiles, SubFoldersAreMadeStepByStepAndNeverThroughALink)
{
  const std::string elsewhere = folder + "/elsewhere";
  g_mkdir (elsewhere.c_str (), 0755);
  const std::string out = folder + "/out";
  g_mkdir (out.c_str (), 0755);

  const output_subfolder made = open_output_subfolder (out, "a/b/");
  ASSERT_TRUE (made.folder.is_open ());
  EXPECT_EQ (made.folder.path (), out + "/a/b/");
  EXPECT_TRUE (g_file_test ((out + "/a/b").c_str (), G_FILE_TEST_IS_DIR));
  EXPECT_TRUE (open_output_subfolder (out, "a/b/").folder.is_open ()) << "made folders are entered again";
  // An empty relative folder means the output folder itself.
  EXPECT_TRUE (open_output_subfolder (out, "").folder.is_open ());

  // One link stands right in the output folder and one a level deeper, below a real folder, so
  // each step of the way has to be checked and not just the first.
  ASSERT_EQ (symlink (elsewhere.c_str (), (out + "/link").c_str ()), 0);
  ASSERT_EQ (symlink (elsewhere.c_str (), (out + "/a/inner").c_str ()), 0);
  for (const char *relative : { "link/", "link/c/", "a/inner/c/" })
    {
      const output_subfolder refused = open_output_subfolder (out, relative);
      EXPECT_FALSE (refused.folder.is_open ()) << relative;
      // The link itself is reported, not its target or the folder asked for, so a message can
      // point to what has to be changed.
      EXPECT_EQ (refused.link, std::string (relative).find ("inner") != std::string::npos ? out + "/a/inner"
                                                                                          : out + "/link")
        << relative;
    }
  // Had "link/c/" been followed, a folder c would now be listed here.
  EXPECT_TRUE (fs_listing_of (elsewhere).empty ()) << "nothing is made through a link";

  write ("out/file", "in the way");
  const output_subfolder blocked = open_output_subfolder (out, "file/c/");
  EXPECT_FALSE (blocked.folder.is_open ());
  // A plain file in the way gives the system's error and leaves the link empty, which lets callers
  // tell this case from a refused link.
  EXPECT_EQ (blocked.error, ENOTDIR);
  EXPECT_TRUE (blocked.link.empty ());

  // A dry look makes nothing.
  const output_subfolder looked = open_output_subfolder (out, "new/", false);
  // A folder that does not exist yet is not opened in a dry look, and the empty link shows that no
  // link is the cause.
  EXPECT_FALSE (looked.folder.is_open ());
  EXPECT_TRUE (looked.link.empty ());
  EXPECT_FALSE (g_file_test ((out + "/new").c_str (), G_FILE_TEST_EXISTS));
  // A link is found in a dry look too, so a trial run can report the same refusal as a real one.
  EXPECT_EQ (open_output_subfolder (out, "link/", false).link, out + "/link");
}

// The result is 0 for a folder that can be written into, otherwise the errno value: ENOENT for a
// missing folder, ENOTDIR for a path that is a file.
TEST_F (OutputFiles, FolderWriteErrorsAreTheSystemsOwn)
{
  EXPECT_EQ (folder_write_error (folder), 0);
  EXPECT_EQ (folder_write_error (folder + "/none"), ENOENT);
  write ("file", "in the way");
  EXPECT_EQ (folder_write_error (folder + "/file"), ENOTDIR);
  // The test leaves nothing behind.
  EXPECT_EQ (fs_listing (), "file ");
}

} // namespace
