/*
 * Keeps one process-wide list of callbacks that can refuse a change to a host file. A check asks
 * runningModuleGuard first, then the list in the order added, and the first non-zero error ends
 * it.
 */
#include "win/file_guard.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "win/process_table.h"

namespace win {

namespace {

std::mutex guardMutex;
std::vector<FileGuard>& guards() {
  static auto* list = new std::vector<FileGuard>();
  return *list;
}

}  // namespace

void addFileGuard(FileGuard guard) {
  std::lock_guard<std::mutex> lock(guardMutex);
  guards().push_back(guard);
}

void removeFileGuard(FileGuard guard) {
  std::lock_guard<std::mutex> lock(guardMutex);
  auto& list = guards();
  list.erase(std::remove(list.begin(), list.end(), guard), list.end());
}

DWORD checkFileGuards(const std::string& hostPath, FileChange change) {
  if (DWORD e = runningModuleGuard(hostPath, change)) return e;
  // Guards run on a copy with the mutex released, so a guard may itself add or remove guards
  // without a deadlock.
  std::vector<FileGuard> copy;
  {
    std::lock_guard<std::mutex> lock(guardMutex);
    copy = guards();
  }
  for (FileGuard guard : copy)
    if (DWORD e = guard(hostPath, change)) return e;
  return 0;
}

}  // namespace win
