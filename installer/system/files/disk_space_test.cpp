/*
 * Checks the evaluator against a fake variable manager and a scratch root whose drives report
 * fixed free space. The cases follow the order the evaluator needs: track destinations, add file
 * sets and files, set the fake's values, then report the changes. They cover the running totals,
 * the grouping of destinations with the free bytes per group, and the error texts.
 */
#include "system/files/disk_space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "system/files/file_utils.h"
#include "win/root.h"

namespace {

// Conditions are "[NAME]" (true when the variable is "1") or empty.
class FakeVariables : public DiskSpaceVariables {
 public:
  std::map<std::string, std::string> values;
  bool evaluateCondition(const char* condition) override {
    if (!condition || !*condition) return true;
    std::string c(condition);
    // Strips the brackets, so "[A]" looks up A. A name without a value reads as an empty string,
    // which makes the condition false.
    return values[c.substr(1, c.size() - 2)] == "1";
  }
  ZUtils::RefString expandToString(const char* text) override {
    std::string t(text);
    return ZUtils::RefString(values[t.substr(1, t.size() - 2)].c_str());
  }
};

class DiskSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These numbers come back as the free bytes of the groups: 5000 for a directory on C and 9000
    // for one on D.
    std::ofstream(root_.path() + "/" + win::kFreeSpaceFile) << "C=5000\nD=9000\n";
    std::filesystem::create_directories(root_.path() + "/drive_d");  // a second drive
  }
  ZE::Table<ZUtils::RefString> names(std::initializer_list<const char*> list) {
    ZE::Table<ZUtils::RefString> t;
    for (const char* n : list) t.append(ZUtils::RefString(n));
    return t;
  }
  win::ScopedRoot root_;
  FakeVariables vars_;
  // Holds a reference to vars_, so it is declared after it and destroyed before it.
  DiskSpaceEvaluator eval_{vars_};
};

TEST_F(DiskSpaceTest, FilesCountOnceTheirConditionsHold) {
  eval_.trackDestination("STDROOT");
  eval_.addFileSet("[SET]");
  EXPECT_EQ(eval_.addFile({"[STDROOT]/bin/a.exe", 100, "[A]"}, 0), 0);
  EXPECT_EQ(eval_.addFile({"[STDROOT]/doc/b.txt", 20, "[A]"}, 0), 0);
  // Both are refused: the first destination has no bracketed name, the second names a variable
  // that was not tracked. A refused file leaves nothing in the index, which is why OTHER is still
  // untracked below.
  EXPECT_EQ(eval_.addFile({"C:\\fixed\\c.txt", 7, ""}, 0), -1);
  EXPECT_EQ(eval_.addFile({"[OTHER]\\d.txt", 7, ""}, 0), -1);
  EXPECT_TRUE(eval_.isTracked("STDROOT"));
  EXPECT_TRUE(eval_.isTracked("A"));
  EXPECT_TRUE(eval_.isTracked("SET"));
  EXPECT_FALSE(eval_.isTracked("OTHER"));
  // Both values are set before the report, because the evaluator asks the fake for them. One
  // report of A then counts both files, 100 + 20 = 120, as the set's condition holds too.
  vars_.values = {{"A", "1"}, {"SET", "1"}};
  eval_.onVariableChanged("A", "1");
  EXPECT_EQ(eval_.requiredBytes("STDROOT"), 120);
  eval_.onVariableChanged("A", "1");  // the same value again changes nothing
  EXPECT_EQ(eval_.requiredBytes("STDROOT"), 120);
  // The file set's condition turning false stops the counting, the own one still true.
  vars_.values["SET"] = "0";
  eval_.onVariableChanged("SET", "0");
  EXPECT_EQ(eval_.requiredBytes("STDROOT"), 0);
}

TEST_F(DiskSpaceTest, GroupsPerDriveWithOverrides) {
  for (const char* d : {"ONE", "TWO", "THREE", "ZERO"}) eval_.trackDestination(d);
  eval_.addFileSet("");
  vars_.values["X"] = "1";
  eval_.addFile({"[ONE]\\f", 1000, "[X]"}, 0);
  eval_.addFile({"[TWO]\\f", 234, "[X]"}, 0);
  eval_.addFile({"[THREE]\\f", 50, "[X]"}, 0);
  // One report counts all three files, since they share the condition on X. The directories are
  // reported afterwards, which shows that totals do not depend on them.
  eval_.onVariableChanged("X", "1");
  // Forward slashes on purpose: the path must be normalized to share the prefix C:\Apps with TWO.
  eval_.onVariableChanged("ONE", "C:/Apps/One");
  eval_.onVariableChanged("TWO", "C:\\Apps\\Two");
  eval_.onVariableChanged("THREE", "D:\\B");
  eval_.onVariableChanged("ZERO", "C:\\Z");
  ZE::Table<DiskSpaceResult> out;
  ASSERT_TRUE(eval_.evaluateDiskSpace(names({"ONE", "TWO", "THREE"}), out).ok());
  // ONE and TWO merge to 1000 + 234 = 1234 bytes; THREE has no common prefix with them and keeps
  // its own group.
  ASSERT_EQ(out.count(), 2);
  EXPECT_EQ(out[0].directory, "C:\\Apps");
  EXPECT_EQ(out[0].required, 1234);
  EXPECT_EQ(out[0].free, 5000);
  EXPECT_EQ(out[1].directory, "D:\\B");
  EXPECT_EQ(out[1].required, 50);
  EXPECT_EQ(out[1].free, 9000);
  // A destination that needs nothing gives no result.
  ASSERT_TRUE(eval_.evaluateDiskSpace(names({"ZERO"}), out).ok());
  EXPECT_EQ(out.count(), 0);
  // Grouping comes first: C:\Z joins the C: group and widens it to the drive.
  ASSERT_TRUE(eval_.evaluateDiskSpace(names({"ONE", "TWO", "ZERO"}), out).ok());
  ASSERT_EQ(out.count(), 1);
  EXPECT_EQ(out[0].directory, "C:");
  EXPECT_EQ(out[0].required, 1234);
}

TEST_F(DiskSpaceTest, Failures) {
  eval_.trackDestination("EMPTY");
  eval_.trackDestination("BAD");
  eval_.trackDestination("EXPANDED");
  ZE::Table<DiskSpaceResult> out;
  // A leftover row, to show that the output is emptied even when the first name already fails.
  out.append(DiskSpaceResult());
  ZUtils::ErrorCode e = eval_.evaluateDiskSpace(names({"NOPE"}), out);
  EXPECT_STREQ(e.message(), "The destination variable \"NOPE\" is not from the tracked variables");
  EXPECT_STREQ(e.first()->where, "DiskSpaceEvaluator::evaluateDiskSpace");
  EXPECT_EQ(out.count(), 0);
  // EMPTY was never reported and the fake has no value for it, so the fallback expansion is empty
  // as well.
  e = eval_.evaluateDiskSpace(names({"EMPTY"}), out);
  EXPECT_STREQ(e.message(),
               "Could not get free disk space from an empty directory with variable name \"EMPTY\"");
  // The scratch root has no drive Q, so no existing parent is found for this path.
  eval_.onVariableChanged("BAD", "Q:\\nowhere");
  e = eval_.evaluateDiskSpace(names({"BAD"}), out);
  EXPECT_STREQ(e.message(), "Could not get free disk space from invalid directory name \"Q:\\nowhere\"");
  // Not reported yet: the variable's expansion is used.
  vars_.values["EXPANDED"] = "C://Later";
  // Only success is checked here: no file needs space under EXPANDED, so the call gives no rows.
  EXPECT_TRUE(eval_.evaluateDiskSpace(names({"EXPANDED"}), out).ok());
}

}  // namespace
