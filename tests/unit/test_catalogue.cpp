// Which procedures need a person, and which savers may run, from what GIMP tells
// of them: their names, blurbs, types and arguments.
#include "model/catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks two gates in front of a procedure call: procedure_danger, which gives a reason for
// refusing a procedure, and the pair saving_output_problem and saving_output_form, which judge a
// saver's arguments and tell what goes into each. No GIMP is asked; the argument details come from
// lookup callbacks that the tests pass in. One callback reads the fixed list below, the other the
// list in its table row. Both answer an index outside the list with a GIMP_PDB_END entry.
const std::vector<pdb_param_info> filter_arguments
  = { { GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }" },
      { GIMP_PDB_IMAGE, "image", "Input image" },
      { GIMP_PDB_DRAWABLE, "drawable", "Input drawable" } };

// Ignores the procedure's name, so every row of the danger table has the same ordinary filter
// arguments and a refusal can only come from its name, blurb or type.
pdb_param_info
filter_argument (const char *, int index)
{
  // The range is checked while the index is still signed; cast first, -1 would turn into a huge
  // position. With three entries, index 3 already gives the end marker.
  return index >= 0 && index < static_cast<int> (filter_arguments.size ())
           ? filter_arguments[static_cast<size_t> (index)]
           : pdb_param_info { GIMP_PDB_END, "", "" };
}

// Procedures that open a window or wait, even run non-interactively, are known
// by their kin: the words of their names and blurbs, or their type; filters
// whose blurbs merely mention windows or previews run.
TEST (ProcedureDanger, ProceduresThatNeedAPersonAndTheirKin)
{
  // Compared as a part of the message, so the text around it may change but this wording may not.
  const char *const window = "it opens a window and waits for a person";
  // The rows that may run sit close to ones that may not. "plug-in-newsprint" contains "print" but
  // runs, while "file-print-gtk" does not; "window blinds" and "previews of fonts" in a blurb are
  // harmless, while "Preview the layers as a film" is not. Rows with an empty blurb must be
  // recognised by name or type alone. "extension-gimp-help" still expects the window reason, not
  // the one for resident extensions.
  const struct
  {
    const char *procedure;
    GimpPDBProcType type;
    const char *blurb;
    const char *reason;    // nullptr: it may run
  } cases[] = {
    { "plug-in-animationplay", GIMP_PLUGIN, "Preview a GIMP layer-based animation", window },
    { "plug-in-animation-playback", GIMP_PLUGIN, "", window },
    { "python-fu-animationplay", GIMP_TEMPORARY, "", window },
    { "plug-in-flipbook", GIMP_PLUGIN, "Preview the layers as a film", window },
    { "plug-in-help-browser", GIMP_PLUGIN, "Browse the GIMP user manual", window },
    { "gimp-help", GIMP_INTERNAL, "Load a help page.", window },
    { "gimp-help-using-docks", GIMP_TEMPORARY, "Bookmark to the user manual", window },
    { "plug-in-dbbrowser", GIMP_PLUGIN, "List available procedures in the PDB", window },
    { "plug-in-font-browser", GIMP_PLUGIN, "", window },
    { "plug-in-metadata-viewer", GIMP_PLUGIN, "View metadata (Exif, IPTC, XMP)", window },
    { "plug-in-metadata-editor", GIMP_PLUGIN, "Edit metadata (IPTC, EXIF, XMP)", window },
    { "plug-in-unit-editor", GIMP_PLUGIN, "Create or alter units used in GIMP", window },
    { "plug-in-plug-in-details", GIMP_PLUGIN, "Display information about plug-ins", window },
    { "file-print-gtk", GIMP_PLUGIN, "Print the image", window },
    { "file-print-gtk-page-setup", GIMP_PLUGIN, "Adjust page size and orientation for printing", window },
    { "plug-in-filter-pack", GIMP_PLUGIN, "Interactively modify the image colors", window },
    { "python-fu-console", GIMP_PLUGIN, "Interactive GIMP Python interpreter", "it runs typed text as code" },
    { "plug-in-colour-chooser", GIMP_PLUGIN, "Interactive colour picking", window },
    { "gimp-brushes-popup", GIMP_INTERNAL, "Invokes the Gimp brush selection.", window },
    { "gimp-online-docs-web-site", GIMP_TEMPORARY, "", window },
    { "plug-in-screenshot", GIMP_PLUGIN, "Create an image from an area of the screen", "it reads the screen" },
    { "plug-in-web-browser", GIMP_PLUGIN, "Open an URL in the user specified web browser", "another program" },
    { "extension-gimp-help", GIMP_EXTENSION, "", window },
    { "extension-script-fu", GIMP_EXTENSION, "A scheme interpreter for scripting GIMP operations",
      "it is one of GIMP's resident extensions, which wait for requests" },
    { "plug-in-blinds", GIMP_PLUGIN, "Simulate an image painted on window blinds", nullptr },
    { "gimp-message", GIMP_INTERNAL, "Displays a dialog box with a message.", nullptr },
    { "script-fu-font-map", GIMP_TEMPORARY, "Create an image filled with previews of fonts", nullptr },
    { "plug-in-gauss", GIMP_PLUGIN, "Simplest, most commonly used way of blurring", nullptr },
    { "plug-in-newsprint", GIMP_INTERNAL, "Halftone the image to give newspaper-like effect", nullptr },
  };
  for (const auto &c : cases)
    {
      const std::optional<std::string> danger
        = procedure_danger (c.procedure, pdb_proc_summary { c.blurb, "", 3, c.type }, filter_argument);
      // Handled first because the search for the reason further down must not be given a null
      // pointer.
      if (!c.reason)
        {
          EXPECT_EQ (danger, std::nullopt) << c.procedure;
          continue;
        }
      // Ends the test when there is no message, since the next two lines dereference it.
      ASSERT_TRUE (danger) << c.procedure;
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the message begins with the procedure's name.
      EXPECT_EQ (danger->rfind (std::string (c.procedure) + " may never run: ", 0), 0u) << *danger;
      EXPECT_NE (danger->find (c.reason), std::string::npos) << *danger;
    }
  // Without GIMP's summary the name alone still tells.
  EXPECT_TRUE (procedure_danger ("plug-in-animationplay", std::nullopt, filter_argument));
  // A missing summary is no reason to refuse: a harmless name still passes.
  EXPECT_EQ (procedure_danger ("plug-in-gauss", std::nullopt, filter_argument), std::nullopt);
}

// Six arguments in a saver's order, where only the names at index 3 and 4 vary. The comment at
// index 5 is a string too, and shows that being a string does not make an argument an output.
std::vector<pdb_param_info>
saver_arguments (const char *output, const char *bare_name)
{
  return { { GIMP_PDB_INT32, "run-mode", "" },
           { GIMP_PDB_IMAGE, "image", "" },
           { GIMP_PDB_DRAWABLE, "drawable", "" },
           { GIMP_PDB_STRING, output, "" },
           { GIMP_PDB_STRING, bare_name, "" },
           { GIMP_PDB_STRING, "comment", "" } };
}

// A saver runs only when it is one Zorv knows, with the output arguments Zorv
// fills in: the output (path or URI) fourth, its bare name fifth, nothing else.
TEST (SavingProcedures, OnlyKnownSaversWithTheirOutputArguments)
{
  const struct
  {
    const char *name, *procedure;
    std::vector<pdb_param_info> arguments;
    bool runs;
    // Separate from whether the saver runs. The form is looked up by procedure name and index
    // alone, so file-png-save keeps OUTPUT_PATH even in the row where its arguments are a URI and
    // it is refused.
    output_form output;
  } cases[] = {
    { "a file name", "file-png-save", saver_arguments ("filename", "raw-filename"), true, OUTPUT_PATH },
    { "a URI", "file-gif-save", saver_arguments ("uri", "raw-uri"), true, OUTPUT_URI },
    { "a URI where a file name is known", "file-png-save", saver_arguments ("uri", "raw-uri"), false, OUTPUT_PATH },
    { "another name of the output", "file-jpeg-save", saver_arguments ("target", "raw-filename"), false,
      OUTPUT_PATH },
    { "a palette beside the output", "file-raw-save", saver_arguments ("filename", "raw-filename"), false,
      OUTPUT_NONE },
    { "a mask beside the output", "file-xbm-save", saver_arguments ("filename", "raw-filename"), false,
      OUTPUT_NONE },
    { "a saver picked by the extension", "gimp-file-save", saver_arguments ("filename", "raw-filename"), false,
      OUTPUT_NONE },
    { "an unknown saver", "file-nowhere-save", saver_arguments ("filename", "raw-filename"), false, OUTPUT_NONE },
  };
  for (const auto &c : cases)
    {
      // Holds the row by reference, which is enough because the lookup is used only within this
      // turn of the loop.
      const param_lookup lookup = [&c] (const char *, int index) {
        return index >= 0 && index < static_cast<int> (c.arguments.size ())
                 ? c.arguments[static_cast<size_t> (index)]
                 : pdb_param_info { GIMP_PDB_END, "", "" };
      };
      // The function returns a problem or nothing, so "no problem" is what must equal the row's
      // flag.
      EXPECT_EQ (!saving_output_problem (c.procedure, lookup), c.runs) << c.name;
      EXPECT_EQ (saving_output_form (c.procedure, 3), c.output) << c.name;
      // The bare name goes with the output: a saver that has a form at index 3 has OUTPUT_NAME
      // here, and one without has neither.
      EXPECT_EQ (saving_output_form (c.procedure, 4), c.output == OUTPUT_NONE ? OUTPUT_NONE : OUTPUT_NAME) << c.name;
      // Run mode, image, drawable and comment: none of them may be taken for a place to put a file
      // name.
      for (const int other : { 0, 1, 2, 5 })
        EXPECT_EQ (saving_output_form (c.procedure, other), OUTPUT_NONE) << c.name;
    }
}

} // namespace
