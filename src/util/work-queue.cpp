/*
 * Hands out list positions to several processes through a counter file, and stores the list itself
 * in a file of its own. take and next hold a queue_lock while they read the counter, and take
 * writes it back before the lock ends; close puts closed_mark in its place.
 */
#include "util/work-queue.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstdlib>

namespace {

// The counter once the queue is closed; no list is that long.
constexpr uint64_t closed_mark = UINT64_MAX;

// Holds the lock of fd while it lives.
struct queue_lock
{
  // Waits until the lock is free. The lock belongs to the opened file, so it holds off other
  // work_queue objects but not a second thread using the same one.
  explicit queue_lock (int fd) : fd_ (fd), held_ (flock (fd, LOCK_EX) == 0) {}
  ~queue_lock ()
  {
    if (held_)
      flock (fd_, LOCK_UN);
  }
  int fd_;
  bool held_;
};

std::optional<uint64_t>
read_counter (int fd)
{
  char text[32] = "";
  const ssize_t length = pread (fd, text, sizeof text - 1, 0);
  if (length < 0)
    return std::nullopt;
  // A file just created is empty and counts as 0.
  if (length == 0)
    return 0;
  text[length] = '\0';
  char *end = nullptr;
  const uint64_t value = std::strtoull (text, &end, 10);
  if (end == text)
    return std::nullopt;
  return value;
}

bool
write_counter (int fd, uint64_t value)
{
  // Fixed width, so a shorter number never leaves digits of a longer one behind.
  char text[32];
  // 20 digits hold the largest uint64_t, closed_mark included.
  const int length = std::snprintf (text, sizeof text, "%020" PRIu64 "\n", value);
  return pwrite (fd, text, static_cast<size_t> (length), 0) == length;
}

} // namespace

work_queue::work_queue (const std::string &path) : fd_ (open (path.c_str (), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
{
}

work_queue::~work_queue ()
{
  if (fd_ >= 0)
    ::close (fd_);
}

std::optional<size_t>
work_queue::take (size_t limit)
{
  if (fd_ < 0)
    return std::nullopt;
  const queue_lock lock (fd_);
  const auto next = read_counter (fd_);
  // The write comes last, so a position is handed out only once the counter has passed it. With
  // counter 2 and limit 3 this writes 3 and returns 2; the next call reads 3 and gets nothing.
  if (!lock.held_ || !next || *next == closed_mark || *next >= limit || !write_counter (fd_, *next + 1))
    return std::nullopt;
  return static_cast<size_t> (*next);
}

std::optional<size_t>
work_queue::next ()
{
  if (fd_ < 0)
    return std::nullopt;
  const queue_lock lock (fd_);
  const auto next = read_counter (fd_);
  if (!lock.held_ || !next || *next == closed_mark)
    return std::nullopt;
  return static_cast<size_t> (*next);
}

void
work_queue::close ()
{
  if (fd_ < 0)
    return;
  const queue_lock lock (fd_);
  write_counter (fd_, closed_mark);
}

bool
write_queue_list (const std::string &path, const std::vector<std::string> &items)
{
  // A name in the same folder keeps the rename within one file system.
  const std::string partial = path + ".partial";
  {
    std::ofstream out (partial, std::ios::binary | std::ios::trunc);
    for (const std::string &item : items)
      out << item << '\0';
    if (!out.flush ())
      return false;
  }
  return std::rename (partial.c_str (), path.c_str ()) == 0;
}

std::optional<std::vector<std::string>>
read_queue_list (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  if (!in)
    return std::nullopt;
  const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
  std::vector<std::string> items;
  // Text after the last NUL is no complete item and is dropped.
  for (size_t start = 0, end; (end = text.find ('\0', start)) != std::string::npos; start = end + 1)
    items.push_back (text.substr (start, end - start));
  return items;
}
