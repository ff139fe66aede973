#include "cli/run-view.hpp"

#include "engine/naming.hpp"
#include "util/strings.hpp"

#include <glib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

run_view::run_view (FILE *out, bool terminal, bool quiet, bool dry_run, size_t total)
  : out_ (out), quiet_ (quiet), dry_run_ (dry_run), bar_ (terminal && !quiet && !dry_run),
    relay_ (!terminal && !quiet && !dry_run), total_ (total), started_ (time (nullptr))
{
}

void
run_view::console_line (const std::string &line)
{
  // Each GIMP ends its console with a summary of its own share; the command
  // prints the summary of the whole run.
  if (relay_ && !g_str_has_prefix (line.c_str (), "End, "))
    std::fprintf (out_, "%s\n", line.c_str ());
  draw_bar ();
}

void
run_view::file_started (const std::string &input)
{
  current_ = comp_get_filename (input.c_str ());
  draw_bar ();
}

void
run_view::file (file_status status, const std::string &input, const std::string &output, const std::string &message)
{
  done_++;
  if (status == FILE_REFUSED || status == FILE_FAILED)
    {
      errors_++;
      // Relayed console lines carry the engine's own message already.
      if (!relay_)
        problem (message);
      else
        draw_bar ();
      return;
    }
  if (dry_run_ && !quiet_)
    {
      const char *what = status == FILE_WOULD_SAVE        ? "would save"
                         : status == FILE_WOULD_OVERWRITE ? "would overwrite"
                                                          : "would skip (exists)";
      line (input + " -> " + output + ": " + what);
      return;
    }
  draw_bar ();
}

void
run_view::lost_file (const std::string &message)
{
  done_++;
  errors_++;
  problem (message);
}

void
run_view::problem (const std::string &message)
{
  line (message);
}

void
run_view::warning (const std::string &message)
{
  warnings_++;
  // Relayed console lines carry the engine's own line already.
  if (!relay_)
    problem (message);
  else
    draw_bar ();
}

void
run_view::finish ()
{
  clear_bar ();
  if (warnings_ > 0)
    std::fprintf (out_, "End, %d files have been processed with %d errors and %d warnings.\n", done_, errors_,
                  warnings_);
  else
    std::fprintf (out_, "End, %d files have been processed with %d errors.\n", done_, errors_);
  std::fflush (out_);
}

void
run_view::line (const std::string &text)
{
  clear_bar ();
  std::fprintf (out_, "%s\n", text.c_str ());
  draw_bar ();
}

void
run_view::clear_bar ()
{
  if (bar_)
    std::fprintf (out_, "\r\033[K");
}

void
run_view::draw_bar ()
{
  if (!bar_)
    {
      std::fflush (out_);
      return;
    }
  winsize size {};
  const int width = ioctl (fileno (out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 20 ? size.ws_col : 80;
  const double elapsed = std::max (1.0, difftime (time (nullptr), started_));
  const int cells = 20;
  const int filled = total_ ? static_cast<int> (cells * std::min<size_t> (done_, total_) / total_) : cells;
  char counts[128];
  std::snprintf (counts, sizeof counts, "] %d/%zu  %.1f files/s  ", done_, total_, done_ / elapsed);
  std::string text = "\r[" + std::string (filled, '#') + std::string (cells - filled, '.') + counts + current_;
  if (text.size () > static_cast<size_t> (width))
    text.resize (width);
  std::fprintf (out_, "%s\033[K", text.c_str ());
  std::fflush (out_);
}

void
view_events::console_line (const std::string &line)
{
  view_.console_line (line);
}

void
view_events::set_warning (const std::string &message)
{
  view_.warning (message);
}

void
view_events::file_started (const file_start &file)
{
  view_.file_started (file.input);
}

void
view_events::file_done (const file_result &result)
{
  for (const std::string &warning : result.warnings)
    view_.warning (warning);
  view_.file (result.status, result.input, result.output, result.message);
}

void
view_events::file_lost (const file_result &result)
{
  view_.lost_file (result.message);
}
