// zorv-batch's --report: one line per input, in the order of the input list,
// each written as soon as every input before it has its line, so that a reader
// of a file still being written sees a complete beginning. The lines are the
// file lines of plug-in-zorv-batch's report (engine/naming's report_line):
// status, input, output, reason.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The status of an input the command was interrupted before.
constexpr char stopped_status[] = "stopped";

class report_file
{
public:
  // out: where the lines go (the report file, or standard output); inputs: this
  // run's inputs in list order, each once.
  report_file (FILE *out, const std::vector<std::string> &inputs);

  // The result of input; a second result of one input, or one of an input that
  // is not this run's, is left out.
  void add (const std::string &status, const std::string &input, const std::string &output,
            const std::string &reason);
  // Every input still without a line gets one with status "stopped".
  void stop_the_rest (const std::string &reason);

  // Whether writing has failed (a full disk, a closed pipe).
  bool failed () const { return failed_; }

private:
  void write_ready ();

  FILE *out_;
  std::vector<std::string> inputs_;
  std::map<std::string, size_t> position_;
  std::vector<std::optional<std::string>> lines_;   // by position; none until the input has its result
  size_t written_ = 0;                  // lines written, from the first input on
  bool failed_ = false;
};
