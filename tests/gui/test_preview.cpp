// The preview: the selected file before and after the set, side by side, without
// saving anything and without leaving images behind in GIMP.
#include "window-script.hpp"

#include "model/steps.hpp"

#include <gtest/gtest.h>
#include <libgimp/gimp.h>

#include <array>

using namespace window_script;

namespace {

// gimp_image_list returns a newly allocated array of ids and writes its length through the
// pointer. Just the length is wanted, so the array is freed at once. Tests compare the count
// before and after a preview to see that no image stayed behind.
int
gimp_image_count ()
{
  gint count = 0;
  g_free (gimp_image_list (&count));
  return count;
}

// What collect_contents finds in one dialog. pictures and picture_widgets grow together, so one
// index names a pixbuf and the widget showing it. The pointers are borrowed, without a reference,
// so they must be used before the dialog closes; the label texts are copies.
struct preview_window
{
  GtkWidget *dialog = nullptr;
  std::vector<GdkPixbuf *> pictures;
  std::vector<GtkWidget *> picture_widgets;
  // Image widgets with nothing set in them. A dialog that shows blank picture places beside an
  // error message is told apart by this count from one that has no picture places.
  int empty_pictures = 0;
  std::vector<std::string> labels;
};

// The pictures (stock icons left out) and the labels of a window, in packing order.
void
collect_contents (GtkWidget *widget, preview_window &preview)
{
  // Walks the tree depth first and appends as it goes, so index 0 is the picture before the set
  // and index 1 the one after it. Buttons are not entered, which keeps their captions out of
  // labels.
  if (GTK_IS_IMAGE (widget))
    {
      const GtkImageType type = gtk_image_get_storage_type (GTK_IMAGE (widget));
      if (type == GTK_IMAGE_PIXBUF)
        {
          preview.pictures.push_back (gtk_image_get_pixbuf (GTK_IMAGE (widget)));
          preview.picture_widgets.push_back (widget);
        }
      else if (type == GTK_IMAGE_EMPTY)
        preview.empty_pictures++;
    }
  else if (GTK_IS_LABEL (widget) && !GTK_IS_BUTTON (gtk_widget_get_parent (widget)))
    preview.labels.push_back (gtk_label_get_text (GTK_LABEL (widget)));
  else if (GTK_IS_CONTAINER (widget) && !GTK_IS_BUTTON (widget))
    for (GtkWidget *child : children_of (widget))
      collect_contents (child, preview);
}

preview_window
the_preview ()
{
  preview_window preview;
  preview.dialog = the_open_window (GTK_TYPE_DIALOG);
  if (preview.dialog)
    collect_contents (preview.dialog, preview);
  return preview;
}

// The RGB of a pixbuf's pixel at fractions of its width and height.
std::array<int, 3>
pixel_at (GdkPixbuf *pixbuf, double fx, double fy)
{
  // The minus one keeps a fraction of 1 on the last pixel. In a picture 200 wide, 0.9 gives 0.9 *
  // 199 = 179.1, cut to column 179.
  const int x = static_cast<int> (fx * (gdk_pixbuf_get_width (pixbuf) - 1));
  const int y = static_cast<int> (fy * (gdk_pixbuf_get_height (pixbuf) - 1));
  // Rows of a pixbuf may be padded, so a row is found by the rowstride and not by width times
  // channels. With or without alpha, the first three bytes of a pixel are its RGB.
  const guchar *p = gdk_pixbuf_get_pixels (pixbuf) + y * gdk_pixbuf_get_rowstride (pixbuf)
                    + x * gdk_pixbuf_get_n_channels (pixbuf);
  return { p[0], p[1], p[2] };
}

// A two-layer XCF: a red background with a blue square over its top-left quarter.
std::string
make_layered_xcf (const std::string &path)
{
  const gint32 image = gimp_image_new (100, 80, GIMP_RGB);
  const gint32 background = gimp_layer_new (image, "red", 100, 80, GIMP_RGBA_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
  gimp_image_insert_layer (image, background, 0, 0);
  GimpRGB red = { 1, 0, 0, 1 }, blue = { 0, 0, 1, 1 };
  // A foreground fill takes the colour that is current when it is called, so each colour has to be
  // set before its own fill.
  gimp_context_set_foreground (&red);
  gimp_drawable_edit_fill (background, GIMP_FILL_FOREGROUND);
  const gint32 square = gimp_layer_new (image, "blue", 50, 40, GIMP_RGBA_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
  // Position 0 is the top of the stack, so the square inserted later covers the background. It
  // keeps the offset 0, 0 and so fills the top-left 50 x 40 of 100 x 80.
  gimp_image_insert_layer (image, square, 0, 0);
  gimp_context_set_foreground (&blue);
  gimp_drawable_edit_fill (square, GIMP_FILL_FOREGROUND);
  // XCF stores both layers although just the square is passed as the drawable. A preview of the
  // square alone would have no red in it.
  EXPECT_TRUE (gimp_file_save (GIMP_RUN_NONINTERACTIVE, image, square, path.c_str (), path.c_str ()));
  // The image served for the save alone; left open, it would add one to gimp_image_count.
  gimp_image_delete (image);
  return path;
}

class Preview : public testing::Test
{
protected:
  // The set is a global that outlives a test, so it is emptied on both sides of each one.
  // RefusedForAnEmptySet adds no step and relies on this.
  void SetUp () override { zorv_selected_manipulations.clear (); }
  void TearDown () override { zorv_selected_manipulations.clear (); }

  // Adds the file, selects it and clicks the preview button.
  static step open_preview_of (const std::string *path)
  {
    // The step runs later, inside run_main_window, and holds the pointer alone, so the caller's
    // string must live until that call returns.
    return [path] {
      add_input_file (win (), path->c_str ());
      select_rows ({ 0 });
      ASSERT_TRUE (gtk_widget_get_visible (win ().button_preview));
      gtk_button_clicked (GTK_BUTTON (win ().button_preview));
    };
  }
};

TEST_F (Preview, RefusedForAnEmptySet)
{
  const std::string photo = make_image (make_folder ("empty-set") + "/photo.png", 40, 30);
  std::string message;
  run_main_window ({
    open_preview_of (&photo),
    [&] { message = take_message (); },
  });
  EXPECT_EQ (message, "Can't show a preview because the manipulations set is empty");
}

TEST_F (Preview, BothPicturesFitAndTheImagesAreDeletedAfterwards)
{
  // Both the photo and its half, 800 x 600, are larger than the 270 x 220 allowed below, so both
  // have to be scaled down, and to the same size.
  const std::string photo = make_image (make_folder ("fit") + "/large.png", 1600, 1200, "green");
  manipulation *resize = zorv_append_manipulation (MANIP_RESIZE);
  resize->get<resize_settings> ().new_w_pc = 50.0;
  resize->get<resize_settings> ().new_h_pc = 50.0;
  // A baseline and not zero, so images already open in GIMP do not disturb the check.
  const int images_before = gimp_image_count ();

  preview_window shown;
  run_main_window ({
    open_preview_of (&photo),
    [&] {
      shown = the_preview ();
      ASSERT_NE (shown.dialog, nullptr);
      EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (shown.dialog)), "Preview");
      ASSERT_EQ (shown.pictures.size (), 2u);
      for (GdkPixbuf *picture : shown.pictures)
        {
          EXPECT_LE (gdk_pixbuf_get_width (picture), 270);
          EXPECT_LE (gdk_pixbuf_get_height (picture), 220);
        }
      // Halving the image does not make its picture smaller.
      EXPECT_EQ (gdk_pixbuf_get_width (shown.pictures[0]), gdk_pixbuf_get_width (shown.pictures[1]));
      EXPECT_EQ (gdk_pixbuf_get_height (shown.pictures[0]), gdk_pixbuf_get_height (shown.pictures[1]));
      // The images are counted in the next step, not here, where the dialog has just been told to
      // close.
      gtk_dialog_response (GTK_DIALOG (shown.dialog), GTK_RESPONSE_CLOSE);
    },
    [&] { EXPECT_EQ (gimp_image_count (), images_before); },
    // Closed through the window manager instead of its button.
    open_preview_of (&photo),
    [&] {
      GtkWidget *dialog = the_open_window (GTK_TYPE_DIALOG);
      ASSERT_NE (dialog, nullptr);
      // GTK gives this response when a dialog receives a delete event, so sending it directly
      // needs no window manager.
      gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_DELETE_EVENT);
    },
    [&] { EXPECT_EQ (gimp_image_count (), images_before); },
  });
}

TEST_F (Preview, LeftPictureIsTheCompositeOfAllVisibleLayers)
{
  const std::string layered = make_layered_xcf (make_folder ("layers") + "/layered.xcf");
  zorv_append_manipulation (MANIP_FLIPROTATE)->get<fliprotate_settings> ().flip_h = 1;

  run_main_window ({
    open_preview_of (&layered),
    [&] {
      const preview_window shown = the_preview ();
      ASSERT_EQ (shown.pictures.size (), 2u);
      // The blue ends at half of each side, so 0.1 and 0.9 lie well away from the edge, where
      // scaling could mix the colours.
      EXPECT_EQ (pixel_at (shown.pictures[0], 0.1, 0.1), (std::array<int, 3> { 0, 0, 255 }));
      EXPECT_EQ (pixel_at (shown.pictures[0], 0.9, 0.9), (std::array<int, 3> { 255, 0, 0 }));
      // The flipped copy has its blue quarter at the top right.
      EXPECT_EQ (pixel_at (shown.pictures[1], 0.9, 0.1), (std::array<int, 3> { 0, 0, 255 }));
      // Red here tells a flipped picture from an unchanged one, which would still be blue.
      EXPECT_EQ (pixel_at (shown.pictures[1], 0.1, 0.1), (std::array<int, 3> { 255, 0, 0 }));
      take_screenshot ("preview-window.png");
      gtk_dialog_response (GTK_DIALOG (shown.dialog), GTK_RESPONSE_CLOSE);
    },
  });
}

TEST_F (Preview, NamingAndFormatStepsShowTheSamePictureTwice)
{
  const std::string photo = make_image (make_folder ("naming") + "/photo.png", 120, 90, "orange");
  zorv_append_manipulation (MANIP_RENAME);
  zorv_append_manipulation (MANIP_CHANGEFORMAT);

  run_main_window ({
    open_preview_of (&photo),
    [&] {
      const preview_window shown = the_preview ();
      ASSERT_EQ (shown.pictures.size (), 2u);
      EXPECT_TRUE (same_pixels (shown.pictures[0], shown.pictures[1]));
      gtk_dialog_response (GTK_DIALOG (shown.dialog), GTK_RESPONSE_CLOSE);
    },
  });
  // An output written beside the source photo would show that the preview had saved something.
  EXPECT_FALSE (g_file_test ((work_dir () + "/naming/photo.jpg").c_str (), G_FILE_TEST_EXISTS));
}

// Narrow pictures sit in the middle of the window, the arrow between them.
TEST_F (Preview, NarrowPicturesAreCentred)
{
  const std::string photo = make_image (make_folder ("portrait") + "/portrait.png", 30, 60, "purple");
  zorv_append_manipulation (MANIP_SHARPBLUR);

  run_main_window ({
    open_preview_of (&photo),
    [] {},
    [&] {
      const preview_window shown = the_preview ();
      ASSERT_EQ (shown.picture_widgets.size (), 2u);
      // Allocations mean nothing until GTK has laid the dialog out, hence the empty step between
      // opening and measuring.
      GtkAllocation window, left, right;
      gtk_widget_get_allocation (gtk_dialog_get_content_area (GTK_DIALOG (shown.dialog)), &window);
      gtk_widget_get_allocation (shown.picture_widgets[0], &left);
      gtk_widget_get_allocation (shown.picture_widgets[1], &right);
      // The small picture is enlarged to the height limit of 220: 30 * 220 / 60 = 110 wide.
      EXPECT_EQ (left.width, 110);
      const int margin_left = left.x - window.x;
      const int margin_right = window.x + window.width - (right.x + right.width);
      // Without real room at the sides, equal margins would prove nothing about centring.
      EXPECT_GT (margin_left, 100);
      // An odd number of spare pixels cannot be split evenly, so a difference of one is allowed.
      EXPECT_LE (std::abs (margin_left - margin_right), 1) << margin_left << " " << margin_right;
      gtk_dialog_response (GTK_DIALOG (shown.dialog), GTK_RESPONSE_CLOSE);
    },
  });
}

TEST_F (Preview, UnloadableFileSaysSo)
{
  struct unloadable_case
  {
    const char *name, *message;
  };
  // The lone byte e9 is not valid UTF-8, so the message has to carry ef bf bd, the UTF-8 form of
  // U+FFFD, in its place. The dot after each hex escape also ends it; a hex digit there would be
  // read as part of the escape.
  const unloadable_case cases[] = {
    { "broken.png", "GIMP can't open \"broken.png\"." },
    { "caf\xe9.png", "GIMP can't open \"caf\xef\xbf\xbd.png\"." },
  };
  // With no step in the set, the refusal for an empty set would come instead of these messages.
  zorv_append_manipulation (MANIP_SHARPBLUR);
  const int images_before = gimp_image_count ();
  for (const auto &c : cases)
    {
      const std::string broken = make_folder ("broken") + "/" + c.name;
      g_file_set_contents (broken.c_str (), "not a picture", -1, nullptr);
      run_main_window ({
        open_preview_of (&broken),
        [&] {
          const preview_window shown = the_preview ();
          ASSERT_NE (shown.dialog, nullptr);
          EXPECT_TRUE (shown.pictures.empty ());
          EXPECT_EQ (shown.empty_pictures, 0);
          // Compares the whole list, so the message must be the one label outside the buttons.
          EXPECT_EQ (shown.labels, std::vector<std::string> { c.message });
          gtk_dialog_response (GTK_DIALOG (shown.dialog), GTK_RESPONSE_CLOSE);
        },
      });
    }
  EXPECT_EQ (gimp_image_count (), images_before);
}

} // namespace
