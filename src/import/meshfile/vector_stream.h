#pragma once
// A stream over one contiguous byte vector, for building and reading proxy data in
// memory; writes can be made to fail past a limit. A write the vector cannot grow
// for fails with an error record.
#include <cstdint>
#include <vector>

#include "foundation/checked_allocator.h"
#include "foundation/pstream.h"

class VectorStream final : public PStream {
 public:
  VectorStream() = default;
  explicit VectorStream(const std::vector<uint8_t>& bytes) : bytes_(bytes.begin(), bytes.end()) {}
  VectorStream(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

  using PStream::WriteBuffer;
  ZUtils::ErrorCode Open() override;
  ZUtils::ErrorCode Close() override { return {}; }
  ZUtils::ErrorCode Flush() override { return {}; }
  ZUtils::ErrorCode Write(const void* bytes, int32_t length, int32_t& count) override;
  ZUtils::ErrorCode WriteBuffer(const char* text) override;
  ZUtils::ErrorCode Read(void* buffer, int32_t length, int32_t& count) override;
  ZUtils::ErrorCode Seek(int64_t position) override;
  ZUtils::ErrorCode SeekOff(int64_t offset) override { return Seek(position_ + offset); }
  ZUtils::ErrorCode SeekEnd(int64_t offset) override {
    return Seek(static_cast<int64_t>(bytes_.size()) + offset);
  }
  int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
  int64_t Tell() override { return position_; }
  bool Eof() override { return position_ >= GetSize(); }
  bool IsOpen() override { return true; }

  const ZUtils::CheckedVector<uint8_t>& bytes() const { return bytes_; }
  ZUtils::CheckedVector<uint8_t>& bytes() { return bytes_; }
  // A copy of the bytes in a plain vector.
  std::vector<uint8_t> copyBytes() const { return std::vector<uint8_t>(bytes_.begin(), bytes_.end()); }
  // Writes fail once the stream would grow past this size (to test write failures).
  void setWriteLimit(size_t limit) { writeLimit_ = limit; }

 private:
  ZUtils::CheckedVector<uint8_t> bytes_;
  int64_t position_ = 0;
  size_t writeLimit_ = SIZE_MAX;
};
