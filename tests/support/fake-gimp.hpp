// A stand-in for GIMP's procedure database: a few procedures with their argument
// types, names and descriptions as GIMP gives them, and its catalogue. The unit
// tests and the set-file fuzz target read set files against it, without GIMP.
#pragma once

#include "model/setfile.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// Answers questions about procedures from three tables that a test can edit: argument lists,
// blurbs with procedure types, and the catalogue of names. param_info and summary look a name up
// in the tables, and checks bundles them with a catalogue search into the procedure_checks that
// the set-file code takes. The argument lists decide whether a procedure exists; the other two
// tables only add to that, so a name may have arguments and yet no blurb or no place in the
// catalogue.
struct fake_gimp
{
  // A position in the vector is the argument's index, so the order matters. Many entries differ
  // from an ordinary plug-in in one respect: plug-in-layered takes a layer where others take a
  // drawable, plug-in-hands-on names only the interactive run mode, file-blind-save has no
  // drawable, and plug-in-hidden looks ordinary but is missing from the catalogue.
  std::map<std::string, std::vector<pdb_param_info>> procedures = {
    { "plug-in-blur3",
      { { GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }" },
        { GIMP_PDB_IMAGE, "image", "Input image" },
        { GIMP_PDB_DRAWABLE, "drawable", "Input drawable" },
        { GIMP_PDB_FLOAT, "radius", "Radius" },
        { GIMP_PDB_INT16, "steps", "Steps" },
        { GIMP_PDB_INT8, "edge", "Edge" },
        { GIMP_PDB_STRING, "label", "A label" },
        { GIMP_PDB_COLOR, "color", "Colour" } } },
    { "plug-in-zorv", { { GIMP_PDB_INT32, "run-mode", "The run mode" } } },
    { "plug-in-layered",
      { { GIMP_PDB_INT32, "run-mode", "" }, { GIMP_PDB_IMAGE, "image", "" }, { GIMP_PDB_LAYER, "layer", "" } } },
    { "plug-in-hidden",
      { { GIMP_PDB_INT32, "run-mode", "" }, { GIMP_PDB_IMAGE, "image", "" }, { GIMP_PDB_DRAWABLE, "drawable", "" } } },
    { "plug-in-script-fu-eval",
      { { GIMP_PDB_INT32, "run-mode", "The run mode { RUN-NONINTERACTIVE (1) }" },
        { GIMP_PDB_STRING, "code", "The code to evaluate" } } },
    { "plug-in-hands-on",
      { { GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0) }" },
        { GIMP_PDB_IMAGE, "image", "" },
        { GIMP_PDB_DRAWABLE, "drawable", "" } } },
    { "plug-in-profile-reader",
      { { GIMP_PDB_INT32, "run-mode", "" },
        { GIMP_PDB_IMAGE, "image", "" },
        { GIMP_PDB_STRING, "profile", "Filename of an ICC color profile" } } },
    { "file-png-save",
      { { GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }" },
        { GIMP_PDB_IMAGE, "image", "Input image" },
        { GIMP_PDB_DRAWABLE, "drawable", "Drawable to save" },
        { GIMP_PDB_STRING, "filename", "The name of the file to save the image in" },
        { GIMP_PDB_STRING, "raw-filename", "The name of the file to save the image in" } } },
    { "file-gif-save",
      { { GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }" },
        { GIMP_PDB_IMAGE, "image", "Image to export" },
        { GIMP_PDB_DRAWABLE, "drawable", "Drawable to export" },
        { GIMP_PDB_STRING, "uri", "The URI of the file to export the image to" },
        { GIMP_PDB_STRING, "raw-uri", "The URI of the file to export the image to" },
        { GIMP_PDB_INT32, "interlace", "Try to save as interlaced" } } },
    { "file-blind-save",
      { { GIMP_PDB_INT32, "run-mode", "" }, { GIMP_PDB_IMAGE, "image", "" }, { GIMP_PDB_STRING, "where", "" } } },
    // A saver Zorv knows, as another GIMP might define it.
    { "file-tga-save",
      { { GIMP_PDB_INT32, "run-mode", "" },
        { GIMP_PDB_IMAGE, "image", "" },
        { GIMP_PDB_DRAWABLE, "drawable", "" },
        { GIMP_PDB_STRING, "target", "The name of the file to save the image in" },
        { GIMP_PDB_STRING, "raw-filename", "" } } },
    { "file-raw-save",
      { { GIMP_PDB_INT32, "run-mode", "" },
        { GIMP_PDB_IMAGE, "image", "" },
        { GIMP_PDB_DRAWABLE, "drawable", "" },
        { GIMP_PDB_STRING, "filename", "" },
        { GIMP_PDB_STRING, "raw-filename", "" } } },
    { "plug-in-animationplay",
      { { GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }" },
        { GIMP_PDB_IMAGE, "image", "Input image" },
        { GIMP_PDB_DRAWABLE, "drawable", "Input drawable" } } },
  };
  // What GIMP tells of a procedure besides its arguments: a plug-in with no
  // blurb unless named here.
  std::map<std::string, std::pair<GimpPDBProcType, std::string>> blurbs = {
    { "plug-in-blur3", { GIMP_PLUGIN, "Blur the image in three steps" } },
    { "plug-in-animationplay", { GIMP_PLUGIN, "Preview a GIMP layer-based animation" } },
  };
  // The catalogue never holds the own, layer, dangerous or saving procedures;
  // they stand here to show that the other rules still refuse them.
  std::vector<std::string> catalogue
    = { "plug-in-blur3",       "plug-in-zorv",           "plug-in-layered",      "plug-in-script-fu-eval",
        "plug-in-hands-on", "plug-in-profile-reader", "plug-in-animationplay" };

  // Describes one argument, counted from 0. An unknown procedure or an index outside its list
  // gives GIMP_PDB_END with empty texts instead of an error: plug-in-zorv has a single argument,
  // so index 0 gives run-mode and index 1 gives GIMP_PDB_END.
  pdb_param_info
  param_info (const char *procedure, int index) const
  {
    // The lookup builds a std::string from the name, so procedure must not be null.
    auto it = procedures.find (procedure);
    // The order of the tests matters: the iterator is checked before it is dereferenced, and a
    // negative index is turned away before the cast to size_t below would make it a huge one.
    if (it == procedures.end () || index < 0 || index >= static_cast<int> (it->second.size ()))
      return pdb_param_info { GIMP_PDB_END, "", "" };
    return it->second[static_cast<size_t> (index)];
  }

  // Gives no value for a procedure without an argument list, even if blurbs names it. For
  // plug-in-blur3 it gives its blurb, the author Someone, 8 arguments and GIMP_PLUGIN; for
  // plug-in-hidden, which has no blurb entry, an empty blurb, 3 arguments and GIMP_PLUGIN.
  std::optional<pdb_proc_summary>
  summary (const char *procedure) const
  {
    auto it = procedures.find (procedure);
    if (it == procedures.end ())
      return std::nullopt;
    // The table's pair holds the type first and the text second, while the summary takes the text
    // first and the type last, hence the crossed order below.
    auto blurb = blurbs.find (procedure);
    return pdb_proc_summary { blurb != blurbs.end () ? blurb->second.second : "", "Someone",
                              static_cast<int> (it->second.size ()),
                              blurb != blurbs.end () ? blurb->second.first : GIMP_PLUGIN };
  }

  // The functions hold a pointer to this object, not copies of its tables. The fake_gimp must
  // therefore outlive the result and stay where it is, and a table changed after this call changes
  // the answers.
  procedure_checks
  checks () const
  {
    // The members are filled by position: argument lookup, catalogue search, summary.
    return {
      [this] (const char *procedure, int index) { return param_info (procedure, index); },
      [this] (const std::string &procedure) {
        // Searches the catalogue alone, so a procedure can be refused here although param_info and
        // summary know it, as with plug-in-hidden.
        return std::find (catalogue.begin (), catalogue.end (), procedure) != catalogue.end ();
      },
      [this] (const char *procedure) { return summary (procedure); },
    };
  }
};

// The kinds of the steps read, in their order.
inline std::vector<manipulation_type>
kinds_of (const manipulation_list &steps)
{
  // Repeated kinds stay in the result, one entry for each step, so a test can compare the whole
  // vector with the expected one. An empty list gives an empty vector, and a step must not be
  // null.
  std::vector<manipulation_type> kinds;
  for (const manipulation_ptr &step : steps)
    kinds.push_back (step->type);
  return kinds;
}
