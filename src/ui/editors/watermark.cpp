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

// Counts characters, not bytes, since it is compared with g_utf8_strlen and passed to the entry as
// its maximum length.
constexpr int text_max_length = 50;
constexpr int position_count = 9;

// Holds borrowed pointers: the container each widget is packed into owns it. The column builders
// fill the fields while the editor is built, the toggle handlers receive the struct's address as
// their data, and zorv_watermark_save reads the controls back through it. The struct must
// therefore stay at one address for as long as the widgets can emit signals.
struct watermark_editor
{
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
};

// N_ only marks the strings for extraction; position_frame translates them with _() when it sets
// the tooltips. The order must match the position index, so entry 5 (row 1, column 2) is the right
// end of the middle row.
const char *const position_tooltips[position_count] = {
  N_("Top-left"),    N_("Top-center"), N_("Top-right"),     N_("Center-left"),  N_("Center"),
  N_("Center-right"), N_("Bottom-left"), N_("Bottom-center"), N_("Bottom-right"),
};

// The patterns member refers to a backing array that lives only as long as the filters array in
// add_image_filters, so a copy of this struct must not be kept beyond that function.
struct image_filter
{
  const char *name;
  std::initializer_list<const char *> patterns;
};

// Reads only radio_text, because the two radio buttons share a group and the image mode is simply
// its negation. The widget argument is unused, which lets zorv_watermark_gui_new call this
// directly with null. Greyed-out controls keep their values.
void
toggle_group (GtkWidget *, gpointer data)
{
  const auto &e = *static_cast<const watermark_editor *> (data);
  const gboolean text_mode = toggled (e.radio_text);
  gtk_widget_set_sensitive (e.vbox_text, text_mode);
  gtk_widget_set_sensitive (e.vbox_image, !text_mode);
}

// The size row sits inside vbox_image, so it can be used only when the box is checked and the
// image mode is on too; this function handles just the first condition.
void
toggle_image_size (GtkWidget *, gpointer data)
{
  const auto &e = *static_cast<const watermark_editor *> (data);
  gtk_widget_set_sensitive (e.hbox_image_size, toggled (e.check_image_adaptsize));
}

// A row of word and field whose label takes the width of the widest in labels,
// so that the fields line up whatever the translation.
GtkWidget *
field_row (const char *word, GtkWidget *field, GtkSizeGroup *labels)
{
  GtkWidget *row = gtk_hbox_new (FALSE, 5);
  GtkWidget *label = at_least (editor_label (word, ":"), 50, 30);
  // Pushes the text to the right end of the shared label width, so that the colon stays next to
  // its field even for a short word.
  gtk_misc_set_alignment (GTK_MISC (label), 1.0, 0.5);
  gtk_size_group_add_widget (labels, label);
  pack (row, label);
  pack (row, sized (field, 160, 30));
  return row;
}

GtkWidget *
text_column (watermark_editor &e, const watermark_settings &s)
{
  GtkWidget *column = gtk_vbox_new (FALSE, 5);
  e.radio_text = editor_named (gtk_radio_button_new_with_label (nullptr, _("Text watermark")), "radio_text");
  pack (column, e.radio_text);

  e.vbox_text = editor_named (gtk_vbox_new (FALSE, 5), "vbox_text");
  e.entry_text = editor_named (gtk_entry_new (), "entry_text");
  // A longer text read from a set file is shown and kept whole.
  gtk_entry_set_max_length (GTK_ENTRY (e.entry_text),
                            std::max<glong> (text_max_length, g_utf8_strlen (s.text.c_str (), -1)));
  // The entry cuts a text to its limit, so the limit set above grows with the stored text: 80
  // characters give a limit of 80, while 12 characters give the usual 50.
  gtk_entry_set_text (GTK_ENTRY (e.entry_text), s.text.c_str ());
  GtkSizeGroup *labels = gtk_size_group_new (GTK_SIZE_GROUP_HORIZONTAL);
  pack (e.vbox_text, field_row (_("Text"), e.entry_text, labels));

  // Both branches yield a newly allocated string, which gchar_ptr frees. A step without a font
  // starts with the fallback, and saving then stores that as its font.
  const gchar_ptr font (s.font ? pango_font_description_to_string (s.font.get ()) : g_strdup ("Sans 16px"));
  e.chooser_font = editor_named (gtk_font_button_new_with_font (font.get ()), "chooser_font");
  pack (e.vbox_text, field_row (_("Font"), e.chooser_font, labels));
  const GdkColor color = gdk_color_of (s.color);
  e.chooser_color = editor_named (gtk_color_button_new_with_color (&color), "chooser_color");
  pack (e.vbox_text, field_row (_("Color"), e.chooser_color, labels));
  // The labels keep the group alive.
  g_object_unref (labels);
  pack (column, editor_aligned (e.vbox_text, 0.0, 0.0, 0, 5, 20, 0));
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
      // A new filter has a floating reference that the chooser takes over, so nothing is released
      // here.
      GtkFileFilter *filter = gtk_file_filter_new ();
      gtk_file_filter_set_name (filter, f.name);
      for (const char *pattern : f.patterns)
        gtk_file_filter_add_pattern (filter, pattern);
      gtk_file_chooser_add_filter (GTK_FILE_CHOOSER (chooser), filter);
    }
}

// Must run after text_column: the image radio button joins the group of e.radio_text, which has to
// exist by then.
GtkWidget *
image_column (watermark_editor &e, const watermark_settings &s)
{
  GtkWidget *column = gtk_vbox_new (FALSE, 5);
  e.radio_image = editor_named (gtk_radio_button_new_with_label_from_widget (GTK_RADIO_BUTTON (e.radio_text),
                                                                    _("Image watermark")),
                       "radio_image");
  pack (column, e.radio_image);

  e.vbox_image = editor_named (gtk_vbox_new (FALSE, 5), "vbox_image");
  e.chooser_image = editor_named (gtk_file_chooser_button_new (_("Select image"), GTK_FILE_CHOOSER_ACTION_OPEN),
                         "chooser_image");
  add_image_filters (e.chooser_image);
  if (s.image_file)
    gtk_file_chooser_set_filename (GTK_FILE_CHOOSER (e.chooser_image), s.image_file->c_str ());
  pack (e.vbox_image, sized (e.chooser_image, 210, 30));

  // A size mode of 0 leaves the box unchecked and any other value checks it; which dimension is
  // meant is left to the combo box below.
  e.check_image_adaptsize = editor_named (editor_check (_("Adaptive size"), s.image_sizemode), "check_image_adaptsize");
  pack (e.vbox_image, e.check_image_adaptsize);

  e.hbox_image_size = editor_named (gtk_hbox_new (FALSE, 5), "hbox_image_size");
  e.spin_image_sizepercent = editor_named (gtk_spin_button_new (nullptr, 0.0, 0), "spin_image_sizepercent");
  editor_spin_set_up (e.spin_image_sizepercent,
                      spin_over (declared_range (MANIP_WATERMARK, "image_size_percent"), 0.1, 1.0, 1, 1.0),
                      s.image_size_percent);
  pack (e.hbox_image_size, e.spin_image_sizepercent);
  // The string goes through printf formatting, so the doubled percent sign comes out as a single
  // one. Translations have to double it as well.
  pack (e.hbox_image_size, gtk_label_new (printf_string (_("%% of")).c_str ()));
  e.combo_image_sizemode = editor_named (editor_text_combo ({ _("Width"), _("Height") }), "combo_image_sizemode");
  // Mode 2 selects the second entry, Height; modes 0 and 1 both select Width. zorv_watermark_save
  // reverses this mapping, so the order of the two entries matters.
  gtk_combo_box_set_active (GTK_COMBO_BOX (e.combo_image_sizemode), s.image_sizemode == 2 ? 1 : 0);
  pack (e.hbox_image_size, e.combo_image_sizemode);
  pack (e.vbox_image, e.hbox_image_size);
  pack (column, editor_aligned (e.vbox_image, 0.0, 0.0, 0, 5, 20, 0));
  return column;
}

GtkWidget *
aligned_label (const char *text)
{
  GtkWidget *label = gtk_label_new (text);
  // Puts four fifths of the spare height above the text, the same as for the opacity label, so
  // that the words on both sides of the slider sit at the same level.
  gtk_misc_set_alignment (GTK_MISC (label), 0.5, 0.8);
  return label;
}

GtkWidget *
placement_column (watermark_editor &e, const watermark_settings &s)
{
  GtkWidget *column = gtk_vbox_new (FALSE, 5);
  GtkWidget *opacity_row = gtk_hbox_new (FALSE, 5);
  GtkWidget *opacity_label = editor_label (_("Opacity"), ":");
  gtk_misc_set_alignment (GTK_MISC (opacity_label), 0.5, 0.8);
  pack (opacity_row, opacity_label);
  // The limits come from the declared range of the setting instead of being repeated here, so the
  // slider follows any change to that declaration.
  const setting_range opacity = declared_range (MANIP_WATERMARK, "opacity");
  e.scale_opacity
    = editor_named (sized (editor_slider (opacity.lower, opacity.upper, s.opacity), 150, 50), "scale_opacity");
  pack (opacity_row, e.scale_opacity);
  pack (opacity_row, aligned_label ("%"));
  pack (column, opacity_row);

  GtkWidget *edge_row = gtk_hbox_new (FALSE, 5);
  pack (edge_row, editor_label (_("Distance to edge"), ":"));
  e.spin_edge = editor_named (gtk_spin_button_new (nullptr, 0.0, 0), "spin_edge");
  editor_spin_set_up (e.spin_edge, spin_over (declared_range (MANIP_WATERMARK, "edge_distance"), 1.0, 1.0, 0, 1.0),
                      s.edge_distance);
  pack (edge_row, e.spin_edge);
  pack (edge_row, gtk_label_new ("px"));
  pack (column, edge_row);
  return column;
}

// Builds the nine places as one radio group, so that exactly one is chosen. A stored position
// outside 0 to 8 is not applied: the first button, top-left, stays active and saving then writes
// 0.
GtkWidget *
position_frame (watermark_editor &e, const watermark_settings &s)
{
  GtkWidget *frame = gtk_frame_new ((std::string (_("Position on the image")) + ":").c_str ());
  GtkWidget *grid = sized (gtk_table_new (3, 3, TRUE), 250, 120);
  GSList *group = nullptr;
  for (int position = 0; position < position_count; position++)
    {
      GtkWidget *button = gtk_radio_button_new (group);
      // The group has to be read again after each button, because adding a button changes the head
      // of the list. The null group of the first pass starts a new one.
      group = gtk_radio_button_get_group (GTK_RADIO_BUTTON (button));
      // Without the indicator the radio button is drawn like a push button that stays pressed,
      // which leaves its face to the icon.
      gtk_toggle_button_set_mode (GTK_TOGGLE_BUTTON (button), FALSE);
      GdkPixbuf *icon = zorv_icon_pixbuf (*pixdata_positions[position]);
      gtk_container_add (GTK_CONTAINER (button), gtk_image_new_from_pixbuf (icon));
      // The image widget holds its own reference to the pixbuf, so the one obtained here is given
      // up.
      g_object_unref (icon);
      gtk_widget_set_tooltip_text (button, _(position_tooltips[position]));
      editor_named (button, ("position-" + std::to_string (position)).c_str ());
      // Position 5, for example, gives column 2 and row 1. The tooltips and the icons are indexed
      // by the same number.
      const guint column = position % 3, row = position / 3;
      gtk_table_attach (GTK_TABLE (grid), sized (button, 40, 30), column, column + 1, row, row + 1, GTK_EXPAND,
                        GTK_EXPAND, 0, 0);
      e.position_buttons[position] = button;
    }
  // The group's first button is active until another is made so.
  if (s.position >= 0 && s.position < position_count)
    gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (e.position_buttons[s.position]), TRUE);
  gtk_container_add (GTK_CONTAINER (frame), grid);
  return frame;
}

} // namespace

// Creates all widgets from the settings first, then sets the sensitivity, and connects the
// handlers last, so that no handler can run while fields of the state are still null.
GtkWidget *
zorv_watermark_gui_new (const watermark_settings &s)
{
  // Allocated on the heap because the signal handlers keep its address after this function has
  // returned.
  auto state = std::make_unique<watermark_editor> ();
  watermark_editor &e = *state;
  GtkWidget *editor = gtk_vbox_new (FALSE, 10);

  GtkWidget *kind_row = gtk_hbox_new (FALSE, 15);
  pack (kind_row, text_column (e, s));
  pack (kind_row, gtk_vseparator_new ());
  pack (kind_row, image_column (e, s));
  pack (editor, kind_row);
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (s.mode ? e.radio_text : e.radio_image), TRUE);

  GtkWidget *placement_row = gtk_hbox_new (FALSE, 10);
  pack (placement_row, placement_column (e, s));
  pack (placement_row, position_frame (e, s));
  pack (editor, placement_row);

  // The handlers are not connected yet when the initial states are set, so both are called once by
  // hand to match the sensitivity to the settings.
  toggle_group (nullptr, &e);
  toggle_image_size (nullptr, &e);
  // One connection covers both radio buttons, since choosing either of them changes the state of
  // radio_text.
  g_signal_connect (e.radio_text, "toggled", G_CALLBACK (toggle_group), &e);
  g_signal_connect (e.check_image_adaptsize, "toggled", G_CALLBACK (toggle_image_size), &e);
  // Moving the unique_ptr hands over ownership without moving the object, so the address given to
  // the handlers above stays the same.
  return keep_editor_state (editor, std::move (state));
}

// Reads the controls of both modes, greyed out or not, so the text settings survive while an image
// is in use and the other way round.
void
zorv_watermark_save (GtkWidget *editor, watermark_settings &s)
{
  const watermark_editor &e = editor_state<watermark_editor> (editor);
  s.mode = toggled (e.radio_text) ? 1 : 0;
  s.text = gtk_entry_get_text (GTK_ENTRY (e.entry_text));
  // Parsing returns a new font description, whose ownership passes to s.font; reset releases the
  // previous one.
  s.font.reset (pango_font_description_from_string (gtk_font_button_get_font_name (GTK_FONT_BUTTON (e.chooser_font))));
  GdkColor color {};
  gtk_color_button_get_color (GTK_COLOR_BUTTON (e.chooser_color), &color);
  s.color = rgb16_of (color);
  // Without a file in the chooser the step keeps the one it had.
  if (std::optional<std::string> file = chooser_filename (e.chooser_image))
    s.image_file = std::move (file);
  // Unchecked is stored as 0, which drops the Width or Height choice: the combo box shows Width
  // when the editor is next built from these settings. Checked gives 1 for Width and 2 for Height.
  if (!toggled (e.check_image_adaptsize))
    s.image_sizemode = 0;
  else
    s.image_sizemode = gtk_combo_box_get_active (GTK_COMBO_BOX (e.combo_image_sizemode)) == 0 ? 1 : 2;
  s.image_size_percent = static_cast<float> (editor_spin_value (e.spin_image_sizepercent));
  s.opacity = static_cast<float> (gtk_range_get_value (GTK_RANGE (e.scale_opacity)));
  // Truncation drops any fraction instead of rounding, so 7.9 would become 7.
  s.edge_distance = static_cast<gint32> (std::trunc (editor_spin_value (e.spin_edge)));
  // The buttons form one radio group, so one of them is active and the loop assigns s.position
  // once.
  for (int position = 0; position < position_count; position++)
    if (toggled (e.position_buttons[position]))
      s.position = position;
}
