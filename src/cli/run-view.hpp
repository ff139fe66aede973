// What zorv-batch shows while its GIMPs run: the progress (a bar with the time
// left on a terminal, a line per finished file elsewhere) and the summary on
// one stream, the problems (refused and failed files, warnings) on another, and
// each file's line in the report file when there is one. Everything comes from
// the events of the GIMPs' reports, never from the text of their console, which
// is only shown as it is when asked.
#pragma once

#include "cli/report-file.hpp"
#include "engine/engine.hpp"
#include "jobs/headless-run.hpp"

#include <cstdio>
#include <ctime>
#include <string>

// The files of a run by what became of them.
struct file_counts
{
  int saved = 0;
  int skipped = 0;
  int refused = 0;
  int failed = 0;
  int stopped = 0;            // not done when the command was interrupted
  int would_save = 0;         // a dry run's, would_overwrite among them
  int would_overwrite = 0;
  int would_skip = 0;

  void count (file_status status);
  int done () const { return saved + skipped + refused + failed + would_save + would_skip; }
};

// The last line of a run: every count apart, "Interrupted" when files were
// stopped, a dry run's in its own words.
std::string summary_line (const file_counts &counts, bool dry_run, int warnings);

// The progress of done of total files after elapsed seconds: "3/10  30%  0:42
// left", the time left once a file is done.
std::string progress_text (size_t done, size_t total, double elapsed);

class run_view
{
public:
  // out gets the progress and the summary, problems the problems (they may be
  // one stream); terminal: out is a terminal, which gets the bar. report, when
  // given, gets every file's line.
  run_view (FILE *out, FILE *problems, bool terminal, bool quiet, bool dry_run, size_t total,
            report_file *report = nullptr);

  // A line of a GIMP's console: shown with show_console, else only a chance
  // to redraw the bar.
  void console_line (const std::string &line);
  // The GIMPs' console lines are shown on the progress stream (-v).
  void show_console () { console_ = true; }
  // A line of the command's own on the progress stream (the shard line).
  void note (const std::string &text);
  // GIMP has started on input.
  void file_started (const std::string &input);
  void file (file_status status, const std::string &input, const std::string &output, const std::string &message);
  // A problem of the run that is no file's (a folder that can't be read).
  void problem (const std::string &message);
  // A step left out, or a part of the set not used: shown in every mode, counted.
  void warning (const std::string &message);
  // The command was interrupted: every file not done is stopped.
  void interrupted ();
  // The summary of the whole run, the last line.
  void finish ();

  int errors () const { return counts_.refused + counts_.failed; }
  int warnings () const { return warnings_; }
  const file_counts &counts () const { return counts_; }

private:
  void line (const std::string &text);
  void clear_bar ();
  void draw_bar ();

  FILE *out_, *problems_;
  bool quiet_, dry_run_;
  bool bar_, file_lines_;
  size_t total_;
  time_t started_;
  report_file *report_;
  file_counts counts_;
  int warnings_ = 0;
  std::string current_;
  bool console_ = false;
};

// A headless run's events, shown by a view.
class view_events : public headless_events
{
public:
  explicit view_events (run_view &view) : view_ (view) {}
  void console_line (const std::string &line) override;
  void set_warning (const std::string &message) override;
  void file_started (const file_start &file) override;
  void file_done (const file_result &result) override;

private:
  run_view &view_;
};
