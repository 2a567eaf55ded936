#pragma once

// CachedAssetsInfo: the render server's record of when each cached asset was last
// used, and the limits that keep the cache small. Limit type 1 keeps the files
// matching a pattern within a total size in MiB, removing those used longest ago
// first; type 2 removes files not used for more days than the limit. A use is
// recorded in memory and as the file's access time, so it outlives the process.

#include <cstdint>

#include "zeth/error_code.h"
#include "zeth/export.h"

namespace ZUtils {

class ProgressCallback;

class ZETH_API CachedAssetsInfo {
 public:
  enum LimitType : uint32_t { kNoLimit = 0, kSizeLimitMiB = 1, kAgeLimitDays = 2 };

  CachedAssetsInfo();
  ~CachedAssetsInfo();
  CachedAssetsInfo(const CachedAssetsInfo&) = delete;
  CachedAssetsInfo& operator=(const CachedAssetsInfo&) = delete;

  // Keeps the server's port and callback; fails when the cache folder cannot be
  // named or made.
  ErrorCode init(int controlPort, ProgressCallback* progress);
  // Notes a use of the file; time 0 is now (seconds since 1970).
  void setAccessTime(const char* path, int64_t time);
  // The recorded use, else the file's access time; -1 when the file is missing.
  int64_t accessTime(const char* path) const;
  // Applies the limit to the files that match the pattern (shell wildcards; the
  // server passes "<cache folder>/<port>_*.*"); each removal is an info line, a
  // file that cannot be removed a warning. Answers how many were removed.
  int applyAssetsCacheLimitations(ProgressCallback* progress, const char* pattern, uint32_t limitType,
                                  float limitValue);

  int controlPort() const { return controlPort_; }

 private:
  struct State;
  State* state_;
  int controlPort_ = 0;
  ProgressCallback* progress_ = nullptr;
};

}  // namespace ZUtils
