/*
 * Keeps a whole stream in one byte vector with a single position that reads and writes share, so a
 * caller seeks back before reading what it has just written. Writes overwrite in place and extend
 * the vector only when they end past it, while a read at the end succeeds with a count of 0.
 */
#include "import/meshfile/vector_stream.h"

#include <algorithm>
#include <cstring>

#include "import/meshfile/mesh_error.h"

using ZUtils::ErrorCode;
using ZUtils::meshError;

namespace {
constexpr int64_t kLargestPosition = int64_t{1} << 40;
constexpr int kNoSpace = 28;
}  // namespace

ErrorCode VectorStream::Open() {
  position_ = 0;
  return {};
}

ErrorCode VectorStream::Write(const void* bytes, int32_t length, int32_t& count) {
  count = 0;
  if (length <= 0) return {};
  size_t end = static_cast<size_t>(position_) + static_cast<size_t>(length);
  // The limit applies to the end position and is checked before any byte moves, so a refused write
  // changes nothing: with a limit of 5, a 7-byte write at 0 stores no bytes.
  if (end > writeLimit_)
    return meshError("VectorStream::Write", kNoSpace, "No space left for %d bytes", length);
  try {
    if (end > bytes_.size()) bytes_.resize(end);
  } catch (const ZUtils::ExceptionMsg& e) {
    return meshError("VectorStream::Write", -1, "%s", e.getMessage());
  }
  memcpy(bytes_.data() + position_, bytes, static_cast<size_t>(length));
  position_ = static_cast<int64_t>(end);
  count = length;
  return {};
}

ErrorCode VectorStream::WriteBuffer(const char* text) {
  if (!text) return {};
  return PStream::WriteBuffer(text, static_cast<int32_t>(strlen(text)));
}

ErrorCode VectorStream::Read(void* buffer, int32_t length, int32_t& count) {
  count = 0;
  if (length <= 0 || position_ >= GetSize()) return {};
  // A short read is no error: with 3 bytes left, a request for 8 copies 3 and sets count to 3.
  size_t take = std::min<size_t>(static_cast<size_t>(length), bytes_.size() - static_cast<size_t>(position_));
  memcpy(buffer, bytes_.data() + position_, take);
  position_ += static_cast<int64_t>(take);
  count = static_cast<int32_t>(take);
  return {};
}

ErrorCode VectorStream::Seek(int64_t position) {
  if (position < 0 || position > kLargestPosition)
    return meshError("VectorStream::Seek", -1, "Invalid position %lld", static_cast<long long>(position));
  position_ = position;
  return {};
}
