// The resize editor. It never converts between percent and pixels: it keeps one
// pair of sizes per unit, shows the pair of the chosen unit and remembers the
// other unchanged, so both pairs leave the editor as they came in unless the user
// changed them. "Preserve aspect ratio" couples the two percentages and the two
// resolutions by giving both spin buttons one adjustment.
#include "ui/editors/editors.hpp"
#include "ui/editors/fields.hpp"

#include <libgimp/gimpui.h>

#include <glib/gi18n-lib.h>

namespace {

// The build functions fill this record and the signal handlers then work on it through a pointer.
// The spin buttons show one unit at a time, so the last_ fields hold the pair that is out of sight
// until it is shown or saved.
struct resize_editor
{
  GtkWidget *radio_size_percent, *radio_size_px, *combo_manualsize;
  GtkWidget *radio_stretch_allow, *radio_stretch_aspect, *radio_stretch_padded, *chooser_paddingcolor;
  GtkWidget *spin_width, *spin_height, *label_unit, *combo_quality;
  GtkWidget *check_resolution, *hbox_res, *spin_resX, *spin_resY;

  double last_percent_w_value, last_percent_h_value;
  gint32 last_pixel_w_value, last_pixel_h_value;
  // The unit the spin buttons still show. During a switch the radio buttons cannot tell this,
  // because they already name the new unit.
  bool previous_was_percent;
};

// The ranges declared for the width and the X resolution serve the height and the Y resolution
// too, which lets two spin buttons share one adjustment.
const spin_range percent_range = spin_over (declared_range (MANIP_RESIZE, "new_w_pc"), 0.01, 1.0, 2, 0.0);
const spin_range pixel_range = spin_over (declared_range (MANIP_RESIZE, "new_w_px"), 1.0, 10.0, 0, 0.0);
const spin_range resolution_range = spin_over (declared_range (MANIP_RESIZE, "new_res_x"), 1.0, 1.0, 3, 0.0);

// The entries of combo_manualsize and the pixel modes they stand for.
constexpr gint32 entry_both = 0, entry_width_only = 1, entry_height_only = 2;

// Modes 2 and 3 name one dimension. Anything else, percent mode 0 included, opens as both
// dimensions, so the combo box has an entry even while it is insensitive.
gint32
manualsize_entry (gint32 resize_mode)
{
  switch (resize_mode)
    {
    case 2: return entry_width_only;
    case 3: return entry_height_only;
    default: return entry_both;
    }
}

// Undoes manualsize_entry for the pixel modes: mode 3 opens as entry 2, and entry 2 saves as mode
// 3. With no active entry (-1) the result is mode 1.
gint32
pixel_resize_mode (gint32 entry)
{
  switch (entry)
    {
    case entry_width_only: return 2;
    case entry_height_only: return 3;
    default: return 1;
    }
}

// Makes follower use leader's adjustment, so a change in either shows in both. leader must already
// have the adjustment it will keep: setting it up again afterwards gives it a fresh one and parts
// the pair.
void
share_adjustment (GtkWidget *follower, GtkWidget *leader, guint digits)
{
  gtk_spin_button_configure (GTK_SPIN_BUTTON (follower), gtk_spin_button_get_adjustment (GTK_SPIN_BUTTON (leader)),
                             0.0, digits);
}

// Runs on every change of the unit, the stretch mode or the dimensions entry;
// a click on a radio button runs it twice, and a second run changes nothing.
void
toggle_units_group (GtkWidget *, gpointer data)
{
  auto &e = *static_cast<resize_editor *> (data);
  const bool percent = toggled (e.radio_size_percent);
  const bool aspect = toggled (e.radio_stretch_aspect);
  const gint entry = gtk_combo_box_get_active (GTK_COMBO_BOX (e.combo_manualsize));

  // Read before the adjustments are replaced below. Reading also takes in text not yet committed,
  // so a size typed just before a switch counts.
  const double shown_w = editor_spin_value (e.spin_width);
  const double shown_h = editor_spin_value (e.spin_height);
  // Both are 0 on the first run, when the spin buttons are still as created; without this test the
  // stored pixel pair would be overwritten with zeros.
  if (shown_w > 0 && shown_h > 0)
    {
      // With 50 and 40 percent shown, a click on the pixel button arrives here with percent
      // already false but previous_was_percent still true: 50 and 40 go into the percent pair, and
      // the pixel pair is shown next.
      if (e.previous_was_percent)
        {
          e.last_percent_w_value = shown_w;
          e.last_percent_h_value = shown_h;
        }
      else
        {
          e.last_pixel_w_value = static_cast<gint32> (shown_w);
          e.last_pixel_h_value = static_cast<gint32> (shown_h);
        }
    }

  gtk_widget_set_sensitive (e.combo_manualsize, !percent);
  gtk_label_set_text (GTK_LABEL (e.label_unit), percent ? "%" : "px");
  if (percent)
    {
      // The width comes first, since the height may join its fresh adjustment. Without the aspect
      // ratio the height gets an adjustment of its own, which also ends any earlier sharing.
      editor_spin_set_up (e.spin_width, percent_range, e.last_percent_w_value);
      if (aspect)
        share_adjustment (e.spin_height, e.spin_width, percent_range.digits);
      else
        editor_spin_set_up (e.spin_height, percent_range, e.last_percent_h_value);
    }
  else
    {
      // Pixel sizes stay independent of each other even when the aspect ratio is preserved.
      editor_spin_set_up (e.spin_width, pixel_range, e.last_pixel_w_value);
      editor_spin_set_up (e.spin_height, pixel_range, e.last_pixel_h_value);
    }
  e.previous_was_percent = percent;

  // The resolutions are coupled in either unit. When they part, the Y number is read before the
  // new adjustment replaces the shared one, so Y starts from what it last showed.
  if (aspect)
    share_adjustment (e.spin_resY, e.spin_resX, resolution_range.digits);
  else
    editor_spin_set_up (e.spin_resY, resolution_range, editor_spin_value (e.spin_resY));

  // In percent both sizes can be edited whatever the combo box says. In pixels an entry for one
  // dimension greys out the other field, whose number is still kept and saved.
  gtk_widget_set_sensitive (e.spin_width, percent || entry == entry_both || entry == entry_width_only);
  gtk_widget_set_sensitive (e.spin_height, percent || entry == entry_both || entry == entry_height_only);
  gtk_widget_set_sensitive (e.chooser_paddingcolor, toggled (e.radio_stretch_padded));
}

void
toggle_resolution (GtkWidget *, gpointer data)
{
  const auto &e = *static_cast<const resize_editor *> (data);
  gtk_widget_set_sensitive (e.hbox_res, toggled (e.check_resolution));
}

// Leaves the size spin buttons at 0 and the unit label with a placeholder; the first run of
// toggle_units_group fills them. No handler is connected yet, so setting the initial states here
// triggers nothing.
GtkWidget *
build_size_box (resize_editor &e, const resize_settings &s)
{
  GtkWidget *box = gtk_vbox_new (FALSE, 5);

  e.radio_size_percent = gtk_radio_button_new_with_label (nullptr, _("Set to a percentage of the original"));
  e.radio_size_px = gtk_radio_button_new_with_label_from_widget (GTK_RADIO_BUTTON (e.radio_size_percent),
                                                              _("Set exact size in pixel"));
  // The order must match entry_both, entry_width_only and entry_height_only.
  e.combo_manualsize = editor_text_combo ({ _("For both dimensions"), _("Width only"), _("Height only") });
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (s.resize_mode == 0 ? e.radio_size_percent : e.radio_size_px), TRUE);
  gtk_combo_box_set_active (GTK_COMBO_BOX (e.combo_manualsize), manualsize_entry (s.resize_mode));
  pack (box, e.radio_size_percent);
  pack (box, e.radio_size_px);
  pack (box, editor_aligned (e.combo_manualsize, 0.0, 0.0, 0, 5, 20, 0));
  pack (box, gtk_hseparator_new ());

  // A null group starts a second radio group, independent of the unit. Its first button starts
  // active, so a stretch mode other than 1 or 2 shows as stretching allowed.
  e.radio_stretch_allow = gtk_radio_button_new_with_label (nullptr, _("Allow stretching"));
  e.radio_stretch_aspect = gtk_radio_button_new_with_label_from_widget (GTK_RADIO_BUTTON (e.radio_stretch_allow),
                                                                     _("Preserve aspect ratio"));
  e.radio_stretch_padded = gtk_radio_button_new_with_label_from_widget (GTK_RADIO_BUTTON (e.radio_stretch_allow),
                                                                     _("Fill with padding"));
  if (s.stretch_mode == 1)
    gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (e.radio_stretch_aspect), TRUE);
  else if (s.stretch_mode == 2)
    gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (e.radio_stretch_padded), TRUE);
  const GdkColor padding = gdk_color_of (s.padding_color);
  e.chooser_paddingcolor = gtk_color_button_new_with_color (&padding);
  gtk_color_button_set_use_alpha (GTK_COLOR_BUTTON (e.chooser_paddingcolor), TRUE);
  // GdkColor has no alpha, so it is passed separately, here and on save.
  gtk_color_button_set_alpha (GTK_COLOR_BUTTON (e.chooser_paddingcolor), s.padding_color_alpha);
  pack (box, e.radio_stretch_allow);
  pack (box, e.radio_stretch_aspect);
  GtkWidget *padding_row = gtk_hbox_new (FALSE, 5);
  pack (padding_row, e.radio_stretch_padded);
  pack (padding_row, e.chooser_paddingcolor);
  pack (box, padding_row);
  pack (box, gtk_hseparator_new ());

  GtkWidget *size_row = gtk_hbox_new (FALSE, 5);
  // Never narrower than the layout wants; wider where the range's largest value needs it.
  e.spin_width = at_least (gtk_spin_button_new (nullptr, 0.0, 0), 70, 25);
  e.spin_height = at_least (gtk_spin_button_new (nullptr, 0.0, 0), 70, 25);
  e.label_unit = sized (gtk_label_new ("<unit>"), 25, 25);
  pack (size_row, editor_label (_("Width"), ":"));
  pack (size_row, e.spin_width);
  pack (size_row, editor_label (_("Height"), ":"));
  pack (size_row, e.spin_height);
  pack (size_row, e.label_unit);
  pack (box, editor_aligned (size_row, 0.5, 0.0, 5, 5, 0, 0));

  // GIMP's own list: None, Linear, Cubic, NoHalo, LoHalo. A value it does not
  // hold opens as Cubic, which is what a run uses for such a value.
  GtkWidget *quality_row = gtk_hbox_new (FALSE, 5);
  e.combo_quality = gimp_enum_combo_box_new (GIMP_TYPE_INTERPOLATION_TYPE);
  if (!gimp_int_combo_box_set_active (GIMP_INT_COMBO_BOX (e.combo_quality), s.interpolation))
    gimp_int_combo_box_set_active (GIMP_INT_COMBO_BOX (e.combo_quality), GIMP_INTERPOLATION_CUBIC);
  pack (quality_row, gtk_label_new (_("Interpolation quality")));
  pack (quality_row, e.combo_quality);
  pack (box, quality_row);
  return box;
}

GtkWidget *
build_resolution_box (resize_editor &e, const resize_settings &s)
{
  GtkWidget *box = gtk_vbox_new (FALSE, 5);
  e.check_resolution = editor_check (_("Change resolution"), s.change_res);
  pack (box, e.check_resolution);

  e.hbox_res = gtk_hbox_new (FALSE, 5);
  e.spin_resX = at_least (gtk_spin_button_new (nullptr, 0.0, 0), 70, 25);
  e.spin_resY = at_least (gtk_spin_button_new (nullptr, 0.0, 0), 70, 25);
  editor_spin_set_up (e.spin_resX, resolution_range, s.new_res_x);
  editor_spin_set_up (e.spin_resY, resolution_range, s.new_res_y);
  pack (e.hbox_res, editor_label (_("X axis"), ":"));
  pack (e.hbox_res, e.spin_resX);
  pack (e.hbox_res, editor_label (_("Y axis"), ":"));
  pack (e.hbox_res, e.spin_resY);
  pack (e.hbox_res, gtk_label_new ("dpi"));
  pack (box, editor_aligned (e.hbox_res, 0.5, 0.0, 5, 5, 0, 0));
  return box;
}

} // namespace

GtkWidget *
zorv_resize_gui_new (const resize_settings &s)
{
  auto state = std::make_unique<resize_editor> ();
  resize_editor &e = *state;
  e.last_percent_w_value = s.new_w_pc;
  e.last_percent_h_value = s.new_h_pc;
  e.last_pixel_w_value = s.new_w_px;
  e.last_pixel_h_value = s.new_h_px;

  GtkWidget *editor = gtk_hbox_new (FALSE, 10);
  pack (editor, build_size_box (e, s));
  pack (editor, gtk_vseparator_new ());
  pack (editor, build_resolution_box (e, s));

  e.previous_was_percent = false;
  // Called by hand once both boxes exist, since it touches widgets of each. The signals are
  // connected afterwards; the handlers keep &e, which stays valid because handing state to the
  // editor moves the pointer, not the record.
  toggle_units_group (nullptr, &e);
  toggle_resolution (nullptr, &e);

  for (GtkWidget *radio : { e.radio_size_percent, e.radio_size_px, e.radio_stretch_allow, e.radio_stretch_aspect,
                            e.radio_stretch_padded })
    g_signal_connect (radio, "toggled", G_CALLBACK (toggle_units_group), &e);
  g_signal_connect (e.combo_manualsize, "changed", G_CALLBACK (toggle_units_group), &e);
  g_signal_connect (e.check_resolution, "toggled", G_CALLBACK (toggle_resolution), &e);
  return keep_editor_state (editor, std::move (state));
}

void
zorv_resize_save (GtkWidget *editor, resize_settings &s)
{
  const resize_editor &e = editor_state<resize_editor> (editor);
  // The pair of the shown unit comes from the spin buttons, which may be newer than the last_
  // fields; the other pair comes from those fields.
  if (toggled (e.radio_size_percent))
    {
      s.resize_mode = 0;
      s.new_w_pc = editor_spin_value (e.spin_width);
      s.new_h_pc = editor_spin_value (e.spin_height);
      s.new_w_px = e.last_pixel_w_value;
      s.new_h_px = e.last_pixel_h_value;
    }
  else
    {
      s.resize_mode = pixel_resize_mode (gtk_combo_box_get_active (GTK_COMBO_BOX (e.combo_manualsize)));
      s.new_w_pc = e.last_percent_w_value;
      s.new_h_pc = e.last_percent_h_value;
      s.new_w_px = static_cast<gint32> (editor_spin_value (e.spin_width));
      s.new_h_px = static_cast<gint32> (editor_spin_value (e.spin_height));
    }

  if (toggled (e.radio_stretch_aspect))
    s.stretch_mode = 1;
  else if (toggled (e.radio_stretch_padded))
    s.stretch_mode = 2;
  else
    s.stretch_mode = 0;
  GdkColor padding {};
  gtk_color_button_get_color (GTK_COLOR_BUTTON (e.chooser_paddingcolor), &padding);
  s.padding_color = rgb16_of (padding);
  s.padding_color_alpha = gtk_color_button_get_alpha (GTK_COLOR_BUTTON (e.chooser_paddingcolor));

  // The entry's own value, so that every entry of GIMP's list, LoHalo too, survives.
  gint interpolation = GIMP_INTERPOLATION_CUBIC;
  gimp_int_combo_box_get_active (GIMP_INT_COMBO_BOX (e.combo_quality), &interpolation);
  s.interpolation = interpolation;

  s.change_res = toggled (e.check_resolution);
  // Stored even when the check button is off, so the numbers are still there when it is turned on
  // again.
  s.new_res_x = editor_spin_value (e.spin_resX);
  s.new_res_y = editor_spin_value (e.spin_resY);
}
