#pragma once

#include "foundation/pstream.h"

// A growable stream in memory, kept as a chain of equal blocks so that growing
// never moves what was written. Close keeps the data; Open rewinds to the start.
class PMemStream : public PStream {
 public:
  explicit PMemStream(int32_t blockSize = 1 << 20);
  ~PMemStream() override;

  using PStream::WriteBuffer;
  ZUtils::ErrorCode Open() override;
  ZUtils::ErrorCode Close() override;
  ZUtils::ErrorCode Flush() override;
  ZUtils::ErrorCode Write(const void* bytes, int32_t length, int32_t& count) override;
  ZUtils::ErrorCode WriteBuffer(const char* text) override;
  ZUtils::ErrorCode Read(void* buffer, int32_t length, int32_t& count) override;
  ZUtils::ErrorCode Seek(int64_t position) override;
  ZUtils::ErrorCode SeekOff(int64_t offset) override;
  ZUtils::ErrorCode SeekEnd(int64_t offset) override;
  int64_t GetSize() override { return size_; }
  int64_t Tell() override { return position_; }
  bool Eof() override { return position_ == size_; }
  bool IsOpen() override { return open_; }

  int32_t blockSize() const { return blockSize_; }
  int32_t blockCount() const;

 private:
  struct Block {
    char* data;
    Block* next;
  };
  Block* newBlock();

  Block* first_ = nullptr;
  int64_t size_ = 0;
  Block* current_ = nullptr;
  int64_t position_ = 0;
  bool open_ = false;
  int32_t blockSize_;
};
