// Output naming and the plan of a run, without GIMP.
#pragma once

#include "engine/engine.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

// The facts of a set that decide output names.
struct naming_rules
{
  std::optional<std::string> rename_pattern;   // a RENAME step's pattern
  std::optional<gint32> format;                // a CHANGEFORMAT step's format
  bool saving_procedure = false;               // an other-procedure step that saves
  std::string datetime;                        // the run's "@@"
};
// The rules of a set.
naming_rules naming_rules_of (const manipulation_set &steps, const std::string &datetime);

// The extension of a file name: from its last "." to its end, nullopt without ".".
std::optional<std::string> file_name_extension (const std::string &file_name);

enum input_refusal
{
  REFUSAL_NONE,
  REFUSAL_NO_EXTENSION,
  REFUSAL_SVG,
};
// Whether a file can be saved back in its own format (checked unless the set
// changes the format).
input_refusal refusal_for_input (const std::string &file_name, bool changes_format);

// The output file name of file_name at list position (from 1); nullopt when the
// rename pattern gives no plain file name ("", ".", "..", or a "/" or "\").
std::optional<std::string> output_file_name (const naming_rules &rules, const std::string &file_name, int position);

// The deepest folder that holds all inputs ("" for the root), or nullopt when
// they all lie in one folder.
std::optional<std::string> common_input_folder (const std::vector<std::string> &inputs);

// The part of input_path between common_folder and the file name, ending in "/"
// or empty. nullopt when it would climb (".."): such a file has no place inside
// the output folder.
std::optional<std::string> relative_output_folder (const std::string &input_path,
                                                   const std::optional<std::string> &common_folder);

// The whole plan of a run, formed before any file is touched.
struct file_plan
{
  std::string input;
  std::string output_name;    // empty when refused before naming
  std::string output_path;
  std::string relative_folder;
  std::string refusal;        // non-empty: the message the file is refused with
  file_problem problem = PROBLEM_NONE;
};
std::vector<file_plan> plan_batch (const naming_rules &rules, const batch_options &options);

// Whether the input at position (from 0) of the whole list is in the share index
// of count shares: every count-th from the index-th on.
bool in_share (size_t position, int index, int count);

// One line of a run's report: four tab-separated fields (a status, the input, the
// output and a message) with "\\", tab and newline escaped inside them.
std::string report_line (const std::string &status, const std::string &input, const std::string &output,
                         const std::string &message);
// The four fields of a report line; nullopt for anything else.
std::optional<std::array<std::string, 4>> parse_report_line (const std::string &line);
const char *file_status_name (file_status status);
std::optional<file_status> file_status_from_name (const std::string &name);
