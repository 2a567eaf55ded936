/*
 * Turns a stretch of a payload file into a section with a table of its entries. The bytes are read
 * into memory or left in the file, a solid section is unpacked first, and the entry headers are
 * then walked and checked before the section receives bytes and table together. Sizes from the
 * file are compared with the room that is really there before they are used to allocate or to move
 * on. A small wrapper around zlib's one-shot call serves single entries.
 */
#include "engine/decompress_helpers.h"

#include <zlib.h>

#include <algorithm>

#include "engine/payload_section.h"
#include "engine/section_bytes.h"
#include "engine/solid_decompressor.h"
#include "system/files/file_utils.h"
#include "system/zutils/heap.h"
#include "system/zutils/stream.h"

using ZUtils::ErrorCode;

namespace DecompressHelpers {

namespace {

const char* const kHeadersWhere = "DecompressHelpers::readCompressHeaders";
const char* const kBlobWhere = "DecompressHelpers::decompressBlob";

// The most a deflate stream can expand: 1032 to 1, plus its header and trailer.
constexpr int64_t kMaxExpansion = 1032;
constexpr int64_t kExpansionSlack = 64;

ErrorCode overflow(int64_t size, int64_t offset) {
  return ErrorCode::failure(kHeadersWhere, -4, "Buffer overflow (size: %lld, offset: %lld)!",
                            static_cast<long long>(size), static_cast<long long>(offset));
}

// Every size is checked before the walk moves on, so that no stored value can send
// it backwards, past the end, or make an extraction claim more than its data holds.
ErrorCode checkEntry(const EntryHeader& h, int64_t offset, int64_t size, bool solid) {
  // The caller has checked that a whole header fits at offset, so room can't be negative.
  const int64_t room = size - offset - payload::kEntryHeaderSize;
  if (h.storedSize < 0) return overflow(size, offset);
  // The size is compared with the remaining room instead of being added to offset, since that sum
  // could overflow. The message clips the sum to INT64_MAX for the same reason.
  if (h.storedSize > room)
    return overflow(size, h.storedSize > INT64_MAX - offset - payload::kEntryHeaderSize
                              ? INT64_MAX
                              : offset + payload::kEntryHeaderSize + h.storedSize);
  if (h.isDuplicate()) return {};  // its content is never taken from it
  if (solid && h.unpackedSize != h.storedSize)
    return ErrorCode::failure(kHeadersWhere, -4,
                              "Entry size differs from its stored size in a solid section (unpacked: %lld, "
                              "stored: %lld, offset: %lld)!",
                              static_cast<long long>(h.unpackedSize), static_cast<long long>(h.storedSize),
                              static_cast<long long>(offset));
  // The first comparison keeps the multiplication from overflowing; beyond that size the ratio
  // isn't tested. For 10 stored bytes, an unpacked size of up to 10 * 1032 + 64 = 10384 is
  // accepted.
  if (h.unpackedSize < 0 || (h.storedSize < (INT64_MAX - kExpansionSlack) / kMaxExpansion &&
                             h.unpackedSize > h.storedSize * kMaxExpansion + kExpansionSlack))
    return ErrorCode::failure(
        kHeadersWhere, -4,
        "Entry claims more than its stored data can unpack to (unpacked: %lld, stored: %lld, "
        "offset: %lld)!",
        static_cast<long long>(h.unpackedSize), static_cast<long long>(h.storedSize),
        static_cast<long long>(offset));
  return {};
}

}  // namespace

ErrorCode readCompressHeaders(const uint8_t* data, int64_t size, ZE::Table<EntryRecord>& table) {
  if (!data) return ErrorCode::failure(kHeadersWhere, -1, "No supplied data buffer!");
  // Wrapping the buffer lets both forms share one walk. Solid is false here, so the entries are
  // held to the deflate ratio.
  MemorySection bytes(const_cast<uint8_t*>(data), size, false);
  return readCompressHeaders(bytes, false, table);
}

ErrorCode readCompressHeaders(SectionBytes& bytes, bool solid, ZE::Table<EntryRecord>& table) {
  const int64_t size = bytes.size();
  const uint8_t* memory = bytes.memory();
  uint8_t raw[payload::kEntryHeaderSize];
  for (int64_t offset = 0;;) {
    // The end record needs a full header's room too, although only its tag is read. A section
    // smaller than one header makes the right side negative and fails at offset 0.
    if (offset > size - payload::kEntryHeaderSize) return overflow(size, offset);
    // Bytes in memory are parsed in place; for bytes in a file each header is first copied into
    // raw.
    const uint8_t* at = memory ? memory + offset : raw;
    if (!memory) {
      if (ErrorCode e = bytes.readAt(offset, raw, payload::kEntryHeaderSize))
        return ErrorCode::wrapped(e, kHeadersWhere, -3, "Error in stream reading: %d", e.code());
    }
    uint32_t tag = payload::loadLe32(at);
    if (tag == payload::kEndTag) return {};
    if (tag != payload::kEntryTag)
      return ErrorCode::failure(kHeadersWhere, -2, "Encountered invalid compressed file version!");
    EntryRecord record;
    record.offset = offset;
    record.header = EntryHeader::parse(at);
    // The record is checked before it is added and before its size moves the offset. On failure
    // the table keeps the entries that came before.
    if (ErrorCode e = checkEntry(record.header, offset, size, solid)) return e;
    table.append(record);
    // The stored size is known not to be negative, so the offset grows by at least one header each
    // time and the loop must end.
    offset += payload::kEntryHeaderSize + record.header.storedSize;
  }
}

bool passesFileEnd(PFileStream& stream, int64_t size) {
  int64_t position = stream.Tell(), fileSize = stream.GetSize();
  // Subtracting the position from the file size avoids the overflow that position + size could
  // cause. An unknown position counts as past the end.
  return position < 0 || fileSize < position || size > fileSize - position;
}

ErrorCode shortReadFailure(int64_t wanted, int64_t available) {
  // What PStream::ReadBuffer reports when the file ends first.
  return ErrorCode::failure("PStream::ReadBuffer", -1, "Expected %i bytes, got %i", static_cast<int>(wanted),
                            static_cast<int>(available < 0 ? 0 : available));
}

ErrorCode decompressBlob(PFileStream& stream, const char* path, int64_t size, int32_t count,
                         const UnpackPlace* place, int threadCount, PayloadSection& section) {
  if (size <= 0 || count <= 0)
    return ErrorCode::failure(kBlobWhere, 2,
                              "Invalid size specification for data blob reading (cs: %lld, cnt: %d)!",
                              static_cast<long long>(size), count);
  // The start is kept because it places the file region later and shows how far a read really got.
  const int64_t start = stream.Tell();
  if (passesFileEnd(stream, size)) {
    ErrorCode cause = shortReadFailure(size, stream.GetSize() - start);
    return ErrorCode::wrapped(cause, kBlobWhere, -3, "Error in stream reading: %d", cause.code());
  }
  SectionBytes* bytes = nullptr;
  if (!place) {
    auto* data = static_cast<uint8_t*>(ZUtils::heapAlloc(static_cast<uint64_t>(size)));
    if (!data)
      return ErrorCode::failure(
          kBlobWhere, -5,
          "Failed to allocate memory for the compressed binary blob (size: %lld, message: %s)",
          static_cast<long long>(size), "out of memory");
    ErrorCode e = InstallerFileUtils::readStream(stream, size, data);
    // A read that reports no error but stops short of the expected position is treated as a
    // failure as well.
    if (!e && stream.Tell() != start + size) e = shortReadFailure(size, stream.Tell() - start);
    if (e) {
      ZUtils::heapFree(data);
      return ErrorCode::wrapped(e, kBlobWhere, -3, "Error in stream reading: %d", e.code());
    }
    // Up to here data is freed by hand on failure; the later failure paths delete only bytes.
    bytes = new MemorySection(data, size);
    if (!bytes) {
      ZUtils::heapFree(data);
      return ErrorCode::failure(
          kBlobWhere, -5,
          "Failed to allocate memory for the compressed binary blob (size: %lld, message: %s)",
          static_cast<long long>(size), "out of memory");
    }
  } else {
    // Nothing is loaded in this branch: the region records only the path, start and size.
    bytes = new FileRegion(path, start, size);
    if (!bytes)
      return ErrorCode::failure(
          kBlobWhere, -5,
          "Failed to allocate memory for the compressed binary blob (size: %lld, message: %s)",
          static_cast<long long>(size), "out of memory");
  }

  uint8_t first[SolidDecompressor::kHeaderSize] = {};
  // A section shorter than a solid header is allowed, so the real number of bytes goes along with
  // the zero-filled buffer.
  const int64_t firstSize = std::min<int64_t>(size, SolidDecompressor::kHeaderSize);
  ErrorCode e = bytes->readAt(0, first, firstSize);
  // No decompressor means that the section is plain, and the walk below then uses the bytes as
  // they are.
  SolidDecompressor* solid = e ? nullptr : SolidDecompressor::create(first, firstSize);
  uint8_t solidFlag = 0;
  int32_t stripes = 0;
  if (solid) {
    UnpackPlace unpackPlace = place ? *place : UnpackPlace{};
    unpackPlace.threadCount = threadCount;
    SectionBytes* unpacked = nullptr;
    // The outcome comes back in e and unpacked. The packed source is deleted either way, and bytes
    // takes the new pointer before e is tested, so the error path below deletes the right object.
    solid->decompressData(e, *bytes, unpackPlace, unpacked);
    delete solid;
    delete bytes;
    bytes = unpacked;
    solidFlag = 1;
    // The stripe count comes from the copied header, since the packed bytes are gone by now.
    stripes = static_cast<int32_t>(payload::loadLe32(first + 16));
  }
  if (e) {
    delete bytes;
    return e;
  }

  // The entry count is a capacity hint only, so it reserves no more than the bytes can hold.
  ZE::Table<EntryRecord> records(100);
  // A section of 0 bytes still gives 1, and a huge stored count can't reserve more than the
  // section could hold.
  int64_t fits = bytes->size() / payload::kEntryHeaderSize + 1;
  records.reserve(static_cast<int32_t>(std::min<int64_t>(count, fits)), true);
  records.reserve(0);
  e = readCompressHeaders(*bytes, solidFlag != 0, records);
  // The reader is closed before the error test, so both outcomes release it.
  bytes->closeReader();
  if (e) {
    delete bytes;
    return e;
  }
  // The section takes bytes here, so nothing after this line may delete them.
  section.take(bytes, bytes->size(), records);
  section.solid = solidFlag;
  section.stripeCount = stripes;
  return {};
}

ErrorCode zlibFailure(int result) {
  return ErrorCode::failure("DecompressHelpers::zlibDecompress", result,
                            "Encountered error in zlib decompression!");
}

ErrorCode zlibDecompress(uint8_t* dest, uint64_t& destLength, const uint8_t* source, int64_t sourceLength) {
  if (!source || sourceLength <= 0 || sourceLength > 0xFFFFFFFFll)
    return ErrorCode::failure("DecompressHelpers::zlibDecompress", -1,
                              "Invalid input parameters for zlib decompression!");
  // zlib's uLong has 32 bits on Windows, so both lengths are held to that range, the source by the
  // check above and the output by this mask. On failure destLength keeps the caller's value.
  uLongf length = static_cast<uLongf>(destLength & 0xFFFFFFFFu);
  int result = uncompress(dest, &length, source, static_cast<uLong>(sourceLength));
  if (result != Z_OK) return zlibFailure(result);
  destLength = length;
  return {};
}

}  // namespace DecompressHelpers
