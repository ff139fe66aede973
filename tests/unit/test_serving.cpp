// The requests that serving GIMPs take batch after batch: every choice of a run
// comes through whole, anything else is no request, the batch's files lie in
// its own folder of the work folder, and which GIMPs can serve which run.
#include "jobs/serving.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the requests handed to serving GIMPs, the paths of a batch's files, and the choice of
// GIMPs for a run. A request is a flat list of texts: a mark, a kind, then keys and values in
// turn. The tests write one from a batch, parse it and compare field by field here, or spoil a
// good one and expect nothing back. can_serve is fed pairs of shapes, what is up against what is
// wanted.
void
expect_same (const served_batch &read, const served_batch &written, const char *name)
{
  EXPECT_EQ (read.output, written.output) << name;
  EXPECT_EQ (read.keep_hierarchy, written.keep_hierarchy) << name;
  EXPECT_EQ (read.keep_dates, written.keep_dates) << name;
  EXPECT_EQ (read.overwrite_always, written.overwrite_always) << name;
  EXPECT_EQ (read.dry_run, written.dry_run) << name;
  EXPECT_EQ (read.share_index, written.share_index) << name;
  EXPECT_EQ (read.share_count, written.share_count) << name;
  EXPECT_EQ (read.datetime, written.datetime) << name;
  EXPECT_EQ (read.resident, written.resident) << name;
  EXPECT_EQ (read.gimp_codecs, written.gimp_codecs) << name;
  EXPECT_EQ (read.max_megapixels, written.max_megapixels) << name;
  EXPECT_EQ (read.front, written.front) << name;
}

TEST (ServeRequest, EveryChoiceComesThroughWhole)
{
  served_batch defaults;
  defaults.output = "/out";
  served_batch every;
  // The blanks, quotes and line break would break a request that were split at blanks or lines
  // anywhere on its way; each item has to stay one text.
  every.output = "/home/anna/Bilder/out \"neu\"\nzwei";
  every.keep_hierarchy = every.keep_dates = every.overwrite_always = every.dry_run = true;
  every.resident = every.gimp_codecs = true;
  every.share_index = 2;
  every.share_count = 3;
  every.datetime = "2026-12-26 04:30";
  every.max_megapixels = 250;
  every.front = front_end::COMMAND;
  served_batch odd = every;
  // In the batch above all flags are true, so two that were swapped would go unseen. Clearing only
  // some of them makes a mix-up between a cleared and a set one show.
  odd.keep_dates = odd.dry_run = odd.gimp_codecs = false;
  odd.datetime.clear ();
  odd.max_megapixels = 0;
  odd.output = "relative/\xc3\xa9t\xc3\xa9";

  const struct
  {
    const char *name;
    served_batch batch;
  } cases[] = { { "defaults", defaults }, { "every choice set", every }, { "some set, texts odd", odd } };
  for (const auto &c : cases)
    {
      // Two levels can be empty here: no request at all means the items were refused, a request
      // without a batch means the end. Both are asserted before the batch is dereferenced.
      const auto request = parse_serve_request (serve_request_items (c.batch));
      ASSERT_TRUE (request && request->batch) << c.name;
      expect_same (*request->batch, c.batch, c.name);
    }
  const auto end = parse_serve_request (serve_request_items (std::nullopt));
  ASSERT_TRUE (end);
  EXPECT_FALSE (end->batch);
}

TEST (ServeRequest, AnythingElseIsNoRequest)
{
  served_batch batch;
  batch.output = "/out";
  const std::vector<std::string> good = serve_request_items (batch);
  // good with the value of key replaced.
  auto with = [&] (const std::string &key, const std::string &value) {
    std::vector<std::string> items = good;
    // The mark and the kind take places 0 and 1, so the keys stand at 2, 4, 6 and so on. A key
    // that is not found leaves the items good, and its case then fails.
    for (size_t i = 2; i + 1 < items.size (); i += 2)
      if (items[i] == key)
        items[i + 1] = value;
    return items;
  };
  // good already holds an output, so adding that key with a value makes it a duplicate, and adding
  // the key alone leaves it without a value.
  auto plus = [&] (std::vector<std::string> more) {
    std::vector<std::string> items = good;
    items.insert (items.end (), more.begin (), more.end ());
    return items;
  };
  std::vector<std::string> other_mark = good;
  other_mark[0] = "zorv-request";
  std::vector<std::string> other_kind = good;
  other_kind[1] = "run";

  // Shares count from 0: index 2 of 3 is taken in the test above, while index 1 is refused here
  // with the count left at its default. The huge number has 21 digits, more than 64 bits can hold.
  const struct
  {
    const char *name;
    std::vector<std::string> items;
  } cases[] = {
    { "nothing", {} },
    { "the mark alone", { good[0] } },
    { "another mark", other_mark },
    { "another kind", other_kind },
    { "an end with more", { good[0], "end", "output", "/x" } },
    { "a key without value", plus ({ "output" }) },
    { "a key twice", plus ({ "output", "/elsewhere" }) },
    { "an unknown key", plus ({ "set-file", "/etc/passwd" }) },
    { "a flag of 2", with ("dry-run", "2") },
    { "a flag of yes", with ("keep-dates", "yes") },
    { "a negative number", with ("share-index", "-1") },
    { "a number with more", with ("share-count", "3x") },
    { "a huge number", with ("max-megapixels", "123456789012345678901") },
    { "another front end", with ("front-end", "script") },
    { "a share past its count", with ("share-index", "1") },
    { "no share", with ("share-count", "0") },
    { "no output folder", with ("output", "") },
  };
  for (const auto &c : cases)
    EXPECT_FALSE (parse_serve_request (c.items)) << c.name;
}

TEST (ServeRequest, ABatchsFilesLieInItsOwnFolder)
{
  const std::string work = "/tmp/zorv-work.abc";
  const std::string folder = work + "/batch7";
  EXPECT_EQ (served_batch_folder (work, 7), folder);
  for (const std::string &path : { served_request_path (work, 7), served_set_path (work, 7), served_list_path (work, 7),
                                   served_queue_path (work, 7), served_report_path (work, 7, 0),
                                   served_report_path (work, 7, 12) })
    {
      // rfind with position 0 can match only at the start, so this asks whether the path begins
      // with the folder. The search below starts behind that slash; another one would mean a
      // subfolder.
      EXPECT_EQ (path.rfind (folder + "/", 0), 0u) << path;
      EXPECT_EQ (path.find ('/', folder.size () + 1), std::string::npos) << path;
    }
  EXPECT_NE (served_report_path (work, 7, 1), served_report_path (work, 7, 11));
  EXPECT_NE (served_batch_folder (work, 1), served_batch_folder (work, 11));
}

TEST (ServeRequest, GimpsServeARunThatNeedsNoMore)
{
  // The fifth member is left out and keeps its default. The cases that write false there stand for
  // lean homes, so the default is the full one.
  const serving_shape up { 4, true, true, 640 * 480 };
  const struct
  {
    const char *name;
    // What is up must have at least what is wanted. A size of 0 means not known: wanted, it fits
    // GIMPs with any caches shown here; on the side that is up, it fails against a known size.
    serving_shape have, want;
    bool serves;
  } cases[] = {
    { "the same", up, up, true },
    { "fewer GIMPs wanted", up, { 2, true, true, 640 * 480 }, true },
    { "more GIMPs wanted", up, { 5, true, true, 640 * 480 }, false },
    { "no fonts needed", up, { 4, false, true, 640 * 480 }, true },
    { "fonts needed, started without", { 4, false, true, 640 * 480 }, up, false },
    { "no display needed", up, { 4, true, false, 640 * 480 }, true },
    { "a display needed, none there", { 4, true, false, 640 * 480 }, up, false },
    { "smaller images", up, { 4, true, true, 100 }, true },
    { "sizes not known", up, { 4, true, true, 0 }, true },
    { "larger images than their caches", up, { 4, true, true, 6000 * 4000 }, false },
    { "images of a size not known before", { 4, true, true, 0 }, up, false },
    { "a lean home would do", up, { 4, true, true, 640 * 480, false }, true },
    { "the full home needed, lean ones up", { 4, true, true, 640 * 480, false }, up, false },
    { "lean ones up, a lean one would do", { 4, true, true, 640 * 480, false }, { 4, true, true, 0, false }, true },
  };
  for (const auto &c : cases)
    EXPECT_EQ (can_serve (c.have, c.want), c.serves) << c.name;
}

} // namespace
