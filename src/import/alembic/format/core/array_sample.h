#pragma once

// One sample of an array property: a typed block of values and its dimensions. The
// block is owned by the sample (through a shared owner), so samples outlive the reader.

#include <memory>

#include "import/alembic/format/core/data_type.h"
#include "import/alembic/format/core/digest.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

using Util::Dimensions;

// Identifies a stored sample by its content.
struct ArraySampleKey {
  uint64_t numBytes = 0;
  PlainOldDataType origPOD = Util::kUnknownPOD;
  PlainOldDataType readPOD = Util::kUnknownPOD;
  Util::Digest digest;
};

class ArraySample {
 public:
  using Key = ArraySampleKey;

  ArraySample() = default;
  // data points into owner's storage (or is null for an empty sample).
  ArraySample(const void* data, const DataType& dataType, const Dimensions& dimensions,
              std::shared_ptr<const void> owner)
      : m_data(data), m_dataType(dataType), m_dimensions(dimensions), m_owner(std::move(owner)) {}
  virtual ~ArraySample() = default;

  const void* getData() const { return m_data; }
  const DataType& getDataType() const { return m_dataType; }
  const Dimensions& getDimensions() const { return m_dimensions; }
  const std::shared_ptr<const void>& getOwner() const { return m_owner; }
  bool valid() const { return m_dataType.getPod() != Util::kUnknownPOD; }

 private:
  const void* m_data = nullptr;
  DataType m_dataType;
  Dimensions m_dimensions;
  std::shared_ptr<const void> m_owner;
};

using ArraySamplePtr = std::shared_ptr<ArraySample>;

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
