#pragma once

// Lines written by several threads in the order they happen, for tests that check
// the order of calls and for tools that print it.

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace farmlink {

class Transcript {
 public:
  void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::vector<std::string> lines() const;
  // Waits until a line begins with prefix; false after timeoutMs.
  bool waitFor(const std::string& prefix, int timeoutMs = 10000) const;
  bool contains(const std::string& prefix) const;
  // The index of the first line that begins with prefix, or -1.
  int indexOf(const std::string& prefix) const;
  // Every line as it is added (a tool prints them).
  std::function<void(const std::string&)> echo;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace farmlink
