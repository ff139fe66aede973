// The watermark editor: a text (with font and colour) or an image (with an
// optional size relative to the photo), its opacity, its distance to the edges
// and one of nine places on a 3-by-3 grid.
#include "icons/icons.hpp"
#include "ui/editors/editors.hpp"
#include "ui/editors/fields.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int text_max_length = 50;
constexpr int position_count = 9;

GtkWidget *radio_text;
GtkWidget *vbox_text;
GtkWidget *entry_text;
GtkWidget *chooser_font;
GtkWidget *chooser_color;
GtkWidget *radio_image;
GtkWidget *vbox_image;
GtkWidget *chooser_image;
GtkWidget *check_image_adaptsize;
GtkWidget *hbox_image_size;
GtkWidget *spin_image_sizepercent;
GtkWidget *combo_image_sizemode;
GtkWidget *scale_opacity;
GtkWidget *spin_edge;
// button_tl ... button_br, in position order (row * 3 + column).
GtkWidget *position_buttons[position_count];

const char *const position_tooltips[position_count] = {
  N_("Top-left"),    N_("Top-center"), N_("Top-right"),     N_("Center-left"),  N_("Center"),
  N_("Center-right"), N_("Bottom-left"), N_("Bottom-center"), N_("Bottom-right"),
};

struct image_filter
{
  const char *name;
  std::initializer_list<const char *> patterns;
};

void
toggle_group (GtkWidget *, gpointer)
{
  const gboolean text_mode = toggled (radio_text);
  gtk_widget_set_sensitive (vbox_text, text_mode);
  gtk_widget_set_sensitive (vbox_image, !text_mode);
}

void
toggle_image_size (GtkWidget *, gpointer)
{
  gtk_widget_set_sensitive (hbox_image_size, toggled (check_image_adaptsize));
}

// A row of word and field whose label takes the width of the widest in labels,
// so that the fields line up whatever the translation.
GtkWidget *
field_row (const char *word, GtkWidget *field, GtkSizeGroup *labels)
{
  GtkWidget *row = gtk_hbox_new (FALSE, 5);
  GtkWidget *label = at_least (editor_label (word, ":"), 50, 30);
  gtk_misc_set_alignment (GTK_MISC (label), 1.0, 0.5);
  gtk_size_group_add_widget (labels, label);
  pack (row, label);
  pack (row, sized (field, 160, 30));
  return row;
}

GtkWidget *
text_column (const watermark_settings &s)
{
  GtkWidget *column = gtk_vbox_new (FALSE, 5);
  radio_text = editor_named (gtk_radio_button_new_with_label (nullptr, _("Text watermark")), "radio_text");
  pack (column, radio_text);

  vbox_text = editor_named (gtk_vbox_new (FALSE, 5), "vbox_text");
  entry_text = editor_named (gtk_entry_new (), "entry_text");
  // A longer text read from a set file is shown and kept whole.
  gtk_entry_set_max_length (GTK_ENTRY (entry_text),
                            std::max<glong> (text_max_length, g_utf8_strlen (s.text.c_str (), -1)));
  gtk_entry_set_text (GTK_ENTRY (entry_text), s.text.c_str ());
  GtkSizeGroup *labels = gtk_size_group_new (GTK_SIZE_GROUP_HORIZONTAL);
  pack (vbox_text, field_row (_("Text"), entry_text, labels));

  const gchar_ptr font (s.font ? pango_font_description_to_string (s.font.get ()) : g_strdup ("Sans 16px"));
  chooser_font = editor_named (gtk_font_button_new_with_font (font.get ()), "chooser_font");
  pack (vbox_text, field_row (_("Font"), chooser_font, labels));
  const GdkColor color = gdk_color_of (s.color);
  chooser_color = editor_named (gtk_color_button_new_with_color (&color), "chooser_color");
  pack (vbox_text, field_row (_("Color"), chooser_color, labels));
  // The labels keep the group alive.
  g_object_unref (labels);
  pack (column, editor_aligned (vbox_text, 0.0, 0.0, 0, 5, 20, 0));
  return column;
}

void
add_image_filters (GtkWidget *chooser)
{
  const image_filter filters[] = {
    { _("All supported types"), { "*.bmp", "*.jpg", "*.jpeg", "*.jpe", "*.gif", "*.png", "*.tiff", "*.tif" } },
    { "Bitmap (*.bmp)", { "*.bmp" } },
    { "JPEG (*.jpg, *.jpeg, *jpe)", { "*.jpg", "*.jpeg", "*.jpe" } },
    { "GIF (*.gif)", { "*.gif" } },
    { "PNG (*.png)", { "*.png" } },
    { "TIFF (*tif, *.tiff)", { "*.tiff", "*.tif" } },
  };
  for (const image_filter &f : filters)
    {
      GtkFileFilter *filter = gtk_file_filter_new ();
      gtk_file_filter_set_name (filter, f.name);
      for (const char *pattern : f.patterns)
        gtk_file_filter_add_pattern (filter, pattern);
      gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (chooser), filter);
    }
}

GtkWidget *
image_column (const watermark_settings &s)
{
  GtkWidget *column = gtk_vbox_new (FALSE, 5);
  radio_image = editor_named (gtk_radio_button_new_with_label_from_widget (GTK_RADIO_BUTTON (radio_text),
                                                                    _("Image watermark")),
                       "radio_image");
  pack (column, radio_image);

  vbox_image = editor_named (gtk_vbox_new (FALSE, 5), "vbox_image");
  chooser_image = editor_named (gtk_file_chooser_button_new (_("Select image"), GTK_FILE_CHOOSER_ACTION_OPEN),
                         "chooser_image");
  add_image_filters (chooser_image);
  if (s.image_file)
    gtk_file_chooser_set_filename (GTK_FILE_CHOOSER (chooser_image), s.image_file->c_str ());
  pack (vbox_image, sized (chooser_image, 210, 30));

  check_image_adaptsize = editor_named (editor_check (_("Adaptive size"), s.image_sizemode), "check_image_adaptsize");
  pack (vbox_image, check_image_adaptsize);

  hbox_image_size = editor_named (gtk_hbox_new (FALSE, 5), "hbox_image_size");
  spin_image_sizepercent = editor_named (gtk_spin_button_new (nullptr, 0.0, 0), "spin_image_sizepercent");
  editor_spin_set_up (spin_image_sizepercent,
                      spin_over (declared_range (MANIP_WATERMARK, "image_size_percent"), 0.1, 1.0, 1, 1.0),
                      s.image_size_percent);
  pack (hbox_image_size, spin_image_sizepercent);
  pack (hbox_image_size, gtk_label_new (printf_string (_("%% of")).c_str ()));
  combo_image_sizemode = editor_named (editor_text_combo ({ _("Width"), _("Height") }), "combo_image_sizemode");
  gtk_combo_box_set_active (GTK_COMBO_BOX (combo_image_sizemode), s.image_sizemode == 2 ? 1 : 0);
  pack (hbox_image_size, combo_image_sizemode);
  pack (vbox_image, hbox_image_size);
  pack (column, editor_aligned (vbox_image, 0.0, 0.0, 0, 5, 20, 0));
  return column;
}

GtkWidget *
aligned_label (const char *text)
{
  GtkWidget *label = gtk_label_new (text);
  gtk_misc_set_alignment (GTK_MISC (label), 0.5, 0.8);
  return label;
}

GtkWidget *
placement_column (const watermark_settings &s)
{
  GtkWidget *column = gtk_vbox_new (FALSE, 5);
  GtkWidget *opacity_row = gtk_hbox_new (FALSE, 5);
  GtkWidget *opacity_label = editor_label (_("Opacity"), ":");
  gtk_misc_set_alignment (GTK_MISC (opacity_label), 0.5, 0.8);
  pack (opacity_row, opacity_label);
  const setting_range opacity = declared_range (MANIP_WATERMARK, "opacity");
  scale_opacity
    = editor_named (sized (editor_slider (opacity.lower, opacity.upper, s.opacity), 150, 50), "scale_opacity");
  pack (opacity_row, scale_opacity);
  pack (opacity_row, aligned_label ("%"));
  pack (column, opacity_row);

  GtkWidget *edge_row = gtk_hbox_new (FALSE, 5);
  pack (edge_row, editor_label (_("Distance to edge"), ":"));
  spin_edge = editor_named (gtk_spin_button_new (nullptr, 0.0, 0), "spin_edge");
  editor_spin_set_up (spin_edge, spin_over (declared_range (MANIP_WATERMARK, "edge_distance"), 1.0, 1.0, 0, 1.0), s.edge_distance);
  pack (edge_row, spin_edge);
  pack (edge_row, gtk_label_new ("px"));
  pack (column, edge_row);
  return column;
}

GtkWidget *
position_frame (const watermark_settings &s)
{
  GtkWidget *frame = gtk_frame_new ((std::string (_("Position on the image")) + ":").c_str ());
  GtkWidget *grid = sized (gtk_table_new (3, 3, TRUE), 250, 120);
  GSList *group = nullptr;
  for (int position = 0; position < position_count; position++)
    {
      GtkWidget *button = gtk_radio_button_new (group);
      group = gtk_radio_button_get_group (GTK_RADIO_BUTTON (button));
      gtk_toggle_button_set_mode (GTK_TOGGLE_BUTTON (button), FALSE);
      GdkPixbuf *icon = zorv_icon_pixbuf (*pixdata_positions[position]);
      gtk_container_add (GTK_CONTAINER (button), gtk_image_new_from_pixbuf (icon));
      g_object_unref (icon);
      gtk_widget_set_tooltip_text (button, _(position_tooltips[position]));
      editor_named (button, ("position-" + std::to_string (position)).c_str ());
      const guint column = position % 3, row = position / 3;
      gtk_table_attach (GTK_TABLE (grid), sized (button, 40, 30), column, column + 1, row, row + 1, GTK_EXPAND,
                        GTK_EXPAND, 0, 0);
      position_buttons[position] = button;
    }
  // The group's first button is active until another is made so.
  if (s.position >= 0 && s.position < position_count)
    gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (position_buttons[s.position]), TRUE);
  gtk_container_add (GTK_CONTAINER (frame), grid);
  return frame;
}

} // namespace

GtkWidget *
zorv_watermark_gui_new (const watermark_settings &s)
{
  GtkWidget *editor = gtk_vbox_new (FALSE, 10);

  GtkWidget *kind_row = gtk_hbox_new (FALSE, 15);
  pack (kind_row, text_column (s));
  pack (kind_row, gtk_vseparator_new ());
  pack (kind_row, image_column (s));
  pack (editor, kind_row);
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (s.mode ? radio_text : radio_image), TRUE);

  GtkWidget *placement_row = gtk_hbox_new (FALSE, 10);
  pack (placement_row, placement_column (s));
  pack (placement_row, position_frame (s));
  pack (editor, placement_row);

  toggle_group (nullptr, nullptr);
  toggle_image_size (nullptr, nullptr);
  g_signal_connect (radio_text, "toggled", G_CALLBACK (toggle_group), nullptr);
  g_signal_connect (check_image_adaptsize, "toggled", G_CALLBACK (toggle_image_size), nullptr);
  return editor;
}

void
zorv_watermark_save (watermark_settings &s)
{
  s.mode = toggled (radio_text) ? 1 : 0;
  s.text = gtk_entry_get_text (GTK_ENTRY (entry_text));
  s.font.reset (pango_font_description_from_string (gtk_font_button_get_font_name (GTK_FONT_BUTTON (chooser_font))));
  GdkColor color {};
  gtk_color_button_get_color (GTK_COLOR_BUTTON (chooser_color), &color);
  s.color = rgb16_of (color);
  // Without a file in the chooser the step keeps the one it had.
  if (std::optional<std::string> file = chooser_filename (chooser_image))
    s.image_file = std::move (file);
  if (!toggled (check_image_adaptsize))
    s.image_sizemode = 0;
  else
    s.image_sizemode = gtk_combo_box_get_active (GTK_COMBO_BOX (combo_image_sizemode)) == 0 ? 1 : 2;
  s.image_size_percent = static_cast<float> (editor_spin_value (spin_image_sizepercent));
  s.opacity = static_cast<float> (gtk_range_get_value (GTK_RANGE (scale_opacity)));
  s.edge_distance = static_cast<gint32> (std::trunc (editor_spin_value (spin_edge)));
  for (int position = 0; position < position_count; position++)
    if (toggled (position_buttons[position]))
      s.position = position;
}
