#pragma once

// Plain value types of the Alembic reader: the POD kinds an archive stores, their
// names and sizes, and the dimensions of an array sample.

#include <Imath/half.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace Alembic::Util {
inline namespace v11 {

using chrono_t = double;
using index_t = std::int64_t;
using std::int16_t;
using std::int32_t;
using std::int64_t;
using std::int8_t;
using std::uint16_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;
using float16_t = half;
using float32_t = float;
using float64_t = double;
using string = std::string;
using wstring = std::wstring;

// One byte, as stored; any non-zero byte reads as true (a file may hold any byte).
struct bool_t {
  uint8_t byte = 0;
  bool_t() = default;
  bool_t(bool value) : byte(value ? 1 : 0) {}
  operator bool() const { return byte != 0; }
  bool operator==(const bool_t& other) const { return bool(*this) == bool(other); }
};
static_assert(sizeof(bool_t) == 1);

enum PlainOldDataType {
  kBooleanPOD,
  kUint8POD,
  kInt8POD,
  kUint16POD,
  kInt16POD,
  kUint32POD,
  kInt32POD,
  kUint64POD,
  kInt64POD,
  kFloat16POD,
  kFloat32POD,
  kFloat64POD,
  kStringPOD,
  kWstringPOD,
  kNumPlainOldDataTypes,
  kUnknownPOD = 127
};

// "float32_t" and the like; "UNKNOWN" outside the table.
const char* PODName(PlainOldDataType pod);
PlainOldDataType PODFromName(const std::string& name);
// Bytes of one value in memory (a std::string object for the string kinds).
std::size_t PODNumBytes(PlainOldDataType pod);
// Bytes of one value as an archive stores it; 0 for the string kinds.
std::size_t PODStoredBytes(PlainOldDataType pod);
inline bool isStringPOD(PlainOldDataType pod) {
  return pod == kStringPOD || pod == kWstringPOD;
}

template <PlainOldDataType POD>
struct PODTraitsFromEnum;
#define ALEMBIC_POD_TRAITS(POD, TYPE)                 \
  template <>                                         \
  struct PODTraitsFromEnum<POD> {                     \
    using value_type = TYPE;                          \
    static constexpr PlainOldDataType pod_enum = POD; \
  };
ALEMBIC_POD_TRAITS(kBooleanPOD, bool_t)
ALEMBIC_POD_TRAITS(kUint8POD, uint8_t)
ALEMBIC_POD_TRAITS(kInt8POD, int8_t)
ALEMBIC_POD_TRAITS(kUint16POD, uint16_t)
ALEMBIC_POD_TRAITS(kInt16POD, int16_t)
ALEMBIC_POD_TRAITS(kUint32POD, uint32_t)
ALEMBIC_POD_TRAITS(kInt32POD, int32_t)
ALEMBIC_POD_TRAITS(kUint64POD, uint64_t)
ALEMBIC_POD_TRAITS(kInt64POD, int64_t)
ALEMBIC_POD_TRAITS(kFloat16POD, float16_t)
ALEMBIC_POD_TRAITS(kFloat32POD, float32_t)
ALEMBIC_POD_TRAITS(kFloat64POD, float64_t)
ALEMBIC_POD_TRAITS(kStringPOD, string)
ALEMBIC_POD_TRAITS(kWstringPOD, wstring)
#undef ALEMBIC_POD_TRAITS

// Calls f(std::type_identity<T>{}) with the value type T of the POD kind; nothing for an
// unknown kind.
template <class F>
void visitPODType(PlainOldDataType pod, F&& f) {
  switch (pod) {
#define ALEMBIC_VISIT_POD(POD)                                            \
  case POD:                                                               \
    f(std::type_identity<typename PODTraitsFromEnum<POD>::value_type>{}); \
    break;
    ALEMBIC_VISIT_POD(kBooleanPOD)
    ALEMBIC_VISIT_POD(kUint8POD)
    ALEMBIC_VISIT_POD(kInt8POD)
    ALEMBIC_VISIT_POD(kUint16POD)
    ALEMBIC_VISIT_POD(kInt16POD)
    ALEMBIC_VISIT_POD(kUint32POD)
    ALEMBIC_VISIT_POD(kInt32POD)
    ALEMBIC_VISIT_POD(kUint64POD)
    ALEMBIC_VISIT_POD(kInt64POD)
    ALEMBIC_VISIT_POD(kFloat16POD)
    ALEMBIC_VISIT_POD(kFloat32POD)
    ALEMBIC_VISIT_POD(kFloat64POD)
    ALEMBIC_VISIT_POD(kStringPOD)
    ALEMBIC_VISIT_POD(kWstringPOD)
#undef ALEMBIC_VISIT_POD
    default:
      break;
  }
}

// The extents of an array sample; a rank of 0 holds no points.
class Dimensions {
 public:
  Dimensions() = default;
  explicit Dimensions(uint64_t points) : m_extents{points} {}

  std::size_t rank() const { return m_extents.size(); }
  void setRank(std::size_t rank) { m_extents.resize(rank, 0); }
  uint64_t& operator[](std::size_t i) { return m_extents[i]; }
  uint64_t operator[](std::size_t i) const { return m_extents[i]; }
  uint64_t numPoints() const;
  bool operator==(const Dimensions& other) const { return m_extents == other.m_extents; }

 private:
  std::vector<uint64_t> m_extents;
};

}  // namespace v11
}  // namespace Alembic::Util
