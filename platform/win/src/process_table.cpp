/*
 * Keeps the table of programs that count as running and the journal of process events, both text
 * files in the root that processes share under flock. Changes read, edit and rewrite the table
 * within one exclusive lock, while most lookups go through withRows, which parses again only when
 * the text differs. OpenProcess turns a row into a listed ProcessObject, and the module calls
 * answer from the path and access stored in that object.
 */
#include "win/process_table.h"
#include "state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "process_object.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/path_map.h"
#include "win/root.h"
#include "win/text.h"

namespace win {

namespace {

// A file of the root held under flock while it is read or rewritten, so that the
// processes of one root see each other's changes whole.
class LockedFile {
 public:
  // Only an exclusive open creates the root and the file. If opening fails, fd_ stays negative,
  // read gives an empty text and the writing methods do nothing.
  LockedFile(const std::string& path, bool exclusive) {
    if (exclusive) ensureRoot();
    fd_ = openStateFile(path, exclusive ? O_RDWR | O_CREAT : O_RDONLY);
    if (fd_ >= 0) {
      while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
    }
  }
  ~LockedFile() {
    // There is no separate unlock: closing the descriptor gives up the lock, which therefore lasts
    // as long as the object.
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  std::string read() const {
    std::string text;
    if (fd_ < 0) return text;
    ::lseek(fd_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
  }

  // Changes the file in place. Renaming a new file over it would leave waiting processes with a
  // lock on the old one.
  void rewrite(const std::string& text) const {
    if (fd_ < 0) return;
    if (::ftruncate(fd_, 0) != 0) return;
    ::lseek(fd_, 0, SEEK_SET);
    append(text);
  }

  void append(const std::string& text) const {
    if (fd_ < 0) return;
    ::lseek(fd_, 0, SEEK_END);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      // A write may take only part of the text, so the loop goes on from where it stopped.
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      p += n;
      left -= size_t(n);
    }
  }

 private:
  int fd_ = -1;
};

// A row is the pid, a flag and the module, separated by tabs: "4000", "1" and "C:\App\a.exe" give
// pid 4000, which stops on request. Lines that do not fit are skipped, and so disappear at the
// next rewrite.
std::vector<RunningProgram> parseTable(const std::string& text) {
  std::vector<RunningProgram> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t a = line.find('\t');
    const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(line.c_str(), &end, 10);
    // The number must reach exactly to the first tab, so "12x" is refused, as is pid 0, which
    // addRunningProgram takes as a wish for a new pid.
    if (end != line.c_str() + a || pid == 0) continue;
    rows.push_back({DWORD(pid), line.compare(a + 1, b - a - 1, "1") == 0, line.substr(b + 1)});
  }
  return rows;
}

// The inverse of parseTable. A module must contain no line break, since each line is one row.
std::string formatTable(const std::vector<RunningProgram>& rows) {
  std::string text;
  for (const RunningProgram& row : rows)
    text += std::to_string(row.pid) + "\t" + (row.stopsOnRequest ? "1" : "0") + "\t" + row.module + "\n";
  return text;
}

std::string tableFile() {
  return rootFile(kRunningProgramsFile);
}

// A path that cannot be mapped gives an empty text, which equals no real host path in the
// comparisons below.
std::string hostOf(const std::string& module) {
  MappedPath m = mapPath(module);
  return m.error ? std::string() : m.host;
}

BOOL fail(DWORD code) {
  SetLastError(code);
  return 0;
}

// Accepts the process handle of a started child as well as that of a table row, but no thread
// handle. Every requested access bit must have been granted when the handle was made.
ProcessObject* listedProcessOf(HANDLE handle, DWORD access) {
  auto* process = dynamic_cast<ProcessObject*>(WaitableHandleObject::fromHandle(handle));
  if (!process || process->isThread()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((process->access() & access) != access) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return process;
}

// The module handle every simulated process has for its executable.
HMODULE const kMainModule = reinterpret_cast<HMODULE>(static_cast<intptr_t>(0x400000));

// Cuts a long name to fit and returns the characters stored, without the terminator: "app.exe"
// with size 4 stores "app", returns 3 and sets ERROR_INSUFFICIENT_BUFFER.
DWORD copyName(const std::string& name, WCHAR* buffer, DWORD size) {
  if (!buffer || size == 0) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::u16string wide = utf8ToUtf16(name);
  const size_t n = std::min<size_t>(wide.size(), size - 1);
  wide.copy(buffer, n);
  buffer[n] = 0;
  SetLastError(n < wide.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return DWORD(n);
}

// Tabs and line breaks separate the journal's fields and entries, so inside a field, such as a
// command line, they become blanks.
std::string cleanField(std::string_view field) {
  std::string out(field);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace

namespace {

// A search opens every listed process: the rows of an unchanged table are parsed once.
std::mutex cacheMutex;

// The file lock is released before cacheMutex is taken. The callback runs with the mutex held, so
// it must not call withRows again, which would deadlock, and must copy what it needs, since the
// next change replaces the rows.
template <typename Use>
auto withRows(Use use) {
  std::string text;
  {
    LockedFile file(tableFile(), false);
    text = file.read();
  }
  // These are not destroyed at exit, so threads that are still running then can go on using them.
  static auto* cachedText = new std::string();
  static auto* cachedRows = new std::vector<RunningProgram>();
  std::lock_guard<std::mutex> lock(cacheMutex);
  if (text != *cachedText) {
    *cachedRows = parseTable(text);
    *cachedText = std::move(text);
  }
  return use(static_cast<const std::vector<RunningProgram>&>(*cachedRows));
}

// The row is copied out because the cached one may change once withRows returns. A null out only
// asks whether the pid exists.
bool findRunningProgram(DWORD pid, RunningProgram* out) {
  return withRows([&](const std::vector<RunningProgram>& rows) {
    for (const RunningProgram& row : rows) {
      if (row.pid != pid) continue;
      if (out) *out = row;
      return true;
    }
    return false;
  });
}

}  // namespace

std::vector<RunningProgram> runningPrograms() {
  return withRows([](const std::vector<RunningProgram>& rows) { return rows; });
}

DWORD addRunningProgram(std::string_view module, bool stopsOnRequest, DWORD pid) {
  // The lock spans reading, choosing a pid and writing, so two processes cannot pick the same new
  // number.
  LockedFile file(tableFile(), true);
  std::vector<RunningProgram> rows = parseTable(file.read());
  if (pid == 0) {
    pid = 4000;
    // The new pid lies 4 above the highest one, but not below 4000: rows 4000 and 5200 give 5204,
    // and a single row 100 gives 4000.
    for (const RunningProgram& row : rows) pid = std::max(pid, row.pid + 4);
  }
  rows.push_back({pid, stopsOnRequest, std::string(module)});
  file.rewrite(formatTable(rows));
  return pid;
}

bool removeRunningProgram(DWORD pid) {
  LockedFile file(tableFile(), true);
  std::vector<RunningProgram> rows = parseTable(file.read());
  const size_t before = rows.size();
  rows.erase(
      std::remove_if(rows.begin(), rows.end(), [pid](const RunningProgram& r) { return r.pid == pid; }),
      rows.end());
  // Without a matching row the file is left as it was, and false tells the caller that there was
  // nothing to remove.
  if (rows.size() == before) return false;
  file.rewrite(formatTable(rows));
  return true;
}

int stopRunningPrograms(const std::string& moduleHostPath) {
  LockedFile file(tableFile(), true);
  std::vector<RunningProgram> rows = parseTable(file.read());
  const size_t before = rows.size();
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const RunningProgram& r) {
                              // Host paths are compared, so different spellings of a module match
                              // when they map to the same file. Rows that do not stop on request
                              // stay.
                              return r.stopsOnRequest && hostOf(r.module) == moduleHostPath;
                            }),
             rows.end());
  const int stopped = int(before - rows.size());
  if (stopped > 0) file.rewrite(formatTable(rows));
  return stopped;
}

bool isRunningProgram(DWORD pid) {
  return findRunningProgram(pid, nullptr);
}

// The first field must not be empty, because a separator is added only once the line has text.
void journalProcessEvent(std::initializer_list<std::string_view> fields) {
  std::string line;
  for (std::string_view field : fields) {
    if (!line.empty()) line += '\t';
    line += cleanField(field);
  }
  // The exclusive lock keeps entries from several processes whole, one to a line.
  LockedFile file(rootFile(kProcessJournalFile), true);
  file.append(line + "\n");
}

std::vector<std::string> processJournal() {
  LockedFile file(rootFile(kProcessJournalFile), false);
  std::vector<std::string> lines;
  std::istringstream in(file.read());
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Refuses any change but a rename to the host file of a listed program, with the error Windows
// gives for a file in use.
DWORD runningModuleGuard(const std::string& hostPath, FileChange change) {
  if (change == FileChange::Rename) return 0;  // Windows lets a running program be renamed
  // Without a table nothing is running, and this answer needs no lock.
  std::ifstream probe(tableFile());
  if (!probe) return 0;
  probe.close();
  for (const RunningProgram& row : runningPrograms())
    if (hostOf(row.module) == hostPath) return ERROR_SHARING_VIOLATION;
  return 0;
}

std::string dumpProcesses(const std::string& root) {
  std::string out;
  {
    LockedFile journal(root + "/" + kProcessJournalFile, false);
    out += journal.read();
  }
  // The table of the given root is parsed directly, because the cache behind withRows follows the
  // current root.
  LockedFile table(root + "/" + kRunningProgramsFile, false);
  std::vector<std::string> rows;
  for (const RunningProgram& row : parseTable(table.read()))
    rows.push_back("RUNNING\t" + row.module + "\t" + (row.stopsOnRequest ? "stops" : "keeps") +
                   "\tpid=" + std::to_string(row.pid));
  // Sorting makes the output independent of the order in which programs were added; the journal
  // above keeps its order, which is the order of events.
  std::sort(rows.begin(), rows.end());
  for (const std::string& row : rows) out += row + "\n";
  return out;
}

BOOL EnumProcesses(DWORD* processIds, DWORD bytes, DWORD* bytesReturned) {
  if (!processIds || !bytesReturned) return fail(ERROR_NOACCESS);
  if (DWORD e = injectedFault("EnumProcesses", "")) return fail(e);
  withRows([&](const std::vector<RunningProgram>& rows) {
    // Only whole entries count: 10 bytes hold two pids of 4 bytes. A full buffer is no error, so a
    // caller that gets back as many bytes as it offered should try a larger one.
    const size_t n = std::min<size_t>(rows.size(), bytes / sizeof(DWORD));
    for (size_t i = 0; i < n; ++i) processIds[i] = rows[i].pid;
    *bytesReturned = DWORD(n * sizeof(DWORD));
  });
  return 1;
}

HANDLE OpenProcess(DWORD access, BOOL, DWORD processId) {
  RunningProgram row;
  // The row is looked up before the fault check, because the fault is matched against its module.
  if (!findRunningProgram(processId, &row)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (DWORD e = injectedFault("OpenProcess", row.module)) {
    SetLastError(e);
    return nullptr;
  }
  // The requested access is stored, not judged here; terminate and listedProcessOf test it later.
  // Being listed, the object ends when its row leaves the table.
  auto* process = new ProcessObject(processId, row.module, access, true, false);
  SetLastError(ERROR_SUCCESS);
  return process->handle();
}

BOOL EnumProcessModules(HANDLE handle, HMODULE* modules, DWORD bytes, DWORD* bytesNeeded) {
  ProcessObject* process = listedProcessOf(handle, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  if (!process) return 0;
  if (!bytesNeeded) return fail(ERROR_NOACCESS);
  if (DWORD e = injectedFault("EnumProcessModules", process->module())) return fail(e);
  // exitCode looks at the table again, so a program whose row went away after OpenProcess is
  // noticed here.
  if (process->exitCode() != STILL_ACTIVE) return fail(ERROR_PARTIAL_COPY);
  // Each process shows one module, its executable. A null or short buffer still learns the needed
  // size.
  if (modules && bytes >= sizeof(HMODULE)) modules[0] = kMainModule;
  *bytesNeeded = sizeof(HMODULE);
  return 1;
}

DWORD GetModuleBaseNameW(HANDLE handle, HMODULE module, WCHAR* buffer, DWORD size) {
  ProcessObject* process = listedProcessOf(handle, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  if (!process) return 0;
  // A null module stands for the executable, the same as kMainModule.
  if (module && module != kMainModule) return fail(ERROR_INVALID_HANDLE);
  if (DWORD e = injectedFault("GetModuleBaseNameW", process->module())) return fail(e);
  const std::string& path = process->module();
  // Either kind of slash ends the folder part: "C:\App\a.exe" gives "a.exe", and a path without
  // one is copied whole.
  const size_t slash = path.find_last_of("\\/");
  return copyName(slash == std::string::npos ? path : path.substr(slash + 1), buffer, size);
}

DWORD GetModuleFileNameExW(HANDLE handle, HMODULE module, WCHAR* buffer, DWORD size) {
  ProcessObject* process = listedProcessOf(handle, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  if (!process) return 0;
  if (module && module != kMainModule) return fail(ERROR_INVALID_HANDLE);
  if (DWORD e = injectedFault("GetModuleFileNameExW", process->module())) return fail(e);
  // The path comes from the object, so it can still be read after the row has gone.
  return copyName(process->module(), buffer, size);
}

}  // namespace win
