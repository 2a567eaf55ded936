/*
 * Answers small questions for distributed rendering: whether a peer's version matches, whether the
 * local machine sits out a sequence, and where the asset cache lives. The cache folder is worked
 * out from the environment on each call and made on request.
 */
#include "zeth/dr_services.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zeth/sequence_data.h"

namespace ZUtils {

namespace {

// Makes every folder of path that is missing; 0 or the error number.
int makeFolders(char* path) {
  // Cuts the path at each slash in turn, so /a/b makes /a and then /a/b. Starting at the second
  // character keeps the leading slash from giving an empty path.
  for (char* p = path + 1;; ++p) {
    if (*p != '/' && *p != 0) continue;
    const char kept = *p;
    *p = 0;
    const int result = ::mkdir(path, 0700);
    const int error = errno;
    *p = kept;
    // An existing name passes here even if it is a file; the check after the loop catches that for
    // the last part.
    if (result != 0 && error != EEXIST) return error;
    if (kept == 0) break;
  }
  struct stat status {};
  if (::stat(path, &status) != 0) return errno;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

uint64_t getCurrentDRZethVersion() {
  return kDRZethVersion;
}

int isOtherHostVerCompatible(uint64_t peerVersion) {
  // Only the low 24 bits count; higher bits in the peer's number are ignored.
  return (peerVersion & 0xFFFFFF) == (getCurrentDRZethVersion() & 0xFFFFFF) ? 1 : 0;
}

bool skipProcessingOnLocalMachine(const ZethSequenceData* sequence) {
  return sequence && sequence->skipLocalMachine != 0;
}

int getAssetsCacheFolder(char* buffer, int size, int create) {
  if (!buffer || size <= 0) return EINVAL;
  buffer[0] = 0;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CACHE_HOME is invalid by its specification and ignored.
  int n = 0;
  if (cache && cache[0] == '/')
    n = std::snprintf(buffer, size_t(size), "%s/zeth/assets", cache);
  else if (home && home[0])
    n = std::snprintf(buffer, size_t(size), "%s/.cache/zeth/assets", home);
  else
    return ENOENT;
  if (n < 0 || n >= size) {
    buffer[0] = 0;
    return ENAMETOOLONG;
  }
  return create ? makeFolders(buffer) : 0;
}

}  // namespace ZUtils
