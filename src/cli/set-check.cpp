/*
 * Prints each set's steps and values, then its warnings and a verdict, and folds the verdicts into
 * one exit status. A set is first read without GIMP; only one that was read and holds an
 * other-procedure step is passed on to ask_gimp, whose warnings and refusal join those of the
 * reading.
 */
#include "cli/set-check.hpp"

#include "model/setfile.hpp"
#include "model/settings-fields.hpp"
#include "util/strings.hpp"

#include <algorithm>

namespace {

// The group a step is written under; other procedures count from 0 as the writer numbers them.
std::string
group_of (const manipulation &step, int &userdef_number)
{
  // Advances the caller's counter, so it must be called exactly once per step, in list order: the
  // first two such steps become USERDEF0 and USERDEF1.
  if (step.type == MANIP_USERDEF)
    return "USERDEF" + std::to_string (userdef_number++);
  return group_name (step.type);
}

int
check_one (const std::string &set, std::FILE *out, const gimp_set_check &ask_gimp)
{
  manipulation_list steps;
  set_read_report report;
  const bool read = zorv_read_set_file (set.c_str (), steps, unchecked_procedures (), &report);
  std::fprintf (out, "%s\n", display_name (set).c_str ());
  if (!read)
    {
      // An empty refusal means the reader gave no reason, so a general one is printed; otherwise
      // the reasons follow, indented line by line.
      std::fprintf (out, "  refused%s\n", report.refusal.empty () ? ": the file can't be read, or it holds no step" : "");
      std::string pending = report.refusal.empty () ? "" : report.refusal + "\n";
      for (const std::string &line : take_lines (pending))
        std::fprintf (out, "    %s\n", line.c_str ());
      for (const std::string &warning : report.warnings)
        std::fprintf (out, "  warning: %s\n", warning.c_str ());
      // A set that could not be read ends here, so GIMP is not asked about it.
      return 2;
    }
  int userdef_number = 0;
  bool other_procedures = false;
  for (size_t i = 0; i < steps.size (); i++)
    {
      const manipulation &step = *steps[i];
      other_procedures = other_procedures || step.type == MANIP_USERDEF;
      std::fprintf (out, "  %zu. [%s] %s\n", i + 1, group_of (step, userdef_number).c_str (),
                    zorv_manip_get_string (step.type));
      for (const step_value &value : values_of (step))
        // Read without GIMP, an other-procedure step holds its procedure's name only.
        if (step.type != MANIP_USERDEF || value.key == "procedure")
          std::fprintf (out, "       %s=%s%s\n", value.key.c_str (), value.text.c_str (),
                      value.is_default ? " (default)" : "");
    }
  std::vector<std::string> warnings = report.warnings;
  std::string gimp_refusal;
  if (other_procedures)
    {
      // Asked once per set, however many such steps it holds. With no GIMP to ask, the note is not
      // a warning and leaves the status as it is.
      if (const std::optional<gimp_verdict> told = ask_gimp (set))
        {
          warnings.insert (warnings.end (), told->warnings.begin (), told->warnings.end ());
          gimp_refusal = told->refusal;
        }
      else
        std::fprintf (out, "  note: no GIMP can run here: other-procedure steps are checked when the set runs\n");
    }
  for (const std::string &warning : warnings)
    std::fprintf (out, "  warning: %s\n", warning.c_str ());
  // Checked after the warnings are printed, so a refused set still shows them, and its 2 outranks
  // their 1.
  if (!gimp_refusal.empty ())
    {
      std::fprintf (out, "  refused by GIMP: %s\n", gimp_refusal.c_str ());
      return 2;
    }
  if (warnings.empty ())
    std::fprintf (out, "  clean\n");
  else
    std::fprintf (out, "  %zu warning%s\n", warnings.size (), warnings.size () == 1 ? "" : "s");
  return warnings.empty () ? 0 : 1;
}

} // namespace

int
check_set_files (const std::vector<std::string> &sets, std::FILE *out, const gimp_set_check &ask_gimp)
{
  int status = 0;
  // The worst result wins and later sets are still checked: results 1, 2 and 0 give 2. An empty
  // list gives 0.
  for (const std::string &set : sets)
    status = std::max (status, check_one (set, out, ask_gimp));
  std::fflush (out);
  return status;
}
