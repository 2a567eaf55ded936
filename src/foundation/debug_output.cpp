/*
 * Formats a text into a fixed stack buffer and writes it to standard error, provided the
 * environment variable is set; the variadic form only forwards to the va_list one.
 */
#include "foundation/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ZUtils {

bool debugOutputEnabled() {
  return std::getenv("PROSKET_DEBUG_OUTPUT") != nullptr;
}

std::size_t formatDebugText(char* buffer, const char* format, va_list args) {
  std::memset(buffer, 0, kDebugOutputBufferSize);
  // A null format leaves the zero fill in place, so the length is 0 and the caller writes nothing.
  if (format) std::vsnprintf(buffer, kDebugOutputBufferSize, format, args);
  buffer[kDebugOutputBufferSize - 1] = 0;
  return std::strlen(buffer);
}

void debugOutputPrintfV(const char* format, va_list args) {
  if (!debugOutputEnabled()) return;
  char buffer[kDebugOutputBufferSize];
  std::size_t length = formatDebugText(buffer, format, args);
  // One write per text, so lines from several threads do not interleave.
  const char* p = buffer;
  while (length > 0) {
    ssize_t written = ::write(STDERR_FILENO, p, length);
    // An interrupted write is repeated; a short one continues at the first unsent byte.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    p += written;
    length -= static_cast<std::size_t>(written);
  }
}

void debugOutputPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  debugOutputPrintfV(format, args);
  va_end(args);
}

}  // namespace ZUtils
