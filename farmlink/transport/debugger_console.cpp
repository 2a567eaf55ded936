/*
 * Turns log calls into lines and passes them to a virtual write, which for the debugger console
 * ends in the debug output. printf formats its arguments and goes on through writeLine, which puts
 * the prefix in front and sends prefix, text and line end separately. Both return early while the
 * console is disabled, but a direct call of write does not look at that switch. Since a line takes
 * three writes with no lock around them, lines of different threads can interleave.
 */
#include "transport/debugger_console.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "foundation/debug_output.h"
#include "foundation/string_builder.h"

namespace {

bool systemLocalTime(struct tm& out) {
  std::time_t now = std::time(nullptr);
  return localtime_r(&now, &out) != nullptr;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void PConsole::printf(const char* format, ...) {
  if (!enabled) return;
  ZUtils::StringBuilder text(1024);
  va_list args;
  va_start(args, format);
  text.appendfV(format, args);
  va_end(args);
  writeLine(text.c_str() ? text.c_str() : "");
}

void PConsole::writeLine(const char* text) {
  if (!enabled) return;
  ZUtils::StringBuilder prefix(64);
  if (flags & kLineCounter) prefix.appendf("%4i:  ", lineCounter++);
  if (flags & kThreadId) prefix.appendf("[TID:0x%08X] ", static_cast<unsigned>(::syscall(SYS_gettid)));
  if (flags & kLocalTime) {
    struct tm t;
    LocalTimeSource source = localTimeSource ? localTimeSource : systemLocalTime;
    if (source(t)) {
      // The month is clamped to the table, since a replaced time source may fill in anything: -1
      // gives Jan and 12 gives Dec.
      int month = t.tm_mon < 0 ? 0 : t.tm_mon > 11 ? 11 : t.tm_mon;
      prefix.appendf("[%i/%s/%i|%02i:%02i:%02i]", t.tm_year + 1900, kMonths[month], t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
    }
    prefix.append("    ");
  }
  const char* lead = prefix.c_str() ? prefix.c_str() : "";
  write(lead, int64_t(prefix.length()));
  write(text ? text : "", text ? int64_t(std::strlen(text)) : 0);
  write("\r\n", 2);
}

void PDebuggerConsole::write(const char* text, int64_t) {
  if (!text) return;
  // Looking one byte past the limit tells a text of exactly 1023 bytes from a longer one without
  // scanning the rest.
  size_t n = strnlen(text, kMaxWriteBytes + 1);
  if (n > size_t(kMaxWriteBytes)) {
    n = kMaxWriteBytes;
    // Back up over continuation bytes to the start of the sequence that was cut.
    size_t start = n;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // With 1022 letters and then a two-byte character, text[1023] is its second byte, so start
    // steps back to 1022 and the whole character is left out.
    n = start;
  }
  char copy[kMaxWriteBytes + 1];
  std::memcpy(copy, text, n);
  copy[n] = 0;
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  ZUtils::debugOutputPrintf("%s", copy);
}

namespace farmlink {

PDebuggerConsole& traceConsole() {
  static PDebuggerConsole console;
  return console;
}

}  // namespace farmlink
