// The events of a run shown as a window shows them: the busy state, the progress
// bar's text and fraction, an error box per refused or failed file.
#include "engine/engine.hpp"
#include "engine/internal.hpp"

#include <glib/gi18n-lib.h>

void
progress_host::run_started (int total)
{
  total_ = total;
  finished_ = 0;
  set_busy (true);
  progress ("", 0.0);
}

void
progress_host::file_started (const file_start &file)
{
  // A file name need not be UTF-8; the text shown must be.
  gchar_ptr name (g_filename_display_name (file_name_of (file.input).c_str ()));
  progress (printf_string (_("Working on file \"%s\"..."), name.get ()).c_str (),
            total_ > 0 ? static_cast<double> (finished_) / total_ : 0.0);
}

void
progress_host::file_done (const file_result &result)
{
  finished_++;
  if (result.status == FILE_REFUSED || result.status == FILE_FAILED)
    show_error (result.message);
}

void
progress_host::run_finished (const run_summary &summary)
{
  if (summary.stopped)
    progress (_("Operations stopped"), 0.0);
  else
    progress (printf_string (dngettext (GETTEXT_PACKAGE, "End, all files have been processed with %d error",
                                        "End, all files have been processed with %d errors", summary.errors ()),
                             summary.errors ())
                .c_str (),
              1.0);
  set_busy (false);
}
