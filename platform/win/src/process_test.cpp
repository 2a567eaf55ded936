/*
 * Starts real child programs through the simulated CreateProcessW and _wpopen and checks what they
 * receive and what comes back. SetUp copies the test child into the root; a test then calls start,
 * looks at the running process through its handles, and calls finish, which waits, reads the exit
 * code and closes both handles. Output is collected from an inherited file or a pipe. Faults and
 * the journal cover starts that must fail and the record of those that succeed.
 */
#include "win/process.h"

#include <gtest/gtest.h>

#include "process_test_support.h"
#include "win/dump.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/pipe.h"
#include "win/process_table.h"
#include "win/root.h"

namespace win {
namespace {

using namespace win::testing;

constexpr const char* kChild = "C:\\Tools\\child.exe";

// A file handle that a child may inherit as its standard output.
HANDLE inheritableOutput(const char16_t* path) {
  SECURITY_ATTRIBUTES sa{};
  sa.bInheritHandle = 1;
  // CREATE_ALWAYS empties the file, so when a test captures several commands each result holds the
  // output of the last one only.
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs a command line with standard output to C:\out.txt; the exit code and the output.
std::pair<DWORD, std::string> runCaptured(const std::string& commandLine, void* environment = nullptr,
                                          DWORD flags = 0, const WCHAR* directory = nullptr) {
  ScopedHandle out(inheritableOutput(u"C:\\out.txt"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out.h;
  startup.hStdError = INVALID_HANDLE_VALUE;
  // The inherit argument must be 1 here: an inheritable handle alone does not reach the child.
  Started s = start(commandLine, directory, environment, flags, &startup, 1);
  EXPECT_TRUE(s.ok) << commandLine << " error " << s.error;
  // No process exists to wait for; the made-up code and empty text go back to the caller in place
  // of a result.
  if (!s.ok) return {0xFFFFFFFF, ""};
  // The wait comes before the read, so the file holds everything the child wrote.
  DWORD code = finish(s);
  return {code, readFile("C:\\out.txt")};
}

class Process : public ::testing::Test {
 protected:
  // The root member is constructed before SetUp runs, so the child lands in this test's own root.
  void SetUp() override { installChild(kChild); }
  ScopedRoot root;
};

TEST_F(Process, ExitCodesAndStillActive) {
  // The file is a shell script despite its extension; its first line names the interpreter, and
  // the script's exit status 3 becomes the process exit code.
  writeFile("C:\\Tools\\three.cmd", "#!/bin/sh\nexit 3\n");
  EXPECT_EQ(finish(start("\"C:\\Tools\\three.cmd\"")), 3u);
  EXPECT_EQ(finish(start("C:\\Tools\\child.exe exit 0")), 0u);

  // A child that reads its input runs until the pipe closes.
  HANDLE read = nullptr, write = nullptr;
  SECURITY_ATTRIBUTES sa{};
  sa.bInheritHandle = 1;
  ASSERT_TRUE(CreatePipe(&read, &write, &sa, 0));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = read;
  startup.hStdOutput = INVALID_HANDLE_VALUE;
  startup.hStdError = INVALID_HANDLE_VALUE;
  Started s = start("C:\\Tools\\child.exe cat", nullptr, nullptr, 0, &startup, 1);
  ASSERT_TRUE(s.ok);
  CloseHandle(read);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(s.info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(s.info.hProcess, 0), WAIT_TIMEOUT);
  // This must be the last open write end. If the child had also received it, for it is inheritable
  // too, cat would never see the end of its input and the infinite wait below would hang.
  CloseHandle(write);
  HANDLE both[] = {s.info.hProcess, s.info.hThread};
  // Waiting for all objects returns only when both are signalled, so the thread handle has to end
  // together with the process.
  EXPECT_EQ(WaitForMultipleObjects(2, both, 1, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(finish(s), 0u);
}

TEST_F(Process, ArgumentsFollowTheWindowsRules) {
  // Quotes group b c into one argument, and a backslash before a quote makes the quote literal.
  // Two backslashes before the closing quote give one backslash and still end the argument, while
  // the two in g\\h stay as they are because no quote follows. The last pair of quotes is an empty
  // argument.
  auto [code, out] = runCaptured(R"("C:\Tools\child.exe" args a "b c" d\"e "f\\" g\\h "")");
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"a", "b c", "d\"e", "f\\", "g\\\\h", ""}));
}

TEST_F(Process, EnvironmentBlockIsExactlyWhatTheCallerBuilt) {
  // Each entry ends with a zero, and the literal's own terminator supplies the second zero that
  // ends the block. The order, the mixed case, the second equals sign and the entry that begins
  // with one must all come through, with nothing added.
  const char16_t wide[] = u"PATH=C:\\Windows;C:\\Tools\0Mixed Case=a=b\0=C:=C:\\\0";
  auto [code, out] =
      runCaptured("C:\\Tools\\child.exe env", const_cast<char16_t*>(wide), CREATE_UNICODE_ENVIRONMENT);
  EXPECT_EQ(lines(out),
            (std::vector<std::string>{"PATH=C:\\Windows;C:\\Tools", "Mixed Case=a=b", "=C:=C:\\"}));

  const char narrowBlock[] = "ONE=1\0TWO=2\0";
  // Without CREATE_UNICODE_ENVIRONMENT the same pointer is read as a block of bytes.
  out = runCaptured("C:\\Tools\\child.exe env", const_cast<char*>(narrowBlock)).second;
  EXPECT_EQ(lines(out), (std::vector<std::string>{"ONE=1", "TWO=2"}));

  // An inherited environment tells a child of the simulated world where it runs.
  setenv("PROSKET_TEST_MARK", "inherited", 1);
  out = runCaptured("C:\\Tools\\child.exe env").second;
  unsetenv("PROSKET_TEST_MARK");
  for (const char* entry : {"PROSKET_TEST_MARK=inherited", "PROSKET_WIN_MODULE=C:\\Tools\\child.exe"})
    EXPECT_NE(out.find(std::string(entry) + "\n"), std::string::npos) << entry << "\n" << out;
}

TEST_F(Process, WorkingFolderAndProgramSearch) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", nullptr));
  auto [code, out] = runCaptured("C:\\Tools\\child.exe cwd", nullptr, 0, u"c:\\work");
  // The child prints the host folder it runs in, so this also shows that the lower-case spelling
  // finds the folder created as C:\Work.
  EXPECT_EQ(out, mapPath("C:\\Work").host + "\n");

  installChild("C:\\Program Files\\App\\run.exe");
  struct Case {
    const char* commandLine;
    DWORD error;
  } cases[] = {
      {"C:\\Program Files\\App\\run.exe exit 4", 0},  // unquoted blanks: longer prefixes are tried
      {"\"C:\\Program Files\\App\\run\" exit 4", 0},  // ".exe" added
      {"C:\\Tools\\missing.exe", ERROR_FILE_NOT_FOUND}, {"C:\\Nowhere\\x.exe", ERROR_PATH_NOT_FOUND},
      {"C:\\Tools\\notes.txt", ERROR_BAD_EXE_FORMAT},   {"", ERROR_FILE_NOT_FOUND},
  };
  // The file has to exist, or its case would report a missing file instead of a bad format. The
  // missing.exe case has its folder but no file, while C:\Nowhere lacks the folder itself, and the
  // two give different errors.
  writeFile("C:\\Tools\\notes.txt", "just text");
  for (const Case& c : cases) {
    Started s = start(c.commandLine);
    // A successful start leaves error at 0, so this one comparison covers both outcomes.
    EXPECT_EQ(s.error, c.error) << c.commandLine;
    if (s.ok) {
      EXPECT_EQ(c.error, 0u);
      finish(s);
    }
  }
  // A bare name is found in the current directory.
  ASSERT_TRUE(setCurrentDirectory("C:\\Tools"));
  Started bare = start("child exit 5");
  // If the start fails, its error code takes the place of the exit code and shows up in the
  // message.
  EXPECT_EQ(bare.ok ? finish(bare) : bare.error, 5u);
  setCurrentDirectory("C:\\");
  // The program exists, so the error is about the working folder alone.
  EXPECT_EQ(start("C:\\Tools\\child.exe exit 0", u"C:\\NoSuchDir").error, ERROR_DIRECTORY);
}

TEST_F(Process, StandardStreamsReachOnlyThroughInheritableHandles) {
  HANDLE read = nullptr, write = nullptr;
  SECURITY_ATTRIBUTES sa{};
  sa.bInheritHandle = 1;
  ASSERT_TRUE(CreatePipe(&read, &write, &sa, 0));
  ScopedHandle file(CreateFileW(u"C:\\err.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = write;
  startup.hStdError = file.h;  // not inheritable: the child's errors go nowhere
  Started s = start("C:\\Tools\\child.exe echo hello", nullptr, nullptr, 0, &startup, 1);
  ASSERT_TRUE(s.ok);
  // The parent's copy of the write end would keep the pipe open after the child has ended, and the
  // loop below would then never finish.
  CloseHandle(write);
  char buffer[64];
  DWORD got = 0;
  std::string text;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  // The end of a pipe arrives as a failed read with this error. It is checked right after the
  // loop, before another call can change it.
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_EQ(text, "hello\n");
  CloseHandle(read);
  finish(s);

  // Without inheritance nothing is handed over at all.
  ScopedHandle out(inheritableOutput(u"C:\\out.txt"));
  startup.hStdOutput = out.h;
  // The output handle is inheritable this time but the inherit argument is 0, so the file stays as
  // empty as CREATE_ALWAYS left it.
  finish(start("C:\\Tools\\child.exe echo lost", nullptr, nullptr, 0, &startup, 0));
  EXPECT_EQ(readFile("C:\\out.txt"), "");
}

TEST_F(Process, TerminationSetsTheExitCodeOnce) {
  Started s = start("C:\\Tools\\child.exe sleep 20000");
  ASSERT_TRUE(s.ok);
  EXPECT_TRUE(TerminateProcess(s.info.hProcess, 7));
  EXPECT_EQ(WaitForSingleObject(s.info.hThread, INFINITE), WAIT_OBJECT_0);
  // The first call fixed the code at 7. The refused second call must not replace it, which finish
  // confirms at the end.
  EXPECT_FALSE(TerminateProcess(s.info.hProcess, 8));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A thread handle is no process handle, even though both are signalled at the same end.
  EXPECT_FALSE(TerminateProcess(s.info.hThread, 8));
  EXPECT_EQ(finish(s), 7u);
}

// Only a signal nobody asked for counts as a kill: an exit code of 137 or a
// TerminateProcess does not.
TEST_F(Process, AKilledChildIsToldFromAnExit) {
  writeFile("C:\\Tools\\killed.cmd", "#!/bin/sh\nkill -KILL $$\n");
  writeFile("C:\\Tools\\exit137.cmd", "#!/bin/sh\nexit 137\n");
  // The first two cases both end with code 137, which is 128 plus signal 9 in the shell's
  // convention, so only processEndSignal can tell them apart. The third is ended by
  // TerminateProcess with code 9 and must report no signal.
  struct Case {
    const char* line;
    bool terminate;
    DWORD code;
    int signal;
  } cases[] = {{"\"C:\\Tools\\killed.cmd\"", false, 137, 9},
               {"\"C:\\Tools\\exit137.cmd\"", false, 137, 0},
               {"C:\\Tools\\child.exe sleep 20000", true, 9, 0}};
  for (const Case& c : cases) {
    Started s = start(c.line);
    ASSERT_TRUE(s.ok) << c.line;
    if (c.terminate) {
      // The scripts may already be gone; only the sleeping child is sure to run.
      EXPECT_EQ(processEndSignal(s.info.hProcess), 0);
      EXPECT_TRUE(TerminateProcess(s.info.hProcess, 9));
    }
    WaitForSingleObject(s.info.hProcess, INFINITE);
    // The signal is read after the wait, when the end is known, and before finish closes the
    // handle.
    EXPECT_EQ(processEndSignal(s.info.hProcess), c.signal) << c.line;
    EXPECT_EQ(finish(s), c.code) << c.line;
  }
}

TEST_F(Process, StartsAreJournalledAndFaultsAreInjected) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", nullptr));
  Started s = start("C:\\Tools\\child.exe exit 0", u"C:\\Work", nullptr, CREATE_NO_WINDOW);
  ASSERT_TRUE(s.ok);
  finish(s);
  // The word fail occurs only in the command line, so the pattern has to be matched against that
  // and not just the program path. The earlier start does not contain it.
  addFault("CreateProcessW", "*child.exe*fail*", ERROR_ACCESS_DENIED);
  EXPECT_EQ(start("C:\\Tools\\child.exe fail").error, ERROR_ACCESS_DENIED);
  const std::vector<std::string> journal = processJournal();
  // Only the successful start is recorded; the one refused by the fault leaves no entry.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0],
            "START\tC:\\Tools\\child.exe\tC:\\Tools\\child.exe exit 0\tC:\\Work\t0x08000000\tinherit=0\t"
            "env=inherit\tstd=shared");
  EXPECT_NE(dumpState(root.path()).find("[processes]\nSTART\tC:\\Tools\\child.exe"), std::string::npos);
}

TEST_F(Process, PipeOpenReadsTheProgramsOutput) {
  FILE* f = _wpopen(u"\"C:\\Tools\\child.exe\" echo piped", u"rt");
  ASSERT_NE(f, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "piped\n");
  EXPECT_EQ(_pclose(f), 0);

  f = _wpopen(u"C:\\Tools\\child.exe exit 9", u"r");
  ASSERT_NE(f, nullptr);
  // The child prints nothing, so the first read meets the end of the stream. _pclose then returns
  // the plain exit code 9.
  EXPECT_EQ(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_EQ(_pclose(f), 9);

  // A missing program is the interpreter's failure, not the pipe's.
  f = _wpopen(u"C:\\Tools\\nothing.exe", u"r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(_pclose(f), 1);

  addFault("_wpopen", "*", ERROR_ACCESS_DENIED);
  EXPECT_EQ(_wpopen(u"C:\\Tools\\child.exe echo x", u"r"), nullptr);
}

TEST_F(Process, ModuleFileNameOfThisProcess) {
  // The variable stands in for the path of the running module. The path is 36 characters long, and
  // the returned length leaves out the terminator.
  setenv("PROSKET_WIN_MODULE", "C:\\Program Files\\Setup\\installer.exe", 1);
  WCHAR buffer[64];
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 64), 36u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Program Files\\Setup\\installer.exe");
  // A buffer of 8 takes seven characters and the terminator. The call then returns the buffer size
  // itself, and together with the error this marks the name as cut.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 8), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Prog");
  addFault("GetModuleFileNameW", "*\\other.exe", ERROR_ACCESS_DENIED);
  // The first fault names another program, so the lookup still works; the second one matches and
  // makes it return 0.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 64), 36u);
  addFault("GetModuleFileNameW", "*\\installer.exe", ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 64), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The environment belongs to the whole test process, so a value left behind would reach later
  // tests.
  unsetenv("PROSKET_WIN_MODULE");
}

}  // namespace
}  // namespace win
