/*
 * Starts programs in process groups of their own and ends them group by group. spawn forks a
 * guard, which leads the new group and forks the real program, so the pid handed back is both the
 * guard's, to wait on, and the group's, to kill. Two globals reach in from outside:
 * jobs_interrupted cuts wait_with_limit short, and work_lock_fd is closed in each child.
 */
#include "jobs/process.hpp"

#include "util/strings.hpp"

#include <glib.h>
#include <glib/gi18n-lib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

volatile sig_atomic_t jobs_interrupted = 0;
int work_lock_fd = -1;

namespace {

// The pointers lead into texts, which must outlive them unchanged; exec needs the null at the end.
std::vector<char *>
c_strings (std::vector<std::string> &texts)
{
  std::vector<char *> pointers;
  for (std::string &text : texts)
    pointers.push_back (text.data ());
  pointers.push_back (nullptr);
  return pointers;
}

// The guard of one child: the child runs in the guard's process group, and
// whenever the parent dies, however it dies, the kernel tells the guard, which
// ends the group: the program, and everything it started (GIMP's plug-ins).
// Otherwise the guard passes on the program's exit status.
[[noreturn]] void
guard_child (char *const *args, char *const *envp, pid_t parent)
{
  struct sigaction action {};
  action.sa_handler = [] (int) { kill (0, SIGKILL); };
  sigaction (SIGTERM, &action, nullptr);
  sigaction (SIGINT, &action, nullptr);
  sigaction (SIGHUP, &action, nullptr);
  // The handlers must be in place first: SIGTERM's default action would end the guard alone and
  // leave the rest of the group running.
  prctl (PR_SET_PDEATHSIG, SIGTERM);
  // A parent that died before prctl took effect sends no signal, but the changed parent pid shows
  // it.
  if (getppid () != parent)
    kill (0, SIGKILL);
  const pid_t program = fork ();
  if (program == 0)
    {
      signal (SIGTERM, SIG_DFL);
      signal (SIGINT, SIG_DFL);
      signal (SIGHUP, SIG_DFL);
      execvpe (args[0], args, envp);
      _exit (127);
    }
  int status = 0;
  while (program > 0 && waitpid (program, &status, 0) < 0 && errno == EINTR)
    ;
  // 127 stands for a failed fork, a failed exec and a program killed by a signal alike.
  _exit (program > 0 && WIFEXITED (status) ? WEXITSTATUS (status) : 127);
}

} // namespace

child_process
spawn (std::vector<std::string> argv, std::vector<std::string> env, bool capture, int keep_fd)
{
  int out[2] = { -1, -1 }, err[2] = { -1, -1 };
  // The program keeps only the copies made by dup2, which don't inherit close-on-exec.
  if (capture && (pipe2 (out, O_CLOEXEC) != 0 || pipe2 (err, O_CLOEXEC) != 0))
    throw job_error { printf_string (_("can't make a pipe: %s"), g_strerror (errno)) };

  std::vector<char *> args = c_strings (argv);
  std::vector<char *> envp = c_strings (env);
  // Taken before the fork, so that the guard can compare it with its own parent later.
  const pid_t parent = getpid ();
  const pid_t pid = fork ();
  if (pid == 0)
    {
      setpgid (0, 0);
      signal (SIGPIPE, SIG_DFL);
      if (work_lock_fd >= 0)
        close (work_lock_fd);
      const int null_fd = open ("/dev/null", O_RDWR);
      dup2 (null_fd, STDIN_FILENO);
      dup2 (capture ? out[1] : null_fd, STDOUT_FILENO);
      dup2 (capture ? err[1] : null_fd, STDERR_FILENO);
      if (keep_fd >= 0)
        fcntl (keep_fd, F_SETFD, 0);
      guard_child (args.data (), envp.data (), parent);
    }
  if (pid < 0)
    throw job_error { printf_string (_("can't start %s: %s"), argv[0].c_str (), g_strerror (errno)) };

  child_process child;
  child.pid = pid;
  if (capture)
    {
      // While the parent held a write end, its reads would never reach end of file.
      close (out[1]);
      close (err[1]);
      child.out_fd = out[0];
      child.err_fd = err[0];
    }
  return child;
}

void
end_process_group (pid_t pid)
{
  // A pid of 0 would hit the caller's own group.
  if (pid > 0)
    kill (-pid, SIGKILL);
}

// Whether a process of group still runs: one that is no zombie yet.
static bool
group_runs (pid_t group)
{
  // Signal 0 only asks whether the group exists. Zombies still count there, so /proc has to tell
  // them apart.
  if (kill (-group, 0) != 0)
    return false;
  std::unique_ptr<GDir, decltype (&g_dir_close)> proc (g_dir_open ("/proc", 0, nullptr), g_dir_close);
  if (!proc)
    return true;
  while (const gchar *name = g_dir_read_name (proc.get ()))
    {
      gchar *stat = nullptr;
      if (!g_ascii_isdigit (name[0])
          || !g_file_get_contents ((std::string ("/proc/") + name + "/stat").c_str (), &stat, nullptr, nullptr))
        continue;
      // "PID (NAME) STATE PPID PGRP ...", where NAME may hold anything, ")" too.
      const gchar_ptr owned (stat);
      // The search is for the last ")": in "12 (a) b) S 1 12" the state is S, the group 12.
      const char *end_of_name = std::strrchr (stat, ')');
      char state = 0;
      long parent = 0, process_group = 0;
      if (end_of_name && std::sscanf (end_of_name + 1, " %c %ld %ld", &state, &parent, &process_group) == 3
          && process_group == group && state != 'Z' && state != 'X')
        return true;
    }
  return false;
}

void
end_process_group_and_wait (pid_t pid, int limit)
{
  if (pid <= 0)
    return;
  end_process_group (pid);
  // Fifty checks 20 ms apart make a second of limit. Nothing is reaped here.
  for (int tick = 0; tick < limit * 50 && group_runs (pid); tick++)
    usleep (20000);
}

// Polls ten times per second of limit. Gives the exit status, or -1 when the process died by a
// signal, ran out of time or was interrupted; in the last two cases the group is killed and its
// leader reaped.
int
wait_with_limit (pid_t pid, int limit)
{
  for (int tick = 0; tick < limit * 10; tick++)
    {
      int status = 0;
      if (waitpid (pid, &status, WNOHANG) == pid)
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
      if (jobs_interrupted)
        break;
      usleep (100000);
    }
  end_process_group (pid);
  waitpid (pid, nullptr, 0);
  return -1;
}

void
close_descriptor (int &fd)
{
  if (fd >= 0)
    close (fd);
  // Resetting the caller's variable makes a second call harmless, even once the number is reused.
  fd = -1;
}
