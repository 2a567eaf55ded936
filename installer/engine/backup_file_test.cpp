/*
 * Exercises writing a backup, reading it back and restoring from it, with "C:\" paths that are
 * mapped to a folder of the host. Tests that touch files set up the root first, place their input
 * with putText and then follow the writer's order: create, addFile, finish. Results are judged by
 * the raw bytes of the backup, by error texts, and by what a restore leaves on disk and tells the
 * recording UI.
 */
#include "engine/backup_file.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "win/root.h"

namespace {

using engine_test::hostText;
using engine_test::putText;

TEST(BackupFile, EmptyBackupIsTheHeaderAndTheEndRecord) {
  win::ScopedRoot root;
  win::ensureRoot();
  BackupFile backup;
  ASSERT_EQ(backup.create("C:\\backup.bin"), 0);
  backup.finish();
  backup.finish();  // a second finish writes nothing more
  std::string bytes = hostText("C:\\backup.bin");
  ASSERT_EQ(bytes.size(), 42u);
  EXPECT_EQ(bytes.substr(0, 38), "Zubra Software installer backup file.\n");
  // The length 4 is passed because the record begins with a zero byte: built from the literal
  // alone, the string would be empty.
  EXPECT_EQ(bytes.substr(38), std::string("\0\1\0\0", 4));
}

TEST(BackupFile, ChecksumOfFiveBytes) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  // The value is the first four bytes read as a little-endian word; the fifth byte does not show
  // in it.
  EXPECT_EQ(computeBufferChecksum(bytes, 5), 0x04030201u);
  // Fed in pieces that split the words, the same value.
  BackupChecksum pieces(5);
  pieces.update(bytes, 3);
  pieces.update(bytes + 3, 2);
  EXPECT_EQ(pieces.value(), 0x04030201u);
  win::ScopedRoot root;
  win::ensureRoot();
  putText("C:\\five.bin", std::string("\1\2\3\4\5", 5));
  EXPECT_EQ(computeFileChecksum("C:\\five.bin"), 0x04030201u);
  EXPECT_EQ(computeFileChecksum("C:\\missing.bin"), 0u);
}

TEST(BackupFile, AFailedAddKeepsTheEarlierEntriesAndStopsLaterOnes) {
  win::ScopedRoot root;
  win::ensureRoot();
  putText("C:\\a.txt", "aaaa");
  BackupFile backup;
  ASSERT_EQ(backup.create("C:\\backup.bin"), 0);
  EXPECT_TRUE(backup.addFile("C:\\a.txt", 1559, 0, false).ok());
  ZUtils::ErrorCode e = backup.addFile("C:\\missing.txt", 1559, 0, false);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(std::string(ZUtils::ErrorCode::getText(e).text()).find("Error opening file"), std::string::npos)
      << ZUtils::ErrorCode::getText(e).text();
  EXPECT_NE(std::string(ZUtils::ErrorCode::getText(backup.addFile("C:\\a.txt", 1559, 0, false)).text())
                .find("There is a previous error"),
            std::string::npos);
  // A backup file itself is never stored.
  backup.finish();
  ASSERT_EQ(backup.create("C:\\other.bin"), 0);
  // Reports success although nothing is stored. It also shows that the earlier error does not
  // outlast finish and a new create on the same object.
  EXPECT_TRUE(backup.addFile("C:\\backup.bin", 1559, 0, false).ok());
  backup.finish();
  EXPECT_EQ(hostText("C:\\other.bin").size(), 42u);
  // The first backup holds a's entry and then the end record.
  std::string bytes = hostText("C:\\backup.bin");
  // 39 + 3 are the 42 bytes of an empty backup, so a's entry accounts for the other 27 and the two
  // failed adds for none: 69 in total.
  EXPECT_EQ(bytes.size(), 39u + 2 + 9 + 8 + 4 + 4 + 3);
}

// Restoring: a file changed since is left, a missing one restored, a file that
// cannot be written back is reported and counted, not taken as restored.
TEST(BackupFile, RestoreLeavesChangedFilesAndReportsWritesThatFail) {
  win::ScopedRoot root;
  win::ensureRoot();
  putText("C:\\kept.txt", "old kept");
  putText("C:\\sub\\gone.txt", "old gone");
  putText("C:\\dir\\x", "x");
  BackupFile backup;
  ASSERT_EQ(backup.create("C:\\backup.bin"), 0);
  int64_t keptSum = -1;
  ASSERT_TRUE(backup.addFile("C:\\kept.txt", 1559, 0, true, &keptSum).ok());
  // keptSum, filled in by addFile, says where the entry's checksum belongs. The sum set here is
  // that of "new kept", which the disk never holds, so the restore takes the file for one changed
  // since.
  ASSERT_TRUE(backup.setChecksum(keptSum, computeBufferChecksum("new kept", 8)));
  ASSERT_TRUE(backup.addFile("C:\\sub\\gone.txt", 1559, 0, false).ok());
  backup.finish();
  putText("C:\\kept.txt", "user edit");
  engine_test::RecordingUI ui;
  Installer installer;
  BackupReader reader;
  ASSERT_EQ(reader.open("C:\\backup.bin"), 0);
  int failures = 0;
  // gone.txt's folder is gone too: the file cannot be written back.
  std::filesystem::remove_all(win::mapPath("C:\\sub").host);
  // The restore as a whole still returns 0; single files that could not be written show up in
  // failures, and a file left alone is not counted there.
  EXPECT_EQ(installer.restoreBackupFiles(reader, nullptr, &ui, &failures), 0);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(hostText("C:\\kept.txt"), "user edit");
  EXPECT_EQ(ui.details[0], "Left C:\\kept.txt");
  EXPECT_EQ(ui.details[1].rfind("FAILED to restore C:\\sub\\gone.txt: ", 0), 0u) << ui.details[1];
  EXPECT_EQ(installer.getErrorList()->count(), 1);
}

TEST(BackupFile, AReaderRefusesAFileThatIsNoBackup) {
  win::ScopedRoot root;
  win::ensureRoot();
  // Longer than the 38-byte header, so it is the content that gets refused and not a short read.
  putText("C:\\text.txt", "not a backup at all, but long enough to read forty bytes");
  BackupReader reader;
  EXPECT_EQ(reader.open("C:\\text.txt"), -1);
  EXPECT_EQ(reader.mode, 0);
  Installer installer;
  // A reader whose open failed makes the restore return -1, here also with no UI to report to.
  EXPECT_EQ(installer.restoreBackupFiles(reader, nullptr, nullptr), -1);
}

}  // namespace
