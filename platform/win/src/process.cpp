/*
 * Carries out Win32 process calls with POSIX processes. CreateProcessW resolves the command line,
 * spawns the program and makes one object for the process handle and one for the thread handle; a
 * detached thread from watchChild later marks both as ended. A listed object stands for a row of
 * the running-program table instead, and ends when that row goes. The ending state that callers
 * and the reaper share changes under the object's lock. The remaining calls answer for the current
 * process, such as its directory, error mode and module path.
 */
#include "win/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>

#include "file_object.h"
#include "process_object.h"
#include "state_text.h"
#include "win/command_line.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/path_map.h"
#include "win/process_table.h"
#include "win/root.h"
#include "win/text.h"

namespace win {

namespace {

// These fixed values stand for no object, so functions that accept kCurrentProcess compare against
// it before they look a handle up.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

std::atomic<UINT> errorMode{0};

std::string narrow(const WCHAR* text) {
  return text ? utf16ToUtf8(std::u16string_view(text, wideLength(text))) : std::string();
}

// The 0 serves both as a false BOOL and as a zero length, so functions returning DWORD use it too.
BOOL fail(DWORD code) {
  SetLastError(code);
  return 0;
}

// Thread handles pass as well, because they are the same class; terminate turns them away itself.
// A handle to another kind of object fails the cast.
ProcessObject* processOf(HANDLE handle) {
  auto* process = dynamic_cast<ProcessObject*>(WaitableHandleObject::fromHandle(handle));
  if (!process) SetLastError(ERROR_INVALID_HANDLE);
  return process;
}

std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// The texts of an environment block, which ends at an empty text.
std::vector<std::string> environmentTexts(const void* block, bool unicode) {
  std::vector<std::string> texts;
  if (unicode) {
    const auto* p = static_cast<const WCHAR*>(block);
    while (*p) {
      const size_t n = wideLength(p);
      texts.push_back(utf16ToUtf8(std::u16string_view(p, n)));
      // Steps over the text and its terminator: "A=1" moves p by 4.
      p += n + 1;
    }
  } else {
    const char* p = static_cast<const char*>(block);
    while (*p) {
      texts.emplace_back(p);
      p += texts.back().size() + 1;
    }
  }
  return texts;
}

// "inherit", or the count and hash of the block as the child received it.
std::string environmentSummary(const std::vector<std::string>* block) {
  if (!block) return "env=inherit";
  std::string joined;
  // The line break after each text keeps the borders between entries in the hash, so "AB" and the
  // pair "A", "B" give different input.
  for (const std::string& t : *block) joined += t + '\n';
  return "env=" + std::to_string(block->size()) + ":" + fnv1aHex(joined);
}

// The host descriptor of a standard handle handed to a child: only inheritable file
// and pipe handles pass.
int streamFd(HANDLE handle) {
  auto* file = dynamic_cast<FileObject*>(HandleObject::fromHandle(handle));
  return file && file->inheritable ? file->fd : -1;
}

}  // namespace

// The caller holds the lock. Another process may remove the row of a listed program, so the table
// is asked again until ended_ is set; the exit code then reads as 0. A started child ends only
// through markEnded.
bool ProcessObject::endedLocked() const {
  return ended_ || (listed_ && !isRunningProgram(pid_));
}

bool ProcessObject::isSignalledLocked() const {
  return endedLocked();
}

DWORD ProcessObject::exitCode() {
  lock();
  const DWORD code = endedLocked() ? exitCode_ : STILL_ACTIVE;
  unlock();
  return code;
}

bool ProcessObject::terminate(DWORD code) {
  if (!(access_ & PROCESS_TERMINATE) || thread_) {
    SetLastError(thread_ ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
    return false;
  }
  if (DWORD e = injectedFault("TerminateProcess", module_)) {
    SetLastError(e);
    return false;
  }
  lock();
  // As on Windows, a process that has already ended cannot be terminated again, and its first exit
  // code stays.
  if (endedLocked()) {
    unlock();
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // No reaper watches a listed program, so its end and exit code are set here and the waiters are
  // woken at once.
  if (listed_) {
    removeRunningProgram(pid_);
    ended_ = true;
    exitCode_ = code;
    wakeWaitersLocked();
  } else {
    // The reaper has not marked the end, so the pid is still this child (or its zombie).
    terminateRequested_ = true;
    // SIGKILL carries no exit code, so the wanted one is kept for the reaper to pass to markEnded.
    // Until that happens the object still counts as running and exitCode returns STILL_ACTIVE.
    terminateCode_ = code;
    ::kill(pid_t(pid_), SIGKILL);
  }
  unlock();
  journalProcessEvent({"TERMINATE", module_, std::to_string(code)});
  return true;
}

bool ProcessObject::terminateRequested(DWORD* code) {
  lock();
  const bool requested = terminateRequested_;
  *code = terminateCode_;
  unlock();
  return requested;
}

// The code and signal are stored under the same lock as ended_, so a woken waiter finds them
// complete.
void ProcessObject::markEnded(DWORD code, int signal) {
  lock();
  ended_ = true;
  exitCode_ = code;
  endSignal_ = signal;
  wakeWaitersLocked();
  unlock();
}

void watchChild(pid_t pid, ProcessObject* process, ProcessObject* thread) {
  // The reaper holds its own references, because the caller may close both handles long before the
  // child ends. They are released as its last step.
  process->addRef();
  thread->addRef();
  std::thread([pid, process, thread] {
    siginfo_t info{};
    // The child is marked ended before it is reaped, so its pid cannot be reused
    // while TerminateProcess may still signal it.
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    DWORD code = 0;
    DWORD requested = 0;
    int signal = 0;  // one nobody asked for through TerminateProcess: the program was killed
    // A normal exit is tested first: a child that finished before the kill reached it keeps its
    // own code, even if termination was requested.
    if (info.si_code == CLD_EXITED) {
      code = DWORD(info.si_status);
    } else if (process->terminateRequested(&requested)) {
      code = requested;
    } else {
      // Follows the shell convention of 128 plus the signal number, so SIGSEGV, 11, gives 139.
      code = 128 + DWORD(info.si_status);
      signal = info.si_status;
    }
    process->markEnded(code, signal);
    thread->markEnded(code, signal);
    int status = 0;
    // Only this call removes the zombie and frees the pid, so it has to come after both markEnded
    // calls.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    thread->release();
    process->release();
  }).detach();
}

// A start with the exact argument "-stop" acts as a request to the running copies of the same host
// file. STOP is journalled only if at least one row was removed, and a repeated "-stop" has no
// further effect.
void noteProgramStart(const ProgramStart& start) {
  for (const std::string& argument : start.arguments) {
    if (argument != "-stop") continue;
    if (stopRunningPrograms(start.host) > 0) journalProcessEvent({"STOP", start.module});
    return;
  }
}

BOOL CreateProcessW(const WCHAR* applicationName, WCHAR* commandLine, SECURITY_ATTRIBUTES*,
                    SECURITY_ATTRIBUTES*, BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const WCHAR* currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
  if ((!applicationName && !commandLine) || !startupInfo || !processInformation)
    return fail(ERROR_INVALID_PARAMETER);
  const std::string line = commandLine ? narrow(commandLine) : narrow(applicationName);
  // The fault is checked before the program is looked up, so it can be injected for a command line
  // that resolves to nothing.
  if (DWORD e = injectedFault("CreateProcessW", line)) return fail(e);
  const std::string application = narrow(applicationName);
  ProgramStart start;
  if (DWORD e = resolveProgram(applicationName ? &application : nullptr, line, start)) return fail(e);
  std::string directory, hostDirectory;
  if (DWORD e = childDirectory(currentDirectory, directory, hostDirectory)) return fail(e);

  std::vector<std::string> block;
  if (environment) block = environmentTexts(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
  // A given block is handed on as it is; the variables that inheritedEnvironment supplies are part
  // of an inherited environment only.
  const std::vector<std::string> childEnvironment =
      environment ? block : inheritedEnvironment(start.module, directory);

  ChildStreams streams;
  // With redirection asked for but handles not inherited, all three descriptors stay -1 and the
  // child gets no usable standard streams.
  if (startupInfo->dwFlags & STARTF_USESTDHANDLES) {
    streams.redirect = true;
    if (inheritHandles) {
      streams.fds[0] = streamFd(startupInfo->hStdInput);
      streams.fds[1] = streamFd(startupInfo->hStdOutput);
      streams.fds[2] = streamFd(startupInfo->hStdError);
    }
  }
  pid_t pid = 0;
  if (DWORD e = spawnProgram(start, childEnvironment, hostDirectory, streams, pid)) return fail(e);

  auto* process = new ProcessObject(DWORD(pid), start.module, PROCESS_ALL_ACCESS, false, false);
  auto* thread = new ProcessObject(DWORD(pid), start.module, PROCESS_ALL_ACCESS, false, true);
  watchChild(pid, process, thread);
  // START is written before noteProgramStart runs, so a STOP caused by this program follows it in
  // the journal.
  journalProcessEvent({"START", start.module, line, directory, hex(creationFlags),
                       inheritHandles ? "inherit=1" : "inherit=0",
                       environmentSummary(environment ? &block : nullptr),
                       streams.redirect ? "std=redirected" : "std=shared"});
  noteProgramStart(start);
  processInformation->hProcess = process->handle();
  processInformation->hThread = thread->handle();
  processInformation->dwProcessId = DWORD(pid);
  // The main thread has no number of its own here; it shares the pid.
  processInformation->dwThreadId = DWORD(pid);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) {
  if (!exitCode) return fail(ERROR_INVALID_PARAMETER);
  if (handle == kCurrentProcess) {
    *exitCode = STILL_ACTIVE;
    return 1;
  }
  ProcessObject* process = processOf(handle);
  if (!process) return 0;
  *exitCode = process->exitCode();
  return 1;
}

// 0 stands for a running child, a normal exit and an end requested through TerminateProcess alike.
// Another value means that a signal from elsewhere killed the child.
int ProcessObject::endSignal() {
  lock();
  const int signal = endedLocked() ? endSignal_ : 0;
  unlock();
  return signal;
}

// A handle that is no process also gives 0, with the last error set by processOf.
int processEndSignal(HANDLE handle) {
  if (handle == kCurrentProcess) return 0;
  ProcessObject* process = processOf(handle);
  return process ? process->endSignal() : 0;
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
  // Ends at once, without atexit handlers or static destructors.
  if (handle == kCurrentProcess) std::_Exit(int(exitCode));
  ProcessObject* process = processOf(handle);
  if (!process) return 0;
  return process->terminate(exitCode) ? 1 : 0;
}

HANDLE GetCurrentProcess() {
  return kCurrentProcess;
}

HANDLE GetCurrentThread() {
  return kCurrentThread;
}

DWORD GetCurrentProcessId() {
  return DWORD(::getpid());
}

DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer) {
  if (DWORD e = injectedFault("GetCurrentDirectoryW", "")) return fail(e);
  const std::u16string wide = utf8ToUtf16(currentDirectory());
  // The needed size counts the terminator, the length on success does not: for "C:\Dir" a size of
  // 6 returns 7, and a size of 7 returns 6.
  if (!buffer || wide.size() + 1 > size) return DWORD(wide.size() + 1);
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = 0;
  return DWORD(wide.size());
}

BOOL SetCurrentDirectoryW(const WCHAR* path) {
  if (!path) return fail(ERROR_INVALID_PARAMETER);
  return setCurrentDirectory(narrow(path)) ? 1 : 0;
}

UINT SetErrorMode(UINT mode) {
  // The exchange is one atomic step, so each caller gets exactly the mode it replaced.
  return errorMode.exchange(mode);
}

UINT GetErrorMode() {
  return errorMode.load();
}

// Only the program itself, a null module, has a name here. A non-empty environment variable
// decides it first, then the mapped path of the host executable, and last a made-up folder with
// the host file's name.
DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size) {
  if (module) return fail(ERROR_MOD_NOT_FOUND);
  std::string path;
  if (const char* env = std::getenv("PROSKET_WIN_MODULE"); env && *env) {
    path = env;
  } else {
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    path = windowsPathOfHost(self);
    if (path.empty()) path = "C:\\Program Files\\Prosket\\" + std::filesystem::path(self).filename().string();
  }
  // A program that cannot learn its own name: the subject is the name it would get.
  if (DWORD e = injectedFault("GetModuleFileNameW", path)) return fail(e);
  const std::u16string wide = utf8ToUtf16(path);
  if (!buffer || size == 0) return fail(ERROR_INSUFFICIENT_BUFFER);
  // A short buffer gets a cut but terminated name, and the return value is the buffer size:
  // "C:\a.exe" with size 5 stores "C:\a" and returns 5.
  if (wide.size() + 1 > size) {
    wide.copy(buffer, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return DWORD(wide.size());
}

}  // namespace win
