// The processes a test started, found in /proc: those below a process, the
// GIMPs among them, and whether they are gone.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace processes {

// The processes below pid, by their parents in /proc.
inline std::set<pid_t>
descendants_of (pid_t root_pid)
{
  std::map<pid_t, pid_t> parents;
  for (const auto &entry : std::filesystem::directory_iterator ("/proc"))
    {
      std::ifstream stat (entry.path () / "stat");
      std::string line;
      if (!std::getline (stat, line) || line.rfind (')') == std::string::npos)
        continue;
      pid_t pid = 0, parent = 0;
      char state = 0;
      if (std::sscanf (entry.path ().filename ().c_str (), "%d", &pid) == 1
          && std::sscanf (line.c_str () + line.rfind (')') + 1, " %c %d", &state, &parent) == 2)
        parents[pid] = parent;
    }
  std::set<pid_t> found = { root_pid };
  for (bool grew = true; grew;)
    {
      grew = false;
      for (const auto &[pid, parent] : parents)
        if (found.count (parent) && found.insert (pid).second)
          grew = true;
    }
  found.erase (root_pid);
  return found;
}

// The GIMPs (gimp-console processes) below pid.
inline std::vector<pid_t>
gimp_consoles_of (pid_t pid)
{
  std::vector<pid_t> gimps;
  for (pid_t below : descendants_of (pid))
    {
      std::ifstream comm ("/proc/" + std::to_string (below) + "/comm");
      std::string name;
      if (std::getline (comm, name) && g_str_has_prefix (name.c_str (), "gimp-console"))
        gimps.push_back (below);
    }
  return gimps;
}

// The parent of pid; 0 when it is gone.
inline pid_t
parent_of (pid_t pid)
{
  std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
  std::string line;
  char state = 0;
  pid_t parent = 0;
  if (!std::getline (stat, line) || line.rfind (')') == std::string::npos
      || std::sscanf (line.c_str () + line.rfind (')') + 1, " %c %d", &state, &parent) != 2)
    return 0;
  return parent;
}

// Whether a process lives, a zombie not counted.
inline bool
alive (pid_t pid)
{
  std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
  std::string line;
  if (!std::getline (stat, line) || line.rfind (')') == std::string::npos)
    return false;
  return line[line.rfind (')') + 2] != 'Z';
}

inline bool
all_gone (const std::set<pid_t> &pids, std::chrono::seconds within)
{
  const auto until = std::chrono::steady_clock::now () + within;
  for (;;)
    {
      bool any = false;
      for (pid_t pid : pids)
        any = any || alive (pid);
      if (!any)
        return true;
      if (std::chrono::steady_clock::now () > until)
        return false;
      std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
}

} // namespace processes
