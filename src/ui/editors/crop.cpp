// The crop editor: a preset or custom aspect ratio, or a size in pixels, and the
// part of the image that remains. Every field is saved in both modes, so
// switching modes never loses the other mode's values.
#include "ui/editors/editors.hpp"
#include "ui/editors/fields.hpp"

#include <glib/gi18n-lib.h>

#include <string>

namespace {

GtkWidget *radio_stratio, *hbox_ratio, *combo_ratio, *hbox_customratio, *spin_ratio1, *spin_ratio2;
GtkWidget *radio_manual, *vbox_manual, *spin_width, *spin_height, *hbox_startpos, *combo_startpos;

const spin_range ratio_range = spin_over (declared_range (MANIP_CROP, "custom_ratio1"), 0.1, 1.0, 1, 1.0);
const spin_range size_range = spin_over (declared_range (MANIP_CROP, "new_w"), 1.0, 1.0, 0, 1.0);
constexpr gint32 start_positions = 5;

// The preset names follow crop_preset_ratio, whose rows give the ratios shown.
GtkWidget *
ratio_combo ()
{
  const char *const names[CROP_RATIO_CUSTOM]
    = { _("One-to-one"),          _("Classic 35 mm film"),        _("Standard VGA monitor"),
        _("Widescreen"),          _("Widescreen extended"),       _("EU Passport portrait"),
        _("Classic smartphone screen"), _("Tall smartphone screen"), _("Classic tablet screen") };
  GtkWidget *combo = editor_text_combo ({});
  for (int i = 0; i < CROP_RATIO_CUSTOM; i++)
    {
      const std::string entry = std::string (names[i]) + " (" + std::to_string (crop_preset_ratio[i][0]) + ":"
                                + std::to_string (crop_preset_ratio[i][1]) + ")";
      gtk_combo_box_text_append_text (GTK_COMBO_BOX_TEXT (combo), entry.c_str ());
    }
  gtk_combo_box_text_append_text (GTK_COMBO_BOX_TEXT (combo), (std::string (_("Custom ratio")) + "...").c_str ());
  return combo;
}

GtkWidget *
spin (const spin_range &range, double value, int width, int height)
{
  // Wider than width where the range's largest value needs it.
  GtkWidget *button = at_least (gtk_spin_button_new (nullptr, 0.0, 0), width, height);
  editor_spin_set_up (button, range, value);
  return button;
}

GtkWidget *
size_row (const char *label, GtkWidget *button)
{
  GtkWidget *row = gtk_hbox_new (FALSE, 5);
  GtkWidget *name = sized (editor_label (label, ": "), 85, 25);
  gtk_misc_set_alignment (GTK_MISC (name), 0.0, 0.5);
  pack (row, name);
  pack (row, button);
  return row;
}

void
toggle_group (GtkWidget *, gpointer)
{
  const bool by_ratio = toggled (radio_stratio);
  gtk_widget_set_sensitive (hbox_ratio, by_ratio);
  gtk_widget_set_sensitive (vbox_manual, !by_ratio);
}

void
set_customratio (GtkWidget *, gpointer)
{
  gtk_widget_set_sensitive (hbox_customratio, gtk_combo_box_get_active (GTK_COMBO_BOX (combo_ratio))
                                                == CROP_RATIO_CUSTOM);
}

} // namespace

GtkWidget *
zorv_crop_gui_new (const crop_settings &s)
{
  GtkWidget *editor = gtk_vbox_new (FALSE, 5);

  radio_stratio = gtk_radio_button_new_with_label (nullptr, _("Crop to a standard aspect ratio"));
  radio_manual = gtk_radio_button_new_with_label_from_widget (GTK_RADIO_BUTTON (radio_stratio),
                                                              _("Manual crop (pixel values)"));
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (s.manual ? radio_manual : radio_stratio), TRUE);

  // A ratio from a hand-made set file that is no entry opens as the first, so
  // that what is saved is always an entry the user saw.
  hbox_ratio = gtk_hbox_new (FALSE, 5);
  combo_ratio = ratio_combo ();
  gtk_combo_box_set_active (GTK_COMBO_BOX (combo_ratio), entry_or_first (s.ratio, CROP_RATIO_CUSTOM + 1));
  hbox_customratio = gtk_hbox_new (FALSE, 5);
  spin_ratio1 = spin (ratio_range, s.custom_ratio1, 50, 25);
  spin_ratio2 = spin (ratio_range, s.custom_ratio2, 50, 25);
  pack (hbox_customratio, spin_ratio1);
  pack (hbox_customratio, gtk_label_new (":"));
  pack (hbox_customratio, spin_ratio2);
  pack (hbox_ratio, combo_ratio);
  pack (hbox_ratio, hbox_customratio);

  vbox_manual = gtk_vbox_new (FALSE, 5);
  spin_width = spin (size_range, s.new_w, -1, -1);
  spin_height = spin (size_range, s.new_h, -1, -1);
  pack (vbox_manual, size_row (_("Width"), spin_width));
  pack (vbox_manual, size_row (_("Height"), spin_height));

  hbox_startpos = gtk_hbox_new (FALSE, 5);
  combo_startpos = editor_text_combo ({ _("Center"), _("Top-left"), _("Top-right"), _("Bottom-left"),
                                        _("Bottom-right") });
  gtk_combo_box_set_active (GTK_COMBO_BOX (combo_startpos),
                            entry_or_first (static_cast<gint32> (s.start_pos), start_positions));
  pack (hbox_startpos, editor_label (_("Start from"), ":"));
  pack (hbox_startpos, combo_startpos);

  pack (editor, radio_stratio);
  pack (editor, editor_aligned (hbox_ratio, 0.0, 0.0, 0, 5, 10, 0));
  pack (editor, radio_manual);
  pack (editor, editor_aligned (vbox_manual, 0.0, 0.0, 0, 5, 10, 0));
  pack (editor, hbox_startpos);

  toggle_group (nullptr, nullptr);
  set_customratio (nullptr, nullptr);
  g_signal_connect (radio_stratio, "toggled", G_CALLBACK (toggle_group), nullptr);
  g_signal_connect (combo_ratio, "changed", G_CALLBACK (set_customratio), nullptr);
  return editor;
}

void
zorv_crop_save (crop_settings &s)
{
  s.new_w = static_cast<gint32> (editor_spin_value (spin_width));
  s.new_h = static_cast<gint32> (editor_spin_value (spin_height));
  s.manual = toggled (radio_manual);
  s.ratio = gtk_combo_box_get_active (GTK_COMBO_BOX (combo_ratio));
  s.custom_ratio1 = static_cast<float> (editor_spin_value (spin_ratio1));
  s.custom_ratio2 = static_cast<float> (editor_spin_value (spin_ratio2));
  s.start_pos = static_cast<guint32> (gtk_combo_box_get_active (GTK_COMBO_BOX (combo_startpos)));
}
