// The uninstallation replay's edges, from action logs written by hand: an overwritten
// file stays only when its backup was restored, a file the user removed is missing
// rather than failed, a created folder goes only while empty, and a key record with
// a field short is left alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/backup_file.h"
#include "engine/registry_values.h"
#include "run_support.h"
#include "system/zutils/paths.h"
#include "win/registry.h"

namespace {

using run_test::KeptLog;
using run_test::putFile;
using run_test::RecordingUI;

// A file that cannot be opened gives the text "<missing>" instead of an error, so one EXPECT_EQ
// can check either a file's bytes or its absence. Binary mode keeps CRLF as it stands on disk.
std::string contentOf(const char* path) {
  FILE* f = ZUtils::fopenUtf8(path, "rb");
  if (!f) return "<missing>";
  std::string text;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// Backs up the old content of the file and puts the new one in its place, as an
// installation overwriting it does.
void overwriteWithBackup(const char* path, const char* backup, const std::string& newContent) {
  BackupFile file;
  ASSERT_EQ(file.create(backup), 0);
  // The checksum is that of the content about to be written, not of the old content being saved,
  // so it must be computed from the same string that putFile gets below.
  ASSERT_FALSE(file.addFile(path, 1559, computeBufferChecksum(newContent.data(), int64_t(newContent.size())), true,
                            nullptr));
  file.finish();
  // The new content goes in last, once the backup is finished; any earlier and the old bytes would
  // be gone before they were saved. A failed ASSERT above returns from this helper only, leaving
  // the old file in place while the calling test carries on.
  putFile(path, newContent);
}

struct Replay {
  const char* name;
  std::string records;  // log lines after the header, each ended by CRLF
  // Only decides whether the log header names C:\App\backup.bin; the row's before step has to
  // create that file itself.
  bool withBackup;
  // May be null when a row needs no files or keys of its own. It runs before install.log is
  // written.
  std::function<void()> before;
  // Called without a null test, so a row has to supply it.
  std::function<void(const KeptLog&, const RecordingUI&)> check;
  // What the uninstallation must return: a file already missing or a short key record still gives
  // 0, a folder that could not be removed gives -1.
  int result;
};

// googletest finds this overload by argument type and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const Replay& row, std::ostream* out) { *out << row.name; }

// Compares whole lines, so the expected text must match a detail exactly, not just occur within
// it.
bool hasDetail(const RecordingUI& ui, const std::string& text) {
  return std::find(ui.details.begin(), ui.details.end(), text) != ui.details.end();
}

class ReplayEdges : public ::testing::TestWithParam<Replay> {};

TEST_P(ReplayEdges, Outcome) {
  const Replay& row = GetParam();
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  ZUtils::createPath("C:\\App\\");
  putFile("C:\\App\\uninstall.xml",
          "<RirevEzoraInstallation><ProductDesc><Fullname>Replay</Fullname><MajorVersion>1</MajorVersion>"
          "<MinorVersion>0</MinorVersion></ProductDesc></RirevEzoraInstallation>");
  if (row.before) row.before();
  putFile("C:\\App\\install.log", std::string("C:\\App\\uninstall.xml\r\n") +
                                      (row.withBackup ? "C:\\App\\backup.bin" : "") + "\r\nNUMVARS\t0\r\n" +
                                      row.records);
  KeptLog log;
  RecordingUI ui;
  EXPECT_EQ(run_test::uninstall("C:\\App\\install.log", log, &ui), row.result) << ::testing::PrintToString(ui.details);
  row.check(log, ui);
}

// Row names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Records, ReplayEdges,
    ::testing::Values(
        Replay{"OverwrittenFileRestoredStays", "FILE\tOVER\tC:\\App\\lib.dll\r\nFILE\tCREATE\tC:\\App\\new.dll\r\n", true,
               [] {
                 putFile("C:\\App\\lib.dll", "old lib");
                 overwriteWithBackup("C:\\App\\lib.dll", "C:\\App\\backup.bin", "new lib");
                 putFile("C:\\App\\new.dll", "new");
               },
               [](const KeptLog&, const RecordingUI&) {
                 EXPECT_EQ(contentOf("C:\\App\\lib.dll"), "old lib");
                 EXPECT_EQ(contentOf("C:\\App\\new.dll"), "<missing>");
               },
               0},
        Replay{"OverwrittenFileWithoutBackupGoes", "FILE\tOVER\tC:\\App\\lib.dll\r\n", false,
               [] { putFile("C:\\App\\lib.dll", "new lib"); },
               [](const KeptLog&, const RecordingUI&) { EXPECT_EQ(contentOf("C:\\App\\lib.dll"), "<missing>"); }, 0},
        Replay{"AFileTheUserRemovedIsMissing", "FILE\tCREATE\tC:\\App\\gone.txt\r\n", false, nullptr,
               [](const KeptLog&, const RecordingUI& ui) { EXPECT_TRUE(hasDetail(ui, "Missing C:\\App\\gone.txt")); },
               0},
        Replay{"CreatedFoldersGoDeepestFirst", "DIR\t2\tC:\\App\\a\\b\\\r\n", false,
               [] { ZUtils::createPath("C:\\App\\a\\b\\"); },
               [](const KeptLog&, const RecordingUI&) {
                 // Checking the outer folder is enough: b lies inside it, so a can only be gone if
                 // b is too.
                 EXPECT_FALSE(ZUtils::fileExists("C:\\App\\a"));
                 EXPECT_TRUE(ZUtils::fileExists("C:\\App\\uninstall.xml"));
               },
               0},
        Replay{"AFolderHoldingUserFilesStays", "DIR\t2\tC:\\App\\a\\b\\\r\n", false,
               [] { putFile("C:\\App\\a\\b\\mine.txt", "mine"); },
               [](const KeptLog&, const RecordingUI& ui) {
                 EXPECT_EQ(contentOf("C:\\App\\a\\b\\mine.txt"), "mine");
                 // The detail names the folder without the trailing backslash that the record
                 // carries.
                 EXPECT_TRUE(hasDetail(ui, "FAILED to remove C:\\App\\a\\b")) << ::testing::PrintToString(ui.details);
               },
               -1},
        Replay{"AKeyRecordWithTwoFieldsIsLeft", "REGKEY\tHKEY_CURRENT_USER\tSoftware\\Zubra\r\n", false,
               [] { createRegistryKeyPath("HKEY_CURRENT_USER", "Software\\Zubra"); },
               [](const KeptLog& log, const RecordingUI&) {
                 EXPECT_TRUE(log.has("WARNING: (Dev) Wrong number of tokens in the install.log for REGKEY"));
                 win::HKEY key = nullptr;
                 EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_CURRENT_USER, u"Software\\Zubra", 0, win::KEY_READ, &key), 0);
                 // The key starts as null, so it is closed only if the open gave a handle.
                 if (key) win::RegCloseKey(key);
               },
               0}),
    [](const ::testing::TestParamInfo<Replay>& info) { return std::string(info.param.name); });

}  // namespace
