/*
 * Turns error numbers into text that starts with the number in parentheses, and adds helpers for
 * clearing memory and printing diagnostics. The number is written first and the message is placed
 * behind it, so a failed system lookup still yields text such as "(5) ".
 */
#include "system/zutils/error_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/zutils/wide_text.h"
#include "win/error.h"

namespace ZUtils {

void systemErrorText(RefString& out, uint32_t code) {
  if (code == 0) {
    out.reset();
    return;
  }
  char text[1200];
  int n = std::snprintf(text, sizeof text, "(%lu) ", static_cast<unsigned long>(code));
  win::WCHAR wide[512];
  if (win::FormatSystemMessageW(code, 1033, wide, 512) > 0) {
    // Conversion starts after the n characters of the prefix; the last byte stays out of its reach
    // for the terminator set next.
    wideToUtf8(wide, text + n, static_cast<int>(sizeof text) - n - 1);
    text[sizeof text - 1] = 0;
    // The system ends its messages with a line break; a log line does not want it.
    size_t len = std::strlen(text);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) text[--len] = 0;
  }
  out = RefString::fromCString(text);
}

RefString getSystemErrorText(uint32_t code) {
  RefString out;
  systemErrorText(out, code);
  return out;
}

RefString crtErrorText(int code) {
  char text[160];
  int n = std::snprintf(text, sizeof text, "(%i) ", code);
  if (code != 0) {
    char message[128];
    // This form of strerror_r may return its own constant string and leave the buffer unused, so
    // only the returned pointer is read.
    const char* m = strerror_r(code, message, sizeof message);
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%.127s", m);
  }
  return RefString::fromCString(text);
}

int zeroMemory(void* buffer, uint64_t size) {
  if (buffer && size) std::memset(buffer, 0, static_cast<size_t>(size));
  return 0;
}

void debugOutputPrintf(const char* format, ...) {
  // The variable is looked up on each call; its value does not matter, only that it exists.
  if (!format || !std::getenv("PROSKET_DEBUG_OUTPUT")) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fputs(text, stderr);
}

}  // namespace ZUtils
