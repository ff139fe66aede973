// zorv-batch's options, declared once: the argument parser, --help, the man
// page and the bash completion are all made from this table.
#pragma once

#include <string>
#include <vector>

// What an option's argument is, for the completion.
enum class argument_kind
{
  NONE,           // the option takes no argument
  FOLDER,
  FILE,
  WORDS,          // one of the words of choices
  TEXT,           // anything: nothing to complete
};

struct command_option
{
  int id;                     // the short letter, or a number above 255 for a long-only option
  const char *long_name;
  argument_kind kind;
  const char *argument;       // the argument's name in the help (nullptr for none)
  bool attached;              // written --name=ARG rather than --name ARG
  const char *choices;        // for WORDS: the words, separated by spaces
  const char *help;           // lines of the help, each ending in "\n"
};

enum long_option_id : int
{
  OPTION_KEEP_HIERARCHY = 256,
  OPTION_KEEP_DATES,
  OPTION_OVERWRITE,
  OPTION_SHARD,
  OPTION_DATETIME,
  OPTION_TIME_LIMIT,
  OPTION_MAX_MEGAPIXELS,
  OPTION_FILES_FROM,
  OPTION_REPORT,
  OPTION_CHECK,
  OPTION_VERSION,
  OPTION_WATCH,
  OPTION_NEW_ONLY,
  OPTION_GIMP_CODECS,
};

const std::vector<command_option> &command_options_table ();

// The whole text of --help.
std::string usage_text ();

// The manual page zorv-batch(1), in roff, for version.
std::string manual_page (const std::string &version);

// A bash completion of zorv-batch: its options, their arguments, and .zorv
// files for the set file.
std::string bash_completion ();
