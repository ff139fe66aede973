// Writes zorv-batch's manual page or its bash completion to standard output,
// both made from the option table of cli/options at build time.
#include "cli/options.hpp"
#include "util/strings.hpp"

#include <cstdio>
#include <cstring>

int
main (int argc, char **argv)
{
  if (argc == 2 && std::strcmp (argv[1], "man") == 0)
    std::fputs (manual_page (ZORV_VERSION).c_str (), stdout);
  else if (argc == 2 && std::strcmp (argv[1], "bash-completion") == 0)
    std::fputs (bash_completion ().c_str (), stdout);
  else
    {
      std::fprintf (stderr, "Usage: %s man|bash-completion\n", argv[0]);
      return 2;
    }
  return std::ferror (stdout) ? 1 : 0;
}
