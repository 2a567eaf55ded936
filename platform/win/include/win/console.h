// The standard output handle and the console's text attributes. Standard output is
// a console when the host's is a terminal (attribute changes then show as colour
// escapes) and a plain file handle otherwise, where the console calls fail as on
// Windows. Tests can put a recording console in its place.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace win {

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

struct COORD {
  int16_t X = 0;
  int16_t Y = 0;
};
struct SMALL_RECT {
  int16_t Left = 0;
  int16_t Top = 0;
  int16_t Right = 0;
  int16_t Bottom = 0;
};
struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  uint16_t wAttributes = 0;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
};

HANDLE GetStdHandle(DWORD which);
BOOL SetStdHandle(DWORD which, HANDLE handle);
BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info);
BOOL SetConsoleTextAttribute(HANDLE console, uint16_t attributes);

// A console that records what is written to it, each attribute change as
// "{XX}" (two hex digits), with a window of the given size.
class RecordingConsole {
 public:
  RecordingConsole(uint16_t attributes, int16_t columns, int16_t rows);
  ~RecordingConsole();
  RecordingConsole(const RecordingConsole&) = delete;
  RecordingConsole& operator=(const RecordingConsole&) = delete;
  HANDLE handle() const { return handle_; }
  const std::string& transcript() const;
  uint16_t attributes() const;

 private:
  HANDLE handle_;
};

// A handle that writes to a host file descriptor (not owned).
HANDLE handleForDescriptor(int fd);

}  // namespace win
