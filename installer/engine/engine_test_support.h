// What the engine's tests share: a log sink that keeps its lines.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "system/zutils/console.h"

namespace engine_test {

class RecordingConsole : public PConsole {
 public:
  RecordingConsole() { flags = 0; }
  // A line arrives in pieces (prefix, text, line end).
  void write(const char* bytes, int64_t count) override {
    pending.append(bytes, static_cast<size_t>(count));
    for (size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2))
      lines.push_back(pending.substr(0, end));
  }
  int count(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  std::vector<std::string> lines;
  std::string pending;
};

}  // namespace engine_test
