// The colour correction editor: brightness and contrast, grayscale and automatic
// levels, and an optional GIMP curves file.
#include "ui/editors/editors.hpp"
#include "ui/editors/fields.hpp"

#include <glib/gi18n-lib.h>

namespace {

// The widgets that the save function reads back and the toggle handler updates. The record must
// outlive the signal connection, because the handler holds its address.
struct color_editor
{
  GtkWidget *scale_bright, *scale_contrast, *check_grayscale, *check_autolevels, *check_curve, *chooser_curve;
};

// The 0.8 vertical alignment lowers the label text towards the trough, since a horizontal scale
// draws its value above it by default.
GtkWidget *
slider_row (const char *label_text, GtkWidget *slider)
{
  GtkWidget *row = gtk_hbox_new (FALSE, 5);
  GtkWidget *label = sized (gtk_label_new (label_text), 80, 40);
  gtk_misc_set_alignment (GTK_MISC (label), 0.5, 0.8);
  pack (row, label);
  pack (row, sized (slider, 190, 40));
  return row;
}

void
toggle_curve (GtkWidget *, gpointer data)
{
  const auto &e = *static_cast<const color_editor *> (data);
  gtk_widget_set_sensitive (e.chooser_curve, toggled (e.check_curve));
}

} // namespace

GtkWidget *
zorv_color_gui_new (const color_settings &s)
{
  auto state = std::make_unique<color_editor> ();
  color_editor &e = *state;
  GtkWidget *editor = gtk_vbox_new (FALSE, 5);
  // The limits come from the step's declared settings, and editor_slider moves a stored value
  // outside them to the nearest limit.
  const setting_range brightness = declared_range (MANIP_COLOR, "brightness");
  const setting_range contrast = declared_range (MANIP_COLOR, "contrast");
  e.scale_bright = editor_slider (brightness.lower, brightness.upper, s.brightness);
  e.scale_contrast = editor_slider (contrast.lower, contrast.upper, s.contrast);
  e.check_grayscale = editor_check (_("Convert to grayscale"), s.grayscale);
  e.check_autolevels = editor_check (_("Automatic color levels correction"), s.levels_auto);
  e.check_curve = editor_check (_("Change color curve from settings file:"), s.curve_file.has_value ());
  e.chooser_curve = sized (gtk_file_chooser_button_new (_("Select GIMP Curve file"), GTK_FILE_CHOOSER_ACTION_OPEN),
                           200, 30);
  if (s.curve_file)
    gtk_file_chooser_set_filename (GTK_FILE_CHOOSER (e.chooser_curve), s.curve_file->c_str ());

  pack (editor, slider_row (_("Brightness"), e.scale_bright));
  pack (editor, slider_row (_("Contrast"), e.scale_contrast));
  pack (editor, e.check_grayscale);
  pack (editor, e.check_autolevels);
  pack (editor, e.check_curve);
  pack (editor, editor_aligned (e.chooser_curve, 0.0, 0.0, 0, 5, 20, 0));

  // GTK emits "toggled" only on a change, so the chooser's first sensitivity has to be set by
  // hand.
  toggle_curve (nullptr, &e);
  g_signal_connect (e.check_curve, "toggled", G_CALLBACK (toggle_curve), &e);
  // Moving the unique_ptr hands over ownership but leaves the record at its address, so the
  // pointer given to the signal stays valid.
  return keep_editor_state (editor, std::move (state));
}

void
zorv_color_save (GtkWidget *editor, color_settings &s)
{
  const color_editor &e = editor_state<color_editor> (editor);
  s.brightness = editor_slider_value (e.scale_bright);
  s.contrast = editor_slider_value (e.scale_contrast);
  s.grayscale = toggled (e.check_grayscale);
  s.levels_auto = toggled (e.check_autolevels);
  // A file stays chosen in the button while the check is off, but is not kept.
  const std::optional<std::string> file = chooser_filename (e.chooser_curve);
  // With the check on but no file chosen, file is empty too, so the record gets no curve and the
  // editor next opens with the check off.
  s.curve_file = toggled (e.check_curve) ? file : std::nullopt;
}
