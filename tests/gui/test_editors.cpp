// The editors of resize, crop, flip and rotate, colour and sharpen and blur: each
// is built from a record, driven as a user would, saved, and the saved record is
// compared with the one expected. Values a hand-made set file may hold outside
// the widgets' lists and ranges open as an entry or a value the user sees.
#include "editor-widgets.hpp"

#include "model/steps.hpp"
#include "model/settings-fields.hpp"
#include "ui/editors/editors.hpp"

#include <gtest/gtest.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using namespace editor_widgets;

namespace {

// NaN compares false with every number, so a range check built on plain comparisons lets it
// through. The cases that store it expect the lower end of the range instead: 1.0 for a
// percentage, 0.1 for a crop term.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN ();

class Editors : public testing::Test
{
protected:
  // Runs once, before the first test of the suite, because widgets can't be built until GTK is
  // initialised, which gimp_ui_init does.
  static void
  SetUpTestSuite ()
  {
    gimp_ui_init ("zorv-editor-tests", FALSE);
    // GTK 2 leaves pictures out of buttons while this setting is off. It has to follow
    // gimp_ui_init, since the default settings object belongs to the screen GTK has opened.
    g_object_set (gtk_settings_get_default (), "gtk-button-images", TRUE, nullptr);
  }
};

// A record as the set file writes it, for the message of a failed comparison.
template <typename Settings>
std::string
written (const Settings &settings)
{
  // The variant's index is cast straight to manipulation_type below, so the alternatives of
  // manipulation_settings must stand in the same order as the enumerators. Otherwise the failure
  // message would list the values under the wrong type.
  const manipulation_settings held = settings;
  std::string text;
  for (const step_value &value : values_of (manipulation { static_cast<manipulation_type> (held.index ()), held }))
    text += " " + value.key + "=" + value.text;
  return text;
}

// The records are equal in every declared setting.
template <typename Settings>
void
expect_same (const Settings &got, const Settings &want, const char *name)
{
  // Equality of the records decides the result. The two texts serve the message, which GoogleTest
  // evaluates just when the expectation fails.
  EXPECT_TRUE (got == want) << name << "\n got: " << written (got) << "\nwant: " << written (want);
}

// One row of an editor's table: the record the editor is built from, what the
// user does, and how the saved record differs from the one it was built from.
template <typename Settings, typename Widgets> struct editor_case
{
  // Printed with a failure, because all the rows of a table run inside one test and would
  // otherwise be hard to tell apart.
  const char *name;
  Settings start;
  // Runs between building and saving. It may also hold expectations about what the widgets show
  // along the way, which the saved record can't reveal.
  std::function<void (const Widgets &)> act;
  // Applied to a copy of start, so a setting it doesn't mention is thereby expected to come back
  // unchanged. An empty function states that the whole record survives.
  std::function<void (Settings &)> change;
};

// Taking the table as a reference to an array lets the compiler deduce the record type, the widget
// type and the number of rows. The editor's two functions are passed as plain pointers, so the
// same loop serves resize, crop, flip and rotate, and colour.
template <typename Settings, typename Widgets, size_t count>
void
play (const editor_case<Settings, Widgets> (&cases)[count], GtkWidget *(*build) (const Settings &),
      void (*save) (GtkWidget *, Settings &))
{
  for (const auto &c : cases)
    {
      // Declared inside the loop, so each row gets a fresh editor and nothing a former row typed
      // or chose carries over. It must stay alive until save has read its widgets.
      shown_editor editor (build (c.start));
      const Widgets w (editor.root ());
      c.act (w);
      // The saved record begins as a copy of the stored one, as when an existing step is edited. A
      // setting that save leaves alone therefore counts as kept.
      Settings got = c.start;
      save (editor.root (), got);
      Settings want = c.start;
      c.change (want);
      expect_same (got, want, c.name);
    }
}

// Resize.

struct resize_widgets
{
  // Borrowed pointers, usable while the editor they were found in exists. Members are initialised
  // in the order declared here, and unit is found through width, so width has to stay in front of
  // unit.
  GtkWidget *percent, *px, *manualsize, *allow, *aspect, *padded, *color, *width, *height, *unit, *quality;
  GtkWidget *resolution, *res_x, *res_y;

  // Buttons are found by their label, the other widgets by type and position. The spin buttons
  // count as width 0, height 1, X resolution 2 and Y resolution 3, so inserting or moving one in
  // the editor shifts these numbers. The unit label is the fifth child, index 4, of the container
  // that holds the width.
  explicit resize_widgets (GtkWidget *root)
    : percent (button (root, "Set to a percentage of the original")), px (button (root, "Set exact size in pixel")),
      manualsize (nth_of (root, GTK_TYPE_COMBO_BOX, 0)), allow (button (root, "Allow stretching")),
      aspect (button (root, "Preserve aspect ratio")), padded (button (root, "Fill with padding")),
      color (nth_of (root, GTK_TYPE_COLOR_BUTTON, 0)), width (nth_of (root, GTK_TYPE_SPIN_BUTTON, 0)),
      height (nth_of (root, GTK_TYPE_SPIN_BUTTON, 1)), unit (children_of (gtk_widget_get_parent (width))[4]),
      quality (nth_of (root, GIMP_TYPE_INT_COMBO_BOX, 0)), resolution (button (root, "Change resolution")),
      res_x (nth_of (root, GTK_TYPE_SPIN_BUTTON, 2)), res_y (nth_of (root, GTK_TYPE_SPIN_BUTTON, 3))
  {
  }

  std::string unit_text () const { return gtk_label_get_text (GTK_LABEL (unit)); }
};

// Mode 0 is percent; 1, 2 and 3 are pixels for both dimensions, width only and height only. The
// combo box position is thus the mode less one: mode 2 opens on entry 1, and choosing entry 2
// saves mode 3. The percentages keep their defaults.
resize_settings
resize_pixels (gint32 mode, gint32 w, gint32 h)
{
  resize_settings s;
  s.resize_mode = mode;
  s.new_w_px = w;
  s.new_h_px = h;
  return s;
}

TEST_F (Editors, ResizeLayoutAndNewStep)
{
  const resize_settings defaults;
  shown_editor editor (zorv_resize_gui_new (defaults));
  const resize_widgets w (editor.root ());
  EXPECT_TRUE (GTK_IS_HBOX (editor.root ()));
  // The order of the entries matters as well as their wording, because the position chosen decides
  // the mode that is saved.
  EXPECT_EQ (entry_texts (w.manualsize), (std::vector<std::string> { "For both dimensions", "Width only",
                                                                     "Height only" }));
  const std::vector<std::string> labels = label_texts (editor.root ());
  for (const char *text : { "Width:", "Height:", "Interpolation quality", "X axis:", "Y axis:", "dpi" })
    EXPECT_NE (std::find (labels.begin (), labels.end (), text), labels.end ()) << text;

  // GIMP's five interpolations, in its order.
  GtkTreeModel *model = gtk_combo_box_get_model (GTK_COMBO_BOX (w.quality));
  // The numbers are read from the model's value column, since the integer combo box stores what an
  // entry stands for apart from its position and its label.
  std::vector<gint> values;
  GtkTreeIter iter;
  for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid;
       valid = gtk_tree_model_iter_next (model, &iter))
    {
      // Starts at -1 so that a row without a value can't pass for an interpolation. The last -1 of
      // the call below ends its list of column and pointer pairs.
      gint value = -1;
      gtk_tree_model_get (model, &iter, GIMP_INT_STORE_VALUE, &value, -1);
      values.push_back (value);
    }
  EXPECT_EQ (values, (std::vector<gint> { GIMP_INTERPOLATION_NONE, GIMP_INTERPOLATION_LINEAR,
                                          GIMP_INTERPOLATION_CUBIC, GIMP_INTERPOLATION_NOHALO,
                                          GIMP_INTERPOLATION_LOHALO }));

  // A new step: percent, 100 by 100, stretching allowed, cubic, resolution off.
  EXPECT_TRUE (active (w.percent));
  EXPECT_TRUE (active (w.allow));
  // The choice between both dimensions, width and height belongs to the pixel modes, so it is off
  // while percent is active.
  EXPECT_FALSE (sensitive (w.manualsize));
  EXPECT_EQ (w.unit_text (), "%");
  EXPECT_DOUBLE_EQ (shown (w.width), 100.0);
  EXPECT_DOUBLE_EQ (shown (w.height), 100.0);
  // The text is checked beside the number because it shows the decimals: two for percentages, none
  // for pixels and three for resolutions.
  EXPECT_EQ (spin_text (w.width), "100.00");
  EXPECT_FALSE (sensitive (w.color));
  // Preset to a number that no interpolation has, so a failed read shows up as a mismatch.
  gint interpolation = -1;
  gimp_int_combo_box_get_active (GIMP_INT_COMBO_BOX (w.quality), &interpolation);
  EXPECT_EQ (interpolation, GIMP_INTERPOLATION_CUBIC);
  EXPECT_FALSE (active (w.resolution));
  EXPECT_FALSE (sensitive (w.res_x));
  // The stored resolution is visible even though the field can't be edited until the check is
  // turned on.
  EXPECT_DOUBLE_EQ (shown (w.res_x), 72.0);
  EXPECT_EQ (spin_text (w.res_x), "72.000");
}

TEST_F (Editors, ResizeSavesWhatTheUserLeftShown)
{
  // Y is set to 96 while X keeps its default of 72. With two different numbers, the coupling case
  // can see which of them gives way.
  resize_settings with_resolution;
  with_resolution.change_res = 1;
  with_resolution.new_res_y = 96.0;
  resize_settings lohalo;
  lohalo.interpolation = GIMP_INTERPOLATION_LOHALO;
  // 17 lies beyond GIMP's five interpolations, which run from 0 to 4. Likewise, the stretch mode 7
  // below is none of the three the buttons offer, 0 to 2.
  resize_settings unknown_interpolation;
  unknown_interpolation.interpolation = 17;
  resize_settings unknown_stretch;
  unknown_stretch.stretch_mode = 7;
  // One value below and one above, in a sense: NaN has to open at the lower end, 1, and 1e9 at the
  // upper end, 40960.
  resize_settings nan_percent;
  nan_percent.new_w_pc = nan_value;
  nan_percent.new_h_pc = 1e9;

  using resize_case = editor_case<resize_settings, resize_widgets>;
  const resize_case cases[] = {
    { "a new step saved unchanged", resize_settings {}, [] (const resize_widgets &) {}, [] (resize_settings &) {} },
    { "pixels switched to percent keep the pixel pair", resize_pixels (1, 640, 480),
      [] (const resize_widgets &w) {
        EXPECT_EQ (w.unit_text (), "px");
        EXPECT_EQ (spin_text (w.width), "640");
        // The percentages and the pixels are two separate pairs in the record. Switching changes
        // which pair is shown, so 640 by 480 stays stored and the mode is the one setting that
        // differs.
        click (w.percent);
        // The remembered percentages, not a conversion of the pixels.
        EXPECT_EQ (w.unit_text (), "%");
        EXPECT_DOUBLE_EQ (shown (w.width), 100.0);
        EXPECT_DOUBLE_EQ (shown (w.height), 100.0);
      },
      [] (resize_settings &s) { s.resize_mode = 0; } },
    { "percent and back shows the pixels again", resize_pixels (1, 640, 480),
      [] (const resize_widgets &w) {
        click (w.percent);
        // Typed into the same spin button that showed 640 a moment ago. The editor has to file the
        // 50 under the percentages before the pixels return, or either pair would be overwritten
        // by the other.
        enter (w.width, "50");
        click (w.px);
        EXPECT_DOUBLE_EQ (shown (w.width), 640.0);
        EXPECT_DOUBLE_EQ (shown (w.height), 480.0);
      },
      [] (resize_settings &s) { s.new_w_pc = 50.0; } },
    { "aspect couples the percentages", resize_settings {},
      [] (const resize_widgets &w) {
        click (w.aspect);
        // The coupling works both ways: 50 typed as width moves the height to 50, then 25.5 typed
        // as height pulls the width back to 25.5. Both are saved as 25.5.
        enter (w.width, "50");
        EXPECT_DOUBLE_EQ (shown (w.height), 50.0);
        enter (w.height, "25.5");
        EXPECT_DOUBLE_EQ (shown (w.width), 25.5);
      },
      [] (resize_settings &s) {
        s.stretch_mode = 1;
        s.new_w_pc = s.new_h_pc = 25.5;
      } },
    { "pixels are never coupled", resize_pixels (1, 640, 480),
      [] (const resize_widgets &w) {
        click (w.aspect);
        // Equal percentages keep the proportions of an image, but equal pixel counts would not.
        // With 800 entered, the height therefore stays at 480 although the aspect button is
        // active.
        enter (w.width, "800");
        EXPECT_DOUBLE_EQ (shown (w.height), 480.0);
      },
      [] (resize_settings &s) {
        s.stretch_mode = 1;
        s.new_w_px = 800;
      } },
    { "aspect couples the resolutions, Y keeps its value after", with_resolution,
      [] (const resize_widgets &w) {
        EXPECT_TRUE (sensitive (w.res_x));
        EXPECT_DOUBLE_EQ (shown (w.res_y), 96.0);
        // Turning the aspect on aligns the resolutions at once, before anything is typed: Y drops
        // from 96 to X's 72.
        click (w.aspect);
        EXPECT_DOUBLE_EQ (shown (w.res_y), 72.0);
        enter (w.res_x, "300");
        EXPECT_DOUBLE_EQ (shown (w.res_y), 300.0);
        // Leaving the aspect mode ends the coupling but doesn't bring the stored 96 back. Y keeps
        // the 300 it took from X, and the 150.5 typed next reaches X alone.
        click (w.allow);
        EXPECT_DOUBLE_EQ (shown (w.res_y), 300.0);
        enter (w.res_x, "150.5");
        EXPECT_DOUBLE_EQ (shown (w.res_y), 300.0);
      },
      [] (resize_settings &s) {
        // The stretch mode is absent here because the last click returned it to stretching, the
        // mode the record started with.
        s.new_res_x = 150.5;
        s.new_res_y = 300.0;
      } },
    { "width only: height insensitive but saved", resize_pixels (1, 640, 480),
      [] (const resize_widgets &w) {
        EXPECT_TRUE (sensitive (w.manualsize));
        // Entry 1 is width only. The height of 480 can't be edited any more, but it must still
        // reach the record, so saving can't skip insensitive fields.
        choose (w.manualsize, 1);
        EXPECT_TRUE (sensitive (w.width));
        EXPECT_FALSE (sensitive (w.height));
        enter (w.width, "1024");
      },
      [] (resize_settings &s) {
        s.resize_mode = 2;
        s.new_w_px = 1024;
      } },
    { "height only: width insensitive but saved", resize_pixels (2, 640, 480),
      [] (const resize_widgets &w) {
        // Checks the reverse mapping on opening, mode 2 to entry 1, before the second entry is
        // chosen and saved as mode 3.
        EXPECT_EQ (entry (w.manualsize), 1);
        choose (w.manualsize, 2);
        EXPECT_FALSE (sensitive (w.width));
        EXPECT_TRUE (sensitive (w.height));
      },
      [] (resize_settings &s) { s.resize_mode = 3; } },
    { "a typed pixel value is saved as the spin button shows it", resize_pixels (1, 640, 480),
      [] (const resize_widgets &w) {
        // Pixels have no decimals, so 640.7 becomes 641. Cutting the fraction off would give 640,
        // a number the user never saw.
        enter (w.width, "640.7");
        EXPECT_EQ (spin_text (w.width), "641");
        // Typed but not yet taken in when OK is pressed.
        type_into (w.height, "300");
      },
      [] (resize_settings &s) {
        // The 300 arrives here just if saving first takes in the pending text of the spin button.
        // Reading the old value would write the stored 480.
        s.new_w_px = 641;
        s.new_h_px = 300;
      } },
    { "sizes stay within the ranges", resize_settings {},
      [] (const resize_widgets &w) {
        // Percentages run from 1 to 40960 and pixels from 1 to 262144, so the limits have to
        // change with the unit. Entered as percent, 0 becomes 1 and 99999 becomes 40960; entered
        // as pixels, 300000 becomes 262144.
        enter (w.width, "0");
        enter (w.height, "99999");
        EXPECT_DOUBLE_EQ (shown (w.width), 1.0);
        click (w.px);
        enter (w.width, "300000");
        EXPECT_DOUBLE_EQ (shown (w.width), 262144.0);
      },
      [] (resize_settings &s) {
        s.resize_mode = 1;
        // The limited percentages are saved too, although pixels are active by the time the editor
        // is saved.
        s.new_w_pc = 1.0;
        s.new_h_pc = 40960.0;
        s.new_w_px = 262144;
      } },
    { "the padding colour is saved in every stretch mode", resize_settings {},
      [] (const resize_widgets &w) {
        click (w.padded);
        EXPECT_TRUE (sensitive (w.color));
        // The first field of a GdkColor is the pixel value, not red. Channels have 16 bits, so
        // 65535 is full intensity.
        const GdkColor red { 0, 65535, 0, 0 };
        gtk_color_button_set_color (GTK_COLOR_BUTTON (w.color), &red);
        // The colour button holds its opacity apart from the GdkColor, which has no field for it,
        // so the two are set and saved separately.
        gtk_color_button_set_alpha (GTK_COLOR_BUTTON (w.color), 30000);
        // Returning to stretching makes the colour button insensitive, and the stretch mode ends
        // where it began. The chosen red and the alpha of 30000 must be saved all the same.
        click (w.allow);
        EXPECT_FALSE (sensitive (w.color));
      },
      [] (resize_settings &s) {
        s.padding_color.red = 65535;
        s.padding_color_alpha = 30000;
      } },
    { "fill with padding", resize_settings {}, [] (const resize_widgets &w) { click (w.padded); },
      [] (resize_settings &s) { s.stretch_mode = 2; } },
    { "a stored LoHalo opens as LoHalo", lohalo, [] (const resize_widgets &) {}, [] (resize_settings &) {} },
    { "an unknown interpolation opens as Cubic", unknown_interpolation, [] (const resize_widgets &) {},
      [] (resize_settings &s) { s.interpolation = GIMP_INTERPOLATION_CUBIC; } },
    { "an unknown stretch mode opens as stretching", unknown_stretch,
      [] (const resize_widgets &w) { EXPECT_TRUE (active (w.allow)); },
      [] (resize_settings &s) { s.stretch_mode = 0; } },
    { "percentages outside the range open at its ends", nan_percent,
      [] (const resize_widgets &w) {
        EXPECT_DOUBLE_EQ (shown (w.width), 1.0);
        EXPECT_DOUBLE_EQ (shown (w.height), 40960.0);
      },
      [] (resize_settings &s) {
        s.new_w_pc = 1.0;
        s.new_h_pc = 40960.0;
      } },
    { "resolution turned on", resize_settings {}, [] (const resize_widgets &w) {
        // The resolution fields follow this check box. Stretching is still active, so the two
        // aren't coupled, and entering 300 for Y leaves X at 72.
        click (w.resolution);
        EXPECT_TRUE (sensitive (w.res_x));
        enter (w.res_y, "300");
      },
      [] (resize_settings &s) {
        s.change_res = 1;
        s.new_res_y = 300.0;
      } },
  };
  play (cases, zorv_resize_gui_new, zorv_resize_save);
}

// Each editor keeps its widgets with itself: two of a kind open at once save
// their own values, and the first still saves after the second is gone.
TEST_F (Editors, TwoEditorsOfAKindKeepTheirOwnWidgets)
{
  // Different values, 25 and 75, make a mix-up visible: an editor reading widgets shared by its
  // kind would save the other one's number.
  resize_settings first_start, second_start;
  first_start.new_w_pc = 25.0;
  second_start.new_w_pc = 75.0;
  shown_editor first (zorv_resize_gui_new (first_start));
  resize_settings first_saved = first_start, second_saved = second_start;
  {
    // The inner block closes the second editor before the first one is saved. Pointers to the
    // latest editor's widgets, held in one common place, would by then refer to destroyed widgets.
    shown_editor second (zorv_resize_gui_new (second_start));
    zorv_resize_save (second.root (), second_saved);
  }
  zorv_resize_save (first.root (), first_saved);
  EXPECT_DOUBLE_EQ (first_saved.new_w_pc, 25.0);
  EXPECT_DOUBLE_EQ (second_saved.new_w_pc, 75.0);
}

// Every entry of GIMP's list survives a save and a new editor on the saved record.
TEST_F (Editors, ResizeKeepsEveryInterpolation)
{
  for (gint position = 0; position < 5; position++)
    {
      resize_settings s;
      {
        shown_editor editor (zorv_resize_gui_new (s));
        // The temporary resize_widgets is gone after this statement, which does no harm, as it
        // merely borrowed the combo box from the editor.
        choose (resize_widgets (editor.root ()).quality, position);
        zorv_resize_save (editor.root (), s);
      }
      // The list follows GIMP's numbering from 0 to 4, so the position chosen and the
      // interpolation saved are the same number.
      EXPECT_EQ (s.interpolation, position) << position;
      // Opened on the record just saved, after the first editor has been closed, so the entry
      // shown can come from nowhere but the record.
      shown_editor reopened (zorv_resize_gui_new (s));
      EXPECT_EQ (entry (resize_widgets (reopened.root ()).quality), position) << position;
    }
}

// Crop.

struct crop_widgets
{
  GtkWidget *by_ratio, *ratio, *ratio1, *ratio2, *manual, *width, *height, *start;

  // Positions count over the whole editor, not within one half of it. The ratio terms are spin
  // buttons 0 and 1 and the pixel sizes 2 and 3; the ratio is combo box 0 and the start position
  // 1.
  explicit crop_widgets (GtkWidget *root)
    : by_ratio (button (root, "Crop to a standard aspect ratio")), ratio (nth_of (root, GTK_TYPE_COMBO_BOX, 0)),
      ratio1 (nth_of (root, GTK_TYPE_SPIN_BUTTON, 0)), ratio2 (nth_of (root, GTK_TYPE_SPIN_BUTTON, 1)),
      manual (button (root, "Manual crop (pixel values)")), width (nth_of (root, GTK_TYPE_SPIN_BUTTON, 2)),
      height (nth_of (root, GTK_TYPE_SPIN_BUTTON, 3)), start (nth_of (root, GTK_TYPE_COMBO_BOX, 1))
  {
  }
};

TEST_F (Editors, CropLayoutAndNewStep)
{
  shown_editor editor (zorv_crop_gui_new (crop_settings {}));
  const crop_widgets w (editor.root ());
  EXPECT_TRUE (GTK_IS_VBOX (editor.root ()));
  // The position in this list is the number stored as the ratio: 0 is one-to-one and 9 the custom
  // ratio. Reordering the entries would change the meaning of records already saved.
  EXPECT_EQ (entry_texts (w.ratio), (std::vector<std::string> {
                                      "One-to-one (1:1)", "Classic 35 mm film (3:2)", "Standard VGA monitor (4:3)",
                                      "Widescreen (16:9)", "Widescreen extended (16:10)",
                                      "EU Passport portrait (7:9)", "Classic smartphone screen (2:3)",
                                      "Tall smartphone screen (40:71)", "Classic tablet screen (3:4)",
                                      "Custom ratio..." }));
  EXPECT_EQ (entry_texts (w.start), (std::vector<std::string> { "Center", "Top-left", "Top-right", "Bottom-left",
                                                                "Bottom-right" }));
  const std::vector<std::string> labels = label_texts (editor.root ());
  for (const char *text : { ":", "Width: ", "Height: ", "Start from:" })
    EXPECT_NE (std::find (labels.begin (), labels.end (), text), labels.end ()) << text;

  EXPECT_TRUE (active (w.by_ratio));
  EXPECT_EQ (entry (w.ratio), 0);
  EXPECT_TRUE (sensitive (w.ratio));
  // The terms can be edited with the custom entry alone, and the pixel sizes in manual mode alone.
  // The start position applies to both modes and stays sensitive throughout.
  EXPECT_FALSE (sensitive (w.ratio1));
  EXPECT_FALSE (sensitive (w.ratio2));
  EXPECT_FALSE (sensitive (w.width));
  EXPECT_FALSE (sensitive (w.height));
  EXPECT_TRUE (sensitive (w.start));
  // Terms have one decimal and pixel sizes none. That is why the 1.55 typed in the last case of
  // the next test is saved as 1.6.
  EXPECT_EQ (spin_text (w.ratio1), "1.0");
  EXPECT_EQ (spin_text (w.width), "640");
}

TEST_F (Editors, CropSavesEveryFieldInBothModes)
{
  // Builds a record in ratio mode. The manual switch and the pixel sizes keep their defaults; the
  // cases that need others set them on a record of their own.
  auto crop = [] (gint32 ratio, guint32 start_pos, float r1 = 1.0f, float r2 = 1.0f) {
    crop_settings s;
    s.ratio = ratio;
    s.start_pos = start_pos;
    s.custom_ratio1 = r1;
    s.custom_ratio2 = r2;
    return s;
  };
  using crop_case = editor_case<crop_settings, crop_widgets>;
  const crop_case cases[] = {
    { "a new step saved unchanged", crop_settings {}, [] (const crop_widgets &) {}, [] (crop_settings &) {} },
    { "the custom ratio is kept under a preset", crop_settings {},
      [] (const crop_widgets &w) {
        // The custom entry has to come first, since it is what makes the terms editable. Going on
        // to entry 3 locks them again but must not reset them: the record ends with ratio 3 and
        // the terms 1.5 and 2.5.
        choose (w.ratio, 9);
        EXPECT_TRUE (sensitive (w.ratio1));
        EXPECT_TRUE (sensitive (w.ratio2));
        enter (w.ratio1, "1.5");
        enter (w.ratio2, "2.5");
        choose (w.ratio, 3);
        EXPECT_FALSE (sensitive (w.ratio1));
        EXPECT_DOUBLE_EQ (shown (w.ratio1), 1.5);
      },
      [] (crop_settings &s) {
        s.ratio = 3;
        s.custom_ratio1 = 1.5f;
        s.custom_ratio2 = 2.5f;
      } },
    { "manual keeps the ratio", crop (7, 0, 3.0f, 4.0f),
      [] (const crop_widgets &w) {
        // The ratio controls are locked, yet ratio 7 and the terms 3 and 4 stay in the record, so
        // a later return to ratio mode finds them.
        click (w.manual);
        EXPECT_FALSE (sensitive (w.ratio));
        EXPECT_TRUE (sensitive (w.width));
        EXPECT_TRUE (sensitive (w.height));
        EXPECT_TRUE (sensitive (w.start));
        enter (w.width, "800");
        enter (w.height, "600");
      },
      [] (crop_settings &s) {
        s.manual = 1;
        s.new_w = 800;
        s.new_h = 600;
      } },
    { "back to ratios keeps the pixels", [] {
        // A function called on the spot, because the starting record needs two assignments inside
        // the table's initialiser.
        crop_settings s;
        s.manual = 1;
        s.new_w = 123;
        return s;
      }(),
      [] (const crop_widgets &w) {
        EXPECT_TRUE (active (w.manual));
        EXPECT_FALSE (sensitive (w.ratio));
        // Ratio mode must be active before an entry is chosen. The width of 123 isn't among the
        // expected changes, so it has to survive the switch.
        click (w.by_ratio);
        choose (w.ratio, 5);
      },
      [] (crop_settings &s) {
        s.manual = 0;
        s.ratio = 5;
      } },
    { "a start position is chosen", crop_settings {}, [] (const crop_widgets &w) { choose (w.start, 4); },
      [] (crop_settings &s) { s.start_pos = 4; } },
    { "a stored corner opens on it", crop (0, 3), [] (const crop_widgets &w) { EXPECT_EQ (entry (w.start), 3); },
      [] (crop_settings &) {} },
    { "a start position outside the list opens as the centre", crop (0, 7),
      [] (const crop_widgets &w) { EXPECT_EQ (entry_text (w.start), "Center"); },
      [] (crop_settings &s) { s.start_pos = 0; } },
    { "a ratio above the list opens as one-to-one", crop (12, 0),
      [] (const crop_widgets &w) {
        // An unknown ratio falls back to the first entry and isn't moved to the nearest one. Were
        // 12 limited to 9, it would open as the custom ratio with its terms editable.
        EXPECT_EQ (entry (w.ratio), 0);
        EXPECT_FALSE (sensitive (w.ratio1));
      },
      [] (crop_settings &s) { s.ratio = 0; } },
    { "a ratio below the list opens as one-to-one", crop (-1, 0), [] (const crop_widgets &) {},
      [] (crop_settings &s) { s.ratio = 0; } },
    { "a ratio outside the list is saved as the entry chosen", crop (42, 0),
      [] (const crop_widgets &w) { choose (w.ratio, 9); }, [] (crop_settings &s) { s.ratio = 9; } },
    { "custom terms stay within 0.1 to 100", crop (9, 0),
      [] (const crop_widgets &w) {
        // 0.01 is raised to 0.1 and 500 lowered to 100.
        enter (w.ratio1, "0.01");
        enter (w.ratio2, "500");
        EXPECT_EQ (spin_text (w.ratio1), "0.1");
      },
      [] (crop_settings &s) {
        // The record holds the terms as float while the spin button works in double, so the
        // expected numbers are written as float to compare equal.
        s.custom_ratio1 = 0.1f;
        s.custom_ratio2 = 100.0f;
      } },
    { "pixel sizes stay within 1 to 40960", [] {
        crop_settings s;
        s.manual = 1;
        return s;
      }(),
      [] (const crop_widgets &w) {
        enter (w.width, "0");
        enter (w.height, "50000");
      },
      [] (crop_settings &s) {
        s.new_w = 1;
        s.new_h = 40960;
      } },
    { "stored terms outside the range open at its ends", crop (9, 0, static_cast<float> (nan_value), 1000.0f),
      [] (const crop_widgets &w) {
        // The NaN opens as 0.1 and the 1000 as 100. Without any action by the user, those limits
        // are then what gets saved.
        EXPECT_DOUBLE_EQ (shown (w.ratio1), 0.1);
        EXPECT_DOUBLE_EQ (shown (w.ratio2), 100.0);
      },
      [] (crop_settings &s) {
        s.custom_ratio1 = 0.1f;
        s.custom_ratio2 = 100.0f;
      } },
    { "a typed term is saved as shown", crop (9, 0),
      [] (const crop_widgets &w) { type_into (w.ratio1, "1.55"); },
      [] (crop_settings &s) { s.custom_ratio1 = 1.6f; } },
  };
  play (cases, zorv_crop_gui_new, zorv_crop_save);
}

// Flip and rotate.

struct fliprotate_widgets
{
  GtkWidget *flip_h, *flip_v, *rotation;

  explicit fliprotate_widgets (GtkWidget *root)
    : flip_h (button (root, "Horizontally")), flip_v (button (root, "Vertically")),
      rotation (nth_of (root, GTK_TYPE_COMBO_BOX, 0))
  {
  }
};

// The combo box joins two settings: entry 0 means rotate is 0, and the entries after it are the
// type plus one, so type 1 shows as entry 2, 180 degrees. Turning the rotation off keeps the type.
// A type of 9 matches no entry, so it opens as None and is saved with rotate 0 and the 9
// untouched.
fliprotate_settings
fliprotate (gint32 flip_h, gint32 flip_v, gint32 rotate, gint32 rotation_type)
{
  fliprotate_settings s;
  s.flip_h = flip_h;
  s.flip_v = flip_v;
  s.rotate = rotate;
  s.rotation_type = rotation_type;
  return s;
}

TEST_F (Editors, FlipRotateSavesTheButtonsAndTheRotation)
{
  {
    // The block closes this editor before the table opens its own.
    shown_editor editor (zorv_fliprotate_gui_new (fliprotate_settings {}));
    const fliprotate_widgets w (editor.root ());
    EXPECT_TRUE (GTK_IS_TOGGLE_BUTTON (w.flip_h));
    EXPECT_NE (gtk_button_get_image (GTK_BUTTON (w.flip_h)), nullptr);
    EXPECT_EQ (gtk_button_get_image_position (GTK_BUTTON (w.flip_v)), GTK_POS_TOP);
    EXPECT_EQ (entry_texts (w.rotation), (std::vector<std::string> { "None", "90\u00b0", "180\u00b0", "270\u00b0" }));
    const std::vector<std::string> labels = label_texts (editor.root ());
    for (const char *text : { "Flip:", "Rotation:" })
      EXPECT_NE (std::find (labels.begin (), labels.end (), text), labels.end ()) << text;
  }

  // Returns a check that serves as a whole act or as the first step of a longer one. It captures
  // by copy because the three parameters are gone by the time the check runs.
  auto opens_as = [] (bool flip_h, bool flip_v, gint rotation) {
    return [=] (const fliprotate_widgets &w) {
      EXPECT_EQ (active (w.flip_h), flip_h);
      EXPECT_EQ (active (w.flip_v), flip_v);
      EXPECT_EQ (entry (w.rotation), rotation);
    };
  };
  // Replaces the whole record instead of changing single settings, so each case has to spell out
  // all four of them, those expected to stay included.
  auto saved_as = [] (fliprotate_settings want) { return [=] (fliprotate_settings &s) { s = want; }; };
  using fliprotate_case = editor_case<fliprotate_settings, fliprotate_widgets>;
  const fliprotate_case cases[] = {
    { "a new step saved unchanged", fliprotate (0, 0, 0, 0), opens_as (false, false, 0),
      saved_as (fliprotate (0, 0, 0, 0)) },
    { "180 degrees turned off keeps its type", fliprotate (0, 0, 1, 1),
      [&] (const fliprotate_widgets &w) {
        // First confirms that the stored 180 degrees is what the editor shows, so that choosing
        // None is a real change.
        opens_as (false, false, 2) (w);
        choose (w.rotation, 0);
      },
      saved_as (fliprotate (0, 0, 0, 1)) },
    { "no rotation opens as None whatever its type", fliprotate (0, 0, 0, 2), opens_as (false, false, 0),
      saved_as (fliprotate (0, 0, 0, 2)) },
    { "both flips with 270 degrees", fliprotate (0, 0, 0, 0),
      [] (const fliprotate_widgets &w) {
        click (w.flip_h);
        click (w.flip_v);
        // Entry 3 is saved as rotate 1 with type 2, beside the two flips.
        choose (w.rotation, 3);
      },
      saved_as (fliprotate (1, 1, 1, 2)) },
    { "flips released", fliprotate (1, 1, 1, 0),
      [&] (const fliprotate_widgets &w) {
        // Both flips open pressed, so one click on each releases it. The rotation isn't touched
        // and keeps rotate 1 with type 0.
        opens_as (true, true, 1) (w);
        click (w.flip_h);
        click (w.flip_v);
      },
      saved_as (fliprotate (0, 0, 1, 0)) },
    { "an unknown rotation opens as None", fliprotate (0, 1, 1, 9), opens_as (false, true, 0),
      saved_as (fliprotate (0, 1, 0, 9)) },
  };
  play (cases, zorv_fliprotate_gui_new, zorv_fliprotate_save);
}

// Colour correction.

struct color_widgets
{
  GtkWidget *brightness, *contrast, *grayscale, *levels, *curve, *chooser;

  // The sliders are told apart by position, brightness first. The other controls are found by
  // label or, for the file chooser, as the sole one looked up of its type.
  explicit color_widgets (GtkWidget *root)
    : brightness (nth_of (root, GTK_TYPE_HSCALE, 0)), contrast (nth_of (root, GTK_TYPE_HSCALE, 1)),
      grayscale (button (root, "Convert to grayscale")), levels (button (root, "Automatic color levels correction")),
      curve (button (root, "Change color curve from settings file:")),
      chooser (nth_of (root, GTK_TYPE_FILE_CHOOSER_BUTTON, 0))
  {
  }

  // An empty string stands for no file, because GTK returns a null pointer then. The name GTK
  // returns is the caller's to free, hence the copy before g_free.
  std::string chosen () const
  {
    gchar *file = gtk_file_chooser_get_filename (GTK_FILE_CHOOSER (chooser));
    std::string result = file ? file : "";
    g_free (file);
    return result;
  }
};

TEST_F (Editors, ColorSavesSlidersSwitchesAndTheCurvesFile)
{
  // Files of the source tree, joined to its path at compile time. They have to exist for the file
  // chooser to show them as chosen.
  const std::string curves = ZORV_SOURCE_DIR "/tests/fixtures/curves-gimp-2.10.curves";
  const std::string other_curves = ZORV_SOURCE_DIR "/tests/fixtures/curves-gimp-old-integer.curves";
  // An empty optional means that the step has no curves file. The path is moved into the record,
  // as the parameter is already a copy.
  auto color = [] (gint32 brightness, gint32 contrast, gint32 levels, gint32 gray, std::optional<std::string> file) {
    color_settings s;
    s.brightness = brightness;
    s.contrast = contrast;
    s.levels_auto = levels;
    s.grayscale = gray;
    s.curve_file = std::move (file);
    return s;
  };
  {
    shown_editor editor (zorv_color_gui_new (color_settings {}));
    const color_widgets w (editor.root ());
    EXPECT_TRUE (GTK_IS_VBOX (editor.root ()));
    EXPECT_EQ (label_texts (editor.root ()).front (), "Brightness");
    EXPECT_DOUBLE_EQ (gtk_adjustment_get_lower (gtk_range_get_adjustment (GTK_RANGE (w.brightness))), -127.0);
    EXPECT_DOUBLE_EQ (gtk_adjustment_get_upper (gtk_range_get_adjustment (GTK_RANGE (w.contrast))), 127.0);
    EXPECT_DOUBLE_EQ (gtk_range_get_value (GTK_RANGE (w.brightness)), 0.0);
    for (GtkWidget *check : { w.grayscale, w.levels, w.curve })
      EXPECT_FALSE (active (check));
    // The chooser depends on the curve check box, which is off when no file is stored.
    EXPECT_FALSE (sensitive (w.chooser));
    EXPECT_EQ (std::string (gtk_file_chooser_button_get_title (GTK_FILE_CHOOSER_BUTTON (w.chooser))),
               "Select GIMP Curve file");
  }

  auto saved_as = [] (color_settings want) { return [=] (color_settings &s) { s = want; }; };
  using color_case = editor_case<color_settings, color_widgets>;
  // Brightness and contrast are whole numbers from -127 to 127: a slide to 12.6 is saved as 13,
  // and a stored 300 and -300 become 127 and -127. The last case stores a path where nothing
  // exists, and saving must hand it back instead of losing it.
  const color_case cases[] = {
    { "a new step saved unchanged", color (0, 0, 0, 0, std::nullopt), [] (const color_widgets &) {},
      saved_as (color (0, 0, 0, 0, std::nullopt)) },
    { "sliders to their ends and both switches on", color (0, 0, 0, 0, std::nullopt),
      [] (const color_widgets &w) {
        slide (w.brightness, -127);
        slide (w.contrast, 127);
        click (w.grayscale);
        click (w.levels);
      },
      saved_as (color (-127, 127, 1, 1, std::nullopt)) },
    { "a slider shows and saves whole steps", color (0, 0, 0, 0, std::nullopt),
      [] (const color_widgets &w) { slide (w.brightness, 12.6); }, saved_as (color (13, 0, 0, 0, std::nullopt)) },
    { "stored values outside the range open at its ends", color (300, -300, 0, 0, std::nullopt),
      [] (const color_widgets &) {}, saved_as (color (127, -127, 0, 0, std::nullopt)) },
    { "a stored curves file opens chosen and stays", color (5, 6, 1, 0, curves),
      [&] (const color_widgets &w) {
        EXPECT_TRUE (active (w.curve));
        EXPECT_TRUE (sensitive (w.chooser));
        EXPECT_EQ (w.chosen (), curves);
      },
      saved_as (color (5, 6, 1, 0, curves)) },
    { "the check turned off drops the file the chooser still shows", color (0, 0, 0, 0, curves),
      [&] (const color_widgets &w) {
        // The check box decides, not the chooser. The file is still chosen when the record is
        // saved, yet the saved record must have none.
        click (w.curve);
        EXPECT_FALSE (sensitive (w.chooser));
        EXPECT_EQ (w.chosen (), curves);
      },
      saved_as (color (0, 0, 0, 0, std::nullopt)) },
    { "the check turned on without a file keeps none", color (0, 0, 0, 0, std::nullopt),
      [] (const color_widgets &w) { click (w.curve); }, saved_as (color (0, 0, 0, 0, std::nullopt)) },
    { "a file chosen", color (0, 0, 0, 0, std::nullopt),
      [&] (const color_widgets &w) {
        // Ticked first, because a file chosen while the check is off would not be saved.
        click (w.curve);
        gtk_file_chooser_select_filename (GTK_FILE_CHOOSER (w.chooser), other_curves.c_str ());
        // The file chooser takes in a selection asynchronously, through the main loop. Saving
        // straight away could still find no file chosen.
        settle ();
      },
      saved_as (color (0, 0, 0, 0, other_curves)) },
    { "a stored file that no longer exists is kept", color (0, 0, 0, 0, std::string ("/no/such/folder/my.curves")),
      [] (const color_widgets &) {}, saved_as (color (0, 0, 0, 0, std::string ("/no/such/folder/my.curves"))) },
  };
  play (cases, zorv_color_gui_new, zorv_color_save);
}

// Sharpen and blur.

TEST_F (Editors, SharpBlurSliderFromSharpenToBlur)
{
  {
    shown_editor editor (zorv_sharpblur_gui_new (sharpblur_settings {}));
    GtkWidget *row = children_of (editor.root ()).front ();
    const auto parts = children_of (row);
    // An assertion rather than an expectation: with fewer than three parts the indexing below
    // would read past the end of the vector.
    ASSERT_EQ (parts.size (), 3u);
    EXPECT_STREQ (gtk_label_get_text (GTK_LABEL (parts[0])), "More sharpen");
    EXPECT_TRUE (GTK_IS_HSCALE (parts[1]));
    EXPECT_STREQ (gtk_label_get_text (GTK_LABEL (parts[2])), "More blurred");
    GtkAdjustment *range = gtk_range_get_adjustment (GTK_RANGE (parts[1]));
    // One slider covers both directions. Negative amounts sharpen, positive ones blur, and 0 in
    // the middle does neither.
    EXPECT_DOUBLE_EQ (gtk_adjustment_get_lower (range), -100.0);
    EXPECT_DOUBLE_EQ (gtk_adjustment_get_upper (range), 100.0);
    EXPECT_DOUBLE_EQ (gtk_adjustment_get_value (range), 0.0);
  }

  struct sharpblur_case
  {
    const char *name;
    // The starting amounts 10 and -5 differ from the wanted results, so those cases fail if saving
    // leaves the record as it was.
    gint32 start;
    // A double, since a slider can be moved to places between or beyond the whole amounts that are
    // saved.
    double slid_to;
    gint32 want;
  };
  // 250 is held at the right end and saved as 100, while -33.4 is rounded to the nearest whole
  // amount, -33.
  const sharpblur_case cases[] = {
    { "the middle saves nothing", 0, 0.0, 0 },
    { "the left end sharpens most", 0, -100.0, -100 },
    { "the right end blurs most", 10, 100.0, 100 },
    { "beyond the right end", -5, 250.0, 100 },
    { "between whole steps", 0, -33.4, -33 },
  };
  for (const auto &c : cases)
    {
      sharpblur_settings s;
      s.amount = c.start;
      shown_editor editor (zorv_sharpblur_gui_new (s));
      slide (nth_of (editor.root (), GTK_TYPE_HSCALE, 0), c.slid_to);
      zorv_sharpblur_save (editor.root (), s);
      EXPECT_EQ (s.amount, c.want) << c.name;
    }

  // A stored amount outside the range opens at its end.
  sharpblur_settings s;
  // Nothing is moved here: building the editor alone has to bring -400 to -100, and saving writes
  // that number back.
  s.amount = -400;
  shown_editor editor (zorv_sharpblur_gui_new (s));
  zorv_sharpblur_save (editor.root (), s);
  EXPECT_EQ (s.amount, -100);
}

} // namespace
