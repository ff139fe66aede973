// Shards: one zorv-batch run of N, on this machine or another, takes every N-th
// input of the whole list. The plan stays the whole list's, so N shards write
// what one run writes; each shard's own GIMPs split its share further.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct shard
{
  int index = 0;              // 0 to count - 1
  int count = 1;
};

// The largest shard count --shard takes.
constexpr int SHARD_COUNT_MAX = 100000;

// "I/N" with decimal I and N, 0 <= I < N <= SHARD_COUNT_MAX; nullopt for anything else.
std::optional<shard> parse_shard (const std::string &text);

// Whether the input at position (from 0) of the whole list belongs to the shard.
bool in_shard (const shard &s, size_t position);
// How many of total inputs belong to the shard.
size_t shard_size (const shard &s, size_t total);

// A short text that differs for any two input lists (their order counts): shards
// that print the same one planned over the same list.
std::string input_list_fingerprint (const std::vector<std::string> &files);
