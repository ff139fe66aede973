// Times the recursive scan of one folder, as "Add folder" with "Add files from
// the whole hierarchy" and zorv-batch -r do it. Prints the files found and the
// best of three scans in seconds.
//   zorv-bench-scan-timer FOLDER
#include "util/folder-scan.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      std::fprintf (stderr, "usage: %s FOLDER\n", argv[0]);
      return 2;
    }
  size_t found = 0;
  double best = std::numeric_limits<double>::infinity ();
  for (int run = 0; run < 3; run++)
    {
      std::vector<std::string> files, unreadable;
      const auto start = std::chrono::steady_clock::now ();
      const bool readable = scan_input_folder (argv[1], true, files, unreadable);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now () - start;
      if (!readable)
        {
          std::fprintf (stderr, "%s: could not read %s\n", argv[0], unreadable.front ().c_str ());
          return 1;
        }
      found = files.size ();
      best = std::min (best, took.count ());
    }
  std::printf ("%zu %.4f\n", found, best);
  return 0;
}
