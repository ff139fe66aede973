// The sequence panel: one button per step in set order, the step menu and the
// add-step menu.
#include "ui/sequence-panel.hpp"

#include "icons/icons.hpp"
#include "model/steps.hpp"
#include "ui/edit-window.hpp"
#include "ui/main-window.hpp"
#include "ui/setfile-dialogs.hpp"
#include "ui/widgets.hpp"

#include <glib/gi18n-lib.h>

static GtkWidget *menuitem_step_name = nullptr;
static manipulation *clicked_man = nullptr;

// Sequence panel.

// The procedure an other-procedure step runs; empty for other steps and while
// none is chosen.
static std::string
step_procedure (const manipulation &step)
{
  return step.type == MANIP_USERDEF ? step.get<userdef_settings> ().procedure.value_or ("") : "";
}

// The procedure's name for an other-procedure step that has one, else the kind.
static std::string
step_name (const manipulation &step)
{
  const std::string procedure = step_procedure (step);
  return procedure.empty () ? zorv_manip_get_string (step.type) : procedure;
}

// Asked each time, so that it follows the step's editor.
static gboolean
step_button_tooltip (GtkWidget *, gint, gint, gboolean, GtkTooltip *tooltip, gpointer data)
{
  const auto &step = *static_cast<const manipulation *> (data);
  std::string text = zorv_manip_get_string (step.type);
  const std::string procedure = step_procedure (step);
  if (!procedure.empty ())
    text += "\n" + procedure;
  gtk_tooltip_set_text (tooltip, text.c_str ());
  return TRUE;
}

static void
open_manipulation_popupmenu (GtkButton *, gpointer data)
{
  auto *step = static_cast<manipulation *> (data);
  if (!step)
    {
      popup_menu (popmenu_add);
      return;
    }
  clicked_man = step;
  gtk_menu_item_set_label (GTK_MENU_ITEM (menuitem_step_name), step_name (*step).c_str ());
  popup_menu (popmenu_edit);
}

static void
add_manipulation_button (manipulation &step)
{
  GtkWidget *button = gtk_button_new ();
  GdkPixbuf *icon = zorv_icon_pixbuf (step_icon (step.type));
  gtk_button_set_image (GTK_BUTTON (button), gtk_image_new_from_pixbuf (icon));
  if (icon)
    g_object_unref (icon);
  gtk_button_set_image_position (GTK_BUTTON (button), GTK_POS_TOP);
  pack (hbox_sequence, sized (button, 100, 50), 3);
  g_signal_connect (button, "clicked", G_CALLBACK (open_manipulation_popupmenu), &step);
  gtk_widget_set_has_tooltip (button, TRUE);
  g_signal_connect (button, "query-tooltip", G_CALLBACK (step_button_tooltip), &step);
}

// Runs after the next layout, when the adjustment knows the row's new width.
static gboolean
scroll_sequence_to_end (gpointer)
{
  if (scroll_sequence)
    {
      GtkAdjustment *adjustment = gtk_scrolled_window_get_hadjustment (GTK_SCROLLED_WINDOW (scroll_sequence));
      gtk_adjustment_set_value (adjustment, gtk_adjustment_get_upper (adjustment)
                                              - gtk_adjustment_get_page_size (adjustment));
    }
  return G_SOURCE_REMOVE;
}

void
zorv_refresh_sequence_panel ()
{
  // The buttons that carried the steps go away, and so does the last click.
  clicked_man = nullptr;
  if (!hbox_sequence)
    return;
  GList *children = gtk_container_get_children (GTK_CONTAINER (hbox_sequence));
  for (GList *child = children; child; child = child->next)
    gtk_widget_destroy (GTK_WIDGET (child->data));
  g_list_free (children);

  for (const manipulation_ptr &step : zorv_selected_manipulations)
    add_manipulation_button (*step);

  GtkWidget *button_add = gtk_button_new_from_stock (GTK_STOCK_ADD);
  gtk_button_set_image_position (GTK_BUTTON (button_add), GTK_POS_TOP);
  pack (hbox_sequence, at_least (button_add, 80, 50), 3);
  g_signal_connect (button_add, "clicked", G_CALLBACK (open_manipulation_popupmenu), nullptr);
  gtk_widget_show_all (hbox_sequence);
  // After adding, loading or removing, the add button is in sight.
  g_idle_add_full (GTK_PRIORITY_RESIZE + 1, scroll_sequence_to_end, nullptr, nullptr);
}

static void
add_manipulation_from_id (GtkMenuItem *, gpointer kind)
{
  manipulation *step = zorv_append_manipulation (GPOINTER_TO_INT (kind));
  if (!step)
    {
      zorv_show_error_dialog (_("Can't add another manipulation of this kind. Only one is permitted!"),
                              zorv_window_main);
      return;
    }
  zorv_refresh_sequence_panel ();
  zorv_open_editwindow (*step, true);
}

static void
edit_clicked_manipulation (GtkMenuItem *, gpointer)
{
  if (clicked_man)
    zorv_open_editwindow (*clicked_man, false);
}

static void
remove_clicked_manipulation (GtkMenuItem *, gpointer)
{
  if (!clicked_man)
    return;
  zorv_remove_manipulation (clicked_man);
  clicked_man = nullptr;
  zorv_refresh_sequence_panel ();
}


void
build_step_menus ()
{
  popmenu_add = gtk_menu_new ();
  for (gint kind = 0; kind < MANIP_KIND_COUNT; kind++)
    menu_append_item (popmenu_add, zorv_manip_get_string (kind), G_CALLBACK (add_manipulation_from_id),
                      GINT_TO_POINTER (kind));
  gtk_menu_shell_append (GTK_MENU_SHELL (popmenu_add), gtk_separator_menu_item_new ());
  menu_append_item (popmenu_add, _("Save this set..."), G_CALLBACK (save_set), nullptr);
  menu_append_item (popmenu_add, _("Load set..."), G_CALLBACK (load_set), nullptr);

  popmenu_edit = gtk_menu_new ();
  menuitem_step_name = menu_append_item (popmenu_edit, "<step name>", nullptr, nullptr);
  gtk_widget_set_sensitive (menuitem_step_name, FALSE);
  menu_append_item (popmenu_edit, _("Edit properties..."), G_CALLBACK (edit_clicked_manipulation), nullptr);
  menu_append_item (popmenu_edit, _("Remove this manipulation"), G_CALLBACK (remove_clicked_manipulation), nullptr);
  gtk_widget_show_all (popmenu_add);
  gtk_widget_show_all (popmenu_edit);
}

void
build_sequence_frame ()
{
  panel_sequence = sized (gtk_frame_new (_("Manipulation set")), 630, 120);
  scroll_sequence = gtk_scrolled_window_new (nullptr, nullptr);
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scroll_sequence), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
  hbox_sequence = gtk_hbox_new (FALSE, 10);
  gtk_scrolled_window_add_with_viewport (GTK_SCROLLED_WINDOW (scroll_sequence), hbox_sequence);
  gtk_viewport_set_shadow_type (GTK_VIEWPORT (gtk_bin_get_child (GTK_BIN (scroll_sequence))), GTK_SHADOW_NONE);
  gtk_container_add (GTK_CONTAINER (panel_sequence), scroll_sequence);
  zorv_refresh_sequence_panel ();
}

void
sequence_panel_reset ()
{
  menuitem_step_name = nullptr;
  clicked_man = nullptr;
}
