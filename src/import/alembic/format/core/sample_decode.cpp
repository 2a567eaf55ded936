/*
 * Checks the stored bytes of a sample against its data type, then turns them into values. Scalars
 * are copied or split into storage the caller provides; arrays go through arrayDimensions first,
 * which settles how many points the bytes stand for. Strings are walked twice, once to count
 * terminators and once to split, so the split works from a count already checked. Numeric array
 * data is handed on in place with its owner, while string arrays get a vector of their own.
 */
#include "import/alembic/format/core/sample_decode.h"

#include <bit>
#include <cstring>
#include <vector>

#include "import/alembic/format/core/exception.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

// Numbers are copied or pointed at with no byte swapping, so the host must share the stored byte
// order.
static_assert(std::endian::native == std::endian::little, "archives store little-endian values");
// splitStrings turns each 32-bit unit into one wchar_t; a 16-bit wchar_t would lose the upper
// half.
static_assert(sizeof(wchar_t) == 4, "wide strings are read in 32-bit units");

namespace {

std::size_t unitBytes(PlainOldDataType pod) {
  return pod == Util::kWstringPOD ? 4 : 1;
}

// Number of NUL-terminated strings in the bytes; throws when the last one is cut.
uint64_t countStrings(PlainOldDataType pod, const uint8_t* bytes, std::size_t size,
                      const std::string& where) {
  const std::size_t unit = unitBytes(pod);
  // Keeps the last memcpy inside the buffer: with 10 bytes of wide text, the unit at offset 8
  // would read two bytes too far.
  if (size % unit != 0)
    Util::throwException("%s: %zu string bytes are not whole characters", where.c_str(), size);
  uint64_t count = 0;
  // True while characters have been read since the last terminator. The bytes "ab", NUL, NUL count
  // as two strings, the second empty; no bytes at all count as none.
  bool open = false;
  for (std::size_t at = 0; at < size; at += unit) {
    // Zeroed first because a one-byte unit fills only the low byte.
    uint32_t c = 0;
    std::memcpy(&c, bytes + at, unit);
    if (c == 0) {
      ++count;
      open = false;
    } else {
      open = true;
    }
  }
  if (open) Util::throwException("%s: the last string has no terminator", where.c_str());
  return count;
}

// Expects bytes that countStrings has accepted and room for count constructed strings at out.
// Characters after a last terminator would be dropped here.
template <class Text>
void splitStrings(const uint8_t* bytes, std::size_t size, Text* out, uint64_t count) {
  using Char = typename Text::value_type;
  const std::size_t unit = sizeof(Char) == 1 ? 1 : 4;
  Text current;
  uint64_t done = 0;
  for (std::size_t at = 0; at < size && done < count; at += unit) {
    uint32_t c = 0;
    std::memcpy(&c, bytes + at, unit);
    if (c == 0) {
      out[done++] = std::move(current);
      // A moved-from string has an unspecified value, so it is emptied before the next one is
      // gathered.
      current.clear();
    } else {
      current.push_back(static_cast<Char>(c));
    }
  }
}

bool multiplyChecked(uint64_t a, uint64_t b, uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

}  // namespace

void decodeScalarSample(const DataType& type, const uint8_t* bytes, std::size_t size, void* out,
                        const std::string& where) {
  const PlainOldDataType pod = type.getPod();
  if (Util::isStringPOD(pod)) {
    uint64_t count = countStrings(pod, bytes, size, where);
    // out holds extent strings, so a larger count would write past it and a smaller one would
    // leave entries untouched.
    if (count != type.getExtent())
      Util::throwException("%s: %llu strings stored for a scalar of extent %u", where.c_str(),
                           static_cast<unsigned long long>(count), type.getExtent());
    if (pod == Util::kStringPOD)
      splitStrings(bytes, size, static_cast<std::string*>(out), count);
    else
      splitStrings(bytes, size, static_cast<std::wstring*>(out), count);
    return;
  }
  const std::size_t expected = Util::PODStoredBytes(pod) * type.getExtent();
  // A zero here means an unknown kind or an extent of 0. Otherwise the match is exact: float32_t
  // with extent 3 needs 12 bytes.
  if (expected == 0 || size != expected)
    Util::throwException("%s: %zu bytes stored for a scalar of %zu bytes", where.c_str(), size, expected);
  std::memcpy(out, bytes, size);
}

Dimensions arrayDimensions(const DataType& type, const Dimensions& given, const uint8_t* bytes,
                           std::size_t size, const std::string& where) {
  const PlainOldDataType pod = type.getPod();
  const uint64_t extent = type.getExtent();
  // The extent is a divisor below, as is podBytes, so both are checked for zero before use.
  if (extent == 0) Util::throwException("%s: array of extent 0", where.c_str());
  uint64_t values = 0;  // values of the POD the bytes hold
  if (Util::isStringPOD(pod)) {
    values = countStrings(pod, bytes, size, where);
  } else {
    const std::size_t podBytes = Util::PODStoredBytes(pod);
    if (podBytes == 0) Util::throwException("%s: array of unknown type", where.c_str());
    if (size % (podBytes * extent) != 0)
      Util::throwException("%s: %zu bytes are not whole values of %llu bytes", where.c_str(), size,
                           static_cast<unsigned long long>(podBytes * extent));
    values = size / podBytes;
  }
  if (given.rank() == 0) {
    // Only strings can fail here, since numeric sizes were already tested against whole points.
    // For float32_t with extent 3, 24 bytes make 6 values and so 2 points.
    if (values % extent != 0)
      Util::throwException("%s: %llu values are not whole points of extent %llu", where.c_str(),
                           static_cast<unsigned long long>(values), static_cast<unsigned long long>(extent));
    return Dimensions(values / extent);
  }
  uint64_t points = 1;
  // Each product is checked because a wrapped one could match by accident: two extents of 2^32
  // would wrap to 0 and agree with empty data.
  for (std::size_t i = 0; i < given.rank(); ++i)
    if (!multiplyChecked(points, given[i], points))
      Util::throwException("%s: the dimensions overflow", where.c_str());
  uint64_t needed = 0;
  if (!multiplyChecked(points, extent, needed) || needed != values)
    Util::throwException("%s: the dimensions name %llu points, the data holds %llu values", where.c_str(),
                         static_cast<unsigned long long>(points), static_cast<unsigned long long>(values));
  return given;
}

ArraySamplePtr decodeArraySample(const DataType& type, const Dimensions& given,
                                 std::shared_ptr<const void> owner, const uint8_t* bytes, std::size_t size,
                                 const std::string& where) {
  Dimensions dims = arrayDimensions(type, given, bytes, size, where);
  const PlainOldDataType pod = type.getPod();
  if (pod == Util::kStringPOD || pod == Util::kWstringPOD) {
    // Equals the number of strings counted in the bytes, as arrayDimensions has verified, so this
    // product cannot overflow.
    const uint64_t count = dims.numPoints() * type.getExtent();
    if (pod == Util::kStringPOD) {
      auto strings = std::make_shared<std::vector<std::string>>(count);
      splitStrings(bytes, size, strings->data(), count);
      // Taken before the shared_ptr is moved; the move leaves the vector where it is, so the
      // pointer stays good.
      const void* data = strings->empty() ? nullptr : strings->data();
      return std::make_shared<ArraySample>(data, type, dims, std::move(strings));
    }
    auto strings = std::make_shared<std::vector<std::wstring>>(count);
    splitStrings(bytes, size, strings->data(), count);
    const void* data = strings->empty() ? nullptr : strings->data();
    return std::make_shared<ArraySample>(data, type, dims, std::move(strings));
  }
  // Empty numeric data gets a null pointer, as empty string arrays do.
  return std::make_shared<ArraySample>(size == 0 ? nullptr : bytes, type, dims, std::move(owner));
}

ArraySamplePtr emptyArraySample(const DataType& type) {
  return std::make_shared<ArraySample>(nullptr, type, Dimensions(0), nullptr);
}

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
