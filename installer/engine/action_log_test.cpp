/*
 * Checks how the action log's variable block is written, replaced and read back, and which records
 * are refused. Each test sets variables or puts a log file under a scoped root, runs one
 * operation, and compares the file's exact text or the error message. The fixture's description
 * names C:\App\install.log, which is the file updateVariables rewrites. Messages go to one
 * recording console, so a test can count how often a warning or error was logged.
 */
#include "engine/action_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "engine/installer_error.h"
#include "system/zutils/paths.h"
#include "win/path_map.h"
#include "win/root.h"

namespace {

using engine_test::hostText;
using engine_test::putText;
using engine_test::RecordingConsole;

class ActionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ensureRoot();
    ASSERT_TRUE(ZUtils::createPath("C:\\App\\").ok());
    installer.setLogger(&log, 0);
    ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &log).ok());
    std::string xml =
        "<RirevEzoraInstallation><ProductDesc><Fullname>Prosket</Fullname></ProductDesc><Installation>"
        "<Uninstall><InstallLogFile>C:\\App\\install.log</InstallLogFile></Uninstall></Installation>"
        "</RirevEzoraInstallation>";
    // Later tests rest on both names in this description: Prosket appears in an expected error
    // text, and InstallLogFile is the path the update opens. As the assertion is fatal, a failure
    // here keeps the test body from running.
    ASSERT_TRUE(installer.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127).ok());
  }
  // The block writeVariables makes, through a file sink as the installation run opens it.
  std::string writtenBlock() {
    PFileConsole sink;
    EXPECT_TRUE(sink.open("C:\\App\\block.log", 0).ok());
    sink.flags = 0;
    EXPECT_EQ(ActionLog::writeVariables(installer, sink), 0);
    // Closed before the file is read back, so that the comparison sees the whole block.
    sink.close();
    return hostText("C:\\App\\block.log");
  }
  // The empty string stands for an update that returned normally, so callers compare with "" to
  // expect success.
  std::string updateError() {
    try {
      ActionLog::updateVariables(installer);
    } catch (const InstallerError& e) {
      return e.getMessage();
    }
    return "";
  }

  win::ScopedRoot root;
  // Declared before the installer, which is given its address: members are destroyed in reverse
  // order, so the console outlives the installer.
  RecordingConsole log;
  Installer installer;
};

TEST_F(ActionLogTest, NoVariablesGiveACountOfZero) {
  EXPECT_EQ(writtenBlock(), "NUMVARS\t0\r\n");
}

TEST_F(ActionLogTest, BlockKeepsValuesWholeAndLeavesOutWhatTheFormatCannotHold) {
  // The longest value a variable holds (1559 characters) goes on one line.
  std::string longValue(3000, 'v');
  installer.variables.setVariable("LONG", longValue.c_str());
  // The variable was set with all 3000 characters and only the expected text is cut here, so the
  // test also pins that an overlong value is truncated and not refused.
  longValue.resize(VariableManager::kValueCapacity);
  installer.variables.setVariable("LOGGED_ONLY", "x");    // excluded from answers files only
  installer.variables.setVariable("NOT_LOGGED", "x");     // excluded from the log
  installer.variables.setVariable("TABBED", "a\tb");      // would split into fields
  installer.variables.setVariable("BROKEN", "a\r\nVAR");  // would start a line of its own
  installer.excludedVariables.append({ZUtils::RefString("LOGGED_ONLY"), 2});
  installer.excludedVariables.append({ZUtils::RefString("NOT_LOGGED"), 1});
  std::string block = writtenBlock();

  // The kept lines come in the table's order.
  VariableTable table;
  installer.variables.exportVariables(table);
  // The count covers the lines that are kept, not the table: five variables were set, one is
  // excluded and two cannot be held, which leaves 2. A reader relies on this number to know how
  // many lines follow.
  std::string expected = "NUMVARS\t2\r\n";
  for (int32_t slot = 0; slot < table.slotCount(); ++slot)
    if (const StoredVariable* r = table.atSlot(slot);
        r && (std::string(r->name.text()) == "LONG" || std::string(r->name.text()) == "LOGGED_ONLY"))
      expected += std::string("VAR\t") + r->name.text() + "\t" + r->value.text() + "\r\n";
  EXPECT_EQ(block, expected);
  EXPECT_NE(block.find("VAR\tLONG\t" + longValue + "\r\n"), std::string::npos);
  for (const char* name : {"TABBED", "BROKEN"})
    EXPECT_EQ(log.count(std::string("WARNING: Variable ") + name +
                        " is left out of the action log: its name or value holds a tab or a line break"),
              1);
}

TEST_F(ActionLogTest, RecordsWithALineBreakAreRefused) {
  // A TAB in a record's field passes this check; CR and LF are refused, each also on its own.
  EXPECT_TRUE(ActionLog::recordFieldsSafe({"REGVAL", "HKEY_CURRENT_USER", "Software\\A", "name\twith tab"}));
  EXPECT_FALSE(ActionLog::recordFieldsSafe({"REGVAL", "HKEY_CURRENT_USER", "Software\\A\nREGKEY"}));
  EXPECT_FALSE(ActionLog::recordFieldsSafe({"DIR", "1", "C:\\a\r"}));
  RecordingConsole sink;
  EXPECT_TRUE(ActionLog::writeRecord(sink, {"REGVAL", "HKEY_CURRENT_USER", "Software\\A", nullptr}));
  EXPECT_FALSE(ActionLog::writeRecord(sink, {"DIR", "1", "C:\\a\nFILE\tCREATE\tC:\\x"}));
  // One line after two calls shows that the refused record wrote nothing. The null field of the
  // first became an empty one, hence the TAB at its end.
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0], "REGVAL\tHKEY_CURRENT_USER\tSoftware\\A\t");
}

// Lines longer than any read buffer (here 3000 characters) are replaced or kept whole.
TEST_F(ActionLogTest, UpdateReplacesTheBlockAndKeepsEveryOtherLine) {
  installer.variables.setVariable("NEW", "1");
  std::string head = "C:\\App\\uninstall.xml\r\nC:\\App\\backup.bin\r\n";
  // A record that merely contains the word VAR stays a record.
  std::string records =
      "DIR\t1\tC:\\VARIOUS\\\r\nREGVAL\tHKEY_CURRENT_USER\tSoftware\\" + std::string(3000, 'k') + "\r\n";
  std::string block = "NUMVARS\t1\r\nVAR\tNEW\t1\r\n";
  // The old value is longer than 3000 characters and ends in VAR, so a tail of the line handled on
  // its own could pass for another variable line.
  std::string oldLong = "VAR\tOLD\t" + std::string(3000, 'o') + "VAR\r\n";
  // The old counts are 2, 1 and 0 while the new block holds one variable, so the block shrinks,
  // keeps its size or grows, and the lines around it must stay byte for byte.
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"records after the block", head + "NUMVARS\t2\r\n" + oldLong + "VAR\tB\t1\r\n" + records,
       head + block + records},
      {"block at the end", head + "NUMVARS\t1\r\n" + oldLong, head + block},
      {"empty block", head + "NUMVARS\t0\r\n" + records, head + block + records},
  };
  for (const Case& c : cases) {
    putText("C:\\App\\install.log", c.before);
    EXPECT_EQ(updateError(), "") << c.name;
    EXPECT_TRUE(hostText("C:\\App\\install.log") == c.after) << c.name;
    EXPECT_FALSE(ZUtils::fileExists("C:\\App\\templog.log")) << c.name;
  }
}

TEST_F(ActionLogTest, UpdateFailuresLeaveTheLogAlone) {
  // No log has been put in place yet, so this is the missing file case.
  EXPECT_EQ(updateError(), "ERROR: Opening action file (C:\\App\\install.log)");
  std::string noBlock = "C:\\App\\uninstall.xml\r\n\r\nDIR\t1\tC:\\App\\\r\n";
  putText("C:\\App\\install.log", noBlock);
  EXPECT_EQ(updateError(), "ERROR: No variables in action file");
  EXPECT_EQ(hostText("C:\\App\\install.log"), noBlock);
  EXPECT_FALSE(ZUtils::fileExists("C:\\App\\templog.log"));

  // Without a description there is no log file name, so the update fails before it has a file to
  // open.
  Installer bare;
  try {
    ActionLog::updateVariables(bare);
    ADD_FAILURE() << "no log file name";
  } catch (const InstallerError& e) {
    EXPECT_STREQ(e.getMessage(), "ERROR: Obtaining install actionlog filename");
  }
}

TEST_F(ActionLogTest, ReadingTheBlockOfALog) {
  auto thrown = [&](Installer& target, const char* path) -> std::string {
    try {
      target.readVariablesFromActionLog(path);
    } catch (const InstallerError& e) {
      return e.getMessage();
    }
    return "";
  };
  Installer bare;
  // The checks run in the order of these cases: application name, file name, opening, count line.
  // The bare installer fails on the first although its path is null as well.
  EXPECT_EQ(thrown(bare, nullptr), "ERROR: Obtaining app name");
  // The InstallLogFile of the description does not stand in for a null path here.
  EXPECT_EQ(thrown(installer, nullptr), "ERROR: Obtaining actionlog filename (Prosket)");
  EXPECT_EQ(thrown(installer, "C:\\App\\none.log"), "ERROR: Opening action file (C:\\App\\none.log)");
  putText("C:\\App\\install.log", "u.xml\r\nb.bin\r\nDIR\t1\tC:\\x\\\r\n");
  EXPECT_EQ(thrown(installer, "C:\\App\\install.log"),
            "ERROR: No variable number found in the provided log file!");
  putText("C:\\App\\install.log", "u.xml\r\nb.bin\r\nNUMVARS\t2\r\nVAR\tA\t1\r\nVAR\tEMPTY\t\r\n");
  EXPECT_EQ(thrown(installer, "C:\\App\\install.log"), "");
  // Starts empty, so a lookup that stores nothing fails the comparison.
  char value[16] = "";
  installer.variables.getVariable("A", value, sizeof value);
  EXPECT_STREQ(value, "1");

  // The log an uninstallation opened: an empty value is logged, not a failure.
  ZUtils::ErrorCode opened;
  Installer uninstaller;
  uninstaller.setLogger(&log, 0);
  ASSERT_TRUE(uninstaller.variables.init("HostInstallation", &uninstaller, &log).ok());
  // Opens the log put above, whose block of two variables includes the empty one.
  uninstaller.init(opened, "C:\\App\\install.log", 0, Installer::kUninstallMode);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(uninstaller.readVariablesFromOpenLog(), 0);
  // Announces three variables but ends after one: the read returns -1, and the logged error quotes
  // the announced number.
  putText("C:\\App\\broken.log", "u.xml\r\nb.bin\r\nNUMVARS\t3\r\nVAR\tA\t1\r\n");
  uninstaller.init(opened, "C:\\App\\broken.log", 0, Installer::kUninstallMode);
  EXPECT_EQ(uninstaller.readVariablesFromOpenLog(), -1);
  EXPECT_EQ(log.count("ERROR: Encountered EOF before expected number of variables (3)!"), 1);
}

}  // namespace
