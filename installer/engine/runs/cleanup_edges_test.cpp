// The machine-wide cleanup log: what an installation adds is merged with what other
// installations left there and written in its fixed order; the cleanup removes what
// it can and keeps the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "run_support.h"
#include "system/zutils/paths.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using run_test::KeptLog;
using run_test::putFile;
using run_test::RecordingUI;

constexpr const char* kLogFolder = "C:\\Program Files\\Common Files\\RirevEzora";
constexpr const char* kLogPath = "C:\\Program Files\\Common Files\\RirevEzora\\zubra_installs_cleanup.log";

std::string hostLog(const win::ScopedRoot& root) {
  return root.path() + "/drive_c/Program Files/Common Files/RirevEzora/zubra_installs_cleanup.log";
}

// The log's bytes, "<missing>" when there is no log.
std::string logBytes(const win::ScopedRoot& root) {
  FILE* f = std::fopen(hostLog(root).c_str(), "rb");
  if (!f) return "<missing>";
  std::string text;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// Writes the log as an earlier installation left it (bytes as given, LF line ends).
void putLog(const std::string& bytes) {
  ZUtils::createPath((std::string(kLogFolder) + "\\").c_str());
  FILE* f = ZUtils::fopenUtf8(kLogPath, "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A started engine over a product whose description holds the given Cleanup element.
void startWith(const win::ScopedRoot& root, Wini& wini, KeptLog& log, RecordingUI& ui, const std::string& cleanup) {
  std::string xml = std::string(run_test::kHead) + "</FileSet></RirevEzoraInstallation>";
  xml.replace(xml.find("<Installation>"), 14, "<Installation>" + cleanup);
  mkpayload::Layout layout;
  run_test::writeSetup(root, xml, {}, layout);
  ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0) << ::testing::PrintToString(log.lines);
}

struct Update {
  const char* name;
  const char* existing;  // the log before, or null for none
  std::string cleanup;   // the installation's Cleanup element
  std::string expected;  // the log after, byte for byte
  const char* logLine = nullptr;
};

void PrintTo(const Update& row, std::ostream* out) { *out << row.name; }

class CleanupUpdate : public ::testing::TestWithParam<Update> {};

TEST_P(CleanupUpdate, WritesTheMergedLog) {
  const Update& row = GetParam();
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  if (row.existing) putLog(row.existing);
  KeptLog log;
  RecordingUI ui;
  Wini wini(0, 0, 0, true);
  startWith(root, wini, log, ui, row.cleanup);
  EXPECT_EQ(wini.updateCleanupLog(), 0);
  EXPECT_EQ(logBytes(root), row.expected);
  if (row.logLine) {
    EXPECT_TRUE(log.has(row.logLine)) << ::testing::PrintToString(log.lines);
  }
  wini.closeLogs();
}

const std::string kOwnDir = std::string("DIR\t") + kLogFolder + "\n";

INSTANTIATE_TEST_SUITE_P(
    Logs, CleanupUpdate,
    ::testing::Values(
        // The log's own folder is always listed; nothing else without a Cleanup element.
        Update{"FirstInstallation", nullptr, "", kOwnDir},
        // Items both installations list are written once; groups go FILE, DIR, ENV, then
        // unknown lines as they were; a line of only a kind word is dropped.
        Update{"MergeKeepsEachItemOnce", "ENV\tRT_HOME\nFILE\tC:\\Shared\\b.txt\nFILE\nkept as it is\nDIR\tC:\\Shared\n",
               "<Cleanup><Add><Dir>C:\\Shared</Dir><File>C:\\Shared\\a.txt</File><File>C:\\Shared\\b.txt</File>"
               "<EnvironmentVar>RT_HOME</EnvironmentVar><EnvironmentVar>RT_BIN</EnvironmentVar></Add></Cleanup>",
               "FILE\tC:\\Shared\\a.txt\nFILE\tC:\\Shared\\b.txt\n" + kOwnDir +
                   "DIR\tC:\\Shared\nENV\tRT_BIN\nENV\tRT_HOME\nkept as it is\n"},
        // Bytes above 0x7F are negative and sort first; a prefix goes before its longer texts;
        // case counts.
        Update{"SignedByteOrder", "FILE\tC:\\z\nFILE\tC:\\ab\n",
               "<Cleanup><Add><File>C:\\a</File><File>C:\\\xC3\xA9t\xC3\xA9</File><File>C:\\B</File>"
               "<File>C:\\a</File></Add></Cleanup>",
               "FILE\tC:\\\xC3\xA9t\xC3\xA9\nFILE\tC:\\B\nFILE\tC:\\a\nFILE\tC:\\ab\nFILE\tC:\\z\n" + kOwnDir},
        // A Remove takes out what the same installation added and what the log held;
        // an item not listed is no error.
        Update{"RemoveAfterTheMerge", "FILE\tC:\\old.txt\nENV\tRT_OLD\n",
               "<Cleanup><Add><File>C:\\new.txt</File></Add><Remove><File>C:\\new.txt</File>"
               "<File>C:\\old.txt</File><EnvironmentVar>RT_OLD</EnvironmentVar><Dir>C:\\never</Dir></Remove></Cleanup>",
               kOwnDir},
        // Conditions select groups and items; an unknown tag is only warned about.
        Update{"ConditionsAndUnknownTags", nullptr,
               "<Cleanup><Add Condition='0'><File>C:\\no.txt</File></Add><Add><File Condition='0'>C:\\no2.txt</File>"
               "<File>C:\\yes.txt</File><Registry>x</Registry></Add></Cleanup>",
               "FILE\tC:\\yes.txt\n" + kOwnDir, "WARNING: Unknown Cleanup add tag: Registry"}),
    [](const ::testing::TestParamInfo<Update>& info) { return std::string(info.param.name); });

struct Cleanup {
  const char* name;
  std::string log;  // the cleanup log before
  std::function<void()> before;
  std::vector<std::string> details;  // the detail lines in order (empty lines left out)
  std::string remaining;             // the log after, "<missing>" when deleted
  std::function<void()> check = nullptr;
};

void PrintTo(const Cleanup& row, std::ostream* out) { *out << row.name; }

void putEnvironment(const char* name) {
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE,
                               u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                               win::KEY_ALL_ACCESS, &key),
            0);
  std::u16string data = u"x";
  ASSERT_EQ(win::RegSetValueExW(key, win::utf8ToUtf16(name).c_str(), 0, win::REG_SZ,
                                reinterpret_cast<const win::BYTE*>(data.c_str()), 4),
            0);
  win::RegCloseKey(key);
}

bool environmentHas(const char* name) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                         0, win::KEY_READ, &key) != 0)
    return false;
  bool has = win::RegQueryValueExW(key, win::utf8ToUtf16(name).c_str(), nullptr, nullptr, nullptr, nullptr) == 0;
  win::RegCloseKey(key);
  return has;
}

class CleanupRun : public ::testing::TestWithParam<Cleanup> {};

TEST_P(CleanupRun, RemovesWhatItCanAndKeepsTheRest) {
  const Cleanup& row = GetParam();
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  KeptLog log;
  RecordingUI ui;
  Wini wini(0, 0, 0, true);
  startWith(root, wini, log, ui, "");
  putLog(row.log);
  if (row.before) row.before();
  ui.details.clear();
  EXPECT_EQ(wini.runCleanupLog(&ui), 0);
  std::vector<std::string> details;
  for (const std::string& d : ui.details)
    if (!d.empty()) details.push_back(d);
  EXPECT_EQ(details, row.details);
  EXPECT_EQ(logBytes(root), row.remaining);
  if (row.check) row.check();
  wini.closeLogs();
}

INSTANTIATE_TEST_SUITE_P(
    Logs, CleanupRun,
    ::testing::Values(
        Cleanup{"AFileAlreadyGone", "FILE\tC:\\gone.txt\n", nullptr, {"Missing C:\\gone.txt"}, "<missing>"},
        // The sorted list is walked backwards, so a sub-folder goes before its parent.
        Cleanup{"SubFolderBeforeItsFolder", "DIR\tC:\\D\nDIR\tC:\\D\\sub\n",
                [] { ZUtils::createPath("C:\\D\\sub\\"); },
                {"Removed directory C:\\D\\sub", "Removed directory C:\\D"}, "<missing>"},
        // What cannot go stays listed; an unknown line survives every cleanup.
        Cleanup{"WhatStaysIsWrittenBack", "FILE\tC:\\f.txt\nDIR\tC:\\Busy\nunknown line\n",
                [] {
                  putFile("C:\\f.txt", "f");
                  putFile("C:\\Busy\\mine.txt", "mine");
                },
                {"Unknown action unknown line", "Delete C:\\f.txt", "FAILED to remove C:\\Busy"},
                "DIR\tC:\\Busy\nunknown line\n"},
        // A variable whose removal fails stays in the log; one removed goes.
        Cleanup{"AVariableThatCannotBeRemovedStays", "ENV\tRT_FREE\nENV\tRT_STUCK\n",
                [] {
                  putEnvironment("RT_FREE");
                  putEnvironment("RT_STUCK");
                  win::addFault("RegDeleteValue", "*\\Environment\\RT_STUCK", win::ERROR_ACCESS_DENIED);
                },
                {"FAILED to remove RT_STUCK"}, "ENV\tRT_STUCK\n",
                [] {
                  EXPECT_FALSE(environmentHas("RT_FREE"));
                  EXPECT_TRUE(environmentHas("RT_STUCK"));
                }}),
    [](const ::testing::TestParamInfo<Cleanup>& info) { return std::string(info.param.name); });

}  // namespace
