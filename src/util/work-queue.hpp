// A queue of the positions 0, 1, 2, ... shared by processes: every take hands
// out the next position exactly once, whichever process asks, and after close
// no process gets another. The positions are a counter in a file, locked while
// it is read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class work_queue
{
public:
  // Opens the queue at path, made when missing (a new queue starts at 0).
  explicit work_queue (const std::string &path);
  ~work_queue ();
  work_queue (const work_queue &) = delete;
  work_queue &operator= (const work_queue &) = delete;

  // The next position when it is below limit; none once the queue is closed or
  // cannot be read. Asking past limit takes nothing, so positions added to a
  // list later are still handed out.
  std::optional<size_t> take (size_t limit = SIZE_MAX);
  // The position the next take would hand out; none once the queue is closed.
  std::optional<size_t> next ();
  // No process takes a position any more.
  void close ();

private:
  int fd_ = -1;
};

// The list a queue's positions stand for, when it grows while the queue is open:
// its items each ended by a NUL, written under a temporary name and renamed over
// the list, so a reader sees one whole list or the other. An item that is empty
// is one no position of the list will be taken for again.
bool write_queue_list (const std::string &path, const std::vector<std::string> &items);
std::optional<std::vector<std::string>> read_queue_list (const std::string &path);
