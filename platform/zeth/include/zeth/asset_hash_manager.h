#pragma once

// AssetHashManager: the digests by which a render server tells whether its
// cached copy of a client's asset is still the client's. Method 0 is the file's
// modification time (8 bytes, seconds since 1970, little-endian), 1 the MD5 of its
// content (16 bytes), 2 the XXH64 of its content (8 bytes, most significant first).
// It also keeps the last answer a peer gave to a hash request. Safe on several
// threads.

#include <cstdint>

#include "zeth/export.h"

namespace ZUtils {

class ZETH_API AssetHashManager {
 public:
  enum Method : int { kFileTime = 0, kMd5 = 1, kXxh64 = 2 };
  enum Result : int {
    kHashOk = 0,
    kHashBadArgument = 1,  // no path or an unknown method
    kHashUnknown = 2,      // nothing recorded and computing was not allowed
    kHashUnreadable = 3,   // the file cannot be read
    kHashNoMemory = 4,
  };

  AssetHashManager();
  ~AssetHashManager();
  AssetHashManager(const AssetHashManager&) = delete;
  AssetHashManager& operator=(const AssetHashManager&) = delete;

  // The digest recorded for the path and method, else (with compute) the one
  // computed from the file, which is then recorded. bytes is a copy from the
  // core allocator (vfree) or null; length 0 on failure.
  int getHash(const char* path, int method, uint32_t* length, uint8_t** bytes, int compute);
  // Records a digest for the path and method (a received file's time, say).
  int setHash(const char* path, int method, uint32_t length, const uint8_t* bytes);
  // A digest computed from the file, recording nothing.
  static int computeHash(const char* path, int method, uint32_t* length, uint8_t** bytes);

  // The peer's last answer: its result code and digest.
  void setDRResult(int result, uint32_t length, const uint8_t* bytes);
  void getDRResult(int* result, uint32_t* length, uint8_t** bytes);

 private:
  struct State;
  State* state_;
};

}  // namespace ZUtils
