// The watermark editor: text or image mode with their groups, the image chooser
// with its filters, the adaptive size, the limits of the text, opacity and
// distance, and the nine position buttons; what it saves for each change.
#include "editor-dialog.hpp"
#include "window-script.hpp"

#include "model/settings-fields.hpp"
#include "ui/editors/editors.hpp"
#include "util/strings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace editor_widgets;

namespace {

// The record as the set file writes it, for the message of a failed comparison.
std::string
describe (const watermark_settings &s)
{
  std::string text;
  // values_of takes a whole manipulation, so the record is wrapped in a temporary one tagged as a
  // watermark. Each value adds " key=value", so a failed comparison prints the two records as two
  // lines that can be read against each other.
  for (const step_value &value : values_of (manipulation { MANIP_WATERMARK, s }))
    text += " " + value.key + "=" + value.text;
  return text;
}

// The path the chooser holds, or "" when it has none, so that tests can compare it as a plain
// string.
std::string
chooser_file (GtkWidget *chooser)
{
  // GTK hands over a newly allocated string here; the holder frees it after the result has been
  // copied.
  const gchar_ptr file (gtk_file_chooser_get_filename (GTK_FILE_CHOOSER (chooser)));
  return file ? file.get () : "";
}

std::string
font_of (GtkWidget *button)
{
  // The name belongs to the button and must not be freed; returning a std::string copies it.
  return gtk_font_button_get_font_name (GTK_FONT_BUTTON (button));
}

// The editor over a record; save gives the record after OK.
class WatermarkEditor : public testing::Test
{
protected:
  std::unique_ptr<dialog_editor> open (const watermark_settings &s)
  {
    // The lambda holds s by reference, so the record has to outlive the call. The tests declare it
    // before the editor and later pass the same record to zorv_watermark_save.
    return std::make_unique<dialog_editor> ([&s] (GtkWidget *) { return zorv_watermark_gui_new (s); });
  }
};

TEST_F (WatermarkEditor, NewStepOpensWithItsDefaultsAndSavesThemUnchanged)
{
  // This record is never opened in an editor; it is the reference that the saved one must still
  // equal.
  const watermark_settings fresh;
  watermark_settings s;
  const auto editor = open (s);
  EXPECT_TRUE (active (editor->widget ("radio_text")));
  EXPECT_FALSE (active (editor->widget ("radio_image")));
  EXPECT_TRUE (sensitive (editor->widget ("vbox_text")));
  EXPECT_FALSE (sensitive (editor->widget ("vbox_image")));
  // This reads the widget's own flag, which does not depend on its parents. The adaptive size
  // cases below need that: they expect the flag to be set while text mode still has vbox_image
  // insensitive.
  EXPECT_FALSE (gtk_widget_get_sensitive (editor->widget ("hbox_image_size")));
  EXPECT_TRUE (sensitive (editor->widget ("radio_image")));
  EXPECT_EQ (std::string (gtk_entry_get_text (GTK_ENTRY (editor->widget ("entry_text")))), "");
  EXPECT_EQ (font_of (editor->widget ("chooser_font")), "Sans 16px");
  EXPECT_EQ (chooser_file (editor->widget ("chooser_image")), "");
  EXPECT_FALSE (active (editor->widget ("check_image_adaptsize")));
  EXPECT_DOUBLE_EQ (shown (editor->widget ("spin_image_sizepercent")), 25.0);
  EXPECT_EQ (entry_text (editor->widget ("combo_image_sizemode")), "Width");
  EXPECT_DOUBLE_EQ (gtk_range_get_value (GTK_RANGE (editor->widget ("scale_opacity"))), 100.0);
  EXPECT_DOUBLE_EQ (shown (editor->widget ("spin_edge")), 0.0);
  // Exactly one button may be pressed, and for a new step it is number 8, the bottom right one.
  for (int position = 0; position < 9; position++)
    EXPECT_EQ (active (editor->widget ("position-" + std::to_string (position))), position == 8) << position;

  // Saving without any edit must not alter a field, for instance by rounding a number or by
  // storing a value for the image that was never chosen.
  zorv_watermark_save (editor->root (), s);
  EXPECT_TRUE (s == fresh) << describe (s) << "\n" << describe (fresh);
}

TEST_F (WatermarkEditor, PositionButtonsShowTheirIconsAndTooltipsOnTheGrid)
{
  // The order is row by row, so the index is also the position number: 3 is the first button of
  // the second row, "Center-left".
  const char *const tooltips[] = { "Top-left",    "Top-center", "Top-right",     "Center-left", "Center",
                                   "Center-right", "Bottom-left", "Bottom-center", "Bottom-right" };
  watermark_settings s;
  const auto editor = open (s);
  for (int position = 0; position < 9; position++)
    {
      GtkWidget *button = editor->widget ("position-" + std::to_string (position));
      EXPECT_EQ (window_script::tooltip_of (button), tooltips[position]) << position;
      // With the mode off, the toggle is drawn as a plain button, without a check or radio
      // indicator beside the icon.
      EXPECT_FALSE (gtk_toggle_button_get_mode (GTK_TOGGLE_BUTTON (button))) << position;
      GtkWidget *image = gtk_bin_get_child (GTK_BIN (button));
      // An assertion, because the pixbuf calls below need a real image; going on with another
      // child would only add misleading errors.
      ASSERT_TRUE (GTK_IS_IMAGE (image)) << position;
      GdkPixbuf *icon = gtk_image_get_pixbuf (GTK_IMAGE (image));
      EXPECT_EQ (gdk_pixbuf_get_width (icon), 20);
      EXPECT_EQ (gdk_pixbuf_get_height (icon), 20);
      guint left = 0, right = 0, top = 0, bottom = 0;
      // The cell is stored as child properties of the parent container, not of the button. The
      // list of names has to end with nullptr.
      gtk_container_child_get (GTK_CONTAINER (gtk_widget_get_parent (button)), button, "left-attach", &left,
                               "right-attach", &right, "top-attach", &top, "bottom-attach", &bottom, nullptr);
      // Column and row follow from the number: position 5 gives 5 % 3 = 2 and 5 / 3 = 1, the last
      // column of the middle row.
      EXPECT_EQ (left, guint (position % 3)) << position;
      EXPECT_EQ (top, guint (position / 3)) << position;
      EXPECT_EQ (right - left, 1u);
      EXPECT_EQ (bottom - top, 1u);
    }
}

TEST_F (WatermarkEditor, ImageChooserOffersTheFiltersInOrder)
{
  watermark_settings s;
  const auto editor = open (s);
  std::vector<std::string> names;
  GSList *filters = gtk_file_chooser_list_filters (GTK_FILE_CHOOSER (editor->widget ("chooser_image")));
  for (GSList *item = filters; item; item = item->next)
    names.push_back (gtk_file_filter_get_name (GTK_FILE_FILTER (item->data)));
  // Only the list itself belongs to the caller; the filters stay with the chooser. The names were
  // copied above.
  g_slist_free (filters);
  EXPECT_EQ (names, (std::vector<std::string> { "All supported types", "Bitmap (*.bmp)", "JPEG (*.jpg, *.jpeg, *jpe)",
                                                "GIF (*.gif)", "PNG (*.png)", "TIFF (*tif, *.tiff)" }));
}

// One row of the table in EditsReachTheRecord: a starting record, the edits made in the editor and
// the difference they must make.
struct edit_case
{
  const char *name;
  // Called twice per case, on the record to be edited and on the expected one, so it must give the
  // same result each time.
  std::function<void (watermark_settings &)> stored;  // the record before the editor opens
  std::function<void (const dialog_editor &)> act;    // what the user does, and checks of what is shown
  std::function<void (watermark_settings &)> expect;  // the record expected after OK, from the stored one
};

TEST_F (WatermarkEditor, EditsReachTheRecord)
{
  // Two separate files, so that a replaced path can be told from a kept one. The cases capture
  // these paths by reference.
  const std::string image = window_script::make_image (window_script::work_dir () + "/mark.png", 8, 8);
  const std::string other = window_script::make_image (window_script::work_dir () + "/other.png", 8, 8);
  const std::string long_text (80, 'w');
  auto set_text = [] (const dialog_editor &e, const std::string &text) {
    gtk_entry_set_text (GTK_ENTRY (e.widget ("entry_text")), text.c_str ());
  };
  auto choose_file = [] (const dialog_editor &e, const std::string &path) {
    gtk_file_chooser_set_filename (GTK_FILE_CHOOSER (e.widget ("chooser_image")), path.c_str ());
    // The chooser takes up a new file through the main loop, so this comes before anything reads
    // or saves it.
    settle ();
  };

  const edit_case cases[] = {
    { "typed text and a font and colour", [] (watermark_settings &) {},
      [&] (const dialog_editor &e) {
        set_text (e, "(c) Zorv");
        gtk_font_button_set_font_name (GTK_FONT_BUTTON (e.widget ("chooser_font")), "Serif Bold 20px");
        // The first member is the pixel value, followed by red, green and blue with 16 bits each;
        // 65535 is full red.
        const GdkColor red { 0, 65535, 0, 0 };
        gtk_color_button_set_color (GTK_COLOR_BUTTON (e.widget ("chooser_color")), &red);
      },
      [] (watermark_settings &s) {
        s.text = "(c) Zorv";
        // Pango returns a new description, and reset passes its ownership to the record.
        s.font.reset (pango_font_description_from_string ("Serif Bold 20px"));
        s.color.red = 65535;
      } },
    { "image mode switches the groups and keeps the typed text",
      [] (watermark_settings &) {},
      [&] (const dialog_editor &e) {
        set_text (e, "kept");
        click (e.widget ("radio_image"));
        EXPECT_FALSE (sensitive (e.widget ("vbox_text")));
        EXPECT_TRUE (sensitive (e.widget ("vbox_image")));
        EXPECT_TRUE (sensitive (e.widget ("radio_text")));
        choose_file (e, image);
      },
      [&] (watermark_settings &s) {
        // Mode 0 is the image mode. The text is expected too, since switching modes must not
        // discard what the hidden choice held.
        s.mode = 0;
        s.text = "kept";
        s.image_file = image;
      } },
    { "a stored image is shown and a new one replaces it",
      [&] (watermark_settings &s) { s.mode = 0; s.image_file = image; },
      [&] (const dialog_editor &e) {
        EXPECT_TRUE (active (e.widget ("radio_image")));
        EXPECT_EQ (chooser_file (e.widget ("chooser_image")), image);
        choose_file (e, other);
      },
      [&] (watermark_settings &s) { s.image_file = other; } },
    { "an image once chosen is kept when the chooser has none",
      [&] (watermark_settings &s) { s.mode = 0; s.image_file = image; },
      [] (const dialog_editor &e) {
        // This leaves the chooser without a file. The expected record is unchanged, so saving must
        // keep the stored path and not overwrite it with "".
        gtk_file_chooser_unselect_all (GTK_FILE_CHOOSER (e.widget ("chooser_image")));
        settle ();
      },
      [] (watermark_settings &) {} },
    { "adaptive size by width", [] (watermark_settings &) {},
      [] (const dialog_editor &e) {
        click (e.widget ("check_image_adaptsize"));
        EXPECT_TRUE (gtk_widget_get_sensitive (e.widget ("hbox_image_size")));
        enter (e.widget ("spin_image_sizepercent"), "40.5");
      },
      [] (watermark_settings &s) {
        // The mode combines the check and the list: 0 when the check is off, otherwise the list
        // index plus one, so Width (0) gives 1 and Height (1) gives 2.
        s.image_sizemode = 1;
        s.image_size_percent = 40.5f;
      } },
    { "adaptive size by height", [] (watermark_settings &) {},
      [] (const dialog_editor &e) {
        click (e.widget ("check_image_adaptsize"));
        choose (e.widget ("combo_image_sizemode"), 1);
      },
      [] (watermark_settings &s) { s.image_sizemode = 2; } },
    { "a stored height mode shows the check and Height",
      [] (watermark_settings &s) { s.image_sizemode = 2; s.image_size_percent = 12.5f; },
      [] (const dialog_editor &e) {
        EXPECT_TRUE (active (e.widget ("check_image_adaptsize")));
        EXPECT_TRUE (gtk_widget_get_sensitive (e.widget ("hbox_image_size")));
        EXPECT_EQ (entry_text (e.widget ("combo_image_sizemode")), "Height");
        EXPECT_DOUBLE_EQ (shown (e.widget ("spin_image_sizepercent")), 12.5);
      },
      [] (watermark_settings &) {} },
    { "adaptive size off saves mode 0 and still the percent",
      [] (watermark_settings &s) { s.image_sizemode = 1; },
      [] (const dialog_editor &e) {
        // The percent is entered first, while the stored mode 1 still has the size box enabled;
        // the click then turns the check off.
        enter (e.widget ("spin_image_sizepercent"), "60");
        click (e.widget ("check_image_adaptsize"));
        EXPECT_FALSE (gtk_widget_get_sensitive (e.widget ("hbox_image_size")));
      },
      [] (watermark_settings &s) {
        s.image_sizemode = 0;
        s.image_size_percent = 60.0f;
      } },
    { "the percent stays within 0.1 and 100", [] (watermark_settings &) {},
      [] (const dialog_editor &e) { enter (e.widget ("spin_image_sizepercent"), "0"); },
      [] (watermark_settings &s) { s.image_size_percent = 0.1f; } },
    { "the text holds at most 50 characters", [] (watermark_settings &) {},
      [&] (const dialog_editor &e) { set_text (e, std::string (60, 'x')); },
      [] (watermark_settings &s) { s.text = std::string (50, 'x'); } },
    { "a longer stored text is shown and kept whole",
      [&] (watermark_settings &s) { s.text = long_text; },
      [&] (const dialog_editor &e) {
        // All 80 characters must appear, although the case above has 60 newly set ones cut to 50:
        // the limit applies to edits, not to what is already stored.
        EXPECT_EQ (std::string (gtk_entry_get_text (GTK_ENTRY (e.widget ("entry_text")))), long_text);
      },
      [] (watermark_settings &) {} },
    { "opacity cannot go below 1", [] (watermark_settings &) {},
      [] (const dialog_editor &e) { slide (e.widget ("scale_opacity"), 0.0); },
      [] (watermark_settings &s) { s.opacity = 1.0f; } },
    { "opacity and distance", [] (watermark_settings &) {},
      [] (const dialog_editor &e) {
        slide (e.widget ("scale_opacity"), 35.0);
        enter (e.widget ("spin_edge"), "12");
      },
      [] (watermark_settings &s) {
        s.opacity = 35.0f;
        s.edge_distance = 12;
      } },
    { "the distance cannot be negative", [] (watermark_settings &s) { s.edge_distance = 5; },
      [] (const dialog_editor &e) { enter (e.widget ("spin_edge"), "-3"); },
      [] (watermark_settings &s) { s.edge_distance = 0; } },
    { "a stored position shows its button", [] (watermark_settings &s) { s.position = 3; },
      [] (const dialog_editor &e) {
        for (int position = 0; position < 9; position++)
          EXPECT_EQ (active (e.widget ("position-" + std::to_string (position))), position == 3) << position;
      },
      [] (watermark_settings &) {} },
  };
  for (const edit_case &c : cases)
    {
      // Names the case in every failure inside the loop body, including those raised by the checks
      // within act.
      SCOPED_TRACE (c.name);
      watermark_settings s;
      c.stored (s);
      watermark_settings expected;
      // The expected record is built on its own from the same start, before the editor opens, so
      // nothing the editor does can leak into it.
      c.stored (expected);
      c.expect (expected);
      {
        // The inner block destroys the editor before the comparison, so the saved record has to
        // stand without the widgets it was read from.
        const auto editor = open (s);
        c.act (*editor);
        zorv_watermark_save (editor->root (), s);
      }
      EXPECT_TRUE (s == expected) << describe (s) << "\n" << describe (expected);
    }
}

TEST_F (WatermarkEditor, EachPositionButtonSavesItsPosition)
{
  for (int position = 0; position < 9; position++)
    {
      // A new record and editor each round, so every click starts from the default position 8. In
      // the last round the clicked button is already pressed and must stay so.
      watermark_settings s;
      const auto editor = open (s);
      click (editor->widget ("position-" + std::to_string (position)));
      // Checks all nine buttons, since pressing one has to release the one pressed before.
      for (int other = 0; other < 9; other++)
        EXPECT_EQ (active (editor->widget ("position-" + std::to_string (other))), other == position);
      zorv_watermark_save (editor->root (), s);
      EXPECT_EQ (s.position, position);
    }
}

TEST_F (WatermarkEditor, Screenshot)
{
  watermark_settings s;
  s.text = "(c) Zorv";
  const auto editor = open (s);
  // Lets the window get drawn first, as the picture is taken of the whole screen. Nothing is
  // compared; the test fails only when opening the editor or taking the picture does.
  settle ();
  window_script::take_screenshot ("watermark-editor.png");
}

} // namespace
