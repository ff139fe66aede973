// Finds the widgets of an editor the way a user finds them, by their label or by
// their kind and place in the layout, and drives them as a user would.
#pragma once

#include "ui/widgets.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace editor_widgets {

inline std::vector<GtkWidget *>
children_of (GtkWidget *container)
{
  return child_widgets (container);
}

inline void
collect (GtkWidget *widget, GType type, std::vector<GtkWidget *> &found)
{
  if (G_TYPE_CHECK_INSTANCE_TYPE (widget, type))
    found.push_back (widget);
  if (GTK_IS_CONTAINER (widget))
    for (GtkWidget *child : children_of (widget))
      collect (child, type, found);
}

// The widgets of that type inside root, in packing order.
inline std::vector<GtkWidget *>
all_of (GtkWidget *root, GType type)
{
  std::vector<GtkWidget *> found;
  collect (root, type, found);
  return found;
}

// The index-th widget of that type inside root; nullptr (and a failure) when
// there are fewer.
inline GtkWidget *
nth_of (GtkWidget *root, GType type, size_t index)
{
  const auto found = all_of (root, type);
  EXPECT_LT (index, found.size ()) << g_type_name (type);
  return index < found.size () ? found[index] : nullptr;
}

// The button (plain, toggle, check or radio) whose label is label.
inline GtkWidget *
button (GtkWidget *root, const std::string &label)
{
  for (GtkWidget *widget : all_of (root, GTK_TYPE_BUTTON))
    {
      const gchar *text = gtk_button_get_label (GTK_BUTTON (widget));
      if (text && label == text)
        return widget;
    }
  ADD_FAILURE () << "no button " << label;
  return nullptr;
}

// The texts of the labels inside root, in packing order.
inline std::vector<std::string>
label_texts (GtkWidget *root)
{
  std::vector<std::string> texts;
  for (GtkWidget *label : all_of (root, GTK_TYPE_LABEL))
    texts.push_back (gtk_label_get_text (GTK_LABEL (label)));
  return texts;
}

inline bool
active (GtkWidget *toggle)
{
  return gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (toggle));
}

inline bool
sensitive (GtkWidget *widget)
{
  return gtk_widget_is_sensitive (widget);
}

inline double
shown (GtkWidget *spin)
{
  return gtk_spin_button_get_value (GTK_SPIN_BUTTON (spin));
}

inline std::string
spin_text (GtkWidget *spin)
{
  return gtk_entry_get_text (GTK_ENTRY (spin));
}

// Types text into a spin button without leaving it, so the text is not yet taken in.
inline void
type_into (GtkWidget *spin, const char *text)
{
  gtk_entry_set_text (GTK_ENTRY (spin), text);
}

// Types text and leaves the spin button, which takes the text in.
inline void
enter (GtkWidget *spin, const char *text)
{
  type_into (spin, text);
  gtk_spin_button_update (GTK_SPIN_BUTTON (spin));
}

inline gint
entry (GtkWidget *combo)
{
  return gtk_combo_box_get_active (GTK_COMBO_BOX (combo));
}

inline std::string
entry_text (GtkWidget *combo)
{
  GtkTreeIter iter;
  if (!gtk_combo_box_get_active_iter (GTK_COMBO_BOX (combo), &iter))
    return "";
  gchar *text = nullptr;
  gtk_tree_model_get (gtk_combo_box_get_model (GTK_COMBO_BOX (combo)), &iter, 0, &text, -1);
  std::string result = text ? text : "";
  g_free (text);
  return result;
}

// The texts in the first column of model, in order.
inline std::vector<std::string>
model_texts (GtkTreeModel *model)
{
  std::vector<std::string> texts;
  GtkTreeIter iter;
  for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid;
       valid = gtk_tree_model_iter_next (model, &iter))
    {
      gchar *text = nullptr;
      gtk_tree_model_get (model, &iter, 0, &text, -1);
      texts.push_back (text ? text : "");
      g_free (text);
    }
  return texts;
}

// The texts of every entry of a text combo box, in order.
inline std::vector<std::string>
entry_texts (GtkWidget *combo)
{
  return model_texts (gtk_combo_box_get_model (GTK_COMBO_BOX (combo)));
}

inline void
choose (GtkWidget *combo, gint index)
{
  gtk_combo_box_set_active (GTK_COMBO_BOX (combo), index);
}

inline void
click (GtkWidget *button)
{
  gtk_button_clicked (GTK_BUTTON (button));
}

inline void
slide (GtkWidget *slider, double value)
{
  gtk_range_set_value (GTK_RANGE (slider), value);
}

// Lets GTK handle what the last actions queued (sizes, redraws, file chooser
// updates).
inline void
settle ()
{
  for (int i = 0; i < 5; i++)
    {
      while (gtk_events_pending ())
        gtk_main_iteration ();
      g_usleep (10000);
    }
}

// An editor shown in a toplevel window of its own, as in the edit window;
// destroyed with its holder.
class shown_editor
{
public:
  explicit shown_editor (GtkWidget *editor) : editor_ (editor)
  {
    window_ = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_container_add (GTK_CONTAINER (window_), editor_);
    gtk_widget_show_all (window_);
    settle ();
  }
  ~shown_editor () { gtk_widget_destroy (window_); }
  shown_editor (const shown_editor &) = delete;
  shown_editor &operator= (const shown_editor &) = delete;

  GtkWidget *root () const { return editor_; }

private:
  GtkWidget *window_;
  GtkWidget *editor_;
};

} // namespace editor_widgets
