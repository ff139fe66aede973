// zorv-batch's manual page and bash completion, as man and bash read them,
// against the options its --help lists.
#include <gtest/gtest.h>
#include "run-tool.hpp"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Result of one child process. A status of -1 stands both for a program that could not be started
// and for one ended by a signal, so an expected 0 fails in either case.
struct printed
{
  int status = -1;
  std::string out, err;
};

printed
spawn (std::vector<std::string> args, const char *folder = nullptr)
{
  std::vector<char *> argv = argv_of (args);
  gchar *out = nullptr, *err = nullptr;
  gint status = -1;
  printed result;
  if (g_spawn_sync (folder, argv.data (), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                    nullptr))
    result = { WIFEXITED (status) ? WEXITSTATUS (status) : -1, out, err };
  g_free (out);
  g_free (err);
  return result;
}

// The options --help lists, as "-o, --output DIR" or "--overwrite=WHEN".
std::vector<std::string>
help_options ()
{
  const printed help = spawn ({ ZORV_BINARY_DIR "/zorv-batch", "--help" });
  EXPECT_EQ (help.status, 0);
  std::vector<std::string> options;
  // Group 1 is the short option or the four blanks in its place, group 2 the long name with its
  // argument. "  -o, --output DIR" gives "-o, " and "--output DIR"; six blanks and
  // "--overwrite=WHEN" give blanks, dropped below, and "--overwrite=WHEN".
  const std::regex option_line (R"(^  (-\S, |    )(--[a-z-]+([ =][A-Z/]+)?))");
  std::istringstream lines (help.out);
  for (std::string line; std::getline (lines, line);)
    if (std::smatch match; std::regex_search (line, match, option_line))
      options.push_back ((match[1].str ()[0] == '-' ? match[1].str () : "") + match[2].str ());
  return options;
}

const std::string manual = ZORV_BINARY_DIR "/zorv-batch.1";
const std::string completion = ZORV_BINARY_DIR "/zorv-batch.bash";

TEST (ZorvBatchManual, ManReadsItWithoutWarningsAndItDocumentsEveryOption)
{
  const std::vector<std::string> options = help_options ();
  // Without this floor a change in the layout of --help could leave the list empty, and the loop
  // below would pass with nothing checked.
  ASSERT_GE (options.size (), 15u);
  const printed page = spawn ({ "man", "--warnings", "-E", "UTF-8", "-l", manual });
  EXPECT_EQ (page.status, 0) << page.err;
  EXPECT_EQ (page.err, "") << "man's warnings";
  // man fills lines to the terminal's width and marks bold by overstriking.
  std::string text;
  // A backspace takes back the character before it: a bold N arrives as N, backspace, N and leaves
  // one N; an underlined x arrives as _, backspace, x and leaves x.
  for (size_t i = 0; i < page.out.size (); i++)
    if (page.out[i] == '\b' && !text.empty ())
      text.pop_back ();
    else
      text += page.out[i];
  std::string flat;
  for (char c : text)
    if (c != ' ' && c != '\n')
      flat += c;
  // A line break may fall inside "-o, --output DIR", so both sides are compared without blanks and
  // line ends, here as "-o,--outputDIR".
  for (std::string option : options)
    {
      option.erase (std::remove (option.begin (), option.end (), ' '), option.end ());
      EXPECT_NE (flat.find (option), std::string::npos) << option << " is not in the manual page";
    }
  // Headings are looked for in text, which still has its line ends: a heading has to fill a line
  // from its first column, so the same word within a sentence doesn't count.
  for (const char *section : { "NAME", "SYNOPSIS", "OPTIONS", "REPORT", "EXIT STATUS", "EXAMPLES" })
    EXPECT_NE (text.find (std::string ("\n") + section + "\n"), std::string::npos) << section;
}

// What the completion offers for the words of a command line, the last one
// being completed, run by bash in folder.
std::set<std::string>
completions (const std::vector<std::string> &words, const std::string &folder)
{
  // Each word goes between single quotes, which keeps an empty word as a word but means that no
  // word may hold a single quote itself. words must not be empty, as COMP_CWORD is its size less
  // one.
  std::string script = "source '" + completion + "'; COMP_WORDS=(";
  for (const std::string &word : words)
    script += " '" + word + "'";
  script += "); COMP_CWORD=" + std::to_string (words.size () - 1)
            + "; _zorv_batch 2>/dev/null; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const printed offered = spawn ({ "bash", "--norc", "-c", script }, folder.c_str ());
  EXPECT_EQ (offered.status, 0) << offered.err;
  std::set<std::string> found;
  // With an empty COMPREPLY printf still prints one line end, so empty lines are skipped and
  // "nothing offered" comes out as an empty set.
  std::istringstream lines (offered.out);
  for (std::string line; std::getline (lines, line);)
    if (!line.empty ())
      found.insert (line);
  return found;
}

TEST (ZorvBatchCompletion, OffersTheOptionsTheirArgumentsAndSetFiles)
{
  std::unique_ptr<gchar, decltype (&g_free)> made (g_dir_make_tmp ("zorv-completion-XXXXXX", nullptr), g_free);
  const std::string folder = made.get ();
  fs::create_directories (folder + "/sets");
  fs::create_directories (folder + "/photos");
  for (const char *file : { "sets/web.zorv", "sets/notes.txt", "web-export.zorv", "list.txt", "photos/a.png" })
    std::ofstream (folder + "/" + file) << "x";

  // Every option of --help, long and short.
  std::set<std::string> every;
  for (const std::string &option : help_options ())
    {
      // "-o, --output DIR" gives "--output" and "-o". "--overwrite=WHEN" gives "--overwrite=",
      // with the = the completion offers too, and no short name, since its second character is a
      // dash.
      const std::string long_name = option.substr (option.find ("--"));
      every.insert (long_name.substr (0, long_name.find_first_of (" =")) + (long_name.find ('=') != std::string::npos ? "=" : ""));
      if (option[1] != '-')
        every.insert (option.substr (0, 2));
    }
  EXPECT_EQ (completions ({ "zorv-batch", "-" }, folder), every);

  // bash splits a word at =, so --overwrite=n reaches the function as three words; the one-word
  // case covers a shell set not to split there.
  const struct
  {
    const char *name;
    std::vector<std::string> words;
    std::set<std::string> offered;
  } cases[] = {
    { "a long option", { "zorv-batch", "--ov" }, { "--overwrite=" } },
    { "the words of --overwrite, split at the =", { "zorv-batch", "--overwrite", "=", "n" }, { "never" } },
    { "the words of --overwrite, just after the =", { "zorv-batch", "--overwrite", "=" }, { "never", "always" } },
    { "the words of --overwrite, one word", { "zorv-batch", "--overwrite=a" }, { "always" } },
    { "folders for the output", { "zorv-batch", "-o", "" }, { "sets", "photos" } },
    { "nothing for a number", { "zorv-batch", "-j", "" }, {} },
    { "the set file", { "zorv-batch", "-o", "out", "" }, { "web-export.zorv", "sets", "photos" } },
    { "set files in a folder", { "zorv-batch", "-j", "2", "sets/" }, { "sets/web.zorv" } },
    { "inputs after the set file", { "zorv-batch", "-o", "out", "web-export.zorv", "" },
      { "sets", "photos", "web-export.zorv", "list.txt" } },
    { "any file for an input list", { "zorv-batch", "--files-from", "l" }, { "list.txt" } },
    { "the set file after an attached option", { "zorv-batch", "--overwrite", "=", "never", "w" },
      { "web-export.zorv" } },
    { "only set files after --check", { "zorv-batch", "--check", "web-export.zorv", "" },
      { "web-export.zorv", "sets", "photos" } },
  };
  for (const auto &c : cases)
    EXPECT_EQ (completions (c.words, folder), c.offered) << c.name;
  fs::remove_all (folder);
}

} // namespace
