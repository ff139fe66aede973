// The window's run on all processor cores in a process of its own, for a test
// that kills that process: runs the set over the inputs with the plug-in of a
// folder, prints "done" once the run is over (its GIMPs stay up for the next
// run), then waits to be killed.
//   zorv-window-run-probe PLUGIN_FOLDER SET_FILE OUTPUT_FOLDER INPUT...
#include "engine/naming.hpp"
#include "model/setfile.hpp"
#include "ui/parallel-run.hpp"
#include "util/regular-file.hpp"

#include <glib.h>

#include <cstdio>

namespace {

class finish_host : public batch_host
{
public:
  void run_started (int) override {}
  void file_started (const file_start &) override {}
  void file_done (const file_result &result) override
  {
    std::printf ("%s %s\n", file_status_name (result.status), result.input.c_str ());
  }
  void run_finished (const run_summary &) override { finished = true; }
  bool ask_overwrite (const std::string &, bool &) override { return false; }

  bool finished = false;
};

} // namespace

int
main (int argc, char **argv)
{
  if (argc < 5)
    {
      std::fprintf (stderr, "usage: %s PLUGIN_FOLDER SET_FILE OUTPUT_FOLDER INPUT...\n", argv[0]);
      return 2;
    }
  const std::optional<std::string> text = read_regular_file (argv[2]);
  manipulation_list steps;
  if (!text || !zorv_parse_set (*text, steps))
    return 2;
  batch_options options;
  options.steps = copy_of_set (steps);
  options.output_folder = argv[3];
  for (int i = 4; i < argc; i++)
    options.input_filenames.push_back (argv[i]);

  finish_host host;
  if (!zorv_start_parallel_batch (host, options, *text, nullptr, {}, argv[1]))
    return 1;
  while (!host.finished)
    g_main_context_iteration (nullptr, TRUE);
  std::printf ("done\n");
  std::fflush (stdout);
  for (;;)
    g_main_context_iteration (nullptr, TRUE);
}
