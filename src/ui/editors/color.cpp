// The colour correction editor: brightness and contrast, grayscale and automatic
// levels, and an optional GIMP curves file.
#include "ui/editors/editors.hpp"
#include "ui/editors/fields.hpp"

#include <glib/gi18n-lib.h>

namespace {

GtkWidget *scale_bright, *scale_contrast, *check_grayscale, *check_autolevels, *check_curve, *chooser_curve;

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
toggle_curve (GtkWidget *, gpointer)
{
  gtk_widget_set_sensitive (chooser_curve, toggled (check_curve));
}

} // namespace

GtkWidget *
zorv_color_gui_new (const color_settings &s)
{
  GtkWidget *editor = gtk_vbox_new (FALSE, 5);
  const setting_range brightness = declared_range (MANIP_COLOR, "brightness");
  const setting_range contrast = declared_range (MANIP_COLOR, "contrast");
  scale_bright = editor_slider (brightness.lower, brightness.upper, s.brightness);
  scale_contrast = editor_slider (contrast.lower, contrast.upper, s.contrast);
  check_grayscale = editor_check (_("Convert to grayscale"), s.grayscale);
  check_autolevels = editor_check (_("Automatic color levels correction"), s.levels_auto);
  check_curve = editor_check (_("Change color curve from settings file:"), s.curve_file.has_value ());
  chooser_curve = sized (gtk_file_chooser_button_new (_("Select GIMP Curve file"),
                                                             GTK_FILE_CHOOSER_ACTION_OPEN),
                                200, 30);
  if (s.curve_file)
    gtk_file_chooser_set_filename (GTK_FILE_CHOOSER (chooser_curve), s.curve_file->c_str ());

  pack (editor, slider_row (_("Brightness"), scale_bright));
  pack (editor, slider_row (_("Contrast"), scale_contrast));
  pack (editor, check_grayscale);
  pack (editor, check_autolevels);
  pack (editor, check_curve);
  pack (editor, editor_aligned (chooser_curve, 0.0, 0.0, 0, 5, 20, 0));

  toggle_curve (nullptr, nullptr);
  g_signal_connect (check_curve, "toggled", G_CALLBACK (toggle_curve), nullptr);
  return editor;
}

void
zorv_color_save (color_settings &s)
{
  s.brightness = editor_slider_value (scale_bright);
  s.contrast = editor_slider_value (scale_contrast);
  s.grayscale = toggled (check_grayscale);
  s.levels_auto = toggled (check_autolevels);
  // A file stays chosen in the button while the check is off, but is not kept.
  const std::optional<std::string> file = chooser_filename (chooser_curve);
  s.curve_file = toggled (check_curve) ? file : std::nullopt;
}
