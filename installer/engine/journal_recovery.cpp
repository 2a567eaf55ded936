// The run's journal as something to undo: a failed run replays what its journal took
// (kept in memory, so a journal file the disk could not take still reverts whole),
// and a run that finds the journal of a killed run at the log's place undoes that
// first. The journal's own files go with the replay, after the backup was restored.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/installer.h"
#include "system/files/file_utils.h"
#include "system/zutils/heap.h"
#include "system/zutils/paths.h"

std::string Installer::unfinishedMarkerOf(const char* logPath) {
  return std::string(logPath ? logPath : "") + ".unfinished";
}

int Installer::replayJournal(InstallerUI* ui, std::string text, const char* backupPath,
                             std::initializer_list<const char*> ownFiles) {
  for (const char* own : ownFiles)
    if (own && *own) text += std::string("FILE\tCREATE\t") + own + "\r\n";
  FILE* journal = ::fmemopen(text.data(), text.size(), "rb");
  if (!journal) return -1;
  FILE* saved = uninstallLog;
  uninstallLog = journal;
  uninstallPrepared = 0;
  const int result = prepareUninstall(ui, backupPath && *backupPath ? backupPath : nullptr);
  std::fclose(journal);
  uninstallLog = saved;
  return result;
}

void Installer::recoverUnfinishedJournal(InstallerUI* ui, const char* logPath, const char* backupPath) {
  const std::string marker = unfinishedMarkerOf(logPath);
  if (!ZUtils::fileExists(marker.c_str())) return;
  int64_t size = 0;
  char* buffer = nullptr;
  if (!ZUtils::fileExists(logPath) || InstallerFileUtils::readFileBuf(logPath, size, buffer)) {
    // The run was killed before its journal held anything.
    removeFile(marker.c_str());
    return;
  }
  std::string text(buffer, static_cast<size_t>(size));
  ZUtils::heapFree(buffer);
  log("WARNING: An earlier run of this installation did not finish; undoing what its action log records");
  if (replayJournal(ui, text, backupPath, {logPath, backupPath, marker.c_str()}) != 0)
    log("ERROR: The unfinished installation could not be undone completely");
  removeFile(marker.c_str());
}
