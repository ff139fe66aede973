// The rename editor: the output name pattern, the keywords it may hold, and a
// check on every change that keeps OK insensitive while the pattern would give
// no usable name.
#include "ui/editors/editors.hpp"
#include "ui/editors/fields.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int pattern_max_length = 50;

struct rename_editor
{
  GtkWidget *entry_pattern = nullptr;
  GtkWidget *label_preview = nullptr;
  // The edit window, whose OK follows the pattern.
  GtkWidget *window = nullptr;
};

// Why the pattern cannot be saved, or "" when it can.
std::string
pattern_problem (const char *pattern)
{
  if (!std::strstr (pattern, "$$") && !std::strstr (pattern, "##"))
    {
      return printf_string (_("Can't save!\n'%s' or '%s' symbol must be present."), "$$", "##");
    }
  if (std::strpbrk (pattern, "\\/*:?|><"))
    return _("Can't save!\nPattern contains invalid characters.");
  return std::string ();
}

void
check_entrytext (GtkEditable *entry, gpointer data)
{
  const auto &e = *static_cast<const rename_editor *> (data);
  const std::string problem = pattern_problem (gtk_entry_get_text (GTK_ENTRY (entry)));
  gtk_label_set_text (GTK_LABEL (e.label_preview), problem.c_str ());
  gtk_dialog_set_response_sensitive (GTK_DIALOG (e.window), GTK_RESPONSE_ACCEPT, problem.empty ());
}

std::string
keyword_line (const char *keyword, const char *meaning)
{
  return std::string (keyword) + " = " + meaning;
}

} // namespace

GtkWidget *
zorv_rename_gui_new (const rename_settings &settings, GtkWidget *window)
{
  auto state = std::make_unique<rename_editor> ();
  rename_editor &e = *state;
  e.window = window;
  GtkWidget *editor = gtk_vbox_new (FALSE, 5);
  const std::string pattern = settings.pattern.value_or ("");

  e.entry_pattern = editor_named (sized (gtk_entry_new (), 260, 30), "entry_pattern");
  // A longer pattern read from a set file is shown and kept whole.
  gtk_entry_set_max_length (GTK_ENTRY (e.entry_pattern),
                            std::max<glong> (pattern_max_length, g_utf8_strlen (pattern.c_str (), -1)));
  gtk_entry_set_text (GTK_ENTRY (e.entry_pattern), pattern.c_str ());
  pack (editor, e.entry_pattern);

  // As wide as the keyword lines need: 260 pixels cut them off.
  GtkWidget *frame = sized (gtk_frame_new (_("Keywords")), -1, 90);
  const std::string keywords = keyword_line ("$$", _("Original filename (without extension)")) + "\n"
                               + keyword_line ("##", _("Incremental number")) + "\n"
                               + keyword_line ("@@", _("Date and time (YYYY-MM-DD_hh-mm)"));
  gtk_container_add (GTK_CONTAINER (frame), gtk_label_new (keywords.c_str ()));
  pack (editor, frame);

  // A reason longer in translation than in English widens the window.
  e.label_preview = editor_named (at_least (gtk_label_new (""), 290, 40), "label_preview");
  pack (editor, e.label_preview, 5);

  g_signal_connect (e.entry_pattern, "changed", G_CALLBACK (check_entrytext), &e);
  return keep_editor_state (editor, std::move (state));
}

void
zorv_rename_save (GtkWidget *editor, rename_settings &settings)
{
  const gchar *text = gtk_entry_get_text (GTK_ENTRY (editor_state<rename_editor> (editor).entry_pattern));
  if (*text)
    settings.pattern = std::string (text);
}
