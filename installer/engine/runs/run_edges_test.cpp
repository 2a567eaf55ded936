// The installation run's edges: its progress, a failure of one step only, a user
// interface that ignores errors, and a payload file whose program is running.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/path_list.h"
#include "engine/payload_test_support.h"
#include "run_support.h"
#include "win/fault.h"
#include "win/process_table.h"

namespace {

using run_test::KeptLog;
using run_test::putFile;
using run_test::RecordingUI;

struct Outcome {
  int result = 0;
  std::string installError;
  KeptLog log;
  RecordingUI ui;
  PathList errors;
};

// Installs a product of the file entries and the further elements into the current
// root, with an error list.
void install(Outcome& run, const std::string& files, const std::string& actions,
             const std::vector<mkpayload::Entry>& archive, bool ignoreErrors = false) {
  mkpayload::Layout layout;
  std::string xml = std::string(run_test::kHead) + files + "</FileSet>" +
                    "<InstallerControlVariables><InstallError>FAILED</InstallError></InstallerControlVariables>" +
                    actions + "</RirevEzoraInstallation>";
  mkpayload::PayloadContents contents;
  run.ui.ignore = ignoreErrors;
  Wini wini(0, 0, 0, true);
  wini.setErrorList(&run.errors);
  std::string error;
  contents.description.push_back(payload_test::bytes("install.xml", xml));
  contents.archive.push_back(payload_test::bytes("uninstall.xml", xml, "uninstall.xml"));
  for (const mkpayload::Entry& e : archive) contents.archive.push_back(e);
  contents.solidStripes = 2;
  ASSERT_TRUE(mkpayload::writePayload(contents, win::rootPath() + "/drive_c/setup.exe", layout, error)) << error;
  ASSERT_EQ(run_test::startInstaller(wini, run.log, layout, &run.ui), 0) << ::testing::PrintToString(run.log.lines);
  run.result = wini.runInstallation(&run.ui);
  char value[16] = "";
  wini.variables.getVariable("FAILED", value, sizeof value);
  run.installError = value;
  wini.closeLogs();
  wini.setErrorList(nullptr);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Over 100 entries the progress after entry i is i percent, rounded up, and the
// run ends at 100.
TEST(RunEdges, ProgressCountsEveryEntry) {
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  std::string files;
  std::vector<mkpayload::Entry> archive;
  for (int i = 1; i < 100; ++i) {  // the description's own entry is the first
    std::string name = "f" + std::to_string(i) + ".txt";
    files += "<FN Dest='[ROOT]\\data' Alias='" + name + "'>" + name + "</FN>";
    archive.push_back(payload_test::bytes(name, name));
  }
  Outcome run;
  install(run, files, "", archive);
  EXPECT_EQ(run.result, 0) << ::testing::PrintToString(run.log.lines);
  ASSERT_GE(run.ui.progress.size(), 101u);
  for (int i : {0, 1, 99}) EXPECT_EQ(run.ui.progress[i], i);
  EXPECT_EQ(run.ui.progress.back(), 100);
}

// Only the firewall step fails: the run fails, names the step, and lists it; a user
// interface that ignores errors gets neither the variable nor the list.
TEST(RunEdges, AFailedStepAndAnInterfaceThatIgnoresErrors) {
  const std::string firewall =
      "<Firewall><Application Target='[ROOT]\\app.exe'>Round Trip</Application></Firewall>";
  for (bool ignore : {false, true}) {
    win::ScopedRoot root;
    ASSERT_TRUE(winsim::initRoot(root.path()));
    win::addFault("INetFwAuthorizedApplications::Add", "*", 5);
    Outcome run;
    install(run, "<FN Dest='[ROOT]' Alias='app.exe'>app.exe</FN>", firewall, {payload_test::bytes("app.exe", "MZ")},
            ignore);
    EXPECT_EQ(run.result, -1) << ignore;
    EXPECT_EQ(run.log.has("error=0, additionalErrors=16"), true) << ::testing::PrintToString(run.log.lines);
    EXPECT_EQ(run.log.has("ERROR: Encountered an error during Updating Firewall"), !ignore);
    EXPECT_EQ(run.log.has("There were errors but UI was set to ignore errors"), ignore);
    EXPECT_EQ(run.installError, ignore ? "" : "1");
    EXPECT_EQ(contains(run.ui.details, "Encountered errors during installation:"), !ignore);
    EXPECT_EQ(contains(run.ui.details, "Error during: Updating Firewall"), !ignore);
  }
}

// A payload file that a running program holds: that program is stopped and the file
// written; a program of the same name started from another folder keeps running.
TEST(RunEdges, ALockedExecutableIsReleased) {
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  putFile("C:\\Program Files\\RoundTrip\\app.exe", "MZ old");
  putFile("C:\\Other\\app.exe", "MZ other");
  win::addRunningProgram("C:\\Program Files\\RoundTrip\\app.exe", false);
  const win::DWORD other = win::addRunningProgram("C:\\Other\\app.exe", false);
  Outcome run;
  install(run, "<FN Dest='[ROOT]' Alias='app.exe'>app.exe</FN>", "", {payload_test::bytes("app.exe", "MZ new")});
  EXPECT_EQ(run.result, 0) << ::testing::PrintToString(run.log.lines);
  EXPECT_TRUE(contains(run.ui.details, "Overwrite C:\\Program Files\\RoundTrip\\app.exe"));
  const std::vector<win::RunningProgram> running = win::runningPrograms();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].pid, other);
  FILE* f = ZUtils::fopenUtf8("C:\\Program Files\\RoundTrip\\app.exe", "rb");
  ASSERT_NE(f, nullptr);
  char text[16] = "";
  text[std::fread(text, 1, sizeof text - 1, f)] = 0;
  std::fclose(f);
  EXPECT_STREQ(text, "MZ new");
}

}  // namespace
