/*
 * Shows one modal dialog for a step: the step's kind selects an editor widget together with a
 * closure that copies the widget's values back into the settings. The dialog's response then
 * decides whether that closure runs or a freshly added step leaves the set again. The closures
 * refer straight into the step's settings variant, so the step must stay alive and keep its
 * alternative while the dialog is open.
 */
#include "ui/edit-window.hpp"

#include "ui/editors/editors.hpp"
#include "ui/sequence-panel.hpp"

#include <functional>

namespace {

struct step_editor
{
  GtkWidget *widget = nullptr;
  std::function<void (GtkWidget *editor)> save;
};

// The editor of the step's kind over its settings record; window is the edit
// window, which three editors size or whose OK they switch.
step_editor
editor_for (manipulation &step, GtkWidget *window)
{
  // The type and the variant's alternative must agree: std::get throws std::bad_variant_access
  // when they differ.
  switch (step.type)
    {
    case MANIP_RESIZE:
      {
        // s is itself a reference, so capturing it by reference binds the record inside the step
        // and stays valid after this function returns.
        auto &s = step.get<resize_settings> ();
        return { zorv_resize_gui_new (s), [&s] (GtkWidget *editor) { zorv_resize_save (editor, s); } };
      }
    case MANIP_CROP:
      {
        auto &s = step.get<crop_settings> ();
        return { zorv_crop_gui_new (s), [&s] (GtkWidget *editor) { zorv_crop_save (editor, s); } };
      }
    case MANIP_FLIPROTATE:
      {
        auto &s = step.get<fliprotate_settings> ();
        return { zorv_fliprotate_gui_new (s), [&s] (GtkWidget *editor) { zorv_fliprotate_save (editor, s); } };
      }
    case MANIP_COLOR:
      {
        auto &s = step.get<color_settings> ();
        return { zorv_color_gui_new (s), [&s] (GtkWidget *editor) { zorv_color_save (editor, s); } };
      }
    case MANIP_SHARPBLUR:
      {
        auto &s = step.get<sharpblur_settings> ();
        return { zorv_sharpblur_gui_new (s), [&s] (GtkWidget *editor) { zorv_sharpblur_save (editor, s); } };
      }
    case MANIP_WATERMARK:
      {
        auto &s = step.get<watermark_settings> ();
        return { zorv_watermark_gui_new (s), [&s] (GtkWidget *editor) { zorv_watermark_save (editor, s); } };
      }
    case MANIP_CHANGEFORMAT:
      {
        auto &s = step.get<changeformat_settings> ();
        return { zorv_changeformat_gui_new (s, window),
                 [&s] (GtkWidget *editor) { zorv_changeformat_save (editor, s); } };
      }
    case MANIP_RENAME:
      {
        auto &s = step.get<rename_settings> ();
        return { zorv_rename_gui_new (s, window), [&s] (GtkWidget *editor) { zorv_rename_save (editor, s); } };
      }
    case MANIP_USERDEF:
      {
        auto &s = step.get<userdef_settings> ();
        return { zorv_userdef_gui_new (s, window), [&s] (GtkWidget *editor) { zorv_userdef_save (editor, s); } };
      }
    }
  return {};
}

} // namespace

void
zorv_open_editwindow (main_window &w, manipulation &step, bool adding)
{
  GtkWidget *window = gtk_dialog_new_with_buttons (zorv_manip_get_string (step.type),
                                                   w.window ? GTK_WINDOW (w.window) : nullptr,
                                                   GtkDialogFlags (GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                   GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, GTK_STOCK_CANCEL,
                                                   GTK_RESPONSE_REJECT, nullptr);
  // A window that cannot be resized follows its content's size request, which is how an editor
  // changes the window's size later.
  gtk_window_set_resizable (GTK_WINDOW (window), FALSE);
  gtk_container_set_border_width (GTK_CONTAINER (window), 10);

  GtkWidget *box = gtk_vbox_new (FALSE, 10);
  gtk_container_set_border_width (GTK_CONTAINER (box), 5);
  const step_editor editor = editor_for (step, window);
  gtk_box_pack_start (GTK_BOX (box), editor.widget, FALSE, FALSE, 0);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (window))), box, TRUE, TRUE, 0);
  gtk_widget_show_all (window);

  // Escape and the window's close button give GTK_RESPONSE_DELETE_EVENT, which matches neither
  // test below.
  const gint response = gtk_dialog_run (GTK_DIALOG (window));
  if (response == GTK_RESPONSE_ACCEPT)
    editor.save (editor.widget);
  // Destroying comes after the save, which still reads the widgets.
  gtk_widget_destroy (window);
  if (response == GTK_RESPONSE_REJECT && adding)
    {
      // The returned owner is dropped at once, which deletes the step, so step and the reference
      // inside editor.save must not be used from here on.
      remove_step (w.set, &step);
      zorv_refresh_sequence_panel (w);
    }
}
