// What zorv-batch shows while its GIMPs run: a progress bar on a terminal, or
// the GIMPs' console relayed line by line elsewhere; the problems; the summary.
// Progress comes from the events of the GIMPs' reports, never from the text of
// their console.
#pragma once

#include "engine/engine.hpp"

#include <cstdio>
#include <ctime>
#include <set>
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

// What the reports of all GIMPs have said.
struct run_outcome
{
  std::set<std::string> reported;     // inputs with a file line
  std::string bad_set;                // the message when GIMP could not read the set
};

enum class report_event
{
  NONE,           // not a report line, or a kind this command does not know
  BEGIN,
  WORKING,
  FILE,
  WARNING,
  END,
  BAD_SET,
};

// Takes one line of a GIMP's report into outcome and view; says what it was.
report_event read_report_line (const std::string &line, run_outcome &outcome, run_view &view);
