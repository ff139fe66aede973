// zorv-batch --check: reads set files as a run would, without GIMP, and prints
// each one's steps with every value (defaults marked) and what reading said.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Checks every set in sets, printing to out; the exit status: 0 when every set
// reads cleanly, 1 when one gave warnings, 2 when one was refused or unreadable.
int check_set_files (const std::vector<std::string> &sets, std::FILE *out);
