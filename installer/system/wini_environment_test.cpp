/*
 * Exercises the environment variable and INI halves of Wini against the fixture's registry and
 * file system. Most tests follow one path: plant a starting state, dump it, make a change, check
 * the undo record and the new value, feed that record back to the matching undo, and compare a
 * second dump with the first. Records go back exactly as the change produced them, or are typed by
 * hand where a particular form is wanted. The rest pin the failure paths, the detail lines and the
 * error list. The change has to run before its undo, because the record buffer belongs to the
 * fixture and is refilled by the next recorded change.
 */
#include <gtest/gtest.h>

#include <algorithm>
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

// Has to be the same path the machine-wide branch of the code opens, because the tests plant
// values here and read them back from here rather than through Wini.
constexpr const char* kMachineEnvironment =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Fixture for the variable tests: both environment keys exist, two real directories are at hand
// for path comparisons, and one growable record buffer serves the whole test.
class WiniEnvironment : public WiniTest {
 protected:
  void SetUp() override {
    WiniTest::SetUp();
    // Wini opens these keys but doesn't create them. Without them a read would count as a missing
    // variable and a write would return false.
    createKey(win::HKEY_LOCAL_MACHINE, kMachineEnvironment);
    createKey(win::HKEY_CURRENT_USER, "Environment");
    // Path entries are compared by creating a probe file through one spelling and opening it
    // through the other. A directory that doesn't exist can't hold the probe and would count as
    // different, so the "already listed" cases need real folders.
    ASSERT_TRUE(ZUtils::createPath("C:\\Tools\\Bin").ok());
    ASSERT_TRUE(ZUtils::createPath("C:\\Other").ok());
    // The builder must be initialised before the first change, which clears it and appends to it.
    ZUtils::StringBuilder::init(record, 64, 1.5f);
  }
  void TearDown() override { ZUtils::StringBuilder::release(record); }
  // Looks only under HKEY_LOCAL_MACHINE, so a variable written for the current user shows up here
  // as missing.
  RegValue variable(const char* name) { return getValue(win::HKEY_LOCAL_MACHINE, kMachineEnvironment, name); }
  std::string recordText() const { return ZUtils::StringBuilder::c_str(record); }

  ZUtils::StringBuilder record;
};

// The dump's line of the machine-wide variable VAR.
std::string variableLine(const std::string& value, win::DWORD type) {
  // Builds the value column of the dump line: hex bytes for REG_NONE, quoted text for the other
  // types.
  std::string shown;
  if (type == win::REG_NONE) {
    static const char digits[] = "0123456789abcdef";
    shown = "hex:";
    // The terminating zero is part of the stored data, so it is dumped too, low byte of each unit
    // first. An empty value gives "hex:0000" and "new" gives "hex:6e00650077000000".
    for (char16_t unit : win::utf8ToUtf16(value) + u'\0')
      for (unsigned byte : {unsigned(unit) & 0xFF, unsigned(unit) >> 8}) {
        shown += digits[byte >> 4];
        shown += digits[byte & 15];
      }
  } else {
    shown = "\"";
    // Percent signs and TABs are escaped because the line itself is separated by TABs. "%A%" is
    // shown as "%25A%25".
    for (char c : value) shown += c == '%' ? "%25" : c == '\t' ? "%09" : std::string(1, c);
    shown += "\"";
  }
  return std::string("HKLM\\") + kMachineEnvironment + "\tVAR\ttype=" + std::to_string(type) + "\t" + shown;
}

// Every change and its undo record, then the undo: the dump comes back as it was,
// but for the differences the undo records cannot carry, each stated as the value
// the variable is left with.
TEST_F(WiniEnvironment, ChangesAndTheirUndoRecordsRoundTripThroughTheDump) {
  constexpr win::DWORD SZ = win::REG_SZ, EXPAND = win::REG_EXPAND_SZ, NONE = win::REG_NONE;
  // One row holds the starting value, the call's arguments, the expected record and the expected
  // result. A row without the last two fields expects the undo to bring the starting state back
  // exactly.
  struct Case {
    const char* label;
    const char* initial;  // null: the variable is missing
    win::DWORD initialType;
    // 1 replaces, 2 appends, 3 prepends. The row with 7 takes the default branch, which records
    // "NONE" and changes nothing.
    int type;
    const char* text;
    // Bit 1 marks the text as a path, so an entry naming the same folder is not added again; bit 2
    // asks for REG_EXPAND_SZ. A value of 3 sets both.
    int flags;
    const char* record;
    const char* value;  // null: missing afterwards
    win::DWORD valueType;
    const char* undone = nullptr;  // what the undo leaves when it is not the initial value
    win::DWORD undoneType = 0;
  } cases[] = {
      {"replace existing", "old", SZ, 1, "new", 0, "REPLACE\tVAR\told", "new", SZ},
      {"replace keeps expand type", "%A%", EXPAND, 1, "plain", 0, "REPLACE\tVAR\t%A%", "plain", EXPAND},
      {"replace a REG_NONE value", "", NONE, 1, "new", 0, "REPLACE\tVAR\t", "new", NONE},
      {"replace an empty text", "", SZ, 1, "new", 0, "REPLACE\tVAR\t", "new", SZ},
      {"replace a value that starts with a TAB", "\tx", SZ, 1, "new", 0, "REPLACE\tVAR\t\tx", "new", SZ},
      {"replace missing", nullptr, 0, 1, "new", 0, "CREATE\tVAR", "new", SZ},
      {"replace missing with percent", nullptr, 0, 1, "%ROOT%\\x", 0, "CREATE\tVAR", "%ROOT%\\x", EXPAND},
      {"replace missing expandable", nullptr, 0, 1, "x", 2, "CREATE\tVAR", "x", EXPAND},
      {"replace missing empty", nullptr, 0, 1, "", 0, "CREATE\tVAR", "", NONE},
      {"append", "C:\\a", SZ, 2, "C:\\Tools\\Bin", 1, "ADD\tVAR\tC:\\Tools\\Bin", "C:\\a;C:\\Tools\\Bin", SZ},
      {"append to a REG_NONE value", "", NONE, 2, "C:\\b", 0, "ADD\tVAR\tC:\\b", ";C:\\b", NONE},
      // The append collapses ";;", which its undo cannot know.
      {"append after trailing separator", "C:\\a;", SZ, 2, "C:\\b", 0, "ADD\tVAR\tC:\\b", "C:\\a;C:\\b", SZ,
       "C:\\a", SZ},
      {"append beside a longer element", "C:\\bin;C:\\x", SZ, 2, "C:\\b", 0, "ADD\tVAR\tC:\\b",
       "C:\\bin;C:\\x;C:\\b", SZ},
      {"append twice the same text", "C:\\b;C:\\a", SZ, 2, "C:\\b", 0, "ADD\tVAR\tC:\\b", "C:\\b;C:\\a;C:\\b",
       SZ},
      // The undo writes the value back with the type it has now.
      {"append expandable", "C:\\a", SZ, 2, "C:\\b", 2, "ADD\tVAR\tC:\\b", "C:\\a;C:\\b", EXPAND, "C:\\a",
       EXPAND},
      // A variable an append made is the installation's own: its undo removes it.
      {"append to missing", nullptr, 0, 2, "C:\\b", 0, "CREATE\tVAR", "C:\\b", SZ},
      {"prepend", "C:\\a", SZ, 3, "C:\\b", 0, "ADD\tVAR\tC:\\b;", "C:\\b;C:\\a", SZ},
      {"prepend before a longer element", "C:\\bx;C:\\bx", SZ, 3, "C:\\b", 0, "ADD\tVAR\tC:\\b;",
       "C:\\b;C:\\bx;C:\\bx", SZ},
      {"prepend to missing", nullptr, 0, 3, "C:\\b", 0, "CREATE\tVAR", "C:\\b", SZ},
      {"path already listed, other case", "C:\\a;C:\\TOOLS\\bin", SZ, 2, "C:\\Tools\\Bin", 1, "NONE",
       "C:\\a;C:\\TOOLS\\bin", SZ},
      {"path already listed, forward slashes", "c:/tools/bin/;C:\\a", SZ, 3, "\"C:\\Tools\\Bin\"", 1, "NONE",
       "c:/tools/bin/;C:\\a", SZ},
      {"path already listed, quoted element", "\"C:\\Tools\\Bin\"", EXPAND, 2, "C:\\Tools\\Bin", 3, "NONE",
       "\"C:\\Tools\\Bin\"", EXPAND},
      // Only the type changed, and "NONE" has nothing to undo.
      {"path listed, made expandable", "C:\\Tools\\Bin", SZ, 2, "C:\\tools\\bin", 3, "NONE", "C:\\Tools\\Bin",
       EXPAND, "C:\\Tools\\Bin", EXPAND},
      {"other directory is not the same", "C:\\Other", SZ, 2, "C:\\Tools\\Bin", 1, "ADD\tVAR\tC:\\Tools\\Bin",
       "C:\\Other;C:\\Tools\\Bin", SZ},
      {"unknown type", "v", SZ, 7, "x", 0, "NONE", "v", SZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A null start relies on the delete at the end of the previous round to have left VAR missing.
    if (c.initial) setValue(win::HKEY_LOCAL_MACHINE, kMachineEnvironment, "VAR", c.initial, c.initialType);
    // Taken after planting, so the later comparison covers just the change and its undo.
    std::string before = win::dumpState(root.path());
    ASSERT_TRUE(wini.setEnvironmentVariable("VAR", c.text, c.type, &record, &ui, c.flags));
    EXPECT_EQ(recordText(), c.record);
    RegValue after = variable("VAR");
    EXPECT_EQ(after.exists, c.value != nullptr);
    if (c.value) {
      EXPECT_EQ(after.text, c.value);
      EXPECT_EQ(after.type, c.valueType);
    }
    // "NONE" matches no action the undo knows, so it returns false without touching the registry.
    // For these rows false is the right answer, not a failure.
    bool undone = wini.undoEnvironmentChange(recordText().c_str(), &ui);
    EXPECT_EQ(undone, recordText() != "NONE");
    std::vector<std::string> stated;
    if (c.undone) {
      // The planted line disappears and the line the undo leaves appears. Since '+' sorts before
      // '-', the new line comes first once sorted.
      if (c.initial) stated.push_back("-" + variableLine(c.initial, c.initialType));
      stated.push_back("+" + variableLine(c.undone, c.undoneType));
      std::sort(stated.begin(), stated.end());
    }
    // For rows without a stated leftover the expected list is empty, so a stray probe file or a
    // changed type would fail here as well as a wrong text.
    EXPECT_EQ(dumpDifference(before, win::dumpState(root.path())), stated);
    // Clean slate for the next case.
    wini.setEnvironmentVariable("VAR", nullptr, 4, nullptr, nullptr, 0);
  }
  EXPECT_EQ(errors(), "");
}

// Logs written before appends to a missing variable were recorded as CREATE hold ADD
// lines for them: those keep their meaning (the text is erased, the variable stays).
TEST_F(WiniEnvironment, StoredAddLineOfAMissingVariableStillOnlyErasesItsText) {
  // Only puts the variable in place. The CREATE record it yields is checked but not used, because
  // undoing that would delete the variable.
  ASSERT_TRUE(wini.setEnvironmentVariable("NEWVAR", "C:\\b", 2, &record, nullptr, 0));
  ASSERT_EQ(recordText(), "CREATE\tNEWVAR");
  ASSERT_TRUE(wini.undoEnvironmentChange("ADD\tNEWVAR\tC:\\b", nullptr));
  RegValue left = variable("NEWVAR");
  // The recorded text is the entire value, so erasing it leaves an empty string, which is written
  // back under the type the variable has.
  EXPECT_TRUE(left.exists);
  EXPECT_EQ(left.text, "");
}

TEST_F(WiniEnvironment, UserEnvironmentWhenNotMachineWide) {
  // The last argument turns machine-wide mode off, which moves reads and writes to
  // HKEY_CURRENT_USER.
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
  // Appending to the "2" of the first replace gives "2;3".
  wini.setEnvironmentVariable("A", "3", 2, &record, &ui, 0);
  std::string addRecord = recordText();
  // Undone newest first: erasing "3" leaves "2", B is deleted, then the replace record brings back
  // "1". The append must be undone before the replace, or its text would no longer be in the
  // value.
  wini.undoEnvironmentChange(addRecord.c_str(), &ui);
  wini.undoEnvironmentChange(createRecord.c_str(), &ui);
  wini.undoEnvironmentChange(replaceRecord.c_str(), &ui);
  wini.setEnvironmentVariable("A", nullptr, 4, &record, &ui, 0);
  EXPECT_EQ(ui.details, (std::vector<std::string>{"Replace A", "Create B", "Add to A", "Erase from A",
                                                  "Remove B", "Restore A", "Removed A"}));
  // Three changes and three undos refresh once apiece.
  EXPECT_EQ(ui.refreshes, 6);  // not for the delete
  EXPECT_FALSE(wini.undoEnvironmentChange("NONE", &ui));
  EXPECT_FALSE(wini.undoEnvironmentChange("BOGUS\tA\tb", &ui));
  // A replace record with an empty name is accepted as nothing to do, before a refresh or a detail
  // line, so the count below stays at seven.
  EXPECT_TRUE(wini.undoEnvironmentChange("REPLACE\t", &ui));
  EXPECT_EQ(ui.details.size(), 7u);
  EXPECT_FALSE(wini.setEnvironmentVariable(nullptr, "x", 1, &record, &ui, 0));
}

TEST_F(WiniEnvironment, AccessDeniedKeyFailsWithDetailAndErrorList) {
  setValue(win::HKEY_LOCAL_MACHINE, kMachineEnvironment, "A", "1");
  // Faults hit setting and deleting values but not reading them, so A is still found and takes the
  // replace branch while NEW takes the create branch.
  win::addFault("RegSetValue", "HKLM\\*\\Environment\\*", win::ERROR_ACCESS_DENIED);
  win::addFault("RegDeleteValue", "HKLM\\*\\Environment\\*", win::ERROR_ACCESS_DENIED);
  std::string before = win::dumpState(root.path());
  EXPECT_FALSE(wini.setEnvironmentVariable("A", "2", 1, &record, &ui, 0));
  EXPECT_FALSE(wini.setEnvironmentVariable("NEW", "2", 1, &record, &ui, 0));
  EXPECT_FALSE(wini.setEnvironmentVariable("A", "2", 2, &record, &ui, 0));
  EXPECT_FALSE(wini.setEnvironmentVariable("A", nullptr, 4, &record, &ui, 0));
  EXPECT_FALSE(wini.undoEnvironmentChange("REPLACE\tA\t0", &ui));
  EXPECT_FALSE(wini.undoEnvironmentChange("CREATE\tA", &ui));
  // The read succeeds and "1" is erased in memory; the failure comes from writing the result back.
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
  // The registry's "not found" status counts as success, since the variable is gone either way,
  // and the detail line still says it was removed.
  EXPECT_TRUE(wini.setEnvironmentVariable("NOPE", nullptr, 4, nullptr, &ui, 0));
  EXPECT_EQ(ui.details, std::vector<std::string>{"Removed NOPE"});
}

TEST_F(WiniEnvironment, BroadcastGoesOutInBothForms) {
  EXPECT_TRUE(wini.broadcastEnvironmentChange());
  std::string state = win::dumpState(root.path());
  // The columns after the form letter follow the call: message 26 (WM_SETTINGCHANGE), a zero
  // wParam, the text, flag 2 (SMTO_ABORTIFHUNG) and the timeout of 1000 milliseconds. The ANSI
  // broadcast precedes the wide one.
  EXPECT_NE(state.find("[broadcasts]\nA\t26\t0\tEnvironment\t2\t1000\nW\t26\t0\tEnvironment\t2\t1000\n"),
            std::string::npos);
}

// Fixture for the INI tests, with a small file to edit and a real data directory that its Path
// entry names in another spelling.
class WiniIni : public WiniTest {
 protected:
  void SetUp() override {
    WiniTest::SetUp();
    ASSERT_TRUE(ZUtils::createPath("C:\\App\\Data").ok());
    write("C:\\App\\app.ini", "[Main]\nName=old\nEmpty=\nPath=c:/app/DATA\n[Other]\nx=1\n");
  }
  // Replaces the whole file. A failed open ends this helper but not the calling test, which
  // carries on with the failure recorded.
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

// Unlike the file SetUp writes, this one has a Tabbed entry whose value begins with a TAB, to show
// that the undo keeps it.
constexpr const char* kIniText = "[Main]\nName=old\nEmpty=\nTabbed=\tx\nPath=c:/app/DATA\n[Other]\nx=1\n";

std::string iniText() {
  FILE* f = ZUtils::fopenUtf8("C:\\App\\app.ini", "r");
  std::string text;
  // An int holds the character so that EOF stays distinct from a real byte. A file that can't be
  // opened reads as empty text.
  for (int c; f && (c = std::fgetc(f)) != EOF;) text += char(c);
  if (f) std::fclose(f);
  return text;
}

// Every write and its undo record, then the undo: the dump comes back as it was, but
// for what the INI writer leaves, each stated as the text the file is left with.
TEST_F(WiniIni, EntriesAndTheirUndoRecordsRoundTripThroughTheDump) {
  struct Case {
    const char* label;
    const char* section;
    const char* key;
    const char* value;
    bool isPath;
    // A REPLACE record ends with the old value, a CREATE record with the new one, which the undo
    // does not write back.
    const char* record;
    const char* undone = nullptr;  // the file after the undo when it is not the file before
  } cases[] = {
      {"replace", "Main", "Name", "new", false, "REPLACE\tC:\\App\\app.ini\tMain\tName\told"},
      {"section in another case", "MAIN", "Name", "new", false, "REPLACE\tC:\\App\\app.ini\tMAIN\tName\told"},
      // Keys compare exactly, so "name" is a new entry beside "Name" and its undo
      // removes only it.
      {"key in another case", "Main", "name", "new", false, "CREATE\tC:\\App\\app.ini\tMain\tname\tnew"},
      {"previous value that starts with a TAB", "Main", "Tabbed", "v", false,
       "REPLACE\tC:\\App\\app.ini\tMain\tTabbed\t\tx"},
      // An empty value is no previous value: its undo removes the key.
      {"empty value counts as new", "Main", "Empty", "v", false, "CREATE\tC:\\App\\app.ini\tMain\tEmpty\tv",
       "[Main]\nName=old\nTabbed=\tx\nPath=c:/app/DATA\n[Other]\nx=1\n"},
      {"new key", "Main", "Fresh", "v", false, "CREATE\tC:\\App\\app.ini\tMain\tFresh\tv"},
      // Removing the key leaves the header the write added.
      {"new section", "Added", "k", "v", false, "CREATE\tC:\\App\\app.ini\tAdded\tk\tv",
       "[Main]\nName=old\nEmpty=\nTabbed=\tx\nPath=c:/app/DATA\n[Other]\nx=1\n[Added]\n"},
      {"path already in the section", "Main", "Other", "C:\\App\\Data", true, "NONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Rewritten for each row because some undos leave the file different from how it began.
    write("C:\\App\\app.ini", kIniText);
    std::string before = win::dumpState(root.path());
    ASSERT_TRUE(wini.modifyIniFile("C:\\App\\app.ini", c.section, c.key, c.value, 1, record, sizeof record,
                                   &ui, c.isPath, nullptr));
    EXPECT_STREQ(record, c.record);
    if (std::string(c.record) == "NONE") {
      // The section's "c:/app/DATA" names the same folder as the new value, so nothing is written,
      // and the probe file used to find that out is removed again.
      EXPECT_FALSE(wini.undoIniChange(record, &ui));
      EXPECT_EQ(win::dumpState(root.path()), before);
      continue;
    }
    std::string written;
    EXPECT_TRUE(findIniEntry("C:\\App\\app.ini", c.section, c.key, written));
    EXPECT_EQ(written, c.value);
    ASSERT_TRUE(wini.undoIniChange(record, &ui));
    // The INI file's own dump entry is left out by its prefix; its contents are compared as text
    // below, where a row can state a leftover.
    EXPECT_EQ(dumpDifference(before, win::dumpState(root.path()), {"F C:\\App\\app.ini "}),
              std::vector<std::string>{});
    EXPECT_EQ(iniText(), c.undone ? c.undone : kIniText);
  }
  EXPECT_EQ(errors(), "");
}

// A previous value longer than an undo record holds would come back cut: the write
// is refused and the file stays as it was.
TEST_F(WiniIni, APreviousValueTooLongToRestoreRefusesTheWrite) {
  std::string longValue(600, 'v');
  write("C:\\App\\app.ini", ("[Main]\nLong=" + longValue + "\n").c_str());
  std::string before = win::dumpState(root.path());
  // The length is checked before the journal entry and the write: 600 is above the limit of 511,
  // so the call stops with an empty record.
  EXPECT_FALSE(wini.modifyIniFile("C:\\App\\app.ini", "Main", "Long", "short", 1, record, sizeof record, &ui,
                                  false, nullptr));
  EXPECT_STREQ(record, "");
  EXPECT_EQ(win::dumpState(root.path()), before);
  EXPECT_EQ(errors(), "FAILED to replace [Main]/Long in C:\\App\\app.ini\n");
  // 511 characters still fit.
  write("C:\\App\\app.ini", ("[Main]\nLong=" + std::string(511, 'v') + "\n").c_str());
  EXPECT_TRUE(wini.modifyIniFile("C:\\App\\app.ini", "Main", "Long", "short", 1, record, sizeof record, &ui,
                                 false, nullptr));
  ASSERT_TRUE(wini.undoIniChange(record, &ui));
  EXPECT_EQ(read("Main", "Long"), std::string(511, 'v'));
}

TEST_F(WiniIni, ReadOnlyFileFailsWithDetailAndErrorList) {
  std::u16string wide = win::utf8ToUtf16("C:\\App\\app.ini");
  // The file can still be read, so the lookup works and the failure comes from the write itself.
  ASSERT_TRUE(win::SetFileAttributesW(wide.c_str(), win::FILE_ATTRIBUTE_READONLY));
  std::string before = win::dumpState(root.path());
  EXPECT_FALSE(wini.modifyIniFile("C:\\App\\app.ini", "Main", "New", "v", 1, record, sizeof record, &ui,
                                  false, nullptr));
  // The record is filled in before the write is tried, so it is there even though the write
  // failed.
  EXPECT_STREQ(record, "CREATE\tC:\\App\\app.ini\tMain\tNew\tv");
  std::string line = "FAILED to create [Main]/New in C:\\App\\app.ini";
  EXPECT_EQ(ui.details, std::vector<std::string>{line});
  EXPECT_EQ(errors(), line + "\n");
  EXPECT_FALSE(wini.undoIniChange("REPLACE\tC:\\App\\app.ini\tMain\tName\tx", &ui));
  EXPECT_EQ(ui.details.back(), "FAILED to restore [Main]/Name in C:\\App\\app.ini");
  EXPECT_EQ(win::dumpState(root.path()), before);
}

TEST_F(WiniIni, OtherTypesAndTheUnrecordedWriter) {
  // Types other than 1 return true at once, before a lookup, a record or a detail line.
  EXPECT_TRUE(wini.modifyIniFile("C:\\App\\app.ini", "Main", "Name", "x", 2, record, sizeof record, &ui,
                                 false, nullptr));
  EXPECT_EQ(read("Main", "Name"), "old");
  EXPECT_TRUE(ui.details.empty());
  EXPECT_TRUE(wini.writeIniEntry("C:\\App\\app.ini", "Main", "Name", "one", 1, nullptr));
  EXPECT_EQ(read("Main", "Name"), "one");
  // Type 2 is the one that passes the neighbouring key on to the writer; type 1 ignores it.
  EXPECT_TRUE(wini.writeIniEntry("C:\\App\\app.ini", "Main", "First", "f", 2, "Name"));
  EXPECT_EQ(read("Main", "First"), "f");
  // Type 3 removes the key by handing the writer a null value, whatever value the caller gave.
  EXPECT_TRUE(wini.writeIniEntry("C:\\App\\app.ini", "Main", "Name", nullptr, 3, nullptr));
  EXPECT_EQ(read("Main", "Name"), "<none>");
  EXPECT_FALSE(wini.writeIniEntry("C:\\App\\app.ini", "Main", "Name", "x", 4, nullptr));
  EXPECT_FALSE(wini.undoIniChange("NONE", &ui));
  // This writer neither records nor reports, and an undo of "NONE" returns before it would report.
  EXPECT_TRUE(ui.details.empty());
}

}  // namespace
