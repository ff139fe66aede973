// The events of a run shown as a window shows them: the busy state, the progress
// bar's text and fraction, and at the end one error box per kind of problem and
// one for the warnings.
#include "engine/engine.hpp"
#include "engine/internal.hpp"

#include <glib/gi18n-lib.h>

#include <cstdio>

// How many files a message names before it counts the rest.
constexpr size_t named_files = 5;

// What the files of one kind share, said once for all of them.
static std::string
problem_heading (const file_result &first)
{
  // Only the kind of the first file matters here, apart from the output folder's problem, so the
  // callers must pass files that share one kind.
  switch (first.problem)
    {
    case PROBLEM_UNKNOWN_FORMAT: return _("These files can't be saved: the set's output format is unknown.");
    case PROBLEM_NO_EXTENSION:
      return _("These input files have no extension, so they can't be saved in their own format.\n"
               "You can solve this error by adding a \"Change format or compression\" step");
    case PROBLEM_SVG:
      return _("GIMP can't save these files back to their original SVG format.\n"
               "You can solve this error by adding a \"Change format or compression\" step");
    case PROBLEM_NO_NAME: return _("These files can't be saved: the rename pattern gives no plain file name for them.");
    case PROBLEM_FOLDER_OUTSIDE:
      return _("These files can't be saved: their folders can't be repeated inside the output folder.");
    case PROBLEM_TGA_NEEDS_DISPLAY:
      return _("These files can't be saved as TGA: GIMP's TGA saver needs a display, and there is none.");
    case PROBLEM_OUTPUT_IS_INPUT:
      return _("These files can't be saved: their outputs are input files, which are never overwritten.");
    case PROBLEM_OUTPUT_TAKEN:
      return _("These files can't be saved: their outputs are already the outputs of other files.");
    case PROBLEM_OUTPUT_IS_LINK:
      return _("These files can't be saved: their outputs are symbolic links, which are never overwritten.");
    case PROBLEM_FOLDER_IS_LINK:
      return _("These files can't be saved: symbolic links stand where their folders in the output folder should "
               "be, and links are never followed.");
    // The reason is the run's one folder problem, the same text in every file of this kind, so the
    // first file's copy speaks for all.
    case PROBLEM_OUTPUT_FOLDER: return first.reason + "\n" + _("Nothing was done for these files:");
    case PROBLEM_NOT_LOADED: return _("GIMP can't open these files; nothing was written for them.");
    case PROBLEM_NOT_WRITTEN:
      return _("These outputs could not be written; nothing is left of them, and earlier files under their names "
               "are untouched:");
    // With no default label, a compiler that checks enum switches can name a kind left out; this
    // one falls through to the general heading below.
    case PROBLEM_NONE: break;
    }
  return _("These files were not saved:");
}

// Builds the text of one box: nothing for an empty list, the file's own message for a single file,
// else the shared heading, an empty line and the inputs by name. With 7 files it names 5 and ends
// with "and 2 more files".
std::string
problem_message (const std::vector<file_result> &same_kind)
{
  if (same_kind.empty ())
    return "";
  if (same_kind.size () == 1)
    return same_kind.front ().message;
  std::string message = problem_heading (same_kind.front ()) + "\n";
  for (size_t i = 0; i < same_kind.size () && i < named_files; i++)
    {
      const file_result &file = same_kind[i];
      message += "\n" + file.input;
      // Write errors can differ from file to file, so each name carries its own reason; the other
      // kinds say all they have in the heading.
      if (file.problem == PROBLEM_NOT_WRITTEN)
        message += ": " + file.reason;
    }
  if (same_kind.size () > named_files)
    {
      // The check above keeps this subtraction from wrapping around. The type is the one that both
      // dngettext and %lu take.
      const unsigned long more = same_kind.size () - named_files;
      message += "\n" + printf_string (dngettext (GETTEXT_PACKAGE, "and %lu more file", "and %lu more files", more),
                                       more);
    }
  return message;
}

// Unlike a single problem, a single warning still gets the heading, as its text goes in as it
// stands.
std::string
warnings_message (const std::vector<std::string> &warnings)
{
  if (warnings.empty ())
    return "";
  std::string message = std::string (_("The run gave these warnings:")) + "\n";
  for (size_t i = 0; i < warnings.size () && i < named_files; i++)
    message += "\n" + warnings[i];
  if (warnings.size () > named_files)
    {
      const unsigned long more = warnings.size () - named_files;
      message += "\n" + printf_string (dngettext (GETTEXT_PACKAGE, "and %lu more warning", "and %lu more warnings",
                                                   more),
                                       more);
    }
  return message;
}

// Clears what an earlier run left, so that one host can serve several runs.
void
progress_host::run_started (int total)
{
  total_ = total;
  finished_ = 0;
  problems_.clear ();
  warnings_.clear ();
  set_busy (true);
  progress ("", 0.0);
}

// The fraction counts the files finished before this one: the third of 4 files shows 2 / 4 = 0.5.
// A total of 0 gives 0.0 instead of a division by zero.
void
progress_host::file_started (const file_start &file)
{
  progress (printf_string (_("Working on file \"%s\"..."), display_name (file_name_of (file.input)).c_str ()).c_str (),
            total_ > 0 ? static_cast<double> (finished_) / total_ : 0.0);
}

// Runs for every file handled, also for those refused before file_started is called, so the
// fraction counts them too.
void
progress_host::file_done (const file_result &result)
{
  finished_++;
  // Warnings are kept before the status is looked at, because a saved file can have them as well.
  warnings_.insert (warnings_.end (), result.warnings.begin (), result.warnings.end ());
  if (result.status != FILE_REFUSED && result.status != FILE_FAILED)
    return;
  std::printf ("%s\n", result.message.c_str ());
  // Groups stand in the order their kinds first came up: kinds A, B, A give A with two files, then
  // B with one. A group starts with one file, so front () is valid.
  for (std::vector<file_result> &kind : problems_)
    if (kind.front ().problem == result.problem)
      {
        kind.push_back (result);
        return;
      }
  problems_.push_back ({ result });
}

void
progress_host::run_finished (const run_summary &summary)
{
  // A stopped run puts the bar back to 0, yet still shows the problems and warnings gathered so
  // far.
  if (summary.stopped)
    progress (_("Operations stopped"), 0.0);
  else
    progress (printf_string (dngettext (GETTEXT_PACKAGE, "End, all files have been processed with %d error",
                                        "End, all files have been processed with %d errors", summary.errors ()),
                             summary.errors ())
                .c_str (),
              1.0);
  set_busy (false);
  // The boxes wait for the end: a run with many refusals needs no click per file.
  const std::vector<std::vector<file_result>> problems = std::move (problems_);
  // The boxes read local lists, so an event that reaches this host while one is open can't change
  // the list being walked.
  problems_.clear ();
  for (const std::vector<file_result> &kind : problems)
    show_error (problem_message (kind));
  const std::vector<std::string> warnings = std::move (warnings_);
  warnings_.clear ();
  // Without this check an empty list would bring up an empty box.
  if (!warnings.empty ())
    show_error (warnings_message (warnings));
}
