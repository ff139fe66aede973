// Holds a temporary of an output in a folder, as a Zorv run writing that output
// does, until its standard input closes: a writer that other runs must leave
// alone. Prints the temporary's name once it stands.
//   zorv-hold-temporary FOLDER OUTPUT-NAME
#include "util/output-files.hpp"

#include <cstdio>

int
main (int argc, char **argv)
{
  if (argc != 3)
    return 2;
  const output_subfolder opened = open_output_folder (argv[1]);
  const temporary_output temporary (opened.folder, argv[2]);
  if (temporary.error () != 0)
    return 1;
  std::printf ("%s\n", temporary.name ().c_str ());
  std::fflush (stdout);
  while (std::getchar () != EOF)
    ;
  return 0;
}
