/*
 * Appends to and searches one list of lines under a single mutex, so the list order is the order
 * in which writers took the lock. Adding a line wakes the waiters, which rescan from the first
 * line and so also find lines added before the wait.
 */
#include "testing/transcript.h"

#include <chrono>
#include <cstdarg>

namespace farmlink {

void Transcript::add(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(lock_);
  lines_.emplace_back(text);
  // Runs with the lock held, so echo must not call back into this transcript.
  if (echo) echo(lines_.back());
  changed_.notify_all();
}

std::vector<std::string> Transcript::lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

int Transcript::indexOf(const std::string& prefix) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].compare(0, prefix.size(), prefix) == 0) return int(i);
  return -1;
}

bool Transcript::contains(const std::string& prefix) const {
  return indexOf(prefix) >= 0;
}

bool Transcript::waitFor(const std::string& prefix, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    for (const std::string& line : lines_)
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  });
}

}  // namespace farmlink
