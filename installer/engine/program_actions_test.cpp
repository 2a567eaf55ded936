/*
 * Checks how program tags are read, started and logged, and what the post-install step leaves
 * behind. Descriptions are parsed from small XML strings and run against a ProgramRecorder, an
 * installer that keeps the start calls it receives and can be told to fail with a given code. Log
 * lines and UI details go to recording sinks, so the tests compare exact text. File results are
 * checked under a scoped root that the fixture sets up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "system/files/file_utils.h"
#include "system/zutils/paths.h"
#include "win/root.h"

namespace {

using engine_test::ProgramRecorder;
using engine_test::RecordingConsole;
using engine_test::RecordingUI;

// Member order matters: the installer is given the address of log, and being declared last it is
// destroyed first, while log and root still exist.
class ProgramActions : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ensureRoot();
    installer.setLogger(&log, 0);
    // The variables must be initialised before DIR is set; the descriptions below refer to it as
    // [DIR].
    ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &log).ok());
    installer.variables.setVariable("DIR", "C:\\Tools");
  }
  // Supplies the root element, so bodies start one level below it. A failed assertion here leaves
  // only this helper, not the calling test.
  void describe(const std::string& body) {
    ASSERT_EQ(
        engine_test::describe(installer, "<RirevEzoraInstallation>" + body + "</RirevEzoraInstallation>"),
        "");
  }
  int32_t element(const char* name) { return installer.description.findNextByName(name, -1); }

  win::ScopedRoot root;
  RecordingConsole log;
  RecordingUI ui;
  ProgramRecorder installer;
};

// Covers the two defaults (null and empty give 1, an unknown word 0), letter case, empty words and
// the precedence of "None".
TEST(LogTargets, WordsToBits) {
  struct Case {
    const char* text;
    int bits;
  } cases[] = {{nullptr, 1},   {"", 1},      {"Cleanup;Uninstall", 3}, {"Uninstall;None;Cleanup", 0},
               {"cleanup", 2}, {"Other", 0}, {";;Uninstall;", 1}};
  for (const Case& c : cases) EXPECT_EQ(parseLogTargets(c.text), c.bits) << (c.text ? c.text : "null");
}

// One tag mixes valid and broken children, to show that a broken child costs a warning and nothing
// else. Each expected count below is what remains after the bad ones are dropped.
TEST_F(ProgramActions, ExtendedParametersFromTheChildren) {
  describe(
      "<RunProgramEx><FileName>[DIR]//setup.exe</FileName><Argument>/q</Argument><Argument></Argument>"
      "<Argument>[NOPE]</Argument><Argument Condition='1 == 0'>skipped</Argument>"
      "<Environment Name='PATH' Flags='KeepCurrent;Prepend'>[DIR]</Environment>"
      "<Environment Name='ONLY' Flags='KeepCurrent'/>"
      "<Environment Name='EMPTY'/><Environment>value</Environment>"
      "<Pipe Type='stdout'>C:\\logs\\..\\out.txt</Pipe><Pipe Type='STDERR' Dest='void'/>"
      "<Pipe Type='stdin'/><Pipe Type='stdlog'>x</Pipe><Pipe Type='stdout' Dest='printer'>x</Pipe>"
      "<Pipe Type='stdout'>..\\escape.txt</Pipe><Pipe/>"
      "<SystemErrorHandling>8003</SystemErrorHandling><SystemErrorHandling>80g3</SystemErrorHandling>"
      "<SystemErrorHandling/><Extra/></RunProgramEx>");
  RunProgramExParams params;
  ZUtils::RefString path;
  ASSERT_TRUE(installer.readRunProgramEx(params, path, element("RunProgramEx")).ok());
  // The doubled forward slash collapses into one backslash.
  EXPECT_STREQ(path.text(), "C:\\Tools\\setup.exe");
  // Four Argument tags give three entries: the one whose condition is false is skipped, while the
  // empty one is kept as "".
  ASSERT_EQ(params.arguments.count(), 3);
  EXPECT_STREQ(params.arguments[0].text(), "/q");
  EXPECT_STREQ(params.arguments[1].text(), "");
  EXPECT_STREQ(params.arguments[2].text(), "[NOPE]");  // undefined references stay
  // PATH and ONLY remain. EMPTY has neither a value nor KeepCurrent, and the last tag has no name.
  ASSERT_EQ(params.environment.count(), 2);
  EXPECT_EQ(params.environment[0].flags,
            RunProgramEnvironmentEntry::kKeepCurrent | RunProgramEnvironmentEntry::kPrepend);
  EXPECT_STREQ(params.environment[0].value.text(), "C:\\Tools");
  EXPECT_STREQ(params.environment[1].name.text(), "ONLY");
  // Two of the seven Pipe tags are usable; the other five each match one Pipe warning in the list
  // below.
  ASSERT_EQ(params.pipes.count(), 2);
  EXPECT_EQ(params.pipes[0].stream, RunProgramPipeEntry::kStandardOutput);
  EXPECT_EQ(params.pipes[0].destination, RunProgramPipeEntry::kDestinationFile);
  EXPECT_STREQ(params.pipes[0].file.text(), "C:\\out.txt");
  // The type was written in capitals, and the pipe needs no file name because its destination is
  // void.
  EXPECT_EQ(params.pipes[1].stream, RunProgramPipeEntry::kStandardError);
  EXPECT_EQ(params.pipes[1].destination, RunProgramPipeEntry::kDestinationNone);
  EXPECT_TRUE(params.systemErrorModeGiven);
  // The two malformed tags that follow the valid one do not disturb the stored mode.
  EXPECT_EQ(params.systemErrorMode, 0x8003u);
  // Each message must occur exactly once, so a repeated warning fails as well as a missing one.
  for (const char* line :
       {"WARNING: [RunProgramEx] [Environment] -1: Environment variable tag is missing a value",
        "WARNING: [RunProgramEx] [Environment] -1: Could not expand environment variable name: <unknown>",
        "WARNING: [RunProgramEx] [Pipe] -1: Invalid or no pipe destination file name provided",
        "WARNING: [RunProgramEx] [Pipe] -1: Unknown pipe type stdlog",
        "WARNING: [RunProgramEx] [Pipe] -1: Specified pipe destination is not supported: printer",
        "WARNING: [RunProgramEx] [Pipe] -1: Unsafe path \"..\\escape.txt\": not a drive or network path",
        "WARNING: [RunProgramEx] [Pipe] -1: Pipes require \"Type\" attribute",
        "WARNING: SystemErrorHandling data must be a number",
        "WARNING: SystemErrorHandling requires node data",
        "WARNING: Unrecognized child tag in RunProgramEx encountered (Extra)"})
    EXPECT_EQ(log.count(line), 1) << line;
}

// Arguments stand on both sides of the bad FileName to show where the reading stops.
TEST_F(ProgramActions, AnUndefinedFileNameEndsTheReading) {
  describe(
      "<RunProgramEx><Argument>first</Argument><FileName>[NOPE]\\x.exe</FileName><Argument>never</Argument>"
      "</RunProgramEx>");
  RunProgramExParams params;
  ZUtils::RefString path;
  ZUtils::ErrorCode e = installer.readRunProgramEx(params, path, element("RunProgramEx"));
  EXPECT_EQ(e.code(), -3);
  EXPECT_STREQ(e.message(), "Could not expand the FileName tag data (missing variables?)");
  // The argument before the failure stays in params; the one after it was never reached.
  EXPECT_EQ(params.arguments.count(), 1);
  // Indexes on either side of the valid range are refused before any tag is looked up.
  EXPECT_EQ(installer.readRunProgramEx(params, path, -1).code(), -1);
  EXPECT_EQ(installer.readRunProgramEx(params, path, 9999).code(), -1);
}

// Four starts cover the full and the short log form, each for success and for failure.
TEST_F(ProgramActions, StartedProgramsAreLogged) {
  RunProgramExParams params;
  params.arguments.append(ZUtils::RefString("-a"));
  params.arguments.append(ZUtils::RefString("-b"));
  ProgramRecord program{"C:\\setup.exe", "/q", "C:\\", 2};
  EXPECT_TRUE(installer.startProgram(program, &params, &ui, 50, "RunProgramEx", false).ok());
  ASSERT_EQ(installer.calls.size(), 1u);
  EXPECT_EQ(installer.calls[0].flags, 2);
  EXPECT_EQ(installer.calls[0].pollMs, 50);
  EXPECT_EQ(installer.calls[0].extra, (std::vector<std::string>{"-a", "-b"}));
  // From here the recorder reports code 2 for each start, until failWith is set back to 0.
  installer.failWith = 2;
  // Null arguments must leave no trailing space after the file name in the log.
  ProgramRecord bare{"C:\\gone.exe", nullptr, nullptr, 0};
  EXPECT_EQ(installer.startProgram(bare, nullptr, nullptr, 0, "RunProgram", false).code(), 2);
  EXPECT_EQ(installer.startProgram(bare, nullptr, nullptr, 0, "RunProgram", true).code(), 2);
  installer.failWith = 0;
  EXPECT_TRUE(installer.startProgram(bare, nullptr, nullptr, 0, "RunProgram", true).ok());
  // Comparing the whole list also proves the order and that nothing else was logged.
  EXPECT_EQ(
      log.lines,
      (std::vector<std::string>{
          "RunProgramEx was started: (0) \"C:\\setup.exe /q -a -b\"",
          "ERROR: RunProgram was NOT started: (2 | [Wini::runProgram] 2: Could not start) \"C:\\gone.exe\"",
          "ERROR: RunProgram was NOT started: (2)",
          "RunProgram was started: (0)",
      }));
}

TEST_F(ProgramActions, GlobalSettings) {
  describe(
      "<Installation><GlobalSettings><CreateConfigFile>[A] == 1</CreateConfigFile><Empty/>"
      "</GlobalSettings></Installation>");
  EXPECT_STREQ(installer.readGlobalSettings("CreateConfigFile").text(), "[A] == 1");
  EXPECT_TRUE(installer.readGlobalSettings("Empty").empty());
  // A null c_str() tells an absent setting from a string that was set; a null or empty name gives
  // the same answer.
  EXPECT_EQ(installer.readGlobalSettings("Missing").c_str(), nullptr);
  EXPECT_EQ(installer.readGlobalSettings(nullptr).c_str(), nullptr);
  EXPECT_EQ(installer.readGlobalSettings("").c_str(), nullptr);
}

TEST_F(ProgramActions, PostInstallRunsOnceAndWritesTheAnswersWhenAsked) {
  // With no settings text CreateConfigFile is absent, which counts as consent. A is set to 1
  // below, so the refused case evaluates "[A] == 2" as false. The last two cases stop before the
  // setting is read.
  struct Case {
    const char* name;
    std::string settings;
    bool gui;
    std::string configFile;
    bool written;
  } cases[] = {
      {"console", "", false, "", true},
      {"console, asked", "<CreateConfigFile>1</CreateConfigFile>", false, "", true},
      {"console, refused", "<CreateConfigFile>[A] == 2</CreateConfigFile>", false, "", false},
      {"answers given", "", false, "C:\\answers.xml", false},
      {"window front end", "", true, "", false},
  };
  for (const Case& c : cases) {
    // A new engine for each case is needed because runPostInstall works only once per installer.
    ProgramRecorder engine;
    RecordingConsole lines;
    RecordingUI details;
    engine.setLogger(&lines, 0);
    ASSERT_TRUE(engine.variables.init("HostInstallation", &engine, &lines).ok());
    engine.variables.setVariable("A", "1");
    ASSERT_EQ(
        engine_test::describe(engine, "<RirevEzoraInstallation><Installation><GlobalSettings>" + c.settings +
                                          "</GlobalSettings></Installation><PostInstall><ChangeOwner "
                                          "ResultVariable='RAN'>x</ChangeOwner></PostInstall>"
                                          "</RirevEzoraInstallation>"),
        "");
    engine.setInstallerDir("C:\\Setup\\");
    ZUtils::createPath("C:\\Setup\\");
    engine.setGuiInstall(c.gui);
    engine.configFile = c.configFile;
    // The cases share one root, so a file written by an earlier case would otherwise pass for this
    // one's.
    removeFile("C:\\Setup\\config.xml");
    EXPECT_EQ(engine.runPostInstall(&details), 0);
    // PostInstall stores its result in RAN. Overwriting it between the two calls leaves a marker
    // that a second run would replace.
    engine.variables.setVariable("RAN", "again?");
    EXPECT_EQ(engine.runPostInstall(&details), 0);
    char ran[16] = "";
    engine.variables.getVariable("RAN", ran, sizeof ran);
    EXPECT_STREQ(ran, "again?") << c.name;  // the tag ran once
    // Updating the log's variables fails in this setup, and one message for two calls shows that
    // this step ran once too. The cases that write a file show that the failure does not stop the
    // rest.
    EXPECT_EQ(lines.count("ERROR: Obtaining install actionlog filename"), 1) << c.name;
    EXPECT_EQ(ZUtils::fileExists("C:\\Setup\\config.xml"), c.written) << c.name;
    if (c.written) {
      ASSERT_GE(details.details.size(), 3u);
      // Counted from the end, because PostInstall may add details of its own before these three
      // lines.
      EXPECT_EQ(details.details[details.details.size() - 3],
                "Successfully created configuration file:\n\t\"C:\\Setup\\config.xml\"");
      // The recorder marks a line passed with 1 as "[flush]", which here is only the last of the
      // three.
      EXPECT_EQ(details.details.back(), " -configFile=\"C:\\Setup\\config.xml\" {-ignoreErrors=1} [flush]");
    }
  }
}

}  // namespace
