#include "system/zutils/hash_map.h"

#include "foundation/lookup3.h"

namespace ZUtils {

// The same published hash as the program's maps: one header serves both builds.
uint32_t lookup3Hash(const void* data, size_t length, uint32_t initial) {
  return lookup3::hashlittle(data, length, initial);
}

}  // namespace ZUtils
