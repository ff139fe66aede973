// The number of GIMPs a run starts by default, the queue through which they
// share the list (every position goes to exactly one taker, across processes),
// and the reason a file fails with when its GIMP is ended on it.
#include "jobs/job-pool.hpp"
#include "jobs/conversion-cache.hpp"
#include "engine/naming.hpp"
#include "util/work-queue.hpp"

#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST (DefaultJobCount, EveryCoreButOnePerFewFilesOfWork)
{
  struct job_case
  {
    int cores;
    size_t files;
    double work;
    int jobs;
  };
  const job_case cases[] = {
    { 15, 1, 1, 1 },    { 15, 3, 3, 1 },     { 15, 4, 4, 2 },    { 15, 10, 10, 4 }, { 15, 45, 45, 15 },
    { 15, 50, 50, 15 }, { 15, 200, 200, 15 }, { 2, 200, 200, 2 }, { 2, 5, 5, 2 },    { 1, 200, 200, 1 },
    { 0, 10, 10, 1 },   { 15, 0, 0, 1 },
    // Large files: a GIMP each, up to the cores.
    { 15, 10, 120, 10 }, { 15, 1, 12, 1 },   { 15, 30, 360, 15 }, { 15, 10, 10.4, 4 }, { 15, 3, 3.3, 2 },
  };
  for (const job_case &c : cases)
    EXPECT_EQ (default_job_count (c.cores, c.files, c.work), c.jobs)
      << c.cores << " cores, " << c.files << " files, work " << c.work;
}

TEST (DefaultJobCount, NoMoreGimpsThanTheMemoryAvailableHolds)
{
  constexpr uint64_t gib = 1024ull * 1024 * 1024;
  const struct
  {
    const char *name;
    int jobs;
    uint64_t memory, available, largest_pixels;
    int expected;
  } cases[] = {
    { "an idle machine: every core", 15, 24 * gib, 20 * gib, 1920 * 1080, 15 },
    { "24 MP photos on an idle machine", 15, 24 * gib, 20 * gib, 6000 * 4000, 15 },
    { "a busy machine: 2 GiB left", 15, 24 * gib, 2 * gib, 1920 * 1080, 8 },
    { "24 MP photos with 2 GiB left", 15, 24 * gib, 2 * gib, 6000 * 4000, 2 },
    { "little memory: one GIMP all the same", 15, 24 * gib, 100 * 1024 * 1024, 6000 * 4000, 1 },
    { "sizes not known", 8, 4 * gib, 1 * gib, 0, 4 },
    { "fewer GIMPs asked for", 3, 24 * gib, 2 * gib, 1920 * 1080, 3 },
    { "none asked for", 0, 24 * gib, 20 * gib, 0, 1 },
  };
  for (const auto &c : cases)
    EXPECT_EQ (memory_bounded_job_count (c.jobs, c.memory, c.available, c.largest_pixels), c.expected) << c.name;
}

TEST (FileWork, SmallFilesCountOneLargeOnesByTheirPixels)
{
  const std::pair<uint64_t, double> cases[] = {
    { 0, 1.0 }, { 640 * 480, 1.0 }, { 2000000, 1.0 }, { 1920 * 1080, 1.0368 }, { 6000 * 4000, 12.0 },
  };
  for (const auto &[pixels, work] : cases)
    EXPECT_DOUBLE_EQ (file_work (pixels), work) << pixels;
}

std::string
queue_path (const char *name)
{
  gchar *folder = g_dir_make_tmp ("zorv-queue-XXXXXX", nullptr);
  std::string path = std::string (folder) + "/" + name;
  g_free (folder);
  return path;
}

TEST (WorkQueue, HandsOutPositionsInOrderUntilClosed)
{
  const std::string path = queue_path ("queue");
  work_queue first (path), second (path);
  EXPECT_EQ (first.take (), std::optional<size_t> (0));
  EXPECT_EQ (second.take (), std::optional<size_t> (1));
  EXPECT_EQ (first.take (), std::optional<size_t> (2));
  second.close ();
  EXPECT_EQ (first.take (), std::nullopt);
  EXPECT_EQ (second.take (), std::nullopt);
  // A queue that cannot be opened gives nothing.
  work_queue missing (path + "-folder/none");
  EXPECT_EQ (missing.take (), std::nullopt);
}

TEST (WorkQueue, TakesNothingPastTheListSoPositionsAddedLaterAreHandedOut)
{
  const std::string path = queue_path ("queue");
  work_queue first (path), second (path);
  EXPECT_EQ (first.take (2), std::optional<size_t> (0));
  EXPECT_EQ (second.take (2), std::optional<size_t> (1));
  // Both ask past the list of two: the counter stays at its end.
  EXPECT_EQ (first.take (2), std::nullopt);
  EXPECT_EQ (second.take (2), std::nullopt);
  EXPECT_EQ (first.next (), std::optional<size_t> (2));
  // The list grew by one: exactly one of them gets it.
  EXPECT_EQ (second.take (3), std::optional<size_t> (2));
  EXPECT_EQ (first.take (3), std::nullopt);
  first.close ();
  EXPECT_EQ (second.next (), std::nullopt);
  EXPECT_EQ (second.take (4), std::nullopt);
}

TEST (WorkQueue, ItsListIsReadAsWritten)
{
  const std::string path = queue_path ("list");
  EXPECT_EQ (read_queue_list (path), std::nullopt);
  const std::vector<std::string> items { "/in/a b.jpg", "", "/in/line\nbreak.png" };
  ASSERT_TRUE (write_queue_list (path, items));
  EXPECT_EQ (read_queue_list (path), std::optional (items));
  ASSERT_TRUE (write_queue_list (path, {}));
  EXPECT_EQ (read_queue_list (path), std::optional (std::vector<std::string> {}));
}

TEST (WorkQueue, ProcessesSideBySideTakeEveryPositionOnce)
{
  const std::string path = queue_path ("queue");
  const std::string taken = path + "-taken";
  const int processes = 6;
  const size_t positions = 600;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; p++)
    {
      const pid_t pid = fork ();
      if (pid == 0)
        {
          work_queue queue (path);
          std::FILE *out = std::fopen ((taken + std::to_string (p)).c_str (), "w");
          for (auto position = queue.take (); position && *position < positions; position = queue.take ())
            std::fprintf (out, "%zu\n", *position);
          std::fclose (out);
          _exit (0);
        }
      children.push_back (pid);
    }
  for (pid_t pid : children)
    waitpid (pid, nullptr, 0);

  std::vector<size_t> all;
  for (int p = 0; p < processes; p++)
    {
      std::ifstream in (taken + std::to_string (p));
      for (size_t position; in >> position;)
        all.push_back (position);
    }
  std::sort (all.begin (), all.end ());
  ASSERT_EQ (all.size (), positions);
  for (size_t i = 0; i < positions; i++)
    EXPECT_EQ (all[i], i);
}

// The report lines of a pool's GIMPs.
class report_lines : public job_listener
{
public:
  void console_line (const std::string &) override {}
  void report_line (const std::string &line) override { lines.push_back (line); }

  std::vector<std::string> lines;
};

// A folder for a pool of stand-in GIMPs: an empty home template and plug-in
// folder, and the start of a stand-in's script, which finds its job's folder
// from the call it is given.
struct pool_sandbox
{
  pool_sandbox ()
  {
    for (const char *part : { "home", "config", "cache", "data", "profile/plug-ins" })
      std::filesystem::create_directories (home + "/" + part);
    std::filesystem::create_directories (plugins);
  }
  ~pool_sandbox () { std::filesystem::remove_all (root); }

  const std::string root = made_folder ();
  const std::string home = root + "/home-template", plugins = root + "/plug-ins";
  static std::string made_folder ()
  {
    gchar *made = g_dir_make_tmp ("zorv-pool-XXXXXX", nullptr);
    const std::string folder = made;
    g_free (made);
    return folder;
  }
  static constexpr const char *script_start
    = "#!/bin/bash\n"
      "for arg; do case \"$arg\" in *run.scm*) folder=${arg#*\\\"}; folder=${folder%/run.scm*} ;; esac; done\n";
};

// A GIMP ended while on a file fails that file with the limit it hit: the time
// limit for one file, worded for the front end whose user set it, or the
// silence after which a GIMP counts as hung, which also ends a GIMP on a file
// when the run has no time limit. The stand-in GIMP takes a file and then says
// nothing; started again after it was ended, it ends at once.
TEST (JobPool, AGimpEndedOnAFileFailsItWithTheLimitItHit)
{
  namespace fs = std::filesystem;
  const pool_sandbox sandbox;
  const std::string &root = sandbox.root, &home = sandbox.home, &plugins = sandbox.plugins;
  const std::string input = root + "/in/slow.png", output = root + "/out/slow.png", gimp = root + "/silent-gimp";
  fs::create_directories (root + "/out");
  std::ofstream (gimp) << pool_sandbox::script_start
                       << "[ -e \"$folder/taken\" ] && exit 0\n"
                          "touch \"$folder/taken\"\n"
                          "printf 'begin\\t\\t\\t\\nworking\\t%s\\t%s\\t\\n' '"
                       << input << "' '" << output << "' >> \"$folder/report\"\n"
                          "exec sleep 300\n";
  fs::permissions (gimp, fs::perms::owner_all);

  const struct
  {
    const char *name;
    int time_limit, silence_limit;
    front_end front;
    std::string reason;
  } cases[] = {
    { "over the command's time limit", 1, 600, front_end::COMMAND,
      "\"" + input + "\" took more than 1 s, the time limit for one file (--time-limit). Nothing was written for it; "
      "GIMP is started again for the next files." },
    { "over the window's time limit", 1, 600, front_end::WINDOW,
      "\"" + input + "\" took more than 1 s, the time limit for one file. Nothing was written for it; GIMP is "
      "started again for the next files." },
    { "silent without a time limit", 0, 1, front_end::COMMAND,
      "GIMP said nothing for 1 s while working on \"" + input + "\", and was ended as hung. Nothing was written for "
      "it; GIMP is started again for the next files." },
  };
  for (const auto &c : cases)
    {
      const std::string work = root + "/work-" + std::to_string (&c - cases);
      fs::create_directories (work);
      job_request request;
      request.output = root + "/out";
      request.files = { input };
      request.time_limit = c.time_limit;
      request.silence_limit = c.silence_limit;
      request.front = c.front;
      report_lines told;
      {
        job_pool pool (gimp, home, plugins, work, request, 1, "", true);
        // A bound keeps a pool that never ends its GIMP from hanging the test.
        const time_t bound = time (nullptr) + 60;
        while (pool.watch (200, told) && time (nullptr) < bound)
          ;
      }
      std::vector<std::string> failures;
      for (const std::string &line : told.lines)
        if (const auto fields = parse_report_line (line); fields && (*fields)[0] == "failed")
          failures.push_back ((*fields)[1] + " " + (*fields)[3]);
      EXPECT_EQ (failures, std::vector<std::string> { input + " " + c.reason }) << c.name;
    }
}

// A run's GIMPs start one after the other, a moment apart; one that is due when
// the others have taken every file, or after the run was stopped, never starts,
// and counts as no failed start. The stand-in GIMP notes its start, takes
// positions from the queue as the plug-in does, and ends its batch.
TEST (JobPool, GimpsStartApartAndOnlyWhileFilesAreLeft)
{
  namespace fs = std::filesystem;
  const pool_sandbox sandbox;
  const std::string &root = sandbox.root, &home = sandbox.home, &plugins = sandbox.plugins;
  const std::string gimp = root + "/quick-gimp";
  std::ofstream (gimp) << pool_sandbox::script_start
                       << "work=${folder%/job*}\n"
                          "date +%s%N >> \"$work/starts\"\n"
                          "printf 'begin\\t\\t\\t\\n' >> \"$folder/report\"\n"
                          "exec 9<> \"$work/queue\"\n"
                          "while flock 9; n=$(cat \"$work/queue\"); n=$((10#${n:-0})); [ \"$n\" -lt \"$FILES\" ]; do\n"
                          "  printf '%020d\\n' $((n + 1)) > \"$work/queue\"; flock -u 9\n"
                          "done\n"
                          "printf 'end\\t\\t\\t\\n' >> \"$folder/report\"\n";
  fs::permissions (gimp, fs::perms::owner_all);

  const struct
  {
    const char *name;
    int jobs, files;
    bool stopped;
  } cases[] = {
    { "two files for six GIMPs", 6, 2, false },
    { "stopped before the second start", 4, 40, true },
  };
  for (const auto &c : cases)
    {
      const std::string work = root + "/work-" + std::to_string (&c - cases);
      fs::create_directories (work);
      g_setenv ("FILES", std::to_string (c.files).c_str (), TRUE);
      job_request request;
      request.output = root + "/out";
      request.files.assign (static_cast<size_t> (c.files), root + "/in.png");
      report_lines told;
      std::optional<std::string> failed;
      {
        job_pool pool (gimp, home, plugins, work, request, c.jobs, "", false);
        if (c.stopped)
          pool.stop ();
        const time_t bound = time (nullptr) + 60;
        while (pool.watch (200, told) && time (nullptr) < bound)
          ;
        failed = pool.failed_start ();
      }
      g_unsetenv ("FILES");
      std::vector<long long> starts;
      std::ifstream in (work + "/starts");
      for (long long at; in >> at;)
        starts.push_back (at);
      EXPECT_FALSE (failed) << c.name << ": " << failed.value_or ("");
      ASSERT_FALSE (starts.empty ()) << c.name;
      if (c.stopped)
        EXPECT_EQ (starts.size (), 1u) << c.name;
      else
        EXPECT_LT (starts.size (), static_cast<size_t> (c.jobs)) << c.name;
      for (size_t i = 1; i < starts.size (); i++)
        EXPECT_GE (starts[i] - starts[i - 1], 80'000'000) << c.name << ": start " << i;
    }
}

// A run's GIMPs write the pixel conversions babl chose for them to their homes'
// caches as they quit; once the pool is gone its template holds those it
// lacked, so the next run's GIMPs, copied from it, choose none anew. The
// stand-in GIMP adds a conversion to its cache at its end, as babl would.
TEST (JobPool, AGimpLeavesTheConversionsItChoseToTheTemplate)
{
  namespace fs = std::filesystem;
  const pool_sandbox sandbox;
  const std::string &root = sandbox.root, &home = sandbox.home;
  const std::string header = "#BABL_0_1_98 BABL_PATH_LENGTH=3 BABL_TOLERANCE=0.000005\n";
  const std::string kept = "Y u8\nY float\n\tpixels=100 cost=5\n\tY u8 to Y float\n----\n";
  fs::create_directories (root + "/out");
  fs::create_directories (home + "/cache/babl");
  std::ofstream (conversion_cache_path (home)) << header << kept;
  const std::string gimp = root + "/caching-gimp";
  std::ofstream (gimp) << pool_sandbox::script_start
                       << "printf 'begin\\t\\t\\t\\nend\\t\\t\\t\\n' >> \"$folder/report\"\n"
                          "cache=\"$folder/cache/babl/babl-fishes\"\n"
                          "{ cat \"$cache\"; printf \"R'G'B' u8\\nRaGaBaA float\\n\\tpixels=921600 cost=64\\n"
                          "\\tR'G'B' u8 to RaGaBaA float\\n----\\n\"; } > \"$cache~\" && mv \"$cache~\" \"$cache\"\n";
  fs::permissions (gimp, fs::perms::owner_all);

  job_request request;
  request.output = root + "/out";
  report_lines told;
  {
    job_pool pool (gimp, home, sandbox.plugins, root, request, 1, "", false);
    const time_t bound = time (nullptr) + 60;
    while (pool.watch (200, told) && time (nullptr) < bound)
      ;
  }
  std::ifstream in (conversion_cache_path (home));
  EXPECT_EQ (std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ()),
             header + kept + "R'G'B' u8\nRaGaBaA float\n\tpixels=100 cost=64\n\tR'G'B' u8 to RaGaBaA float\n----\n");
  for (const fs::directory_entry &file : fs::directory_iterator (home))
    EXPECT_EQ (file.path ().filename ().string ().rfind ("conversions-", 0), std::string::npos)
      << "a temporary file was left: " << file.path ();
}

} // namespace
