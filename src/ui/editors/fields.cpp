/*
 * Builds and reads the small widgets that the step editors are made of, and keeps their values
 * within limits. Values pass through value_in_range or entry_or_first on the way in, so a bad
 * stored number still opens as a valid one. On the way out, spin buttons and sliders go through
 * round_to_digits, so that what is saved equals what is displayed. Minimum sizes are kept as data
 * on the widget itself and applied whenever GTK asks for its size.
 */
#include "ui/editors/fields.hpp"

#include "util/strings.hpp"

#include <algorithm>
#include <cmath>
#include <string>

void
pack (GtkWidget *box, GtkWidget *child, guint padding)
{
  gtk_box_pack_start (GTK_BOX (box), child, FALSE, FALSE, padding);
}

GtkWidget *
sized (GtkWidget *widget, int width, int height)
{
  gtk_widget_set_size_request (widget, width, height);
  return widget;
}

namespace {

struct minimum_size
{
  int width, height;
};

const char minimum_size_key[] = "zorv-minimum-size";

// Connected to run after the widget's own handler, so requisition already holds the natural size.
// With a minimum of 50 by 25, a natural 64 by 22 becomes 64 by 25.
void
grow_to_minimum (GtkWidget *widget, GtkRequisition *requisition, gpointer)
{
  const auto *minimum = static_cast<const minimum_size *> (g_object_get_data (G_OBJECT (widget), minimum_size_key));
  requisition->width = std::max (requisition->width, minimum->width);
  requisition->height = std::max (requisition->height, minimum->height);
}

} // namespace

GtkWidget *
at_least (GtkWidget *widget, int width, int height)
{
  // A fixed request would override the grown one.
  gtk_widget_set_size_request (widget, -1, -1);
  // Existing data means the handler is already connected, so a repeated call only replaces the
  // numbers.
  if (!g_object_get_data (G_OBJECT (widget), minimum_size_key))
    g_signal_connect_after (widget, "size-request", G_CALLBACK (grow_to_minimum), nullptr);
  // GObject runs the deleter when the data is replaced and when the widget is finalized, so each
  // record is freed once.
  g_object_set_data_full (G_OBJECT (widget), minimum_size_key, new minimum_size { width, height },
                          [] (gpointer data) { delete static_cast<minimum_size *> (data); });
  gtk_widget_queue_resize (widget);
  return widget;
}

GtkWidget *
editor_label (const char *translated, const char *suffix)
{
  return gtk_label_new ((std::string (translated) + suffix).c_str ());
}

// The zero scales keep the child at its requested size instead of stretching it.
GtkWidget *
editor_aligned (GtkWidget *child, float x, float y, guint top, guint bottom, guint left, guint right)
{
  GtkWidget *alignment = gtk_alignment_new (x, y, 0.0, 0.0);
  gtk_alignment_set_padding (GTK_ALIGNMENT (alignment), top, bottom, left, right);
  gtk_container_add (GTK_CONTAINER (alignment), child);
  return alignment;
}

GtkWidget *
editor_text_combo (std::initializer_list<std::string> entries)
{
  GtkWidget *combo = gtk_combo_box_text_new ();
  for (const std::string &entry : entries)
    gtk_combo_box_text_append_text (GTK_COMBO_BOX_TEXT (combo), entry.c_str ());
  return combo;
}

GtkWidget *
editor_check (const char *label, gint32 value)
{
  GtkWidget *check = gtk_check_button_new_with_label (label);
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (check), value != 0);
  return check;
}

gboolean
toggled (GtkWidget *toggle)
{
  return gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (toggle));
}

std::optional<std::string>
chooser_filename (GtkWidget *chooser)
{
  // GTK returns a newly allocated string, or null when nothing is chosen.
  gchar_ptr name (gtk_file_chooser_get_filename (GTK_FILE_CHOOSER (chooser)));
  if (!name)
    return std::nullopt;
  return std::string (name.get ());
}

GtkWidget *
editor_named (GtkWidget *widget, const char *name)
{
  gtk_widget_set_name (widget, name);
  return widget;
}

void
editor_spin_set_up (GtkWidget *spin, const spin_range &range, double value)
{
  // The page size stays 0.0, because a spin button can only reach upper minus page size.
  GtkObject *adjustment = gtk_adjustment_new (value_in_range (value, range.lower, range.upper), range.lower,
                                              range.upper, range.step, range.page, 0.0);
  gtk_spin_button_configure (GTK_SPIN_BUTTON (spin), GTK_ADJUSTMENT (adjustment), range.climb_rate, range.digits);
}

double
editor_spin_value (GtkWidget *spin)
{
  // Takes over text that was typed but not yet committed; without it the previous value would be
  // read.
  gtk_spin_button_update (GTK_SPIN_BUTTON (spin));
  return round_to_digits (gtk_spin_button_get_value (GTK_SPIN_BUTTON (spin)),
                          gtk_spin_button_get_digits (GTK_SPIN_BUTTON (spin)));
}

GtkWidget *
editor_slider (double lower, double upper, double value)
{
  GtkWidget *slider = gtk_hscale_new_with_range (lower, upper, 1.0);
  gtk_range_set_value (GTK_RANGE (slider), value_in_range (value, lower, upper));
  return slider;
}

gint32
editor_slider_value (GtkWidget *slider)
{
  // The cast alone would cut 12.7 to 12; rounding first gives 13.
  return static_cast<gint32> (round_to_digits (gtk_range_get_value (GTK_RANGE (slider)), 0));
}

double
value_in_range (double value, double lower, double upper)
{
  // NaN fails both comparisons in std::clamp and would come back unchanged.
  if (std::isnan (value))
    return lower;
  return std::clamp (value, lower, upper);
}

// Formats the way GTK formats a spin button's or slider's text, so that the
// result is the number on screen.
double
round_to_digits (double value, guint digits)
{
  char format[16];
  // For two digits this builds "%.2f".
  g_snprintf (format, sizeof format, "%%.%uf", digits);
  char text[G_ASCII_DTOSTR_BUF_SIZE * 2];
  // The ASCII functions always use a decimal point, so the text reads back correctly under a
  // locale with a decimal comma.
  g_ascii_formatd (text, sizeof text, format, value);
  return g_ascii_strtod (text, nullptr);
}

gint32
entry_or_first (gint32 value, gint32 count)
{
  // With a count of 5, 0 to 4 are kept, while -1 and 5 become 0.
  return value >= 0 && value < count ? value : 0;
}

GdkColor
gdk_color_of (const rgb16 &color)
{
  return GdkColor { 0, color.red, color.green, color.blue };
}

rgb16
rgb16_of (const GdkColor &color)
{
  return rgb16 { color.red, color.green, color.blue };
}

spin_range
spin_over (const setting_range &declared, double step, double page, guint digits, double climb_rate)
{
  // The order must follow the fields of spin_range; step and page are both doubles, so swapping
  // them would still compile.
  return { declared.lower, declared.upper, step, page, digits, climb_rate };
}
