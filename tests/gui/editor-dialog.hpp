// An editor inside a dialog laid out like the edit window, with its OK and
// Cancel responses, for the editors that size the window or switch OK.
#pragma once

#include "editor-widgets.hpp"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <functional>
#include <string>

namespace editor_widgets {

// The widget inside root that the editor named name; nullptr (and a failure)
// when there is none.
inline GtkWidget *
named (GtkWidget *root, const std::string &name)
{
  for (GtkWidget *widget : all_of (root, GTK_TYPE_WIDGET))
    if (name == gtk_widget_get_name (widget))
      return widget;
  ADD_FAILURE () << "no widget named " << name;
  return nullptr;
}

class dialog_editor
{
public:
  explicit dialog_editor (const std::function<GtkWidget *(GtkWidget *dialog)> &build)
  {
    // The window does this before any editor exists; it does nothing the second time.
    gimp_ui_init ("zorv", FALSE);
    dialog_ = gtk_dialog_new_with_buttons ("editor", nullptr, GtkDialogFlags (0), GTK_STOCK_OK, GTK_RESPONSE_ACCEPT,
                                           GTK_STOCK_CANCEL, GTK_RESPONSE_REJECT, nullptr);
    gtk_window_set_resizable (GTK_WINDOW (dialog_), FALSE);
    gtk_container_set_border_width (GTK_CONTAINER (dialog_), 10);
    GtkWidget *box = gtk_vbox_new (FALSE, 10);
    gtk_container_set_border_width (GTK_CONTAINER (box), 5);
    editor_ = build (dialog_);
    gtk_box_pack_start (GTK_BOX (box), editor_, FALSE, FALSE, 0);
    gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (dialog_))), box, TRUE, TRUE, 0);
    gtk_widget_show_all (dialog_);
    settle ();
  }
  ~dialog_editor () { gtk_widget_destroy (dialog_); }
  dialog_editor (const dialog_editor &) = delete;
  dialog_editor &operator= (const dialog_editor &) = delete;

  GtkWidget *root () const { return editor_; }
  GtkWidget *window () const { return dialog_; }
  GtkWidget *widget (const std::string &name) const { return named (editor_, name); }
  bool ok_sensitive () const
  {
    return gtk_widget_is_sensitive (gtk_dialog_get_widget_for_response (GTK_DIALOG (dialog_), GTK_RESPONSE_ACCEPT));
  }
  // The size the window asks for, with what the editor set.
  std::pair<int, int> size_request () const { return requisition_of (dialog_); }
  static std::pair<int, int> requisition_of (GtkWidget *widget)
  {
    GtkRequisition requisition;
    gtk_widget_size_request (widget, &requisition);
    return { requisition.width, requisition.height };
  }
  // The labels and combo boxes of the editor that got less width than they ask for.
  std::vector<std::string> clipped () const
  {
    settle ();
    std::vector<std::string> names;
    for (GtkWidget *widget : all_of (editor_, GTK_TYPE_WIDGET))
      {
        if (!gtk_widget_is_drawable (widget) || !(GTK_IS_LABEL (widget) || GTK_IS_COMBO_BOX (widget)))
          continue;
        GtkAllocation allocation;
        gtk_widget_get_allocation (widget, &allocation);
        if (allocation.width < requisition_of (widget).first)
          names.push_back (GTK_IS_LABEL (widget) ? gtk_label_get_text (GTK_LABEL (widget))
                                                 : gtk_widget_get_name (widget));
      }
    return names;
  }

private:
  GtkWidget *dialog_;
  GtkWidget *editor_;
};

} // namespace editor_widgets
