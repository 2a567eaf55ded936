/*
 * Tracks when cached assets were last used and deletes files once the cache passes a size or age
 * limit. Each use is kept twice, in a map under a mutex and as the file's own access time, so a
 * later object can still read it from the file. The limit pass collects the matching files, orders
 * them by last use and removes from the oldest on. init must come first if its progress callback
 * is to serve as the default.
 */
#include "zeth/cached_assets_info.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "zeth/dr_services.h"
#include "zeth/progress_callback.h"

namespace ZUtils {

struct CachedAssetsInfo::State {
  mutable std::mutex lock;
  std::map<std::string, int64_t> uses;
};

CachedAssetsInfo::CachedAssetsInfo() : state_(new State) {}

CachedAssetsInfo::~CachedAssetsInfo() {
  delete state_;
}

ErrorCode CachedAssetsInfo::init(int controlPort, ProgressCallback* progress) {
  controlPort_ = controlPort;
  progress_ = progress;
  ErrorCode error;
  char folder[1024];
  if (int result = getAssetsCacheFolder(folder, sizeof folder, 1))
    ErrorCode::make(error, "CachedAssetsInfo::init", result, "Cannot make the assets cache folder \"%s\": %s",
                    folder, std::strerror(result));
  return error;
}

void CachedAssetsInfo::setAccessTime(const char* path, int64_t time) {
  if (!path || !path[0]) return;
  // Time 0 means now.
  if (time == 0) time = int64_t(std::time(nullptr));
  try {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->uses[path] = time;
  } catch (const std::bad_alloc&) {
    // The file's own access time below still records the use.
  }
  // The modification time is left alone, so recording a use does not make the content look
  // changed.
  const timespec times[2] = {{time_t(time), 0}, {0, UTIME_OMIT}};
  ::utimensat(AT_FDCWD, path, times, 0);
}

int64_t CachedAssetsInfo::accessTime(const char* path) const {
  if (!path) return -1;
  struct stat status {};
  // The file must exist even when a use is recorded for it; a missing file gives -1.
  if (::stat(path, &status) != 0) return -1;
  try {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto found = state_->uses.find(path);
    // The recorded use goes before the file's access time, which reading the file may also move.
    if (found != state_->uses.end()) return found->second;
  } catch (const std::bad_alloc&) {
  }
  return int64_t(status.st_atim.tv_sec);
}

int CachedAssetsInfo::applyAssetsCacheLimitations(ProgressCallback* progress, const char* pattern,
                                                  uint32_t limitType, float limitValue) {
  // Written as a negated comparison so that NaN is refused together with negative limits.
  if (!pattern || (limitType != kSizeLimitMiB && limitType != kAgeLimitDays) || !(limitValue >= 0)) return 0;
  if (!progress) progress = progress_;
  struct CachedFile {
    std::string path;
    int64_t size;
    int64_t used;
  };
  std::vector<CachedFile> files;
  int removed = 0;
  try {
    glob_t found{};
    if (::glob(pattern, GLOB_NOSORT, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) {
        struct stat status {};
        // lstat does not follow links, so symbolic links are skipped, as are folders.
        if (::lstat(found.gl_pathv[i], &status) != 0 || !S_ISREG(status.st_mode)) continue;
        // accessTime takes the lock itself, and the mutex is not recursive, so it must not be held
        // here.
        files.push_back({found.gl_pathv[i], int64_t(status.st_size), accessTime(found.gl_pathv[i])});
      }
    }
    ::globfree(&found);
    // Least recently used first; equal times by name, so that the order is fixed.
    std::sort(files.begin(), files.end(), [](const CachedFile& a, const CachedFile& b) {
      return a.used != b.used ? a.used < b.used : a.path < b.path;
    });
    int64_t total = 0;
    for (const CachedFile& file : files) total += file.size;
    // Only the value that fits the limit type is used below. A limit of 1 gives 1048576 bytes, or
    // a time 86400 seconds ago.
    const double limitBytes = double(limitValue) * 1024.0 * 1024.0;
    const double oldest = double(std::time(nullptr)) - double(limitValue) * 86400.0;
    for (const CachedFile& file : files) {
      const bool over = limitType == kSizeLimitMiB ? double(total) > limitBytes : double(file.used) < oldest;
      if (!over) {
        // Once the total fits, no later file can change that, so the size pass ends.
        if (limitType == kSizeLimitMiB) break;
        continue;
      }
      if (::unlink(file.path.c_str()) != 0) {
        if (progress)
          progress->warning("Cannot remove cached asset \"%s\": %s", file.path.c_str(), std::strerror(errno));
        // A file that stays keeps its share of the total, so the size pass goes on to newer files
        // to make up for it.
        continue;
      }
      total -= file.size;
      ++removed;
      {
        // The record goes with the file, so that a new file under the same path does not inherit
        // its last use.
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->uses.erase(file.path);
      }
      if (progress) progress->info("Removed cached asset \"%s\"", file.path.c_str());
    }
  } catch (const std::bad_alloc&) {
    if (progress) progress->warning("Not enough memory to limit the assets cache");
  }
  return removed;
}

}  // namespace ZUtils
