/*
 * Maps the console calls onto the host's terminal or onto an in-memory recording. GetStdHandle
 * creates an object for a standard descriptor on first use: a console object for a terminal, a
 * plain descriptor object otherwise. The size and colour calls accept console objects only.
 * RecordingConsole makes a console without a descriptor whose output and colour changes gather in
 * one transcript, in the order they happen.
 */
#include "win/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "file_object.h"
#include "win/error.h"
#include "win/files.h"

namespace win {

namespace {

// With recording set, fd is -1 and must not be used; each path that reaches the descriptor tests
// the flag first.
class ConsoleObject : public FileObject {
 public:
  ConsoleObject(int fd, uint16_t attributes, bool recording)
      : FileObject(fd, GENERIC_READ | GENERIC_WRITE), attributes(attributes), recording(recording) {}
  ~ConsoleObject() override { fd = -1; }  // the descriptor is not ours
  bool writeBytes(const void* data, DWORD count, DWORD* written) override {
    if (!recording) return FileObject::writeBytes(data, count, written);
    transcript.append(static_cast<const char*>(data), count);
    if (written) *written = count;
    return true;
  }
  uint16_t attributes;
  bool recording;
  std::string transcript;
  int16_t columns = 80, rows = 25;
};

class DescriptorObject : public FileObject {
 public:
  explicit DescriptorObject(int fd) : FileObject(fd, GENERIC_READ | GENERIC_WRITE) {}
  // Clearing fd before the base destructor runs keeps the borrowed descriptor away from it.
  ~DescriptorObject() override { fd = -1; }
};

std::mutex stdMutex;
// Guarded by stdMutex. A null slot is filled on the next GetStdHandle, so storing null through
// SetStdHandle brings the default back.
HANDLE stdHandles[3] = {nullptr, nullptr, nullptr};

int slotOf(DWORD which) {
  if (which == STD_INPUT_HANDLE) return 0;
  if (which == STD_OUTPUT_HANDLE) return 1;
  if (which == STD_ERROR_HANDLE) return 2;
  return -1;
}

ConsoleObject* consoleOf(HANDLE handle) {
  // The cast tells consoles from other handles, so a file or pipe ends in ERROR_INVALID_HANDLE.
  auto* console = dynamic_cast<ConsoleObject*>(HandleObject::fromHandle(handle));
  if (!console) SetLastError(ERROR_INVALID_HANDLE);
  return console;
}

// Windows attribute bits (blue 1, green 2, red 4, intensity 8) as a terminal colour.
void showAttributes(int fd, uint16_t a) {
  // ANSI numbers red as 1 and blue as 4, the reverse of Windows, so the table swaps those bits.
  // Attribute 0x0C (red, intense) has index 4, which gives 1 and the sequence "0;1;31". Background
  // bits are ignored.
  static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  char text[32];
  int n = std::snprintf(text, sizeof text, "\x1b[0;%s%dm", (a & 8) ? "1;" : "", 30 + kAnsi[a & 7]);
  if (n > 0 && ::write(fd, text, static_cast<size_t>(n)) < 0) return;
}

}  // namespace

HANDLE handleForDescriptor(int fd) {
  return (new DescriptorObject(fd))->handle();
}

HANDLE GetStdHandle(DWORD which) {
  int slot = slotOf(which);
  if (slot < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Held across test and creation, so two threads asking first at the same time get the same
  // handle.
  std::lock_guard<std::mutex> lock(stdMutex);
  if (!stdHandles[slot]) {
    int fd = slot;  // 0, 1 and 2 are the host's standard descriptors
    if (::isatty(fd))
      stdHandles[slot] = (new ConsoleObject(fd, 0x07, false))->handle();
    else
      stdHandles[slot] = handleForDescriptor(fd);
  }
  return stdHandles[slot];
}

BOOL SetStdHandle(DWORD which, HANDLE handle) {
  int slot = slotOf(which);
  if (slot < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(stdMutex);
  // The handle replaced is not closed here.
  stdHandles[slot] = handle;
  return 1;
}

BOOL GetConsoleScreenBufferInfo(HANDLE handle, CONSOLE_SCREEN_BUFFER_INFO* info) {
  ConsoleObject* console = consoleOf(handle);
  if (!console || !info) return 0;
  int16_t columns = console->columns, rows = console->rows;
  struct winsize ws;
  // A recording keeps the size it was given. A terminal reports its current size, and the stored
  // one serves when the query fails or gives zero columns.
  if (!console->recording && ::ioctl(console->fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    columns = static_cast<int16_t>(ws.ws_col);
    rows = static_cast<int16_t>(ws.ws_row);
  }
  *info = CONSOLE_SCREEN_BUFFER_INFO();
  // The buffer is at least 9001 lines high, however small the window: 25 rows give 9001, 9500 rows
  // give 9500.
  info->dwSize = {columns, static_cast<int16_t>(rows > 9000 ? rows : 9001)};
  info->wAttributes = console->attributes;
  // The rectangle includes its edges, so 80 by 25 ends at column 79 and row 24.
  info->srWindow = {0, 0, static_cast<int16_t>(columns - 1), static_cast<int16_t>(rows - 1)};
  info->dwMaximumWindowSize = {columns, rows};
  return 1;
}

BOOL SetConsoleTextAttribute(HANDLE handle, uint16_t attributes) {
  ConsoleObject* console = consoleOf(handle);
  if (!console) return 0;
  console->attributes = attributes;
  if (console->recording) {
    char mark[8];
    // Puts the colour change into the transcript at its place between the texts: attribute 0x0C
    // appears as {0C}. Only the low byte is shown, though the whole value is stored.
    std::snprintf(mark, sizeof mark, "{%02X}", attributes & 0xFF);
    console->transcript += mark;
  } else {
    showAttributes(console->fd, attributes);
  }
  return 1;
}

RecordingConsole::RecordingConsole(uint16_t attributes, int16_t columns, int16_t rows) {
  auto* console = new ConsoleObject(-1, attributes, true);
  console->columns = columns;
  console->rows = rows;
  handle_ = console->handle();
}

RecordingConsole::~RecordingConsole() {
  CloseHandle(handle_);
}

const std::string& RecordingConsole::transcript() const {
  // The reference points into the console object, so it must not outlive this RecordingConsole.
  return static_cast<ConsoleObject*>(HandleObject::fromHandle(handle_))->transcript;
}

uint16_t RecordingConsole::attributes() const {
  return static_cast<ConsoleObject*>(HandleObject::fromHandle(handle_))->attributes;
}

}  // namespace win
