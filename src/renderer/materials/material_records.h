#pragma once
// What the top-level structure asks of the material manager: the CPU record of a
// material (index >= 0) or BRDF (~index), the default record for an index outside the
// tables or the unset index. Never null. Only the first byte is read: either of its two
// low bits set means the material is not opaque.

#include <cstdint>

namespace zedx {

class MaterialRecords {
 public:
  virtual ~MaterialRecords() = default;
  virtual const uint8_t* getRecord(int32_t index) const = 0;
};

}  // namespace zedx
