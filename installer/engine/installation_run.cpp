// The installation run: every payload file whose conditions hold is written (each
// file it replaces backed up first when its entry asks), every change goes to the
// action log as it is made, then the environment, INI, file-modification, shortcut,
// firewall and additional-installation steps run, the cleanup log is updated, and
// the action log and the backup are moved to where the description names them.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/action_log.h"
#include "engine/backup_file.h"
#include "engine/file_sink.h"
#include "engine/installer.h"
#include "engine/installer_error.h"
#include "engine/installer_ui.h"
#include "engine/md5.h"
#include "engine/path_confinement.h"
#include "system/files/file_utils.h"
#include "system/zutils/error_text.h"
#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"
#include "win/error.h"

namespace {

constexpr int64_t kCompareLimit = (int64_t{1} << 30) - 1;
constexpr int64_t kWriteLimit = int64_t{1} << 31;
constexpr int kExpandBuffer = 8192;
constexpr int64_t kReadChunk = 256 * 1024;

// A payload file on its way to disk: the bytes go to the file and into the backup
// checksum of what was written (the size's seed is XORed in at the end).
class InstallSink : public ByteSink {
 public:
  explicit InstallSink(FileSink& file) : file_(file) {}
  ZUtils::ErrorCode write(const void* data, int64_t size) override {
    if (written_ + size >= kWriteLimit)
      return ZUtils::ErrorCode::failure("Installer::runInstallation", -4, "File too big to be installed");
    if (ZUtils::ErrorCode e = file_.write(data, size)) return e;
    words_.update(data, size);
    written_ += size;
    return {};
  }
  uint32_t checksum() const { return words_.value() ^ static_cast<uint32_t>(written_); }

 private:
  FileSink& file_;
  BackupChecksum words_{0};
  int64_t written_ = 0;
};

// 1 when the file could be read whole and its MD5 equals the digest, 0 when it
// differs, -1 when it does not open (missing).
int compareWithDigest(const char* path, int64_t expectedSize, const uint8_t digest[16]) {
  PFileStream file;
  if (file.Open(path, PFileStream::kRead, PFileStream::kShareRead, PFileStream::kOpenExisting)) return -1;
  const int64_t size = file.GetSize();
  if (size < 0 || size > kCompareLimit || size != expectedSize) return 0;
  auto* block = static_cast<uint8_t*>(ZUtils::heapAlloc(kReadChunk));
  if (!block) return 0;
  Md5 md5;
  int64_t total = 0;
  bool ok = true;
  while (total < size) {
    int64_t got = 0;
    if (file.Read(block, std::min(kReadChunk, size - total), got) || got <= 0) {
      ok = false;
      break;
    }
    md5.update(block, static_cast<uint64_t>(got));
    total += got;
  }
  ZUtils::heapFree(block);
  if (!ok) return 0;
  uint8_t own[16];
  md5.final(own);
  return std::memcmp(own, digest, 16) == 0 ? 1 : 0;
}

int percentOf(int i, int count) {
  if (count <= 0) return 100;
  return static_cast<int>(std::ceil(static_cast<float>(i) * 100.0f / static_cast<float>(count)));
}

void removeTemp(const char* path) {
  if (path && *path) removeFile(path);
}

struct RunStep {
  int bit;
  const char* logText;
  const char* uiText;
};

constexpr RunStep kSteps[] = {
    {1, "Updating environment variables", "Updating environment variables"},
    {2, "Updating INI files", "Updating .ini files"},
    {4, "Modifying files", "Modifying files"},
    {8, "Creating shortcuts", "Creating shortcuts"},
    {16, "Updating firewall rules", "Updating Firewall"},
    {32, "Performing additional installations", "Running additional installations"},
};

}  // namespace

int Installer::runInstallation(InstallerUI* ui) {
  if (ui) {
    const char* uiName = ui->getName();
    log("Installer UI implementation is %s", uiName ? uiName : "<unspecified>");
  } else {
    log("No installer UI specified");
  }
  if (!previousInstallationsHandled) {
    try {
      uninstallPreviousInstallations(ui);
    } catch (const GenericError& e) {
      log("%s", e.getMessage());
    }
  }

  // The journal (the action log) is written at its own place from the first change,
  // each record through to the file before the change it records, so that a run
  // killed or stopped by a full disk can still be undone. A marker beside it says
  // the run has not finished; the next run undoes such a journal first.
  char finalLog[1560] = "";
  if (getInstallLogFile(finalLog, sizeof finalLog) != 0) finalLog[0] = 0;
  char uninstallXml[1560] = "";
  if (getUninstallXmlFile(uninstallXml, sizeof uninstallXml) < 0) uninstallXml[0] = 0;
  char backupPath[1560] = "";
  if (getInstallBackupFile(backupPath, sizeof backupPath) < 0) backupPath[0] = 0;
  if (finalLog[0]) recoverUnfinishedJournal(ui, finalLog, backupPath);

  std::vector<std::pair<int, std::string>> journalFolders;
  auto prepareFolderOf = [&](const char* file) {
    std::string folder(file);
    const size_t slash = folder.find_last_of("\\/");
    if (slash == std::string::npos || slash < 3) return;
    folder.resize(slash + 1);
    int created = 0;
    if (createDirectoryPath(folder.c_str(), &created) == 0 && created > 0) journalFolders.emplace_back(created, folder);
  };
  char tempLog[1560] = "";
  const char* journalPath = finalLog;
  if (finalLog[0]) {
    prepareFolderOf(finalLog);
  } else {
    if (getTempFileName(tempLog, sizeof tempLog) != 0) {
      log("ERROR: Obtaining temp filename for install temp log!");
      return -1;
    }
    journalPath = tempLog;
  }
  const std::string marker = finalLog[0] ? unfinishedMarkerOf(finalLog) : std::string();
  if (!marker.empty()) {
    FileSink markerFile;
    if (!markerFile.create(marker.c_str()) || !markerFile.close())
      log("WARNING: Could not mark the installation as running (%s)", marker.c_str());
  }
  if (actionLog.open(journalPath, 0)) {
    log("ERROR: Could not create the action log %s", journalPath);
    if (!marker.empty()) removeFile(marker.c_str());
    return -1;
  }
  actionLog.flags = 0;
  actionLog.keepCopy = 1;
  char tempBackup[1560] = "";
  if (!backupPath[0] && getTempFileName(tempBackup, sizeof tempBackup) != 0) {
    log("ERROR: Obtaining temp filename for install temp backup!");
    actionLog.close();
    removeFile(journalPath);
    if (!marker.empty()) removeFile(marker.c_str());
    return -1;
  }
  const char* backupTarget = backupPath[0] ? backupPath : tempBackup;
  if (backupPath[0]) prepareFolderOf(backupPath);
  BackupFile backup;
  backup.create(backupTarget);

  actionLog.writeLine(uninstallXml);
  actionLog.writeLine(backupPath);
  ActionLog::writeVariables(*this, actionLog);
  // A per-user installation says so: its uninstaller starts machine-wide.
  if (!machineWide) ActionLog::writeRecord(actionLog, {ActionLog::kScopeWord, ActionLog::kUserScope});
  for (const auto& [levels, folder] : journalFolders) {
    std::string number = std::to_string(levels);
    ActionLog::writeRecord(actionLog, {"DIR", number.c_str(), folder.c_str()});
  }
  // Set when the journal (or the disk under it) could not take the run: no further
  // change is made and the run is undone from what the journal took.
  bool journalFailed = actionLog.writeFailed() || backup.error != 0;

  int result = 0;
  if (ui) ui->beginProgress();
  const int count = files.count();
  std::string readyDirectory;  // the folder the last file went into, as made or found
  for (int i = 0; i < count && !journalFailed; ++i) {
    const FileRecord& entry = files[i];
    if (entry.destination.empty()) continue;
    if (!entry.condition.empty() && variables.evaluateCondition(entry.condition.text()) == 0) continue;
    const char* setCondition =
        entry.fileSetIndex >= 0 && entry.fileSetIndex < fileSets.count() ? fileSets[entry.fileSetIndex].condition : "";
    if (*setCondition && variables.evaluateCondition(setCondition) == 0) continue;

    // A cut destination would name another directory: it is measured, never cut.
    char directory[1560];
    bool expanded = variables.expand(entry.destination.text(), directory, sizeof directory - 1, false) <=
                    static_cast<int>(sizeof directory - 1);
    if (!expanded) {
      log("ERROR: Expanding full destination of a file: %s (alias: %s)", entry.destination.text(),
          entry.alias.text());
      result = 1;
      continue;
    }
    ZUtils::appendCString(directory, "\\", sizeof directory);
    ZUtils::collapseDoubleSeparators(directory);
    char confinedDirectory[1560];
    ZUtils::RefString::copyBounded(confinedDirectory, directory, sizeof confinedDirectory);
    if (const char* problem = PathConfinement::normalizeAbsolute(confinedDirectory, sizeof confinedDirectory)) {
      logUnsafePath(directory, problem);
      if (errorList) errorList->add((std::string("FAILED to install into ") + directory).c_str());
      result = 1;
      continue;
    }
    char path[1560];
    if (const char* problem =
            PathConfinement::joinName(confinedDirectory, entry.fileName.text(), path, sizeof path)) {
      std::string joined = std::string(directory) + entry.fileName.text();
      logUnsafePath(joined.c_str(), problem);
      if (errorList) errorList->add(("FAILED to create " + joined + ": Unsafe path").c_str());
      result = 1;
      continue;
    }
    ZUtils::collapseDoubleSeparators(path);
    if (ui) ui->setStatusText(path);
    // The folder the file before went into is there unless it went since: the look
    // at the file says so, and the folder is made again.
    const bool folderReady = readyDirectory == directory;
    const char* linked = nullptr;
    win::DWORD lastError = 0;
    for (int pass = folderReady ? 0 : 1; pass < 2; ++pass) {
      if (pass == 1) {
        int created = 0;
        if (createDirectoryPath(directory, &created) != 0) {
          result = 1;
          readyDirectory.clear();
        } else {
          readyDirectory = directory;
        }
        if (created > 0) {
          std::string number = std::to_string(created);
          if (!ActionLog::writeRecord(actionLog, {"DIR", number.c_str(), directory})) {
            removeCreatedDirectory(directory, created, nullptr, nullptr, nullptr);
            journalFailed = true;
          }
        }
      }
      linked = PathConfinement::linkBelow(confinedDirectory, path, &lastError);
      if (linked || lastError != win::ERROR_PATH_NOT_FOUND) break;
    }
    if (journalFailed) break;
    if (linked) {
      logUnsafePath(path, linked);
      if (errorList) errorList->add((std::string("FAILED to create ") + path + ": Unsafe path").c_str());
      result = 1;
      continue;
    }

    EntryRecord info;
    ZUtils::ErrorCode infoError = aliasInfo(entry.alias.text(), info);
    if (!infoError && info.header.storedSize < 1)
      infoError = ZUtils::ErrorCode::failure("DecompressManager::decompressFile", 2,
                                             "Decompressed file is empty. (size: %lld)",
                                             static_cast<long long>(info.header.storedSize));
    if (infoError) {
      if (ZUtils::ErrorCode::codeAt(infoError, 0) < 1) {
        if (!entry.okIfMissing) {
          log("ERROR: File missing from the compressed cabinet! (alias: %s, error: %s)", entry.alias.text(),
              ZUtils::ErrorCode::getText(infoError).text());
          result = 1;
        }
      } else {
        log("WARNING: Skipping 0-size file (alias: %s, full-error: %s)", entry.alias.text(),
            ZUtils::ErrorCode::getText(infoError).text());
      }
      continue;
    }
    // A file the look above did not find is not opened to be compared.
    const bool missing = lastError == win::ERROR_FILE_NOT_FOUND || lastError == win::ERROR_PATH_NOT_FOUND;
    const int comparison = missing ? -1 : compareWithDigest(path, info.header.unpackedSize, info.header.md5);
    const bool existed = comparison >= 0;
    const bool differs = comparison != 1;
    const bool flush = i % 32 == 31;

    int64_t checksumOffset = -1;
    if (existed && differs && entry.backupExisting) {
      if (ui) ui->refresh();
      ZUtils::ErrorCode e = backup.addFile(path, 1559, 0, true, &checksumOffset);
      std::string text;
      if (e) {
        text = std::string("FAILED to back up ") + path + ": " + ZUtils::ErrorCode::getText(e).text();
        if (errorList) errorList->add(text.c_str());
        result = 1;
      } else {
        text = std::string("Back up ") + path;
      }
      if (ui) ui->addDetailText(text.c_str(), flush);
      // A file whose earlier content could not be saved is left as it is.
      if (e) {
        log("ERROR: %s; the file is left unchanged", text.c_str());
        continue;
      }
    }
    if (entry.logFlags & FileRecord::kLogUninstall) {
      // An identical file was there before: the uninstallation leaves it. A file that
      // was not there is the installation's own, whatever its entry says of backups.
      const char* action = !differs ? "KEPT" : (existed && entry.backupExisting ? "OVER" : "CREATE");
      if (!ActionLog::writeRecord(actionLog, {"FILE", action, path})) {
        journalFailed = true;
        break;
      }
    }
    if (entry.logFlags & FileRecord::kLogCleanup) cleanupList.addFile(path);
    if (ui) ui->refresh();

    bool failed = false;
    if (differs) {
      FileSink file;
      bool open = file.create(path);
      if (!open && existed && releaseLockedFile(ui, path, 2000)) open = file.create(path);
      if (logLevel > 2) {
        ZUtils::RefString text = ZUtils::getSystemErrorText(open ? 0 : file.error());
        log("+ Creating file \"%s\" (size = %lld, iores = %s)", path,
            static_cast<long long>(info.header.unpackedSize), text.text());
      }
      if (!open) {
        failed = true;
      } else if (info.header.unpackedSize >= kWriteLimit) {
        file.close();
        log("ERROR: File too big to be installed (size %lld).", static_cast<long long>(info.header.unpackedSize));
        failed = true;
      } else {
        InstallSink sink(file);
        ZUtils::ErrorCode e;
        if (entry.expandVarsInFile && entry.size < kExpandBuffer) {
          // Expanded content is measured: a text that does not fit is written as it
          // came rather than cut.
          int64_t size = 0;
          char* data = nullptr;
          extractAlias(e, entry.alias.text(), size, data, nullptr);
          if (!e) {
            std::string content(data ? data : "", static_cast<size_t>(std::max<int64_t>(size, 0)));
            content = content.c_str();
            ZUtils::RefString out;
            variables.expandToString(content.c_str(), out, false);
            if (std::strlen(out.text()) >= static_cast<size_t>(kExpandBuffer))
              e = sink.write(data, size);
            else
              e = sink.write(out.text(), static_cast<int64_t>(std::strlen(out.text())));
          }
          ZUtils::heapFree(data);
        } else {
          extractAlias(e, entry.alias.text(), sink, nullptr);
        }
        bool closed = file.close();
        // A full disk takes nothing more of the run: it stops and is undone.
        if (file.error() == win::ERROR_DISK_FULL || file.error() == win::ERROR_HANDLE_DISK_FULL) {
          log("ERROR: The disk is full (%s)", path);
          journalFailed = true;
        }
        if (e || !closed) {
          if (logLevel > 2)
            log("- ERROR: Writing file failed (iores = %s)",
                e ? ZUtils::ErrorCode::getText(e).text() : "close failed");
          failed = true;
        }
        // The restore overwrites the file only while it holds what was written here.
        if (checksumOffset >= 0) backup.setChecksum(checksumOffset, sink.checksum());
      }
      if (failed) result = 1;
      if (!failed) onFileInstalled(path, entry);
    } else {
      onFileInstalled(path, entry);
    }
    if (ui) ui->setProgress(percentOf(i, count));
    std::string text = std::string(failed ? "FAILED to " : "") + (existed && differs ? "Overwrite " : "Create ") + path;
    if (failed && errorList) errorList->add(text.c_str());
    if (ui) ui->addDetailText(text.c_str(), flush);
  }
  if (ui) ui->addDetailText(nullptr, 1);
  log("Main installation complete, error=%i", result);

  int mask = 0;
  for (const RunStep& step : kSteps) {
    if (journalFailed || actionLog.writeFailed()) {
      journalFailed = true;
      break;
    }
    log("%s", step.logText);
    if (ui) ui->setStatusText(step.uiText);
    int stepResult = 0;
    switch (step.bit) {
      case 1: stepResult = readEnvironment(actionLog, ui); break;
      case 2: stepResult = readIniFiles(actionLog, ui); break;
      case 4: stepResult = readModifyFiles(actionLog, ui); break;
      case 8: stepResult = readShortcuts(actionLog, ui); break;
      case 16: stepResult = readFirewall(actionLog, ui); break;
      case 32: stepResult = runFiles(ui, "AdditionalInstall"); break;
    }
    if (stepResult != 0) mask |= step.bit;
  }
  if (actionLog.writeFailed()) journalFailed = true;
  if (journalFailed) result = 1;
  log("error=%i, additionalErrors=%i", result, mask);
  const bool errors = result != 0 || mask != 0;
  result = errors ? -1 : 0;
  if (!journalFailed) {  // a run undone below leaves the shared cleanup log alone
    rememberCleanupLog();
    if (updateCleanupLog() != 0) log("ERROR: Could not update the installation cleanup log.");
  }
  if (ui) {
    ui->setProgress(100);
    ui->endProgress();
    ui->addDetailText(nullptr, 1);
    ui->setStatusText(errors ? "There were errors during the installation." : "The installation was successful.");
  }
  const std::string journalText = actionLog.copy();
  actionLog.close();
  backup.finish();
  if (journalFailed) {
    // What the journal took is undone now, from memory: its file may be incomplete.
    log("ERROR: The action log could not record the installation; undoing what it holds");
    if (errorList) errorList->add("FAILED to record the installation (is the disk full?)");
    if (replayJournal(ui, journalText, backupTarget, {journalPath, backupTarget, marker.c_str()}) != 0)
      log("ERROR: The installation could not be undone completely");
    // The journal's own folders, also when it failed before it could record them.
    for (const auto& [levels, folder] : journalFolders) removeCreatedDirectory(folder, levels, nullptr, nullptr, nullptr);
    runReverted = 1;
  }

  if (!errors) {
    log("No errors occurred.");
  } else if (ui && ui->ignoresErrors()) {
    log("There were errors but UI was set to ignore errors");
  } else {
    log("WARNING: An error ocurred during installation");
    for (const RunStep& step : kSteps)
      if (mask & step.bit) log("ERROR: Encountered an error during %s", step.uiText);
    setRoleVariable(kInstallError, "1");
    if (errorList) {
      for (const RunStep& step : kSteps)
        if (mask & step.bit) errorList->add((std::string("Error during: ") + step.uiText).c_str());
      errorList->show(ui, "Encountered errors during installation:");
    }
  }

  if (!marker.empty()) removeFile(marker.c_str());
  removeTemp(tempLog);
  removeTemp(tempBackup);
  return result;
}
