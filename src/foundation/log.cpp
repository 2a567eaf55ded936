/*
 * Formats each log line into a fixed stack buffer and hands it to the handler's callback, which
 * must copy the text if it wants to keep it.
 */
#include "foundation/log.h"

#include <cstdio>

LogHandler& globalLogHandler() {
  static LogHandler handler{nullptr, nullptr};
  return handler;
}

void logMessageV(LogHandler& handler, const char* format, va_list args) {
  if (!handler.callback) return;
  char line[1024];
  int n = format ? std::vsnprintf(line, sizeof line, format, args) : 0;
  if (!format) line[0] = '\0';
  if (n < 0) line[0] = '\0';
  // vsnprintf returns the untruncated length; at 1022 characters the break and terminator still
  // fit in bytes 1022 and 1023.
  if (n > 1022) {
    line[1022] = '\n';
    line[1023] = '\0';
  } else if (n >= 1) {
    line[n] = '\n';
    line[n + 1] = '\0';
  }
  handler.callback(handler.userData, line, 0, 0);
}

void logMessageTo(LogHandler& handler, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logMessageV(handler, format, args);
  va_end(args);
}

void logMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logMessageV(globalLogHandler(), format, args);
  va_end(args);
}
