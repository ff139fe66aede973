/*
 * Parses the I/N text of a shard, counts its share and hashes an input list into a short text.
 * Both sides of the slash go through parse_count, and parse_shard then ensures 0 <= index < count,
 * which the divisions in shard_size rely on.
 */
#include "cli/shard.hpp"

#include "engine/naming.hpp"

#include <glib.h>

#include <cerrno>

static std::optional<int>
parse_count (const std::string &text)
{
  // g_ascii_strtoull skips leading blanks and takes a sign, so " 3" or "-1" would pass without
  // this test.
  if (text.empty () || !g_ascii_isdigit (text[0]))
    return std::nullopt;
  gchar *end = nullptr;
  errno = 0;
  const guint64 value = g_ascii_strtoull (text.c_str (), &end, 10);
  // In "1/2/3" the count text is "2/3": parsing stops at the slash and the text is refused.
  if (errno != 0 || *end != '\0' || value > SHARD_COUNT_MAX)
    return std::nullopt;
  return static_cast<int> (value);
}

std::optional<shard>
parse_shard (const std::string &text)
{
  const size_t slash = text.find ('/');
  if (slash == std::string::npos)
    return std::nullopt;
  const std::optional<int> index = parse_count (text.substr (0, slash));
  const std::optional<int> count = parse_count (text.substr (slash + 1));
  if (!index || !count || *count < 1 || *index >= *count)
    return std::nullopt;
  return shard { *index, *count };
}

bool
in_shard (const shard &s, size_t position)
{
  return in_share (position, s.index, s.count);
}

size_t
shard_size (const shard &s, size_t total)
{
  const size_t count = static_cast<size_t> (s.count), index = static_cast<size_t> (s.index);
  // 10 inputs over 4 shards: 2 each, and the remainder 2 gives shards 0 and 1 a third.
  return total / count + (index < total % count ? 1 : 0);
}

std::string
input_list_fingerprint (const std::vector<std::string> &files)
{
  GChecksum *checksum = g_checksum_new (G_CHECKSUM_SHA256);
  for (const std::string &file : files)
    // A path holds no NUL, so the list reads back one way only.
    g_checksum_update (checksum, reinterpret_cast<const guchar *> (file.c_str ()), static_cast<gssize> (file.size () + 1));
  // Copied, since the checksum owns the string and frees it.
  const std::string digest = g_checksum_get_string (checksum);
  g_checksum_free (checksum);
  return digest.substr (0, 12);
}
