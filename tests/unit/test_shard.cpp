// Shards of a zorv-batch run: the --shard text and which inputs a shard takes
// (its GIMP jobs split them through their queue).
#include "cli/shard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The accepted rows fix the rule: digits, one slash, digits, with the index counted from 0 and
// below the count. Leading zeros are allowed, so "007/10" reads as 7 of 10. Signs, blanks, an
// empty side and a second slash are refused. The largest count is 100000, and a number of twenty
// digits must give nullopt too.
TEST (Shard, ParsesIndexOverCount)
{
  const struct
  {
    const char *text;
    std::optional<std::pair<int, int>> expected;
  } cases[] = {
    { "0/1", std::make_pair (0, 1) },
    { "2/3", std::make_pair (2, 3) },
    { "99999/100000", std::make_pair (99999, 100000) },
    { "007/10", std::make_pair (7, 10) },
    { "3/3", std::nullopt },
    { "0/0", std::nullopt },
    { "-1/2", std::nullopt },
    { "1/-2", std::nullopt },
    { "+1/2", std::nullopt },
    { " 1/2", std::nullopt },
    { "1/2 ", std::nullopt },
    { "1", std::nullopt },
    { "1/", std::nullopt },
    { "/2", std::nullopt },
    { "1/2/3", std::nullopt },
    { "a/b", std::nullopt },
    { "0/100001", std::nullopt },
    { "0/99999999999999999999", std::nullopt },
    { "", std::nullopt },
  };
  for (const auto &c : cases)
    {
      const std::optional<shard> parsed = parse_shard (c.text);
      // Stops at the first row whose outcome differs, so c.expected holds a value wherever it is
      // dereferenced below.
      ASSERT_EQ (parsed.has_value (), c.expected.has_value ()) << c.text;
      if (parsed)
        {
          EXPECT_EQ (std::make_pair (parsed->index, parsed->count), *c.expected) << c.text;
        }
    }
}

// Every input belongs to exactly one shard.
TEST (Shard, SharesCoverTheListOnce)
{
  // The pairs include uneven and sparse splits: 22 inputs do not divide by 3 or 7, and 5 inputs
  // over 7 shards leave at least two shards empty.
  for (int count : { 1, 2, 3, 7 })
    for (size_t total : { size_t (0), size_t (1), size_t (5), size_t (22) })
      {
        std::vector<int> owners (total, 0);
        for (int index = 0; index < count; index++)
          {
            const shard s { index, count };
            size_t members = 0;
            for (size_t k = 0; k < total; k++)
              if (in_shard (s, k))
                {
                  owners[k]++;
                  members++;
                }
            // shard_size must agree with counting in_shard over the whole list, also when the
            // total is 0.
            EXPECT_EQ (shard_size (s, total), members) << index << "/" << count << " of " << total;
          }
        for (size_t k = 0; k < total; k++)
          EXPECT_EQ (owners[k], 1) << k;
      }
}

TEST (Shard, FingerprintTellsListsApart)
{
  const std::vector<std::string> list = { "/in/a.png", "/in/b.png" };
  EXPECT_EQ (input_list_fingerprint (list), input_list_fingerprint ({ "/in/a.png", "/in/b.png" }));
  EXPECT_EQ (input_list_fingerprint (list).size (), 12u);
  // Order, a dropped entry, a different path, a trailing empty entry and an empty list must each
  // change the fingerprint.
  for (const std::vector<std::string> &other : std::vector<std::vector<std::string>> {
         { "/in/b.png", "/in/a.png" }, { "/in/a.png" }, { "/in/a.pngb.png" }, { "/in/a.png", "/in/b.png", "" }, {} })
    EXPECT_NE (input_list_fingerprint (other), input_list_fingerprint (list));
}

} // namespace
