#pragma once

// The renderer core's side of distributed rendering that the transport calls:
// the protocol version, the local-machine rule and the folder of the server's
// asset cache.

#include <cstdint>

#include "zeth/export.h"

namespace ZUtils {

class ZethSequenceData;

// The distributed-rendering version this build speaks (24 bits).
inline constexpr uint64_t kDRZethVersion = 0x060A01;

ZETH_API uint64_t getCurrentDRZethVersion();
// Non-zero when a peer of that 24-bit version can take part: the same version.
ZETH_API int isOtherHostVerCompatible(uint64_t peerVersion);
// True when this machine is not to render the sequence.
ZETH_API bool skipProcessingOnLocalMachine(const ZethSequenceData* sequence);
// Writes the cache folder ($XDG_CACHE_HOME, else ~/.cache, then "/zeth/assets")
// into buffer as terminated text; with the create flag makes it and its parents.
// 0, or an error number: ENAMETOOLONG when it does not fit, ENOENT without a
// home, or the folder's creation error.
ZETH_API int getAssetsCacheFolder(char* buffer, int size, int create);

}  // namespace ZUtils
