// The catalogue of GIMP procedures an other-procedure step may run, and the
// lookup of their argument definitions.
#pragma once

#include <libgimp/gimp.h>

#include <optional>
#include <string>
#include <vector>

// Procedure catalogue: names of the GIMP procedures an other-procedure step may
// run, sorted case-insensitively; built once per process.
extern std::vector<std::string> zorv_supported_procedures;
void init_supported_procedures ();
// True for argument types the editor or the execution can supply.
bool pdb_arg_type_is_accepted (GimpPDBArgType type);

// One procedure argument's definition; type GIMP_PDB_END and empty texts when GIMP
// does not know the procedure or the index.
struct pdb_param_info
{
  GimpPDBArgType type;
  std::string name;
  std::string description;
};
pdb_param_info pdb_proc_get_param_info (const char *procedure, int index);

// What GIMP tells about a procedure besides its arguments' definitions; nullopt
// when GIMP does not know the procedure.
struct pdb_proc_summary
{
  std::string blurb;
  std::string author;
  int num_args;
};
std::optional<pdb_proc_summary> pdb_proc_get_summary (const char *procedure);
