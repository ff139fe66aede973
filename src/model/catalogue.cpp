/*
 * Decides which GIMP procedures a step may run and how the known savers receive their output file.
 * Building the catalogue narrows GIMP's database in stages: a name pattern, the argument types,
 * then procedure_danger, which returns the first reason against a procedure, already translated.
 * Savers take another path: a fixed table says what their output arguments receive, and a check
 * compares that table with the definitions this GIMP reports. The checks read arguments through a
 * lookup passed in, so they need not ask GIMP itself. The shared list stays empty until
 * init_supported_procedures has run.
 */
#include "model/catalogue.hpp"

#include "model/steps.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

std::vector<std::string> zorv_supported_procedures;

// The lookahead starts at the beginning of the name and scans all of it, so a fragment anywhere
// drops the procedure: "file-png-save" goes by "-save". The fragments are plain substrings, so
// "-select" already covers "-selection".
static const char supported_name_pattern[] =
  "^(?!.*(?:plug-in-zorv|extension-|-get-|-is-|-has-|-print-|file-glob|twain-acquire|-load|-save|-select|-free|"
  "-help|-temp|-undo|-copy|-paste|-cut|-buffer|-register|-metadata|-layer|-selection|-brush|-guide|-parasite|"
  "gimp-display|gimp-fonts|gimp-gimprc|gimp-gradient|gimp-online|gimp-palette|gimp-path|gimp-pattern|"
  "gimp-plugins|gimp-procedural|gimp-progress|gimp-quit|gimp-vectors|temp-procedure)).*";

bool
pdb_arg_type_is_accepted (GimpPDBArgType type)
{
  switch (type)
    {
    case GIMP_PDB_INT32:
    case GIMP_PDB_INT16:
    case GIMP_PDB_INT8:
    case GIMP_PDB_FLOAT:
    case GIMP_PDB_STRING:
    case GIMP_PDB_COLOR:
    case GIMP_PDB_ITEM:
    case GIMP_PDB_IMAGE:
    case GIMP_PDB_DRAWABLE:
      return true;
    // Arrays and other types land here, and so does GIMP_PDB_END, so an argument GIMP cannot
    // describe counts as refused.
    default:
      return false;
    }
}

pdb_param_info
pdb_proc_get_param_info (const char *procedure, int index)
{
  GimpPDBArgType type = GIMP_PDB_END;
  gchar *name = nullptr;
  gchar *description = nullptr;
  pdb_param_info info { GIMP_PDB_END, "", "" };
  // The texts may be null even on success, and a std::string cannot be built from null. They are
  // copied into info before being freed below.
  if (gimp_procedural_db_proc_arg (procedure, index, &type, &name, &description))
    info = { type, name ? name : "", description ? description : "" };
  g_free (name);
  g_free (description);
  return info;
}

// Procedures found in GIMP's database that no step may run, by a fragment of
// their names.
struct forbidden_fragment
{
  // Matched as a case-sensitive substring, so a leading or trailing dash narrows it: "gimp-unit-"
  // needs something after the dash.
  const char *fragment;
  // Only marked for translation here; procedure_danger looks the translation up when it builds the
  // message.
  const char *reason;
};

static const forbidden_fragment forbidden_fragments[] = {
  { "-eval", N_ ("it runs text as code") },
  { "-console", N_ ("it runs typed text as code") },
  { "-server", N_ ("it opens a network server that runs the code sent to it") },
  { "script-fu-refresh", N_ ("it runs every script on disk again") },
  { "web-browser", N_ ("it starts another program on a URL") },
  { "web-page", N_ ("it fetches pages from the network") },
  { "mail-image", N_ ("it hands the image to a mail program") },
  { "screenshot", N_ ("it reads the screen, not the image") },
  { "busy-dialog", N_ ("it reads and writes file descriptors of the process") },
  { "gimp-plugin-", N_ ("it changes how GIMP treats the plug-in itself") },
  { "message-set-handler", N_ ("it sends GIMP's messages elsewhere for the whole session") },
  { "gimp-unit-", N_ ("it writes units into the user's settings") },
  { "-set-defaults", N_ ("it stores export defaults in the user's settings") },
  { "gimp-quit", N_ ("it ends GIMP") },
  { "file-save-thumbnail", N_ ("it writes into the thumbnail cache, outside the output folder") },
  { "file-xbm-save", N_ ("it writes a second file, named by one of its arguments") },
  { "file-raw-save", N_ ("it writes a palette file beside its output, under a name of its own") },
};

// The lower-case words of text: runs of letters and digits.
static std::vector<std::string>
words_of (const std::string &text)
{
  // Starts with one empty word to append to. A separator opens a new word only when the last one
  // has letters, so "plug-in--Blur" gives "plug", "in" and "blur" with no empty word between.
  std::vector<std::string> words (1);
  for (const char c : text)
    if (std::isalnum (static_cast<unsigned char> (c)))
      words.back () += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    else if (!words.back ().empty ())
      words.emplace_back ();
  // Text that is empty or ends in a separator leaves an unused empty word at the back.
  if (words.back ().empty ())
    words.pop_back ();
  return words;
}

// Why procedure needs a person, by the words of its name and blurb or by its
// type: it opens a window or waits for someone even when run non-interactively.
static std::optional<std::string>
person_needed (const std::string &procedure, const std::optional<pdb_proc_summary> &summary)
{
  // Compared with whole words of the name: "print" refuses "file-print-gtk" but not a name holding
  // "printable".
  static const char *const window_name_words[]
    = { "help",   "console", "viewer", "editor", "details", "animationplay", "playback",
        "print",  "popup",   "dialog", "online", "screenshot" };
  static const char *const window_blurb_words[] = { "interactive", "interactively", "bookmark" };
  // These count only as the first word of the blurb, where they tell what the procedure does.
  // "View the image" is refused, while "Sharpen the view" passes this test.
  static const char *const window_blurb_openings[] = { "preview", "view", "display", "browse" };
  // Generic over the list, so arrays of different lengths are taken by reference and keep their
  // size for std::end.
  const auto among = [] (const std::string &word, const auto &list) {
    return std::find_if (std::begin (list), std::end (list), [&word] (const char *listed) { return word == listed; })
           != std::end (list);
  };
  const std::string opens_window
    = printf_string (_("%s may never run: it opens a window and waits for a person"), procedure.c_str ());
  // The suffix test also catches compounds such as "procedurebrowser", which no list of whole
  // words would hold.
  for (const std::string &word : words_of (procedure))
    if (among (word, window_name_words) || g_str_has_suffix (word.c_str (), "browser"))
      return opens_window;
  // Without a summary only the name could be judged; the blurb and type tests need one.
  if (!summary)
    return std::nullopt;
  const std::vector<std::string> blurb = words_of (summary->blurb);
  if (!blurb.empty () && among (blurb.front (), window_blurb_openings))
    return opens_window;
  for (const std::string &word : blurb)
    if (among (word, window_blurb_words))
      return opens_window;
  if (summary->type == GIMP_EXTENSION)
    return printf_string (_("%s may never run: it is one of GIMP's resident extensions, which wait for requests"),
                          procedure.c_str ());
  return std::nullopt;
}

// A string argument whose name or description speaks of something outside the
// image that GIMP would open or run.
static bool
names_something_outside (const pdb_param_info &arg)
{
  static const char *const outside_words[]
    = { "uri", "url", "code", "script", "command", "address", "ip", "host", "path", "folder", "directory", "dir" };
  // Words are compared whole except for the three suffixes, which also catch joined words:
  // "rawfilename" counts, and so does "profile", as it ends in "file".
  for (const std::string &text : { arg.name, arg.description })
    for (const std::string &word : words_of (text))
      if (g_str_has_suffix (word.c_str (), "file") || g_str_has_suffix (word.c_str (), "filename")
          || g_str_has_suffix (word.c_str (), "dirname")
          || std::find_if (std::begin (outside_words), std::end (outside_words),
                           [&word] (const char *outside) { return word == outside; })
               != std::end (outside_words))
        return true;
  return false;
}

bool
is_run_mode_argument (int index, const pdb_param_info &arg)
{
  // The position matters: an integer described as a run mode anywhere but first is treated as an
  // ordinary argument.
  if (index != 0 || arg.type != GIMP_PDB_INT32)
    return false;
  return arg.name == "run-mode" || str_contains_cins (arg.description.c_str (), "run mode");
}

// A run mode that offers no way to run without a person.
static bool
only_interactive (const pdb_param_info &arg)
{
  // "noninteractive" contains "interactive", so the first test alone would match both. A
  // description listing "interactive, non-interactive" gives false; one listing just "interactive"
  // gives true.
  const char *description = arg.description.c_str ();
  return str_contains_cins (description, "interactive") && !str_contains_cins (description, "noninteractive")
         && !str_contains_cins (description, "non-interactive");
}

std::optional<std::string>
procedure_danger (const std::string &procedure, const std::optional<pdb_proc_summary> &summary,
                  const param_lookup &lookup)
{
  // Names come first, as they need no lookup and give the most specific reason.
  for (const forbidden_fragment &forbidden : forbidden_fragments)
    if (procedure.find (forbidden.fragment) != std::string::npos)
      return printf_string (_("%s may never run: %s"), procedure.c_str (), _(forbidden.reason));
  if (std::optional<std::string> person = person_needed (procedure, summary))
    return person;
  // A saver has to take a file name, so the test for outside names would refuse every one of them;
  // saving_output_problem judges their output arguments instead. The run mode test still applies
  // to savers.
  const bool saving = is_saving_procedure (procedure);
  for (int i = 0;; i++)
    {
      const pdb_param_info arg = lookup (procedure.c_str (), i);
      // This is the loop's only end apart from a refusal, so a lookup must return GIMP_PDB_END
      // past the last argument.
      if (arg.type == GIMP_PDB_END)
        break;
      if (is_run_mode_argument (i, arg) && only_interactive (arg))
        return printf_string (_("%s may never run: it runs only interactively, waiting for a person"),
                              procedure.c_str ());
      if (!saving && arg.type == GIMP_PDB_STRING && names_something_outside (arg))
        return printf_string (_("%s may never run: its argument %s names a file, an address or code outside the image"),
                              procedure.c_str (), arg.name.c_str ());
    }
  return std::nullopt;
}

// The savers known to write their one output file and no other, each naming it by
// its fourth argument ("filename", or "uri" for those that take a URI) and its
// bare name by the fifth ("raw-filename", "raw-uri"). Savers that write side
// files (a palette, a mask), compress through a temporary file of their own or
// pick another saver by the extension are not among them.
struct known_saver
{
  const char *procedure;
  // The form of the fourth argument only; the fifth receives the bare name for every saver.
  output_form output;
};

// Names are matched exactly, so each variant, such as "file-png-save2", needs its own row.
// OUTPUT_URI belongs to a saver whose fourth argument is called "uri", OUTPUT_PATH to one calling
// it "filename"; saving_output_problem refuses a row that disagrees with GIMP.
static const known_saver known_saver_table[] = {
  { "file-aa-save", OUTPUT_PATH },        { "file-bigtiff-save", OUTPUT_PATH },
  { "file-bmp-save", OUTPUT_PATH },       { "file-bmp-save2", OUTPUT_PATH },
  { "file-csource-save", OUTPUT_PATH },   { "file-dds-save", OUTPUT_PATH },
  { "file-dds-save2", OUTPUT_PATH },      { "file-dicom-save", OUTPUT_PATH },
  { "file-eps-save", OUTPUT_PATH },       { "file-exr-save", OUTPUT_PATH },
  { "file-fits-save", OUTPUT_PATH },      { "file-fli-save", OUTPUT_PATH },
  { "file-gbr-save", OUTPUT_URI },        { "file-gif-save", OUTPUT_URI },
  { "file-gif-save2", OUTPUT_URI },       { "file-gtm-save", OUTPUT_PATH },
  { "file-header-save", OUTPUT_PATH },    { "file-heif-av1-save", OUTPUT_URI },
  { "file-heif-save", OUTPUT_URI },       { "file-ico-save", OUTPUT_PATH },
  { "file-jpeg-save", OUTPUT_PATH },      { "file-jpegxl-save", OUTPUT_PATH },
  { "file-mng-save", OUTPUT_PATH },       { "file-pat-save", OUTPUT_URI },
  { "file-pbm-save", OUTPUT_PATH },       { "file-pcx-save", OUTPUT_PATH },
  { "file-pdf-save", OUTPUT_PATH },       { "file-pdf-save2", OUTPUT_PATH },
  { "file-pdf-save-transparent", OUTPUT_PATH }, { "file-pfm-save", OUTPUT_PATH },
  { "file-pgm-save", OUTPUT_PATH },       { "file-pix-save", OUTPUT_PATH },
  { "file-png-save", OUTPUT_PATH },       { "file-png-save2", OUTPUT_PATH },
  { "file-png-save-defaults", OUTPUT_PATH }, { "file-pnm-save", OUTPUT_PATH },
  { "file-ppm-save", OUTPUT_PATH },       { "file-ps-save", OUTPUT_PATH },
  { "file-psd-save", OUTPUT_PATH },       { "file-save-rgbe", OUTPUT_PATH },
  { "file-sgi-save", OUTPUT_PATH },       { "file-sunras-save", OUTPUT_PATH },
  { "file-tga-save", OUTPUT_PATH },       { "file-tiff-save", OUTPUT_PATH },
  { "file-tiff-save2", OUTPUT_PATH },     { "file-webp-save", OUTPUT_PATH },
  { "file-webp-save2", OUTPUT_PATH },     { "file-xmc-save", OUTPUT_PATH },
  { "file-xpm-save", OUTPUT_PATH },       { "file-xwd-save", OUTPUT_PATH },
  { "gimp-xcf-save", OUTPUT_PATH },
};

// Indices count from 0, so 3 is the fourth argument.
constexpr int saver_output_index = 3;
constexpr int saver_name_index = 4;

// The pointer leads into the static table, so it stays valid and is not to be freed; null means
// the saver is unknown.
static const known_saver *
find_known_saver (const std::string &procedure)
{
  for (const known_saver &saver : known_saver_table)
    if (procedure == saver.procedure)
      return &saver;
  return nullptr;
}

output_form
saving_output_form (const std::string &procedure, int index)
{
  const known_saver *saver = find_known_saver (procedure);
  if (!saver)
    return OUTPUT_NONE;
  // For "file-gif-save", index 3 gives OUTPUT_URI, index 4 gives OUTPUT_NAME and any other index
  // OUTPUT_NONE, which leaves the stored value alone.
  return index == saver_output_index ? saver->output : index == saver_name_index ? OUTPUT_NAME : OUTPUT_NONE;
}

std::optional<std::string>
saving_output_problem (const std::string &procedure, const param_lookup &lookup)
{
  const known_saver *saver = find_known_saver (procedure);
  if (!saver)
    return printf_string (_("%s saves, but it is none of the savers Zorv knows to write their output file and no other"),
                          procedure.c_str ());
  // saving_output_form goes by position alone, so a GIMP with other arguments there would get the
  // path in the wrong one. Both names and both types must match; a missing argument comes back as
  // GIMP_PDB_END and fails the type test.
  const bool uri = saver->output == OUTPUT_URI;
  const pdb_param_info output = lookup (procedure.c_str (), saver_output_index);
  const pdb_param_info name = lookup (procedure.c_str (), saver_name_index);
  if (output.type != GIMP_PDB_STRING || output.name != (uri ? "uri" : "filename") || name.type != GIMP_PDB_STRING
      || name.name != (uri ? "raw-uri" : "raw-filename"))
    return printf_string (_("%s saves, but this GIMP's arguments of it are not the ones Zorv knows"),
                          procedure.c_str ());
  return std::nullopt;
}

std::vector<std::string>
known_savers ()
{
  std::vector<std::string> names;
  for (const known_saver &saver : known_saver_table)
    names.push_back (saver.procedure);
  return names;
}

std::optional<pdb_proc_summary>
pdb_proc_get_summary (const char *procedure)
{
  gchar *blurb = nullptr, *help = nullptr, *author = nullptr, *copyright = nullptr, *date = nullptr;
  // Holds no value until the call below succeeds, so it is read only after that test.
  GimpPDBProcType proc_type;
  gint num_args = 0, num_values = 0;
  GimpParamDef *args = nullptr, *return_vals = nullptr;
  if (!gimp_procedural_db_proc_info (procedure, &blurb, &help, &author, &copyright, &date, &proc_type, &num_args,
                                     &num_values, &args, &return_vals))
    return std::nullopt;
  pdb_proc_summary summary { blurb ? blurb : "", author ? author : "", num_args, proc_type };
  g_free (blurb);
  g_free (help);
  g_free (author);
  g_free (copyright);
  g_free (date);
  // The counts tell how many definitions to free, so each array must go with its own: num_args for
  // args, num_values for return_vals.
  gimp_destroy_paramdefs (args, num_args);
  gimp_destroy_paramdefs (return_vals, num_values);
  return summary;
}

void
init_supported_procedures ()
{
  // A filled list marks the work as done. After a failed query or an empty result the list is
  // still empty, so the next call tries again.
  if (!zorv_supported_procedures.empty ())
    return;

  gint count = 0;
  gchar **names = nullptr;
  if (!gimp_procedural_db_query (supported_name_pattern, ".*", ".*", ".*", ".*", ".*", ".*", &count, &names))
    return;

  for (gint i = 0; i < count; i++)
    {
      const std::optional<pdb_proc_summary> summary = pdb_proc_get_summary (names[i]);
      // A procedure GIMP cannot describe counts as having no arguments, and those without
      // arguments are left out.
      const int num_args = summary ? summary->num_args : 0;
      if (num_args <= 0)
        continue;
      bool accepted = true;
      for (int arg = 0; arg < num_args && accepted; arg++)
        accepted = pdb_arg_type_is_accepted (pdb_proc_get_param_info (names[i], arg).type);
      // Comes after the cheaper type test, as it asks GIMP for the arguments again. Savers need no
      // output check here: every name in their table holds "-save", which the name pattern has
      // already dropped.
      if (!accepted || procedure_danger (names[i], summary, pdb_proc_get_param_info))
        continue;

      // Walks to the first entry that does not sort before the new name and inserts there, so the
      // list is in order after every step and needs no sort at the end.
      auto place = zorv_supported_procedures.begin ();
      while (place != zorv_supported_procedures.end () && glib_strcmpi (names[i], place->c_str ()) > 0)
        ++place;
      zorv_supported_procedures.insert (place, names[i]);
    }
  // The list holds its own copies as std::string, so GIMP's array can go.
  g_strfreev (names);
}
