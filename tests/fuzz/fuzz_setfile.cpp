// libFuzzer target: any bytes as a set file, read against the stand-in procedure
// database of the unit tests. What Zorv reads it must write back, read again to
// the same steps, and plan a run from.
#include "engine/naming.hpp"
#include "fake-gimp.hpp"
#include "model/setfile.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static const fake_gimp gimp;
  static const procedure_checks checks = gimp.checks ();
  manipulation_list steps;
  set_read_report report;
  if (!zorv_parse_set (std::string (reinterpret_cast<const char *> (data), size), steps, checks, &report))
    return 0;

  const std::string written = zorv_serialize_to_string (steps);
  manipulation_list again;
  set_read_report report_again;
  if (!zorv_parse_set (written, again, checks, &report_again) || kinds_of (again) != kinds_of (steps))
    std::abort ();

  batch_options options;
  options.input_filenames = { "/in/a.png", "/in/sub/b.JPG", "/in/noext", "/in/c.svg", "/other/a.png" };
  options.output_folder = "/out";
  options.keep_folder_hierarchy = size % 2 == 0;
  const std::vector<file_plan> plan = plan_batch (naming_rules_of (copy_of_set (steps), "2026-12-22_07-00-00"), options);
  if (plan.size () != options.input_filenames.size ())
    std::abort ();
  // Nothing is ever written outside the output folder.
  for (const file_plan &file : plan)
    if (file.refusal.empty () && file.output_path.compare (0, 5, "/out/") != 0)
      std::abort ();
  return 0;
}
