// The crop editor: a preset or custom aspect ratio, or a size in pixels, and the
// part of the image that remains. Every field is saved in both modes, so
// switching modes never loses the other mode's values.
#include "ui/editors/editors.hpp"
#include "ui/editors/fields.hpp"

#include <glib/gi18n-lib.h>

#include <string>

namespace {

// The handlers and the save function reach the widgets through this record. Both modes' widgets
// exist all the time; the mode only changes which group is sensitive.
struct crop_editor
{
  GtkWidget *radio_stratio, *hbox_ratio, *combo_ratio, *hbox_customratio, *spin_ratio1, *spin_ratio2;
  GtkWidget *radio_manual, *vbox_manual, *spin_width, *spin_height, *hbox_startpos, *combo_startpos;
};

// Both halves of the custom ratio use this range, with the limits declared for custom_ratio1,
// steps of 0.1 and one decimal.
const spin_range ratio_range = spin_over (declared_range (MANIP_CROP, "custom_ratio1"), 0.1, 1.0, 1, 1.0);
// Zero digits keep the sizes to whole pixels, so the casts to gint32 on saving drop no fraction.
const spin_range size_range = spin_over (declared_range (MANIP_CROP, "new_w"), 1.0, 1.0, 0, 1.0);
// Must equal the number of entries put into combo_startpos, as a stored position is checked
// against it before it is selected.
constexpr gint32 start_positions = 5;

// The preset names follow crop_preset_ratio, whose rows give the ratios shown.
GtkWidget *
ratio_combo ()
{
  // Needs one name for each preset row: a missing one would leave a null pointer here, from which
  // std::string must not be built.
  const char *const names[CROP_RATIO_CUSTOM]
    = { _("One-to-one"),          _("Classic 35 mm film"),        _("Standard VGA monitor"),
        _("Widescreen"),          _("Widescreen extended"),       _("EU Passport portrait"),
        _("Classic smartphone screen"), _("Tall smartphone screen"), _("Classic tablet screen") };
  GtkWidget *combo = editor_text_combo ({});
  for (int i = 0; i < CROP_RATIO_CUSTOM; i++)
    {
      // A row holding 3 and 2 adds "(3:2)" after its translated name.
      const std::string entry = std::string (names[i]) + " (" + std::to_string (crop_preset_ratio[i][0]) + ":"
                                + std::to_string (crop_preset_ratio[i][1]) + ")";
      gtk_combo_box_text_append_text (GTK_COMBO_BOX_TEXT (combo), entry.c_str ());
    }
  // Appended after the presets so that its index is CROP_RATIO_CUSTOM, the value set_customratio
  // compares with.
  gtk_combo_box_text_append_text (GTK_COMBO_BOX_TEXT (combo), (std::string (_("Custom ratio")) + "...").c_str ());
  return combo;
}

// Passing -1 for width and height sets no minimum, since the larger of -1 and the button's own
// request is its own request.
GtkWidget *
spin (const spin_range &range, double value, int width, int height)
{
  // Wider than width where the range's largest value needs it.
  GtkWidget *button = at_least (gtk_spin_button_new (nullptr, 0.0, 0), width, height);
  editor_spin_set_up (button, range, value);
  return button;
}

// The fixed label width makes the buttons of the width and height rows start at the same place.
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

// Listening to one radio button is enough, because in a group of two each switch also changes
// radio_stratio. The start position belongs to neither group and stays usable in both modes.
void
toggle_group (GtkWidget *, gpointer data)
{
  const auto &e = *static_cast<const crop_editor *> (data);
  const bool by_ratio = toggled (e.radio_stratio);
  gtk_widget_set_sensitive (e.hbox_ratio, by_ratio);
  gtk_widget_set_sensitive (e.vbox_manual, !by_ratio);
}

// The custom fields sit inside hbox_ratio, and GTK treats a child of an insensitive parent as
// insensitive. In manual mode they therefore stay disabled even when the custom entry is selected.
void
set_customratio (GtkWidget *, gpointer data)
{
  const auto &e = *static_cast<const crop_editor *> (data);
  gtk_widget_set_sensitive (e.hbox_customratio, gtk_combo_box_get_active (GTK_COMBO_BOX (e.combo_ratio))
                                                == CROP_RATIO_CUSTOM);
}

} // namespace

GtkWidget *
zorv_crop_gui_new (const crop_settings &s)
{
  auto state = std::make_unique<crop_editor> ();
  crop_editor &e = *state;
  GtkWidget *editor = gtk_vbox_new (FALSE, 5);

  e.radio_stratio = gtk_radio_button_new_with_label (nullptr, _("Crop to a standard aspect ratio"));
  e.radio_manual = gtk_radio_button_new_with_label_from_widget (GTK_RADIO_BUTTON (e.radio_stratio),
                                                              _("Manual crop (pixel values)"));
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (s.manual ? e.radio_manual : e.radio_stratio), TRUE);

  // A ratio from a hand-made set file that is no entry opens as the first, so
  // that what is saved is always an entry the user saw.
  e.hbox_ratio = gtk_hbox_new (FALSE, 5);
  e.combo_ratio = ratio_combo ();
  // The count is one more than the presets, so that the custom entry itself is accepted.
  gtk_combo_box_set_active (GTK_COMBO_BOX (e.combo_ratio), entry_or_first (s.ratio, CROP_RATIO_CUSTOM + 1));
  e.hbox_customratio = gtk_hbox_new (FALSE, 5);
  e.spin_ratio1 = spin (ratio_range, s.custom_ratio1, 50, 25);
  e.spin_ratio2 = spin (ratio_range, s.custom_ratio2, 50, 25);
  pack (e.hbox_customratio, e.spin_ratio1);
  pack (e.hbox_customratio, gtk_label_new (":"));
  pack (e.hbox_customratio, e.spin_ratio2);
  pack (e.hbox_ratio, e.combo_ratio);
  pack (e.hbox_ratio, e.hbox_customratio);

  e.vbox_manual = gtk_vbox_new (FALSE, 5);
  e.spin_width = spin (size_range, s.new_w, -1, -1);
  e.spin_height = spin (size_range, s.new_h, -1, -1);
  pack (e.vbox_manual, size_row (_("Width"), e.spin_width));
  pack (e.vbox_manual, size_row (_("Height"), e.spin_height));

  e.hbox_startpos = gtk_hbox_new (FALSE, 5);
  e.combo_startpos = editor_text_combo ({ _("Center"), _("Top-left"), _("Top-right"), _("Bottom-left"),
                                        _("Bottom-right") });
  // A stored value too large for gint32, such as 4294967295, turns into -1 in the cast and so
  // opens as the first entry, "Center".
  gtk_combo_box_set_active (GTK_COMBO_BOX (e.combo_startpos),
                            entry_or_first (static_cast<gint32> (s.start_pos), start_positions));
  pack (e.hbox_startpos, editor_label (_("Start from"), ":"));
  pack (e.hbox_startpos, e.combo_startpos);

  pack (editor, e.radio_stratio);
  pack (editor, editor_aligned (e.hbox_ratio, 0.0, 0.0, 0, 5, 10, 0));
  pack (editor, e.radio_manual);
  pack (editor, editor_aligned (e.vbox_manual, 0.0, 0.0, 0, 5, 10, 0));
  pack (editor, e.hbox_startpos);

  // Both handlers are run once by hand to match the loaded values. They read widgets from the
  // whole record, so they are called and connected only after it is filled.
  toggle_group (nullptr, &e);
  set_customratio (nullptr, &e);
  g_signal_connect (e.radio_stratio, "toggled", G_CALLBACK (toggle_group), &e);
  g_signal_connect (e.combo_ratio, "changed", G_CALLBACK (set_customratio), &e);
  return keep_editor_state (editor, std::move (state));
}

void
zorv_crop_save (GtkWidget *editor, crop_settings &s)
{
  const crop_editor &e = editor_state<crop_editor> (editor);
  s.new_w = static_cast<gint32> (editor_spin_value (e.spin_width));
  s.new_h = static_cast<gint32> (editor_spin_value (e.spin_height));
  s.manual = toggled (e.radio_manual);
  // The editor opened with an entry selected, so this is an index and not the -1 that GTK returns
  // for no selection.
  s.ratio = gtk_combo_box_get_active (GTK_COMBO_BOX (e.combo_ratio));
  s.custom_ratio1 = static_cast<float> (editor_spin_value (e.spin_ratio1));
  s.custom_ratio2 = static_cast<float> (editor_spin_value (e.spin_ratio2));
  s.start_pos = static_cast<guint32> (gtk_combo_box_get_active (GTK_COMBO_BOX (e.combo_startpos)));
}
