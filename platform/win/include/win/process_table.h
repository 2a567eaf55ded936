// The programs that run in the simulated Windows, and the journal of what was done
// to processes. Both are files under the root, shared by the processes of that root:
//
// "running_programs.txt": "<pid>\t<stops on request 0|1>\t<module Windows path>" per
// line. EnumProcesses lists these pids; OpenProcess opens them. TerminateProcess of
// such a process removes its row. A program that stops on request removes its row
// itself when its own module is started with the argument "-stop". The module of a
// listed program refuses writes and deletion (ERROR_SHARING_VIOLATION).
//
// "process_journal.txt": one line per start, termination, stop request and token
// change, tab-separated, in the order they happened (no pids, so that two runs of
// the same steps give the same journal).
//
// Injected faults: "EnumProcesses" (subject empty), "OpenProcess",
// "EnumProcessModules", "GetModuleBaseNameW" and "GetModuleFileNameExW" with the
// module path as subject.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "win/file_guard.h"
#include "win/process.h"

namespace win {

inline constexpr const char* kRunningProgramsFile = "running_programs.txt";
inline constexpr const char* kProcessJournalFile = "process_journal.txt";

constexpr DWORD ERROR_PARTIAL_COPY = 299;

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

struct RunningProgram {
  DWORD pid = 0;
  bool stopsOnRequest = false;
  std::string module;  // Windows path
};

// The rows of the current root's table, in file order.
std::vector<RunningProgram> runningPrograms();
// Adds a row (for tests and tools); a pid of 0 picks a free one. Returns the pid.
DWORD addRunningProgram(std::string_view module, bool stopsOnRequest, DWORD pid = 0);
// Removes the row of the pid; false when there was none.
bool removeRunningProgram(DWORD pid);
// Removes the rows of the module (host paths compared) that stop on request.
int stopRunningPrograms(const std::string& moduleHostPath);

// Appends a line of tab-separated fields to the journal (tabs and line ends in the
// fields become blanks).
void journalProcessEvent(std::initializer_list<std::string_view> fields);
std::vector<std::string> processJournal();

// The file guard of running modules (called by checkFileGuards).
DWORD runningModuleGuard(const std::string& hostPath, FileChange change);

// The "[processes]" section of the dump: the journal in order, then the table sorted.
std::string dumpProcesses(const std::string& root);

BOOL EnumProcesses(DWORD* processIds, DWORD bytes, DWORD* bytesReturned);
// Null with ERROR_INVALID_PARAMETER for a pid that is not running.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
// The one module of a listed process: its executable.
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* bytesNeeded);
// Cut to size - 1 characters; the number of characters copied, 0 on failure.
DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, WCHAR* buffer, DWORD size);
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, WCHAR* buffer, DWORD size);

}  // namespace win
