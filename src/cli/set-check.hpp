// zorv-batch --check: reads set files as a run would, without GIMP, and prints
// each one's steps with every value (defaults marked) and what reading said.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What GIMP says of the other-procedure steps of a set: the warnings of the
// groups it drops, and why it refuses the set (empty when it does not).
struct gimp_verdict
{
  std::vector<std::string> warnings;
  std::string refusal;
};
// Asks GIMP about the set at a path; nullopt when no GIMP can run.
using gimp_set_check = std::function<std::optional<gimp_verdict> (const std::string &set)>;

// Checks every set in sets, printing to out; other-procedure steps go to
// ask_gimp. The exit status: 0 when every set reads cleanly, 1 when one gave
// warnings, 2 when one was refused or unreadable.
int check_set_files (const std::vector<std::string> &sets, std::FILE *out, const gimp_set_check &ask_gimp);
