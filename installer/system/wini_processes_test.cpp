/*
 * Runs Wini's process functions against shell scripts that stand in for Windows programs, inside a
 * ScopedRoot that hostPath maps to real host folders. A test writes its scripts, calls runProgram,
 * pipeProcess, isAppRunning or terminateApp, and then checks the returned ErrorCode, the files the
 * scripts wrote, the text gathered by the console, or the lines of win::processJournal. Failures
 * that scripts cannot produce are injected with win::addFault before the call. The flag bits seen
 * here are 0x01 shell, 0x02 wait, 0x08 worker, 0x10 progress, 0x40 unquoted file and 0x80 capture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/installer_ui.h"
#include "system/files/file_pipe.h"
#include "system/files/token_privilege.h"
#include "system/wini.h"
#include "system/wini_test_support.h"
#include "system/zutils/console.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/path_map.h"
#include "win/process.h"
#include "win/process_table.h"
#include "win/root.h"
#include "win/token.h"

namespace {

using wini_test::hostPath;
using wini_test::readHost;
using wini_test::readWindows;
using wini_test::writeScript;

// Log lines without their prefix.
class CollectingConsole : public PConsole {
 public:
  CollectingConsole() { flags = 0; }
  // Takes exactly count bytes, so the text needs no terminator. Everything logged in a test piles
  // up here, which is why the tests look for a message with find instead of comparing the whole
  // text.
  void write(const char* bytes, int64_t count) override { text.append(bytes, size_t(count)); }
  std::string text;
};

// The members are built in declaration order and destroyed in reverse: the root exists before Wini
// is made, and the console outlives the Wini that logs to it. Keep that order when adding members.
class WiniProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    wini.setLogger(&console, 1);
    // Prints its arguments, one per line, into C:\Tools\args.txt.
    writeScript("C:\\Tools\\show.cmd", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                           hostPath("C:\\Tools") + "/args.txt'\n");
    // The code 3 differs from the -1 of argument errors and from the system errors 2 and 5, so a
    // test can tell whose code came back.
    writeScript("C:\\Tools\\exit3.cmd", "exit 3\n");
  }
  std::vector<std::string> journal() { return win::processJournal(); }

  win::ScopedRoot root;
  CollectingConsole console;
  Wini wini{0, 0, 0, true};
};

TEST_F(WiniProcesses, ArgumentErrors) {
  struct Case {
    ZUtils::ErrorCode result;
    const char* where;
    const char* message;
  };
  ZUtils::RefString output;
  // The four calls run while the array is being filled, so all results exist before the first
  // check. Null and empty file names are both covered, with the waiting flag 2 and the worker flag
  // 8.
  Case cases[] = {
      {wini.runProgram(nullptr, nullptr, 2, nullptr, nullptr, 0, nullptr, nullptr), "Wini::runProgram",
       "No file to run was supplied!"},
      {wini.runProgram("", nullptr, 8, nullptr, nullptr, 0, nullptr, nullptr), "Wini::runProgram",
       "No file to run was supplied!"},
      {wini.createProcess("", nullptr, 2, nullptr), "Wini::createProcess", "Empty command line!"},
      {wini.pipeProcess(nullptr, output, nullptr), "Wini::pipeProcess", "Empty command line!"},
  };
  for (const Case& c : cases) {
    // An ErrorCode converts to true when it holds a failure, so ASSERT_TRUE demands an error here.
    // Being an ASSERT, it also stops the test before first() is dereferenced on a result without
    // one.
    ASSERT_TRUE(c.result);
    EXPECT_EQ(c.result.code(), -1);
    EXPECT_STREQ(c.result.first()->where, c.where);
    EXPECT_STREQ(c.result.message(), c.message);
  }
}

TEST_F(WiniProcesses, ExitCodesCountOnlyWhenWaited) {
  ZUtils::ErrorCode waited =
      wini.runProgram("C:\\Tools\\exit3.cmd", nullptr, 0x02, nullptr, nullptr, 0, nullptr, nullptr);
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited.code(), 3);
  // The call went to runProgram, but first() names the function in which the error arose, here
  // createProcess.
  EXPECT_STREQ(waited.first()->where, "Wini::createProcess");
  EXPECT_STREQ(waited.message(), "Created process exit code: 3");
  // Without waiting the run succeeds at once; the program ends on its own.
  const std::string ended = hostPath("C:\\Tools") + "/ended";
  writeScript("C:\\Tools\\late3.cmd", "touch '" + ended + "'; exit 3\n");
  EXPECT_FALSE(wini.runProgram("C:\\Tools\\late3.cmd", nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr));
  // Polls at most 2000 times with 5 ms between, about 10 seconds, so that the unwaited script has
  // done its work in the folder before the test goes on.
  for (int i = 0; i < 2000 && !std::filesystem::exists(ended); ++i) win::Sleep(5);

  ZUtils::ErrorCode missing =
      wini.runProgram("C:\\Tools\\none.exe", nullptr, 2, nullptr, nullptr, 0, nullptr, nullptr);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.code(), 2);
  EXPECT_STREQ(missing.message(),
               "CreateProcess(..) failed: (2) (2) The system cannot find the file specified.");
  // The pattern matches the exit3 script used next, which does exist, so the code 5 can only come
  // from the fault. The flags 0x0A are wait plus worker, so the error also has to travel back from
  // the worker.
  win::addFault("CreateProcessW", "*exit3*", win::ERROR_ACCESS_DENIED);
  ZUtils::ErrorCode denied =
      wini.runProgram("C:\\Tools\\exit3.cmd", nullptr, 0x0A, nullptr, nullptr, 1, nullptr, nullptr);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied.code(), 5);
  EXPECT_STREQ(denied.message(), "CreateProcess(..) failed: (5) (5) Access is denied.");
}

// The first run shows the file quoted and its arguments passed on unchanged; the second adds 0x40
// to the waiting flag, 0x42 in all, and expects the bare path. The script sees "b c" as one
// argument, without the quotes.
TEST_F(WiniProcesses, TheFileIsQuotedUnlessAskedNotTo) {
  ASSERT_FALSE(
      wini.runProgram("C:\\Tools\\show.cmd", "a \"b c\"", 0x02, nullptr, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(readWindows("C:\\Tools\\args.txt"), "a\nb c\n");
  ASSERT_FALSE(wini.runProgram("C:\\Tools\\show.cmd", nullptr, 0x42, nullptr, nullptr, 0, nullptr, nullptr));
  std::vector<std::string> lines = journal();
  ASSERT_EQ(lines.size(), 2u);
  // The tabs on both sides pin the whole command line field of the journal entry, so stray text
  // before or after the command would fail the check.
  EXPECT_NE(lines[0].find("\t\"C:\\Tools\\show.cmd\" a \"b c\"\t"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\tC:\\Tools\\show.cmd\t"), std::string::npos) << lines[1];
}

TEST_F(WiniProcesses, EnvironmentBlockHoldsExactlyTheEntries) {
  const std::string out = hostPath("C:\\Tools") + "/env.txt";
  // The shell sets PWD by itself, so it is filtered out. The tools are named by full path because
  // most of the cases leave no PATH in the environment.
  writeScript("C:\\Tools\\env.cmd", "/usr/bin/env | /bin/grep -v '^PWD=' > '" + out + "'\n");
  // Gives the installer's own environment a known variable for the prepend and keep-current cases
  // to work on.
  setenv("PROSKET_OWN", "own", 1);
  const std::string ownPath = std::getenv("PATH");
  struct Case {
    uint32_t flags;
    const char* name;
    const char* value;
    std::string expected;
  } cases[] = {
      {RunProgramEnvironmentEntry::kAppend, "PATH", ";C:\\Tools", "PATH=" + ownPath + ";C:\\Tools"},
      {RunProgramEnvironmentEntry::kPrepend, "prosket_own", "pre-", "prosket_own=pre-own"},
      {RunProgramEnvironmentEntry::kKeepCurrent | RunProgramEnvironmentEntry::kAppend, "PROSKET_OWN", "x",
       "PROSKET_OWN=own"},
      {0, "NEW", "v=1", "NEW=v=1"},
      {RunProgramEnvironmentEntry::kAppend, "UNSET_HERE", "tail", "UNSET_HERE=tail"},
  };
  // Traced for the second case: prosket_own is found as PROSKET_OWN despite its case, "pre-" goes
  // before "own", and the entry's spelling is kept, giving prosket_own=pre-own. With kKeepCurrent
  // the existing value wins and "x" is dropped. Appending to an unset variable yields just the new
  // text.
  for (const Case& c : cases) {
    RunProgramExParams params;
    RunProgramEnvironmentEntry entry;
    entry.flags = c.flags;
    entry.name = c.name;
    entry.value = c.value;
    params.environment.append(entry);
    ASSERT_FALSE(wini.runProgram("C:\\Tools\\env.cmd", nullptr, 0x02, nullptr, nullptr, 0, nullptr, &params));
    // The whole file is compared, so a variable inherited beside the given entry would fail the
    // case.
    EXPECT_EQ(readHost(out), c.expected + "\n") << c.name;
  }
  // The variable belongs to the test process, not to the fixture, so it has to be removed by hand.
  unsetenv("PROSKET_OWN");
  // No entries: the program keeps the installer's environment.
  RunProgramExParams none;
  ASSERT_FALSE(wini.runProgram("C:\\Tools\\env.cmd", nullptr, 0x02, nullptr, nullptr, 0, nullptr, &none));
  EXPECT_NE(readHost(out).find("PATH=" + ownPath + "\n"), std::string::npos);
}

// Builds one redirection. Stream 1 is standard output, 2 standard error and 3 standard input; a
// destination of 0 makes the run skip the entry.
RunProgramPipeEntry pipeEntry(uint32_t stream, const char* file, uint32_t destination = 1) {
  RunProgramPipeEntry entry;
  entry.stream = stream;
  entry.destination = destination;
  entry.file = file;
  return entry;
}

TEST_F(WiniProcesses, PipeEntriesRedirectTheStreams) {
  // Reads one line of input and echoes it with the first argument, so a single output line proves
  // the input redirection, the output redirection and the extra argument together.
  writeScript("C:\\Tools\\streams.cmd", "read line; echo \"out $line $1\"; echo err >&2\n");
  std::ofstream(hostPath("C:\\") + "/in.txt") << "first\n";
  RunProgramExParams params;
  params.pipes.append(pipeEntry(1, "C:\\out1.txt"));
  params.pipes.append(pipeEntry(1, "C:\\out2.txt"));    // the first entry of a stream counts
  params.pipes.append(pipeEntry(2, "C:\\err.txt", 0));  // no destination: left out
  params.pipes.append(pipeEntry(3, "C:\\in.txt"));
  // Stream 4 is none of the three standard streams; the entry is ignored and its file must not
  // appear.
  params.pipes.append(pipeEntry(4, "C:\\four.txt"));
  params.arguments.append("extra");
  params.systemErrorMode = win::SEM_FAILCRITICALERRORS;
  params.systemErrorModeGiven = true;
  // Starts from a known mode, so that the 0 read after the run shows that the mode given in the
  // parameters does not outlast it.
  win::SetErrorMode(0);
  ASSERT_FALSE(
      wini.runProgram("C:\\Tools\\streams.cmd", nullptr, 0x02, nullptr, nullptr, 0, nullptr, &params));
  EXPECT_EQ(readWindows("C:\\out1.txt"), "out first extra\n");
  EXPECT_FALSE(std::filesystem::exists(hostPath("C:\\out2.txt")));
  EXPECT_FALSE(std::filesystem::exists(hostPath("C:\\err.txt")));
  EXPECT_FALSE(std::filesystem::exists(hostPath("C:\\four.txt")));
  EXPECT_EQ(win::GetErrorMode(), 0u);
  // The pipe files are closed again: the output can be replaced.
  EXPECT_TRUE(win::DeleteFileW(u"C:\\out1.txt"));

  // A missing input file leaves standard input alone and does not fail the run.
  RunProgramExParams missingInput;
  missingInput.pipes.append(pipeEntry(3, "C:\\missing.txt"));
  missingInput.pipes.append(pipeEntry(2, "C:\\err.txt"));
  writeScript("C:\\Tools\\err.cmd", "echo oops >&2\n");
  EXPECT_FALSE(
      wini.runProgram("C:\\Tools\\err.cmd", nullptr, 0x02, nullptr, nullptr, 0, nullptr, &missingInput));
  EXPECT_EQ(readWindows("C:\\err.txt"), "oops\n");

  // Calls FilePipe::init directly, because runProgram passes over a missing input file and its
  // error would not be visible. The slot must still hold INVALID_HANDLE_VALUE after the failure.
  win::HANDLE slot = win::INVALID_HANDLE_VALUE;
  ZUtils::ErrorCode failed = FilePipe::init(slot, "C:\\missing.txt", true);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.code(), 2);
  EXPECT_STREQ(failed.first()->where, "FilePipe::init");
  EXPECT_STREQ(failed.message(), "Failed to open file pipe");
  EXPECT_EQ(slot, win::INVALID_HANDLE_VALUE);
}

TEST_F(WiniProcesses, CaptureReadsTheOutputInTheGivenDirectory) {
  writeScript("C:\\Tools\\where.cmd", "pwd; for a in \"$@\"; do echo \"[$a]\"; done\n");
  ASSERT_TRUE(win::CreateDirectoryW(u"C:\\Work", nullptr));
  ZUtils::RefString output;
  RunProgramExParams params;
  params.arguments.append("x");
  params.arguments.append("y");
  // The argument string comes first and the entries of params follow in order, hence a, x, y in
  // the output.
  ASSERT_FALSE(wini.runProgram("C:\\Tools\\where.cmd", "a", 0x80, "C:\\Work", nullptr, 0, &output, &params));
  EXPECT_EQ(std::string(output.text()), hostPath("C:\\Work") + "\n[a]\n[x]\n[y]\n");
  EXPECT_EQ(win::currentDirectory(), "C:\\");
  // The warning is logged even though the extra arguments were passed on, as the output above
  // shows.
  EXPECT_NE(console.text.find("WARNING: Extended RunProgram params are not supported for piped programs"),
            std::string::npos);

  // A long line comes through whole.
  writeScript("C:\\Tools\\long.cmd", "printf '%05000d\\n' 7\n");
  // The format pads 7 to 5000 digits, and the newline makes 5001 characters.
  ASSERT_FALSE(wini.pipeProcess("C:\\Tools\\long.cmd", output, nullptr));
  EXPECT_EQ(std::string(output.text()).size(), 5001u);

  // With a directory given, pipeProcess first has to learn the current one, and it fails with that
  // error instead of running the program elsewhere.
  win::addFault("GetCurrentDirectoryW", "*", win::ERROR_ACCESS_DENIED);
  ZUtils::ErrorCode failed = wini.pipeProcess("C:\\Tools\\where.cmd", output, "C:\\Work");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.code(), 5);
  EXPECT_STREQ(failed.message(), "Failed to determine current directory!");
  win::addFault("_wpopen", "*", win::ERROR_FILE_NOT_FOUND);
  // No directory is given here, so the failure comes from opening the pipe.
  failed = wini.pipeProcess("C:\\Tools\\where.cmd", output, nullptr);
  ASSERT_TRUE(failed);
  EXPECT_STREQ(failed.message(), "Failed to open process pipe");
}

// Counts its calls; on the 150th progress report it lets the waiting program end.
class PollingUI : public InstallerUI {
 public:
  explicit PollingUI(std::string release) : release_(std::move(release)) {}
  void processEvents() override { ++events; }
  void setProgress(int percent) override {
    progress.push_back(percent);
    // Equality makes the release file appear once only. The temporary stream closes at the end of
    // the statement, so the file exists before the next report.
    if (progress.size() == 150) std::ofstream(release_) << "go";
  }
  int events = 0;
  std::vector<int> progress;

 private:
  std::string release_;
};

// The script runs until the release file appears, and PollingUI writes that on report 150. The run
// therefore cannot end before the count has passed 100, which makes the upper limit visible
// without relying on timing.
TEST_F(WiniProcesses, WorkerModeKeepsTheInterfaceAliveAndCountsProgress) {
  const std::string release = hostPath("C:\\Tools") + "/release";
  writeScript("C:\\Tools\\wait.cmd", "while [ ! -e '" + release + "' ]; do sleep 0.01; done\nexit 4\n");
  PollingUI ui(release);
  ZUtils::ErrorCode result =
      wini.runProgram("C:\\Tools\\wait.cmd", nullptr, 0x18, nullptr, &ui, 1, nullptr, nullptr);
  ASSERT_TRUE(result);  // the worker always waits for the end
  EXPECT_EQ(result.code(), 4);
  ASSERT_GE(ui.progress.size(), 150u);
  // Each progress report is paired with one round of event handling, so the interface keeps
  // responding throughout the wait.
  EXPECT_EQ(ui.events, int(ui.progress.size()));
  // The reports count up from 0 and stay at 100: report 99 gives 99, report 100 gives 100 and
  // report 149 still gives 100.
  for (size_t i = 0; i < ui.progress.size(); ++i) ASSERT_EQ(ui.progress[i], std::min<int>(int(i), 100)) << i;
  // The run in worker mode leaves the thread manager in place.
  EXPECT_NE(wini.threadManager, nullptr);

  // Without the progress flag and with no interface the run still completes.
  EXPECT_FALSE(wini.runProgram("C:\\Tools\\show.cmd", "w", 0x08, nullptr, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(readWindows("C:\\Tools\\args.txt"), "w\n");
}

// With flag 0x01 the file is opened through the shell, so an address that is no program succeeds.
// A missing file gives the system's code 2 with a ShellExecute message.
TEST_F(WiniProcesses, ShellModeOpensTheFile) {
  EXPECT_FALSE(
      wini.runProgram("https://example.org/", "ignored", 0x01, nullptr, nullptr, 0, nullptr, nullptr));
  ZUtils::ErrorCode failed =
      wini.runProgram("C:\\missing.txt", nullptr, 0x01, nullptr, nullptr, 0, nullptr, nullptr);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.code(), 2);
  EXPECT_STREQ(failed.message(),
               "Could not start ShellExecute: (2) (2) The system cannot find the file specified.");
}

TEST_F(WiniProcesses, RunningProgramSearchWithNormalisedFolders) {
  // The second argument tells whether the program stops when asked to; false keeps it running
  // until it is terminated.
  const win::DWORD app = win::addRunningProgram("c:\\program files\\app\\app.exe", false);
  EXPECT_TRUE(wini.isAppRunning("APP.EXE", nullptr));
  EXPECT_TRUE(wini.isAppRunning("app.exe", "C:/Program Files//App"));
  EXPECT_FALSE(wini.isAppRunning("app.exe", "C:\\Other"));
  // Both paths are logged in their compared form, lower case with single backslashes, which also
  // explains why "C:/Program Files//App" matched above.
  EXPECT_NE(
      console.text.find("App \"app.exe\" running in separate dir: \"c:\\program files\\app\\app.exe\" - "
                        "searched: \"c:\\other\""),
      std::string::npos)
      << console.text;
  EXPECT_FALSE(wini.isAppRunning("other.exe", nullptr));
  EXPECT_FALSE(wini.isAppRunning(nullptr, nullptr));

  // With a folder given, the search needs the full path of the running program. When that cannot
  // be read, the program counts as not running and an error is logged.
  win::addFault("GetModuleFileNameExW", "*", win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(wini.isAppRunning("app.exe", "C:\\Program Files\\App"));
  EXPECT_NE(
      console.text.find("ERROR: Wini::isAppRunning(..) could not obtain the full file name of the running "
                        "module: \"app.exe\""),
      std::string::npos);
  // Without a folder the full name is not needed, and termination does not need it either.
  EXPECT_TRUE(wini.isAppRunning("app.exe", nullptr));
  EXPECT_TRUE(wini.terminateApp("app.exe", false, "C:\\Program Files\\App"));
  EXPECT_TRUE(win::runningPrograms().empty());
  (void)app;

  // The privilege is enabled for the search and disabled after it.
  std::vector<std::string> tokens;
  // Keeps the last tab-separated field, the new state, of each journal line about the debug
  // privilege.
  for (const std::string& line : journal())
    if (line.rfind("TOKEN\tAdjustTokenPrivileges\tSeDebugPrivilege", 0) == 0)
      tokens.push_back(line.substr(line.rfind('\t') + 1));
  // At least two enable and disable pairs are expected. The check also protects the indexing from
  // the end that follows.
  ASSERT_GE(tokens.size(), 4u);
  EXPECT_EQ(tokens[tokens.size() - 2], "enabled");
  EXPECT_EQ(tokens.back(), "disabled");
}

// Two programs share the name app.exe in different folders, and only the one in the given folder
// may be touched. With the second argument true, terminateApp starts the program's own file with
// -stop and terminates what is still running after that.
TEST_F(WiniProcesses, TerminationAsksToStopFirst) {
  writeScript("C:\\App\\app.exe", "printf '%s\\n' \"$@\" > '" + hostPath("C:\\App") + "/request.txt'\n");
  win::addRunningProgram("C:\\Other\\app.exe", false);
  const win::DWORD stubborn = win::addRunningProgram("C:\\App\\app.exe", false);
  EXPECT_FALSE(wini.terminateApp("app.exe", false, "C:\\Nowhere"));
  EXPECT_TRUE(wini.terminateApp("app.exe", true, "C:\\App"));
  EXPECT_EQ(readWindows("C:\\App\\request.txt"), "-stop\n");
  std::vector<std::string> lines;
  // Leaves out the privilege lines, so that just the start of the request and the termination
  // remain, in that order.
  for (const std::string& line : journal())
    if (line.rfind("TOKEN", 0) != 0) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("START\tC:\\App\\app.exe\t\"C:\\App\\app.exe\" -stop\t", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "TERMINATE\tC:\\App\\app.exe\t0");
  ASSERT_EQ(win::runningPrograms().size(), 1u);
  // The survivor must be the program in C:\Other.
  EXPECT_NE(win::runningPrograms()[0].pid, stubborn);

  // A program that stops on request is gone before it could be terminated.
  win::addRunningProgram("C:\\App\\app.exe", true);
  // False here means that nothing was left to terminate, although the program is gone; the one
  // entry remaining is again that of C:\Other.
  EXPECT_FALSE(wini.terminateApp("app.exe", true, "C:\\App"));
  EXPECT_EQ(win::runningPrograms().size(), 1u);
}

TEST_F(WiniProcesses, TerminationListsEveryProcessTheSearchOnlyTheFirst2048) {
  std::string table;
  // Writes 2100 rows with process ids 10000 to 12099. The wanted program is row 2099 counted from
  // 0, beyond the 2048 that the search looks at but within reach of termination.
  for (int i = 0; i < 2100; ++i)
    table += std::to_string(10000 + i) + "\t0\tC:\\Apps\\" + (i == 2099 ? "last.exe" : "filler.exe") + "\n";
  std::ofstream(win::rootFile(win::kRunningProgramsFile)) << table;
  EXPECT_FALSE(wini.isAppRunning("last.exe", nullptr));
  EXPECT_TRUE(wini.terminateApp("last.exe", false, nullptr));
}

TEST_F(WiniProcesses, TokenPrivilege) {
  win::HANDLE token = nullptr;
  ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY,
                                    &token));
  EXPECT_TRUE(setTokenPrivilege(token, "SeDebugPrivilege", true));
  EXPECT_TRUE(setTokenPrivilege(token, "SeDebugPrivilege", false));
  EXPECT_FALSE(setTokenPrivilege(token, "SeNoSuchPrivilege", true));
  // Windows lets AdjustTokenPrivileges succeed and reports a privilege the token lacks only
  // through this last error, so setTokenPrivilege has to check for it as well.
  win::addFault("AdjustTokenPrivileges", "SeShutdown*", win::ERROR_NOT_ALL_ASSIGNED);
  EXPECT_FALSE(setTokenPrivilege(token, "SeShutdownPrivilege", true));
  win::CloseHandle(token);
  const std::vector<std::string> lines = journal();
  // The unknown privilege and the faulted one leave no journal line; just the two successful
  // changes are recorded.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "TOKEN\tAdjustTokenPrivileges\tSeDebugPrivilege\tenabled");
  EXPECT_EQ(lines[1], "TOKEN\tAdjustTokenPrivileges\tSeDebugPrivilege\tdisabled");
}

}  // namespace
