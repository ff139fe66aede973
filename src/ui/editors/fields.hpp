// What the editors share: widgets packed and aligned the way every editor lays
// them out, spin buttons and sliders set up from stored values, and the values
// those widgets show.
#pragma once

#include "model/settings-fields.hpp"
#include "model/steps.hpp"

#include <gtk/gtk.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

// Packs child at the start of box without expanding or filling it.
void pack (GtkWidget *box, GtkWidget *child, guint padding = 0);
GtkWidget *sized (GtkWidget *widget, int width, int height);
// widget at its own size, but never smaller than width x height (-1 for no
// minimum): the layout of the English texts, with room for longer translations.
// Called again, the new minimum replaces the old one.
GtkWidget *at_least (GtkWidget *widget, int width, int height);
// A label holding an already translated word followed by suffix, as in "Width:".
GtkWidget *editor_label (const char *translated, const char *suffix);
// child in an alignment at (x, y) that never stretches it, with padding around.
GtkWidget *editor_aligned (GtkWidget *child, float x, float y, guint top, guint bottom, guint left, guint right);
// A text combo box holding entries in order.
GtkWidget *editor_text_combo (std::initializer_list<std::string> entries);
gboolean toggled (GtkWidget *toggle);
// A check button with label, ticked when value is not 0.
GtkWidget *editor_check (const char *label, gint32 value);
// The file a chooser shows; nullopt when it shows none.
std::optional<std::string> chooser_filename (GtkWidget *chooser);
// A stored colour as GTK's colour buttons take it, and back.
GdkColor gdk_color_of (const rgb16 &color);
rgb16 rgb16_of (const GdkColor &color);
// widget with its GTK name set to name, by which tests find it.
GtkWidget *editor_named (GtkWidget *widget, const char *name);

struct spin_range
{
  double lower, upper, step, page;
  guint digits;
  double climb_rate;
};

// A spin button's range over a setting's declared range.
spin_range spin_over (const setting_range &declared, double step, double page, guint digits, double climb_rate);
// Gives spin a fresh adjustment over range, holding value brought into the range.
void editor_spin_set_up (GtkWidget *spin, const spin_range &range, double value);
// The value spin shows, after taking in any text typed into it but not yet
// committed; a value typed with more digits than shown is rounded as shown.
double editor_spin_value (GtkWidget *spin);
// A horizontal slider from lower to upper in whole steps, holding value.
GtkWidget *editor_slider (double lower, double upper, double value);
// The whole number a slider shows.
gint32 editor_slider_value (GtkWidget *slider);

// value within lower..upper: the nearest bound outside it, lower for NaN.
double value_in_range (double value, double lower, double upper);
// value rounded to digits decimal places, as a spin button shows it.
double round_to_digits (double value, guint digits);
// value when it is an entry of a list of count entries, otherwise 0 (the first).
gint32 entry_or_first (gint32 value, gint32 count);

// An editor's widgets and working values live in a record of its own, kept with
// the editor's widget: made with it, freed with it, found from it on save.
constexpr char editor_state_key[] = "zorv-editor-state";

template <typename State>
GtkWidget *
keep_editor_state (GtkWidget *editor, std::unique_ptr<State> state)
{
  g_object_set_data_full (G_OBJECT (editor), editor_state_key, state.release (),
                          [] (gpointer data) { delete static_cast<State *> (data); });
  return editor;
}

template <typename State>
State &
editor_state (GtkWidget *editor)
{
  return *static_cast<State *> (g_object_get_data (G_OBJECT (editor), editor_state_key));
}
