// What zorv-batch shows while its GIMPs run: a progress bar on a terminal, or
// the GIMPs' console relayed line by line elsewhere; the problems; the summary.
// Progress comes from the events of the GIMPs' reports, never from the text of
// their console.
#pragma once

#include "engine/engine.hpp"
#include "jobs/headless-run.hpp"

#include <cstdio>
#include <ctime>
#include <string>

class run_view
{
public:
  // terminal: out is a terminal, which gets the bar instead of the relayed console.
  run_view (FILE *out, bool terminal, bool quiet, bool dry_run, size_t total);

  // A line of a GIMP's console.
  void console_line (const std::string &line);
  // GIMP has started on input.
  void file_started (const std::string &input);
  void file (file_status status, const std::string &input, const std::string &output, const std::string &message);
  // A file that GIMP never reported on.
  void lost_file (const std::string &message);
  void problem (const std::string &message);
  // A step left out, or a part of the set not used: shown in every mode, counted.
  void warning (const std::string &message);
  // The summary of the whole run, the last line.
  void finish ();

  int errors () const { return errors_; }
  int warnings () const { return warnings_; }

private:
  void line (const std::string &text);
  void clear_bar ();
  void draw_bar ();

  FILE *out_;
  bool quiet_, dry_run_;
  bool bar_, relay_;
  size_t total_;
  time_t started_;
  int done_ = 0;
  int errors_ = 0;
  int warnings_ = 0;
  std::string current_;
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
  // No console line tells of these: the view tells them itself.
  void file_lost (const file_result &result) override;

private:
  run_view &view_;
};
