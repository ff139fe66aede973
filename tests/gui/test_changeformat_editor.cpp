// The change-format editor: the seven formats, the parameter area rebuilt on
// every change from the stored record or the editor's defaults, the advanced
// parameters with the window height they set, and what it saves for each format.
#include "editor-dialog.hpp"
#include "window-script.hpp"

#include "ui/editors/editors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>

using namespace editor_widgets;

namespace {

// Turns the record held in the params variant into text, so that two settings can be compared as
// strings and a failed test shows every field by name. std::visit needs an overload for each
// alternative of the variant: a new record type won't compile here until it gets its own.
struct describer
{
  // A reference, so the text lands in the stream that describe reads after the visit.
  std::ostringstream &out;
  void operator() (const std::monostate &) const { out << "none"; }
  void operator() (const gif_params &p) const { out << "gif interlace=" << p.interlace; }
  void operator() (const jpeg_params &p) const
  {
    // An absent comment prints as [none] and an empty one as [], so the two stay distinct. The
    // brackets also show where a comment with line breaks begins and ends.
    out << "jpeg quality=" << p.quality << " smoothing=" << p.smoothing << " entropy=" << p.entropy
        << " progressive=" << p.progressive << " comment=[" << p.comment.value_or ("none")
        << "] subsampling=" << p.subsampling << " baseline=" << p.baseline << " markers=" << p.markers
        << " dct=" << p.dct;
  }
  void operator() (const png_params &p) const
  {
    out << "png interlace=" << p.interlace << " compression=" << p.compression << " bgc=" << p.savebgc
        << " gamma=" << p.savegamma << " off=" << p.saveoff << " phys=" << p.savephys << " time=" << p.savetime
        << " comm=" << p.savecomm << " trans=" << p.savetrans;
  }
  void operator() (const tga_params &p) const { out << "tga rle=" << p.rle << " origin=" << p.origin; }
  void operator() (const tiff_params &p) const { out << "tiff compression=" << p.compression; }
  void operator() (const webp_params &p) const
  {
    out << "webp preset=" << p.preset << " lossless=" << p.lossless << " quality=" << p.quality
        << " alpha=" << p.alpha_quality;
  }
  void operator() (const avif_params &p) const { out << "avif quality=" << p.quality << " lossless=" << p.lossless; }
  void operator() (const heif_params &p) const { out << "heif quality=" << p.quality << " lossless=" << p.lossless; }
};

// Floats go through the stream's default six significant digits, so tiny rounding differences from
// the sliders don't count. The metadata choice isn't part of the text; a test of its own compares
// it.
std::string
describe (const changeformat_settings &s)
{
  std::ostringstream out;
  out << "format=" << s.format << " ";
  std::visit (describer { out }, s.params);
  return out.str ();
}

// Builds settings from a format and a record without checking that they belong together, which
// lets a case pair FORMAT_JPEG with a PNG record. The other fields, such as strip_metadata, keep
// their defaults.
changeformat_settings
stored (gint32 format, format_params params)
{
  changeformat_settings s;
  s.format = format;
  s.params = std::move (params);
  return s;
}

// The record of a format that the editor shows when the step holds another one.
jpeg_params
jpeg_editor_defaults ()
{
  // A new jpeg_params is what a new step holds, with baseline on. The editor's own defaults differ
  // from it in this one field, so a test can tell which of the two was shown.
  jpeg_params p;
  p.baseline = 0;
  return p;
}

std::string
comment_text (const dialog_editor &e)
{
  GtkTextBuffer *buffer = gtk_text_view_get_buffer (GTK_TEXT_VIEW (e.widget ("view_comment")));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds (buffer, &start, &end);
  // GTK hands over a newly allocated string, so it is copied into the result and then freed. TRUE
  // keeps hidden characters in the text as well.
  gchar *text = gtk_text_buffer_get_text (buffer, &start, &end, TRUE);
  std::string result = text;
  g_free (text);
  return result;
}

// Reads any slider of the editor by its widget name. The name is looked up at each call, so it
// still works after a change of format has rebuilt the area.
double
value_of (const dialog_editor &e, const char *name)
{
  return gtk_range_get_value (GTK_RANGE (e.widget (name)));
}

// The expander's arrow turns in steps of 50 ms.
void
settle_animations ()
{
  // One settle sleeps five times 10 ms, so ten of them give the arrow at least 500 ms, or ten of
  // its steps.
  for (int i = 0; i < 10; i++)
    settle ();
}

class ChangeFormatEditor : public testing::Test
{
protected:
  // The caller owns the dialog, which is destroyed with the pointer. The tests declare the
  // settings before the editor, so the settings outlive it.
  std::unique_ptr<dialog_editor> open (const changeformat_settings &s)
  {
    // The lambda may capture s by reference because the dialog_editor constructor calls it before
    // returning and doesn't keep it.
    return std::make_unique<dialog_editor> (
      [&s] (GtkWidget *window) { return zorv_changeformat_gui_new (s, window); });
  }
};

TEST_F (ChangeFormatEditor, ListsTheSevenFormatsAndShowsTheStoredOne)
{
  const changeformat_settings s = stored (FORMAT_TGA, tga_params { 1, 1 });
  const auto editor = open (s);
  EXPECT_EQ (entry_texts (editor->widget ("combo_format")),
             (std::vector<std::string> { "Bitmap (.bmp)", "Gif (.gif)", "Icon (.ico)", "Jpeg (.jpeg)",
                                         "Portable Network Graphics (.png)", "Targa (.tga)",
                                         "Tagged Image File Format (.tiff)", "WebP (.webp)",
                                         "AV1 Image File Format (.avif)",
                                         "High Efficiency Image File Format (.heif)", "JPEG XL (.jxl)" }));
  // The position in the list is compared directly with the format constant, so the entries must
  // stay in the order of the constants: Targa is the sixth entry and FORMAT_TGA has to be 5.
  EXPECT_EQ (entry (editor->widget ("combo_format")), FORMAT_TGA);
  EXPECT_TRUE (active (editor->widget ("check_rle")));
  EXPECT_EQ (entry_text (editor->widget ("combo_origin")), "Bottom-left");
}

TEST_F (ChangeFormatEditor, NewStepShowsTheRecordsJpegValuesAgainAfterAnotherFormat)
{
  // Default settings stand for a new step: JPEG at quality 85 with baseline on.
  const changeformat_settings s;
  const auto editor = open (s);
  // The first pass checks the area as first built, the second the area rebuilt after going to PNG
  // and back. Baseline tells the sources apart: it is on in the record and off in the editor's
  // defaults.
  for (int pass = 0; pass < 2; pass++)
    {
      SCOPED_TRACE (pass);
      EXPECT_EQ (entry (editor->widget ("combo_format")), FORMAT_JPEG);
      EXPECT_DOUBLE_EQ (value_of (*editor, "scale_quality"), 85.0);
      EXPECT_TRUE (active (editor->widget ("check_entrophy")));
      EXPECT_TRUE (active (editor->widget ("check_baseline")));
      EXPECT_FALSE (active (editor->widget ("check_progressive")));
      EXPECT_EQ (entry (editor->widget ("combo_subsampling")), 2);
      EXPECT_EQ (entry_text (editor->widget ("combo_dct")), "Fast integer");
      choose (editor->widget ("combo_format"), FORMAT_PNG);
      choose (editor->widget ("combo_format"), FORMAT_JPEG);
    }
}

TEST_F (ChangeFormatEditor, AnotherFormatShowsTheEditorDefaults)
{
  // Interlace 1 and compression 3 differ from what a new PNG record holds, so finding them again
  // after the detour through JPEG shows that they came from the stored record.
  const changeformat_settings s = stored (FORMAT_PNG, png_params { 1, 3, 0, 1, 1, 0, 0, 0, 0 });
  const auto editor = open (s);
  EXPECT_TRUE (active (editor->widget ("check_interlace")));
  EXPECT_DOUBLE_EQ (value_of (*editor, "scale_compression"), 3.0);
  choose (editor->widget ("combo_format"), FORMAT_JPEG);
  EXPECT_DOUBLE_EQ (value_of (*editor, "scale_quality"), 85.0);
  EXPECT_TRUE (active (editor->widget ("check_entrophy")));
  // Off, although a new jpeg_params has it on: the step holds a PNG record, so the JPEG area
  // starts from the editor's defaults.
  EXPECT_FALSE (active (editor->widget ("check_baseline")));
  EXPECT_EQ (entry_text (editor->widget ("combo_subsampling")), "1x1, 1x1, 1x1 (Quality)");
  EXPECT_EQ (entry_text (editor->widget ("combo_dct")), "Fast integer");
  choose (editor->widget ("combo_format"), FORMAT_PNG);
  EXPECT_TRUE (active (editor->widget ("check_interlace")));
  EXPECT_DOUBLE_EQ (value_of (*editor, "scale_compression"), 3.0);
}

// One round through the editor: open it with stored, switch to chosen if another format is shown,
// run act, save, and compare the result with expected. act may also check what the editor shows
// before it changes anything.
struct save_case
{
  const char *name;
  changeformat_settings stored;
  gint32 chosen;
  std::function<void (const dialog_editor &)> act;
  changeformat_settings expected;
};

TEST_F (ChangeFormatEditor, SavesTheShownFormatAndItsArea)
{
  jpeg_params edited_jpeg = jpeg_editor_defaults ();
  edited_jpeg.quality = 60.0f;
  edited_jpeg.smoothing = 0.25f;
  edited_jpeg.entropy = 0;
  edited_jpeg.progressive = 1;
  // The case that uses this record starts from a new step, where baseline is already on, and
  // doesn't click it. The editor defaults have it off, so it is set here.
  edited_jpeg.baseline = 1;
  edited_jpeg.comment = std::string ("two\nlines");
  edited_jpeg.markers = 12;
  edited_jpeg.subsampling = 1;
  edited_jpeg.dct = 2;

  const save_case cases[] = {
    { "BMP has no parameters", changeformat_settings {}, FORMAT_BMP,
      [] (const dialog_editor &e) {
        const auto texts = label_texts (e.widget ("frame_params"));
        // Exactly one such label: the JPEG area must be gone and the message must not have been
        // added twice.
        EXPECT_EQ (std::count (texts.begin (), texts.end (), "This format has no params"), 1);
      },
      stored (FORMAT_BMP, std::monostate {}) },
    { "ICO has no parameters", changeformat_settings {}, FORMAT_ICO, [] (const dialog_editor &) {},
      stored (FORMAT_ICO, std::monostate {}) },
    { "GIF interlaced", changeformat_settings {}, FORMAT_GIF,
      [] (const dialog_editor &e) { click (e.widget ("check_interlace")); }, stored (FORMAT_GIF, gif_params { 1 }) },
    { "JPEG from another format starts at the editor defaults", stored (FORMAT_GIF, gif_params { 1 }), FORMAT_JPEG,
      [] (const dialog_editor &) {}, stored (FORMAT_JPEG, jpeg_editor_defaults ()) },
    { "JPEG unchanged keeps the new step's values", changeformat_settings {}, FORMAT_JPEG,
      [] (const dialog_editor &) {}, changeformat_settings {} },
    { "every JPEG field, with a comment on two lines", changeformat_settings {}, FORMAT_JPEG,
      [] (const dialog_editor &e) {
        slide (e.widget ("scale_quality"), 60.0);
        slide (e.widget ("scale_smoothing"), 0.25);
        // A click inverts the current state, so the result depends on the start: entropy goes from
        // 1 to 0, progressive on the next line from 0 to 1.
        click (e.widget ("check_entrophy"));
        click (e.widget ("check_progressive"));
        GtkTextBuffer *buffer = gtk_text_view_get_buffer (GTK_TEXT_VIEW (e.widget ("view_comment")));
        gtk_text_buffer_set_text (buffer, "two\nlines", -1);
        // enter also makes the spin button take the text in; typing alone would leave the old
        // value in place.
        enter (e.widget ("spin_markers"), "12");
        choose (e.widget ("combo_subsampling"), 1);
        choose (e.widget ("combo_dct"), 2);
      },
      stored (FORMAT_JPEG, edited_jpeg) },
    { "a stored comment is shown with its line breaks",
      [] {
        // The lambda is called on the spot, which allows a record with a single changed field
        // inside the table's initializer.
        jpeg_params p;
        p.comment = std::string ("first\nsecond");
        return stored (FORMAT_JPEG, p);
      }(),
      FORMAT_JPEG, [] (const dialog_editor &e) { EXPECT_EQ (comment_text (e), "first\nsecond"); },
      [] {
        jpeg_params p;
        p.comment = std::string ("first\nsecond");
        return stored (FORMAT_JPEG, p);
      }() },
    { "markers stop at 64", changeformat_settings {}, FORMAT_JPEG,
      [] (const dialog_editor &e) { enter (e.widget ("spin_markers"), "100"); },
      [] {
        jpeg_params p;
        p.markers = 64;
        return stored (FORMAT_JPEG, p);
      }() },
    { "PNG from another format starts at the editor defaults", changeformat_settings {}, FORMAT_PNG,
      [] (const dialog_editor &) {}, stored (FORMAT_PNG, png_params {}) },
    { "every PNG field", changeformat_settings {}, FORMAT_PNG,
      [] (const dialog_editor &e) {
        click (e.widget ("check_interlace"));
        slide (e.widget ("scale_compression"), 4.0);
        for (const char *name : { "check_savebgc", "check_savegamma", "check_saveoff", "check_savephys",
                                  "check_savetime", "check_savecomm", "check_savetrans" })
          click (e.widget (name));
      },
      stored (FORMAT_PNG, png_params { 1, 4, 0, 1, 1, 0, 0, 0, 0 }) },
    { "TGA", changeformat_settings {}, FORMAT_TGA,
      [] (const dialog_editor &e) {
        EXPECT_EQ (entry_texts (e.widget ("combo_origin")), (std::vector<std::string> { "Top-left", "Bottom-left" }));
        click (e.widget ("check_rle"));
        choose (e.widget ("combo_origin"), 1);
      },
      stored (FORMAT_TGA, tga_params { 1, 1 }) },
    { "TIFF", changeformat_settings {}, FORMAT_TIFF,
      [] (const dialog_editor &e) {
        EXPECT_EQ (entry_texts (e.widget ("combo_compression")),
                   (std::vector<std::string> { "None", "LZW", "Pack bits", "Deflate", "JPEG", "CCITT G3 Fax",
                                               "CCITT G4 Fax" }));
        // The saved value is the entry's position: 3 is Deflate, counting None as 0.
        choose (e.widget ("combo_compression"), 3);
      },
      stored (FORMAT_TIFF, tiff_params { 3 }) },
    { "WebP from another format starts at the editor defaults", changeformat_settings {}, FORMAT_WEBP,
      [] (const dialog_editor &e) {
        EXPECT_EQ (entry_texts (e.widget ("combo_preset")),
                   (std::vector<std::string> { "Default", "Picture", "Photo", "Drawing", "Icon", "Text" }));
      },
      stored (FORMAT_WEBP, webp_params {}) },
    { "every WebP field", stored (FORMAT_WEBP, webp_params { 5, 0, 90.0f, 100.0f }), FORMAT_WEBP,
      [] (const dialog_editor &e) {
        // Checked before any change, to show that the stored preset 5 selected the sixth entry.
        EXPECT_EQ (entry_text (e.widget ("combo_preset")), "Text");
        choose (e.widget ("combo_preset"), 2);
        click (e.widget ("check_lossless"));
        slide (e.widget ("scale_quality"), 70);
        slide (e.widget ("scale_alpha_quality"), 40);
      },
      stored (FORMAT_WEBP, webp_params { 2, 1, 70.0f, 40.0f }) },
    { "AVIF", changeformat_settings {}, FORMAT_AVIF,
      [] (const dialog_editor &e) {
        EXPECT_DOUBLE_EQ (value_of (e, "scale_quality"), 50.0);
        slide (e.widget ("scale_quality"), 65);
        click (e.widget ("check_lossless"));
      },
      stored (FORMAT_AVIF, avif_params { { 65, 1 } }) },
    { "HEIF keeps its own record beside AVIF's", stored (FORMAT_AVIF, avif_params { { 20, 1 } }), FORMAT_HEIF,
      [] (const dialog_editor &e) {
        // The stored AVIF record has quality 20 and lossless on. Seeing 50 and off here shows that
        // HEIF didn't borrow it, although both formats have the same two fields.
        EXPECT_DOUBLE_EQ (value_of (e, "scale_quality"), 50.0);
        EXPECT_FALSE (active (e.widget ("check_lossless")));
        slide (e.widget ("scale_quality"), 80);
      },
      stored (FORMAT_HEIF, heif_params { 80, 0 }) },
    { "JPEG XL has no parameters", changeformat_settings {}, FORMAT_JXL, [] (const dialog_editor &) {},
      stored (FORMAT_JXL, std::monostate {}) },
    { "a record of another format under JPEG never reaches the JPEG widgets",
      stored (FORMAT_JPEG, png_params { 1, 1, 1, 1, 1, 1, 1, 1, 1 }), FORMAT_JPEG, [] (const dialog_editor &) {},
      stored (FORMAT_JPEG, jpeg_editor_defaults ()) },
    { "a stored entry that names none shows and saves the default entry",
      [] {
        jpeg_params p;
        // Neither 9 nor -1 is a position in its list. The editor falls back to entries 2 and 1,
        // which are also the values of a new record, so the saved result equals default settings.
        p.subsampling = 9;
        p.dct = -1;
        return stored (FORMAT_JPEG, p);
      }(),
      FORMAT_JPEG,
      [] (const dialog_editor &e) {
        EXPECT_EQ (entry (e.widget ("combo_subsampling")), 2);
        EXPECT_EQ (entry (e.widget ("combo_dct")), 1);
      },
      changeformat_settings {} },
  };
  for (const save_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      // A fresh copy for each case, because saving writes into it while the table is const.
      changeformat_settings s = stored (c.stored.format, c.stored.params);
      {
        // The block destroys this case's dialog before the result is compared and the next one
        // opens.
        const auto editor = open (s);
        // A case that stays on its format keeps the area exactly as it was first built from the
        // stored record.
        if (entry (editor->widget ("combo_format")) != c.chosen)
          choose (editor->widget ("combo_format"), c.chosen);
        c.act (*editor);
        // Must run while the editor still exists, since the save reads the values from its
        // widgets.
        zorv_changeformat_save (editor->root (), s);
      }
      EXPECT_EQ (describe (s), describe (c.expected));
    }
}

TEST_F (ChangeFormatEditor, AdvancedParametersMakeTheWindowTaller)
{
  // The sizes expected with the advanced area open. Window and frame grow by the same amount from
  // the closed 300 and 120: by 200 for JPEG, to 500 and 320, and by 180 for PNG, to 480 and 300.
  struct height_case
  {
    gint32 format;
    int open_height;
    int open_frame;
  };
  const changeformat_settings s;
  const auto editor = open (s);
  // The window's height follows the area; the other sizes are the least a window
  // and frame take, larger where a label, an entry or the area needs the room.
  auto expect_sizes = [&] (int window_height, int frame_height) {
    const auto window = editor->size_request ();
    const auto frame = dialog_editor::requisition_of (editor->widget ("frame_params"));
    EXPECT_GE (window.first, 350);
    // The height is compared exactly, since a minimum would miss a window that fails to shrink
    // when the area closes.
    EXPECT_EQ (window.second, window_height);
    EXPECT_GE (frame.first, 250);
    EXPECT_GE (frame.second, frame_height);
    // clipped settles the window first, so it compares widths that GTK has already handed out for
    // the current area.
    EXPECT_EQ (editor->clipped (), std::vector<std::string> ());
  };
  // The metadata row below the area adds its 35 pixels to every height.
  expect_sizes (300, 120);
  for (const height_case &c : { height_case { FORMAT_JPEG, 500, 320 }, height_case { FORMAT_PNG, 480, 300 } })
    {
      SCOPED_TRACE (c.format);
      choose (editor->widget ("combo_format"), c.format);
      // Looked up after the format was chosen, because the change rebuilds the area and the
      // expander of the previous format no longer belongs to it.
      GtkWidget *expander = editor->widget ("expander_advanced");
      EXPECT_FALSE (gtk_expander_get_expanded (GTK_EXPANDER (expander)));
      gtk_widget_activate (expander);
      EXPECT_TRUE (gtk_expander_get_expanded (GTK_EXPANDER (expander)));
      expect_sizes (c.open_height, c.open_frame);
      gtk_widget_activate (expander);
      expect_sizes (300, 120);
      // Opened once more so that the change of format below happens with the area open, the case
      // in which the extra height could be left behind.
      gtk_widget_activate (expander);
      // Another format closes the area and the window shrinks back.
      choose (editor->widget ("combo_format"), FORMAT_TIFF);
      expect_sizes (300, 120);
    }
  // WebP's area is taller than the others.
  choose (editor->widget ("combo_format"), FORMAT_WEBP);
  // 70 more than the closed height of the other formats, for the window and the frame alike.
  expect_sizes (370, 190);
}

// The metadata choice belongs to the step, not to a format: a change of format
// keeps what is chosen, and OK saves it with any format.
TEST_F (ChangeFormatEditor, TheMetadataChoiceIsShownAndSavedWithAnyFormat)
{
  changeformat_settings s = stored (FORMAT_PNG, png_params {});
  s.strip_metadata = STRIP_METADATA_ALL;
  const auto editor = open (s);
  // This pointer stays usable across the change of format below because the metadata row lies
  // outside the rebuilt area.
  GtkWidget *metadata = editor->widget ("combo_metadata");
  EXPECT_EQ (entry_texts (metadata), (std::vector<std::string> { "Keep all", "Remove location and serial numbers",
                                                                  "Remove all but the colour profile" }));
  EXPECT_EQ (entry (metadata), STRIP_METADATA_ALL);
  choose (metadata, STRIP_METADATA_PRIVATE);
  choose (editor->widget ("combo_format"), FORMAT_BMP);
  EXPECT_EQ (entry (metadata), STRIP_METADATA_PRIVATE);
  // The copy still says STRIP_METADATA_ALL, so finding STRIP_METADATA_PRIVATE afterwards shows
  // that the save wrote it.
  changeformat_settings saved = s;
  zorv_changeformat_save (editor->root (), saved);
  EXPECT_EQ (saved.format, FORMAT_BMP);
  EXPECT_EQ (saved.strip_metadata, STRIP_METADATA_PRIVATE);
  EXPECT_EQ (editor->clipped (), std::vector<std::string> ());

  // A hand-made value that is none of the choices shows and saves as keeping all.
  changeformat_settings odd;
  odd.strip_metadata = 7;
  // A second dialog beside the first. Widgets are searched inside their own editor, so equal names
  // in the two don't clash.
  const auto again = open (odd);
  EXPECT_EQ (entry (again->widget ("combo_metadata")), STRIP_METADATA_NONE);
}

// Walks one editor through four formats and takes a picture of each. GTK has to finish the
// resizing and redrawing before each picture, hence the settling after every change.
TEST_F (ChangeFormatEditor, Screenshots)
{
  const changeformat_settings s;
  const auto editor = open (s);
  gtk_widget_activate (editor->widget ("expander_advanced"));
  settle_animations ();
  window_script::take_screenshot ("changeformat-editor-jpeg.png");
  choose (editor->widget ("combo_format"), FORMAT_PNG);
  // The area was rebuilt with its expander closed, so the PNG one has to be found and opened anew.
  gtk_widget_activate (editor->widget ("expander_advanced"));
  settle_animations ();
  window_script::take_screenshot ("changeformat-editor-png.png");
  choose (editor->widget ("combo_format"), FORMAT_TIFF);
  settle ();
  window_script::take_screenshot ("changeformat-editor-tiff.png");
  choose (editor->widget ("combo_format"), FORMAT_WEBP);
  settle ();
  window_script::take_screenshot ("changeformat-editor-webp.png");
}

} // namespace
