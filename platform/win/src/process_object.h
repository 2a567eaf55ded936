// The kernel objects behind process and thread handles, and the program start they
// share with the C run-time's pipe (private to the layer).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "win/handle.h"
#include "win/types.h"

namespace win {

class ProcessObject final : public WaitableHandleObject {
 public:
  // A child this process started (listed false) or a row of the running-program table.
  ProcessObject(DWORD pid, std::string module, DWORD access, bool listed, bool thread)
      : pid_(pid), module_(std::move(module)), access_(access), listed_(listed), thread_(thread) {}

  bool isSignalledLocked() const override;
  void consumeLocked() override {}
  bool changesElsewhere() const override { return listed_; }
  bool scalesTimeout() const override { return true; }

  DWORD pid() const { return pid_; }
  const std::string& module() const { return module_; }
  DWORD access() const { return access_; }
  bool listed() const { return listed_; }
  bool isThread() const { return thread_; }

  // STILL_ACTIVE while running.
  DWORD exitCode();
  // False with the last error set when it cannot be terminated.
  bool terminate(DWORD exitCode);
  // A child's end, from its reaper; the signal that ended it, or 0.
  void markEnded(DWORD exitCode, int signal = 0);
  int endSignal();
  bool terminateRequested(DWORD* code);

 private:
  bool endedLocked() const;

  const DWORD pid_;
  const std::string module_;
  const DWORD access_;
  const bool listed_;
  const bool thread_;
  bool ended_ = false;
  DWORD exitCode_ = 0;
  int endSignal_ = 0;
  bool terminateRequested_ = false;
  DWORD terminateCode_ = 0;
};

// Starts a reaper that marks the process and thread objects when the child ends.
void watchChild(pid_t pid, ProcessObject* process, ProcessObject* thread);

// What a command line starts: the module (a Windows path), the host file, and the
// host argument vector (an interpreter first for a script).
struct ProgramStart {
  std::string module;
  std::string host;
  std::vector<std::string> argv;
  std::vector<std::string> arguments;  // the command line's arguments after the program
};

// Finds the program of a command line as CreateProcess does (the application name,
// else the quoted or blank-ended first word, trying longer unquoted prefixes, ".exe"
// added to a name without extension, a bare name searched in the current directory,
// the system folders and PATH); a Win32 error when there is none.
DWORD resolveProgram(const std::string* applicationName, const std::string& commandLine, ProgramStart& out);

// Host descriptors for the standard streams of a child: -1 reads and writes nothing.
struct ChildStreams {
  bool redirect = false;  // false: the child shares this process's streams
  int fds[3] = {-1, -1, -1};
};

// posix_spawn of the program; 0 or a Win32 error.
DWORD spawnProgram(const ProgramStart& start, const std::vector<std::string>& environment,
                   const std::string& hostDirectory, const ChildStreams& streams, pid_t& pid);

// This process's environment with the layer's own variables for a child of the
// simulated world (its module and current directory).
std::vector<std::string> inheritedEnvironment(const std::string& module, const std::string& directory);

// The child's folder: the given Windows directory or the current one, mapped. A
// Win32 error when a given one is no directory.
DWORD childDirectory(const WCHAR* directory, std::string& windowsPath, std::string& hostPath);

// Whether a row of the table has this pid.
bool isRunningProgram(DWORD pid);

// Starts of the stop request: removes the rows of programs that stop on request.
void noteProgramStart(const ProgramStart& start);

}  // namespace win
