/*
 * Holds each input's line at its list position and writes out the unbroken run from the front, so
 * results may arrive in any order.
 */
#include "cli/report-file.hpp"

#include "engine/naming.hpp"

report_file::report_file (FILE *out, const std::vector<std::string> &inputs)
  : out_ (out), inputs_ (inputs), lines_ (inputs.size ())
{
  for (size_t i = 0; i < inputs_.size (); i++)
    position_.emplace (inputs_[i], i);
}

void
report_file::add (const std::string &status, const std::string &input, const std::string &output,
                  const std::string &reason)
{
  const auto found = position_.find (input);
  // The optional stays engaged after its text is written and cleared, so a late second result is
  // still turned away here.
  if (found == position_.end () || lines_[found->second])
    return;
  lines_[found->second] = report_line (status, input, output, reason) + "\n";
  write_ready ();
}

void
report_file::stop_the_rest (const std::string &reason)
{
  // Inputs before written_ already have their lines.
  for (size_t i = written_; i < inputs_.size (); i++)
    if (!lines_[i])
      lines_[i] = report_line (stopped_status, inputs_[i], "", reason) + "\n";
  write_ready ();
}

void
report_file::write_ready ()
{
  const size_t first = written_;
  for (; written_ < lines_.size () && lines_[written_]; written_++)
    {
      // After one failure nothing more is written, though written_ still advances.
      failed_ = failed_ || std::fputs (lines_[written_]->c_str (), out_) < 0;
      lines_[written_]->clear ();
    }
  if (written_ > first)
    failed_ = failed_ || std::fflush (out_) != 0;
}
