/*
 * Runs the installer's Registry actions from an XML description and checks the outcome from
 * several sides: the records in the log file, keys and values read back through the raw helpers,
 * console errors and UI details. The fixture prepares a simulated root with an App directory, and
 * run() parses the given child elements, hands the Registry element to the installer and returns
 * the log text. Setup made before run() matters, because a REGKEY record counts the keys that were
 * still missing when the action ran.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "engine/registry_test_support.h"
#include "engine/registry_values.h"
#include "system/zutils/paths.h"
#include "win/path_map.h"
#include "win/root.h"

namespace {

using engine_test::hostText;
using engine_test::RecordingConsole;
using engine_test::RecordingUI;
using registry_test::getValue;
using registry_test::keyExists;
using registry_test::putText;

class RegistryActions : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ensureRoot();
    // Both log files live in this directory, so it has to exist before run() or a test writes to
    // them.
    ASSERT_TRUE(ZUtils::createPath("C:\\App\\").ok());
    installer.setLogger(&log, 2);
    ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &log).ok());
    // Expand='1' in an action turns [PRODUCT] into Prosket.
    installer.variables.setVariable("PRODUCT", "Prosket");
  }
  // Runs the Registry element of a description made of these children, with the
  // action log open on its own file (or closed); the records written.
  std::string run(const std::string& children, bool logOpen = true) {
    // The InstallLogFile entry matters when the action log is closed: the records are then
    // expected in this install.log, not in run.log.
    std::string xml =
        "<RirevEzoraInstallation><Installation><Uninstall><InstallLogFile>C:\\App\\install.log</"
        "InstallLogFile>"
        "</Uninstall></Installation><PostInstall><Registry>" +
        children + "</Registry></PostInstall></RirevEzoraInstallation>";
    installer.description.destroy();
    EXPECT_EQ(engine_test::describe(installer, xml), "");
    if (logOpen) {
      EXPECT_TRUE(installer.actionLog.open("C:\\App\\run.log", 0).ok());
      installer.actionLog.flags = 0;
    }
    installer.readRegistryActions(&ui, installer.description.findNextByName("Registry", -1));
    if (!logOpen) return hostText("C:\\App\\install.log");
    installer.actionLog.close();
    return hostText("C:\\App\\run.log");
  }
  // Reads the stored bytes as UTF-16 whatever the type and cuts them at the first NUL, so the
  // stored terminator does not disturb comparisons. The marker "<absent>" keeps a missing value
  // apart from a stored empty text.
  std::string text(const std::string& path, const std::string& name) {
    std::vector<uint8_t> bytes;
    win::DWORD type = 0;
    if (!getValue(win::HKEY_CURRENT_USER, path, name, bytes, type)) return "<absent>";
    std::u16string units(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    units.resize(std::char_traits<char16_t>::length(units.c_str()));
    return win::utf16ToUtf8(units);
  }

  // Members are destroyed in reverse order, so the installer goes first, while the console it
  // holds a pointer to and the simulated root still exist.
  win::ScopedRoot root;
  RecordingConsole log;
  RecordingUI ui;
  Installer installer;
};

TEST_F(RegistryActions, ValuesAndKeysWithTheirRecords) {
  // This also creates Software, so the first AddValue below has just Prosket and Sub left to make:
  // REGKEY 2.
  createRegistryKeyPath("HKEY_CURRENT_USER", "Software\\Existing");
  std::string records = run(
      "<AddValue Place='HKEY_CURRENT_USER' Path='Software/Prosket//Sub' Value='Count' "
      "Type='REG_DWORD'>ff</AddValue>"
      "<AddValue Place='hkey_current_user' Path='Software\\Existing' Value='Name'>text</AddValue>"
      "<AddValue Place='HKEY_CURRENT_USER' Path='Software\\Existing'>default</AddValue>"
      "<AddValue Place='HKEY_CURRENT_USER' Path='Software\\[PRODUCT]' Value='[PRODUCT]' Expand='1'>[PRODUCT] "
      "1</AddValue>"
      "<AddValue Place='HKEY_CURRENT_USER' Path='Software\\Quiet' Value='v' ActionLog='0'>1</AddValue>"
      "<AddKey Place='HKEY_CURRENT_USER' Path='Software\\Keys\\A\\B'/>"
      "<AddKey Place='HKEY_CURRENT_USER' Path='Software\\Existing'/>");
  // A value's record comes before it is written, the keys made for it after.
  EXPECT_EQ(records,
            "REGVAL\tHKEY_CURRENT_USER\tSoftware\\Prosket\\Sub\tCount\r\n"
            "REGKEY\t2\tHKEY_CURRENT_USER\tSoftware\\Prosket\\Sub\r\n"
            "REGVAL\thkey_current_user\tSoftware\\Existing\tName\r\n"
            "REGVAL\tHKEY_CURRENT_USER\tSoftware\\Existing\r\n"
            "REGVAL\tHKEY_CURRENT_USER\tSoftware\\Prosket\tProsket\r\n"
            "REGKEY\t3\tHKEY_CURRENT_USER\tSoftware\\Keys\\A\\B\r\n");
  EXPECT_EQ(text("Software\\Existing", "Name"), "text");
  EXPECT_EQ(text("Software\\Existing", ""), "default");
  // Path, value name and data are all expanded: "[PRODUCT] 1" is stored as "Prosket 1" under the
  // name Prosket.
  EXPECT_EQ(text("Software\\Prosket", "Prosket"), "Prosket 1");
  // ActionLog='0' suppresses the records, not the write.
  EXPECT_EQ(text("Software\\Quiet", "v"), "1");
  // An existing key creates nothing: a failed action, reported at level 2.
  EXPECT_EQ(log.count("ERROR: Registry action returned error result: AddKey (Place: HKEY_CURRENT_USER|Path: "
                      "Software\\Existing|Value: (null))"),
            1);
  // No action here has a Log attribute, so the flush entry is the single detail.
  EXPECT_EQ(ui.details, std::vector<std::string>{"<null> [flush]"});
}

TEST_F(RegistryActions, RemovalsSkipsAndMistakes) {
  // KeyCount='3' below asks for C, B and A in turn. RegDeleteKeyW refuses a key that still has sub
  // keys, so Keep holds A in place.
  createRegistryKeyPath("HKEY_CURRENT_USER", "Software\\R\\A\\B\\C");
  createRegistryKeyPath("HKEY_CURRENT_USER", "Software\\R\\A\\Keep");
  putText(win::HKEY_CURRENT_USER, "Software\\R", "gone", "1");
  std::string records =
      run("<RemoveValue Place='HKEY_CURRENT_USER' Path='Software\\R' Value='gone' Log='value removed'/>"
          "<RemoveKey Place='HKEY_CURRENT_USER' Path='Software\\R\\A\\B\\C' KeyCount='3'/>"
          "<AddValue Path='Software\\NoPlace' Value='v'>1</AddValue>"
          "<AddValue Place='HKEY_CURRENT_USER' Path='Software\\Skipped' Condition='1 == 0'>1</AddValue>"
          "<AddValue Place='HKEY_CURRENT_USER' Path='Software\\NoData' Value='v'></AddValue>"
          "<AddValue Place='HKCU' Path='Software\\Abbreviated' Value='v'>1</AddValue>"
          "<Rename Place='HKEY_CURRENT_USER' Path='Software\\R'/>");
  // Removals leave no record, and neither do the skipped or failed additions.
  EXPECT_EQ(records, "");
  EXPECT_EQ(text("Software\\R", "gone"), "<absent>");
  // C and B go; A keeps its other sub key.
  EXPECT_FALSE(keyExists(win::HKEY_CURRENT_USER, "Software\\R\\A\\B"));
  EXPECT_TRUE(keyExists(win::HKEY_CURRENT_USER, "Software\\R\\A\\Keep"));
  EXPECT_FALSE(keyExists(win::HKEY_CURRENT_USER, "Software\\NoPlace"));
  EXPECT_FALSE(keyExists(win::HKEY_CURRENT_USER, "Software\\Skipped"));
  EXPECT_FALSE(keyExists(win::HKEY_CURRENT_USER, "Software\\NoData"));
  EXPECT_EQ(log.count("ERROR: No registry value supplied!"), 1);
  EXPECT_EQ(log.count("ERROR: Usupported registry action \"Rename\""), 1);
  // Place names must be given in full, so HKCU finds no root and the action fails.
  EXPECT_EQ(log.count("ERROR: Registry action returned error result: AddValue (Place: HKCU|Path: "
                      "Software\\Abbreviated|Value: v)"),
            1);
  EXPECT_EQ(ui.details, (std::vector<std::string>{"value removed", "<null> [flush]"}));
}

TEST_F(RegistryActions, ExpansionsAreMeasuredAndRecordsStayOneLine) {
  installer.variables.setVariable("EMPTY", "");
  // Log records are single lines with tab-separated fields. Written as it is, this text would end
  // one line early and start another that reads like a REGKEY record.
  installer.variables.setVariable("BROKEN", "a\nREGKEY\t9\tHKEY_LOCAL_MACHINE\tSoftware");
  // With the 9 characters of "Software\" the path comes to 609, over the limit of 511.
  installer.variables.setVariable("LONG", std::string(600, 'k').c_str());
  std::string records =
      run("<AddValue Place='HKEY_CURRENT_USER' Path='Software\\E' Value='v' Expand='1'>[EMPTY]</AddValue>"
          "<AddValue Place='HKEY_CURRENT_USER' Path='Software\\[BROKEN]' Value='v' Expand='1'>1</AddValue>"
          "<AddKey Place='HKEY_CURRENT_USER' Path='Software\\[BROKEN]' Expand='1'/>"
          "<AddValue Place='HKEY_CURRENT_USER' Path='Software\\[LONG]' Value='v' Expand='1'>1</AddValue>"
          "<RemoveKey Place='HKEY_CURRENT_USER' Path='Software\\[LONG]' Expand='1'/>");
  EXPECT_EQ(records, "");
  // An empty expansion writes no value; a path with a line break or too long is refused.
  EXPECT_FALSE(keyExists(win::HKEY_CURRENT_USER, "Software\\E"));
  // Shows that the path was not cut at the line break and created under the shorter name.
  EXPECT_FALSE(keyExists(win::HKEY_CURRENT_USER, "Software\\a"));
  // The AddKey with the same path has no Value, so this message, ending in "Value: v", belongs to
  // the AddValue.
  EXPECT_EQ(log.count("ERROR: A registry record would hold a line break (Place: HKEY_CURRENT_USER|Path: "
                      "Software\\a\nREGKEY\t9\tHKEY_LOCAL_MACHINE\tSoftware|Value: v)"),
            1);
  // Two, as both the AddValue and the RemoveKey use the long path.
  EXPECT_EQ(log.count("ERROR: Registry path is too long (609 characters, at most 511): Software\\" +
                      std::string(600, 'k')),
            2);
}

TEST_F(RegistryActions, AClosedLogIsAppendedTo) {
  // The unnamed stream is destroyed at the end of this statement, so the earlier line is in the
  // file before the installer appends to it.
  std::ofstream(win::mapPath(std::string("C:\\App\\install.log")).host, std::ios::binary) << "earlier\r\n";
  std::string records =
      run("<AddValue Place='HKEY_CURRENT_USER' Path='Software\\Later' Value='v'>1</AddValue>", false);
  // Nothing was created beforehand here, so Software and Later are both new, which gives the 2.
  EXPECT_EQ(records,
            "earlier\r\nREGVAL\tHKEY_CURRENT_USER\tSoftware\\Later\tv\r\n"
            "REGKEY\t2\tHKEY_CURRENT_USER\tSoftware\\Later\r\n");
  // After the append the log has to be closed, as it was before the run.
  EXPECT_FALSE(installer.actionLog.isOpen());
}

}  // namespace
