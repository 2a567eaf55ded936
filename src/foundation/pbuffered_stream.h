#pragma once

#include "foundation/pstream.h"

// A read or write buffer in front of another stream, so that many small
// transfers become whole-buffer transfers of the underlying stream. Reads are
// aligned to multiples of the buffer length there. The underlying stream is
// not owned. Bytes written are held until a seek leaves the buffer, a flush, a
// close or the destructor writes them back.
class PBufferedStream : public PStream {
 public:
  enum Mode : int32_t { kRead = 0, kWrite = 1 };

  PBufferedStream() = default;
  PBufferedStream(int32_t mode, PStream* stream, int32_t bufferLength);
  ~PBufferedStream() override;

  // Binds a stream, (re)allocating the buffer as needed and clearing all state.
  // Without memory for the buffer the instance stays unbound.
  void attach(int32_t mode, PStream* stream, int32_t bufferLength);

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
  int64_t GetSize() override;
  int64_t Tell() override { return base_ + position_; }
  bool Eof() override;
  bool IsOpen() override;

  ZUtils::ErrorCode writeBack();

 private:
  ZUtils::ErrorCode prepareBuffer();
  ZUtils::ErrorCode notInitialized(const char* where) const;

  char* buffer_ = nullptr;
  int32_t bufferLength_ = 0;
  PStream* stream_ = nullptr;
  int64_t base_ = 0;
  int32_t position_ = 0;
  int32_t valid_ = 0;
  bool active_ = false;
  bool end_ = false;
  bool dirty_ = false;
  int32_t mode_ = kRead;
};
