// What the GIMP-hosted tests of whole runs share: a host that records every
// event, folders of their own, the options of a run, and files read back.
#pragma once

#include "engine/engine.hpp"
#include "engine/naming.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <libgimp/gimp.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Shows the run as the window does, and keeps every event.
class recording_host : public progress_host
{
public:
  // Answers from the preset fields answer and answer_always, with no dialog, and keeps each name
  // asked about. always_apply is written on every call, so the caller gets a defined value even
  // when the answer is no.
  bool ask_overwrite (const std::string &output_name, bool &always_apply) override
  {
    asked.push_back (output_name);
    always_apply = answer_always;
    return answer;
  }
  void run_started (int total) override
  {
    // Each of the four event overrides records its line first and then calls progress_host, so the
    // base class still does its own work.
    events.push_back ("run started " + std::to_string (total));
    progress_host::run_started (total);
  }
  void file_started (const file_start &file) override
  {
    events.push_back ("file started " + std::to_string (file.index) + " " + file.input + " " + file.output);
    progress_host::file_started (file);
  }
  void file_done (const file_result &result) override
  {
    events.push_back (std::string ("file done ") + file_status_name (result.status) + " " + result.input + " "
                      + result.output);
    results.push_back (result);
    progress_host::file_done (result);
    // The result is already stored, so the size counts this file too. The comparison is for
    // equality, so the stop is asked for once: with stop_after 2, the second call stops and a
    // third, with size 3, does not. The default -1 never matches.
    if (static_cast<int> (results.size ()) == stop_after)
      zorv_stop_batch ();
  }
  void run_finished (const run_summary &summary) override
  {
    events.push_back ("run finished " + std::to_string (summary.total) + ": " + std::to_string (summary.saved)
                      + " saved, " + std::to_string (summary.skipped) + " skipped, "
                      + std::to_string (summary.refused) + " refused, " + std::to_string (summary.failed)
                      + " failed" + (summary.stopped ? ", stopped" : ""));
    progress_host::run_finished (summary);
  }

  int count (file_status status) const
  {
    int n = 0;
    for (const file_result &result : results)
      n += result.status == status;
    return n;
  }

  bool answer = true;
  bool answer_always = false;
  int stop_after = -1;          // Stop is pressed when this many files are done
  std::vector<bool> busy_calls;
  std::vector<std::string> texts, errors, asked, events;
  std::vector<double> fractions;
  std::vector<file_result> results;

protected:
  // This and the next two overrides stand in for the display: they only store what they are given.
  void set_busy (bool busy) override { busy_calls.push_back (busy); }
  void progress (const char *text, double fraction) override
  {
    // A null text adds nothing to texts while its fraction is still kept, so the two vectors can
    // differ in length and their indexes do not pair up.
    if (text)
      texts.push_back (text);
    fractions.push_back (fraction);
  }
  void show_error (const std::string &message) override { errors.push_back (message); }
};

inline std::string
work_folder (const std::string &name)
{
  // ZORV_TEST_WORK chooses the base folder, and the system's temporary folder serves when it is
  // unset. A folder that already exists keeps its contents, so each test needs a name of its own.
  const char *base = g_getenv ("ZORV_TEST_WORK");
  const std::string folder = std::string (base ? base : g_get_tmp_dir ()) + "/" + name;
  g_mkdir_with_parents (folder.c_str (), 0755);
  return folder;
}

// Gives the bytes unchanged. A file that cannot be opened gives the same empty string as an empty
// file; exists tells the two apart.
inline std::string
read_all (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char> ());
}

inline bool
exists (const std::string &path)
{
  return g_file_test (path.c_str (), G_FILE_TEST_EXISTS);
}

// GIMP's own view of a file.
struct loaded
{
  bool ok = false;
  int width = 0, height = 0;
  GimpImageBaseType type = GIMP_RGB;
  int layers = 0;
};

// Loads the file without dialogs, notes the facts and deletes the image again, so the call leaves
// no image of its own behind in GIMP.
inline loaded
load_back (const std::string &path)
{
  loaded result;
  const gint32 image = gimp_file_load (GIMP_RUN_NONINTERACTIVE, path.c_str (), path.c_str ());
  // A failed load returns the defaults, with ok false.
  if (image == -1)
    return result;
  gint count = 0;
  // Only the count is wanted, but the array of ids belongs to the caller and must be freed. A
  // layer group counts as one.
  g_free (gimp_image_get_layers (image, &count));
  result = { true, gimp_image_width (image), gimp_image_height (image), gimp_image_base_type (image), count };
  gimp_image_delete (image);
  return result;
}

// A run of the current set.
inline batch_options
options_for (std::vector<std::string> inputs, const std::string &output, overwrite_policy policy = OVERWRITE_NEVER)
{
  batch_options options;
  // The steps are taken from the current set here, so a test prepares the set before it calls
  // this.
  options.steps = copy_of_set (zorv_selected_manipulations);
  options.input_filenames = std::move (inputs);
  options.output_folder = output;
  options.alert_overwrite = policy;
  return options;
}

// Reuses the set's change-format step and appends one only when there is none, so repeated calls
// do not pile up steps. The reference points into that step and must not be used once the step is
// gone.
inline changeformat_settings &
change_format_to (gint32 format)
{
  manipulation *step = zorv_list_get_manip (MANIP_CHANGEFORMAT);
  if (!step)
    step = zorv_append_manipulation (MANIP_CHANGEFORMAT);
  changeformat_settings &settings = step->get<changeformat_settings> ();
  settings.format = format;
  // Parameters belong to a format, so they are made anew. Values a test wants to change are set
  // through the returned reference, after this call.
  settings.params = format_params_new (format);
  return settings;
}
