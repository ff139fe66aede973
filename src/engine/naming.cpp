// Output naming and the plan of a run: which file goes where, and which is
// refused, worked out before any file is touched. No GIMP calls.
#include "engine/naming.hpp"

#include "engine/internal.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

// Output naming.

naming_rules
naming_rules_of (const manipulation_set &steps, const std::string &datetime)
{
  naming_rules rules;
  rules.datetime = datetime;
  // A rename step without a pattern still stores an empty one, so output_file_name takes its
  // rename branch and returns no name instead of quietly keeping the input's.
  if (const manipulation *rename = find_step (steps, MANIP_RENAME))
    rules.rename_pattern = rename->get<rename_settings> ().pattern.value_or ("");
  if (const manipulation *change = find_step (steps, MANIP_CHANGEFORMAT))
    rules.format = change->get<changeformat_settings> ().format;
  rules.saving_procedure = holds_saving_procedure (steps);
  return rules;
}

// The extension runs from the last dot and includes it: "a.tar.gz" gives ".gz", "name." gives "."
// and ".hidden" is all extension.
std::optional<std::string>
file_name_extension (const std::string &file_name)
{
  const size_t dot = file_name.rfind ('.');
  if (dot == std::string::npos)
    return std::nullopt;
  return file_name.substr (dot);
}

// Without a format change the output keeps the input's extension, so that extension must exist and
// be one that can be saved. With a change it plays no part.
input_refusal
refusal_for_input (const std::string &file_name, bool changes_format)
{
  if (changes_format)
    return REFUSAL_NONE;
  const auto extension = file_name_extension (file_name);
  if (!extension)
    return REFUSAL_NO_EXTENSION;
  if (g_ascii_strcasecmp (extension->c_str (), ".svg") == 0)
    return REFUSAL_SVG;
  return REFUSAL_NONE;
}

// Both separators are refused, so a rename pattern can't send an output into another folder.
static bool
is_plain_file_name (const std::string &name)
{
  return !name.empty () && name != "." && name != ".." && name.find_first_of ("/\\") == std::string::npos;
}

static void
replace_token (std::string &text, const char *token, const std::string &replacement)
{
  if (auto replaced = str_replace (text, token, replacement))
    text = std::move (*replaced);
}

// A new format decides the extension first, then a saving procedure, then the input's own. With
// pattern "$$-##", "cat.png" at position 3 and neither of the first two, base is "cat" and the
// result is "cat-3.png".
std::optional<std::string>
output_file_name (const naming_rules &rules, const std::string &file_name, int position)
{
  const auto extension = file_name_extension (file_name);
  const std::string base = file_name.substr (0, file_name.size () - (extension ? extension->size () : 0));

  std::string name = base;
  if (rules.rename_pattern)
    {
      name = *rules.rename_pattern;
      replace_token (name, "$$", base);
      replace_token (name, "##", std::to_string (position));
      replace_token (name, "@@", rules.datetime);
      // Checked after the tokens are filled in, so that a separator brought in by the date text is
      // caught as well as one in the pattern.
      if (!is_plain_file_name (name))
        return std::nullopt;
    }

  if (rules.format)
    {
      // The format indexes format_type_string below, so an unknown one has to leave here.
      if (!format_is_known (*rules.format))
        return std::nullopt;
      return name + "." + format_type_string[*rules.format].extension;
    }
  if (rules.saving_procedure)
    return name + ".dds";
  return name + extension.value_or ("");
}

// With folders split into data, pics, a and data, pics, b, n falls from 3 to 2 and the result is
// "data/pics".
std::optional<std::string>
common_input_folder (const std::vector<std::string> &inputs)
{
  if (inputs.empty ())
    return std::nullopt;

  const std::vector<std::string> common = get_path_folders (comp_get_filefolder (inputs[0]));
  size_t n = common.size ();
  bool changed = false;
  for (size_t i = 1; i < inputs.size (); i++)
    {
      const std::vector<std::string> folders = get_path_folders (comp_get_filefolder (inputs[i]));
      // Shortening n first keeps folders[k] within bounds in the comparison below.
      if (n > folders.size ())
        {
          n = folders.size ();
          changed = true;
        }
      for (size_t k = 0; k < n; k++)
        if (common[k] != folders[k])
          {
            n = k;
            changed = true;
            break;
          }
    }
  // Nothing was shortened, as when all inputs share one folder: no value is returned, and
  // relative_output_folder then puts the outputs at the top.
  if (!changed)
    return std::nullopt;

  // With n at 0 this stays an empty string, which unlike no value still makes
  // relative_output_folder repeat the input's folders.
  std::string joined;
  for (size_t k = 0; k < n; k++)
    joined += (k > 0 ? "/" : "") + common[k];
  return joined;
}

// The result is empty for the top of the output folder, otherwise it ends in a slash; no value
// means the input must be refused. For "/data/pics/a/x.png" under "/data/pics", the prefix is 11
// characters and the name starts at 13, so "a/" is what remains.
std::optional<std::string>
relative_output_folder (const std::string &input_path, const std::optional<std::string> &common_folder)
{
  if (!common_folder)
    return std::string ();

  // An input outside the common folder, or right in it, goes to the top.
  const std::string prefix = *common_folder + "/";
  // The slash at the end of prefix keeps "/data/pics2" from counting as inside "/data/pics".
  const size_t name_start = input_path.size () - file_name_of (input_path).size ();
  if (input_path.compare (0, prefix.size (), prefix) != 0 || name_start <= prefix.size ())
    return std::string ();

  std::string relative;
  for (const std::string &folder : get_path_folders (input_path.substr (prefix.size (), name_start - prefix.size ())))
    {
      // A ".." could lead out of the output folder; plan_batch reports it as
      // PROBLEM_FOLDER_OUTSIDE.
      if (folder == "..")
        return std::nullopt;
      if (!folder.empty () && folder != ".")
        relative += folder + "/";
    }
  return relative;
}

// Slashes at the end of output_folder are reduced to one, so "/out//", "a/" and "x.png" give
// "/out/a/x.png". The loop stops at one character to keep "/" whole, and an empty folder gives a
// relative path.
std::string
output_path_in (const std::string &output_folder, const std::string &relative_folder, const std::string &name)
{
  std::string folder = output_folder;
  while (folder.size () > 1 && folder.back () == '/')
    folder.pop_back ();
  if (!folder.empty () && folder.back () != '/')
    folder += '/';
  return folder + relative_folder + name;
}

std::string
overwrites_input_message (const std::string &input, const std::string &output, const std::string &other_input)
{
  return printf_string (_("Can't save \"%s\": its output %s is the input file %s, which is never overwritten."),
                        input.c_str (), output.c_str (), other_input.c_str ());
}

// Gives one entry per input, in input order. The checks form one chain, so a file gets the first
// problem that applies, and a refused file claims no output path.
std::vector<file_plan>
plan_batch (const naming_rules &rules, const batch_options &options)
{
  const std::vector<std::string> &inputs = options.input_filenames;
  const auto common_folder_path = options.keep_folder_hierarchy ? common_input_folder (inputs) : std::nullopt;

  // Filled before the loop, because an output may collide with an input that comes later in the
  // list. Paths are compared as plain text.
  std::map<std::string, size_t> input_index;
  for (size_t i = 0; i < inputs.size (); i++)
    input_index.emplace (inputs[i], i);
  // Maps each accepted output path to the input that claimed it first. When "a.png" and "a.jpg"
  // from one folder change to the same format, the second is refused.
  std::map<std::string, size_t> output_owner;

  std::vector<file_plan> plan;
  for (size_t i = 0; i < inputs.size (); i++)
    {
      file_plan file;
      file.input = inputs[i];
      const std::string name = file_name_of (file.input);
      // Positions count from 1 and include refused files, so the third input is numbered 3 even if
      // the second is refused.
      const auto output_name = output_file_name (rules, name, static_cast<int> (i) + 1);
      const auto relative = relative_output_folder (file.input, common_folder_path);

      const auto refuse = [&file] (file_problem problem, std::string message) {
        file.problem = problem;
        file.refusal = std::move (message);
      };
      // Tested before the missing name, since output_file_name returns nothing for an unknown
      // format too and the rename pattern would be blamed.
      if (rules.format && !format_is_known (*rules.format))
        refuse (PROBLEM_UNKNOWN_FORMAT, printf_string (_("Can't save \"%s\": the set's output format %d is unknown."),
                                                       file.input.c_str (), *rules.format));
      else if (refusal_for_input (name, rules.format.has_value ()) == REFUSAL_NO_EXTENSION)
        refuse (PROBLEM_NO_EXTENSION,
                printf_string (_("Can't save image \"%s\": input file has no extension.\n"
                                 "You can solve this error by adding a \"Change format or compression\" step"),
                               name.c_str ()));
      else if (refusal_for_input (name, rules.format.has_value ()) == REFUSAL_SVG)
        refuse (PROBLEM_SVG,
                printf_string (_("GIMP can't save %s back to its original SVG format.\n"
                                 "You can solve this error by adding a \"Change format or compression\" step"),
                               name.c_str ()));
      else if (!output_name)
        refuse (PROBLEM_NO_NAME,
                printf_string (_("Can't save \"%s\": the rename pattern gives no plain file name for it."),
                               file.input.c_str ()));
      else if (!relative)
        refuse (PROBLEM_FOLDER_OUTSIDE,
                printf_string (_("Can't save \"%s\": its folder can't be repeated inside the output folder."),
                               file.input.c_str ()));
      else
        {
          // Both optionals hold a value here, as the branches above took the empty ones.
          file.output_name = *output_name;
          file.relative_folder = *relative;
          file.output_path = output_path_in (options.output_folder, file.relative_folder, file.output_name);
          const auto input = input_index.find (file.output_path);
          const auto owner = output_owner.find (file.output_path);
          if (options.refuse_tga && file_has_extension (file.output_name.c_str (), ".tga"))
            refuse (PROBLEM_TGA_NEEDS_DISPLAY,
                    printf_string (_("Can't save \"%s\" as %s: GIMP's TGA saver needs a display, and there is none."),
                                   file.input.c_str (), file.output_path.c_str ()));
          else if (input != input_index.end ())
            refuse (PROBLEM_OUTPUT_IS_INPUT, overwrites_input_message (file.input, file.output_path, input->first));
          else if (owner != output_owner.end ())
            refuse (PROBLEM_OUTPUT_TAKEN,
                    printf_string (_("Can't save \"%s\": its output %s is already the output of %s."),
                                   file.input.c_str (), file.output_path.c_str (), inputs[owner->second].c_str ()));
          else
            output_owner.emplace (file.output_path, i);
        }
      plan.push_back (std::move (file));
    }
  return plan;
}

// Report lines.

static const char *const status_names[] = {
  "saved", "skipped", "refused", "failed", "would-save", "would-overwrite", "would-skip",
};

// The status is the index into status_names, so the names must stay in the order of the
// file_status enumerators, and a new status needs its name there.
const char *
file_status_name (file_status status)
{
  return status_names[status];
}

std::optional<file_status>
file_status_from_name (const std::string &name)
{
  for (size_t i = 0; i < G_N_ELEMENTS (status_names); i++)
    if (name == status_names[i])
      return static_cast<file_status> (i);
  return std::nullopt;
}

// Escaping tabs and newlines keeps a report on one line with tabs only between fields. The
// backslash is escaped too, so that parse_report_line can tell a real one from an escape.
static std::string
escape_field (const std::string &text)
{
  std::string escaped;
  for (char c : text)
    switch (c)
      {
      case '\\': escaped += "\\\\"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      default: escaped += c;
      }
  return escaped;
}

// Deals positions out in turn: with count 3, index 1 takes 1, 4, 7 and so on. A count below 1 is
// treated as 1, which avoids dividing by zero and gives index 0 everything.
bool
in_share (size_t position, int index, int count)
{
  return position % static_cast<size_t> (std::max (count, 1)) == static_cast<size_t> (index);
}

std::string
report_line (const std::string &status, const std::string &input, const std::string &output,
             const std::string &message)
{
  return escape_field (status) + "\t" + escape_field (input) + "\t" + escape_field (output) + "\t"
         + escape_field (message);
}

// Undoes report_line. Exactly four fields are required, though they may be empty: three tabs alone
// parse, an empty line doesn't.
std::optional<std::array<std::string, 4>>
parse_report_line (const std::string &line)
{
  std::array<std::string, 4> fields;
  size_t field = 0;
  for (size_t i = 0; i < line.size (); i++)
    {
      const char c = line[i];
      if (c == '\t')
        {
          // A fourth tab would move field past the end of the array, so the line is rejected
          // before anything is stored there.
          if (++field == fields.size ())
            return std::nullopt;
        }
      else if (c != '\\')
        fields[field] += c;
      else if (i + 1 < line.size () && (line[i + 1] == '\\' || line[i + 1] == 't' || line[i + 1] == 'n'))
        {
          // Steps over the letter after the backslash so it isn't read again as text. A backslash
          // before anything else, or at the end of the line, rejects the line.
          const char next = line[++i];
          fields[field] += next == 't' ? '\t' : next == 'n' ? '\n' : '\\';
        }
      else
        return std::nullopt;
    }
  // Too few tabs, as in a line that was cut short.
  if (field != fields.size () - 1)
    return std::nullopt;
  return fields;
}
