#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "system/wini.h"
#include "system/wini_test_support.h"
#include "system/zutils/ini_file.h"
#include "system/zutils/paths.h"
#include "system/zutils/string_builder.h"
#include "win/attributes.h"
#include "win/dump.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/files.h"

namespace {

using namespace wini_test;

constexpr const char* kMachineEnvironment =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

class WiniEnvironment : public WiniTest {
 protected:
  void SetUp() override {
    WiniTest::SetUp();
    createKey(win::HKEY_LOCAL_MACHINE, kMachineEnvironment);
    createKey(win::HKEY_CURRENT_USER, "Environment");
    ASSERT_TRUE(ZUtils::createPath("C:\\Tools\\Bin").ok());
    ASSERT_TRUE(ZUtils::createPath("C:\\Other").ok());
    ZUtils::StringBuilder::init(record, 64, 1.5f);
  }
  void TearDown() override { ZUtils::StringBuilder::release(record); }
  RegValue variable(const char* name) { return getValue(win::HKEY_LOCAL_MACHINE, kMachineEnvironment, name); }
  std::string recordText() const { return ZUtils::StringBuilder::c_str(record); }

  ZUtils::StringBuilder record;
};

// Every change and its undo record, then the undo: the state before comes back
// exactly where the undo can restore it.
TEST_F(WiniEnvironment, ChangesAndTheirUndoRecordsRoundTripThroughTheDump) {
  constexpr win::DWORD SZ = win::REG_SZ, EXPAND = win::REG_EXPAND_SZ;
  struct Case {
    const char* label;
    const char* initial;  // null: the variable is missing
    win::DWORD initialType;
    int type;
    const char* text;
    int flags;
    const char* record;
    const char* value;  // null: missing afterwards
    win::DWORD valueType;
    bool exactUndo;
  } cases[] = {
      {"replace existing", "old", SZ, 1, "new", 0, "REPLACE\tVAR\told", "new", SZ, true},
      {"replace keeps expand type", "%A%", EXPAND, 1, "plain", 0, "REPLACE\tVAR\t%A%", "plain", EXPAND, true},
      {"replace missing", nullptr, 0, 1, "new", 0, "CREATE\tVAR", "new", SZ, true},
      {"replace missing with percent", nullptr, 0, 1, "%ROOT%\\x", 0, "CREATE\tVAR", "%ROOT%\\x", EXPAND,
       true},
      {"replace missing expandable", nullptr, 0, 1, "x", 2, "CREATE\tVAR", "x", EXPAND, true},
      {"replace missing empty", nullptr, 0, 1, "", 0, "CREATE\tVAR", "", win::REG_NONE, true},
      {"append", "C:\\a", SZ, 2, "C:\\Tools\\Bin", 1, "ADD\tVAR\tC:\\Tools\\Bin", "C:\\a;C:\\Tools\\Bin", SZ,
       true},
      {"append after trailing separator", "C:\\a;", SZ, 2, "C:\\b", 0, "ADD\tVAR\tC:\\b", "C:\\a;C:\\b", SZ,
       false},
      {"append beside a longer element", "C:\\bin;C:\\x", SZ, 2, "C:\\b", 0, "ADD\tVAR\tC:\\b",
       "C:\\bin;C:\\x;C:\\b", SZ, true},
      {"append twice the same text", "C:\\b;C:\\a", SZ, 2, "C:\\b", 0, "ADD\tVAR\tC:\\b", "C:\\b;C:\\a;C:\\b",
       SZ, true},
      {"append expandable", "C:\\a", SZ, 2, "C:\\b", 2, "ADD\tVAR\tC:\\b", "C:\\a;C:\\b", EXPAND, false},
      {"append to missing", nullptr, 0, 2, "C:\\b", 0, "ADD\tVAR\tC:\\b", "C:\\b", SZ, false},
      {"prepend", "C:\\a", SZ, 3, "C:\\b", 0, "ADD\tVAR\tC:\\b;", "C:\\b;C:\\a", SZ, true},
      {"prepend before a longer element", "C:\\bx;C:\\bx", SZ, 3, "C:\\b", 0, "ADD\tVAR\tC:\\b;",
       "C:\\b;C:\\bx;C:\\bx", SZ, true},
      {"prepend to missing", nullptr, 0, 3, "C:\\b", 0, "ADD\tVAR\tC:\\b", "C:\\b", SZ, false},
      {"path already listed, other case", "C:\\a;C:\\TOOLS\\bin", SZ, 2, "C:\\Tools\\Bin", 1, "NONE",
       "C:\\a;C:\\TOOLS\\bin", SZ, true},
      {"path already listed, forward slashes", "c:/tools/bin/;C:\\a", SZ, 3, "\"C:\\Tools\\Bin\"", 1, "NONE",
       "c:/tools/bin/;C:\\a", SZ, true},
      {"path already listed, quoted element", "\"C:\\Tools\\Bin\"", EXPAND, 2, "C:\\Tools\\Bin", 3, "NONE",
       "\"C:\\Tools\\Bin\"", EXPAND, true},
      {"path listed, made expandable", "C:\\Tools\\Bin", SZ, 2, "C:\\tools\\bin", 3, "NONE", "C:\\Tools\\Bin",
       EXPAND, false},
      {"other directory is not the same", "C:\\Other", SZ, 2, "C:\\Tools\\Bin", 1, "ADD\tVAR\tC:\\Tools\\Bin",
       "C:\\Other;C:\\Tools\\Bin", SZ, true},
      {"unknown type", "v", SZ, 7, "x", 0, "NONE", "v", SZ, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.initial) setValue(win::HKEY_LOCAL_MACHINE, kMachineEnvironment, "VAR", c.initial, c.initialType);
    std::string before = win::dumpState(root.path());
    ASSERT_TRUE(wini.setEnvironmentVariable("VAR", c.text, c.type, &record, &ui, c.flags));
    EXPECT_EQ(recordText(), c.record);
    RegValue after = variable("VAR");
    EXPECT_EQ(after.exists, c.value != nullptr);
    if (c.value) {
      EXPECT_EQ(after.text, c.value);
      EXPECT_EQ(after.type, c.valueType);
    }
    bool undone = wini.undoEnvironmentChange(recordText().c_str(), &ui);
    EXPECT_EQ(undone, recordText() != "NONE");
    if (c.exactUndo) {
      EXPECT_EQ(win::dumpState(root.path()), before);
    }
    // Clean slate for the next case.
    wini.setEnvironmentVariable("VAR", nullptr, 4, nullptr, nullptr, 0);
  }
  EXPECT_EQ(errors(), "");
}

TEST_F(WiniEnvironment, UndoOfAnAppendToAMissingVariableLeavesItEmpty) {
  ASSERT_TRUE(wini.setEnvironmentVariable("NEWVAR", "C:\\b", 2, &record, nullptr, 0));
  ASSERT_TRUE(wini.undoEnvironmentChange(recordText().c_str(), nullptr));
  RegValue left = variable("NEWVAR");
  EXPECT_TRUE(left.exists);
  EXPECT_EQ(left.text, "");
}

TEST_F(WiniEnvironment, UserEnvironmentWhenNotMachineWide) {
  Wini user(0, 0, 0, false);
  ASSERT_TRUE(user.setEnvironmentVariable("UVAR", "x", 1, &record, nullptr, 0));
  EXPECT_EQ(getValue(win::HKEY_CURRENT_USER, "Environment", "UVAR").text, "x");
  EXPECT_FALSE(variable("UVAR").exists);
}

TEST_F(WiniEnvironment, DetailLinesUseTheExactPrefixes) {
  setValue(win::HKEY_LOCAL_MACHINE, kMachineEnvironment, "A", "1");
  wini.setEnvironmentVariable("A", "2", 1, &record, &ui, 0);
  std::string replaceRecord = recordText();
  wini.setEnvironmentVariable("B", "2", 1, &record, &ui, 0);
  std::string createRecord = recordText();
  wini.setEnvironmentVariable("A", "3", 2, &record, &ui, 0);
  std::string addRecord = recordText();
  wini.undoEnvironmentChange(addRecord.c_str(), &ui);
  wini.undoEnvironmentChange(createRecord.c_str(), &ui);
  wini.undoEnvironmentChange(replaceRecord.c_str(), &ui);
  wini.setEnvironmentVariable("A", nullptr, 4, &record, &ui, 0);
  EXPECT_EQ(ui.details, (std::vector<std::string>{"Replace A", "Create B", "Add to A", "Erase from A",
                                                  "Remove B", "Restore A", "Removed A"}));
  EXPECT_EQ(ui.refreshes, 6);  // not for the delete
  EXPECT_FALSE(wini.undoEnvironmentChange("NONE", &ui));
  EXPECT_FALSE(wini.undoEnvironmentChange("BOGUS\tA\tb", &ui));
  EXPECT_TRUE(wini.undoEnvironmentChange("REPLACE\t", &ui));
  EXPECT_EQ(ui.details.size(), 7u);
  EXPECT_FALSE(wini.setEnvironmentVariable(nullptr, "x", 1, &record, &ui, 0));
}

TEST_F(WiniEnvironment, AccessDeniedKeyFailsWithDetailAndErrorList) {
  setValue(win::HKEY_LOCAL_MACHINE, kMachineEnvironment, "A", "1");
  win::addFault("RegSetValue", "HKLM\\*\\Environment\\*", win::ERROR_ACCESS_DENIED);
  win::addFault("RegDeleteValue", "HKLM\\*\\Environment\\*", win::ERROR_ACCESS_DENIED);
  std::string before = win::dumpState(root.path());
  EXPECT_FALSE(wini.setEnvironmentVariable("A", "2", 1, &record, &ui, 0));
  EXPECT_FALSE(wini.setEnvironmentVariable("NEW", "2", 1, &record, &ui, 0));
  EXPECT_FALSE(wini.setEnvironmentVariable("A", "2", 2, &record, &ui, 0));
  EXPECT_FALSE(wini.setEnvironmentVariable("A", nullptr, 4, &record, &ui, 0));
  EXPECT_FALSE(wini.undoEnvironmentChange("REPLACE\tA\t0", &ui));
  EXPECT_FALSE(wini.undoEnvironmentChange("CREATE\tA", &ui));
  EXPECT_FALSE(wini.undoEnvironmentChange("ADD\tA\t1", &ui));
  EXPECT_EQ(win::dumpState(root.path()), before);
  EXPECT_EQ(ui.details,
            (std::vector<std::string>{"FAILED to replaceA", "FAILED to create NEW", "FAILED to add toA",
                                      "FAILED to remove A", "FAILED to restore A", "FAILED to remove A",
                                      "FAILED to erase from A"}));
  // Every failure but the delete's is listed.
  EXPECT_EQ(errors(),
            "FAILED to replaceA\nFAILED to create NEW\nFAILED to add toA\nFAILED to restore A\n"
            "FAILED to remove A\nFAILED to erase from A\n");
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(WiniEnvironment, DeletingAMissingVariableSucceeds) {
  EXPECT_TRUE(wini.setEnvironmentVariable("NOPE", nullptr, 4, nullptr, &ui, 0));
  EXPECT_EQ(ui.details, std::vector<std::string>{"Removed NOPE"});
}

TEST_F(WiniEnvironment, BroadcastGoesOutInBothForms) {
  EXPECT_TRUE(wini.broadcastEnvironmentChange());
  std::string state = win::dumpState(root.path());
  EXPECT_NE(state.find("[broadcasts]\nA\t26\t0\tEnvironment\t2\t1000\nW\t26\t0\tEnvironment\t2\t1000\n"),
            std::string::npos);
}

class WiniIni : public WiniTest {
 protected:
  void SetUp() override {
    WiniTest::SetUp();
    ASSERT_TRUE(ZUtils::createPath("C:\\App\\Data").ok());
    write("C:\\App\\app.ini", "[Main]\nName=old\nEmpty=\nPath=c:/app/DATA\n[Other]\nx=1\n");
  }
  static void write(const char* path, const char* text) {
    FILE* f = ZUtils::fopenUtf8(path, "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  static std::string read(const char* section, const char* key) {
    char value[512];
    readIniValue("C:\\App\\app.ini", section, key, "<none>", value, sizeof value);
    return value;
  }
  char record[2048] = {};
};

TEST_F(WiniIni, EntriesAndTheirUndoRecordsRoundTripThroughTheDump) {
  struct Case {
    const char* label;
    const char* section;
    const char* key;
    const char* value;
    bool isPath;
    const char* record;
  } cases[] = {
      {"replace", "Main", "Name", "new", false, "REPLACE\tC:\\App\\app.ini\tMain\tName\told"},
      {"empty value counts as new", "Main", "Empty", "v", false, "CREATE\tC:\\App\\app.ini\tMain\tEmpty\tv"},
      {"new key", "Main", "Fresh", "v", false, "CREATE\tC:\\App\\app.ini\tMain\tFresh\tv"},
      {"new section", "Added", "k", "v", false, "CREATE\tC:\\App\\app.ini\tAdded\tk\tv"},
      {"path already in the section", "Main", "Other", "C:\\App\\Data", true, "NONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string before = win::dumpState(root.path());
    ASSERT_TRUE(wini.modifyIniFile("C:\\App\\app.ini", c.section, c.key, c.value, 1, record, sizeof record,
                                   &ui, c.isPath, nullptr));
    EXPECT_STREQ(record, c.record);
    if (std::string(c.record) == "NONE") {
      EXPECT_FALSE(wini.undoIniChange(record, &ui));
      EXPECT_EQ(win::dumpState(root.path()), before);
      continue;
    }
    EXPECT_EQ(read(c.section, c.key), c.value);
    EXPECT_NE(win::dumpState(root.path()), before);
    ASSERT_TRUE(wini.undoIniChange(record, &ui));
    // The empty entry goes with its undo; the rest of the file is as it was.
    if (std::string(c.key) == "Empty") {
      EXPECT_EQ(read("Main", "Empty"), "<none>");
      write("C:\\App\\app.ini", "[Main]\nName=old\nEmpty=\nPath=c:/app/DATA\n[Other]\nx=1\n");
    } else if (std::string(c.section) == "Added") {
      EXPECT_EQ(read("Added", "k"), "<none>");
      write("C:\\App\\app.ini", "[Main]\nName=old\nEmpty=\nPath=c:/app/DATA\n[Other]\nx=1\n");
    }
    EXPECT_EQ(win::dumpState(root.path()), before);
  }
  EXPECT_EQ(ui.details,
            (std::vector<std::string>{
                "Replace [Main]/Name in C:\\App\\app.ini", "Restore [Main]/Name in C:\\App\\app.ini",
                "Create [Main]/Empty in C:\\App\\app.ini", "Remove [Main]/Empty in C:\\App\\app.ini",
                "Create [Main]/Fresh in C:\\App\\app.ini", "Remove [Main]/Fresh in C:\\App\\app.ini",
                "Create [Added]/k in C:\\App\\app.ini", "Remove [Added]/k in C:\\App\\app.ini"}));
  EXPECT_EQ(errors(), "");
}

TEST_F(WiniIni, ReadOnlyFileFailsWithDetailAndErrorList) {
  std::u16string wide = win::utf8ToUtf16("C:\\App\\app.ini");
  ASSERT_TRUE(win::SetFileAttributesW(wide.c_str(), win::FILE_ATTRIBUTE_READONLY));
  std::string before = win::dumpState(root.path());
  EXPECT_FALSE(wini.modifyIniFile("C:\\App\\app.ini", "Main", "New", "v", 1, record, sizeof record, &ui,
                                  false, nullptr));
  EXPECT_STREQ(record, "CREATE\tC:\\App\\app.ini\tMain\tNew\tv");
  std::string line = "FAILED to create [Main]/New in C:\\App\\app.ini";
  EXPECT_EQ(ui.details, std::vector<std::string>{line});
  EXPECT_EQ(errors(), line + "\n");
  EXPECT_FALSE(wini.undoIniChange("REPLACE\tC:\\App\\app.ini\tMain\tName\tx", &ui));
  EXPECT_EQ(ui.details.back(), "FAILED to restore [Main]/Name in C:\\App\\app.ini");
  EXPECT_EQ(win::dumpState(root.path()), before);
}

TEST_F(WiniIni, OtherTypesAndTheUnrecordedWriter) {
  EXPECT_TRUE(wini.modifyIniFile("C:\\App\\app.ini", "Main", "Name", "x", 2, record, sizeof record, &ui,
                                 false, nullptr));
  EXPECT_EQ(read("Main", "Name"), "old");
  EXPECT_TRUE(ui.details.empty());
  EXPECT_TRUE(wini.writeIniEntry("C:\\App\\app.ini", "Main", "Name", "one", 1, nullptr));
  EXPECT_EQ(read("Main", "Name"), "one");
  EXPECT_TRUE(wini.writeIniEntry("C:\\App\\app.ini", "Main", "First", "f", 2, "Name"));
  EXPECT_EQ(read("Main", "First"), "f");
  EXPECT_TRUE(wini.writeIniEntry("C:\\App\\app.ini", "Main", "Name", nullptr, 3, nullptr));
  EXPECT_EQ(read("Main", "Name"), "<none>");
  EXPECT_FALSE(wini.writeIniEntry("C:\\App\\app.ini", "Main", "Name", "x", 4, nullptr));
  EXPECT_FALSE(wini.undoIniChange("NONE", &ui));
  EXPECT_TRUE(ui.details.empty());
}

}  // namespace
