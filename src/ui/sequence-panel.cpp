// The sequence panel: one button per step in set order, the step menu and the
// add-step menu; steps move by the menu or by dragging their buttons.
#include "ui/sequence-panel.hpp"

#include "icons/icons.hpp"
#include "model/steps.hpp"
#include "ui/edit-window.hpp"
#include "ui/setfile-dialogs.hpp"
#include "ui/widgets.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>

namespace {

// The step a button of the row stands for.
const char step_key[] = "zorv-step";
// The target of a step's button dragged along the row of its own window.
GtkTargetEntry step_target = { const_cast<gchar *> ("zorv-step-button"), GTK_TARGET_SAME_APP, 0 };

main_window &
window_of (gpointer data)
{
  return *static_cast<main_window *> (data);
}

// The procedure an other-procedure step runs; empty for other steps and while
// none is chosen.
std::string
step_procedure (const manipulation &step)
{
  return step.type == MANIP_USERDEF ? step.get<userdef_settings> ().procedure.value_or ("") : "";
}

// The procedure's name for an other-procedure step that has one, else the kind.
std::string
step_name (const manipulation &step)
{
  const std::string procedure = step_procedure (step);
  return procedure.empty () ? zorv_manip_get_string (step.type) : procedure;
}

// Asked each time, so that it follows the step's editor.
gboolean
step_button_tooltip (GtkWidget *button, gint, gint, gboolean, GtkTooltip *tooltip, gpointer)
{
  const auto &step = *static_cast<const manipulation *> (g_object_get_data (G_OBJECT (button), step_key));
  std::string text = zorv_manip_get_string (step.type);
  const std::string procedure = step_procedure (step);
  if (!procedure.empty ())
    text += "\n" + procedure;
  if (const char *note = fixed_order_note (step.type))
    text += std::string ("\n") + note;
  gtk_tooltip_set_text (tooltip, text.c_str ());
  return TRUE;
}

size_t
index_of (const manipulation_list &set, const manipulation *step)
{
  const auto it = std::find_if (set.begin (), set.end (), [step] (const manipulation_ptr &m) { return m.get () == step; });
  return static_cast<size_t> (it - set.begin ());
}

void
open_manipulation_popupmenu (GtkButton *button, gpointer data)
{
  main_window &w = window_of (data);
  auto *step = static_cast<manipulation *> (g_object_get_data (G_OBJECT (button), step_key));
  if (!step)
    {
      popup_menu (w.popmenu_add);
      return;
    }
  w.sequence.clicked_man = step;
  gtk_menu_item_set_label (GTK_MENU_ITEM (w.sequence.menuitem_step_name), step_name (*step).c_str ());
  const size_t index = index_of (w.set, step);
  gtk_widget_set_sensitive (w.sequence.menuitem_move_left, index > 0);
  gtk_widget_set_sensitive (w.sequence.menuitem_move_right, index + 1 < w.set.size ());
  const char *note = fixed_order_note (step->type);
  gtk_widget_set_tooltip_text (w.sequence.menuitem_move_left, note);
  gtk_widget_set_tooltip_text (w.sequence.menuitem_move_right, note);
  popup_menu (w.popmenu_edit);
}

// Drag and drop along the row.

void
send_step (GtkWidget *, GdkDragContext *, GtkSelectionData *data, guint, guint, gpointer)
{
  // The drop reads the step from the source button; the data only completes the drag.
  static const guchar nothing[] = "";
  gtk_selection_data_set (data, gtk_selection_data_get_target (data), 8, nothing, 0);
}

void rebuild_row (main_window &w);

// Rebuilt once the drag is over, since the drag still holds the source button;
// row is the row's box, with a reference, which a closed window leaves alone.
gboolean
rebuild_after_drop (gpointer row)
{
  if (main_window *w = main_window_of (gtk_widget_get_toplevel (GTK_WIDGET (row))))
    if (w->hbox_sequence == row)
      rebuild_row (*w);
  g_object_unref (row);
  return G_SOURCE_REMOVE;
}

// The place in the set for a drop at x of the row: before the first other step
// whose button's middle lies right of x.
size_t
drop_index (main_window &w, GtkWidget *dragged, gint x)
{
  GtkAllocation row;
  gtk_widget_get_allocation (w.hbox_sequence, &row);
  size_t index = 0;
  for (GtkWidget *child : child_widgets (w.hbox_sequence))
    {
      if (child == dragged || !g_object_get_data (G_OBJECT (child), step_key))
        continue;
      GtkAllocation area;
      gtk_widget_get_allocation (child, &area);
      if (area.x - row.x + area.width / 2 >= x)
        break;
      index++;
    }
  return index;
}

void
receive_step (GtkWidget *, GdkDragContext *context, gint x, gint, GtkSelectionData *, guint, guint time,
              gpointer data)
{
  main_window &w = window_of (data);
  GtkWidget *source = gtk_drag_get_source_widget (context);
  // Only a step's button of this row moves; a drag from another window does nothing.
  auto *step = source && gtk_widget_get_parent (source) == w.hbox_sequence
                 ? static_cast<manipulation *> (g_object_get_data (G_OBJECT (source), step_key))
                 : nullptr;
  const bool moved = step && move_step (w.set, step, drop_index (w, source, x));
  gtk_drag_finish (context, moved, FALSE, time);
  if (moved)
    g_idle_add (rebuild_after_drop, g_object_ref (w.hbox_sequence));
}

void
add_manipulation_button (main_window &w, manipulation &step)
{
  GtkWidget *button = gtk_button_new ();
  GdkPixbuf *icon = zorv_icon_pixbuf (step_icon (step.type));
  gtk_button_set_image (GTK_BUTTON (button), gtk_image_new_from_pixbuf (icon));
  gtk_button_set_image_position (GTK_BUTTON (button), GTK_POS_TOP);
  g_object_set_data (G_OBJECT (button), step_key, &step);
  pack (w.hbox_sequence, sized (button, 100, 50), 3);
  g_signal_connect (button, "clicked", G_CALLBACK (open_manipulation_popupmenu), &w);
  gtk_widget_set_has_tooltip (button, TRUE);
  g_signal_connect (button, "query-tooltip", G_CALLBACK (step_button_tooltip), nullptr);

  gtk_drag_source_set (button, GDK_BUTTON1_MASK, &step_target, 1, GDK_ACTION_MOVE);
  if (icon)
    {
      gtk_drag_source_set_icon_pixbuf (button, icon);
      g_object_unref (icon);
    }
  g_signal_connect (button, "drag-data-get", G_CALLBACK (send_step), nullptr);
}

// Runs after the next layout, when the adjustment knows the row's new width;
// scroll is the scrolled window, with a reference.
gboolean
scroll_sequence_to_end (gpointer scroll)
{
  GtkAdjustment *adjustment = gtk_scrolled_window_get_hadjustment (GTK_SCROLLED_WINDOW (scroll));
  gtk_adjustment_set_value (adjustment, gtk_adjustment_get_upper (adjustment)
                                          - gtk_adjustment_get_page_size (adjustment));
  g_object_unref (scroll);
  return G_SOURCE_REMOVE;
}

// One button per step, then the add button; the scroll stays where it was.
void
rebuild_row (main_window &w)
{
  // The buttons that carried the steps go away, and so does the last click.
  w.sequence.clicked_man = nullptr;
  if (!w.hbox_sequence)
    return;
  for (GtkWidget *child : child_widgets (w.hbox_sequence))
    gtk_widget_destroy (child);

  for (const manipulation_ptr &step : w.set)
    add_manipulation_button (w, *step);

  GtkWidget *button_add = gtk_button_new_from_stock (GTK_STOCK_ADD);
  gtk_button_set_image_position (GTK_BUTTON (button_add), GTK_POS_TOP);
  pack (w.hbox_sequence, at_least (button_add, 80, 50), 3);
  g_signal_connect (button_add, "clicked", G_CALLBACK (open_manipulation_popupmenu), &w);
  gtk_widget_show_all (w.hbox_sequence);
}

void
add_manipulation_from_id (GtkMenuItem *item, gpointer data)
{
  main_window &w = window_of (data);
  const gint kind = GPOINTER_TO_INT (g_object_get_data (G_OBJECT (item), "zorv-kind"));
  manipulation *step = append_step (w.set, kind);
  if (!step)
    {
      zorv_show_error_dialog (_("Can't add another manipulation of this kind. Only one is permitted!"), w.window);
      return;
    }
  zorv_refresh_sequence_panel (w);
  zorv_open_editwindow (w, *step, true);
}

void
edit_clicked_manipulation (GtkMenuItem *, gpointer data)
{
  main_window &w = window_of (data);
  if (w.sequence.clicked_man)
    zorv_open_editwindow (w, *w.sequence.clicked_man, false);
}

void
move_clicked_left (GtkMenuItem *, gpointer data)
{
  move_clicked_manipulation (window_of (data), -1);
}

void
move_clicked_right (GtkMenuItem *, gpointer data)
{
  move_clicked_manipulation (window_of (data), +1);
}

void
remove_clicked_manipulation (GtkMenuItem *, gpointer data)
{
  main_window &w = window_of (data);
  if (!w.sequence.clicked_man)
    return;
  remove_step (w.set, w.sequence.clicked_man);
  w.sequence.clicked_man = nullptr;
  zorv_refresh_sequence_panel (w);
}

} // namespace

const char *
fixed_order_note (gint32 kind)
{
  switch (kind)
    {
    case MANIP_WATERMARK: return _("The watermark is always added last, after the other steps.");
    case MANIP_CHANGEFORMAT:
    case MANIP_RENAME: return _("Acts when the file is saved, after the other steps.");
    default: return nullptr;
    }
}

void
move_clicked_manipulation (main_window &w, int offset)
{
  manipulation *step = w.sequence.clicked_man;
  if (!step)
    return;
  const auto target = static_cast<long> (index_of (w.set, step)) + offset;
  if (target < 0 || !move_step (w.set, step, static_cast<size_t> (target)))
    return;
  rebuild_row (w);
  // The step stays the clicked one, so that the menu can move it on.
  w.sequence.clicked_man = step;
}

void
zorv_refresh_sequence_panel (main_window &w)
{
  rebuild_row (w);
  // After adding, loading or removing, the add button is in sight.
  if (w.scroll_sequence)
    g_idle_add_full (GTK_PRIORITY_RESIZE + 1, scroll_sequence_to_end, g_object_ref (w.scroll_sequence), nullptr);
}

void
build_step_menus (main_window &w)
{
  w.popmenu_add = gtk_menu_new ();
  for (gint kind = 0; kind < MANIP_KIND_COUNT; kind++)
    {
      GtkWidget *item = menu_append_item (w.popmenu_add, zorv_manip_get_string (kind),
                                          G_CALLBACK (add_manipulation_from_id), &w);
      g_object_set_data (G_OBJECT (item), "zorv-kind", GINT_TO_POINTER (kind));
    }
  gtk_menu_shell_append (GTK_MENU_SHELL (w.popmenu_add), gtk_separator_menu_item_new ());
  menu_append_item (w.popmenu_add, _("Save this set..."), G_CALLBACK (save_set), &w);
  menu_append_item (w.popmenu_add, _("Load set..."), G_CALLBACK (load_set), &w);

  w.popmenu_edit = gtk_menu_new ();
  w.sequence.menuitem_step_name = menu_append_item (w.popmenu_edit, "<step name>", nullptr, nullptr);
  gtk_widget_set_sensitive (w.sequence.menuitem_step_name, FALSE);
  menu_append_item (w.popmenu_edit, _("Edit properties..."), G_CALLBACK (edit_clicked_manipulation), &w);
  w.sequence.menuitem_move_left = menu_append_item (w.popmenu_edit, _("Move left"), G_CALLBACK (move_clicked_left), &w);
  w.sequence.menuitem_move_right
    = menu_append_item (w.popmenu_edit, _("Move right"), G_CALLBACK (move_clicked_right), &w);
  menu_append_item (w.popmenu_edit, _("Remove this manipulation"), G_CALLBACK (remove_clicked_manipulation), &w);
  gtk_widget_show_all (w.popmenu_add);
  gtk_widget_show_all (w.popmenu_edit);
}

void
build_sequence_frame (main_window &w)
{
  w.panel_sequence = sized (gtk_frame_new (_("Manipulation set")), 630, 120);
  w.scroll_sequence = gtk_scrolled_window_new (nullptr, nullptr);
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (w.scroll_sequence), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
  w.hbox_sequence = gtk_hbox_new (FALSE, 10);
  // A step's button dropped on the row moves its step there.
  gtk_drag_dest_set (w.hbox_sequence, GTK_DEST_DEFAULT_ALL, &step_target, 1, GDK_ACTION_MOVE);
  g_signal_connect (w.hbox_sequence, "drag-data-received", G_CALLBACK (receive_step), &w);
  gtk_scrolled_window_add_with_viewport (GTK_SCROLLED_WINDOW (w.scroll_sequence), w.hbox_sequence);
  gtk_viewport_set_shadow_type (GTK_VIEWPORT (gtk_bin_get_child (GTK_BIN (w.scroll_sequence))), GTK_SHADOW_NONE);
  gtk_container_add (GTK_CONTAINER (w.panel_sequence), w.scroll_sequence);
  zorv_refresh_sequence_panel (w);
}
