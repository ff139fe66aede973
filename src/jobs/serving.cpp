/*
 * Names the files of a batch, turns the batch's choices into a flat list of strings and back, and
 * compares two GIMP shapes. Writer and reader walk the same key tables, so a choice added to a
 * table travels both ways with no other change. A list opens with a mark and a kind: "end" stands
 * alone, while "batch" is followed by key and value pairs. The reader gives up the whole request
 * at the first item it cannot accept, so a caller never gets a half-filled batch.
 */
#include "jobs/serving.hpp"

#include <cstdlib>
#include <map>

namespace {

constexpr char request_mark[] = "zorv-serve-request";
constexpr char batch_kind[] = "batch";
constexpr char end_kind[] = "end";

// Each choice of a batch under its key, read and written by one table.
struct flag_field
{
  const char *key;
  // A pointer to member lets one loop reach a different field per row; it applies to a
  // served_batch too, which derives from batch_choices.
  bool batch_choices::*member;
};
struct number_field
{
  const char *key;
  int batch_choices::*member;
};
struct text_field
{
  const char *key;
  std::string batch_choices::*member;
};

constexpr flag_field flag_fields[] = {
  { "keep-hierarchy", &batch_choices::keep_hierarchy },
  { "keep-dates", &batch_choices::keep_dates },
  { "overwrite-always", &batch_choices::overwrite_always },
  { "dry-run", &batch_choices::dry_run },
  { "resident", &batch_choices::resident },
  { "gimp-codecs", &batch_choices::gimp_codecs },
};
constexpr number_field number_fields[] = {
  { "share-index", &batch_choices::share_index },
  { "share-count", &batch_choices::share_count },
};
constexpr text_field text_fields[] = {
  { "output", &batch_choices::output },
  { "datetime", &batch_choices::datetime },
};
// Outside the tables, as the limit is a 64-bit field of served_batch itself and the front end is
// an enum written as a word.
constexpr char megapixels_key[] = "max-megapixels";
constexpr char front_end_key[] = "front-end";
constexpr char window_name[] = "window";
constexpr char command_name[] = "command";

std::optional<uint64_t>
unsigned_number (const std::string &text)
{
  // Nineteen digits stay below 2^64 (about 1.8e19), so strtoull cannot overflow. The digits-only
  // test also refuses "-1", which strtoull would wrap to a huge value.
  if (text.empty () || text.size () > 19 || text.find_first_not_of ("0123456789") != std::string::npos)
    return std::nullopt;
  return std::strtoull (text.c_str (), nullptr, 10);
}

} // namespace

std::string
served_batch_folder (const std::string &work, int number)
{
  return work + "/batch" + std::to_string (number);
}

std::string
served_request_path (const std::string &work, int number)
{
  return served_batch_folder (work, number) + "/request";
}

std::string
served_set_path (const std::string &work, int number)
{
  return served_batch_folder (work, number) + "/set.zorv";
}

std::string
served_list_path (const std::string &work, int number)
{
  return served_batch_folder (work, number) + "/list";
}

std::string
served_queue_path (const std::string &work, int number)
{
  return served_batch_folder (work, number) + "/queue";
}

// Job 0 of batch 2 gets "/batch2/report0" under work, so the jobs of one batch have separate
// reports.
std::string
served_report_path (const std::string &work, int number, int job_index)
{
  return served_batch_folder (work, number) + "/report" + std::to_string (job_index);
}

std::vector<std::string>
serve_request_items (const std::optional<served_batch> &batch)
{
  if (!batch)
    return { request_mark, end_kind };
  const served_batch &choices = *batch;
  std::vector<std::string> items = { request_mark, batch_kind };
  for (const flag_field &field : flag_fields)
    items.insert (items.end (), { field.key, choices.*field.member ? "1" : "0" });
  for (const number_field &field : number_fields)
    items.insert (items.end (), { field.key, std::to_string (choices.*field.member) });
  for (const text_field &field : text_fields)
    items.insert (items.end (), { field.key, choices.*field.member });
  items.insert (items.end (), { megapixels_key, std::to_string (choices.max_megapixels) });
  items.insert (items.end (), { front_end_key, choices.front == front_end::COMMAND ? command_name : window_name });
  return items;
}

std::optional<serve_request>
parse_serve_request (const std::vector<std::string> &items)
{
  if (items.size () < 2 || items[0] != request_mark)
    return std::nullopt;
  // The end of serving is a present result with an empty batch inside; nullopt means the items are
  // no request. Extra items after "end" make it none.
  if (items[1] == end_kind)
    return items.size () == 2 ? std::optional<serve_request> (serve_request {}) : std::nullopt;
  // Mark and kind are two items and each choice adds two, so an odd count means a key without its
  // value.
  if (items[1] != batch_kind || items.size () % 2 != 0)
    return std::nullopt;

  std::map<std::string, std::string> values;
  // emplace reports false for a key already present: a repeated key refuses the request rather
  // than letting one value win.
  for (size_t i = 2; i + 1 < items.size (); i += 2)
    if (!values.emplace (items[i], items[i + 1]).second)
      return std::nullopt;
  served_batch batch;
  // Counts the keys some table or branch took. With three pairs and one unknown key it ends at 2
  // against a map of 3, and the request is refused. A missing key just leaves its field's default.
  size_t known = 0;
  for (const flag_field &field : flag_fields)
    if (const auto value = values.find (field.key); value != values.end ())
      {
        if (value->second != "0" && value->second != "1")
          return std::nullopt;
        batch.*field.member = value->second == "1";
        known++;
      }
  for (const number_field &field : number_fields)
    if (const auto value = values.find (field.key); value != values.end ())
      {
        const auto number = unsigned_number (value->second);
        // The bound is tested before the cast, so the value always fits an int.
        if (!number || *number > 1000000)
          return std::nullopt;
        batch.*field.member = static_cast<int> (*number);
        known++;
      }
  for (const text_field &field : text_fields)
    if (const auto value = values.find (field.key); value != values.end ())
      {
        batch.*field.member = value->second;
        known++;
      }
  if (const auto value = values.find (megapixels_key); value != values.end ())
    {
      const auto number = unsigned_number (value->second);
      if (!number)
        return std::nullopt;
      batch.max_megapixels = *number;
      known++;
    }
  if (const auto value = values.find (front_end_key); value != values.end ())
    {
      if (value->second != window_name && value->second != command_name)
        return std::nullopt;
      batch.front = value->second == command_name ? front_end::COMMAND : front_end::WINDOW;
      known++;
    }
  // Shares count from 0: index 3 of 4 passes, 4 of 4 does not.
  if (known != values.size () || batch.output.empty () || batch.share_count < 1
      || batch.share_index >= batch.share_count)
    return std::nullopt;
  return serve_request { batch };
}

bool
can_serve (const serving_shape &have, const serving_shape &want)
{
  // Every test is one-sided, so GIMPs with more than the run wants still serve it. A have of 0
  // pixels, an unknown size, passes only when want is 0 too.
  return have.jobs >= want.jobs && (have.fonts || !want.fonts) && (have.display || !want.display)
         && (have.full_home || !want.full_home) && have.largest_pixels >= want.largest_pixels;
}
