/*
 * Turns a call into a text of NUL-terminated items and back again. The text opens with a mark and
 * a procedure name, which tells the reader which kind of call follows, and goes on with pairs of
 * key and value. Writing and reading walk the same field tables, so the two directions agree on
 * keys and types; a batch's inputs are the exception, a repeated pair handled beside the tables.
 * Reading is strict: a missing, repeated or unknown key, or a malformed value, gives no call at
 * all.
 */
#include "jobs/call-file.hpp"

#include <cstdlib>
#include <map>

namespace {

constexpr char call_mark[] = "zorv-call";
constexpr char batch_procedure[] = "plug-in-zorv-batch3";
constexpr char serve_procedure[] = "plug-in-zorv-serve";
// The one key that may repeat, so no field of the batch table can share it.
constexpr char input_key[] = "input";

// Each argument of a call under its name, read and written by one table.
template <typename call> struct text_field
{
  const char *key;
  std::string call::*member;
};
template <typename call> struct flag_field
{
  const char *key;
  bool call::*member;
};
template <typename call> struct number_field
{
  const char *key;
  int32_t call::*member;
};

template <typename call> struct call_fields
{
  std::vector<text_field<call>> texts;
  std::vector<flag_field<call>> flags;
  std::vector<number_field<call>> numbers;
};

// A member of batch_call left out of this table, inputs aside, would be lost without an error:
// neither written nor missed by the reader. Both sides must have the same keys, as the reader
// demands each of them.
const call_fields<batch_call> batch_fields = {
  { { "set-file", &batch_call::set_file },
    { "output-folder", &batch_call::output_folder },
    { "report-file", &batch_call::report_file },
    { "datetime", &batch_call::datetime },
    { "queue-file", &batch_call::queue_file },
    { "list-file", &batch_call::list_file } },
  { { "keep-hierarchy", &batch_call::keep_hierarchy },
    { "keep-dates", &batch_call::keep_dates },
    { "overwrite", &batch_call::overwrite },
    { "dry-run", &batch_call::dry_run },
    { "gimp-codecs", &batch_call::gimp_codecs } },
  { { "job-index", &batch_call::job_index },
    { "job-count", &batch_call::job_count },
    { "max-megapixels", &batch_call::max_megapixels } },
};
const call_fields<serve_call> serve_fields = {
  { { "work-folder", &serve_call::work_folder } },
  {},
  { { "job-index", &serve_call::job_index }, { "first-batch", &serve_call::first_batch } },
};

// NUL as the terminator lets values hold line breaks, spaces or quotes unescaped. A NUL inside an
// item would split it in two and upset the pairs.
void
add_item (std::string &text, const std::string &item)
{
  text += item;
  text += '\0';
}

template <typename call>
void
write_fields (std::string &text, const call &values, const call_fields<call> &fields)
{
  for (const auto &field : fields.texts)
    {
      add_item (text, field.key);
      add_item (text, values.*field.member);
    }
  for (const auto &field : fields.flags)
    {
      add_item (text, field.key);
      add_item (text, values.*field.member ? "1" : "0");
    }
  for (const auto &field : fields.numbers)
    {
      add_item (text, field.key);
      // Must be zero or more to be read back, since number_of takes no sign.
      add_item (text, std::to_string (values.*field.member));
    }
}

std::optional<int32_t>
number_of (const std::string &text)
{
  // strtoull alone would accept leading blanks, a sign or trailing text. Ten digits are enough for
  // INT32_MAX, 2147483647, and can't overflow unsigned long long; 2147483648 passes here and is
  // refused below.
  if (text.empty () || text.size () > 10 || text.find_first_not_of ("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long long number = std::strtoull (text.c_str (), nullptr, 10);
  if (number > INT32_MAX)
    return std::nullopt;
  return static_cast<int32_t> (number);
}

// Takes every field of the tables from values, which must hold each exactly
// once and nothing else.
template <typename call>
bool
read_fields (std::map<std::string, std::string> &values, call &into, const call_fields<call> &fields)
{
  // Taking a value also removes its key, so whatever is left at the end is a key the tables don't
  // know.
  const auto take = [&values] (const char *key) -> std::optional<std::string> {
    const auto found = values.find (key);
    if (found == values.end ())
      return std::nullopt;
    std::string value = std::move (found->second);
    values.erase (found);
    return value;
  };
  for (const auto &field : fields.texts)
    {
      auto value = take (field.key);
      if (!value)
        return false;
      into.*field.member = std::move (*value);
    }
  for (const auto &field : fields.flags)
    {
      const auto value = take (field.key);
      if (!value || (*value != "0" && *value != "1"))
        return false;
      into.*field.member = *value == "1";
    }
  for (const auto &field : fields.numbers)
    {
      const auto value = take (field.key);
      const auto number = value ? number_of (*value) : std::nullopt;
      if (!number)
        return false;
      into.*field.member = *number;
    }
  // An "input" pair in a serve call ends up here as a leftover and is refused. After a failure the
  // call may be partly filled, so callers drop it.
  return values.empty ();
}

} // namespace

std::string
call_file_text (const gimp_call &call)
{
  std::string text;
  add_item (text, call_mark);
  if (const auto *batch = std::get_if<batch_call> (&call))
    {
      add_item (text, batch_procedure);
      write_fields (text, *batch, batch_fields);
      for (const std::string &input : batch->inputs)
        {
          add_item (text, input_key);
          add_item (text, input);
        }
    }
  else
    {
      add_item (text, serve_procedure);
      write_fields (text, std::get<serve_call> (call), serve_fields);
    }
  return text;
}

std::optional<gimp_call>
parse_call_file (const std::string &text)
{
  // A text cut off inside an item lacks the last NUL. The loop below relies on this check, as it
  // would ignore an unterminated tail.
  if (text.empty () || text.back () != '\0')
    return std::nullopt;
  std::vector<std::string> items;
  // Two NULs in a row give an empty item, which keeps empty values in their pairs.
  for (size_t start = 0, end; (end = text.find ('\0', start)) != std::string::npos; start = end + 1)
    items.push_back (text.substr (start, end - start));
  // The mark and procedure make two items and each field two more: a batch without inputs has 2 +
  // 14 * 2 = 30.
  if (items.size () < 2 || items[0] != call_mark || items.size () % 2 != 0)
    return std::nullopt;

  const bool batch = items[1] == batch_procedure;
  if (!batch && items[1] != serve_procedure)
    return std::nullopt;
  std::map<std::string, std::string> values;
  std::vector<std::string> inputs;
  // Fields may come in any order, while inputs keep theirs. emplace doesn't replace an existing
  // key, so its false result reveals a repeated field.
  for (size_t i = 2; i + 1 < items.size (); i += 2)
    if (batch && items[i] == input_key)
      inputs.push_back (items[i + 1]);
    else if (!values.emplace (items[i], items[i + 1]).second)
      return std::nullopt;

  if (batch)
    {
      batch_call call;
      call.inputs = std::move (inputs);
      if (!read_fields (values, call, batch_fields))
        return std::nullopt;
      return call;
    }
  serve_call call;
  if (!read_fields (values, call, serve_fields))
    return std::nullopt;
  return call;
}
