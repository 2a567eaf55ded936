// Where the document writer gets an object's path: the application's scene answers it.
#pragma once

#include <cstdint>

#include "foundation/ref_string.h"

class ObjectPathSource {
 public:
  virtual ~ObjectPathSource() = default;
  // The "/"-joined path of the object at that object-tree index: an object without a
  // parent has its own name, one with a parent the parent's path, "/" and its own name
  // (just the parent's path when its own name is empty). Empty for no object.
  virtual ZUtils::RefString objectPath(int32_t index) const = 0;
};
