// The stateless steps of loading a payload section: reading its bytes (or, for the
// archive, finding them in the file), unpacking a solid section, walking the entry
// headers, and zlib's one-shot inflation of an entry held in memory.
#pragma once

#include <cstdint>

#include "engine/payload_format.h"
#include "system/zutils/error_code.h"
#include "system/zutils/table.h"

class PayloadSection;
class PFileStream;
class SectionBytes;
struct UnpackPlace;

namespace DecompressHelpers {

// Walks the headers of a plain section from offset 0 to its end record.
ZUtils::ErrorCode readCompressHeaders(const uint8_t* data, int64_t size, ZE::Table<EntryRecord>& table);
// The same over bytes wherever they are; solid says the section was unpacked from
// solid form, where every entry's stored size is its unpacked size.
ZUtils::ErrorCode readCompressHeaders(SectionBytes& bytes, bool solid, ZE::Table<EntryRecord>& table);

// Loads size bytes at the stream's position as a section. Without a place the bytes
// are read into memory (a solid section is unpacked there too); with one they stay in
// the file named path and a solid section is unpacked as the place says.
ZUtils::ErrorCode decompressBlob(PFileStream& stream, const char* path, int64_t size, int32_t count,
                                 const UnpackPlace* place, int threadCount, PayloadSection& section);

// zlib's uncompress into dest, destLength cut to 32 bits; destLength becomes the
// number of bytes produced.
ZUtils::ErrorCode zlibDecompress(uint8_t* dest, uint64_t& destLength, const uint8_t* source,
                                 int64_t sourceLength);

// The record the zlib failure of an entry's inflation has, however it was inflated.
ZUtils::ErrorCode zlibFailure(int result);

// A section or blob of size bytes from the stream's position runs past the file's
// end: the failure a short read of it gives, found before anything is allocated.
bool passesFileEnd(PFileStream& stream, int64_t size);
ZUtils::ErrorCode shortReadFailure(int64_t wanted, int64_t available);

}  // namespace DecompressHelpers
