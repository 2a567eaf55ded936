/*
 * Runs Installer::init and Installer::initialize over payloads, descriptions and logs that the
 * tests build, then checks return codes, log lines and variables. SeededInstaller replaces the
 * searches for earlier installations with preset values, so the outcome does not depend on what
 * the machine has installed. The fixture's start performs init on a built payload; tests that need
 * several engines load a description through engine_test::describe or from disk. In both cases
 * initialize comes second, because it works on what was loaded before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "engine/payload_test_support.h"
#include "system/zutils/paths.h"
#include "win/path_map.h"

namespace {

using engine_test::putText;
using engine_test::RecordingConsole;
namespace fs = std::filesystem;

// An engine that finds what a test tells it about earlier installations.
class SeededInstaller : public Installer {
 public:
  // The counter lets a test prove that the check ran or was skipped, which the returned number
  // alone cannot show.
  int countMakerApplications() override {
    ++counted;
    return makerApplications;
  }
  // initialize ignores the return value and reads the two fields, so the preset state has to be
  // written there.
  int detectInstalledApplications(bool) override {
    previousInstallationState = state;
    legacyInstallationCount = legacy;
    return state == 1 ? 1 : 0;
  }
  // Only the call is counted; legacyLogCount is left alone, so LEGACY depends on the preset legacy
  // count.
  int detectPreviousInstallationLogs(bool) override {
    ++logsDetected;
    return 0;
  }
  int detectExternalLegacyApplications() override { return 0; }
  // An empty previousLog plays the case where no log is registered, and the caller sees false with
  // the buffer untouched.
  bool getUninstallLogFromCommand(const char* appName, char* buffer, int size) override {
    if (previousLog.empty()) return false;
    ZUtils::RefString::copyBounded(buffer, previousLog.c_str(), size);
    return true;
  }
  int makerApplications = 0;
  int state = 0;
  int legacy = 0;
  int counted = 0;
  int logsDetected = 0;
  std::string previousLog;
};

// Names variables for five control roles; the roles left out each cause a warning line in the
// first test. There is no root element, so start or the test itself has to wrap this text.
constexpr const char* kProduct =
    "<ProductDesc><Fullname>Prosket</Fullname></ProductDesc>"
    "<InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
    "<LegacyInstallation>LEGACY</LegacyInstallation><ShouldUninstall>SHOULD</ShouldUninstall>"
    "<InstallationsCount>COUNT</InstallationsCount><CleanupLogFile>CLEANUP</CleanupLogFile>"
    "</InstallerControlVariables>";

class Initialize : public payload_test::PayloadFiles {
 protected:
  // init over a payload whose description is this body; the init result.
  ZUtils::ErrorCode start(const std::string& body, bool rawDescription = false) {
    mkpayload::PayloadContents contents;
    // A raw description goes in as given; otherwise the body gets the root element under which
    // readProductDesc looks for ProductDesc.
    contents.description.push_back(payload_test::bytes(
        "install.xml",
        rawDescription ? body : "<RirevEzoraInstallation>" + body + "</RirevEzoraInstallation>"));
    std::string payload = build(contents, "setup.exe");
    // The logger is set before init, because decompression and parsing already write lines that
    // the first test expects.
    installer.setLogger(&log, 0);
    // EXPECT is used since gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(installer.variables.init("HostInstallation", &installer, &log).ok());
    ZUtils::ErrorCode result;
    installer.init(result, payload.c_str(), layout.payloadOffset, Installer::kMakeBackups);
    return result;
  }
  std::string value(const char* name) {
    // The marker stays in the buffer when the variable is undefined, which keeps that case apart
    // from an empty value.
    char buffer[1560] = "<undefined>";
    installer.variables.getVariable(name, buffer, sizeof buffer);
    return buffer;
  }

  // Declared before installer, so it is destroyed after it and the engine's logger pointer stays
  // valid for the engine's whole life.
  RecordingConsole log;
  SeededInstaller installer;
};

TEST_F(Initialize, AWholeDescriptionStepByStep) {
  ASSERT_TRUE(start(std::string(kProduct) +
                    "<DiskSpaceInfo><Track>INSTDIR</Track><Other>X</Other></DiskSpaceInfo>"
                    "<DefValues><Value Name='INSTDIR' DataType='value'>C:\\Prosket</Value></DefValues>"
                    "<FileSet Name='S'><FN Dest='[INSTDIR]'>a.txt</FN></FileSet>"
                    "<Dialogs><Welcome BkgColour='102030'/></Dialogs>")
                  .ok());
  EXPECT_EQ(installer.initialize(nullptr), 0);
  // The complete list pins the order of the steps. No GUI line appears because guiInstall was not
  // set, and none about old variables because the preset state is 0.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "Decompressing installation file",
                "Parsing installation file",
                "Getting product description",
                "Getting information about the disk space evaluation",
                "Getting file sets",
                "ERROR: Could not find info for file: [DecompressManager::getFileInfo] -7: Could not "
                "find alias for file info (a.txt)!",
                "Getting UI dialogs",
                "Getting control variables names",
                "WARNING: Missing control variable specifier in the installation template. (tag "
                "CustomizeSettings)",
                "WARNING: Missing control variable specifier in the installation template. (tag "
                "ProgressDetails)",
                "WARNING: Missing control variable specifier in the installation template. (tag "
                "InstallError)",
                "WARNING: Missing control variable specifier in the installation template. (tag "
                "UninstallError)",
                "WARNING: Missing control variable specifier in the installation template. (tag "
                "DlgCondition)",
                "RirevEzora installations found: 0",
                "Checking for previous and legacy installations for this product",
                "Initializing default values",
            }));
  // a.txt is not in the payload, yet its entry is kept: the failed lookup leaves an error line and
  // initialize still returns 0.
  EXPECT_EQ(installer.files.count(), 1);
  EXPECT_TRUE(installer.diskSpace.isTracked("INSTDIR"));
  // X stands in a tag called Other, and only Track tags are followed.
  EXPECT_FALSE(installer.diskSpace.isTracked("X"));
  EXPECT_EQ(installer.getDialogCount(), 1);
  // Without a theme, a dialog's own colour still marks the run as themed.
  EXPECT_TRUE(installer.hasColourTheme());
  // The count is stored even when it is zero, whereas PREV and SHOULD stay undefined unless
  // something was found.
  EXPECT_EQ(value("COUNT"), "0");
  EXPECT_EQ(value("INSTDIR"), "C:\\Prosket");
  EXPECT_EQ(value("PREV"), "<undefined>");
  EXPECT_EQ(value("SHOULD"), "<undefined>");
  // The search for old logs runs whenever the check is on, even with state 0.
  EXPECT_EQ(installer.logsDetected, 1);
  // The description is parsed once.
  ZUtils::ErrorCode again;
  installer.unpackAndParseXML(again);
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(log.count("Parsing installation file"), 1);
}

TEST_F(Initialize, TheThemeOnlyForTheWindowFrontEnd) {
  std::string body = std::string(kProduct) +
                     "<ColourTheme><DialogBackground>0000FF</DialogBackground><CustomGroup Name='G'>00FF00"
                     "</CustomGroup></ColourTheme><DefValues/><Dialogs><D FgColour='Group:G'/></Dialogs>"
                     "<ExitConfirmation><Text>Sure?</Text></ExitConfirmation>";
  // Each turn needs a new engine, since a description once loaded is not parsed again.
  for (bool gui : {true, false}) {
    SeededInstaller engine;
    RecordingConsole lines;
    engine.setLogger(&lines, 0);
    engine.setGuiInstall(gui);
    ASSERT_TRUE(engine.variables.init("HostInstallation", &engine, &lines).ok());
    ASSERT_EQ(engine_test::describe(engine, "<RirevEzoraInstallation>" + body + "</RirevEzoraInstallation>"),
              "");
    EXPECT_EQ(engine.initialize(nullptr), 0);
    InstallDialog* dialog = engine.getDialog(0, -1);
    // The text 0000FF arrives as 0xFFFF0000: the first and last colour bytes change places and the
    // top byte becomes FF. The group colour 00FF00 reads the same both ways, so it gives
    // 0xFF00FF00.
    EXPECT_EQ(dialog->backgroundColour, gui ? 0xFFFF0000u : kColourNotSet) << gui;
    // The dialog names a group instead of a colour. Without the theme the group is unknown and the
    // colour stays unset.
    EXPECT_EQ(dialog->foregroundColour, gui ? 0xFF00FF00u : kColourNotSet) << gui;
    EXPECT_EQ(engine.getExitConfirmationDialog()->backgroundColour, gui ? 0xFFFF0000u : kColourNotSet) << gui;
    // With gui false no dialog has a colour, so the fallback that marks a run as themed does not
    // apply either.
    EXPECT_EQ(engine.hasColourTheme(), gui) << gui;
    EXPECT_EQ(lines.count("Getting GUI colour theme info"), gui ? 1 : 0);
    EXPECT_EQ(lines.count("Initializing GUI colour theme"), gui ? 1 : 0);
  }
}

// Each description stops initialize at a certain step, and the last log line shows which one.
// Without DefValues the run fails, whereas the empty DefValues element used in the theme test is
// accepted. A dialog that announces sub-dialogs but has none makes the whole dialog step fail.
TEST_F(Initialize, EarlyEndsAndSkippedSteps) {
  struct Case {
    const char* name;
    std::string body;
    int result;
    const char* lastLine;
  } cases[] = {
      {"no product description", "<Dialogs><D/></Dialogs>", -1, "Getting product description"},
      {"no dialogs", "<ProductDesc/>", -1, "ERROR: Getting dialogs info. Aborting!"},
      {"no definitions", "<ProductDesc/><Dialogs><D/></Dialogs>", -1,
       "ERROR: Parsing XML Default values (This may indicate wrong configuration file format)"},
      {"a sub-dialog that cannot be read", "<ProductDesc/><Dialogs><D Special='HasSubDialogs'/></Dialogs>",
       -1, "ERROR: Getting dialogs info. Aborting!"},
  };
  for (const Case& c : cases) {
    SeededInstaller engine;
    RecordingConsole lines;
    engine.setLogger(&lines, 0);
    ASSERT_TRUE(engine.variables.init("HostInstallation", &engine, &lines).ok());
    ASSERT_EQ(
        engine_test::describe(engine, "<RirevEzoraInstallation>" + c.body + "</RirevEzoraInstallation>"), "");
    EXPECT_EQ(engine.initialize(nullptr), c.result) << c.name;
    // back on an empty vector is undefined, so an empty log has to end the test here.
    ASSERT_FALSE(lines.lines.empty()) << c.name;
    EXPECT_EQ(lines.lines.back(), c.lastLine) << c.name;
  }
}

TEST_F(Initialize, NoControlVariablesAndNoPreviousInstallationCheck) {
  ASSERT_TRUE(
      start("<ProductDesc/><Installation><GlobalSettings><PreviousInstallationCheck>1"
            "</PreviousInstallationCheck></GlobalSettings></Installation>"
            "<DefValues><Value Name='V' DataType='value'>1</Value></DefValues><Dialogs><D/></Dialogs>")
          .ok());
  // Four installations and state 1 are found, but the description names no control variables, so
  // there is nowhere to store them and PREV stays undefined.
  installer.makerApplications = 4;
  installer.state = 1;
  EXPECT_EQ(installer.initialize(nullptr), 0);
  EXPECT_EQ(log.count("WARNING: There are no control variable names provided in the installation xml!"), 1);
  EXPECT_EQ(installer.counted, 1);  // a setting that holds keeps the check
  EXPECT_EQ(value("PREV"), "<undefined>");

  SeededInstaller skipped;
  RecordingConsole lines;
  skipped.setLogger(&lines, 0);
  ASSERT_TRUE(skipped.variables.init("HostInstallation", &skipped, &lines).ok());
  // Set before initialize, because the condition is evaluated before the default values are
  // loaded; a definition of CHECK would come too late.
  skipped.variables.setVariable("CHECK", "0");
  ASSERT_EQ(engine_test::describe(skipped,
                                  "<RirevEzoraInstallation>" + std::string(kProduct) +
                                      "<Installation><GlobalSettings><PreviousInstallationCheck>[CHECK] == 1"
                                      "</PreviousInstallationCheck></GlobalSettings></Installation>"
                                      "<DefValues><Value Name='V' DataType='value'>1</Value></DefValues>"
                                      "<Dialogs><D/></Dialogs></RirevEzoraInstallation>"),
            "");
  // State 1 would set PREV if detection ran, so the undefined PREV at the end shows that it did
  // not.
  skipped.state = 1;
  EXPECT_EQ(skipped.initialize(nullptr), 0);
  EXPECT_EQ(skipped.counted, 0);
  EXPECT_EQ(skipped.logsDetected, 0);
  char v[8] = "";
  skipped.variables.getVariable("V", v, sizeof v);
  EXPECT_STREQ(v, "1");  // definitions are still loaded
  // With no buffer and size 0 the call only reports the status of the variable.
  EXPECT_EQ(skipped.variables.getVariable("PREV", nullptr, 0), LookupStatus::kUndefined);
}

TEST_F(Initialize, PreviousInstallationFindings) {
  ZUtils::createPath("C:\\Program Files\\Common Files\\RirevEzora\\");
  // The file may be empty: initialize only tests that it exists and stores its path.
  putText("C:\\Program Files\\Common Files\\RirevEzora\\zubra_installs_cleanup.log", "");
  // The log's first line names a description, then come an empty line, the number of variables and
  // tab-separated VAR records. u.xml is never created, so restoring variables cannot depend on it.
  putText("C:\\Old\\install.log", "C:\\Old\\u.xml\r\n\r\nNUMVARS\t1\r\nVAR\tINSTDIR\tC:\\Old\r\n");
  ASSERT_TRUE(start(std::string(kProduct) +
                    "<DefValues><Value Name='INSTDIR' DataType='value' UseOld='1'>C:\\New</Value></DefValues>"
                    "<Dialogs><D/></Dialogs>")
                  .ok());
  // A count above zero is needed for CLEANUP; with zero, the path of the cleanup log is not even
  // looked up.
  installer.makerApplications = 2;
  installer.state = 2;
  installer.legacy = 1;
  installer.previousLog = "C:\\Old\\install.log";
  EXPECT_EQ(installer.initialize(nullptr), 0);
  EXPECT_EQ(value("COUNT"), "2");
  EXPECT_EQ(value("CLEANUP"), "C:\\Program Files\\Common Files\\RirevEzora\\zubra_installs_cleanup.log");
  // State 2 is passed on as the digit "2", while SHOULD is "1" for a state other than 0.
  EXPECT_EQ(value("PREV"), "2");
  EXPECT_EQ(value("SHOULD"), "1");
  EXPECT_EQ(value("LEGACY"), "1");
  EXPECT_EQ(value("INSTDIR"), "C:\\Old");  // restored from the previous log and kept
  EXPECT_EQ(log.count("Initializing previous install's variable values from log"), 1);

  // A previous log that cannot be read is logged and the run goes on.
  SeededInstaller unreadable;
  RecordingConsole lines;
  unreadable.setLogger(&lines, 0);
  ASSERT_TRUE(unreadable.variables.init("HostInstallation", &unreadable, &lines).ok());
  ASSERT_EQ(
      engine_test::describe(unreadable, "<RirevEzoraInstallation>" + std::string(kProduct) +
                                            "<DefValues/><Dialogs><D/></Dialogs></RirevEzoraInstallation>"),
      "");
  // State 1 makes initialize look for the old log, but previousLog is empty, so the name lookup
  // fails. The message carries the Fullname from the description.
  unreadable.state = 1;
  EXPECT_EQ(unreadable.initialize(nullptr), 0);
  EXPECT_EQ(lines.count("ERROR: Obtaining actionlog filename (Prosket)"), 1);
}

// A parse failure is wrapped, so the caller sees -1 and the general message. A payload without
// install.xml passes the decompressor's own -7 through unchanged, and the null message in that
// case means that only the code is compared.
TEST_F(Initialize, PayloadAndDescriptionFailures) {
  struct Case {
    const char* name;
    std::string description;
    const char* alias;
    int code;
    const char* message;
  } cases[] = {
      {"not XML", "<RirevEzoraInstallation><a></b></RirevEzoraInstallation>", "install.xml", -1,
       "Failed parsing the installation file!"},
      {"no description file", "<RirevEzoraInstallation/>", "other.xml", -7, nullptr},
  };
  for (const Case& c : cases) {
    mkpayload::PayloadContents contents;
    contents.description.push_back(payload_test::bytes(c.alias, c.description));
    std::string payload = build(contents, "broken.exe");
    Installer engine;
    ZUtils::ErrorCode result;
    // With flags 0 only the description part of the payload is requested, not the archive.
    engine.init(result, payload.c_str(), layout.payloadOffset, 0);
    EXPECT_EQ(result.code(), c.code) << c.name;
    if (c.message) {
      EXPECT_STREQ(result.message(), c.message) << c.name;
    }
    // The description must be empty after a failure, because a non-zero count would make the next
    // call take it for parsed.
    EXPECT_EQ(engine.description.count(), 0) << c.name;
  }
  Installer missing;
  ZUtils::ErrorCode result;
  missing.init(result, "C:\\none.exe", 0, 0);
  EXPECT_EQ(result.code(), -1);
  EXPECT_STREQ(result.message(), "Failed to initialize decompression.");
  // The first entry is the one init wrapped around the payload's error, not the error beneath it.
  EXPECT_STREQ(result.first()->where, "Installer::init");
}

// In uninstall mode init only opens the log. initialize then follows its first line to the XML
// file, and since a log is open the dialogs come from UninstallDialogs.
TEST_F(Initialize, UninstallModeReadsTheDescriptionTheLogNames) {
  putText("C:\\App\\uninstall.xml",
          "<RirevEzoraInstallation><ProductDesc/><UninstallDialogs><Bye/>"
          "</UninstallDialogs><DefValues/></RirevEzoraInstallation>");
  struct Case {
    const char* name;
    std::string firstLine;
    int result;
  } cases[] = {
      {"blanks after the path", "C:\\App\\uninstall.xml \t \r\n", 0},
      {"line feed only", "C:\\App\\uninstall.xml\n", 0},
      {"a missing file", "C:\\App\\missing.xml\r\n", -2},
  };
  for (const Case& c : cases) {
    // The added CR and LF make the empty line after the path; the variable records follow it as in
    // a full log.
    putText("C:\\App\\install.log", c.firstLine + "\r\nNUMVARS\t1\r\nVAR\tINSTDIR\tC:\\App\r\n");
    SeededInstaller engine;
    RecordingConsole lines;
    engine.setLogger(&lines, 0);
    ASSERT_TRUE(engine.variables.init("HostInstallation", &engine, &lines).ok());
    ZUtils::ErrorCode opened;
    engine.init(opened, "C:\\App\\install.log", 0, Installer::kUninstallMode);
    ASSERT_TRUE(opened.ok()) << c.name;  // nothing is parsed yet
    EXPECT_EQ(engine.description.count(), 0);
    int result = engine.initialize(nullptr);
    if (c.result == 0) {
      EXPECT_EQ(result, 0) << c.name;
      EXPECT_EQ(engine.getDialogCount(), 1) << c.name;
      EXPECT_STREQ(engine.getDialog(0, -1)->name, "Bye");
      char dir[32] = "";
      // DefValues is empty here, so the value can only come from the log's VAR record.
      engine.variables.getVariable("INSTDIR", dir, sizeof dir);
      EXPECT_STREQ(dir, "C:\\App");
    } else {
      // Only success or failure is compared, not the exact code given in the table.
      EXPECT_NE(result, 0) << c.name;
      ASSERT_FALSE(lines.lines.empty());
      // rfind from position 0 matches only at the start, so this tests the prefix and leaves the
      // error text after it open.
      EXPECT_EQ(lines.lines.back().rfind("ERROR: Failed parsing the XML installation file: ", 0), 0u)
          << c.name;
    }
  }
}

}  // namespace
