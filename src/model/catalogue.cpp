#include "model/catalogue.hpp"

#include "model/steps.hpp"
#include "util/strings.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

std::vector<std::string> zorv_supported_procedures;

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
  const char *fragment;
  const char *reason;
};

static const forbidden_fragment forbidden_fragments[] = {
  { "-eval", "it runs text as code" },
  { "-console", "it runs typed text as code" },
  { "-server", "it opens a network server that runs the code sent to it" },
  { "script-fu-refresh", "it runs every script on disk again" },
  { "web-browser", "it starts another program on a URL" },
  { "web-page", "it fetches pages from the network" },
  { "mail-image", "it hands the image to a mail program" },
  { "screenshot", "it reads the screen, not the image" },
  { "busy-dialog", "it reads and writes file descriptors of the process" },
  { "gimp-plugin-", "it changes how GIMP treats the plug-in itself" },
  { "message-set-handler", "it sends GIMP's messages elsewhere for the whole session" },
  { "gimp-unit-", "it writes units into the user's settings" },
  { "-set-defaults", "it stores export defaults in the user's settings" },
  { "gimp-quit", "it ends GIMP" },
  { "file-save-thumbnail", "it writes into the thumbnail cache, outside the output folder" },
  { "file-xbm-save", "it writes a second file, named by one of its arguments" },
};

// The lower-case words of text: runs of letters and digits.
static std::vector<std::string>
words_of (const std::string &text)
{
  std::vector<std::string> words (1);
  for (const char c : text)
    if (std::isalnum (static_cast<unsigned char> (c)))
      words.back () += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    else if (!words.back ().empty ())
      words.emplace_back ();
  if (words.back ().empty ())
    words.pop_back ();
  return words;
}

// A string argument whose name or description speaks of something outside the
// image that GIMP would open or run.
static bool
names_something_outside (const pdb_param_info &arg)
{
  static const char *const outside_words[]
    = { "uri", "url", "code", "script", "command", "address", "ip", "host", "path", "folder", "directory", "dir" };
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
  if (index != 0 || arg.type != GIMP_PDB_INT32)
    return false;
  return arg.name == "run-mode" || str_contains_cins (arg.description.c_str (), "run mode");
}

// A run mode that offers no way to run without a person.
static bool
only_interactive (const pdb_param_info &arg)
{
  const char *description = arg.description.c_str ();
  return str_contains_cins (description, "interactive") && !str_contains_cins (description, "noninteractive")
         && !str_contains_cins (description, "non-interactive");
}

std::optional<std::string>
procedure_danger (const std::string &procedure, const param_lookup &lookup)
{
  for (const forbidden_fragment &forbidden : forbidden_fragments)
    if (procedure.find (forbidden.fragment) != std::string::npos)
      return procedure + " may never run: " + forbidden.reason;
  const bool saving = is_saving_procedure (procedure);
  for (int i = 0;; i++)
    {
      const pdb_param_info arg = lookup (procedure.c_str (), i);
      if (arg.type == GIMP_PDB_END)
        break;
      if (is_run_mode_argument (i, arg) && only_interactive (arg))
        return procedure + " may never run: it runs only interactively, waiting for a person";
      if (!saving && arg.type == GIMP_PDB_STRING && names_something_outside (arg))
        return procedure + " may never run: its argument " + arg.name
               + " names a file, an address or code outside the image";
    }
  return std::nullopt;
}

output_form
saving_output_form (const pdb_param_info &arg)
{
  if (arg.type != GIMP_PDB_STRING)
    return OUTPUT_NONE;
  if (arg.name == "raw-filename" || arg.name == "raw-uri")
    return OUTPUT_NAME;
  const std::vector<std::string> name = words_of (arg.name);
  const std::vector<std::string> description = words_of (arg.description);
  const auto has = [] (const std::vector<std::string> &words, const char *word) {
    return std::find (words.begin (), words.end (), word) != words.end ();
  };
  const auto has_pair = [] (const std::vector<std::string> &words, const char *first, const char *second) {
    for (size_t i = 0; i + 1 < words.size (); i++)
      if (words[i] == first && words[i + 1] == second)
        return true;
    return false;
  };
  if (has (name, "uri") || (!has (name, "filename") && has (description, "uri")))
    return OUTPUT_URI;
  if (has (name, "filename") || has (description, "filename") || has_pair (description, "file", "name"))
    return OUTPUT_PATH;
  return OUTPUT_NONE;
}

std::optional<std::string>
saving_output_problem (const std::string &procedure, const param_lookup &lookup)
{
  for (int i = 0;; i++)
    {
      const pdb_param_info arg = lookup (procedure.c_str (), i);
      if (arg.type == GIMP_PDB_END)
        return procedure + " saves, but Zorv can't tell which of its arguments names the output file";
      const output_form form = saving_output_form (arg);
      if (form == OUTPUT_PATH || form == OUTPUT_URI)
        return std::nullopt;
    }
}

std::optional<pdb_proc_summary>
pdb_proc_get_summary (const char *procedure)
{
  gchar *blurb = nullptr, *help = nullptr, *author = nullptr, *copyright = nullptr, *date = nullptr;
  GimpPDBProcType proc_type;
  gint num_args = 0, num_values = 0;
  GimpParamDef *args = nullptr, *return_vals = nullptr;
  if (!gimp_procedural_db_proc_info (procedure, &blurb, &help, &author, &copyright, &date, &proc_type, &num_args,
                                     &num_values, &args, &return_vals))
    return std::nullopt;
  pdb_proc_summary summary { blurb ? blurb : "", author ? author : "", num_args };
  g_free (blurb);
  g_free (help);
  g_free (author);
  g_free (copyright);
  g_free (date);
  gimp_destroy_paramdefs (args, num_args);
  gimp_destroy_paramdefs (return_vals, num_values);
  return summary;
}

void
init_supported_procedures ()
{
  if (!zorv_supported_procedures.empty ())
    return;

  gint count = 0;
  gchar **names = nullptr;
  if (!gimp_procedural_db_query (supported_name_pattern, ".*", ".*", ".*", ".*", ".*", ".*", &count, &names))
    return;

  for (gint i = 0; i < count; i++)
    {
      const std::optional<pdb_proc_summary> summary = pdb_proc_get_summary (names[i]);
      const int num_args = summary ? summary->num_args : 0;
      if (num_args <= 0)
        continue;
      bool accepted = true;
      for (int arg = 0; arg < num_args && accepted; arg++)
        accepted = pdb_arg_type_is_accepted (pdb_proc_get_param_info (names[i], arg).type);
      if (!accepted || procedure_danger (names[i], pdb_proc_get_param_info))
        continue;

      auto place = zorv_supported_procedures.begin ();
      while (place != zorv_supported_procedures.end () && glib_strcmpi (names[i], place->c_str ()) > 0)
        ++place;
      zorv_supported_procedures.insert (place, names[i]);
    }
  g_strfreev (names);
}
