// Prints docs/set-file.md as the setting declarations make it; the build writes
// it into the build folder and a test compares it with the checked-in copy.
#include "model/set-file-doc.hpp"

#include <cstdio>

int
main ()
{
  std::fputs (set_file_documentation ().c_str (), stdout);
  return std::fflush (stdout) == 0 ? 0 : 1;
}
