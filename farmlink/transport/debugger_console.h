#pragma once

// The transport's log sinks: PConsole, whose lines carry a prefix (line counter,
// thread, local time, as the flags say), and PDebuggerConsole, which sends them
// to the debug output. The transport's trace lines go to one such console that
// InitNM switches off.

#include <atomic>
#include <cstdint>
#include <ctime>

#include "foundation/error_code.h"

class PConsole {
 public:
  static constexpr uint32_t kLineCounter = 1;
  static constexpr uint32_t kLocalTime = 2;
  static constexpr uint32_t kThreadId = 4;

  virtual ~PConsole() = default;
  virtual ZUtils::ErrorCode open(const char* path, uint32_t mode) { return {}; }
  virtual ZUtils::ErrorCode close() { return {}; }
  virtual void idle() {}
  virtual void write(const char* text, int64_t length) = 0;
  virtual int reserved() { return 0; }

  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The prefix, the text and "\r\n", as three writes.
  void writeLine(const char* text);

  // One console may serve every thread of the process.
  std::atomic<int32_t> lineCounter{0};
  std::atomic<uint8_t> enabled{1};
  std::atomic<uint32_t> flags{kLineCounter | kLocalTime};

  // Where the local time comes from; tests freeze it. False when it cannot be read.
  using LocalTimeSource = bool (*)(struct tm& out);
  LocalTimeSource localTimeSource = nullptr;
};

class PDebuggerConsole : public PConsole {
 public:
  static constexpr int kMaxWriteBytes = 1023;

  // Sends at most kMaxWriteBytes of the text, up to its terminator and never cutting
  // a UTF-8 sequence; the length is not used.
  void write(const char* text, int64_t length) override;
};

namespace farmlink {

// The process's trace console, enabled with line numbers and local time until
// the first InitNM.
PDebuggerConsole& traceConsole();

}  // namespace farmlink
