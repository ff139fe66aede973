// The preview: the selected file before and after the set, side by side.
#include "ui/preview.hpp"

#include "engine/engine.hpp"
#include "ui/input-list.hpp"
#include "ui/main-window.hpp"
#include "ui/widgets.hpp"
#include "util/strings.hpp"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <glib/gi18n-lib.h>

// Preview.

// A GIMP image that is deleted with its owner, so every way out of the preview
// leaves GIMP holding no extra image.
struct preview_image
{
  gint32 image_id = -1;
  ~preview_image ()
  {
    if (image_id >= 0 && gimp_image_is_valid (image_id))
      gimp_image_delete (image_id);
  }
};

// The composite of the image's visible layers, fitted into 270 x 220; nullptr
// when GIMP could not load the file or a step left nothing to show.
static GtkWidget *
preview_thumbnail (gint32 image_id)
{
  if (image_id < 0 || !gimp_image_is_valid (image_id))
    return nullptr;
  const gint32 merged = gimp_image_merge_visible_layers (image_id, GIMP_CLIP_TO_IMAGE);
  GdkPixbuf *pixbuf = merged >= 0 ? gimp_drawable_get_thumbnail (merged, 270, 220, GIMP_PIXBUF_KEEP_ALPHA) : nullptr;
  if (!pixbuf)
    return nullptr;
  GtkWidget *image = gtk_image_new_from_pixbuf (pixbuf);
  g_object_unref (pixbuf);
  return image;
}

// The two pictures side by side, or a word on why there are none.
static GtkWidget *
preview_content (GtkWidget *thumbnail_before, GtkWidget *thumbnail_after, const std::string &path)
{
  GtkWidget *vbox = gtk_vbox_new (FALSE, 10);
  if (!thumbnail_before || !thumbnail_after)
    {
      for (GtkWidget *thumbnail : { thumbnail_before, thumbnail_after })
        if (thumbnail)
          gtk_widget_destroy (thumbnail);
      const std::string message = printf_string (_("GIMP can't open \"%s\"."), display_name (comp_get_filename (path.c_str ())).c_str ());
      gtk_box_pack_start (GTK_BOX (vbox), gtk_label_new (message.c_str ()), TRUE, TRUE, 0);
      return vbox;
    }

  gtk_box_pack_start (GTK_BOX (vbox),
                      gtk_label_new (_("This is how the selected image will look like after the batch process")),
                      FALSE, FALSE, 7);
  GtkWidget *hbox = gtk_hbox_new (FALSE, 10);
  pack (hbox, thumbnail_before);
  pack (hbox, gtk_image_new_from_stock (GTK_STOCK_GO_FORWARD, GTK_ICON_SIZE_BUTTON));
  pack (hbox, thumbnail_after);
  // Small pictures sit in the middle of the window, not at its left edge.
  GtkWidget *centre = gtk_alignment_new (0.5, 0.5, 0.0, 0.0);
  gtk_container_add (GTK_CONTAINER (centre), hbox);
  gtk_box_pack_start (GTK_BOX (vbox), centre, TRUE, TRUE, 0);
  return vbox;
}

void
show_preview (GtkButton *, gpointer data)
{
  main_window &w = *static_cast<main_window *> (data);
  if (w.set.empty ())
    {
      zorv_show_error_dialog (_("Can't show a preview because the manipulations set is empty"), w.window);
      return;
    }
  const std::vector<std::string> selected = get_treeview_selection (w);
  if (selected.empty ())
    return;
  const std::string &path = selected.front ();

  preview_image before;
  before.image_id = gimp_file_load (GIMP_RUN_NONINTERACTIVE, path.c_str (), path.c_str ());
  GtkWidget *thumbnail_before = preview_thumbnail (before.image_id);

  zorv_init_batch ();
  image_output processed;
  processed.gimp_codecs = gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (w.check_gimpcodecs));
  zorv_apply_drawable_manipulations (processed, copy_of_set (w.set), path.c_str (),
                                     path.c_str ());
  preview_image after;
  after.image_id = processed.image_id;
  GtkWidget *thumbnail_after = preview_thumbnail (after.image_id);

  GtkWidget *dialog = gtk_dialog_new_with_buttons (_("Preview"), GTK_WINDOW (w.window),
                                                   static_cast<GtkDialogFlags> (GTK_DIALOG_MODAL
                                                                                | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                   GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE, nullptr);
  gtk_widget_set_size_request (dialog, 600, 320);
  gtk_window_set_resizable (GTK_WINDOW (dialog), FALSE);
  gtk_window_set_position (GTK_WINDOW (dialog), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width (GTK_CONTAINER (dialog), 5);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (dialog))),
                      preview_content (thumbnail_before, thumbnail_after, path), TRUE, TRUE, 0);

  gtk_widget_show_all (dialog);
  gtk_dialog_run (GTK_DIALOG (dialog));
  gtk_widget_destroy (dialog);
}
