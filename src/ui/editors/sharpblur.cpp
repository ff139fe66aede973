// The sharpen and blur editor: one slider from the strongest sharpening (-100)
// through nothing (0) to the strongest blur (100).
#include "ui/editors/editors.hpp"
#include "ui/editors/fields.hpp"

#include <glib/gi18n-lib.h>

namespace {

struct sharpblur_editor
{
  GtkWidget *scale_sharpblur = nullptr;
};

// A label at one end of the slider; both ends share the width of the longer
// text, which keeps the slider's middle, no change, in the middle.
GtkWidget *
end_label (const char *text, GtkSizeGroup *ends)
{
  GtkWidget *label = at_least (gtk_label_new (text), 110, 60);
  gtk_misc_set_alignment (GTK_MISC (label), 0.5, 0.7);
  gtk_size_group_add_widget (ends, label);
  return label;
}

} // namespace

GtkWidget *
zorv_sharpblur_gui_new (const sharpblur_settings &s)
{
  auto e = std::make_unique<sharpblur_editor> ();
  GtkWidget *editor = gtk_vbox_new (FALSE, 5);
  GtkWidget *row = gtk_hbox_new (FALSE, 5);
  const setting_range amount = declared_range (MANIP_SHARPBLUR, "amount");
  e->scale_sharpblur = sized (editor_slider (amount.lower, amount.upper, s.amount), 140, 60);
  GtkSizeGroup *ends = gtk_size_group_new (GTK_SIZE_GROUP_HORIZONTAL);
  pack (row, end_label (_("More sharpen"), ends));
  pack (row, e->scale_sharpblur);
  pack (row, end_label (_("More blurred"), ends));
  // The labels keep the group alive.
  g_object_unref (ends);
  pack (editor, row);
  return keep_editor_state (editor, std::move (e));
}

void
zorv_sharpblur_save (GtkWidget *editor, sharpblur_settings &s)
{
  s.amount = editor_slider_value (editor_state<sharpblur_editor> (editor).scale_sharpblur);
}
