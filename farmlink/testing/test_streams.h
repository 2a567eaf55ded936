#pragma once

// Streams for the transport's tests, tools and benchmarks: a source that makes
// its bytes up as they are read, and a sink that only counts (and checks) them.

#include <cstdint>

#include "foundation/pstream.h"

namespace farmlink {

// The byte a pattern stream holds at position.
inline uint8_t patternByte(uint64_t position) {
  return uint8_t(position * 7 + 13);
}

// A read-only stream of size pattern bytes.
class PatternStream : public PStream {
 public:
  explicit PatternStream(int64_t size) : size_(size) {}

  using PStream::WriteBuffer;
  ZUtils::ErrorCode Open() override;
  ZUtils::ErrorCode Close() override;
  ZUtils::ErrorCode Flush() override { return {}; }
  ZUtils::ErrorCode Write(const void* bytes, int32_t length, int32_t& count) override;
  ZUtils::ErrorCode WriteBuffer(const char* text) override;
  ZUtils::ErrorCode Read(void* buffer, int32_t length, int32_t& count) override;
  ZUtils::ErrorCode Seek(int64_t position) override;
  ZUtils::ErrorCode SeekOff(int64_t offset) override { return Seek(position_ + offset); }
  ZUtils::ErrorCode SeekEnd(int64_t offset) override { return Seek(size_ + offset); }
  int64_t GetSize() override { return size_; }
  int64_t Tell() override { return position_; }
  bool Eof() override { return position_ >= size_; }
  bool IsOpen() override { return open_; }

  // When set, Read fails from this position on (a source that breaks mid-stream).
  int64_t failAt = -1;
  // With this set, bytes come from one repeated block instead of being computed
  // (benchmarks measure the transport, not the pattern).
  bool fast = false;

 private:
  int64_t size_;
  int64_t position_ = 0;
  bool open_ = false;
};

// A write-only stream that counts what it is given and whether it was the pattern.
class CountingSink : public PStream {
 public:
  using PStream::WriteBuffer;
  ZUtils::ErrorCode Open() override;
  ZUtils::ErrorCode Close() override;
  ZUtils::ErrorCode Flush() override { return {}; }
  ZUtils::ErrorCode Write(const void* bytes, int32_t length, int32_t& count) override;
  ZUtils::ErrorCode WriteBuffer(const char* text) override;
  ZUtils::ErrorCode Read(void* buffer, int32_t length, int32_t& count) override;
  ZUtils::ErrorCode Seek(int64_t position) override;
  ZUtils::ErrorCode SeekOff(int64_t offset) override { return Seek(size_ + offset); }
  ZUtils::ErrorCode SeekEnd(int64_t offset) override { return Seek(size_ + offset); }
  int64_t GetSize() override { return size_; }
  int64_t Tell() override { return size_; }
  bool Eof() override { return true; }
  bool IsOpen() override { return open_; }

  // Check every byte against the pattern (off for benchmarks).
  bool checkPattern = true;
  // Writes fail once this many bytes arrived (a sink that breaks).
  int64_t failAfter = -1;

  bool matchesPattern() const { return matches_; }
  int writes() const { return writes_; }
  int opens() const { return opens_; }
  int closes() const { return closes_; }

 private:
  int64_t size_ = 0;
  bool open_ = false;
  bool matches_ = true;
  int writes_ = 0;
  int opens_ = 0;
  int closes_ = 0;
};

}  // namespace farmlink
