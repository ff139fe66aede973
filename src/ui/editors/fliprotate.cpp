// The flip and rotate editor: two toggle buttons and a rotation list whose first
// entry, "None", stands for no rotation.
#include "ui/editors/editors.hpp"
#include "ui/editors/fields.hpp"

#include "icons/icons.hpp"

#include <glib/gi18n-lib.h>

namespace {

struct fliprotate_editor
{
  GtkWidget *button_flipH, *button_flipV, *combo_rotate;
};

GtkWidget *
flip_button (const char *label, const GdkPixdata &icon, gint32 pressed)
{
  GtkWidget *button = at_least (gtk_toggle_button_new_with_label (label), 100, 55);
  GdkPixbuf *pixbuf = zorv_icon_pixbuf (icon);
  gtk_button_set_image (GTK_BUTTON (button), gtk_image_new_from_pixbuf (pixbuf));
  if (pixbuf)
    g_object_unref (pixbuf);
  gtk_button_set_image_position (GTK_BUTTON (button), GTK_POS_TOP);
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (button), pressed != 0);
  return button;
}

// Entry 0 is "None"; entries 1 to 3 are the rotations by 90, 180 and 270 degrees.
gint
rotation_entry (const fliprotate_settings &s)
{
  if (s.rotate && s.rotation_type >= GIMP_ROTATE_90 && s.rotation_type <= GIMP_ROTATE_270)
    return s.rotation_type + 1;
  return 0;
}

} // namespace

GtkWidget *
zorv_fliprotate_gui_new (const fliprotate_settings &s)
{
  auto state = std::make_unique<fliprotate_editor> ();
  fliprotate_editor &e = *state;
  GtkWidget *editor = gtk_vbox_new (FALSE, 5);

  e.button_flipH = flip_button (_("Horizontally"), pixdata_fliph, s.flip_h);
  e.button_flipV = flip_button (_("Vertically"), pixdata_flipv, s.flip_v);
  // Both buttons as wide as the longer translation.
  GtkWidget *flip_row = gtk_hbox_new (TRUE, 5);
  pack (flip_row, e.button_flipH);
  pack (flip_row, e.button_flipV);

  e.combo_rotate = editor_text_combo ({ _("None"), "90\u00b0", "180\u00b0", "270\u00b0" });
  gtk_combo_box_set_active (GTK_COMBO_BOX (e.combo_rotate), rotation_entry (s));
  GtkWidget *rotate_row = gtk_hbox_new (FALSE, 5);
  pack (rotate_row, editor_label (_("Rotation"), ":"));
  pack (rotate_row, e.combo_rotate);

  pack (editor, editor_label (_("Flip"), ":"));
  pack (editor, editor_aligned (flip_row, 0.5, 0.0, 0, 0, 0, 0));
  pack (editor, editor_aligned (rotate_row, 0.5, 0.0, 0, 0, 0, 0), 5);
  return keep_editor_state (editor, std::move (state));
}

void
zorv_fliprotate_save (GtkWidget *editor, fliprotate_settings &s)
{
  const fliprotate_editor &e = editor_state<fliprotate_editor> (editor);
  s.flip_h = toggled (e.button_flipH);
  s.flip_v = toggled (e.button_flipV);
  // "None" keeps the rotation last chosen, for when the user turns it on again.
  const gint entry = gtk_combo_box_get_active (GTK_COMBO_BOX (e.combo_rotate));
  s.rotate = entry > 0;
  if (entry > 0)
    s.rotation_type = entry - 1;
}
