#pragma once

// The map from 64-bit allocation tag to tag name that the renderer core's memory
// tracker and the objects it tracks hand each other.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "zeth/memory_tracker.h"

namespace ZUtils {

class TagNameMap : public HashMap<uint64_t, RefString> {
 public:
  using HashMap::HashMap;
};

}  // namespace ZUtils
