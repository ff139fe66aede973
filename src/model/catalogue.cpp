#include "model/catalogue.hpp"

#include "util/strings.hpp"

#include <algorithm>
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
      if (!accepted)
        continue;

      auto place = zorv_supported_procedures.begin ();
      while (place != zorv_supported_procedures.end () && glib_strcmpi (names[i], place->c_str ()) > 0)
        ++place;
      zorv_supported_procedures.insert (place, names[i]);
    }
  g_strfreev (names);
}
