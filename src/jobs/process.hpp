// Starting the programs of a run (GIMPs, a display server) so that none of them
// outlives the process that started it.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

// A failure that stops a run before or while its GIMPs start.
struct job_error
{
  std::string message;
};

// Set from a signal handler: waits and watches end early.
extern volatile sig_atomic_t jobs_interrupted;
// A descriptor that no child may keep: the lock of the run's work folder.
extern int work_lock_fd;

// A child process in a process group of its own, so that it and the plug-ins it
// starts can be ended together; its group ends too when the parent dies,
// however it dies (a guard process leads the group and watches the parent).
struct child_process
{
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// capture: its standard output and error come through out_fd and err_fd.
// keep_fd stays open in the child.
child_process spawn (std::vector<std::string> argv, std::vector<std::string> env, bool capture, int keep_fd = -1);
void end_process_group (pid_t pid);
// Ends the group led by pid and waits, up to limit seconds, until none of its
// processes runs any more: then their files are closed and their locks free.
// A zombie counts as ended, as no one may ever reap it.
void end_process_group_and_wait (pid_t pid, int limit);

// Waits up to limit seconds for pid's exit status; -1 when its group had to be
// ended (the limit passed, or the run was interrupted) or it did not exit.
int wait_with_limit (pid_t pid, int limit);

// Closes fd when it is open and marks it closed.
void close_descriptor (int &fd);
