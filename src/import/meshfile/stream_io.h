#pragma once
// Little-endian values and 64-bit sizes over the foundation's streams.
#include <cstdint>

#include "foundation/checked_allocator.h"
#include "foundation/error_code.h"
#include "foundation/pfile_stream.h"
#include "foundation/pstream.h"

namespace ZUtils {

// Exactly n bytes (below 2 GiB) or an error record "Expected %i bytes, got %i".
ErrorCode readBytes(PStream& stream, void* buffer, uint64_t n);
// Exactly n bytes (below 2 GiB) or an error record "%i of %i bytes written".
ErrorCode writeBytes(PStream& stream, const void* data, uint64_t n);
// Positions from files are unsigned; one past the signed range is refused.
ErrorCode seekTo(PStream& stream, uint64_t position);
uint64_t positionOf(PStream& stream);
// Exactly n bytes into `out`, which grows only as the bytes arrive, so a count that a
// stream of unknown size cannot hold is not allocated up front. Throws
// ZUtils::ExceptionMsg when `out` cannot grow.
ErrorCode readGrowing(PStream& stream, CheckedVector<uint8_t>& out, uint64_t n);
// Bytes between the position and the end; 0 when either is unknown or the end is passed.
uint64_t bytesLeft(PStream& stream);

// Create truncates; Update reads and writes an existing file. Read and Update open
// regular files only, so that a FIFO or a device cannot keep a reader waiting.
enum class FileMode { Read, Create, Update };
ErrorCode openFile(PFileStream& stream, const char* path, FileMode mode);
// Closes an open stream; nothing for one that is not open.
ErrorCode closeFile(PFileStream& stream);

template <typename T>
ErrorCode readValue(PStream& stream, T* value) {
  return readBytes(stream, value, sizeof(T));
}
template <typename T>
ErrorCode writeValue(PStream& stream, const T& value) {
  return writeBytes(stream, &value, sizeof(T));
}

}  // namespace ZUtils
