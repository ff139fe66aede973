/*
 * Turns the events of a run into counts, a redrawn bar or plain lines, and a closing summary.
 * Events reach run_view through view_events; each finished file is counted first, then passed to
 * the report if there is one, then shown. Text that shares the terminal with the bar follows one
 * pattern: erase the bar, print, draw it again. The counts feed both the bar and the summary, so
 * interrupted has to come before finish for the stopped files to appear in the last line.
 */
#include "cli/run-view.hpp"

#include "engine/naming.hpp"
#include "util/strings.hpp"

#include <glib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

void
file_counts::count (file_status status)
{
  switch (status)
    {
    case FILE_SAVED: saved++; break;
    case FILE_SKIPPED: skipped++; break;
    case FILE_REFUSED: refused++; break;
    case FILE_FAILED: failed++; break;
    // Counted twice on purpose: would_overwrite is a subset of would_save, and done() adds only
    // would_save, so the file still counts once towards the progress.
    case FILE_WOULD_OVERWRITE: would_overwrite++; would_save++; break;
    case FILE_WOULD_SAVE: would_save++; break;
    case FILE_WOULD_SKIP: would_skip++; break;
    }
}

namespace {

// "1 file", "2 files".
std::string
count_of (int count, const char *one, const char *more)
{
  return std::to_string (count) + " " + (count == 1 ? one : more);
}

// "0:42", "1:02:03".
std::string
duration_text (long seconds)
{
  char text[32];
  // 3723 seconds give 1:02:03: 3723 / 3600 is 1, 3723 / 60 % 60 is 2 and 3723 % 60 is 3. Below an
  // hour the minutes are not padded, so 42 seconds give 0:42.
  if (seconds >= 3600)
    std::snprintf (text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf (text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  return text;
}

} // namespace

std::string
summary_line (const file_counts &counts, bool dry_run, int warnings)
{
  std::string text;
  if (dry_run)
    {
      // With would_save at 5 and would_overwrite at 2 this reads "would save 5 files (2 over
      // existing outputs)": the 2 are among the 5, not added to them.
      text = "End of the dry run (nothing written): would save " + count_of (counts.would_save, "file", "files");
      if (counts.would_overwrite > 0)
        text += " (" + std::to_string (counts.would_overwrite) + " over "
                + (counts.would_overwrite == 1 ? "an existing output)" : "existing outputs)");
      text += ", would skip " + std::to_string (counts.would_skip) + " (the output exists)";
    }
  else
    text = std::string (counts.stopped > 0 ? "Interrupted: " : "End: ") + count_of (counts.saved, "file", "files")
           + " saved, " + std::to_string (counts.skipped) + " skipped (the output exists)";
  text += ", " + std::to_string (counts.refused) + " refused, " + std::to_string (counts.failed) + " failed";
  if (counts.stopped > 0)
    text += ", " + std::to_string (counts.stopped) + " stopped";
  if (warnings > 0)
    text += "; " + count_of (warnings, "warning", "warnings");
  return text + ".";
}

std::string
progress_text (size_t done, size_t total, double elapsed)
{
  char text[64];
  // An empty run counts as 100%, which also avoids dividing by zero. The division rounds down, so
  // 100% is not shown before the last file is done.
  const int percent = total ? static_cast<int> (100 * std::min (done, total) / total) : 100;
  std::snprintf (text, sizeof text, "%zu/%zu %3d%%", done, total, percent);
  std::string progress = text;
  // The estimate takes the mean time per finished file times the files left: 3 of 10 done after 18
  // seconds gives 18 / 3 * 7 = 42, shown as "0:42 left". It needs at least one finished file to
  // divide by.
  if (done > 0 && done < total)
    progress += "  " + duration_text (std::lround (elapsed / done * (total - done))) + " left";
  return progress;
}

// The bar and the per-file lines exclude each other, and quiet or a dry run turns both off. The
// clock for the time left starts here, so the view should be made when the run begins.
run_view::run_view (FILE *out, FILE *problems, bool terminal, bool quiet, bool dry_run, size_t total,
                    report_file *report)
  : out_ (out), problems_ (problems), quiet_ (quiet), dry_run_ (dry_run), bar_ (terminal && !quiet && !dry_run),
    file_lines_ (!terminal && !quiet && !dry_run), total_ (total), started_ (time (nullptr)), report_ (report)
{
}

void
run_view::console_line (const std::string &line)
{
  // Even a line that isn't shown redraws the bar, which keeps the time left moving while a long
  // file is being worked on.
  if (console_)
    note (line);
  else
    draw_bar ();
}

void
run_view::note (const std::string &text)
{
  clear_bar ();
  std::fprintf (out_, "%s\n", text.c_str ());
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
  counts_.count (status);
  if (report_)
    report_->add (file_status_name (status), input, output, message);
  // Refused and failed files go to the problem stream in every mode, quiet included, and return
  // before the wording below, which covers only the other statuses.
  if (status == FILE_REFUSED || status == FILE_FAILED)
    {
      line (message);
      return;
    }
  const char *what = nullptr;
  if (dry_run_ && !quiet_)
    what = status == FILE_WOULD_SAVE        ? "would save"
           : status == FILE_WOULD_OVERWRITE ? "would overwrite"
                                            : "would skip (the output exists)";
  else if (file_lines_)
    what = status == FILE_SAVED ? "saved" : "skipped (the output exists)";
  if (what)
    note (input + " -> " + output + ": " + what);
  else
    draw_bar ();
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
  line (message);
}

void
run_view::interrupted ()
{
  // Whatever has no result yet counts as stopped, the file being worked on included: 10 files with
  // 7 done leave 3.
  const int left = static_cast<int> (total_) - counts_.done ();
  counts_.stopped = std::max (left, 0);
  if (report_)
    report_->stop_the_rest ("zorv-batch was interrupted before this file was done.");
}

void
run_view::finish ()
{
  clear_bar ();
  std::fprintf (out_, "%s\n", summary_line (counts_, dry_run_, warnings_).c_str ());
  std::fflush (out_);
}

// A problem's line on the problem stream, the bar moved out of its way.
void
run_view::line (const std::string &text)
{
  // The erase sequence sits in out_'s buffer, so it is flushed before the problem is written;
  // otherwise, with two streams on one terminal, the message could land on the bar and then be
  // erased.
  clear_bar ();
  std::fflush (out_);
  std::fprintf (problems_, "%s\n", text.c_str ());
  std::fflush (problems_);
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
      // Without a bar this is still the flush that note and file rely on to get their lines out at
      // once.
      std::fflush (out_);
      return;
    }
  winsize size {};
  // Falls back to 80 columns when out_ has no window size or reports 20 columns or fewer.
  const int width = ioctl (fileno (out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 20 ? size.ws_col : 80;
  const size_t done = static_cast<size_t> (counts_.done ());
  const int cells = 20;
  // 3 of 10 files fill 20 * 3 / 10 = 6 of the 20 cells; an empty run shows a full bar.
  const int filled = total_ ? static_cast<int> (cells * std::min (done, total_) / total_) : cells;
  std::string text = "\r[" + std::string (filled, '#') + std::string (cells - filled, '.') + "] "
                     + progress_text (done, total_, difftime (time (nullptr), started_)) + "  " + current_;
  // Cut to the terminal's width, never inside a character of a file's name.
  if (text.size () > static_cast<size_t> (width))
    {
      size_t cut = static_cast<size_t> (width);
      // text[cut] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx) the
      // cut moves back, so the character's lead byte is dropped with it.
      while (cut > 0 && (static_cast<unsigned char> (text[cut]) & 0xc0) == 0x80)
        cut--;
      text.resize (cut);
    }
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
  // Warnings come before the file's own result, so they are shown and counted by the time its line
  // appears.
  for (const std::string &warning : result.warnings)
    view_.warning (warning);
  view_.file (result.status, result.input, result.output, result.message);
}
