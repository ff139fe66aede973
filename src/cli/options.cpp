/*
 * Renders the command's documentation in three forms from constant tables: the --help text, a roff
 * manual page and a bash completion script. One table describes the options, and two lists of
 * titled sections hold the prose after them. The tables store plain text, and each renderer adds
 * its own layout: the help wraps lines into two columns, the manual page escapes roff's special
 * characters, and the completion sorts option names into shell case patterns. The tables are built
 * before main, so initializers of other files' globals must not call in here.
 */
#include "cli/options.hpp"

#include <cstring>
#include <sstream>

namespace {

// The two ways to call the command.
const char synopsis[] = "zorv-batch [OPTIONS] SETFILE INPUT...";
// Both synopsis lines go into --help as written; manual_page spells the same two calls out with
// roff fonts, so a change of the syntax has to be made there too.
const char check_synopsis[] = "zorv-batch --check SETFILE...";

const char summary_line[] = "run a Zorv manipulation set over image files with headless GIMPs";

// Plain text for two renderers: fill wraps it for --help and roff escapes it for the manual page,
// so roff markup put in here would be printed literally.
const char description[]
  = "Applies the manipulation set SETFILE (a .zorv file) to every INPUT image, or to the images of every INPUT "
    "folder, and writes the results into the output folder. A folder gives its .bmp, .jpg/.jpeg/.jpe, .gif, .png, "
    ".tif/.tiff, .webp, .avif, .heif/.heic, .jxl, .svg and .xcf files.";

// A titled part of the help and the man page after the options.
struct text_section
{
  const char *title;
  struct item
  {
    const char *tag;          // nullptr for a plain paragraph
    const char *text;
  };
  std::vector<item> items;
};

// An id below 256 is the short option's character itself. A row without an argument has nullptr as
// its placeholder. A WORDS row needs its choices, since bash_completion appends them to a string,
// and the "=" form, since the script offers words just after "=". Row order is the order in the
// help and the manual page.
const std::vector<command_option> options_table = {
  { 'o', "output", argument_kind::FOLDER, "DIR", false, nullptr, "output folder (required; made when missing)" },
  { 'r', "recursive", argument_kind::NONE, nullptr, false, nullptr,
    "folders among the INPUTs are scanned with their subfolders" },
  { OPTION_FILES_FROM, "files-from", argument_kind::FILE, "FILE", false, nullptr,
    "read more INPUTs from FILE (\"-\" for standard input), one path a line; they come after the INPUTs of the "
    "command line, and may be folders too" },
  { '0', "null", argument_kind::NONE, nullptr, false, nullptr,
    "the paths of --files-from are separated by NUL characters instead of newlines (as find -print0 writes "
    "them)" },
  { OPTION_KEEP_HIERARCHY, "keep-hierarchy", argument_kind::NONE, nullptr, false, nullptr,
    "repeat the inputs' folder structure below DIR" },
  { OPTION_KEEP_DATES, "keep-dates", argument_kind::NONE, nullptr, false, nullptr,
    "every overwritten output keeps its previous modification date" },
  { OPTION_OVERWRITE, "overwrite", argument_kind::WORDS, "WHEN", true, "never always",
    "never (the default) or always" },
  { 'j', "jobs", argument_kind::TEXT, "N", false, nullptr,
    "N GIMP processes side by side; the default is one per core, but no more than one per 3 files, a file of "
    "more than 2 megapixels counting as one per 2 megapixels, nor than fit in the memory available (-j 1: one "
    "GIMP, one file after the other)" },
  { OPTION_SHARD, "shard", argument_kind::TEXT, "I/N", false, nullptr,
    "be shard I (0 to N-1) of N runs, on this machine or on others, that share DIR: take every N-th input from "
    "the I-th on. Names, numbers, folders and refusals follow the whole list, so the N shards write what one run "
    "writes. From a Slurm job array (--array=0-(N-1)): --shard $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT; from "
    "a Kubernetes Indexed Job: --shard $JOB_COMPLETION_INDEX/N with N its completions" },
  { OPTION_DATETIME, "datetime", argument_kind::TEXT, "TEXT", false, nullptr,
    "the text that \"@@\" of a rename pattern stands for (default: the start time, as 2016-05-04_13-07); shards "
    "of a set with \"@@\" need it" },
  { 'n', "dry-run", argument_kind::NONE, nullptr, false, nullptr,
    "print each input with its output path and what would happen; write nothing" },
  { OPTION_REPORT, "report", argument_kind::FILE, "FILE", false, nullptr,
    "write one line per input into FILE (\"-\" for standard output, which sends the progress and the summary "
    "to standard error); see REPORT below" },
  { 'q', "quiet", argument_kind::NONE, nullptr, false, nullptr,
    "print only problems, warnings, the shard line and the summary" },
  { 'v', "verbose", argument_kind::NONE, nullptr, false, nullptr,
    "print what the GIMPs print on their console too: each file's steps, and whether Zorv or a GIMP file "
    "procedure loaded and saved it" },
  { OPTION_GIMP_CODECS, "gimp-codecs", argument_kind::NONE, nullptr, false, nullptr,
    "load and save every file with GIMP's file procedures (a file plug-in process per load and per save) "
    "instead of Zorv's own JPEG, PNG and WebP codecs: slower, to compare with them or to rule them out" },
  { OPTION_TIME_LIMIT, "time-limit", argument_kind::TEXT, "S", true, nullptr,
    "a file that takes more than S seconds fails, and its GIMP is started again for the next files (default "
    "300)" },
  { OPTION_MAX_MEGAPIXELS, "max-megapixels", argument_kind::TEXT, "N", true, nullptr,
    "refuse inputs whose header declares more than N million pixels, before GIMP opens them, and images that "
    "hold more once loaded, before any step (default 250)" },
  { OPTION_WATCH, "watch", argument_kind::NONE, nullptr, false, nullptr,
    "the INPUTs are folders: take the images in them, then every image that arrives there or is replaced (closed "
    "after writing, or moved in) once it has stopped changing, each with a line when it is done; the GIMPs stay "
    "up between files (2 by default). With -r, folders made below them are watched too. Ctrl-C or SIGTERM ends "
    "the watch after the files in progress, with the summary and exit status of a run; a second one at once. "
    "No --dry-run, --shard, --keep-hierarchy or --report" },
  { OPTION_NEW_ONLY, "new-only", argument_kind::NONE, nullptr, false, nullptr,
    "with --watch: only the images that arrive after the start" },
  { OPTION_CHECK, "check", argument_kind::NONE, nullptr, false, nullptr,
    "read each SETFILE without running it: print its steps with every value (defaults marked) and every warning; "
    "a GIMP checks other-procedure steps when one can run; exit 0 when all are clean, 1 with warnings, 2 when one "
    "is refused" },
  { 'h', "help", argument_kind::NONE, nullptr, false, nullptr, "show this help" },
  { OPTION_VERSION, "version", argument_kind::NONE, nullptr, false, nullptr, "show the version" },
};

// Used by both --help and the manual page. Backslashes are doubled for C++ alone: the "\\t" of the
// REPORT text is one backslash and a t in memory, and roff later turns that backslash into its own
// escape, so readers of both forms see the same.
const std::vector<text_section> sections = {
  { "OUTPUT",
    { { nullptr,
        "Problems (refused and failed files, each with its reason, and warnings about the set) go to standard "
        "error; the progress and the summary go to standard output, or to standard error when standard output "
        "is the report. On a terminal the progress is one line with the files done, the percentage and the time "
        "left; elsewhere each finished file gets a line \"INPUT -> OUTPUT: saved\" (or skipped). With -v the lines "
        "the GIMPs print come among them, each file's ending in \"Loaded in-process, saved by file_jpeg_save\" or "
        "the like: \"in-process\" for Zorv's own codecs, else the GIMP procedure that loaded or saved the file. The "
        "last line counts the saved, skipped, refused and failed files. Every message is English, whatever the "
        "locale." } } },
  { "REPORT",
    { { nullptr,
        "The report holds one line per input, in the order of the input list, written as the files finish and "
        "complete when the command ends. Its four fields are separated by tabs; a tab, a newline or a backslash "
        "inside a field is written \\t, \\n or \\\\. These are the file lines of the report of the GIMP "
        "procedure plug-in-zorv-batch." },
      { "1. status",
        "saved; skipped (the output exists and --overwrite is never); refused (the file can't be processed as "
        "asked); failed (GIMP could not load or write it, or it took too long); stopped (the command was "
        "interrupted before the file was done); in a dry run would-save, would-overwrite or would-skip" },
      { "2. input", "the input path" },
      { "3. output", "the output path; empty when none could be formed" },
      { "4. reason", "why a file was skipped, refused, failed or stopped; empty for a saved file" } } },
  { "EXIT STATUS",
    { { "0", "every file was saved or skipped" },
      { "1",
        "a file was refused or failed, no image was found in the inputs, or a warning was given (a step left "
        "out, a file a step reads unreadable, pages of an input left out, a part of the set not used); with "
        "--check, a set with warnings" },
      { "2",
        "bad arguments, an unreadable set file or input list, a report that cannot be written, or a GIMP that "
        "cannot start; with --check, a set that is refused" },
      { "130", "interrupted" } } },
};

// usage_text leaves these out, so what a user must find in --help belongs in the list above.
const std::vector<text_section> manual_only_sections = {
  { "ENVIRONMENT",
    { { "TMPDIR", "where the GIMPs' private homes and work files are made" },
      { "XDG_CACHE_HOME", "where the GIMP home template is kept between runs (default ~/.cache)" },
      { "DISPLAY",
        "used by GIMP's TGA saver and plug-ins that need one; without it a private Xvfb is started when the set "
        "needs a display" } } },
  { "EXAMPLES",
    { { "zorv-batch -o ~/web -r --keep-hierarchy web-export.zorv ~/Pictures/trip",
        "every image below ~/Pictures/trip into ~/web, in the same folders" },
      { "zorv-batch -n -o ~/web web-export.zorv photo.jpg", "what would be written, writing nothing" },
      { "zorv-batch --check web-export.zorv", "the set's steps with every value, and what is wrong with it" },
      { "find ~/Pictures -name '*.png' -print0 | zorv-batch -0 --files-from - -o ~/web web-export.zorv",
        "inputs from another command, as many as there are" },
      { "zorv-batch -q --report run.tsv -o ~/web web-export.zorv ~/Pictures 2>problems.log",
        "one line per input in run.tsv, the problems in problems.log" } } },
  { "SEE ALSO", { { nullptr, "gimp(1), gimp-console(1)" } } },
};

// How an option is written in the help: "-o, --output DIR".
std::string
option_label (const command_option &option)
{
  // Four spaces stand in for "-o, ", so the long names line up with or without a short one.
  std::string label = option.id < 256 ? std::string ("-") + static_cast<char> (option.id) + ", " : "    ";
  label += std::string ("--") + option.long_name;
  // The check keeps nullptr, which std::string can't be made from, out of the concatenation.
  if (option.argument)
    label += (option.attached ? "=" : " ") + std::string (option.argument);
  return label;
}

// text filled into lines of at most width columns, every line after the first
// indented by indent spaces; a word longer than a line stands alone.
std::string
fill (const std::string &text, size_t first_column, size_t indent, size_t width)
{
  std::istringstream words (text);
  std::string filled, word;
  // The caller has already written up to first_column; nothing is added for it here. Columns count
  // from the left edge, indent included, in bytes, which equal characters for the ASCII texts of
  // the tables.
  size_t column = first_column;
  bool line_empty = true;
  while (words >> word)
    {
      // The 1 is the space before the word. With width 88, a 10-letter word at column 77 ends at
      // 88 and stays; at column 78 it would reach 89 and moves down. An empty line is exempt, or
      // an overlong word would leave a blank line before it.
      if (!line_empty && column + 1 + word.size () > width)
        {
          filled += "\n" + std::string (indent, ' ');
          column = indent;
          line_empty = true;
        }
      if (!line_empty)
        {
          filled += ' ';
          column++;
        }
      filled += word;
      column += word.size ();
      line_empty = false;
    }
  // Even an empty text gets its newline, so callers add another just where they want a blank line.
  return filled + "\n";
}

// The right edge of the page, not the length of the text: help that starts at column 24 has 64
// columns to fill.
constexpr size_t help_width = 88;
constexpr size_t help_column = 24;

// An option's label and help in the two columns of --help.
std::string
help_entry (const std::string &label, const std::string &text)
{
  std::string entry = "  " + label;
  // At least two spaces must part label and help. "-o, --output DIR" makes an entry of 18
  // characters and is padded by 6; "    --files-from FILE" makes 23, so its help starts on the
  // next line. The test also keeps the unsigned subtraction below from wrapping around.
  if (entry.size () + 2 > help_column)
    entry += "\n" + std::string (help_column, ' ');
  else
    entry += std::string (help_column - entry.size (), ' ');
  return entry + fill (text, help_column, help_column, help_width);
}

// text for roff: backslashes, hyphens and a leading control character escaped.
std::string
roff (const std::string &text)
{
  std::string escaped;
  // The escapes go to a separate string, so added backslashes are not escaped again. Font changes
  // have to be put around the result, as manual_page does, since any inside the text would be
  // escaped.
  for (char c : text)
    if (c == '\\')
      escaped += "\\e";
    else if (c == '-')
      escaped += "\\-";
    else
      escaped += c;
  // roff takes a line that begins with a dot or an apostrophe for a request; the zero-width \& in
  // front makes it text again. Only the start is checked, so the texts must stay free of newlines.
  if (!escaped.empty () && (escaped[0] == '.' || escaped[0] == '\''))
    escaped.insert (0, "\\&");
  return escaped;
}

// .TP takes the next line as the tag and what follows as its indented body. Titles go between
// quotes unescaped, so they must hold neither a double quote nor a backslash.
std::string
manual_sections (const std::vector<text_section> &parts)
{
  std::string page;
  for (const text_section &section : parts)
    {
      page += ".SH \"" + std::string (section.title) + "\"\n";
      for (const text_section::item &item : section.items)
        if (item.tag)
          page += ".TP\n.B " + roff (item.tag) + "\n" + roff (item.text) + "\n";
        else
          page += ".PP\n" + roff (item.text) + "\n";
    }
  return page;
}

} // namespace

const std::vector<command_option> &
command_options_table ()
{
  return options_table;
}

std::string
usage_text ()
{
  // The second call is indented by the seven characters of "Usage: ". fill ends the description's
  // last line, so the newline after it makes the blank line before the options.
  std::string text = std::string ("Usage: ") + synopsis + "\n       " + check_synopsis + "\n"
                     + fill (description, 0, 0, help_width) + "\n";
  for (const command_option &option : options_table)
    text += help_entry (option_label (option), option.help);
  for (const text_section &section : sections)
    {
      text += std::string ("\n") + section.title + "\n";
      // Tagged items share the options' two columns. A plain paragraph gets its two spaces here,
      // and fill learns of them through its first column of 2.
      for (const text_section::item &item : section.items)
        text += item.tag ? help_entry (item.tag, item.text) : "  " + fill (item.text, 2, 2, help_width);
    }
  return text;
}

std::string
manual_page (const std::string &version)
{
  // The empty quotes are the date field of .TH; .nh and .ad l turn off hyphenation and right
  // justification. version goes between quotes unescaped, so it must hold no double quote.
  std::string page = ".TH ZORV\\-BATCH 1 \"\" \"zorv-batch " + version + "\" \"User Commands\"\n.nh\n.ad l\n"
                     ".SH NAME\nzorv\\-batch \\- " + roff (summary_line) + "\n"
                     ".SH SYNOPSIS\n.B zorv\\-batch\n[\\fIOPTIONS\\fR] \\fISETFILE\\fR \\fIINPUT\\fR...\n.br\n"
                     ".B zorv\\-batch \\-\\-check\n\\fISETFILE\\fR...\n"
                     ".SH DESCRIPTION\n" + roff (description) + "\n"
                     ".SH OPTIONS\n";
  for (const command_option &option : options_table)
    {
      page += ".TP\n";
      // option_label can't serve here, because roff would escape the backslashes of the font
      // changes. The names are set in bold and the argument in italics.
      if (option.id < 256)
        page += std::string ("\\fB\\-") + static_cast<char> (option.id) + "\\fR, ";
      page += "\\fB\\-\\-" + roff (option.long_name) + "\\fR";
      if (option.argument)
        page += (option.attached ? "=" : " ") + std::string ("\\fI") + roff (option.argument) + "\\fR";
      page += "\n" + roff (option.help) + "\n";
    }
  return page + manual_sections (sections) + manual_sections (manual_only_sections);
}

std::string
bash_completion ()
{
  // folder, file and text become alternatives of shell case patterns, as --files-from|--report for
  // file. None of the three may end up empty: a case branch without a pattern is a syntax error in
  // bash.
  std::string all, folder, file, text, attached;
  std::string words_cases;
  for (const command_option &option : options_table)
    {
      const std::string name = std::string ("--") + option.long_name;
      const std::string short_name = option.id < 256 ? std::string ("-") + static_cast<char> (option.id) : "";
      // The "=" is part of the offered word, and the script suppresses the space after a lone
      // match that ends in it, so the value can follow directly. The leading space of the whole
      // list is dropped by substr (1) below, which needs a table that isn't empty.
      all += " " + (option.attached ? name + "=" : name);
      if (!short_name.empty ())
        all += " " + short_name;
      // With --recursive in a pattern, the script would skip the word after it as its argument and
      // could miss the set file.
      if (option.kind == argument_kind::NONE)
        continue;
      // The "=" form is tested first, whatever the kind: --time-limit=60 brings its own value, so
      // its name must not be among those whose next word is skipped. Other options that take
      // neither a folder nor a file land in text, for which the script offers nothing.
      std::string &names = option.attached ? attached
                           : option.kind == argument_kind::FOLDER ? folder
                           : option.kind == argument_kind::FILE   ? file
                                                                  : text;
      names += (names.empty () ? "" : "|") + name + (short_name.empty () ? "" : "|" + short_name);
      // Gives a branch for --overwrite that offers never and always. The script reaches it once an
      // "=" was typed; names without a branch there, such as --time-limit, complete to nothing.
      if (option.kind == argument_kind::WORDS)
        words_cases += "      " + name + ") mapfile -t COMPREPLY < <(compgen -W \"" + option.choices
                       + "\" -- \"$cur\") ;;\n";
    }
  // The script first looks for a value after "=", which bash may pass as one word or as three.
  // Then come arguments of options, then option names. Otherwise it counts the plain words so far:
  // in "zorv-batch -o out web.zorv", -o skips out and web.zorv makes 1, so the next word completes
  // to files of any name. At 0, or after --check, it completes to .zorv files and folders. After
  // "--" even words with a leading dash count.
  return "# bash completion of zorv-batch: its options, their arguments, and .zorv files\n"
         "# for the set file (the first argument that is no option).\n"
         "_zorv_batch ()\n"
         "{\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} option=\n"
         "  # --name=VALUE: bash splits it at the \"=\" unless COMP_WORDBREAKS lacks one.\n"
         "  if [[ $cur == --*=* ]]; then\n"
         "    option=${cur%%=*} cur=${cur#*=}\n"
         "  elif [[ $cur == = ]]; then\n"
         "    option=$prev cur=\n"
         "  elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n"
         "    option=${COMP_WORDS[COMP_CWORD-2]}\n"
         "  fi\n"
         "  if [[ -n $option ]]; then\n"
         "    case $option in\n"
         + words_cases
         + "    esac\n"
           "    return\n"
           "  fi\n"
           "  case $prev in\n"
           "    " + folder + ") mapfile -t COMPREPLY < <(compgen -d -- \"$cur\"); return ;;\n"
           "    " + file + ") mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return ;;\n"
           "    " + text + ") return ;;\n"
           "  esac\n"
           "  if [[ $cur == -* ]]; then\n"
           "    mapfile -t COMPREPLY < <(compgen -W \"" + all.substr (1) + "\" -- \"$cur\")\n"
           "    [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace\n"
           "    return\n"
           "  fi\n"
           "  # The words before this one that are no option nor an option's argument.\n"
           "  local i word arguments=0 options_end=0 checking=0\n"
           "  for (( i = 1; i < COMP_CWORD; i++ )); do\n"
           "    word=${COMP_WORDS[i]}\n"
           "    if (( options_end )); then\n"
           "      (( arguments++ ))\n"
           "      continue\n"
           "    fi\n"
           "    case $word in\n"
           "      --) options_end=1 ;;\n"
           "      --check) checking=1 ;;\n"
           "      " + folder + "|" + file + "|" + text + ") (( i++ )) ;;\n"
           "      =) (( i++ )) ;;\n"
           "      -*) ;;\n"
           "      *) (( arguments++ )) ;;\n"
           "    esac\n"
           "  done\n"
           "  if (( arguments == 0 || checking )); then\n"
           "    mapfile -t COMPREPLY < <(compgen -f -X '!*.zorv' -- \"$cur\"; compgen -d -- \"$cur\")\n"
           "  else\n"
           "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "  fi\n"
           "}\n"
           "complete -o filenames -F _zorv_batch zorv-batch\n";
}
