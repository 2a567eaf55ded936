/*
 * Pins how an engine turns a description's DefValues, command line words and saved answers into
 * variables, and which of them may reach the log, the listing or the answers file. The tests share
 * a fixture whose console collects the engine's messages, so warnings are checked by exact text
 * and count. A typical test gives the engine a small XML description, runs the reading steps in
 * the order the case needs and then compares values, records or log lines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/action_log.h"
#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "system/zutils/paths.h"
#include "win/path_map.h"
#include "win/root.h"

namespace {

using engine_test::ProgramRecorder;
using engine_test::RecordingConsole;

class VariableDefinitions : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ensureRoot();
    start(installer);
  }
  // Separate from SetUp because some tests prepare further engines the same way. A failed ASSERT
  // leaves just this function.
  void start(ProgramRecorder& engine) {
    engine.setLogger(&log, 0);
    ASSERT_TRUE(engine.variables.init("HostInstallation", &engine, &log).ok());
  }
  // Places the values inside DefValues and the rest beside it, then returns the code of
  // readVariables. The description check is an EXPECT because ASSERT macros need a function that
  // returns void.
  int define(const std::string& values, const std::string& rest = "") {
    EXPECT_EQ(engine_test::describe(installer, "<RirevEzoraInstallation><DefValues>" + values +
                                                   "</DefValues>" + rest + "</RirevEzoraInstallation>"),
              "");
    return installer.readVariables(installer.description);
  }
  std::string value(const char* name, Installer* engine = nullptr) {
    // The marker tells an undefined name from one defined as empty: a look-up that finds nothing
    // is expected to leave the buffer as it was.
    char buffer[1560] = "<undefined>";
    (engine ? engine : &installer)->variables.getVariable(name, buffer, sizeof buffer);
    return buffer;
  }
  VariableRecord record(const char* name) {
    VariableRecord r;
    installer.variables.lookupVariable(name, nullptr, 0, &r);
    return r;
  }
  void commandLine(std::vector<std::string> words) {
    ZE::Table<ZUtils::RefString> table;
    for (const std::string& w : words) table.append(ZUtils::RefString(w.c_str()));
    ASSERT_EQ(parameters.parse(table), 0);
    installer.setCommandLine(&parameters);
  }

  // Members are destroyed in reverse order, so the engine goes first, while the console and the
  // parameter list it was given still exist. Keep the engine last.
  win::ScopedRoot root;
  RecordingConsole log;
  ParamList parameters;
  ProgramRecorder installer;
};

TEST_F(VariableDefinitions, WithoutDefValuesRecalculationStaysOn) {
  EXPECT_EQ(engine_test::describe(installer, "<RirevEzoraInstallation/>"), "");
  // Without DefValues readVariables returns -1, and the rest of the test shows that this result
  // must not leave recalculation switched off.
  EXPECT_EQ(installer.readVariables(installer.description), -1);
  installer.variables.storeVariable("BASE", "a", "", 0, nullptr);
  // Creating a record computes nothing, so DERIVED starts empty. Changing BASE to C: expands
  // $BASE\b, where the backslash ends the name, to C:\b.
  installer.variables.storeVariable("DERIVED", "", "$BASE\\b", VariableRecord::kRecalculate, nullptr);
  installer.variables.setVariable("BASE", "C:");
  EXPECT_EQ(value("DERIVED"), "C:\\b");
}

TEST_F(VariableDefinitions, TwoPassesDefaultsAndKeptValues) {
  installer.variables.setVariable("RESTORED", "from the old log");
  installer.variables.setVariable("RESTORED_VALUE", "C:/Old//Dir");
  ASSERT_EQ(
      define(
          "<Value Name='A' DataType='value'>$B-x</Value>"
          "<Value Name='B' DataType='value'>b</Value>"
          "<Value Name='TWICE' DataType='value'>one</Value><Value Name='TWICE' DataType='value'>two</Value>"
          "<Value Name='UNDEF' DataType='value'>$NOPE</Value>"
          "<Value Name='RESTORED' DataType='value' UseOld='1'>new</Value>"
          "<Value Name='RESTORED_VALUE' DataType='value' UseOld='1' Recalculate='1'>C:\\Old\\Dir</Value>"
          "<Value Name='SKIPPED' DataType='value' Condition='1 == 0'>x</Value>"
          "<Value Name='FLAGS' DataType='expandvar' Flags='Temporary;verbatim;other'>[B]</Value>"
          "<Value Name='RECALC' DataType='value' Recalculate='1'>$B\\sub</Value>"
          "<Value Name='NORECALC' DataType='value' Recalculate='0'>$B\\sub</Value>"
          "<Value DataType='value'>x</Value><Value Name='NOTYPE'>x</Value><Value/>"
          "<Other/>"),
      0);
  EXPECT_EQ(value("A"), "-x");  // B existed, empty, when A was defined
  EXPECT_EQ(value("B"), "b");
  EXPECT_EQ(value("TWICE"), "two");
  EXPECT_EQ(value("UNDEF"), "");  // made by the first pass; the second stores nothing
  VariableRecord undefined = record("UNDEF");
  // The default holds the definition as written, with its reference unexpanded, although no value
  // could be computed from it.
  EXPECT_STREQ(undefined.defaultValue, "$NOPE");
  EXPECT_EQ(value("RESTORED"), "from the old log");
  EXPECT_STREQ(record("RESTORED").defaultValue, "new");
  // The restored value equals the definition once both are normalised: still recalculated.
  EXPECT_EQ(record("RESTORED_VALUE").flags & VariableRecord::kRecalculate, VariableRecord::kRecalculate);
  EXPECT_EQ(value("SKIPPED"), "<undefined>");
  // Flag names are separated by semicolons and matched without regard to case, and an unknown one
  // such as other adds no bit.
  EXPECT_EQ(record("FLAGS").flags, VariableRecord::kTemporary | VariableRecord::kVerbatim);
  EXPECT_EQ(value("FLAGS"), "b");
  EXPECT_EQ(record("RECALC").flags, VariableRecord::kRecalculate);
  EXPECT_EQ(record("NORECALC").flags, 0u);
  // Changing B triggers the recalculation: RECALC, defined as $B\sub, must follow to C:\sub.
  installer.variables.setVariable("B", "C:");
  EXPECT_EQ(value("RECALC"), "C:\\sub");
  // Indexes start at 0 and count each Value element, duplicates and skipped ones included: eleven
  // elements, 0 to 10, precede the nameless one. A count of 1 also shows that two passes do not
  // warn twice.
  EXPECT_EQ(log.count("WARNING: A variable in <DefValues> is missing \"Name\" attribute! (Value index: 11)"),
            1);
  EXPECT_EQ(
      log.count("WARNING: A variable in <DefValues> is missing \"Type\" attribute! (Value index: 12 with "
                "name: NOTYPE)"),
      1);
  EXPECT_EQ(log.count("WARNING: A variable in <DefValues> is missing \"Type\" and \"Name\" attribute! (Value "
                      "index: 13)"),
            1);
  EXPECT_EQ(log.count("WARNING: Unrecognized tag type \"Other\" in <DefValues> tag!"), 1);
}

TEST_F(VariableDefinitions, ExpandedDefinitionsAndTheirFallbacks) {
  installer.variables.setVariable("NAME", "Prosket");
  installer.variables.setVariable("EMPTY", "");
  ASSERT_EQ(define("<Value Name='E1' DataType='expandvar'>[NAME] [MISSING]</Value>"
                   "<Value Name='E2' DataType='expandvar' Default='fallback [NAME]'>[MISSING]</Value>"
                   "<Value Name='E3' DataType='expandvar' Default='plain'>[EMPTY]</Value>"
                   "<Value Name='E4' DataType='expandvar'></Value>"
                   "<Value Name='E5' DataType='expandvar' Default=''>[MISSING]</Value>"
                   "<Value Name='NOCHECK' DataType='checkfile'>C:\\Nowhere</Value>"
                   "<Value Name='INSTALLED' DataType='install_app' Default='maybe'>Other</Value>"
                   "<Value Name='RUNNING' DataType='checkproc'>other.exe</Value>"
                   "<Value Name='XML' DataType='install_xml_data' AppName='Other' Default='d'>A/B</Value>"
                   "<Value Name='LOGVAR' DataType='installvar' AppName='Other' Default='dflt'>X</Value>"
                   "<Trigger Variable='T1' Value='[NAME]!'/>"
                   "<Trigger Type='ReadRegistry' Variable='T2' Value='v'/>"
                   "<Trigger Type='Sparkle' Variable='T3' Value='x'/><Trigger Value='x'/>"),
            0);
  EXPECT_EQ(value("E1"), "Prosket [MISSING]");
  // One unresolved reference is enough to switch to the default, which is itself expanded: [NAME]
  // becomes Prosket.
  EXPECT_EQ(value("E2"), "fallback Prosket");
  // An expression that expands to an empty text falls back as well, though its variable exists.
  EXPECT_EQ(value("E3"), "plain");
  EXPECT_EQ(value("E5"), "");
  EXPECT_EQ(log.count("WARNING: Could not expand variable (and no default provided): E4 with expression: "),
            1);
  EXPECT_EQ(log.count("WARNING: Could not expand default variable: E5 with expression: [MISSING]"), 1);
  EXPECT_EQ(value("NOCHECK"), "0");
  // INSTALLED, XML and LOGVAR ask about an application that the test does not install, so their
  // Default attributes supply the values.
  EXPECT_EQ(value("INSTALLED"), "maybe");
  EXPECT_EQ(value("RUNNING"), "0");
  EXPECT_EQ(value("XML"), "d");
  EXPECT_EQ(value("LOGVAR"), "dflt");
  EXPECT_EQ(value("T1"), "Prosket!");
  EXPECT_EQ(log.count("WARNING: Unrecognized trigger type in DefValues: Sparkle"), 1);
  // Two triggers fall short: T2 reads the registry but names no place to read from, and the last
  // one has no Variable.
  EXPECT_EQ(log.count("ERROR: Insufficient trigger attributes in DefValues!"), 2);
}

TEST_F(VariableDefinitions, ExclusionsOfLogsAndAnswers) {
  ASSERT_EQ(engine_test::describe(
                installer,
                "<RirevEzoraInstallation><InstallerControlVariables><PreviousInstallation>PREV</"
                "PreviousInstallation>"
                "<DlgCondition>DLG</DlgCondition><ShouldUninstall>SHOULD</ShouldUninstall>"
                "</InstallerControlVariables><Dialogs><Page Special='HasSubDialogs'>"
                "<Field ValidationVariable='VALID'>DIR</Field><Field Type='Password'>PASSWORD</Field>"
                "<SubDialogs><Sub><Field "
                "ValidationVariable='SUBVALID'>X</Field></Sub></SubDialogs></Page></Dialogs>"
                "<InstallerExcludeVariables><BOTH ExcludeFrom='log;config'/><ALL ExcludeFrom='all;log'/>"
                "<CONFIG ExcludeFrom='Config'/><PLAIN/><NOTHING ExcludeFrom='elsewhere'/>"
                "</InstallerExcludeVariables></RirevEzoraInstallation>"),
            "");
  // Dialog fields, control variables and the explicit list each contribute exclusions, so the
  // three are read before the first query.
  installer.readDialogs(false);
  installer.readControlVariables();
  installer.variables.storeVariable("SCRATCH", "x", "", VariableRecord::kTemporary, nullptr);
  installer.readExcludedVariables();
  // Expected results of isVariableIncluded: log for mask 1, answers for mask 2. PREV, for example,
  // goes to the log but not to the answers. DIR, an ordinary field variable, goes to both, while
  // its validation variable VALID goes to neither.
  struct Case {
    const char* name;
    int log;
    int answers;
  } cases[] = {
      {"PREV", 1, 0},     {"DLG", 0, 0},     {"SHOULD", 1, 1}, {"VALID", 0, 0},  {"SUBVALID", 0, 0},
      {"PASSWORD", 0, 0}, {"BOTH", 0, 0},    {"ALL", 0, 0},    {"CONFIG", 1, 0}, {"PLAIN", 0, 0},
      {"NOTHING", 1, 1},  {"SCRATCH", 0, 0}, {"DIR", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installer.isVariableIncluded(c.name, 1), c.log) << c.name;
    EXPECT_EQ(installer.isVariableIncluded(c.name, 2), c.answers) << c.name;
  }
  EXPECT_EQ(value("VALID"), "1");
  EXPECT_EQ(record("VALID").expression, std::string("1"));
}

TEST_F(VariableDefinitions, CommandLineVariables) {
  // X is given twice: the lower-case prefix must match too, and the first word wins. FLAG has no
  // equals sign and so stands for 1.
  commandLine({"-VARIABLE_FLAG", "-variable_X=a", "-VARIABLE_X=b", "-VARIABLE_DEFINED=new", "-VARIABLE_=x",
               "-OTHER=1", "-VARIABLE_$PATH=x"});
  ASSERT_EQ(define("<Value Name='DEFINED' DataType='value'>old</Value>"), 0);
  // This runs after the definitions, so the command line replaces old with new. The result is 0
  // even with a nameless, a foreign and a $ word on the line.
  EXPECT_EQ(installer.readVariablePrefixes(), 0);
  EXPECT_EQ(value("FLAG"), "1");
  EXPECT_EQ(value("X"), "a");
  EXPECT_EQ(value("DEFINED"), "new");
  // Variables the description does not define stay out of the log and the answers.
  EXPECT_EQ(installer.isVariableIncluded("FLAG", 1), 0);
  EXPECT_EQ(installer.isVariableIncluded("X", 2), 0);
  EXPECT_EQ(installer.isVariableIncluded("DEFINED", 3), 1);
}

TEST_F(VariableDefinitions, AnswersWrittenWellFormedAndReadBack) {
  ASSERT_EQ(define("<Value Name='INSTDIR' DataType='value'>C:\\Program Files\\Prosket</Value>"
                   "<Value Name='QUOTED' DataType='expandvar'>&lt;a &amp; 'b' \"c\"&gt;</Value>"
                   "<Value Name='SECRET' DataType='value'>hidden</Value>"
                   "<Value Name='ROLE' DataType='value'>1</Value>",
                   "<InstallerControlVariables><InstallError>ROLE</InstallError></InstallerControlVariables>"
                   "<InstallerExcludeVariables><SECRET ExcludeFrom='config'/></InstallerExcludeVariables>"),
            0);
  installer.readControlVariables();
  installer.readExcludedVariables();
  installer.variables.storeVariable("SCRATCH", "temporary", "", VariableRecord::kTemporary, nullptr);
  ZUtils::createPath("C:\\Setup\\");
  ASSERT_EQ(installer.writeConfigFile("C:\\Setup\\config.xml"), 0);
  EXPECT_EQ(installer.writeConfigFile(nullptr), -1);
  // xmllint does not know the mapped Windows paths, so it needs the host path. It exits with 0 for
  // a well-formed document and must be installed for this test to pass.
  std::string host = win::mapPath(std::string("C:\\Setup\\config.xml")).host;
  EXPECT_EQ(std::system(("xmllint --noout '" + host + "'").c_str()), 0);

  ProgramRecorder second;
  start(second);
  second.configFile = "C:\\Setup\\config.xml";
  ASSERT_EQ(engine_test::describe(second,
                                  "<RirevEzoraInstallation><DefValues>"
                                  "<Value Name='INSTDIR' DataType='value'>C:\\Default</Value>"
                                  "</DefValues></RirevEzoraInstallation>"),
            "");
  EXPECT_EQ(second.initializeDefaultValues(), 0);
  EXPECT_EQ(value("INSTDIR", &second), "C:\\Program Files\\Prosket");
  // The second description does not define QUOTED, so the value comes from the file alone. The
  // three names after it were kept out when writing: SECRET by its exclusion, ROLE as a control
  // variable, SCRATCH by its temporary flag.
  EXPECT_EQ(value("QUOTED", &second), "<a & 'b' \"c\">");
  EXPECT_EQ(value("SECRET", &second), "<undefined>");
  EXPECT_EQ(value("ROLE", &second), "<undefined>");
  EXPECT_EQ(value("SCRATCH", &second), "<undefined>");

  ProgramRecorder broken;
  start(broken);
  broken.configFile = "C:\\Setup\\missing.xml";
  ParamList words;
  ZE::Table<ZUtils::RefString> list;
  list.append(ZUtils::RefString("-VARIABLE_STILL=1"));
  words.parse(list);
  broken.setCommandLine(&words);
  ASSERT_EQ(engine_test::describe(broken, "<RirevEzoraInstallation><DefValues/></RirevEzoraInstallation>"),
            "");
  // A configuration file that cannot be loaded makes the result -1, yet the command line is still
  // applied, as STILL shows.
  EXPECT_EQ(broken.initializeDefaultValues(), -1);
  EXPECT_EQ(value("STILL", &broken), "1");
  bool logged = false;
  for (const std::string& line : log.lines)
    logged = logged || line.rfind("Error loading configuration file \"C:\\Setup\\missing.xml\" (", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST_F(VariableDefinitions, TheListingHidesPasswords) {
  // SetUp chose level 0; the listing is checked at level 2.
  installer.setLogger(&log, 2);
  ASSERT_EQ(engine_test::describe(
                installer,
                "<RirevEzoraInstallation><DefValues><Value Name='USER' DataType='value' "
                "Default='nobody'>admin</Value><Value Name='PASSWORD' DataType='value'>s3cret</Value>"
                "<Value Name='SAME' DataType='value'>x</Value></DefValues>"
                "<Dialogs><Login><Field Type='Password'>PASSWORD</Field></Login></Dialogs>"
                "</RirevEzoraInstallation>"),
            "");
  // The dialogs are read before the values are listed, since the password field is what marks
  // PASSWORD as secret.
  installer.readDialogs(false);
  installer.readExcludedVariables();
  EXPECT_EQ(installer.initializeDefaultValues(), 0);
  EXPECT_EQ(log.count("Installation variables used (3):"), 1);
  EXPECT_EQ(log.count("  [PASSWORD] = \"********\""), 1);
  EXPECT_EQ(log.count("  [SAME] = \"x\""), 1);
  for (const std::string& line : log.lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

  // Nor does the password reach the action log.
  RecordingConsole actionLog;
  ActionLog::writeVariables(installer, actionLog);
  for (const std::string& line : actionLog.lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

}  // namespace
