// What the engine finds of earlier installations when it starts (the product itself,
// legacy applications by registration or action log, manual entries, other makers'
// products), and what the run removes of it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/dlg_condition.h"
#include "engine/payload_test_support.h"
#include "run_support.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using run_test::KeptLog;
using run_test::putFile;
using run_test::RecordingUI;

// Names the variables in which the engine reports its findings, so the tests can read them back
// through value(). %EXT% is a placeholder that describe() has to replace before the text is used
// as XML.
constexpr const char* kControls =
    "<InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
    "<LegacyInstallation>LEGACY</LegacyInstallation><ShouldUninstall>SHOULD</ShouldUninstall>"
    "<UninstallError>UNERR</UninstallError>%EXT%</InstallerControlVariables>";

// An uninstall registration as a product's own installer leaves it; `view32` puts it
// into the 32-bit view of the machine hive.
void registerProduct(const std::string& name, const std::string& publisher = "", bool view32 = false) {
  // The ASSERT macros below leave just this helper when they fail; the calling test records the
  // failure but carries on.
  win::HKEY key = nullptr;
  std::u16string path = win::utf8ToUtf16("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name);
  // The view is chosen through the access mask alone: the path stays the same, and KEY_WOW64_32KEY
  // directs the call to the 32-bit view.
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                 win::KEY_ALL_ACCESS | (view32 ? win::KEY_WOW64_32KEY : 0), nullptr, &key, nullptr),
            0);
  // An empty publisher leaves the Publisher value out altogether rather than writing an empty one.
  if (!publisher.empty()) {
    std::u16string data = win::utf8ToUtf16(publisher);
    // The size is in bytes and includes the terminating null: "Acme" gives (4 + 1) * 2 = 10.
    ASSERT_EQ(win::RegSetValueExW(key, u"Publisher", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(data.c_str()),
                                  static_cast<win::DWORD>((data.size() + 1) * 2)),
              0);
  }
  win::RegCloseKey(key);
}

// Asks for no particular registry view, so it is meant for products registered without view32.
bool registered(const std::string& name) {
  win::HKEY key = nullptr;
  std::u16string path = win::utf8ToUtf16("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name);
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_READ, &key) != 0) return false;
  win::RegCloseKey(key);
  return true;
}

// The head with elements added to the product description, the uninstall element
// and the installation's other parts.
std::string describe(const std::string& product, const std::string& uninstall, const std::string& installation,
                     bool externalVariable = true, const std::string& files = "", const std::string& values = "") {
  // kHead ends inside an open FileSet, which is why the file elements come first and the closing
  // tag follows them.
  std::string xml = std::string(run_test::kHead) + files + "</FileSet>";
  std::string controls = kControls;
  // 5 is the length of "%EXT%". Without the external variable the placeholder is replaced by
  // nothing, which gives the case where installations are found but cannot be reported through a
  // variable.
  controls.replace(controls.find("%EXT%"), 5,
                   externalVariable ? "<ExternalLegacyInstallation>EXT</ExternalLegacyInstallation>" : "");
  xml += controls + "</RirevEzoraInstallation>";
  // Each insert goes in front of the first matching closing tag in the whole text. A tag missing
  // from the text would make find return npos and insert throw std::out_of_range, so kHead has to
  // keep these four elements.
  xml.insert(xml.find("</ProductDesc>"), product);
  xml.insert(xml.find("</Uninstall>"), uninstall);
  xml.insert(xml.find("</Installation>"), installation);
  xml.insert(xml.find("</DefValues>"), values);
  return xml;
}

// Keeps an undefined variable apart from an empty one: a getVariable result of 2 becomes
// "<undefined>", while a variable set to nothing gives "".
std::string value(Wini& wini, const char* name) {
  char text[512] = "";
  if (wini.variables.getVariable(name, text, sizeof text) == 2) return "<undefined>";
  return text;
}

struct Finding {
  const char* name;
  std::string product;    // ProductDesc children
  std::string uninstall;  // Installation/Uninstall children
  // A plain function pointer, so a row can use a lambda only if it captures nothing; null plants
  // nothing.
  void (*before)();
  // Expected, in this order: previousInstallationState, legacyInstallationCount, legacyLogCount
  // and externalLegacyCount.
  int state, legacy, legacyLogs, external;
  std::vector<std::string> records;  // name|data|manual
  std::map<std::string, std::string> variables;
  std::vector<std::string> logged;
  bool externalVariable = true;
};

void PrintTo(const Finding& row, std::ostream* out) { *out << row.name; }

class Detection : public ::testing::TestWithParam<Finding> {};

// Planting comes after the setup is written and before the engine starts, because the findings are
// made during start-up. The members are then read with no run in between.
TEST_P(Detection, MembersVariablesAndLog) {
  const Finding& row = GetParam();
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  mkpayload::Layout layout;
  run_test::writeSetup(root, describe(row.product, row.uninstall, "", row.externalVariable), {}, layout);
  if (row.before) row.before();
  KeptLog log;
  RecordingUI ui;
  Wini wini(0, 0, 0, true);
  ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0) << ::testing::PrintToString(log.lines);
  EXPECT_EQ(wini.previousInstallationState, row.state);
  EXPECT_EQ(wini.legacyInstallationCount, row.legacy);
  EXPECT_EQ(wini.legacyLogCount, row.legacyLogs);
  EXPECT_EQ(wini.externalLegacyCount, row.external);
  std::vector<std::string> records;
  // A record without a name is shown as "<null>", so it cannot be mistaken for a product whose
  // name is merely blank in the output.
  for (const PreviousInstallationRecord& r : wini.previousInstallations)
    records.push_back(std::string(r.name.empty() ? "<null>" : r.name.text()) + "|" + r.data.text() + "|" +
                      std::to_string(r.manual));
  EXPECT_EQ(records, row.records);
  for (const auto& [name, expected] : row.variables) EXPECT_EQ(value(wini, name.c_str()), expected) << name;
  for (const std::string& line : row.logged) EXPECT_TRUE(log.has(line)) << line << ::testing::PrintToString(log.lines);
  wini.closeLogs();
}

// In LegacyLogsAndManualEntries the 3 is made up of the Kept log, the Hand entry and the nameless
// entry. The log without AppName, the missing Gone log and the Never entry with Condition 0 add
// nothing. The path written C:/Kept/install.log is expected back with backslashes.
INSTANTIATE_TEST_SUITE_P(
    Findings, Detection,
    ::testing::Values(
        Finding{"NothingInstalled", "", "", nullptr, 0, 0, 0, 0, {},
                {{"PREV", "<undefined>"}, {"LEGACY", "<undefined>"}, {"EXT", "<undefined>"}}, {}},
        // The product registered and one of two legacy names.
        Finding{"ProductAndOneLegacyNameRegistered",
                "<LegacyApplication>Old One</LegacyApplication><LegacyApplication>Old Two</LegacyApplication>", "",
                [] {
                  // Old Two is declared in the description but not registered here, so the legacy
                  // count is 1 and not 2.
                  registerProduct("Round Trip");
                  registerProduct("Old One");
                },
                1, 1, 0, 0, {}, {{"PREV", "1"}, {"LEGACY", "1"}, {"SHOULD", "1"}},
                {"Found installed legacy app: \"Old One\""}},
        // Not registered, but the product's action log is there.
        Finding{"OnlyTheProductsLogFile", "", "", [] {
                  // With the log but no registry key the state is 2 instead of 1, and the product
                  // gets a record of its own, through which the run can remove it.
                  putFile("C:\\Program Files\\RoundTrip\\uninstall\\install.log", "x\r\n");
                },
                2, 0, 0, 0, {"Round Trip|C:\\Program Files\\RoundTrip\\uninstall\\install.log|0"},
                {{"PREV", "2"}, {"SHOULD", "1"}},
                {"WARNING: Previous installation log detected with no previous installation in registry "
                 "(C:\\Program Files\\RoundTrip\\uninstall\\install.log)"}},
        // Without AppName a legacy log is only warned about; a missing one is passed by;
        // a manual entry counts when its condition holds, and has no name without AppName.
        Finding{"LegacyLogsAndManualEntries", "",
                "<LegacyInstallLogFile>C:\\Kept\\install.log</LegacyInstallLogFile>"
                "<LegacyInstallLogFile AppName='Gone'>C:\\Gone\\install.log</LegacyInstallLogFile>"
                "<LegacyInstallLogFile AppName='Kept'>C:/Kept/install.log</LegacyInstallLogFile>"
                "<ManualUninstall AppName='Hand' Condition='1'>HandRemoval</ManualUninstall>"
                "<ManualUninstall AppName='Never' Condition='0'>NeverRun</ManualUninstall>"
                "<ManualUninstall>Nameless</ManualUninstall>",
                [] { putFile("C:\\Kept\\install.log", "x\r\n"); }, 0, 0, 3, 0,
                {"Kept|C:\\Kept\\install.log|0", "Hand|HandRemoval|1", "<null>|Nameless|1"},
                // Start-up marks legacy installations for the logs too.
                {{"LEGACY", "1"}, {"PREV", "<undefined>"}},
                {"WARNING: No Application name specified to a legacy application!",
                 "WARNING: Count of legacy installation log files is more than detected from registry (3 > 0)"}},
        // "substring;x86": every entry of the 32-bit view whose publisher matches and whose
        // name holds the text; without Publisher none.
        Finding{"ExternalBySubstringIn32BitView",
                "<ExternalLegacyApplication Details='Substring;x86' Publisher='Acme'>Tool A</ExternalLegacyApplication>"
                "<ExternalLegacyApplication Details='substring;x86'>Tool A</ExternalLegacyApplication>"
                "<ExternalLegacyApplication>Exact Tool</ExternalLegacyApplication>"
                "<ExternalLegacyApplication Details='x86'>Exact Tool</ExternalLegacyApplication>",
                "", [] {
                  // Of these five, 1.0 and 2.0 match the substring entry, 3.0 has another
                  // publisher and 4.0 is in the other view. Exact Tool is matched by its plain
                  // entry but not by its x86 one, since it is not in the 32-bit view. That makes 2
                  // + 1 = 3.
                  registerProduct("Tool A 1.0", "Acme", true);
                  registerProduct("Tool A 2.0", "Acme", true);
                  registerProduct("Tool A 3.0", "Other", true);
                  registerProduct("Tool A 4.0", "Acme", false);  // 64-bit view
                  registerProduct("Exact Tool");
                },
                0, 0, 0, 3, {}, {{"EXT", "1"}}, {"Found 3 external legacy installations."}},
        Finding{"ExternalFoundWithoutItsVariable", "<ExternalLegacyApplication>Exact Tool</ExternalLegacyApplication>",
                "", [] { registerProduct("Exact Tool"); }, 0, 0, 0, 1, {}, {},
                {"WARNING: External legacy installation variable is not specified and installations were found!"},
                false}),
    [](const ::testing::TestParamInfo<Finding>& info) { return std::string(info.param.name); });

// ShouldUninstall holding a text that reads as 0: nothing goes, the result is 0, and
// the previous installations count as handled all the same.
TEST(Removal, ShouldUninstallOffRemovesNothing) {
  // "0 and more" shows that the leading number decides, not a comparison with the exact text "0".
  for (const char* should : {"0", "0 and more", "00"}) {
    win::ScopedRoot root;
    ASSERT_TRUE(winsim::initRoot(root.path()));
    mkpayload::Layout layout;
    run_test::writeSetup(root, describe("<LegacyApplication>Old One</LegacyApplication>", "", ""), {}, layout);
    registerProduct("Old One");
    KeptLog log;
    RecordingUI ui;
    Wini wini(0, 0, 0, true);
    ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0);
    ASSERT_EQ(value(wini, "SHOULD"), "1");
    // Has to follow start-up, which sets the variable to 1 because Old One was found; a value set
    // earlier would be overwritten.
    wini.variables.setVariable("SHOULD", should);
    EXPECT_EQ(wini.uninstallPreviousInstallations(&ui), 0) << should;
    EXPECT_EQ(wini.previousInstallationsHandled, 1);
    EXPECT_TRUE(registered("Old One")) << should;
    // Once the previous installations count as handled, another detection is expected to answer
    // -1, although Old One is still registered.
    EXPECT_EQ(wini.detectInstalledApplications(false), -1);
    wini.closeLogs();
  }
}

// The product's log without its registration: the run removes the earlier files
// through that log, without a backup, before it writes its own.
TEST(Removal, AnUnregisteredInstallationGoesThroughItsLog) {
  // Two runs share one simulated machine: the first leaves old.txt and its action log behind, the
  // second has to find and remove them.
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  KeptLog log;
  RecordingUI ui;
  {
    // The block ends the first engine's life before the second one starts on the same files.
    mkpayload::Layout layout;
    run_test::writeSetup(root, describe("", "", "", true, "<FN Dest='[ROOT]' Alias='old.txt'>old.txt</FN>"),
                         {payload_test::bytes("old.txt", "old")}, layout);
    Wini wini(0, 0, 0, true);
    ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0);
    ASSERT_EQ(wini.runInstallation(&ui), 0) << ::testing::PrintToString(log.lines);
    wini.closeLogs();
  }
  ASSERT_TRUE(ZUtils::fileExists("C:\\Program Files\\RoundTrip\\old.txt"));
  // A registration here would lead the second run to state 1 and past the fallback this test is
  // about.
  ASSERT_FALSE(registered("Round Trip"));  // the engine run alone does not register
  mkpayload::Layout layout;
  run_test::writeSetup(root, describe("", "", "", true, "<FN Dest='[ROOT]' Alias='new.txt'>new.txt</FN>"),
                       {payload_test::bytes("new.txt", "new")}, layout);
  // A log of its own, so the messages checked below can come only from the second run.
  KeptLog second;
  Wini wini(0, 0, 0, true);
  ASSERT_EQ(run_test::startInstaller(wini, second, layout, &ui), 0);
  EXPECT_EQ(wini.previousInstallationState, 2);
  EXPECT_EQ(value(wini, "SHOULD"), "1");
  EXPECT_EQ(wini.runInstallation(&ui), 0) << ::testing::PrintToString(second.lines);
  wini.closeLogs();
  // The second description does not mention old.txt, so its absence shows that the earlier log was
  // replayed and not that the file was overwritten.
  EXPECT_FALSE(ZUtils::fileExists("C:\\Program Files\\RoundTrip\\old.txt"));
  EXPECT_TRUE(ZUtils::fileExists("C:\\Program Files\\RoundTrip\\new.txt"));
  EXPECT_TRUE(second.has("WARNING: Uninstalling previous installation using fallback logic : Round Trip "
                         "(C:\\Program Files\\RoundTrip\\uninstall\\install.log)"))
      << ::testing::PrintToString(second.lines);
  EXPECT_TRUE(second.has("Skipping creation of uninstall backup file for \"Round Trip\""));
  // Agrees with the skipped-backup message: no backup was recorded for the removed product either.
  EXPECT_EQ(wini.previousInstallationBackups.count(), 0);
}

// An override whose AppList names other products leaves the product being removed
// untouched; one that names it (in any case) sets its variable from the host's.
TEST(Removal, UninstallOverridesFollowTheirAppList) {
  // From names a variable of the host, and the element's text names the variable to set in the
  // other engine. AppList is split at semicolons, so 'x;ROUND TRIP' matches "Round Trip" through
  // its second item. The third override has no AppList and therefore applies, but its source does
  // not exist.
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  mkpayload::Layout layout;
  run_test::writeSetup(root,
                       describe("", "",
                                "<UninstallOverrides>"
                                "<Variable AppList='Other;Another' From='HOSTVAL'>FOREIGN</Variable>"
                                "<Variable AppList='x;ROUND TRIP' From='HOSTVAL'>MINE</Variable>"
                                "<Variable From='NOSUCH'>MISSING</Variable>"
                                "</UninstallOverrides>",
                                true, "", "<Value Name='HOSTVAL' DataType='value'>from host</Value>"),
                       {}, layout);
  KeptLog log;
  RecordingUI ui;
  Wini host(0, 0, 0, true);
  ASSERT_EQ(run_test::startInstaller(host, log, layout, &ui), 0);
  // Stands for the engine that would remove the product. Its variables are all this test needs, so
  // it is given no description and is not started.
  Wini second(0, 0, 0, true);
  ASSERT_TRUE(second.variables.init("Second", &second, &log).ok());
  host.readUninstallOverrides(&second, "Round Trip");
  EXPECT_EQ(value(second, "FOREIGN"), "<undefined>");
  EXPECT_EQ(value(second, "MINE"), "from host");
  // A missing source leaves the target undefined rather than setting it to an empty text, and the
  // log says so.
  EXPECT_EQ(value(second, "MISSING"), "<undefined>");
  EXPECT_TRUE(log.has("WARNING: Trying to override uninstall variable with nonexisting variable name NOSUCH"));
  host.closeLogs();
}

// TestApp children become the condition's pairs, with a null folder when none is given.
TEST(Removal, TestAppsOfARunningAppsStep) {
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  mkpayload::Layout layout;
  std::string xml = describe("", "", "");
  // 15 is the length of "<CopyProgress/>". The first occurrence has to be the one under Dialogs,
  // since the step is looked up by that path below.
  xml.replace(xml.find("<CopyProgress/>"), 15,
              "<CopyProgress/><RunningApps><TestApp>app.exe</TestApp><TestApp Directory='[ROOT]\\bin'>tool.exe"
              "</TestApp><TestApp Condition='0'>never.exe</TestApp></RunningApps>");
  run_test::writeSetup(root, xml, {}, layout);
  KeptLog log;
  RecordingUI ui;
  Wini wini(0, 0, 0, true);
  ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0);
  InstallDialog dialog;
  // The dialog is built by hand and needs just the index of its element; the ASSERT stops the test
  // if the path is not found.
  dialog.elementIndex = wini.description.findPath("RirevEzoraInstallation/Dialogs/RunningApps", -1, nullptr);
  ASSERT_GE(dialog.elementIndex, 0);
  RunningAppsCondition condition;
  // An entry from before the call: the count of 2 below shows that reading replaces the old pairs,
  // as keeping them would give 3. never.exe is left out because its Condition is 0.
  condition.add("stale.exe", nullptr);
  wini.readRunningAppsCondition(&condition, dialog, &ui);
  // Has to be an ASSERT, because the lines below index both entries.
  ASSERT_EQ(condition.entries.count(), 2);
  EXPECT_STREQ(condition.entries[0].moduleName.text(), "app.exe");
  EXPECT_TRUE(condition.entries[0].directory.empty());
  EXPECT_STREQ(condition.entries[1].moduleName.text(), "tool.exe");
  // [ROOT] is already expanded in the stored folder, so the condition holds a real path and not
  // the description's text.
  EXPECT_STREQ(condition.entries[1].directory.text(), "C:\\Program Files\\RoundTrip\\bin");
  wini.closeLogs();
}

}  // namespace
