// A run that fails part way returns -1, sets InstallError, and its revert leaves the
// machine as it found it: the files written before the failure go, a file backed up
// before it was overwritten comes back, the registry values already set go.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/payload_test_support.h"
#include "run_support.h"
#include "win/error.h"
#include "win/fault.h"

namespace {

using run_test::KeptLog;
using run_test::putFile;
using run_test::RecordingUI;

struct Fault {
  const char* name;
  const char* operation;  // injected into the simulated Windows, or null
  const char* pattern;
  unsigned error;
  std::string additional;  // the AdditionalInstall element's children
  std::string steps;       // further elements of the description
  const char* detail;      // a detail line the run must show, or null
  // The shared cleanup log as other products left it, or null for none.
  const char* cleanupLog = nullptr;
};

constexpr const char* kCleanupLog = "C:\\Program Files\\Common Files\\RirevEzora\\zubra_installs_cleanup.log";

void PrintTo(const Fault& row, std::ostream* out) { *out << row.name; }

// Three files, the last overwriting a file it backs up, then two registry values
// and the additional installation of the row.
std::string description(const Fault& row) {
  std::string xml = std::string(run_test::kHead) +
                    "<FN Dest='[ROOT]' Alias='a.txt'>a.txt</FN><FN Dest='[ROOT]\\bin' Alias='b.txt'>b.txt</FN>"
                    "<FN Dest='C:\\Shared' Alias='c.txt' BackupExisting='1'>c.txt</FN></FileSet>"
                    "<InstallerControlVariables><InstallError>FAILED</InstallError></InstallerControlVariables>"
                    "<AdditionalInstall><Registry><AddValue Place='HKEY_CURRENT_USER' Path='Software\\Zubra\\Ok' "
                    "Value='A'>1</AddValue><AddValue Place='HKEY_CURRENT_USER' Path='Software\\Zubra\\Locked' "
                    "Value='B'>2</AddValue></Registry>" +
                    row.additional + "</AdditionalInstall>" + row.steps + "</RirevEzoraInstallation>";
  return xml;
}

class FaultRollback : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultRollback, AFailedRunIsRevertedWithoutATrace) {
  const Fault& row = GetParam();
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  mkpayload::Layout layout;
  run_test::writeSetup(root, description(row),
                       {payload_test::bytes("a.txt", "a"), payload_test::bytes("b.txt", "b"),
                        payload_test::bytes("c.txt", "new c")},
                       layout);
  putFile("C:\\Shared\\c.txt", "old c");
  putFile("C:\\Tools\\killed.cmd", "#!/bin/sh\nkill -KILL $$\n");
  if (row.cleanupLog) putFile(kCleanupLog, row.cleanupLog);
  const std::string before = winsim::stateDump(root.path());
  if (row.operation) win::addFault(row.operation, row.pattern, row.error);

  KeptLog log;
  RecordingUI ui;
  Wini wini(0, 0, 0, true);
  ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0) << ::testing::PrintToString(log.lines);
  EXPECT_EQ(wini.runInstallation(&ui), -1) << ::testing::PrintToString(log.lines);
  char value[16] = "";
  wini.variables.getVariable("FAILED", value, sizeof value);
  EXPECT_STREQ(value, "1");
  if (row.detail) {
    EXPECT_NE(std::find(ui.details.begin(), ui.details.end(), row.detail), ui.details.end())
        << ::testing::PrintToString(ui.details);
  }
  EXPECT_EQ(wini.revertInstallation(&ui), 0) << ::testing::PrintToString(ui.details);
  wini.closeLogs();
  std::remove((root.path() + "/" + win::kFaultsFile).c_str());
  EXPECT_EQ(winsim::stateDump(root.path()), before) << ::testing::PrintToString(log.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultRollback,
    ::testing::Values(
        Fault{"MiddleFileDiskFull", "WriteFile", "*\\bin\\b.txt", win::ERROR_DISK_FULL, "", "",
              "FAILED to Create C:\\Program Files\\RoundTrip\\bin\\b.txt"},
        Fault{"DestinationRefusesAccess", "CreateFileW", "*\\bin\\b.txt", win::ERROR_ACCESS_DENIED, "", "",
              "FAILED to Create C:\\Program Files\\RoundTrip\\bin\\b.txt"},
        // A registry action of an installation tag reports its failure only in the log;
        // the environment step's failure fails the run.
        Fault{"RegistryKeyRefusesAccess", "RegSetValue", "*\\Environment\\RT_HOME", win::ERROR_ACCESS_DENIED, "",
              "<Environment><Replace VarName='RT_HOME'>[ROOT]</Replace></Environment>", nullptr},
        Fault{"AdditionalProgramKilled", nullptr, "", 0,
              "<RunProgramEx Wait='1'><FileName>C:\\Tools\\killed.cmd</FileName></RunProgramEx>", "", nullptr},
        // The run merges its items into the shared cleanup log; the revert gives it back
        // the other products' text, byte for byte.
        Fault{"CleanupLogOfOtherProducts", "WriteFile", "*\\bin\\b.txt", win::ERROR_DISK_FULL, "",
              "<Installation><Cleanup><Add><Dir>[ROOT]\\cache</Dir></Add></Cleanup></Installation>", nullptr,
              "DIR\tC:\\Other\\cache\nFILE\tC:\\Other\\x.txt\n"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// A program that reports a failure through its exit code leaves the run successful:
// only a program that was killed before it could finish fails it.
TEST(AdditionalPrograms, OnlyAKilledProgramFailsTheRun) {
  struct Case {
    const char* script;
    int result;
  } cases[] = {{"exit 3\n", 0}, {"kill -KILL $$\n", -1}};
  for (const Case& c : cases) {
    win::ScopedRoot root;
    ASSERT_TRUE(winsim::initRoot(root.path()));
    mkpayload::Layout layout;
    run_test::writeSetup(root,
                         std::string(run_test::kHead) +
                             "</FileSet><AdditionalInstall><RunProgramEx Wait='1'><FileName>C:\\Tools\\step.cmd"
                             "</FileName></RunProgramEx></AdditionalInstall></RirevEzoraInstallation>",
                         {}, layout);
    putFile("C:\\Tools\\step.cmd", std::string("#!/bin/sh\n") + c.script);
    KeptLog log;
    RecordingUI ui;
    Wini wini(0, 0, 0, true);
    ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0);
    EXPECT_EQ(wini.runInstallation(&ui), c.result) << c.script << ::testing::PrintToString(log.lines);
    EXPECT_EQ(log.has("ERROR: The program was killed"), c.result != 0) << c.script;
    wini.closeLogs();
  }
}

}  // namespace
