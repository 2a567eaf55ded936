/*
 * Answers questions about POD kinds from one table indexed by the enum value, and multiplies out
 * the extents of a sample.
 */
#include "import/alembic/format/core/util_types.h"

#include <string>

namespace Alembic::Util {
inline namespace v11 {

namespace {

struct PodInfo {
  const char* name;
  std::size_t memoryBytes;
  std::size_t storedBytes;
};

// Rows must keep the order of PlainOldDataType; a missing last row would compile with a null name.
// Strings store 0 because their length varies.
constexpr PodInfo kPods[kNumPlainOldDataTypes] = {
    {"bool_t", 1, 1},
    {"uint8_t", 1, 1},
    {"int8_t", 1, 1},
    {"uint16_t", 2, 2},
    {"int16_t", 2, 2},
    {"uint32_t", 4, 4},
    {"int32_t", 4, 4},
    {"uint64_t", 8, 8},
    {"int64_t", 8, 8},
    {"float16_t", 2, 2},
    {"float32_t", 4, 4},
    {"float64_t", 8, 8},
    {"string", sizeof(std::string), 0},
    {"wstring", sizeof(std::wstring), 0},
};

}  // namespace

const char* PODName(PlainOldDataType pod) {
  // kUnknownPOD is 127, beyond the table, and ends here.
  if (pod < 0 || pod >= kNumPlainOldDataTypes) return "UNKNOWN";
  return kPods[pod].name;
}

PlainOldDataType PODFromName(const std::string& name) {
  // The match is exact, and a name without a row gives kUnknownPOD.
  for (int i = 0; i < kNumPlainOldDataTypes; ++i)
    if (name == kPods[i].name) return static_cast<PlainOldDataType>(i);
  return kUnknownPOD;
}

std::size_t PODNumBytes(PlainOldDataType pod) {
  if (pod < 0 || pod >= kNumPlainOldDataTypes) return 0;
  return kPods[pod].memoryBytes;
}

std::size_t PODStoredBytes(PlainOldDataType pod) {
  if (pod < 0 || pod >= kNumPlainOldDataTypes) return 0;
  return kPods[pod].storedBytes;
}

uint64_t Dimensions::numPoints() const {
  // Without this, rank 0 would yield the empty product, 1.
  if (m_extents.empty()) return 0;
  uint64_t points = 1;
  for (uint64_t extent : m_extents) points *= extent;
  return points;
}

}  // namespace v11
}  // namespace Alembic::Util
