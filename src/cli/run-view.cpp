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

report_event
read_report_line (const std::string &line, run_outcome &outcome, run_view &view)
{
  const auto fields = parse_report_line (line);
  if (!fields)
    return report_event::NONE;
  const std::string &status = (*fields)[0];
  if (status == "begin")
    return report_event::BEGIN;
  if (status == "end")
    return report_event::END;
  if (status == "bad-set")
    {
      outcome.bad_set = (*fields)[3];
      return report_event::BAD_SET;
    }
  if (status == "warning")
    {
      view.warning ((*fields)[3]);
      return report_event::WARNING;
    }
  if (status == "working")
    {
      view.file_started ((*fields)[1]);
      return report_event::WORKING;
    }
  const auto file = file_status_from_name (status);
  if (!file)
    return report_event::NONE;
  outcome.reported.insert ((*fields)[1]);
  view.file (*file, (*fields)[1], (*fields)[2], (*fields)[3]);
  return report_event::FILE;
}
