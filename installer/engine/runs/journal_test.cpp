// The run's journal against a full disk and a kill: whatever byte the disk fills at,
// the run either succeeds (and uninstalls without a trace) or undoes itself at once;
// a run killed anywhere (files, system actions, a program it waits for) is undone by
// the next run, whose uninstallation then leaves the machine as it was. A log in the
// form earlier builds wrote still uninstalls.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "engine/payload_test_support.h"
#include "run_support.h"
#include "system/zutils/write_budget.h"

namespace {

using run_test::KeptLog;
using run_test::putFile;
using run_test::putValue;
using run_test::RecordingUI;

constexpr const char* kLog = "C:\\Program Files\\RoundTrip\\uninstall\\install.log";
constexpr const char* kEnvironment = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Files (one over a planted file it backs up), then INI, environment and registry
// changes over planted state, and a program the run waits for.
std::string description(const std::string& program = "") {
  return std::string(run_test::kHead) +
         "<FN Dest='[ROOT]' Alias='a.txt'>a.txt</FN><FN Dest='[ROOT]\\bin' Alias='b.txt'>b.txt</FN>"
         "<FN Dest='C:\\Shared' Alias='c.txt' BackupExisting='1'>c.txt</FN><FN Dest='[ROOT]\\bin' "
         "Alias='d.txt'>d.txt</FN></FileSet>"
         "<IniFiles><Add FileName='C:\\Shared\\shared.ini' Section='Vendor' Key='key'>ours</Add></IniFiles>"
         "<Environment><Append VarName='RT_NEW'>[ROOT]</Append><Replace VarName='RT_OLD'>new</Replace></Environment>"
         "<AdditionalInstall><Registry><AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Planted' "
         "Value='Shared'>ours</AddValue></Registry>" +
         program + "</AdditionalInstall></RirevEzoraInstallation>";
}

std::vector<mkpayload::Entry> archive() {
  return {payload_test::bytes("a.txt", std::string(3000, 'a')), payload_test::bytes("b.txt", "b"),
          payload_test::bytes("c.txt", "new c, longer than the old"), payload_test::bytes("d.txt", std::string(2000, 'd'))};
}

void plant() {
  putFile("C:\\Shared\\c.txt", "old c");
  putFile("C:\\Shared\\shared.ini", "[Vendor]\r\nkey=old\r\nother=1\r\n");
  putValue(win::HKEY_LOCAL_MACHINE, "Software\\Planted", "Shared", win::REG_SZ, "theirs");
  putValue(win::HKEY_LOCAL_MACHINE, kEnvironment, "RT_OLD", win::REG_SZ, "old");
}

// One run of the product in this process, its writes from the run on limited to the
// budget when one is given; its result.
int install(const mkpayload::Layout& layout, KeptLog& log, int64_t budget = -1,
            ZUtils::WriteBudgetEnd end = ZUtils::WriteBudgetEnd::kDiskFull) {
  RecordingUI ui;
  Wini wini(0, 0, 0, true);
  if (run_test::startInstaller(wini, log, layout, &ui) != 0) return -100;
  ZUtils::setWriteBudget(budget, end);
  const int result = wini.runInstallation(&ui);
  ZUtils::setWriteBudget(-1);
  wini.closeLogs();
  return result;
}

struct Machine {
  win::ScopedRoot root;
  mkpayload::Layout layout;
  std::string before;
  explicit Machine(const std::string& xml) {
    EXPECT_TRUE(winsim::initRoot(root.path()));
    run_test::writeSetup(root, xml, archive(), layout);
    plant();
    before = winsim::stateDump(root.path());
  }
};

// The bytes a whole run writes through the installer's files.
int64_t bytesOfARun() {
  Machine machine(description());
  KeptLog log;
  RecordingUI ui;
  Wini wini(0, 0, 0, true);
  EXPECT_EQ(run_test::startInstaller(wini, log, machine.layout, &ui), 0);
  ZUtils::setWriteBudget(int64_t{1} << 40);
  EXPECT_EQ(wini.runInstallation(&ui), 0) << ::testing::PrintToString(log.lines);
  const int64_t used = (int64_t{1} << 40) - ZUtils::writeBudgetLeft();
  ZUtils::setWriteBudget(-1);
  wini.closeLogs();
  return used;
}

TEST(Journal, AFullDiskAtAnyByteLeavesSuccessOrTheMachineAsItWas) {
  const int64_t total = bytesOfARun();
  ASSERT_GT(total, 5000);
  int failures = 0;
  for (int64_t budget = 0; budget <= total; budget += std::max<int64_t>(1, total / 60)) {
    SCOPED_TRACE("disk full after " + std::to_string(budget) + " bytes");
    Machine machine(description());
    KeptLog log;
    const int result = install(machine.layout, log, budget);
    if (result == 0) {
      EXPECT_EQ(run_test::uninstall(kLog, log, nullptr), 0) << ::testing::PrintToString(log.lines);
    } else {
      ++failures;
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(log.has("ERROR: The action log could not record the installation; undoing what it holds"))
          << ::testing::PrintToString(log.lines);
    }
    EXPECT_EQ(run_test::added(machine.before, winsim::stateDump(machine.root.path())), std::vector<std::string>{})
        << ::testing::PrintToString(log.lines);
    EXPECT_EQ(run_test::added(winsim::stateDump(machine.root.path()), machine.before),
              std::vector<std::string>{});
  }
  EXPECT_GT(failures, 40);
}

// The run is killed (SIGKILL, in a child process) once it has written so many bytes,
// or by the program it waits for; the next run undoes it and installs, and the
// uninstallation leaves the machine as it was.
TEST(Journal, AKilledRunIsUndoneByTheNextRun) {
  const int64_t total = bytesOfARun();
  struct Case {
    std::string label;
    int64_t killAfter;  // -1: the program kills the installer
  };
  std::vector<Case> cases = {{"before the first file", 600},
                             {"among the files", total / 2},
                             {"in the system actions", total - 120},
                             {"in the program run", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string program =
        c.killAfter < 0 ? "<RunProgramEx Wait='1'><FileName>C:\\Tools\\kill.cmd</FileName></RunProgramEx>" : "";
    Machine machine(description(program));
    putFile("C:\\Tools\\kill.cmd", "#!/bin/sh\nkill -KILL $PPID\nsleep 5\n");
    machine.before = winsim::stateDump(machine.root.path());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KeptLog log;
      install(machine.layout, log, c.killAfter, ZUtils::WriteBudgetEnd::kKill);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    putFile("C:\\Tools\\kill.cmd", "#!/bin/sh\nexit 0\n");  // the second run's program lets it live
    EXPECT_TRUE(ZUtils::fileExists(Installer::unfinishedMarkerOf(kLog).c_str()));
    KeptLog log;
    ASSERT_EQ(install(machine.layout, log), 0) << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(log.has("WARNING: An earlier run of this installation did not finish; undoing what its action log "
                        "records"))
        << ::testing::PrintToString(log.lines);
    EXPECT_FALSE(ZUtils::fileExists(Installer::unfinishedMarkerOf(kLog).c_str()));
    EXPECT_EQ(run_test::uninstall(kLog, log, nullptr), 0) << ::testing::PrintToString(log.lines);
    putFile("C:\\Tools\\kill.cmd", "#!/bin/sh\nkill -KILL $PPID\nsleep 5\n");
    std::string after = winsim::stateDump(machine.root.path());
    EXPECT_EQ(run_test::added(machine.before, after), std::vector<std::string>{});
    EXPECT_EQ(run_test::added(after, machine.before), std::vector<std::string>{});
  }
}

// A log of the form earlier builds wrote (REGVAL without the value before it, ENV ADD
// for an append that made the variable) uninstalls as it always did.
TEST(Journal, ALogOfTheEarlierFormStillUninstalls) {
  Machine machine(description());
  KeptLog log;
  ASSERT_EQ(install(machine.layout, log), 0) << ::testing::PrintToString(log.lines);
  FILE* file = ZUtils::fopenUtf8(kLog, "rb");
  ASSERT_NE(file, nullptr);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  // Back to the earlier record forms.
  const std::string priorRecord = "\tShared\tPRIOR\t1\t";
  size_t at = text.find(priorRecord);
  ASSERT_NE(at, std::string::npos) << text;
  text.erase(at + 7, text.find('\r', at) - at - 7);
  at = text.find("ENV\tCREATE\tRT_NEW");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 17, "ENV\tADD\tRT_NEW\tC:\\Program Files\\RoundTrip");
  file = ZUtils::fopenUtf8(kLog, "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  EXPECT_EQ(run_test::uninstall(kLog, log, nullptr), 0) << ::testing::PrintToString(log.lines);
  // As those records always meant: the value goes, the variable stays emptied.
  const std::string after = winsim::stateDump(machine.root.path());
  EXPECT_EQ(run_test::added(machine.before, after),
            std::vector<std::string>{"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment\tRT_NEW\t"
                                     "type=1\t\"\""});
  EXPECT_EQ(run_test::added(after, machine.before),
            std::vector<std::string>{"HKLM\\Software\\Planted\tShared\ttype=1\t\"theirs\""});
}

}  // namespace
