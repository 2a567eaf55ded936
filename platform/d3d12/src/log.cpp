/*
 * Formats messages into a fixed buffer, cutting longer ones short, and hands them to one
 * process-wide sink or to standard error.
 */
#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include <swd/swd.h>

#include "not_implemented.h"

namespace swd {
namespace {
std::atomic<SwdLogSink> g_sink{nullptr};
}

void log(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Loaded once, so a sink cleared by another thread cannot become null between the test and the
  // call.
  if (SwdLogSink sink = g_sink.load())
    sink(text);
  else
    fprintf(stderr, "swd: %s\n", text);
}

HRESULT notImplemented(const char* method) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  {
    std::lock_guard lock(mutex);
    if (!logged.insert(method).second) return E_NOTIMPL;
  }
  log("%s is not implemented", method);
  return E_NOTIMPL;
}

}  // namespace swd

extern "C" void swdSetLogSink(SwdLogSink sink) {
  swd::g_sink = sink;
}
