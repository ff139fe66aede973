// Times the window's Apply on all processor cores (ui/parallel-run) run after
// run over the same files, each into a folder of its own: from the call to the
// first output's arrival and to the end of the run. The runs after the first
// are served by its GIMPs.
//   zorv-bench-window-apply PLUGIN_FOLDER SET_FILE OUTPUT_BASE APPLIES INPUT...
#include "model/setfile.hpp"
#include "ui/parallel-run.hpp"
#include "util/regular-file.hpp"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

class finish_host : public batch_host
{
public:
  void run_started (int) override {}
  void file_started (const file_start &) override {}
  void file_done (const file_result &result) override { failed = failed || result.status != FILE_SAVED; }
  void run_finished (const run_summary &) override { finished = true; }
  bool ask_overwrite (const std::string &, bool &) override { return false; }

  bool finished = false;
  bool failed = false;
};

double
seconds_since (clock_type::time_point start)
{
  return std::chrono::duration<double> (clock_type::now () - start).count ();
}

} // namespace

int
main (int argc, char **argv)
{
  if (argc < 6)
    {
      std::fprintf (stderr, "usage: %s PLUGIN_FOLDER SET_FILE OUTPUT_BASE APPLIES INPUT...\n", argv[0]);
      return 2;
    }
  const std::optional<std::string> text = read_regular_file (argv[2]);
  manipulation_list steps;
  if (!text || !zorv_parse_set (*text, steps))
    return 2;
  const int applies = std::atoi (argv[4]);
  std::vector<std::string> inputs (argv + 5, argv + argc);

  for (int apply = 1; apply <= applies; apply++)
    {
      batch_options options;
      options.steps = copy_of_set (steps);
      options.output_folder = std::string (argv[3]) + "/" + std::to_string (apply);
      options.input_filenames = inputs;
      // The outputs keep the inputs' names.
      std::vector<std::string> outputs;
      for (const std::string &input : inputs)
        {
          gchar *name = g_path_get_basename (input.c_str ());
          outputs.push_back (options.output_folder + "/" + name);
          g_free (name);
        }

      finish_host host;
      const clock_type::time_point start = clock_type::now ();
      double first = -1;
      if (!zorv_start_parallel_batch (host, options, *text, nullptr, {}, argv[1]))
        return 1;
      while (!host.finished)
        {
          g_main_context_iteration (nullptr, FALSE);
          if (first < 0)
            for (const std::string &output : outputs)
              if (g_file_test (output.c_str (), G_FILE_TEST_EXISTS))
                {
                  first = seconds_since (start);
                  break;
                }
          g_usleep (2000);
        }
      std::printf ("Apply %d: first output %.3f s, all %zu %.3f s%s\n", apply, first, inputs.size (),
                   seconds_since (start), host.failed ? " (some files failed)" : "");
      std::fflush (stdout);
      if (host.failed)
        return 1;
    }
  zorv_end_resident_gimps ();
  return 0;
}
