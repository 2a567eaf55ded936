// The install description as each build reads it: every row runs once per dialect
// and holds the answer of each.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "engine/registry_test_support.h"
#include "system/zutils/dialect.h"
#include "win/root.h"

namespace {

using engine_test::RecordingConsole;
using ZUtils::Dialect;

// The order gives the answer arrays their meaning: index 0 is the main build, index 1 the second.
constexpr Dialect kBoth[] = {Dialect::kMain, Dialect::kSecond};
const char* nameOf(Dialect d) { return d == Dialect::kMain ? "main" : "second"; }

class MessageUI : public engine_test::RecordingUI {
 public:
  // Keeps each message as kind, colon and text, so one comparison covers both; a null text is
  // stored as empty. The answer is 1 whatever was shown.
  int showMessage(const char* text, int kind) override {
    messages.push_back(std::to_string(kind) + ":" + (text ? text : ""));
    return 1;
  }
  std::vector<std::string> messages;
};

struct Engine {
  explicit Engine(Dialect d) {
    // The dialect goes in first, so that the variables and the later reads all run under it.
    installer.setDialect(d);
    installer.setLogger(&log, 0);
    EXPECT_TRUE(installer.variables.init("HostInstallation", &installer, &log).ok());
  }
  // Wraps the body in the root element, loads it, then reads the theme, the UI configuration and
  // the dialogs in that order. describe returns an empty string on success; a failure is recorded,
  // but the reading goes on.
  int readDialogs(const std::string& body) {
    EXPECT_EQ(engine_test::describe(installer, "<RirevEzoraInstallation>" + body + "</RirevEzoraInstallation>"), "");
    installer.readColourTheme();
    installer.readUIConfiguration();
    return installer.readDialogs(false);
  }
  // The buffer starts empty, so a variable that getVariable leaves unwritten looks the same as one
  // set to an empty text.
  std::string variable(const char* name) {
    char value[512] = "";
    installer.variables.getVariable(name, value, sizeof value);
    return value;
  }
  // Declared before the installer, which holds a pointer to it: members are destroyed in reverse
  // order, so the log outlives the installer.
  RecordingConsole log;
  engine_test::ProgramRecorder installer;
};

TEST(Description, SubDialogsArePairedWithTasksByName) {
  const std::string body =
      "<Dialogs><Setup Special='HasSubDialogs'><TaskList><First/><Second/><Third/></TaskList>"
      "<SubDialogs><First/><Third><Field>F</Field></Third></SubDialogs></Setup>"
      "<Plain Special='HasSubDialogs'><SubDialogs><Same><Field>F</Field></Same><Same/></SubDialogs></Plain>"
      "</Dialogs>";
  // Fields of the second task's sub-dialog in the dialog without a task list: its own
  // child in the main build, the first child of that name in the second.
  const int plainSecondFields[] = {0, 1};
  // Setup has three tasks against two sub-dialogs and Plain has two of each, so the main build
  // logs one message; the second logs none.
  const int countMessages[] = {1, 0};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(nameOf(kBoth[i]));
    Engine e(kBoth[i]);
    e.readDialogs(body);
    ASSERT_EQ(e.installer.getSubDialogCount(0), 2);
    EXPECT_STREQ(e.installer.getDialog(0, 0)->name, "First");
    // The second task has no sub-dialog and leaves no gap, so index 1 is Third.
    EXPECT_STREQ(e.installer.getDialog(0, 1)->name, "Third");
    // Plain has no task list, yet it gets a task for each of its two sub-dialogs.
    ASSERT_EQ(e.installer.getTaskCount(1), 2);
    ASSERT_EQ(e.installer.getSubDialogCount(1), 2);
    EXPECT_EQ(e.installer.getFieldCount(1, 0), 1);
    EXPECT_EQ(e.installer.getFieldCount(1, 1), plainSecondFields[i]);
    EXPECT_EQ(e.log.count("ERROR: Tasks count is not the same as subdialogs count"), countMessages[i]);
  }
}

TEST(Description, AReadRegistryTriggerOfADialog) {
  const std::string body =
      "<Dialogs><Welcome><Trigger Type='ReadRegistry' Variable='V' Value='set' EvaluateOn='Start'>"
      "HKEY_LOCAL_MACHINE\\Software\\Nothing\\Value</Trigger></Welcome></Dialogs>";
  // The main build keeps the type as written; the second warns that it does not recognise it and
  // stores the trigger as a VarChange.
  const uint32_t types[] = {TriggerDesc::kReadRegistry, TriggerDesc::kVarChange};
  const int warnings[] = {0, 1};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(nameOf(kBoth[i]));
    Engine e(kBoth[i]);
    e.readDialogs(body);
    // Sub-dialog -1 asks for the dialog itself.
    InstallDialog* d = e.installer.getDialog(0, -1);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->triggers.count(), 1);
    EXPECT_EQ(d->triggers[0].type, types[i]);
    EXPECT_EQ(e.log.count("WARNING: Unrecognized trigger type = ReadRegistry (Parent dlg name: Welcome)"), warnings[i]);
  }
  // As a VarChange it assigns its value.
  Engine second(Dialect::kSecond);
  second.readDialogs(body);
  // kOnStart matches the trigger's EvaluateOn. The variable then receives the Value attribute, not
  // the registry path in the element's text.
  second.installer.runTrigger(TriggerDesc::kOnStart, second.installer.getDialog(0, -1)->triggers, nullptr);
  EXPECT_EQ(second.variable("V"), "set");
}

TEST(Description, DefaultValuesReadRegistryTriggersAndRegistryKeys) {
  win::ScopedRoot root;
  // Both keys exist, so the value found shows which key name was looked up: the main build
  // replaces [PRODUCT] with Demo, the second uses the brackets literally.
  registry_test::putText(win::HKEY_LOCAL_MACHINE, "Software\\Demo", "Path", "expanded");
  registry_test::putText(win::HKEY_LOCAL_MACHINE, "Software\\[PRODUCT]", "Path", "as written");
  const std::string body =
      "<DefValues><Value Name='PRODUCT' DataType='value'>Demo</Value>"
      "<Value Name='WHERE' DataType='registry' RegPlace='HKEY_LOCAL_MACHINE' RegKey='Software\\[PRODUCT]'>Path</Value>"
      "<Trigger Type='ReadRegistry' Variable='R' Value='x'>HKEY_LOCAL_MACHINE\\Software\\Demo\\Path</Trigger>"
      "</DefValues>";
  const char* const where[] = {"expanded", "as written"};
  const int warnings[] = {0, 1};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(nameOf(kBoth[i]));
    Engine e(kBoth[i]);
    ASSERT_EQ(engine_test::describe(e.installer, "<RirevEzoraInstallation>" + body + "</RirevEzoraInstallation>"),
              "");
    e.installer.readVariables(e.installer.description);
    EXPECT_EQ(e.variable("WHERE"), where[i]);
    EXPECT_EQ(e.log.count("WARNING: Unrecognized trigger type in DefValues: ReadRegistry"), warnings[i]);
    // Here the second build drops the trigger after its warning: R does not even receive the Value
    // x, unlike a dialog's trigger, which turns into a VarChange.
    if (kBoth[i] == Dialect::kSecond) {
      EXPECT_EQ(e.variable("R"), "");
    }
  }
}

TEST(Description, ABrokenConfigurationFileIsShownOnce) {
  win::ScopedRoot root;
  // The text ends inside a tag, so the file exists but cannot be parsed.
  engine_test::putText("C:\\answers.xml", "<DefValues><Value Name='A'");
  const size_t shown[] = {0, 1};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(nameOf(kBoth[i]));
    Engine e(kBoth[i]);
    ASSERT_EQ(engine_test::describe(e.installer, "<RirevEzoraInstallation><DefValues/></RirevEzoraInstallation>"), "");
    e.installer.configFile = "C:\\answers.xml";
    MessageUI ui;
    // Both builds fail with -1; they differ in whether the front end is told.
    EXPECT_EQ(e.installer.initializeDefaultValues(&ui), -1);
    ASSERT_EQ(ui.messages.size(), shown[i]);
    if (shown[i]) {
      // rfind with position 0 tests for a prefix: kind 1, then the message with the path. The text
      // between the parentheses is not compared.
      EXPECT_EQ(ui.messages[0].rfind("1:Error loading configuration file \"C:\\answers.xml\" (", 0), 0u)
          << ui.messages[0];
      EXPECT_NE(ui.messages[0].find("). Installation can not continue."), std::string::npos);
    }
    // Without a front end nothing is shown, in either build.
    EXPECT_EQ(e.installer.initializeDefaultValues(nullptr), -1);
    EXPECT_EQ(ui.messages.size(), shown[i]);
  }
}

}  // namespace
