// Collects what is logged while it lives, for tests of log lines.
#pragma once

#include <string>

#include "foundation/log.h"

class LogCapture {
 public:
  LogCapture() : saved_(globalLogHandler()) { globalLogHandler() = {&append, this}; }
  ~LogCapture() { globalLogHandler() = saved_; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text;

 private:
  static void append(void* user, const char* line, int, int) { static_cast<LogCapture*>(user)->text += line; }
  LogHandler saved_;
};
