// A queue of the positions 0, 1, 2, ... shared by processes: every take hands
// out the next position exactly once, whichever process asks, and after close
// no process gets another. The positions are a counter in a file, locked while
// it is read and written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class work_queue
{
public:
  // Opens the queue at path, made when missing (a new queue starts at 0).
  explicit work_queue (const std::string &path);
  ~work_queue ();
  work_queue (const work_queue &) = delete;
  work_queue &operator= (const work_queue &) = delete;

  // The next position; none once the queue is closed or cannot be read.
  std::optional<size_t> take ();
  // No process takes a position any more.
  void close ();

private:
  int fd_ = -1;
};
