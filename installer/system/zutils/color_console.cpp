/*
 * Splits a text at its colour escapes and sends the plain stretches to standard output, changing
 * the text attributes in between. A formatted call expands its arguments first and then takes the
 * same path. The attributes read at the start of a call supply the background for each colour and
 * are set again after the walk.
 */
#include "system/zutils/color_console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "system/zutils/heap.h"
#include "win/console.h"
#include "win/files.h"

namespace {

struct ColourEscape {
  const char* text;  // after the ESC byte
  uint16_t attributes;
  bool reset;
};

constexpr ColourEscape kEscapes[] = {
    {"[0;31m", 0x4, false}, {"[0;32m", 0x2, false}, {"[0;33m", 0x6, false}, {"[0;34m", 0x3, false},
    {"[1;34m", 0xB, false}, {"[0;35m", 0x5, false}, {"[0m", 0, true},
};

constexpr size_t kMaxEscape = 64;

// The attributes read when a call begins; one thread prints at a time.
uint16_t startAttributes = 0x07;

void writeBytes(win::HANDLE out, const std::string& bytes) {
  if (bytes.empty()) return;
  win::DWORD written = 0;
  win::WriteFile(out, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr);
}

// The escape still holds its ESC byte, so the comparison starts at index 1. Only the foreground
// changes: with 0x17 at the start, green gives 0x2 | 0x10 = 0x12. An escape that is not in the
// table changes nothing, yet its bytes stay out of the output.
void applyEscape(win::HANDLE out, const std::string& escape) {
  for (const ColourEscape& e : kEscapes) {
    if (escape.compare(1, std::strlen(e.text), e.text) != 0) continue;
    win::SetConsoleTextAttribute(
        out, e.reset ? startAttributes : static_cast<uint16_t>(e.attributes | (startAttributes & 0xF0)));
    return;
  }
}

}  // namespace

void zutils_cprint(uint8_t colours, const char* text) {
  if (!text || !*text) return;
  win::HANDLE out = win::GetStdHandle(win::STD_OUTPUT_HANDLE);
  win::CONSOLE_SCREEN_BUFFER_INFO info;
  if (win::GetConsoleScreenBufferInfo(out, &info)) startAttributes = info.wAttributes;
  if (out == win::INVALID_HANDLE_VALUE || !out) {
    std::fputs("zutils_cprint: Invalid handle!\n", stdout);
    return;
  }
  std::string plain;
  if (!colours) {
    for (const char* p = text; *p; ++p) {
      if (*p == '\x1b') {
        const char* m = std::strchr(p, 'm');
        if (!m) break;  // an unfinished escape runs to the end
        // The loop's own step then moves past the 'm'.
        p = m;
        continue;
      }
      plain += *p;
    }
    writeBytes(out, plain);
    return;
  }
  std::string escape;
  bool inEscape = false;
  for (const char* p = text; *p; ++p) {
    if (!inEscape) {
      if (*p == '\x1b') {
        inEscape = true;
        escape.assign(1, *p);
      } else {
        plain += *p;
      }
      continue;
    }
    escape += *p;
    // Testing for 'm' before the length lets an escape of exactly 64 bytes through.
    if (*p == 'm') {
      // Text gathered so far must go out before the attributes change, or it would take the next
      // colour.
      writeBytes(out, plain);
      plain.clear();
      applyEscape(out, escape);
      inEscape = false;
    } else if (escape.size() >= kMaxEscape) {
      std::fputs("zutils_cprint: Incorrect ESC length!\n", stdout);
      break;
    }
  }
  writeBytes(out, plain);
  win::SetConsoleTextAttribute(out, startAttributes);
}

void consolePrintColored(uint8_t colours, const char* format, ...) {
  if (!format || !*format) return;
  char local[2048];
  va_list args, again;
  va_start(args, format);
  // Formatting uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(local, sizeof local, format, args);
  va_end(args);
  // n leaves out the terminator: 2047 characters still fit the local buffer, 2048 go to the heap.
  if (n >= 0 && static_cast<size_t>(n) < sizeof local) {
    zutils_cprint(colours, local);
  } else if (n >= 0) {
    auto* text = static_cast<char*>(ZUtils::heapAlloc(static_cast<uint64_t>(n) + 1));
    if (text) {
      std::vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
      zutils_cprint(colours, text);
      ZUtils::heapFree(text);
    }
  }
  va_end(again);
}

bool getConsoleSize(int& columns, int& rows) {
  win::CONSOLE_SCREEN_BUFFER_INFO info;
  if (!win::GetConsoleScreenBufferInfo(win::GetStdHandle(win::STD_OUTPUT_HANDLE), &info)) return false;
  // Window edges are inclusive: 0 to 119 is 120 columns.
  columns = info.srWindow.Right - info.srWindow.Left + 1;
  rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return true;
}
