#pragma once

// The type of a property's values: a POD kind and the number of them per value
// (an extent of 3 float32 values is one point).

#include <cstddef>
#include <cstdint>

#include "import/alembic/format/core/util_types.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

using Util::PlainOldDataType;

class DataType {
 public:
  DataType() = default;
  DataType(PlainOldDataType pod, uint8_t extent = 1) : m_pod(pod), m_extent(extent) {}

  PlainOldDataType getPod() const { return m_pod; }
  uint8_t getExtent() const { return m_extent; }
  void setPod(PlainOldDataType pod) { m_pod = pod; }
  void setExtent(uint8_t extent) { m_extent = extent; }
  std::size_t getNumBytes() const { return Util::PODNumBytes(m_pod) * m_extent; }

  bool operator==(const DataType& other) const = default;

 private:
  PlainOldDataType m_pod = Util::kUnknownPOD;
  uint8_t m_extent = 0;
};

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
