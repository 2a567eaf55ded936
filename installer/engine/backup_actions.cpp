// What the engine does with backup files: restoring one, saving what an earlier
// product's uninstallation will remove, and unpacking that save after a failed run.
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "engine/backup_file.h"
#include "engine/file_sink.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "system/files/file_utils.h"
#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/stream.h"
#include "system/zutils/text_utils.h"

namespace {

constexpr int64_t kChunk = 32768;

// Drops what it is given; unpackBackup passes it as the detail sink, so the notes on single files
// go nowhere.
class NullConsole : public PConsole {
 public:
  void write(const char*, int64_t) override {}
};

// Turns the stream's error result into true for success. The bytes stay as stored, and the caller
// assembles the number.
bool readLe(PStream& stream, void* out, int n) {
  return !stream.ReadBuffer(out, n);
}

// Copies size bytes of the reader into the file; false when the file could not be
// written (it is created without following a link at its place).
bool restoreInto(const char* path, PStream& reader, int64_t size, std::string& error) {
  FileSink file;
  if (!file.create(path)) {
    error = "could not create the file";
    return false;
  }
  auto* block = static_cast<uint8_t*>(ZUtils::heapAlloc(kChunk));
  if (!block) {
    error = "out of memory";
    return false;
  }
  bool ok = true;
  // A read may return less than asked, so the remainder counts down by what arrived: 70000 bytes
  // take at least three reads, of 32768, 32768 and 4464. Getting nothing while bytes are still due
  // means the backup is cut short.
  for (int64_t left = size; left > 0;) {
    int64_t got = 0;
    if (reader.Read(block, std::min(kChunk, left), got) || got <= 0) {
      error = "the backup ends early";
      ok = false;
      break;
    }
    if (ZUtils::ErrorCode e = file.write(block, got)) {
      error = ZUtils::ErrorCode::getText(e).text();
      ok = false;
      break;
    }
    left -= got;
  }
  ZUtils::heapFree(block);
  // The file is closed after a failed copy too, but a close error is reported only when there is
  // no earlier one, so the first cause is kept.
  if (!file.close() && ok) {
    error = "the file could not be closed";
    ok = false;
  }
  return ok;
}

}  // namespace

// Walks the entries up to the end record and returns 0 there, or -1 when the backup itself cannot
// be read on. A file that cannot be written does not stop the walk: it goes to errorList and
// writeFailures, and the result can still be 0, so a caller that cares must pass writeFailures.
int Installer::restoreBackupFiles(BackupReader& reader, PConsole* detailSink, InstallerUI* ui, int* writeFailures,
                                  std::set<std::string>* names) {
  if (reader.mode != 1) return -1;
  if (ui) ui->setProgress(0);
  PStream& stream = reader.stream;
  // Starting from a fixed place lets the same reader be replayed, wherever an earlier walk left
  // the stream.
  if (stream.Seek(kBackupHeaderSize)) return -1;
  const int64_t total = stream.GetSize();
  for (int index = 0;; ++index) {
    char name[1560];
    uint16_t length = sizeof name;
    int64_t count = 0;
    if (stream.ReadPascalStr1(name, length, count)) return -1;
    // The stored length counts the NUL, so the empty name of the end record gives 1.
    if (length <= 1) {
      if (ui) ui->addDetailText(nullptr, 1);
      return 0;
    }
    uint8_t sizeBytes[8], sumBytes[4];
    if (!readLe(stream, sizeBytes, 8) || !readLe(stream, sumBytes, 4)) return -1;
    uint64_t rawSize = 0;
    // The size is stored lowest byte first, so it is built from the last byte down: 2C 01 and six
    // zero bytes give 0x012C, which is 300.
    for (int i = 7; i >= 0; --i) rawSize = rawSize << 8 | sizeBytes[i];
    const int64_t size = static_cast<int64_t>(rawSize);
    const uint32_t saved = static_cast<uint32_t>(sumBytes[0]) | static_cast<uint32_t>(sumBytes[1]) << 8 |
                           static_cast<uint32_t>(sumBytes[2]) << 16 | static_cast<uint32_t>(sumBytes[3]) << 24;
    const int64_t dataStart = stream.Tell();
    // Compared with the bytes that are left, because dataStart + size could overflow on a damaged
    // size. With a total of 1000 and data starting at 900, a size of 101 is refused.
    if (size < 0 || dataStart < 0 || size > total - dataStart) return -1;
    // Entered before the outcome is known, so the set also holds files that are then left alone or
    // fail.
    if (names) names->insert(name);
    const uint32_t current = computeFileChecksum(name);
    // A checksum of 0 does not prove that the file is missing: an empty file also gives 0, so
    // existence is asked separately.
    bool exists = current != 0 || ZUtils::fileExists(name);
    std::string line;
    // An empty saved file is only created where none exists; an existing one is left, whatever it
    // holds. The entry has no data to skip, so the loop can go straight on.
    if (size == 0) {
      if (ui) ui->refresh();
      if (!exists) {
        std::string error;
        if (!restoreInto(name, stream, 0, error)) {
          line = std::string("FAILED to restore ") + name + ": " + error;
          if (errorList) errorList->add(line.c_str());
          if (writeFailures) ++*writeFailures;
        } else {
          line = std::string("Restore ") + name;
          if (detailSink) detailSink->printf("Zero saved size for %s; creating blank file", name);
        }
        if (line.size() > 511) line.resize(511);
        if (ui) ui->addDetailText(line.c_str(), index % 32 == 31);
      }
      continue;
    }
    // An existing file is overwritten only while it has the checksum stored in the entry;
    // otherwise it has changed since and is kept. A missing file is written back without this
    // test. Entries made by backupPreviousInstallation store the checksum of the saved file
    // itself, so after a failed run this brings back removed files and keeps ones with other
    // content.
    if (exists && current != saved) {
      if (detailSink) detailSink->printf("Saved check sum different than existing one for %s; skipping", name);
      line = std::string("Left ") + name;
    } else {
      std::string error;
      if (restoreInto(name, stream, size, error)) {
        if (detailSink) detailSink->printf("Restored %s", name);
        line = std::string("Restore ") + name;
      } else {
        // A file not written back is no restored file: the replay reports it.
        line = std::string("FAILED to restore ") + name + ": " + error;
        if (errorList) errorList->add(line.c_str());
        if (writeFailures) ++*writeFailures;
      }
    }
    // Set from the entry's start and not from the current position, since a skipped file has read
    // none of its data and a failed one perhaps only a part.
    if (stream.Seek(dataStart + size)) return -1;
    if (ui) {
      if (line.size() > 1559) line.resize(1559);
      ui->addDetailText(line.c_str(), index % 32 == 31);
      ui->setProgress(total > 0 ? static_cast<int>(std::ceil(100.0 * static_cast<double>(stream.Tell()) /
                                                             static_cast<double>(total)))
                                : 100);
    }
  }
}

// Reads the log twice: first to list the directories and count the FILE lines, then to add the
// files. The two outputs are what unpackBackup later needs to put the earlier product back.
bool Installer::backupPreviousInstallation(InstallerUI* ui, const char* backupPath, const char* directoriesPath,
                                           const char* logPath) {
  FILE* logFile = ZUtils::fopenUtf8(logPath, "rt");
  if (!logFile) return false;
  BackupFile backup;
  // A failure here stays recorded in the backup object, and the first addFile then reports it and
  // ends the loop.
  backup.create(backupPath);
  if (ui) ui->setStatusText("Creating backup of old files, in case the installation fails");
  FILE* dirs = ZUtils::fopenUtf8(directoriesPath, "wt");
  if (!dirs) {
    backup.finish();
    std::fclose(logFile);
    return false;
  }
  char line[1560];
  int fileLines = 0;
  while (std::fgets(line, sizeof line, logFile)) {
    if (std::strncmp(line, "FILE", 4) == 0) ++fileLines;
    if (std::strncmp(line, "DIR", 3) == 0) {
      // The part after the second field: the directory with its line end.
      char* tab = std::strchr(line, '\t');
      if (tab) tab = std::strchr(tab + 1, '\t');
      if (tab) std::fputs(tab + 1, dirs);
    }
  }
  std::fclose(dirs);
  std::rewind(logFile);
  if (ui) ui->beginProgress();
  bool ok = true;
  int counter = 1;
  while (std::fgets(line, sizeof line, logFile)) {
    size_t n = std::strlen(line);
    // Without this the path would carry the line end and no file would be found under it.
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n' || line[n - 1] == ' ' || line[n - 1] == '\t'))
      line[--n] = 0;
    if (std::strncmp(line, "FILE", 4) == 0 || std::strncmp(line, "SHORTCUT", 8) == 0) {
      // The third field: the path.
      char* tab = std::strchr(line, '\t');
      if (tab) tab = std::strchr(tab + 1, '\t');
      if (tab) {
        const char* path = tab + 1;
        std::string text;
        bool addFailed = false;
        // A file that is already gone is noted in errorList but is no failure: there is nothing to
        // save, and the loop goes on.
        if (!ZUtils::fileExists(path)) {
          text = std::string("FAILED to back up ") + path + ": File does not exist";
          if (errorList) errorList->add(text.c_str());
        } else {
          ZUtils::ErrorCode e = backup.addFile(path, 1559, 0, false);
          // addFile reports success for a file that is itself a backup but stores no entry for it.
          // Such a file is copied to a temporary file instead, and the pair of paths is kept in
          // savedFileCopies.
          if (!e && isBackupFile(path)) {
            char copy[1560];
            if (getTempFileName(copy, sizeof copy) != 0) {
              log("ERROR: Obtaining temp filename for copying a backup file! (%s)", path);
            } else if (copyFileContents(path, copy)) {
              SavedFileCopy saved;
              saved.path = ZUtils::RefString(path);
              saved.copy = ZUtils::RefString(copy);
              savedFileCopies.append(saved);
            }
          }
          if (e) {
            std::string error = ZUtils::ErrorCode::getText(e).text();
            if (error.size() > 2047) error.resize(2047);
            text = std::string("FAILED to back up ") + path + ": " + error;
            if (errorList) errorList->add(text.c_str());
            addFailed = true;
          } else {
            text = std::string("Back up ") + path;
          }
        }
        if (ui) {
          ui->addDetailText(text.c_str(), counter % 32 == 31);
          ++counter;
          ui->setProgress(fileLines > 0 ? static_cast<int>(std::ceil(100.0 * counter / fileLines)) : 100);
        }
        // One failed entry ends the whole backup, as the backup object refuses every later file
        // once its error is set.
        if (addFailed) {
          ok = false;
          if (errorList) errorList->add("Error in backup: stopping proccess");
          if (ui) ui->addDetailText("Error in backup: stopping proccess", 1);
          if (ui) ui->processEvents();
          break;
        }
      }
    }
    if (ui) ui->processEvents();
  }
  if (ui) ui->addDetailText(nullptr, 1);
  // Also done after a failure: addFile has moved back to the start of the failed entry, so the end
  // record lands there and the entries before it stay readable.
  backup.finish();
  std::fclose(logFile);
  return ok;
}

bool Installer::unpackBackup(InstallerUI* ui, const PreviousInstallationBackup& record) {
  if (record.name.empty() || record.filesBackup.empty() || record.directoriesBackup.empty()) return false;
  log("Unpacking backup for application: \"%s\"", record.name.text());
  FILE* dirs = ZUtils::fopenUtf8(record.directoriesBackup.text(), "rb");
  if (!dirs) {
    log("ERROR: Could not open backup dirs file (%s)!", record.directoriesBackup.text());
    return false;
  }
  char line[1560];
  // Directories are created before any file is restored, because a file cannot be created in a
  // directory that does not exist.
  while (std::fgets(line, sizeof line, dirs)) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n' || line[n - 1] == ' ' || line[n - 1] == '\t'))
      line[--n] = 0;
    if (n > 0) createDirectoryPath(line);
  }
  std::fclose(dirs);
  BackupReader reader;
  NullConsole details;
  // Starting at -1 lets a backup that does not open and one that breaks off share the error path
  // below.
  int restored = -1;
  if (reader.open(record.filesBackup.text()) == 0) restored = restoreBackupFiles(reader, &details, ui);
  if (restored != 0) log("ERROR: Unpacking backup file (%s)!", record.filesBackup.text());
  reader.finish();
  return restored == 0;
}
