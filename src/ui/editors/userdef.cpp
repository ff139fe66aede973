// The other-procedure editor: the catalogue of procedures on the left, with a
// search field; on the right the chosen procedure's name, blurb and author and
// one widget per argument, chosen from the argument's type, name and
// description. The editor works on a copy of the step (temp_settings) and
// writes it back only when the user confirms.
#include "model/catalogue.hpp"
#include "model/setfile.hpp"
#include "ui/editors/argument-descriptions.hpp"
#include "ui/editors/editors.hpp"
#include "ui/editors/fields.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// One argument of the procedure shown: how it is edited, its widget (none for
// the arguments the run supplies) and, for a choice, the numbers of the entries.
struct shown_argument
{
  argument_widget kind;
  GtkWidget *widget;
  // Runs parallel to the combo box rows: the number at index 2 belongs to the third entry. It
  // stays empty for the other kinds.
  std::vector<gint32> choice_values;
};

// The list, the search field and the right pane meet in this record, which their callbacks reach
// by pointer. Entry i of param_widget edits argument i of temp_settings, so the two must be
// replaced together; saving gives up when their sizes differ.
struct userdef_editor
{
  // The edit window. Its OK button is switched on and off as the right pane is rebuilt.
  GtkWidget *parent_dialog;
  GtkWidget *treeview_procedures;
  GtkTreeSelection *treesel_proc;
  GtkWidget *scroll_procparam;
  // Holds an entry for each argument, also for those without a widget, so that an index here is
  // the argument's number. The widgets belong to the right pane and die with it.
  std::vector<shown_argument> param_widget;
  // The working copy: the procedure chosen in the list and the values the right
  // pane starts from. It owns copies of every string, never the step's own.
  std::optional<userdef_settings> temp_settings;
};

void
set_ok_sensitive (userdef_editor &e, bool sensitive)
{
  gtk_dialog_set_response_sensitive (GTK_DIALOG (e.parent_dialog), GTK_RESPONSE_ACCEPT, sensitive);
}

// The zeroed param already gives 0 for the integer types and a null string. An opacity of 0 would
// make the effect invisible, hence 100, and a colour starts as opaque black. Strings are filled in
// by procedure_defaults, through the array that holds them.
GimpParam
default_argument (const pdb_param_info &info)
{
  GimpParam param {};
  param.type = info.type;
  switch (info.type)
    {
    case GIMP_PDB_FLOAT: param.data.d_float = info.name == "opacity" ? 100.0 : 0.0; break;
    case GIMP_PDB_COLOR: param.data.d_color = { 0.0, 0.0, 0.0, 1.0 }; break;
    default: break;
    }
  return param;
}

// A newly chosen procedure with the default value of each argument.
userdef_settings
procedure_defaults (const std::string &procedure)
{
  const std::optional<pdb_proc_summary> summary = pdb_proc_get_summary (procedure.c_str ());
  // A procedure unknown to GIMP gets no arguments. The max keeps a negative count from turning
  // into a huge size_t.
  const size_t count = summary ? static_cast<size_t> (std::max (summary->num_args, 0)) : 0;
  userdef_settings settings;
  settings.procedure = procedure;
  settings.params = gimp_param_array (count);
  for (size_t i = 0; i < count; i++)
    {
      const pdb_param_info info = pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (i));
      settings.params[i] = default_argument (info);
      // Text starts empty, but an argument named "font" needs a font name that the font button can
      // show.
      if (info.type == GIMP_PDB_STRING)
        settings.params.set_string (i, info.name == "font" ? "Sans 16px" : "");
    }
  return settings;
}

// True when the stored arguments are exactly the ones the procedure takes now,
// in count and type; a step from an older set file or another GIMP may differ.
bool
fits_procedure (const userdef_settings &settings, int num_args)
{
  // The count is compared first, so that the loop below asks GIMP only about arguments the
  // procedure has. The caller must have made sure that settings.procedure is set, because the loop
  // dereferences it.
  if (settings.params.size () != static_cast<size_t> (num_args))
    return false;
  for (size_t i = 0; i < settings.params.size (); i++)
    if (pdb_proc_get_param_info (settings.procedure->c_str (), static_cast<int> (i)).type
        != settings.params[i].type)
      return false;
  return true;
}

// Takes Pango markup, so text that comes from GIMP or a set file has to pass through escaped
// first; a stray ampersand would make the markup invalid and the label would not show it.
GtkWidget *
markup_label (const std::string &markup)
{
  GtkWidget *label = gtk_label_new (nullptr);
  gtk_label_set_markup (GTK_LABEL (label), markup.c_str ());
  gtk_misc_set_alignment (GTK_MISC (label), 0.0, 0.0);
  return label;
}

// Escapes text but not format, so the tags in format keep their effect while an ampersand or angle
// bracket in a blurb appears as itself. format must hold exactly one %s. The result is copied into
// a std::string before markup is released.
std::string
escaped (const char *format, const std::string &text)
{
  gchar_ptr markup (g_markup_printf_escaped (format, text.c_str ()));
  return markup.get ();
}

GtkWidget *
note_label (const char *text)
{
  GtkWidget *label = sized (gtk_label_new (text), 290, -1);
  gtk_label_set_line_wrap (GTK_LABEL (label), TRUE);
  gtk_misc_set_alignment (GTK_MISC (label), 0.0, 0.0);
  return label;
}

// The button is created without an adjustment; editor_spin_set_up supplies one over range and
// brings value into it. The page step is 1 for each kind of number.
GtkWidget *
spin (const number_range &range, double step, guint digits, double value)
{
  GtkWidget *button = gtk_spin_button_new (nullptr, 0.0, 0);
  editor_spin_set_up (button, { range.lower, range.upper, step, 1.0, digits, 0.0 }, value);
  return button;
}

// The widget that edits one argument, showing its value; nullptr for the kinds
// without one.
GtkWidget *
argument_widget_new (shown_argument &argument, const pdb_param_info &info, const GimpParam &value)
{
  switch (argument.kind)
    {
    case argument_widget::toggle:
      {
        GtkWidget *check = gtk_check_button_new ();
        // Any number but 0 is true to GIMP.
        gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (check), value.data.d_int32 != 0);
        return check;
      }
    // choice_values must be empty on entry, as its size serves as the row number while the list is
    // filled. If no choice has the stored number, the combo box is left without an active entry,
    // which the save function recognises.
    case argument_widget::choice:
      {
        GtkWidget *combo = gtk_combo_box_text_new ();
        for (const argument_choice &choice : read_argument_choices (info.description))
          {
            gtk_combo_box_text_append_text (GTK_COMBO_BOX_TEXT (combo), choice.label.c_str ());
            // The size before the push is the row just appended. With choices 0, 2 and 5 and a
            // stored 2, the size is 1 at the match, so row 1 becomes active.
            if (choice.value == value.data.d_int32)
              gtk_combo_box_set_active (GTK_COMBO_BOX (combo), static_cast<gint> (argument.choice_values.size ()));
            argument.choice_values.push_back (choice.value);
          }
        return combo;
      }
    case argument_widget::int32_spin:
      return spin (argument_spin_range (info.type, info.name, info.description), 1.0, 0, value.data.d_int32);
    case argument_widget::int16_spin:
      {
        // The range is the editor's own, not GIMP's; a stored value outside it stays.
        const double v = value.data.d_int16;
        // A stored -20000 gives the range -20000 to 10000, so opening the editor does not change
        // it.
        return spin ({ std::min (-10000.0, v), std::max (10000.0, v) }, 1.0, 0, v);
      }
    // GIMP's int8 is an unsigned byte, hence 0 to 255.
    case argument_widget::int8_spin: return spin ({ 0.0, 255.0 }, 1.0, 0, value.data.d_int8);
    case argument_widget::float_spin:
      {
        // NaN and infinity are replaced by 0 before the number of digits is worked out from the
        // value.
        const double v = std::isfinite (value.data.d_float) ? value.data.d_float : 0.0;
        const number_range range = argument_spin_range (info.type, info.name, info.description);
        return spin (range, 0.1, static_cast<guint> (float_spin_digits (v, range)), v);
      }
    case argument_widget::font:
      return gtk_font_button_new_with_font (value.data.d_string ? value.data.d_string : "");
    case argument_widget::text:
      {
        GtkWidget *entry = gtk_entry_new ();
        gtk_entry_set_text (GTK_ENTRY (entry), value.data.d_string ? value.data.d_string : "");
        return entry;
      }
    case argument_widget::color:
      {
        // The button shows no alpha; saving takes that from the stored colour.
        const GdkColor color = gdk_color_of (rgb16_of_param (value.data.d_color));
        return gtk_color_button_new_with_color (&color);
      }
    case argument_widget::run_mode:
    case argument_widget::output_name:
    case argument_widget::run_time: return nullptr;
    }
  return nullptr;
}

// A scrolled window holds one child, so the old pane must go before a new one is added. Destroying
// it destroys the argument widgets inside, and the list is cleared with it because its pointers
// would dangle.
void
clear_procedure_box (userdef_editor &e)
{
  if (GtkWidget *child = gtk_bin_get_child (GTK_BIN (e.scroll_procparam)))
    gtk_widget_destroy (child);
  e.param_widget.clear ();
}

// Rebuilds the right pane for the procedure and values of settings; note, when
// given, says why the values are not the stored ones.
void
update_procedure_box (userdef_editor &e, const userdef_settings *settings, const char *note = nullptr)
{
  clear_procedure_box (e);
  GtkWidget *box = gtk_vbox_new (FALSE, 5);
  // Becomes true only in the branch where GIMP knows the procedure, so OK stays insensitive for a
  // missing or unknown one.
  bool can_save = false;

  if (!settings || !settings->procedure)
    {
      GtkWidget *label = sized (gtk_label_new (_("Can't save because\nno procedure has been selected")), 210, 205);
      gtk_label_set_justify (GTK_LABEL (label), GTK_JUSTIFY_CENTER);
      pack (box, label);
    }
  else if (const auto summary = pdb_proc_get_summary (settings->procedure->c_str ()))
    {
      pack (box, markup_label (escaped ("<b>%s</b>", *settings->procedure)));
      pack (box, markup_label (escaped ("<i>%s</i>", summary->blurb)));
      pack (box, markup_label (std::string (_("Author")) + ": " + escaped ("%s", summary->author)), 5);
      if (note)
        pack (box, note_label (note));

      bool any_widget = false;
      for (size_t i = 0; i < settings->params.size (); i++)
        {
          const pdb_param_info info = pdb_proc_get_param_info (settings->procedure->c_str (), static_cast<int> (i));
          // The kind is settled first, because argument_widget_new picks the widget by it and, for
          // a choice, also fills in choice_values.
          shown_argument argument {
            argument_widget_for (static_cast<int> (i), info, saving_output_form (*settings->procedure, static_cast<int> (i))),
            nullptr, {}
          };
          argument.widget = argument_widget_new (argument, info, settings->params[i]);
          if (argument.widget)
            {
              GtkWidget *row = gtk_hbox_new (FALSE, 5);
              // The number is the argument's own, not the row's: if argument 0 has no widget, the
              // first row shown is "argument-1".
              editor_named (argument.widget, ("argument-" + std::to_string (i)).c_str ());
              // A number's largest value and a choice's longest entry show whole.
              pack (row, at_least (argument.widget, 90, 25));
              GtkWidget *label = gtk_label_new (info.description.c_str ());
              gtk_misc_set_alignment (GTK_MISC (label), 0.0, 0.5);
              gtk_widget_set_tooltip_text (label, info.name.c_str ());
              pack (row, label);
              pack (box, row);
              any_widget = true;
            }
          // Added even without a widget. Skipping it would shift the later arguments against their
          // values and make the sizes differ on save.
          e.param_widget.push_back (std::move (argument));
        }
      if (!any_widget)
        pack (box, note_label (_("This procedure takes no editable params")));
      can_save = true;
    }
  else
    {
      pack (box, markup_label (escaped ("<b>%s</b>", *settings->procedure)));
      pack (box, note_label (_("GIMP has no procedure of this name, so the step cannot be changed here.")));
    }

  set_ok_sensitive (e, can_save);
  // A box cannot scroll by itself, so a viewport carries it inside the scrolled window.
  GtkWidget *viewport = gtk_viewport_new (nullptr, nullptr);
  gtk_viewport_set_shadow_type (GTK_VIEWPORT (viewport), GTK_SHADOW_NONE);
  gtk_container_add (GTK_CONTAINER (viewport), box);
  gtk_container_add (GTK_CONTAINER (e.scroll_procparam), viewport);
  // The pane is also rebuilt while the window is already open, and new GTK widgets start hidden.
  gtk_widget_show_all (viewport);
}

// Refills the list with the catalogue's names that hold filter (any case); the
// row of selected, or -1.
int
fill_procedure_list (userdef_editor &e, const char *filter, const char *selected)
{
  GtkListStore *store = GTK_LIST_STORE (gtk_tree_view_get_model (GTK_TREE_VIEW (e.treeview_procedures)));
  gtk_list_store_clear (store);
  init_supported_procedures ();
  int index = -1;
  int row = 0;
  for (const std::string &name : zorv_supported_procedures)
    {
      // A null or empty filter lets each name through.
      if (filter && *filter && !str_contains_cins (name.c_str (), filter))
        continue;
      GtkTreeIter iter;
      gtk_list_store_append (store, &iter);
      gtk_list_store_set (store, &iter, 0, name.c_str (), -1);
      // row counts the names shown, not those in the catalogue: if the filter drops the first two
      // names, the third is row 0. The result can therefore be used directly as a path in the
      // list.
      if (selected && name == selected)
        index = row;
      row++;
    }
  return index;
}

// Refills the list without selecting a row. The right pane and the working copy are not touched,
// so the procedure chosen before the search is still the one that OK saves.
void
search_procedure (GtkEntry *entry, gpointer data)
{
  auto &e = *static_cast<userdef_editor *> (data);
  fill_procedure_list (e, gtk_entry_get_text (entry), nullptr);
}

// GTK asks this function before a row is selected or deselected, and TRUE allows the change. It
// doubles as the place where a newly chosen procedure is loaded: the working copy is replaced by
// defaults and the right pane rebuilt from it.
gboolean
select_procedure (GtkTreeSelection *, GtkTreeModel *model, GtkTreePath *path, gboolean currently_selected,
                  gpointer data)
{
  auto &e = *static_cast<userdef_editor *> (data);
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter (model, &iter, path))
    return FALSE;
  gchar *name = nullptr;
  gtk_tree_model_get (model, &iter, 0, &name, -1);
  // gtk_tree_model_get hands over a copy of the string; owned frees it on each way out.
  const gchar_ptr owned (name);
  // A row that is currently selected is about to be deselected, which loads nothing.
  if (currently_selected || !name)
    return TRUE;
  // Choosing the same procedure again, for example after a search has refilled the list, must not
  // reset the values already entered. The initial selection made by zorv_userdef_gui_new depends
  // on this as well.
  if (e.temp_settings && e.temp_settings->procedure == std::string (name))
    return TRUE;
  // Assigned before the pane is rebuilt, as the pane reads its values from the working copy.
  e.temp_settings = procedure_defaults (name);
  update_procedure_box (e, &*e.temp_settings);
  return TRUE;
}

GtkTreeViewColumn *
list_column ()
{
  GtkCellRenderer *renderer = gtk_cell_renderer_text_new ();
  return gtk_tree_view_column_new_with_attributes ("List Items", renderer, "text", 0, nullptr);
}

GtkWidget *
procedure_list_pane (userdef_editor &e)
{
  GtkWidget *pane = gtk_vbox_new (FALSE, 5);
  GtkWidget *search_row = gtk_hbox_new (FALSE, 5);
  pack (search_row, editor_label (_("Search"), ": "));
  GtkWidget *entry_search = editor_named (sized (gtk_entry_new (), 120, 25), "entry_search");
  g_signal_connect (entry_search, "changed", G_CALLBACK (search_procedure), &e);
  pack (search_row, entry_search);
  pack (pane, search_row);

  GtkListStore *store = gtk_list_store_new (1, G_TYPE_STRING);
  e.treeview_procedures = editor_named (gtk_tree_view_new_with_model (GTK_TREE_MODEL (store)), "treeview_procedures");
  // The tree view holds its own reference to the store, so dropping this one leaves the store to
  // live as long as the view uses it.
  g_object_unref (store);
  gtk_tree_view_set_headers_visible (GTK_TREE_VIEW (e.treeview_procedures), FALSE);
  gtk_tree_view_append_column (GTK_TREE_VIEW (e.treeview_procedures), list_column ());
  GtkWidget *scroll = sized (gtk_scrolled_window_new (nullptr, nullptr), 210, 205);
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add (GTK_CONTAINER (scroll), e.treeview_procedures);
  pack (pane, scroll);
  return pane;
}

} // namespace

GtkWidget *
zorv_userdef_gui_new (const userdef_settings &settings, GtkWidget *window)
{
  auto state = std::make_unique<userdef_editor> ();
  userdef_editor &e = *state;
  e.parent_dialog = window;
  GtkWidget *editor = gtk_vbox_new (FALSE, 5);
  GtkWidget *hint = sized (gtk_label_new (nullptr), 530, 50);
  gtk_label_set_markup (GTK_LABEL (hint), _("Choose a supported GIMP procedure from the list on the left\n"
                                            "and define its parameters on the right."));
  gtk_label_set_justify (GTK_LABEL (hint), GTK_JUSTIFY_CENTER);
  pack (editor, hint);

  GtkWidget *panes = gtk_hbox_new (FALSE, 5);
  pack (panes, procedure_list_pane (e));
  e.scroll_procparam = editor_named (sized (gtk_scrolled_window_new (nullptr, nullptr), 310, 230), "scroll_procparam");
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (e.scroll_procparam), GTK_POLICY_AUTOMATIC,
                                  GTK_POLICY_AUTOMATIC);
  pack (panes, e.scroll_procparam);
  pack (editor, panes);

  // Filled before the selection function is installed, and without a filter, so index is the row
  // of the stored procedure, or -1 when the catalogue does not list it.
  const int index = fill_procedure_list (e, nullptr, settings.procedure ? settings.procedure->c_str () : nullptr);
  e.treesel_proc = gtk_tree_view_get_selection (GTK_TREE_VIEW (e.treeview_procedures));
  gtk_tree_selection_set_select_function (e.treesel_proc, select_procedure, &e, nullptr);

  if (!settings.procedure)
    {
      e.temp_settings.reset ();
      update_procedure_box (e, nullptr);
      return keep_editor_state (editor, std::move (state));
    }

  const char *note = nullptr;
  // Without a summary GIMP does not know the procedure; the stored step is then kept as the
  // working copy and the pane says that it cannot be changed here.
  const auto summary = pdb_proc_get_summary (settings.procedure->c_str ());
  if (summary && !fits_procedure (settings, summary->num_args))
    {
      e.temp_settings = procedure_defaults (*settings.procedure);
      note = _("The stored values do not fit this procedure as GIMP defines it now; its defaults are shown.");
    }
  else
    e.temp_settings = settings;
  // The working copy must be set by now. Selecting the row calls select_procedure, which finds the
  // same procedure there and leaves it alone; with an empty copy it would load the defaults over
  // the stored values. An unlisted procedure has no row to select but still gets its pane below.
  if (index >= 0)
    {
      GtkTreePath *path = gtk_tree_path_new_from_indices (index, -1);
      gtk_tree_selection_select_path (e.treesel_proc, path);
      gtk_tree_view_scroll_to_cell (GTK_TREE_VIEW (e.treeview_procedures), path, nullptr, TRUE, 0.5, 0.0);
      gtk_tree_path_free (path);
    }
  update_procedure_box (e, &*e.temp_settings, note);
  return keep_editor_state (editor, std::move (state));
}

void
zorv_userdef_save (GtkWidget *editor, userdef_settings &settings)
{
  const userdef_editor &e = editor_state<userdef_editor> (editor);
  // Leaves the step untouched when no procedure is chosen or when the arguments have no matching
  // widget entries, as for an unknown procedure with stored arguments.
  if (!e.temp_settings || !e.temp_settings->procedure || e.param_widget.size () != e.temp_settings->params.size ())
    return;
  const gimp_param_array &shown = e.temp_settings->params;
  // The result is built in a new array and moved into the step at the end. Types and values that
  // no widget shows are taken from the working copy.
  gimp_param_array params (shown.size ());
  for (size_t i = 0; i < shown.size (); i++)
    {
      const shown_argument &argument = e.param_widget[i];
      GimpParam &param = params[i];
      param.type = shown[i].type;
      switch (argument.kind)
        {
        case argument_widget::run_mode: param.data.d_int32 = GIMP_RUN_NONINTERACTIVE; break;
        case argument_widget::toggle: param.data.d_int32 = toggled (argument.widget) ? 1 : 0; break;
        case argument_widget::choice:
          {
            // Without an active entry the value matches none of the listed
            // choices: it stays as it was.
            const gint active = gtk_combo_box_get_active (GTK_COMBO_BOX (argument.widget));
            param.data.d_int32 = active >= 0 ? argument.choice_values[active] : shown[i].data.d_int32;
            break;
          }
        case argument_widget::int32_spin:
          param.data.d_int32 = static_cast<gint32> (std::trunc (editor_spin_value (argument.widget)));
          break;
        case argument_widget::int16_spin:
          // The range set up for this kind stays within 16 bits, so the casts keep the number: -5
          // becomes 65531 as guint16 and -5 again as gint16.
          param.data.d_int16
            = static_cast<gint16> (static_cast<guint16> (static_cast<gint64> (editor_spin_value (argument.widget))));
          break;
        case argument_widget::int8_spin:
          param.data.d_int8 = static_cast<guint8> (static_cast<gint64> (editor_spin_value (argument.widget)));
          break;
        case argument_widget::float_spin: param.data.d_float = editor_spin_value (argument.widget); break;
        case argument_widget::font:
          params.set_string (i, gtk_font_button_get_font_name (GTK_FONT_BUTTON (argument.widget)));
          break;
        case argument_widget::text:
          params.set_string (i, gtk_entry_get_text (GTK_ENTRY (argument.widget)));
          break;
        case argument_widget::output_name: params.set_string (i, nullptr); break;
        case argument_widget::color:
          {
            GdkColor color {};
            gtk_color_button_get_color (GTK_COLOR_BUTTON (argument.widget), &color);
            // Converted by the same function that set up the button, so equal channels mean an
            // untouched colour. A stored 0.5 falls between two steps of the button (0.5 x 65535 =
            // 32767.5) and would come back slightly changed. The alpha is kept in either case.
            const rgb16 was = rgb16_of_param (shown[i].data.d_color);
            // An untouched colour keeps its stored components, which the
            // button's 16 bits per channel cannot all hold.
            if (color.red == was.red && color.green == was.green && color.blue == was.blue)
              param.data.d_color = shown[i].data.d_color;
            else
              param.data.d_color = { color.red / 65535.0, color.green / 65535.0, color.blue / 65535.0,
                                     shown[i].data.d_color.a };
            break;
          }
        case argument_widget::run_time: break;
        }
    }
  // Procedure and arguments are replaced together, so the step does not end up with one
  // procedure's name and another's values.
  settings.procedure = e.temp_settings->procedure;
  settings.params = std::move (params);
}
