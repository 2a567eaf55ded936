/*
 * Fills the table of running programs with made-up rows and checks that the Win32 process calls
 * treat each row as a process. A row enters through addRunningProgram, is listed by EnumProcesses,
 * opened by its pid, and leaves by TerminateProcess, a stop request or removeRunningProgram. After
 * that the tests read the effect back from the remaining rows, the handle's wait state and exit
 * code, the journal or the dump. The root is shared state within one test only, since googletest
 * builds a new fixture object for each test.
 */
#include "win/process_table.h"

#include <gtest/gtest.h>

#include <thread>

#include "process_test_support.h"
#include "win/dump.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/root.h"

namespace win {
namespace {

using namespace win::testing;

class RunningPrograms : public ::testing::Test {
 protected:
  ScopedRoot root;
};

// A null module asks for the program's own executable. The string is built from the returned
// length, so a failed call that returns 0 gives an empty string.
std::u16string moduleName(HANDLE process, bool full) {
  WCHAR buffer[520];
  DWORD n = full ? GetModuleFileNameExW(process, nullptr, buffer, 520)
                 : GetModuleBaseNameW(process, nullptr, buffer, 520);
  return std::u16string(buffer, n);
}

TEST_F(RunningPrograms, ListedProcessesAndTheirModules) {
  const DWORD app = addRunningProgram("C:\\Program Files\\App\\App.exe", false);
  const DWORD other = addRunningProgram("D:\\Other\\other.exe", true);
  DWORD ids[8];
  DWORD bytes = 0;
  ASSERT_TRUE(EnumProcesses(ids, sizeof ids, &bytes));
  // Two rows of four bytes make 8, although the buffer could take 32: the count is what was
  // written, not what fits.
  ASSERT_EQ(bytes, 2 * sizeof(DWORD));
  EXPECT_EQ(ids[0], app);
  EXPECT_EQ(ids[1], other);
  // A full buffer reports its own size, which tells the caller to grow it.
  ASSERT_TRUE(EnumProcesses(ids, sizeof(DWORD), &bytes));
  EXPECT_EQ(bytes, sizeof(DWORD));

  ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, 0, app));
  ASSERT_NE(process.h, nullptr);
  HMODULE modules[4];
  DWORD needed = 0;
  ASSERT_TRUE(EnumProcessModules(process.h, modules, sizeof modules, &needed));
  EXPECT_EQ(needed, sizeof(HMODULE));
  EXPECT_EQ(moduleName(process.h, false), u"App.exe");
  EXPECT_EQ(moduleName(process.h, true), u"C:\\Program Files\\App\\App.exe");
  WCHAR small[4];
  // App.exe has seven characters; a buffer of four takes three of them and the terminator, so the
  // call returns 3 and the name is cut to App.
  EXPECT_EQ(GetModuleBaseNameW(process.h, modules[0], small, 4), 3u);
  EXPECT_EQ(std::u16string(small), u"App");
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process.h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // Opened for queries only: no termination.
  EXPECT_FALSE(TerminateProcess(process.h, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, 0, 12345), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The right to terminate does not include the right to query, so the name lookup gives length 0.
  ScopedHandle noQuery(OpenProcess(PROCESS_TERMINATE, 0, app));
  EXPECT_EQ(GetModuleBaseNameW(noQuery.h, nullptr, small, 4), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(RunningPrograms, TerminationRemovesTheRowAndFreesTheModule) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\App", nullptr));
  writeFile("C:\\App\\app.exe", "binary");
  // The row spells the path in another case than the file on disk. The checks below hold only if
  // the two are matched without regard to case, while the journal keeps the row's spelling.
  const DWORD pid = addRunningProgram("c:\\app\\APP.EXE", false);
  // The module of a running program refuses writes and deletion, not renames.
  EXPECT_EQ(CreateFileW(u"C:\\App\\app.exe", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileW(u"C:\\App\\app.exe"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  ScopedHandle reading(
      CreateFileW(u"C:\\App\\app.exe", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_NE(reading.h, INVALID_HANDLE_VALUE);

  ScopedHandle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, 0, pid));
  ASSERT_NE(process.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(process.h, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(process.h, 5));
  // The row is gone at once, but the open handle still answers: it is signalled and reports exit
  // code 5.
  EXPECT_TRUE(runningPrograms().empty());
  EXPECT_EQ(WaitForSingleObject(process.h, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  EXPECT_EQ(code, 5u);
  EXPECT_FALSE(TerminateProcess(process.h, 5));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // This handle does not share deletion, so it has to go before DeleteFileW can succeed. Clearing
  // the member keeps the destructor from closing it a second time.
  CloseHandle(reading.h);
  reading.h = nullptr;
  EXPECT_TRUE(DeleteFileW(u"C:\\App\\app.exe"));
  EXPECT_EQ(processJournal(), (std::vector<std::string>{"TERMINATE\tc:\\app\\APP.EXE\t5"}));
}

TEST_F(RunningPrograms, StopRequestEndsOnlyProgramsThatStopOnRequest) {
  installChild("C:\\App\\app.exe");
  addRunningProgram("C:\\App\\app.exe", true);
  // Same path as the row before it, but it does not stop on request; the next row would stop but
  // has another path. Each differs from the stopped row in one property.
  const DWORD stubborn = addRunningProgram("C:\\App\\app.exe", false);
  const DWORD elsewhere = addRunningProgram("C:\\Other\\app.exe", true);
  Started s = start("\"C:\\App\\app.exe\" -stop");
  ASSERT_TRUE(s.ok);
  finish(s);
  std::vector<RunningProgram> rows = runningPrograms();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].pid, stubborn);
  EXPECT_EQ(rows[1].pid, elsewhere);
  EXPECT_EQ(processJournal().back(), "STOP\tC:\\App\\app.exe");
}

TEST_F(RunningPrograms, WaitEndsWhenAnotherProcessRemovesTheRow) {
  const DWORD pid = addRunningProgram("C:\\App\\app.exe", false);
  ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | 0x00100000, 0, pid));
  // The pause lets the main thread normally reach its wait first. The infinite wait must end even
  // if the row goes before it begins.
  std::thread remover([pid] {
    Sleep(20);
    removeRunningProgram(pid);
  });
  EXPECT_EQ(WaitForSingleObject(process.h, INFINITE), WAIT_OBJECT_0);
  remover.join();
}

TEST_F(RunningPrograms, FaultsAndTheDump) {
  const DWORD pid = addRunningProgram("C:\\App\\app.exe", true);
  addFault("OpenProcess", "*\\app.exe", ERROR_ACCESS_DENIED);
  // The row exists, so the refusal can come only from the fault, whose pattern matches the
  // program's path.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, 0, pid), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  addFault("EnumProcesses", "*", ERROR_NOT_ENOUGH_MEMORY);
  DWORD ids[4], bytes = 0;
  EXPECT_FALSE(EnumProcesses(ids, sizeof ids, &bytes));
  EXPECT_NE(dumpState(root.path())
                .find("[processes]\nRUNNING\tC:\\App\\app.exe\tstops\tpid=" + std::to_string(pid)),
            std::string::npos);
}

}  // namespace
}  // namespace win
