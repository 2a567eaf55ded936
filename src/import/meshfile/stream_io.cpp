/*
 * Stands between callers with unsigned 64-bit sizes and positions and streams that take signed
 * ones. Each count or position is checked before it is narrowed, and one that does not fit becomes
 * an error record without a call to the stream. readGrowing builds on readBytes, and openFile on
 * closeFile.
 */
#include "import/meshfile/stream_io.h"

#include <cstdint>

#include "import/meshfile/mesh_error.h"

namespace ZUtils {

namespace {
// The streams count in int32_t: 2147483647 bytes pass, one more is refused.
constexpr uint64_t kLargestTransfer = INT32_MAX;
}

ErrorCode readBytes(PStream& stream, void* buffer, uint64_t n) {
  if (n > kLargestTransfer)
    return meshError("PStream::ReadBuffer", -1, "Expected %llu bytes, got 0",
                     static_cast<unsigned long long>(n));
  // An empty transfer succeeds without touching the stream or the buffer.
  if (n == 0) return {};
  return stream.ReadBuffer(buffer, static_cast<int32_t>(n));
}

ErrorCode writeBytes(PStream& stream, const void* data, uint64_t n) {
  if (n > kLargestTransfer)
    return meshError("PStream::WriteBuffer", -1, "0 of %llu bytes written",
                     static_cast<unsigned long long>(n));
  if (n == 0) return {};
  return stream.WriteBuffer(data, static_cast<int32_t>(n));
}

ErrorCode seekTo(PStream& stream, uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX))
    return meshError("PStream::Seek", -1, "Invalid position %llu", static_cast<unsigned long long>(position));
  return stream.Seek(static_cast<int64_t>(position));
}

// Grows by at most 1 MiB before each read, so 2.5 MiB arrive as 1, 1 and 0.5. After an error `out`
// still includes the chunk that failed, so its contents must not be used.
ErrorCode readGrowing(PStream& stream, CheckedVector<uint8_t>& out, uint64_t n) {
  constexpr uint64_t kChunk = 1 << 20;
  out.clear();
  while (out.size() < n) {
    size_t at = out.size();
    uint64_t take = n - at < kChunk ? n - at : kChunk;
    out.resize(at + take);
    if (ErrorCode error = readBytes(stream, out.data() + at, take)) return error;
  }
  return {};
}

// A failed Tell() also gives 0, the same answer as the start of the stream.
uint64_t positionOf(PStream& stream) {
  int64_t position = stream.Tell();
  return position < 0 ? 0 : static_cast<uint64_t>(position);
}

ErrorCode openFile(PFileStream& stream, const char* path, FileMode mode) {
  // A stream can be reused for another file; an error from closing the earlier one is not
  // reported.
  closeFile(stream);
  switch (mode) {
    case FileMode::Read:
      return stream.OpenWith(path, PFileStream::kAccessRead, PFileStream::kShareRead,
                             PFileStream::kOpenExisting | PFileStream::kRegularFileOnly);
    case FileMode::Create:
      return stream.Create(path, 0);
    case FileMode::Update:
      return stream.OpenWith(path, PFileStream::kAccessRead | PFileStream::kAccessWrite,
                             PFileStream::kShareRead,
                             PFileStream::kOpenExisting | PFileStream::kRegularFileOnly);
  }
  return {};
}

ErrorCode closeFile(PFileStream& stream) {
  if (!stream.IsOpen()) return {};
  return stream.Close();
}

uint64_t bytesLeft(PStream& stream) {
  int64_t size = stream.GetSize();
  int64_t position = stream.Tell();
  // Checked before subtracting, so the difference is positive and the cast cannot wrap.
  if (size < 0 || position < 0 || position >= size) return 0;
  return static_cast<uint64_t>(size - position);
}

}  // namespace ZUtils
