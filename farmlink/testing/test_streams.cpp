/*
 * Makes and checks test content without keeping it: both ends derive a byte from its position, the
 * source from where it reads and the sink from how many bytes it has taken. Data moves one way
 * through each, so the opposite calls just return an error. A failed call leaves the position or
 * size as it was.
 */
#include "testing/test_streams.h"

#include <cstring>

using ZUtils::ErrorCode;

namespace farmlink {

namespace {

ErrorCode failure(const char* where, const char* text) {
  ErrorCode error;
  ErrorCode::make(error, where, -1, "%s", text);
  return error;
}

// 256 pattern bytes repeat, so a block of them can be copied from any position.
const uint8_t* patternBlock() {
  // A start of at most 255 plus 1,000,000 bytes still ends inside the block. Position 1000 starts
  // at 1000 & 255 = 232, and both positions give the byte 101.
  static uint8_t block[256 + 1000000];
  static bool made = [] {
    for (size_t i = 0; i < sizeof block; ++i) block[i] = patternByte(i);
    return true;
  }();
  (void)made;
  return block;
}

}  // namespace

ErrorCode PatternStream::Open() {
  open_ = true;
  position_ = 0;
  return {};
}

ErrorCode PatternStream::Close() {
  open_ = false;
  return {};
}

ErrorCode PatternStream::Write(const void*, int32_t, int32_t& count) {
  count = 0;
  return failure("PatternStream::Write", "read-only");
}

ErrorCode PatternStream::WriteBuffer(const char*) {
  return failure("PatternStream::WriteBuffer", "read-only");
}

ErrorCode PatternStream::Read(void* buffer, int32_t length, int32_t& count) {
  count = 0;
  // Tested only where a read starts: with failAt 100 and reads of 64 bytes, those at 0 and 64
  // succeed and the one at 128 fails.
  if (failAt >= 0 && position_ >= failAt) return failure("PatternStream::Read", "broken source");
  int64_t n = size_ - position_;
  if (n > length) n = length;
  // The end of the content is a success with count 0.
  if (n <= 0) return {};
  auto* out = static_cast<uint8_t*>(buffer);
  if (fast && n <= 1000000) {
    std::memcpy(out, patternBlock() + (position_ & 255), size_t(n));
  } else {
    for (int64_t i = 0; i < n; ++i) out[i] = patternByte(uint64_t(position_ + i));
  }
  position_ += n;
  count = int32_t(n);
  return {};
}

ErrorCode PatternStream::Seek(int64_t position) {
  if (position < 0 || position > size_) return failure("PatternStream::Seek", "out of range");
  position_ = position;
  return {};
}

ErrorCode CountingSink::Open() {
  open_ = true;
  ++opens_;
  return {};
}

ErrorCode CountingSink::Close() {
  open_ = false;
  ++closes_;
  return {};
}

ErrorCode CountingSink::Write(const void* bytes, int32_t length, int32_t& count) {
  count = 0;
  // A write that would pass the limit is refused whole: at size 90 with failAfter 100, 10 bytes
  // fit, but 11 add nothing.
  if (failAfter >= 0 && size_ + length > failAfter) return failure("CountingSink::Write", "broken sink");
  if (checkPattern) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    // Needs size_ from before this write. One mismatch ends the checking for good.
    for (int32_t i = 0; i < length && matches_; ++i) matches_ = in[i] == patternByte(uint64_t(size_ + i));
  }
  size_ += length;
  count = length;
  ++writes_;
  return {};
}

ErrorCode CountingSink::WriteBuffer(const char* text) {
  int32_t count = 0;
  return Write(text, int32_t(std::strlen(text)), count);
}

ErrorCode CountingSink::Read(void*, int32_t, int32_t& count) {
  count = 0;
  return failure("CountingSink::Read", "write-only");
}

ErrorCode CountingSink::Seek(int64_t) {
  return failure("CountingSink::Seek", "write-only");
}

}  // namespace farmlink
