/*
 * Gives callers pipes built on POSIX descriptors: anonymous ones whose two ends are handles, and
 * streams tied to a child process. The handle side leaves its errors in the last-error value,
 * while the stream side reports through errno. The streams depend on a shared table from stream to
 * process id: _wpopen adds an entry once the child has been started, and _pclose takes it out,
 * closes the stream and then waits for that child.
 */
#include "win/pipe.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "file_object.h"
#include "process_object.h"
#include "win/command_line.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/process_table.h"
#include "win/text.h"

namespace win {

namespace {

// One end of a pipe. It departs from its base in how a vanished peer is reported: a read with no
// writers left fails with ERROR_BROKEN_PIPE instead of succeeding with zero bytes, and a write
// with no readers left fails with ERROR_NO_DATA.
class PipeEnd final : public FileObject {
 public:
  PipeEnd(int fd, DWORD access) : FileObject(fd, access) {}

  bool readBytes(void* buffer, DWORD count, DWORD* read) override {
    if (read) *read = 0;
    // Answered before read() is called, since its zero result would be taken for a closed pipe
    // below.
    if (count == 0) return true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        SetLastError(win32FromErrno(errno));
        return false;
      }
      if (n == 0) {
        SetLastError(ERROR_BROKEN_PIPE);
        return false;
      }
      // A short read is a success: with 5 bytes waiting and a count of 100 the caller gets 5 at
      // once, not a wait for the other 95.
      if (read) *read = DWORD(n);
      return true;
    }
  }

  bool writeBytes(const void* data, DWORD count, DWORD* written) override {
    if (!FileObject::writeBytes(data, count, written)) {
      if (GetLastError() == win32FromErrno(EPIPE)) SetLastError(ERROR_NO_DATA);
      return false;
    }
    return true;
  }

  static constexpr DWORD ERROR_NO_DATA = 232;
};

std::mutex popenMutex;
// Allocated once and never freed, so the table outlives static destruction. Hold popenMutex for
// every use of it.
std::map<FILE*, pid_t>& popenChildren() {
  static auto* children = new std::map<FILE*, pid_t>();
  return *children;
}

std::string narrow(const WCHAR* text) {
  return utf16ToUtf8(std::u16string_view(text, wideLength(text)));
}

}  // namespace

BOOL CreatePipe(HANDLE* readPipe, HANDLE* writePipe, SECURITY_ATTRIBUTES* attributes, DWORD) {
  if (!readPipe || !writePipe) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (DWORD e = injectedFault("CreatePipe", "")) {
    SetLastError(e);
    return 0;
  }
  int fds[2];
  // Both descriptors are close-on-exec from the start, so a program started at the same moment by
  // another thread does not keep an end open. The caller's wish to inherit is recorded on the two
  // objects instead.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    SetLastError(win32FromErrno(errno));
    return 0;
  }
  auto* reader = new PipeEnd(fds[0], GENERIC_READ);
  auto* writer = new PipeEnd(fds[1], GENERIC_WRITE);
  reader->inheritable = writer->inheritable = inheritFlagOf(attributes);
  *readPipe = reader->handle();
  *writePipe = writer->handle();
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  HandleObject* object = HandleObject::fromHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The mask picks which flags change and the other argument gives their values: inherit in the
  // mask with flags 0 clears it, while a mask without it leaves the object as it was and still
  // succeeds.
  if (mask & HANDLE_FLAG_INHERIT) object->inheritable = (flags & HANDLE_FLAG_INHERIT) != 0;
  return 1;
}

FILE* _wpopen(const WCHAR* command, const WCHAR* mode) {
  if (!command || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string line = narrow(command);
  const std::string m = narrow(mode);
  if (m.empty() || (m[0] != 'r' && m[0] != 'w')) {
    errno = EINVAL;
    return nullptr;
  }
  if (DWORD e = injectedFault("_wpopen", line)) {
    errno = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT
            : e == ERROR_ACCESS_DENIED                             ? EACCES
                                                                   : EINVAL;
    return nullptr;
  }
  ProgramStart start;
  // The command interpreter starts and then fails to find the program; the pipe
  // itself opens, as on Windows, and the program's error is what the caller reads.
  const DWORD resolved = resolveProgram(nullptr, line, start);
  std::string directory, hostDirectory;
  childDirectory(nullptr, directory, hostDirectory);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  const bool reading = m[0] == 'r';
  ChildStreams streams;
  streams.redirect = true;
  // For "r" the child writes its stdout into the pipe and keeps the caller's stdin; for "w" it
  // reads its stdin from the pipe and keeps the caller's stdout.
  streams.fds[0] = reading ? 0 : fds[0];
  streams.fds[1] = reading ? fds[1] : 1;
  streams.fds[2] = 2;
  if (resolved != 0) {
    // Drops whatever the failed lookup left behind. The program name is passed as $0, not pasted
    // into the script, so the shell never interprets characters in it.
    start = ProgramStart{};
    start.module = "cmd.exe";
    start.argv = {"/bin/sh", "-c",
                  "printf '%s\\n' \"'$0' is not recognized as an internal or external command,\" >&2; exit 1",
                  splitCommandLine(line).empty() ? std::string() : splitCommandLine(line)[0]};
  }
  pid_t pid = 0;
  const DWORD e =
      spawnProgram(start, inheritedEnvironment(start.module, directory), hostDirectory, streams, pid);
  ::close(reading ? fds[1] : fds[0]);
  // The child's end is closed in this process by now; a write end left open here would keep a
  // reader from ever seeing end of file.
  const int keep = reading ? fds[0] : fds[1];
  if (e != 0) {
    ::close(keep);
    errno = EINVAL;
    return nullptr;
  }
  journalProcessEvent({"POPEN", start.module, line, directory, reading ? "r" : "w"});
  if (resolved == 0) noteProgramStart(start);
  FILE* stream = ::fdopen(keep, reading ? "r" : "w");
  if (!stream) {
    ::close(keep);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(popenMutex);
  popenChildren()[stream] = pid;
  return stream;
}

int _pclose(FILE* stream) {
  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> lock(popenMutex);
    auto it = popenChildren().find(stream);
    if (it == popenChildren().end()) {
      errno = EINVAL;
      return -1;
    }
    pid = it->second;
    // Removed before fclose, because once the stream is freed another _wpopen may be given the
    // same FILE pointer as its key.
    popenChildren().erase(it);
  }
  // Must come before the wait: a child reading its stdin until end of file would otherwise never
  // exit. The lock is already released, so a slow child does not hold up other streams.
  std::fclose(stream);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal gives 128 plus its number, so signal 9 is returned as 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace win
