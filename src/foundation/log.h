#pragma once

// The process-wide log sink. Lines are printf-style, cut at 1022 characters and
// ended with a line break; severity is carried in the text ("ERROR: ",
// "Warning: "). The callback must be safe to call from several threads at once.

#include <cstdarg>

struct LogHandler {
  void (*callback)(void* userData, const char* text, int, int);
  void* userData;
};

// The global handler; empty (logging off) until the application installs one.
LogHandler& globalLogHandler();

void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logMessageTo(LogHandler& handler, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logMessageV(LogHandler& handler, const char* format, va_list args);
