// Set files ("*.zorv", GLib key files): the writer and the untrusting reader.
#pragma once

#include "model/catalogue.hpp"
#include "model/steps.hpp"

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Writes the current set to path; true when the file was written.
gboolean zorv_serialize_to_file (const char *path);
// The same for steps.
gboolean zorv_serialize_to_file (const manipulation_list &steps, const char *path);
// Replaces the current set by the steps read from path; false, with the set
// untouched, when the file cannot be read or yields no step.
gboolean zorv_deserialize_from_file (const char *path);

// The set file text of steps, as zorv_serialize_to_file writes it. With the
// folder of the set file, a watermark image or curves file under that folder is
// written as a path relative to it, so that the set travels with its files.
std::string zorv_serialize_to_string (const manipulation_list &steps = zorv_selected_manipulations,
                                      const std::string &set_folder = "");

// What the reader asks about the procedure of an other-procedure step. The
// default asks GIMP and builds the procedure catalogue on first use.
struct procedure_checks
{
  std::function<pdb_param_info (const char *procedure, int index)> param_info;
  std::function<bool (const std::string &procedure)> in_catalogue;
  std::function<std::optional<pdb_proc_summary> (const char *procedure)> summary;
};
const procedure_checks &gimp_procedure_checks ();
// For a reader without GIMP that only looks at what a set holds (zorv-batch):
// other-procedure steps keep their procedure name and no arguments, and nothing
// about them is checked or reported. Such a step never runs: its arguments fail
// userdef_rejection.
const procedure_checks &unchecked_procedures ();

// What reading a set tells besides its steps: one line per group dropped or
// value not used, and why the whole set was refused (empty when it was not).
struct set_read_report
{
  std::vector<std::string> warnings;
  std::string refusal;
};

// Reads set file text into steps (replacing them); false, steps untouched, when
// the text is no key file, yields no step, or holds a value that refuses the
// whole set (a format that is none of Zorv's). Groups that fail the checks are
// dropped with a warning "Ignoring GROUP: ..."; warnings and the refusal go into
// report, or to stdout without one.
bool zorv_parse_set (const std::string &text, manipulation_list &steps,
                     const procedure_checks &checks = gimp_procedure_checks (), set_read_report *report = nullptr,
                     const std::string &set_folder = "");
// With set_folder, a relative watermark image or curves file is taken from that
// folder; one found only from the working folder is used with a warning.
// As zorv_parse_set, for the regular file at path, with its folder.
bool zorv_read_set_file (const char *path, manipulation_list &steps,
                         const procedure_checks &checks = gimp_procedure_checks (),
                         set_read_report *report = nullptr);

// Why an other-procedure step naming procedure with num_params arguments may not
// be loaded or run; nullopt when it may. procedure is in canonical form. With
// stored (a step about to run, num_params its size), each stored argument must
// also be of the type GIMP gives: a wrong array type would send GIMP a pointer
// to nothing.
std::optional<std::string> userdef_rejection (const std::string &procedure, gint64 num_params,
                                              const procedure_checks &checks,
                                              const gimp_param_array *stored = nullptr);
// GIMP accepts "_" for "-" in procedure names; the catalogue holds the "-" form.
std::string canonical_procedure_name (const std::string &name);

// Toward zero, clamped to the gint32 range; NaN gives 0.
gint32 truncate_to_gint32 (double value);
// Out-of-range values become infinities instead of undefined behaviour.
float narrow_to_float (double value);
// A colour argument in 16 bits per component: each clamped to 0..1 (NaN to 0),
// times 65535, truncated.
rgb16 rgb16_of_param (const GimpRGB &color);
// A colour argument as set files write colours, from rgb16_of_param.
std::string color_param_to_string (const GimpRGB &color);
// Parsed as color_from_text does, each 16-bit component over 65535.0, alpha 1.0; black when text
// is no colour.
GimpRGB color_param_from_string (const char *text);

