// The other-procedure editor inside a real GIMP, over GIMP's own catalogue and
// argument descriptions: the list and its search, the right pane, one widget
// per argument with the ranges and choices its description gives, the defaults
// of a newly chosen procedure, an existing step shown and saved unchanged, and
// steps whose stored arguments no longer fit their procedure.
#include "editor-dialog.hpp"
#include "window-script.hpp"

#include "model/catalogue.hpp"
#include "ui/editors/editors.hpp"
#include "util/strings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace editor_widgets;

namespace {

// A procedure of this process whose descriptions hold the range examples that no
// procedure of GIMP's own states; installed before the catalogue is first built.
const char described[] = "zorv-test-described-arguments";

// GimpParamDef's string fields are not const, so the casts only satisfy the C struct. The result
// points at the strings it was given and copies none, so they have to outlive it; callers pass
// literals.
GimpParamDef
def (GimpPDBArgType type, const char *name, const char *description)
{
  return { type, const_cast<gchar *> (name), const_cast<gchar *> (description) };
}

// Stands in as the body of the described procedure, whose declaration is all that matters here. It
// reports success with a single return value, the status that a GIMP procedure has to hand back
// first.
void
run_nothing (const gchar *, gint, const GimpParam *, gint *nreturn_vals, GimpParam **return_vals)
{
  // Static because the caller reads the array through return_vals after this function has
  // returned; an automatic array would be gone by then.
  static GimpParam values[1];
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  *nreturn_vals = 1;
  *return_vals = values;
}

// The position in args is the index that the tests use for "argument-N" widgets and stored params.
// Inserting or moving an entry therefore means changing the table and the expected step in
// SpinButtonsTakeTheirRangesFromTheDescriptions too. The same four range texts appear once as
// INT32 and once as FLOAT, so a difference between the two widgets can only come from the type.
void
install_described_procedure ()
{
  const GimpParamDef args[] = {
    def (GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
    def (GIMP_PDB_IMAGE, "image", "Input image"),
    def (GIMP_PDB_DRAWABLE, "drawable", "Input drawable"),
    def (GIMP_PDB_INT32, "amount", "Strength (0 <= amount <= 100)"),
    def (GIMP_PDB_INT32, "x", "Steps (1 < x < 10)"),
    def (GIMP_PDB_INT32, "radius", "Radius in pixels (radius >= 1)"),
    def (GIMP_PDB_INT32, "count", "Copies (count > 0)"),
    def (GIMP_PDB_FLOAT, "amount", "Strength (0 <= amount <= 100)"),
    def (GIMP_PDB_FLOAT, "x", "Steps (1 < x < 10)"),
    def (GIMP_PDB_FLOAT, "radius", "Radius in pixels (radius >= 1)"),
    def (GIMP_PDB_FLOAT, "count", "Copies (count > 0)"),
    def (GIMP_PDB_FLOAT, "opacity", "Opacity of the result"),
    def (GIMP_PDB_INT16, "small", "A short number"),
    def (GIMP_PDB_INT8, "byte", "A byte"),
  };
  gimp_install_temp_proc (described, "Arguments described as in the examples", "", "Zorv tests", "Zorv tests",
                          "2026", nullptr, "", GIMP_TEMPORARY, G_N_ELEMENTS (args), 0, args, nullptr, run_nothing);
}

// The builders below start from a zeroed GimpParam, so the parts of the union that are not set
// hold zeros instead of leftovers.
GimpParam
int32 (gint32 value)
{
  GimpParam p {};
  p.type = GIMP_PDB_INT32;
  p.data.d_int32 = value;
  return p;
}

GimpParam
float_ (double value)
{
  GimpParam p {};
  p.type = GIMP_PDB_FLOAT;
  p.data.d_float = value;
  return p;
}

// A param with a type and a zero value. It serves for images and drawables, whose value describe
// does not print, for INT16 and INT8 zeros, and as the placeholder that step replaces with a text
// for STRING.
GimpParam
of_type (GimpPDBArgType type)
{
  GimpParam p {};
  p.type = type;
  return p;
}

// Channels are fractions from 0 to 1, as GimpRGB holds them, so full blue is color (0, 0, 1, 1).
GimpParam
color (double r, double g, double b, double a)
{
  GimpParam p {};
  p.type = GIMP_PDB_COLOR;
  p.data.d_color = { r, g, b, a };
  return p;
}

// A step of procedure holding params; a STRING entry takes the next of strings.
userdef_settings
step (const char *procedure, std::vector<GimpParam> params, std::vector<const char *> strings = {})
{
  // With stored_slide, entries 3, 4 and 5 are STRING and receive "Summer", "3" and "Serif Bold 12"
  // in that order. Too few strings make at () throw std::out_of_range; surplus ones are ignored.
  // Strings go through set_string because the placeholder from of_type carries only a null
  // pointer, which a plain assignment would store.
  userdef_settings s;
  s.procedure = std::string (procedure);
  s.params = gimp_param_array (params.size ());
  size_t next_string = 0;
  for (size_t i = 0; i < params.size (); i++)
    if (params[i].type == GIMP_PDB_STRING)
      s.params.set_string (i, strings.at (next_string++));
    else
      s.params[i] = params[i];
  return s;
}

// Turns a step into one line of text, so that EXPECT_EQ compares procedure, argument count, types
// and values at once and prints both sides when they differ.
std::string
describe (const userdef_settings &s)
{
  std::ostringstream out;
  // 17 significant digits tell any two different doubles apart, so a value that changed slightly
  // on its way through a widget shows up as a difference.
  out.precision (17);
  out << s.procedure.value_or ("none") << " (" << s.params.size () << ")";
  for (size_t i = 0; i < s.params.size (); i++)
    {
      const GimpParam &p = s.params[i];
      out << " " << i << ":" << p.type << "=";
      switch (p.type)
        {
        case GIMP_PDB_INT32: out << p.data.d_int32; break;
        case GIMP_PDB_INT16: out << p.data.d_int16; break;
        // Without the cast the stream would print the byte as a character, not as a number.
        case GIMP_PDB_INT8: out << int (p.data.d_int8); break;
        case GIMP_PDB_FLOAT: out << p.data.d_float; break;
        case GIMP_PDB_STRING: out << "[" << (p.data.d_string ? p.data.d_string : "none") << "]"; break;
        case GIMP_PDB_COLOR:
          out << p.data.d_color.r << "," << p.data.d_color.g << "," << p.data.d_color.b << "," << p.data.d_color.a;
          break;
        // Images, drawables and other types without a case count by type alone; their value is
        // left out of the comparison.
        default: out << "-"; break;
        }
    }
  return out.str ();
}

// Opens the editor on a step and works it through its widgets, which are found by name. Tests
// either look at an open editor or use saved, which also presses the result through
// zorv_userdef_save and returns the step that comes out.
class UserdefEditor : public testing::Test
{
protected:
  // GoogleTest runs this once before the first test of the suite, so the procedure is registered
  // before any of these tests opens an editor.
  static void SetUpTestSuite () { install_described_procedure (); }

  // The step is captured by reference, so callers declare it before the editor and it outlives the
  // dialog.
  std::unique_ptr<dialog_editor> open (const userdef_settings &s)
  {
    return std::make_unique<dialog_editor> ([&s] (GtkWidget *window) { return zorv_userdef_gui_new (s, window); });
  }

  static GtkTreeView *list (const dialog_editor &e) { return GTK_TREE_VIEW (e.widget ("treeview_procedures")); }

  // Reads whatever model the view has at the time of the call, so after a search it returns only
  // the rows left, in the order shown. gtk_tree_model_get hands out a copy of each string, hence
  // the g_free.
  static std::vector<std::string> rows (const dialog_editor &e)
  {
    std::vector<std::string> names;
    GtkTreeModel *model = gtk_tree_view_get_model (list (e));
    GtkTreeIter iter;
    for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid;
         valid = gtk_tree_model_iter_next (model, &iter))
      {
        gchar *name = nullptr;
        gtk_tree_model_get (model, &iter, 0, &name, -1);
        names.push_back (name);
        g_free (name);
      }
    return names;
  }

  // The selected row's name, "" without one.
  static std::string selected (const dialog_editor &e)
  {
    GtkTreeModel *model = nullptr;
    GtkTreeIter iter;
    // The call also fills in model, which the lookup below needs; iter is valid only when it
    // returns TRUE.
    if (!gtk_tree_selection_get_selected (gtk_tree_view_get_selection (list (e)), &model, &iter))
      return "";
    gchar *name = nullptr;
    gtk_tree_model_get (model, &iter, 0, &name, -1);
    std::string result = name;
    g_free (name);
    return result;
  }

  // Clicks the row of name in the list as it is now.
  static void pick (const dialog_editor &e, const std::string &name)
  {
    // The position is looked up anew on each call, because a search changes which row a name is
    // in. The list is flat, so the position in names is also the tree path.
    const auto names = rows (e);
    const auto found = std::find (names.begin (), names.end (), name);
    // A failed ASSERT returns from pick only, not from the test that called it, which then goes on
    // with the pane unchanged.
    ASSERT_NE (found, names.end ()) << name;
    // The function takes variable arguments and reads plain ints up to the -1, so the pointer
    // difference has to be narrowed to gint explicitly.
    GtkTreePath *path = gtk_tree_path_new_from_indices (static_cast<gint> (found - names.begin ()), -1);
    gtk_tree_selection_select_path (gtk_tree_view_get_selection (list (e)), path);
    gtk_tree_path_free (path);
    settle ();
  }

  // Nothing waits here, and the tests read the rows straight afterwards, so they require the
  // filter to act within the text change itself.
  static void search (const dialog_editor &e, const char *text)
  {
    gtk_entry_set_text (GTK_ENTRY (e.widget ("entry_search")), text);
  }

  // The texts of the pane's labels in order. With a procedure shown the first is its name, which
  // is why tests look at front ().
  static std::vector<std::string> pane (const dialog_editor &e) { return label_texts (e.widget ("scroll_procparam")); }

  static bool pane_says (const dialog_editor &e, const std::string &text)
  {
    const auto texts = pane (e);
    return std::find (texts.begin (), texts.end (), text) != texts.end ();
  }

  // The index counts all arguments of the procedure, including those without a widget. In
  // plug-in-jigsaw the first editable one is therefore argument 3, after run mode, image and
  // drawable.
  static GtkWidget *argument (const dialog_editor &e, size_t index)
  {
    return named (e.widget ("scroll_procparam"), "argument-" + std::to_string (index));
  }

  // Compares whole names, so argument-1 does not match argument-10, and answers false when nothing
  // matches. That lets a test state that an argument gets no widget.
  static bool has_argument_widget (const dialog_editor &e, size_t index)
  {
    for (GtkWidget *widget : all_of (e.widget ("scroll_procparam"), GTK_TYPE_WIDGET))
      if ("argument-" + std::to_string (index) == gtk_widget_get_name (widget))
        return true;
    return false;
  }

  // Opens the editor on a copy of stored, lets act play the user, then saves into that same copy,
  // as OK does to a step. The caller's step stays untouched and can serve as the expected value. A
  // failed ASSERT inside act leaves only act; the save still follows.
  static userdef_settings saved (const userdef_settings &stored, const std::function<void (const dialog_editor &)> &act)
  {
    userdef_settings s = stored;
    const auto editor = std::make_unique<dialog_editor> (
      [&s] (GtkWidget *window) { return zorv_userdef_gui_new (s, window); });
    act (*editor);
    // Saving reads the widgets below root, so it has to come before the editor is destroyed at the
    // end of this function.
    zorv_userdef_save (editor->root (), s);
    return s;
  }
};

// Compared with whole label texts, so these have to match the editor's wording exactly, line break
// included.
const char no_procedure[] = "Can't save because\nno procedure has been selected";
const char stored_do_not_fit[]
  = "The stored values do not fit this procedure as GIMP defines it now; its defaults are shown.";

TEST_F (UserdefEditor, NewStepShowsTheWholeCatalogueAndNoProcedure)
{
  const userdef_settings s;
  const auto editor = open (s);
  // The global list has to be filled before the next line compares the rows with it.
  init_supported_procedures ();
  EXPECT_EQ (rows (*editor), zorv_supported_procedures);
  // Equality alone would also hold for two empty lists; the lower limit shows that a real
  // catalogue was read.
  EXPECT_GT (rows (*editor).size (), 100u);
  const auto names = rows (*editor);
  EXPECT_NE (std::find (names.begin (), names.end (), described), names.end ());
  // The program's own procedures must not be offered as steps. The test procedure may appear
  // because its name starts with zorv-test and does not contain plug-in-zorv.
  EXPECT_EQ (std::count_if (names.begin (), names.end (),
                            [] (const std::string &name) { return name.find ("plug-in-zorv") != std::string::npos; }),
             0);
  EXPECT_EQ (selected (*editor), "");
  EXPECT_EQ (pane (*editor), std::vector<std::string> { no_procedure });
  EXPECT_FALSE (editor->ok_sensitive ());
  const auto texts = label_texts (editor->root ());
  EXPECT_NE (std::find (texts.begin (), texts.end (),
                        "Choose a supported GIMP procedure from the list on the left\n"
                        "and define its parameters on the right."),
             texts.end ());

  pick (*editor, "plug-in-jigsaw");
  EXPECT_TRUE (editor->ok_sensitive ());
  const auto header = pane (*editor);
  // Has to be an ASSERT, since the next lines index the first three labels.
  ASSERT_GE (header.size (), 3u);
  EXPECT_EQ (header[0], "plug-in-jigsaw");
  EXPECT_EQ (header[1], pdb_proc_get_summary ("plug-in-jigsaw")->blurb);
  EXPECT_EQ (header[2], "Author: " + pdb_proc_get_summary ("plug-in-jigsaw")->author);
  // Run mode, image and drawable are not the user's to set, so they get no widget; the first real
  // argument keeps its own index, 3.
  EXPECT_FALSE (has_argument_widget (*editor, 0));
  EXPECT_FALSE (has_argument_widget (*editor, 1));
  EXPECT_FALSE (has_argument_widget (*editor, 2));
  EXPECT_TRUE (has_argument_widget (*editor, 3));
  // The description beside the widget names the argument in its tooltip.
  const auto row = window_script::children_of (gtk_widget_get_parent (argument (*editor, 3)));
  ASSERT_EQ (row.size (), 2u);
  EXPECT_EQ (std::string (gtk_label_get_text (GTK_LABEL (row[1]))), "Number of tiles across > 0");
  EXPECT_EQ (window_script::tooltip_of (row[1]), "x");
}

// What the spin button of one argument must look like; index is the position in
// install_described_procedure's args.
struct range_case
{
  size_t index;
  double lower, upper, step;
  guint digits;
  double value;  // shown for the newly chosen procedure
};

TEST_F (UserdefEditor, SpinButtonsTakeTheirRangesFromTheDescriptions)
{
  // A strict bound moves inward by one step: 1 < x < 10 becomes 2 to 9 for INT32 with step 1, and
  // 1.1 to 9.9 for FLOAT with step 0.1. A missing upper bound becomes the largest value of the
  // type. The value shown is 0 where the range allows it and the lower bound otherwise, except for
  // the opacity, which starts at its maximum of 100.
  const range_case cases[] = {
    { 3, 0, 100, 1, 0, 0 },              // 0 <= amount <= 100
    { 4, 2, 9, 1, 0, 2 },                // 1 < x < 10
    { 5, 1, G_MAXINT32, 1, 0, 1 },       // radius >= 1
    { 6, 1, G_MAXINT32, 1, 0, 1 },       // count > 0
    { 7, 0, 100, 0.1, 1, 0 },            // 0 <= amount <= 100
    { 8, 1.1, 9.9, 0.1, 1, 1.1 },        // 1 < x < 10
    { 9, 1, FLT_MAX, 0.1, 1, 1 },        // radius >= 1
    { 10, 0.1, FLT_MAX, 0.1, 1, 0.1 },   // count > 0
    { 11, 0, 100, 0.1, 1, 100 },         // an opacity without bounds
    { 12, -10000, 10000, 1, 0, 0 },      // INT16
    { 13, 0, 255, 1, 0, 0 },             // INT8
  };
  const userdef_settings s;
  const auto editor = open (s);
  pick (*editor, described);
  for (const range_case &c : cases)
    {
      SCOPED_TRACE (c.index);
      GtkWidget *spin = argument (*editor, c.index);
      ASSERT_TRUE (GTK_IS_SPIN_BUTTON (spin));
      double lower = 0, upper = 0, step = 0, page = 0;
      gtk_spin_button_get_range (GTK_SPIN_BUTTON (spin), &lower, &upper);
      gtk_spin_button_get_increments (GTK_SPIN_BUTTON (spin), &step, &page);
      EXPECT_DOUBLE_EQ (lower, c.lower);
      EXPECT_DOUBLE_EQ (upper, c.upper);
      EXPECT_DOUBLE_EQ (step, c.step);
      EXPECT_DOUBLE_EQ (page, 1.0);
      EXPECT_EQ (gtk_spin_button_get_digits (GTK_SPIN_BUTTON (spin)), c.digits);
      EXPECT_DOUBLE_EQ (shown (spin), c.value);
    }

  // Starts out empty, so the procedure name and all fourteen arguments in the result have to come
  // from the editor. Run mode is saved as 1, noninteractive, although no widget shows it.
  userdef_settings result;
  zorv_userdef_save (editor->root (), result);
  EXPECT_EQ (describe (result),
             describe (step (described, { int32 (1), of_type (GIMP_PDB_IMAGE), of_type (GIMP_PDB_DRAWABLE), int32 (0),
                                          int32 (2), int32 (1), int32 (1), float_ (0), float_ (1.1), float_ (1),
                                          float_ (0.1), float_ (100), of_type (GIMP_PDB_INT16),
                                          of_type (GIMP_PDB_INT8) })));
}

// One procedure of GIMP's own: act runs while the editor is open, expect gets the step saved
// afterwards.
struct real_case
{
  const char *name;
  const char *procedure;
  std::function<void (const dialog_editor &)> act;  // checks what is shown and acts as a user
  std::function<void (const userdef_settings &)> expect;
};

TEST_F (UserdefEditor, RealProceduresGetWidgetsFromTheirDescriptions)
{
  const real_case cases[] = {
    { "a choice read from a real description", "gimp-drawable-fill",
      [] (const dialog_editor &e) {
        // This procedure has no run mode; its drawable is argument 0, so the choice is argument 1.
        GtkWidget *combo = argument (e, 1);
        ASSERT_TRUE (GTK_IS_COMBO_BOX (combo));
        EXPECT_EQ (entry_texts (combo), (std::vector<std::string> { "FILL-FOREGROUND", "FILL-BACKGROUND", "FILL-WHITE",
                                                                    "FILL-TRANSPARENT", "FILL-PATTERN" }));
        EXPECT_EQ (entry_text (combo), "FILL-FOREGROUND");
        // Entry 2 is FILL-WHITE, and the step must hold that choice's number, 2.
        choose (combo, 2);
      },
      [] (const userdef_settings &s) {
        ASSERT_EQ (s.params.size (), 2u);
        EXPECT_EQ (s.params[0].type, GIMP_PDB_DRAWABLE);
        EXPECT_EQ (s.params[1].data.d_int32, 2);
      } },
    { "toggles by TRUE or FALSE", "plug-in-sobel",
      [] (const dialog_editor &e) {
        for (size_t i : { 3u, 4u, 5u })
          {
            ASSERT_TRUE (GTK_IS_CHECK_BUTTON (argument (e, i)));
            EXPECT_FALSE (active (argument (e, i)));
            // The toggle carries no label of its own.
            EXPECT_EQ (gtk_button_get_label (GTK_BUTTON (argument (e, i))), nullptr);
          }
        // Only the middle toggle is clicked, so the saved 0, 1, 0 shows that each toggle writes to
        // its own argument.
        click (argument (e, 4));
      },
      [] (const userdef_settings &s) {
        EXPECT_EQ (s.params[0].data.d_int32, 1);
        EXPECT_EQ (s.params[3].data.d_int32, 0);
        EXPECT_EQ (s.params[4].data.d_int32, 1);
        EXPECT_EQ (s.params[5].data.d_int32, 0);
      } },
    { "text, font, colour and a toggle by name", "script-fu-slide",
      [] (const dialog_editor &e) {
        ASSERT_TRUE (GTK_IS_ENTRY (argument (e, 3)));
        EXPECT_EQ (std::string (gtk_entry_get_text (GTK_ENTRY (argument (e, 3)))), "");
        ASSERT_TRUE (GTK_IS_FONT_BUTTON (argument (e, 5)));
        EXPECT_EQ (std::string (gtk_font_button_get_font_name (GTK_FONT_BUTTON (argument (e, 5)))), "Sans 16px");
        ASSERT_TRUE (GTK_IS_COLOR_BUTTON (argument (e, 6)));
        GdkColor shown_color {};
        gtk_color_button_get_color (GTK_COLOR_BUTTON (argument (e, 6)), &shown_color);
        // The channels are unsigned and are added as ints, so the sum is 0 only if each one is 0,
        // which is black.
        EXPECT_EQ (shown_color.red + shown_color.green + shown_color.blue, 0);
        ASSERT_TRUE (GTK_IS_CHECK_BUTTON (argument (e, 7)));
        gtk_entry_set_text (GTK_ENTRY (argument (e, 3)), "Holiday");
        gtk_entry_set_text (GTK_ENTRY (argument (e, 4)), "12");
        gtk_font_button_set_font_name (GTK_FONT_BUTTON (argument (e, 5)), "Serif 20");
        // The first field of GdkColor is the pixel, followed by red, green and blue. 65535 is a
        // full channel and must be saved as 1.0, with an alpha of 1.
        const GdkColor blue { 0, 0, 0, 65535 };
        gtk_color_button_set_color (GTK_COLOR_BUTTON (argument (e, 6)), &blue);
        click (argument (e, 7));
      },
      [] (const userdef_settings &s) {
        EXPECT_EQ (describe (s), describe (step ("script-fu-slide",
                                                 { int32 (1), of_type (GIMP_PDB_IMAGE), of_type (GIMP_PDB_DRAWABLE),
                                                   of_type (GIMP_PDB_STRING), of_type (GIMP_PDB_STRING),
                                                   of_type (GIMP_PDB_STRING), color (0, 0, 1, 1), int32 (1) },
                                                 { "Holiday", "12", "Serif 20" })));
      } },
    { "bounded floats and a choice that also states a range", "plug-in-cubism",
      [] (const dialog_editor &e) {
        double lower = 0, upper = 0;
        gtk_spin_button_get_range (GTK_SPIN_BUTTON (argument (e, 3)), &lower, &upper);
        EXPECT_EQ (std::make_pair (lower, upper), std::make_pair (0.0, 100.0));
        gtk_spin_button_get_range (GTK_SPIN_BUTTON (argument (e, 4)), &lower, &upper);
        EXPECT_EQ (std::make_pair (lower, upper), std::make_pair (0.0, 10.0));
        // The description of this argument states a range as well as its choices; the choices must
        // win and give a combo box, not a spin button.
        EXPECT_EQ (entry_texts (argument (e, 5)), (std::vector<std::string> { "BLACK", "BG" }));
        enter (argument (e, 3), "12.5");
        choose (argument (e, 5), 1);
      },
      [] (const userdef_settings &s) {
        EXPECT_DOUBLE_EQ (s.params[3].data.d_float, 12.5);
        EXPECT_EQ (s.params[5].data.d_int32, 1);
      } },
    { "a count above 0 from a real description", "plug-in-jigsaw",
      [] (const dialog_editor &e) {
        double lower = 0, upper = 0;
        gtk_spin_button_get_range (GTK_SPIN_BUTTON (argument (e, 3)), &lower, &upper);
        // The description says > 0, which for whole numbers means from 1 upwards.
        EXPECT_EQ (std::make_pair (lower, upper), std::make_pair (1.0, double (G_MAXINT32)));
        enter (argument (e, 3), "7");
      },
      [] (const userdef_settings &s) { EXPECT_EQ (s.params[3].data.d_int32, 7); } },
    { "a range of 0 to 1 gets two decimals", "gimp-context-set-ink-tilt-sensitivity",
      [] (const dialog_editor &e) {
        // Other float ranges get one decimal, which could not show 0.25; a range as narrow as 0 to
        // 1 needs the second.
        EXPECT_EQ (gtk_spin_button_get_digits (GTK_SPIN_BUTTON (argument (e, 0))), 2u);
        enter (argument (e, 0), "0.25");
      },
      [] (const userdef_settings &s) { EXPECT_DOUBLE_EQ (s.params[0].data.d_float, 0.25); } },
    { "a procedure without editable arguments", "plug-in-blur",
      [] (const dialog_editor &e) {
        EXPECT_TRUE (pane_says (e, "This procedure takes no editable params"));
        EXPECT_TRUE (e.ok_sensitive ());
      },
      [] (const userdef_settings &s) {
        EXPECT_EQ (describe (s), describe (step ("plug-in-blur", { int32 (1), of_type (GIMP_PDB_IMAGE),
                                                                   of_type (GIMP_PDB_DRAWABLE) })));
      } },
  };
  for (const real_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      // Each case starts from an empty step and a new editor, so nothing chosen in one case can
      // carry over to the next.
      const userdef_settings result = saved (userdef_settings {}, [&c] (const dialog_editor &e) {
        pick (e, c.procedure);
        // If the procedure did not come up, this leaves the lambda before act looks for widgets in
        // the wrong pane.
        ASSERT_EQ (pane (e).front (), c.procedure);
        c.act (e);
      });
      EXPECT_EQ (result.procedure, std::string (c.procedure));
      c.expect (result);
    }
}

TEST_F (UserdefEditor, SearchFiltersTheListAndLeavesThePane)
{
  const userdef_settings s;
  const auto editor = open (s);
  pick (*editor, "plug-in-sobel");
  // The mixed case checks that the search ignores case.
  search (*editor, "bLuR");
  std::vector<std::string> expected;
  // Built from the catalogue in its own order, so the comparison covers the order of the filtered
  // rows as well as their names.
  for (const std::string &name : zorv_supported_procedures)
    if (str_contains_cins (name.c_str (), "blur"))
      expected.push_back (name);
  EXPECT_GE (expected.size (), 2u);
  EXPECT_EQ (rows (*editor), expected);
  // plug-in-sobel does not contain "blur", so its row and with it the selection disappear. The
  // chosen procedure must survive that: the pane keeps showing it and OK stays available.
  EXPECT_EQ (selected (*editor), "");
  EXPECT_EQ (pane (*editor).front (), "plug-in-sobel");
  EXPECT_TRUE (editor->ok_sensitive ());
  search (*editor, "");
  EXPECT_EQ (rows (*editor), zorv_supported_procedures);
}

// Run mode is 0 here on purpose of the comparison: saving must turn it into 1. The 0.05 needs two
// decimals to be shown.
userdef_settings
stored_cubism ()
{
  return step ("plug-in-cubism", { int32 (0), of_type (GIMP_PDB_IMAGE), of_type (GIMP_PDB_DRAWABLE), float_ (12.5),
                                   float_ (0.05), int32 (1) });
}

userdef_settings
stored_slide ()
{
  return step ("script-fu-slide",
               { int32 (1), of_type (GIMP_PDB_IMAGE), of_type (GIMP_PDB_DRAWABLE), of_type (GIMP_PDB_STRING),
                 of_type (GIMP_PDB_STRING), of_type (GIMP_PDB_STRING), color (0.5, 0.25, 1.0 / 3.0, 0.75),
                 int32 (1) },
               { "Summer", "3", "Serif Bold 12" });
}

TEST_F (UserdefEditor, ExistingStepShowsItsProcedureAndValuesAndOkKeepsThem)
{
  for (const userdef_settings &stored : { stored_cubism (), stored_slide () })
    {
      SCOPED_TRACE (*stored.procedure);
      const userdef_settings result = saved (stored, [&stored] (const dialog_editor &e) {
        EXPECT_EQ (selected (e), *stored.procedure);
        EXPECT_EQ (pane (e).front (), *stored.procedure);
        EXPECT_TRUE (e.ok_sensitive ());
        GtkTreePath *first = nullptr, *last = nullptr;
        // Fails when no rows are visible. On success both paths belong to the caller and are freed
        // below. The selected row has to lie between them, so the list must have scrolled to it.
        ASSERT_TRUE (gtk_tree_view_get_visible_range (list (e), &first, &last));
        const auto names = rows (e);
        const gint index = static_cast<gint> (std::find (names.begin (), names.end (), *stored.procedure)
                                              - names.begin ());
        EXPECT_LE (gtk_tree_path_get_indices (first)[0], index);
        EXPECT_GE (gtk_tree_path_get_indices (last)[0], index);
        gtk_tree_path_free (first);
        gtk_tree_path_free (last);
        // Leaving each spin button takes its text in, as a user's clicks would.
        for (GtkWidget *spin : all_of (e.widget ("scroll_procparam"), GTK_TYPE_SPIN_BUTTON))
          gtk_spin_button_update (GTK_SPIN_BUTTON (spin));
      });
      // Run mode is the one thing OK may change; for the stored cubism step it goes from 0 to 1.
      userdef_settings expected = stored;
      expected.params[0].data.d_int32 = 1;
      EXPECT_EQ (describe (result), describe (expected));
    }
}

TEST_F (UserdefEditor, StoredValuesAreShownWithEnoughDigits)
{
  const userdef_settings stored = stored_cubism ();
  const userdef_settings result = saved (stored, [] (const dialog_editor &e) {
    EXPECT_EQ (spin_text (argument (e, 3)), "12.5");
    // One decimal, the usual number for a range of 0 to 10, could not show 0.05, and reading the
    // text back would then change the stored value.
    EXPECT_EQ (spin_text (argument (e, 4)), "0.05");
    EXPECT_EQ (entry_text (argument (e, 5)), "BG");
  });
  EXPECT_DOUBLE_EQ (result.params[4].data.d_float, 0.05);
}

// Stored values belong to the first display only. After a detour to another procedure, 12.5 and BG
// give way to the defaults 0 and BLACK, even though the step being edited still holds them.
TEST_F (UserdefEditor, ChoosingAnotherProcedureAndBackShowsDefaults)
{
  const userdef_settings stored = stored_cubism ();
  const userdef_settings result = saved (stored, [] (const dialog_editor &e) {
    pick (e, "plug-in-sobel");
    EXPECT_EQ (pane (e).front (), "plug-in-sobel");
    pick (e, "plug-in-cubism");
    EXPECT_DOUBLE_EQ (shown (argument (e, 3)), 0.0);
    EXPECT_EQ (entry_text (argument (e, 5)), "BLACK");
  });
  EXPECT_EQ (describe (result),
             describe (step ("plug-in-cubism", { int32 (1), of_type (GIMP_PDB_IMAGE), of_type (GIMP_PDB_DRAWABLE),
                                                 float_ (0), float_ (0), int32 (0) })));
}

// Guards the ownership of string arguments: the editor, the step and copies of the step must each
// have their own text.
TEST_F (UserdefEditor, CancelAndChoosingAgainLeaveTheStepsOwnStrings)
{
  userdef_settings s = stored_slide ();
  const std::string before = describe (s);
  // Each round destroys its editor without saving. Repeating it would bring out a string of the
  // step that an earlier editor had freed or overwritten.
  for (int opening = 0; opening < 3; opening++)
    {
      const auto editor = open (s);
      pick (*editor, "plug-in-sobel");
      pick (*editor, "script-fu-slide");
      gtk_entry_set_text (GTK_ENTRY (argument (*editor, 3)), "changed, then cancelled");
    }
  EXPECT_EQ (describe (s), before);

  // Taken before the save, so that it shows whether changing s reaches a copy made earlier.
  const userdef_settings copy = s;
  {
    const auto editor = open (s);
    gtk_entry_set_text (GTK_ENTRY (argument (*editor, 3)), "Winter");
    zorv_userdef_save (editor->root (), s);
    // The second save replaces strings that the first one stored, so it must not depend on or
    // release the wrong text.
    zorv_userdef_save (editor->root (), s);
  }
  EXPECT_EQ (std::string (s.params[3].data.d_string), "Winter");
  EXPECT_EQ (describe (copy), before);
  // Compares addresses, not texts: both strings read "3", but two steps sharing one buffer would
  // free it twice.
  EXPECT_NE (s.params[4].data.d_string, copy.params[4].data.d_string);
}

struct unfit_case
{
  const char *name;
  userdef_settings stored;
};

// A stored step is taken over as a whole or not at all. One mismatch in count or type makes the
// editor show the message and the defaults for all arguments, while OK stays available to save
// them.
TEST_F (UserdefEditor, StoredArgumentsThatDoNotFitShowTheDefaults)
{
  // The procedure takes six arguments and this holds nine. The first six have the right types, so
  // the count alone makes it unfit.
  std::vector<GimpParam> more { int32 (0), of_type (GIMP_PDB_IMAGE), of_type (GIMP_PDB_DRAWABLE), float_ (5),
                                float_ (5), int32 (1), int32 (7), int32 (8), int32 (9) };
  const unfit_case cases[] = {
    { "fewer arguments", step ("plug-in-cubism", { int32 (0), of_type (GIMP_PDB_IMAGE), of_type (GIMP_PDB_DRAWABLE) }) },
    { "more arguments", step ("plug-in-cubism", more) },
    { "another type", step ("plug-in-cubism", { int32 (0), of_type (GIMP_PDB_IMAGE), of_type (GIMP_PDB_DRAWABLE),
                                                of_type (GIMP_PDB_STRING), float_ (5), int32 (1) },
                            { "five" }) },
    { "no arguments", step ("plug-in-cubism", {}) },
  };
  for (const unfit_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      const userdef_settings result = saved (c.stored, [] (const dialog_editor &e) {
        EXPECT_EQ (selected (e), "plug-in-cubism");
        EXPECT_TRUE (pane_says (e, stored_do_not_fit));
        EXPECT_DOUBLE_EQ (shown (argument (e, 3)), 0.0);
        EXPECT_TRUE (e.ok_sensitive ());
      });
      // The stored 5 and 1 must be gone completely; a result that mixed them with defaults would
      // fail here.
      EXPECT_EQ (describe (result),
                 describe (step ("plug-in-cubism", { int32 (1), of_type (GIMP_PDB_IMAGE), of_type (GIMP_PDB_DRAWABLE),
                                                     float_ (0), float_ (0), int32 (0) })));
    }
}

TEST_F (UserdefEditor, StoredValuesTheWidgetsCannotNameAreKept)
{
  // The choices are numbered 0 to 4, so 9 matches none and the combo box has no active entry,
  // which reads as -1. Saving without a choice must keep the 9 and not write -1 or 0.
  const userdef_settings fill = step ("gimp-drawable-fill", { of_type (GIMP_PDB_DRAWABLE), int32 (9) });
  EXPECT_EQ (describe (saved (fill, [] (const dialog_editor &e) { EXPECT_EQ (entry (argument (e, 1)), -1); })),
             describe (fill));

  // A toggle can only say on or off, so a stored 2 is shown as on and is saved as 1.
  const userdef_settings sobel = step ("plug-in-sobel", { int32 (1), of_type (GIMP_PDB_IMAGE),
                                                          of_type (GIMP_PDB_DRAWABLE), int32 (2), int32 (0), int32 (1) });
  const userdef_settings toggled_on = saved (sobel, [] (const dialog_editor &e) { EXPECT_TRUE (active (argument (e, 3))); });
  EXPECT_EQ (toggled_on.params[3].data.d_int32, 1);

  // 20000 lies outside the -10000 to 10000 that an INT16 without stated bounds gets, so the range
  // has to make room for the stored value or it would be cut to 10000. The byte 200 would turn
  // negative if it were read as signed.
  GimpParam wide = of_type (GIMP_PDB_INT16);
  wide.data.d_int16 = 20000;
  GimpParam byte = of_type (GIMP_PDB_INT8);
  byte.data.d_int8 = 200;
  const userdef_settings maze = step ("plug-in-maze", { int32 (1), of_type (GIMP_PDB_IMAGE), of_type (GIMP_PDB_DRAWABLE),
                                                        wide, wide, byte, byte, int32 (5), wide, wide });
  EXPECT_EQ (describe (saved (maze, [] (const dialog_editor &e) { EXPECT_DOUBLE_EQ (shown (argument (e, 3)), 20000); })),
             describe (maze));
}

// The name contains markup characters on purpose of the check below: the pane must show them
// literally, not read them as bold text or a broken entity. OK stays off until a known procedure
// is picked.
TEST_F (UserdefEditor, UnknownProcedureIsNamedAndCannotBeConfirmed)
{
  const userdef_settings stored = step ("zorv-test-<b>no&such</b>", { int32 (0) });
  const auto editor = open (stored);
  EXPECT_EQ (selected (*editor), "");
  const auto texts = pane (*editor);
  ASSERT_FALSE (texts.empty ());
  EXPECT_EQ (texts.front (), "zorv-test-<b>no&such</b>");
  EXPECT_FALSE (editor->ok_sensitive ());
  pick (*editor, "plug-in-blur");
  EXPECT_TRUE (editor->ok_sensitive ());
}

// Checks nothing by itself; it leaves a picture of the editor with text, font, colour and toggle
// widgets filled in.
TEST_F (UserdefEditor, Screenshot)
{
  const userdef_settings stored = stored_slide ();
  const auto editor = open (stored);
  settle ();
  window_script::take_screenshot ("userdef-editor.png");
}

} // namespace
