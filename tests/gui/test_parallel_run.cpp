// The window's run on all processor cores, started as Apply starts it: a file
// over the time limit fails and the run goes on in a new GIMP, inputs over the
// pixel limit or that no GIMP can be given are refused, and every reason is the
// one zorv-batch gives for the same files under the same limits, but for the
// command's options, which the window's texts of the limits do not name. The GIMPs of
// one Apply serve the next, and none outlives the window or its process.
#include "processes.hpp"
#include "window-script.hpp"

#include "engine/engine.hpp"
#include "model/setfile.hpp"
#include "ui/parallel-run.hpp"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

// Every event of the run, as the window's host gets them.
class recording_host : public batch_host
{
public:
  void run_started (int count) override { total = count; }
  void file_started (const file_start &) override {}
  void file_done (const file_result &result) override { results[result.input] = result; }
  void run_finished (const run_summary &ended) override
  {
    summary = ended;
    finished = true;
  }
  bool ask_overwrite (const std::string &, bool &) override { return false; }

  int total = 0;
  std::map<std::string, file_result> results;
  run_summary summary;
  bool finished = false;
};

// A set whose one step keeps GIMP busy for minutes on a large image, and for a
// moment on a small one.
const char slow_set[] = "[USERDEF0]\nprocedure=plug-in-oilify\nnum_params=5\nPARAM0=1\nPARAM3=200\nPARAM4=0\n";

std::set<std::string>
names_in (const std::string &folder)
{
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator (folder))
    names.insert (entry.path ().filename ().string ());
  return names;
}

// The problems zorv-batch prints (on its standard error) for args.
std::string
command_output (std::vector<std::string> args)
{
  args.insert (args.begin (), ZORV_BINARY_DIR "/zorv-batch");
  std::vector<char *> argv = argv_of (args);
  gchar *problems = nullptr;
  gint status = 0;
  EXPECT_TRUE (g_spawn_sync (nullptr, argv.data (), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                             &problems, &status, nullptr));
  const std::string printed = problems ? problems : "";
  g_free (problems);
  EXPECT_EQ (WEXITSTATUS (status), 1) << printed;
  return printed;
}

TEST (ParallelRun, TheWindowsRunHasTheCommandsLimitsAndReasons)
{
  const std::string in = window_script::make_folder ("parallel-limits-in");
  const std::string out = window_script::make_folder ("parallel-limits-out");
  const std::string small_a = window_script::make_image (in + "/a.png", 8, 6);
  const std::string slow = in + "/slow.png";
  convert ({ "-size", "2000x2000", "plasma:red-blue", slow });
  // 9 megapixels declared, over a limit of 5; the slow one's 4 are under it.
  const std::string large = window_script::make_image (in + "/large.png", 3000, 3000);
  const std::string pipe = in + "/pipe.png";
  ASSERT_EQ (mkfifo (pipe.c_str (), 0600), 0);
  const std::string not_utf8 = window_script::make_image (in + "/name\xff.png", 8, 6);
  const std::string small_c = window_script::make_image (in + "/c.png", 8, 6);
  // No header this reader knows: GIMP's image of it is over the limit.
  const std::string wide = in + "/wide.pcx";
  convert ({ "-size", "3000x2000", "xc:red", wide });
  const std::vector<std::string> inputs = { small_a, slow, large, pipe, not_utf8, small_c, wide };

  batch_options options;
  options.input_filenames = inputs;
  options.output_folder = out;
  // Room for a small file's load, step and save on a loaded machine; the slow
  // one takes minutes.
  const int time_limit = 30;
  const run_limits limits { time_limit, 5 };
  recording_host host;
  ASSERT_TRUE (zorv_start_parallel_batch (host, options, slow_set, nullptr, limits, ZORV_BINARY_DIR "/src"));
  // The window's loop runs the watch; a bound keeps a hung run from hanging the test.
  const time_t bound = time (nullptr) + 600;
  while (!host.finished && time (nullptr) < bound)
    g_main_context_iteration (nullptr, TRUE);
  ASSERT_TRUE (host.finished);

  EXPECT_EQ (host.total, 7);
  EXPECT_EQ (host.summary.saved, 2);
  EXPECT_EQ (host.summary.refused, 4);
  EXPECT_EQ (host.summary.failed, 1);
  EXPECT_FALSE (host.summary.stopped);
  // The texts of the limits as the window and the command give them; the
  // others the same in both.
  const struct
  {
    std::string input;
    file_status status;
    std::string reason, command_reason;
  } expected[] = {
    { slow, FILE_FAILED,
      "\"" + slow + "\" took more than " + std::to_string (time_limit) + " s, the time limit for one file. Nothing",
      "\"" + slow + "\" took more than " + std::to_string (time_limit)
        + " s, the time limit for one file (--time-limit). Nothing" },
    { large, FILE_REFUSED, "declares 3000 x 3000 pixels (9 megapixels in all), more than the limit of 5 megapixels.",
      "declares 3000 x 3000 pixels (9 megapixels in all), more than the limit of 5 megapixels (--max-megapixels)." },
    { wide, FILE_REFUSED,
      "\"" + wide + "\": GIMP loaded it as 3000 x 2000 pixels (6 megapixels in all), more than the limit of 5 megapixels.",
      "\"" + wide + "\": GIMP loaded it as 3000 x 2000 pixels (6 megapixels in all), more than the limit of 5 megapixels "
      "(--max-megapixels)." },
    { pipe, FILE_REFUSED, "\"" + pipe + "\" to GIMP: it is no regular file", "" },
    { not_utf8, FILE_REFUSED, "to GIMP: its name is not UTF-8.", "" },
  };
  for (const auto &file : expected)
    {
      ASSERT_EQ (host.results.count (file.input), 1u) << file.input;
      EXPECT_EQ (host.results[file.input].status, file.status) << file.input;
      const std::string &message = host.results[file.input].message;
      EXPECT_NE (message.find (file.reason), std::string::npos) << message;
      EXPECT_EQ (message.find ("--"), std::string::npos) << message;
    }
  // Whole outputs of the files that were saved, nothing of the others.
  EXPECT_EQ (names_in (out), (std::set<std::string> { "a.png", "c.png" }));

  // The command, given the same files and limits, gives the same reasons.
  const std::string set_path = in + "/../parallel-limits.zorv";
  std::ofstream (set_path) << slow_set;
  const std::string command_out = window_script::make_folder ("parallel-limits-command-out");
  const std::string printed = command_output ({ "-q", "--time-limit=" + std::to_string (time_limit), "--max-megapixels=5", "-o", command_out,
                                                set_path, small_a, slow, large, pipe, not_utf8, small_c, wide });
  for (const auto &file : expected)
    if (file.command_reason.empty ())
      EXPECT_NE (printed.find (host.results[file.input].message + "\n"), std::string::npos)
        << host.results[file.input].message << "\nnot in:\n"
        << printed;
    else
      EXPECT_NE (printed.find (file.command_reason), std::string::npos) << file.command_reason << "\nnot in:\n" << printed;
  EXPECT_EQ (names_in (command_out), (std::set<std::string> { "a.png", "c.png" }));
  zorv_end_resident_gimps ();
}

std::set<pid_t>
gimps_of_this_process ()
{
  const std::vector<pid_t> gimps = processes::gimp_consoles_of (getpid ());
  return { gimps.begin (), gimps.end () };
}

// Each output's size, by name.
std::map<std::string, std::string>
sizes_in (const std::string &folder)
{
  std::map<std::string, std::string> sizes;
  for (const std::string &name : names_in (folder))
    sizes[name] = identify ("%wx%h", folder + "/" + name);
  return sizes;
}

// Two Applies on all cores, clicked as a user clicks them, with other sets and
// output folders: the second is served by the GIMPs of the first, none started
// for it, and each writes its own outputs; once the window closes no GIMP of it
// is left.
TEST (ParallelRun, TheGimpsOfOneApplyServeTheNext)
{
  using namespace window_script;
  const std::string in = make_folder ("resident-in");
  const std::string first_out = make_folder ("resident-out-1");
  const std::string second_out = make_folder ("resident-out-2");
  const std::string third_out = make_folder ("resident-out-3");
  const std::string fourth_out = make_folder ("resident-out-4");
  std::vector<std::string> inputs;
  for (const char *name : { "a.png", "b.png", "c.png", "d.png" })
    inputs.push_back (make_image (in + "/" + name, 40, 30, "blue"));
  zorv_selected_manipulations.clear ();
  zorv_append_manipulation (MANIP_RESIZE)->get<resize_settings> ().new_w_pc = 50;
  zorv_selected_manipulations.back ()->get<resize_settings> ().new_h_pc = 50;

  auto run_over = [] { return !win ().is_busy && gtk_widget_get_sensitive (action_button (GTK_RESPONSE_APPLY)); };
  std::set<pid_t> first_gimps, seen_in_second, third_gimps, fourth_gimps;
  run_main_window (
    {
      [&] {
        for (const std::string &input : inputs)
          add_input_file (win (), input.c_str ());
        win ().output_folder = first_out;
        focus_main_window ();
        click (action_button (GTK_RESPONSE_APPLY));
      },
      wait_until ([&] { return run_over () && names_in (first_out).size () == inputs.size (); },
                  "the end of the first Apply"),
      [&] {
        first_gimps = gimps_of_this_process ();
        EXPECT_FALSE (first_gimps.empty ()) << "the GIMPs of the first Apply ended with it";
        // Another set and another folder for the same files.
        zorv_selected_manipulations.clear ();
        zorv_append_manipulation (MANIP_FLIPROTATE)->get<fliprotate_settings> ().rotate = 1;
        zorv_refresh_sequence_panel (win ());
        win ().output_folder = second_out;
        click (action_button (GTK_RESPONSE_APPLY));
      },
      wait_until (
        [&] {
          for (pid_t gimp : gimps_of_this_process ())
            seen_in_second.insert (gimp);
          return run_over () && names_in (second_out).size () == inputs.size ();
        },
        "the end of the second Apply"),
      [&] {
        EXPECT_EQ (seen_in_second, first_gimps) << "the second Apply started GIMPs of its own";
        EXPECT_EQ (gimps_of_this_process (), first_gimps);
        // A text watermark needs the fonts that GIMPs started for these sets skip.
        zorv_selected_manipulations.clear ();
        zorv_append_manipulation (MANIP_WATERMARK)->get<watermark_settings> ().text = "Zorv";
        zorv_refresh_sequence_panel (win ());
        win ().output_folder = third_out;
        click (action_button (GTK_RESPONSE_APPLY));
      },
      wait_until ([&] { return run_over () && names_in (third_out).size () == inputs.size (); },
                  "the end of the third Apply"),
      [&] {
        third_gimps = gimps_of_this_process ();
        EXPECT_FALSE (third_gimps.empty ());
        for (pid_t gimp : first_gimps)
          EXPECT_FALSE (processes::alive (gimp)) << "a GIMP without fonts was kept for a set that needs them";
        // Another procedure may run anything: GIMPs in lean homes, without
        // Script-Fu and filter plug-ins, cannot serve it.
        zorv_selected_manipulations.clear ();
        ASSERT_TRUE (zorv_parse_set (
          "[USERDEF0]\nprocedure=plug-in-rotate\nnum_params=5\nPARAM0=1\nPARAM3=1\nPARAM4=1\n",
          zorv_selected_manipulations, gimp_procedure_checks ()));
        zorv_refresh_sequence_panel (win ());
        win ().output_folder = fourth_out;
        click (action_button (GTK_RESPONSE_APPLY));
      },
      wait_until ([&] { return run_over () && names_in (fourth_out).size () == inputs.size (); },
                  "the end of the fourth Apply"),
      [&] {
        fourth_gimps = gimps_of_this_process ();
        EXPECT_FALSE (fourth_gimps.empty ());
        for (pid_t gimp : third_gimps)
          EXPECT_FALSE (processes::alive (gimp)) << "a GIMP in a lean home was kept for another procedure";
      },
    },
    true);

  const std::map<std::string, std::string> halves
    = { { "a.png", "20x15" }, { "b.png", "20x15" }, { "c.png", "20x15" }, { "d.png", "20x15" } };
  const std::map<std::string, std::string> turned
    = { { "a.png", "30x40" }, { "b.png", "30x40" }, { "c.png", "30x40" }, { "d.png", "30x40" } };
  EXPECT_EQ (sizes_in (first_out), halves);
  EXPECT_EQ (sizes_in (second_out), turned);
  const std::map<std::string, std::string> kept
    = { { "a.png", "40x30" }, { "b.png", "40x30" }, { "c.png", "40x30" }, { "d.png", "40x30" } };
  EXPECT_EQ (sizes_in (third_out), kept);
  // The watermark's text on the plain images.
  const double plain = mean_brightness (in + "/a.png", 0, 0, 40, 30);
  EXPECT_GT (std::abs (mean_brightness (third_out + "/a.png", 0, 0, 40, 30) - plain), 0.005);
  EXPECT_EQ (sizes_in (fourth_out), turned);
  // The window closed: its GIMPs, with their plug-ins, went with it.
  EXPECT_TRUE (processes::all_gone (fourth_gimps, std::chrono::seconds (30)));
  EXPECT_TRUE (gimps_of_this_process ().empty ());
  zorv_selected_manipulations.clear ();
}

// Every result a headless run tells.
class recording_events : public headless_events
{
public:
  void console_line (const std::string &) override {}
  void set_warning (const std::string &) override {}
  void file_started (const file_start &) override {}
  void file_done (const file_result &result) override { results[result.input] = result; }

  std::map<std::string, file_result> results;
};

// Runs run to its end, under a bound; what finish says.
std::optional<std::string>
run_to_end (headless_run &run)
{
  const time_t bound = time (nullptr) + 300;
  while (run.watch (100) && time (nullptr) < bound)
    ;
  EXPECT_LT (time (nullptr), bound) << "the run never ended";
  return run.finish ();
}

// Serving GIMPs given a set they cannot read end that batch with the reason,
// and serve the next one, over another set into another folder; told to end,
// they are gone.
TEST (ParallelRun, ServingGimpsEndABatchTheyCannotRunAndServeTheNext)
{
  const std::string in = window_script::make_folder ("serving-in");
  const std::string first_out = window_script::make_folder ("serving-out-1");
  const std::string second_out = window_script::make_folder ("serving-out-2");
  const std::string input = window_script::make_image (in + "/a.png", 40, 30);
  auto request_for = [&] (const std::string &set_text, const std::string &out) {
    headless_request request;
    request.set_text = set_text;
    request.inputs = check_inputs ({ input }, run_limits {}.max_megapixels, front_end::WINDOW);
    request.output = out;
    request.plugin_folder = ZORV_BINARY_DIR "/src";
    request.serving = true;
    return request;
  };

  recording_events events;
  headless_run unreadable (request_for ("[NOSUCHSTEP]\nsize=1\n", first_out));
  unreadable.start (events);
  const std::optional<std::string> failure = run_to_end (unreadable);
  ASSERT_TRUE (failure);
  EXPECT_NE (failure->find ("Can't read the manipulation set"), std::string::npos) << *failure;
  EXPECT_TRUE (names_in (first_out).empty ());
  std::unique_ptr<run_gimps> gimps = unreadable.release_gimps ();
  ASSERT_TRUE (gimps);
  const std::set<pid_t> up = gimps_of_this_process ();
  EXPECT_FALSE (up.empty ());

  headless_run next (request_for ("[FLIPROTATE]\nrotate=1\n", second_out));
  next.start (events, std::move (gimps));
  EXPECT_TRUE (next.served_by_resident ());
  EXPECT_FALSE (run_to_end (next));
  EXPECT_EQ (gimps_of_this_process (), up);
  ASSERT_EQ (events.results.count (input), 1u);
  EXPECT_EQ (events.results[input].status, FILE_SAVED) << events.results[input].message;
  EXPECT_EQ (sizes_in (second_out), (std::map<std::string, std::string> { { "a.png", "30x40" } }));

  // One of them dies while they wait: the next run starts GIMPs of its own.
  gimps = next.release_gimps ();
  ASSERT_TRUE (gimps);
  // With the guard that started it, and waits for its end.
  const pid_t guard = processes::parent_of (*up.begin ());
  kill (*up.begin (), SIGKILL);
  EXPECT_TRUE (processes::all_gone ({ *up.begin (), guard }, std::chrono::seconds (30)));
  const std::string third_out = window_script::make_folder ("serving-out-3");
  headless_run after_death (request_for ("[FLIPROTATE]\nflip_h=1\n", third_out));
  after_death.start (events, std::move (gimps));
  EXPECT_FALSE (after_death.served_by_resident ());
  EXPECT_FALSE (run_to_end (after_death));
  EXPECT_EQ (events.results[input].status, FILE_SAVED) << events.results[input].message;
  EXPECT_EQ (sizes_in (third_out), (std::map<std::string, std::string> { { "a.png", "40x30" } }));
  // The GIMPs that could not serve it ended before it started.
  EXPECT_TRUE (processes::all_gone (up, std::chrono::seconds (30)));

  const std::set<pid_t> third = gimps_of_this_process ();
  after_death.release_gimps ().reset ();
  EXPECT_TRUE (processes::all_gone (third, std::chrono::seconds (30)));
}

// The process of a window's run killed once its run is over, its GIMPs waiting
// for the next: the GIMPs go with it.
TEST (ParallelRun, TheGimpsOfAKilledWindowGoWithIt)
{
  const std::string in = window_script::make_folder ("resident-killed-in");
  const std::string out = window_script::make_folder ("resident-killed-out");
  const std::string input = window_script::make_image (in + "/a.png", 40, 30);
  const std::string set = in + "/../resident-killed.zorv";
  std::ofstream (set) << "[FLIPROTATE]\nflip_h=1\n";

  std::vector<std::string> args
    = { ZORV_WINDOW_RUN_PROBE, ZORV_BINARY_DIR "/src", set, out, input };
  std::vector<char *> argv = argv_of (args);
  GPid probe = -1;
  gint told = -1;
  ASSERT_TRUE (g_spawn_async_with_pipes (nullptr, argv.data (), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                         &probe, nullptr, &told, nullptr, nullptr));
  // Its lines until "done", under a bound.
  std::string said;
  const time_t bound = time (nullptr) + 300;
  while (said.find ("done\n") == std::string::npos && time (nullptr) < bound)
    {
      pollfd ready { told, POLLIN, 0 };
      char buffer[256];
      if (poll (&ready, 1, 1000) > 0)
        {
          const ssize_t count = read (told, buffer, sizeof buffer);
          if (count <= 0)
            break;
          said.append (buffer, static_cast<size_t> (count));
        }
    }
  close (told);
  EXPECT_NE (said.find ("saved " + input + "\n"), std::string::npos) << said;
  const std::vector<pid_t> gimps = processes::gimp_consoles_of (probe);
  const std::set<pid_t> below = processes::descendants_of (probe);
  kill (probe, SIGKILL);
  waitpid (probe, nullptr, 0);
  ASSERT_NE (said.find ("done\n"), std::string::npos) << said;
  EXPECT_FALSE (gimps.empty ()) << "no GIMP waited for the next run";
  EXPECT_TRUE (processes::all_gone (below, std::chrono::seconds (30)));
  EXPECT_EQ (identify ("%wx%h", out + "/a.png"), "40x30");
}

} // namespace
