#pragma once

// Turns the stored bytes of one sample into values: little-endian numbers copied as they
// are, strings as NUL-terminated runs (wide strings in 32-bit units). Every count is
// checked against the bytes there are; `where` names the place in the file for messages.

#include <cstdint>
#include <memory>
#include <string>

#include "import/alembic/format/core/array_sample.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

// out receives type.getExtent() values (std::string or std::wstring objects for strings).
void decodeScalarSample(const DataType& type, const uint8_t* bytes, std::size_t size, void* out,
                        const std::string& where);

// Dimensions of an array sample from its byte count (rank 1) when `given` has rank 0,
// otherwise `given` after checking that it accounts for exactly those bytes.
Dimensions arrayDimensions(const DataType& type, const Dimensions& given, const uint8_t* bytes,
                           std::size_t size, const std::string& where);

// An array sample over bytes that `owner` keeps alive; numbers are not copied.
ArraySamplePtr decodeArraySample(const DataType& type, const Dimensions& given,
                                 std::shared_ptr<const void> owner, const uint8_t* bytes, std::size_t size,
                                 const std::string& where);

// A sample holding no values, of the given rank-1 size 0.
ArraySamplePtr emptyArraySample(const DataType& type);

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
