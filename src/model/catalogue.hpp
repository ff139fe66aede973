// The catalogue of GIMP procedures an other-procedure step may run, and the
// lookup of their argument definitions.
#pragma once

#include <libgimp/gimp.h>

#include <functional>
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

// One argument of a procedure from GIMP's database or a stand-in for it; type
// GIMP_PDB_END past the last argument.
using param_lookup = std::function<pdb_param_info (const char *procedure, int index)>;

// What GIMP tells about a procedure besides its arguments' definitions; nullopt
// when GIMP does not know the procedure.
struct pdb_proc_summary
{
  std::string blurb;
  std::string author;
  int num_args;
  GimpPDBProcType type;
};
std::optional<pdb_proc_summary> pdb_proc_get_summary (const char *procedure);

// Why no step may ever run procedure, nullopt when one may. Refused are the
// procedures whose name holds a fragment of the named list (code run from text,
// servers and the network, other programs, the screen, GIMP's and the user's
// settings, files beyond the output); those that need a person (they open a
// window or wait, even when run non-interactively: playback, help, browsers,
// viewers and editors, printing, consoles, GIMP's resident extensions), known by
// the words of their names and blurbs or by their type, so that their kin are
// refused too; then by their arguments: one that can only run interactively,
// and, unless it saves, one taking a string that names a file, a URI, a URL,
// code or a network address. summary is what GIMP tells of the procedure, if
// anything.
std::optional<std::string> procedure_danger (const std::string &procedure,
                                             const std::optional<pdb_proc_summary> &summary,
                                             const param_lookup &lookup);

// True for the argument that holds a procedure's run mode: an integer first
// argument named or described as one.
bool is_run_mode_argument (int index, const pdb_param_info &arg);

// What a saving procedure's argument receives when the step runs: the output's
// path, its bare file name, or its file:// URI; OUTPUT_NONE keeps the stored
// value. Only the savers Zorv knows (each writes its one output file, named by
// its fourth argument, and nothing else) have such arguments.
enum output_form
{
  OUTPUT_NONE,
  OUTPUT_PATH,
  OUTPUT_NAME,
  OUTPUT_URI,
};
output_form saving_output_form (const std::string &procedure, int index);
// Why a saving procedure cannot be run: Zorv doesn't know it, or GIMP's
// definitions of its output arguments are not the ones Zorv knows. nullopt when
// it may run.
std::optional<std::string> saving_output_problem (const std::string &procedure, const param_lookup &lookup);
// The savers Zorv knows, by name.
std::vector<std::string> known_savers ();
