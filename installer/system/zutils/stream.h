// The installer build's stream family: PStream (19 virtual operations), the memory
// stream PBufStream, the file stream PFileStream over the system's file calls, and
// copyStream between two streams. Every fallible operation returns an ErrorCode.
#pragma once

#include <cstdint>

#include "system/zutils/error_code.h"
#include "win/types.h"

class PStream {
 public:
  virtual ~PStream() = default;
  virtual ZUtils::ErrorCode Open() = 0;
  virtual ZUtils::ErrorCode Close() = 0;
  virtual ZUtils::ErrorCode Flush() = 0;
  virtual ZUtils::ErrorCode Write(const void* data, int64_t n, int64_t& written) = 0;
  // Writes a C string without its terminator; a short write is an error.
  virtual ZUtils::ErrorCode WriteBuffer(const char* text);
  // 16-bit length, then the bytes; count = n + 2.
  virtual ZUtils::ErrorCode WritePascalStr(const void* bytes, uint16_t n, int64_t& count);
  virtual ZUtils::ErrorCode Read(void* buffer, int64_t n, int64_t& read) = 0;
  // Exactly n bytes; fewer is an error (after copying those that came).
  virtual ZUtils::ErrorCode ReadBuffer(void* buffer, int64_t n);
  // The bytes of a length-prefixed string; the buffer must hold 65535 bytes.
  virtual ZUtils::ErrorCode ReadPascalStr(void* buffer, uint16_t& length, int64_t& count);
  // As ReadPascalStr into a buffer of the given length, terminated; a string that
  // does not fit is an error and nothing more is read.
  virtual ZUtils::ErrorCode ReadPascalStr1(char* buffer, uint16_t& bufferLength, int64_t& count);
  virtual ZUtils::ErrorCode Seek(int64_t position) = 0;
  virtual ZUtils::ErrorCode SeekOff(int64_t distance) = 0;
  virtual ZUtils::ErrorCode SeekEnd(int64_t distance) = 0;
  virtual int64_t GetSize() = 0;
  virtual ZUtils::ErrorCode Truncate();
  virtual int64_t Tell() = 0;
  virtual bool Eof() = 0;
  virtual int32_t IsOpen() = 0;
};

// A stream over a memory buffer that never grows.
class PBufStream : public PStream {
 public:
  ~PBufStream() override;
  // Uses the caller's bytes (not owned); an owned buffer is released first.
  ZUtils::ErrorCode attach(void* data, int32_t size);

  ZUtils::ErrorCode Open() override;
  ZUtils::ErrorCode Close() override;
  ZUtils::ErrorCode Flush() override { return {}; }
  ZUtils::ErrorCode Write(const void* data, int64_t n, int64_t& written) override;
  ZUtils::ErrorCode Read(void* buffer, int64_t n, int64_t& read) override;
  ZUtils::ErrorCode Seek(int64_t position) override;
  ZUtils::ErrorCode SeekOff(int64_t distance) override { return Seek(position_ + distance); }
  // distance 0 is the last byte, not the end.
  ZUtils::ErrorCode SeekEnd(int64_t distance) override;
  int64_t GetSize() override { return size_; }
  int64_t Tell() override { return position_; }
  bool Eof() override { return Tell() >= size_; }
  int32_t IsOpen() override { return openCount_; }

 private:
  int32_t openCount_ = 0;
  int64_t position_ = 0;
  uint8_t* buffer_ = nullptr;
  int64_t size_ = 0;
  int32_t ownsBuffer_ = 1;
};

class PFileStream : public PStream {
 public:
  static constexpr uint32_t kRead = 0x80000000u;
  static constexpr uint32_t kWrite = 0x40000000u;
  static constexpr uint32_t kShareRead = 1;
  static constexpr uint32_t kOpenExisting = 0;
  static constexpr uint32_t kCreateAlways = 3;

  PFileStream() = default;
  ~PFileStream() override;
  PFileStream(const PFileStream&) = delete;
  PFileStream& operator=(const PFileStream&) = delete;

  // access kRead or kWrite (or both), share 0 or kShareRead, creation kOpenExisting
  // or kCreateAlways (1 create new, 2 open always, 4 truncate existing).
  ZUtils::ErrorCode Open(const char* path, uint32_t access, uint32_t share, uint32_t creation);
  ZUtils::ErrorCode Open() override;
  ZUtils::ErrorCode Close() override;
  ZUtils::ErrorCode Flush() override;
  ZUtils::ErrorCode Write(const void* data, int64_t n, int64_t& written) override;
  ZUtils::ErrorCode Read(void* buffer, int64_t n, int64_t& read) override;
  ZUtils::ErrorCode Seek(int64_t position) override;
  ZUtils::ErrorCode SeekOff(int64_t distance) override;
  ZUtils::ErrorCode SeekEnd(int64_t distance) override;
  int64_t GetSize() override;
  ZUtils::ErrorCode Truncate() override;
  int64_t Tell() override;
  bool Eof() override { return Tell() >= GetSize(); }
  int32_t IsOpen() override { return handle_ != win::INVALID_HANDLE_VALUE ? 1 : 0; }

  // Opens with the stored name and settings.
  virtual ZUtils::ErrorCode OpenWith();
  // The size of a file by name, -1 when it cannot be read.
  virtual int64_t FileSize(const char* path);
  virtual void SetNameAndMode(const char* path, uint32_t access, uint32_t share, uint32_t creation);
  // Read-write with read sharing: bit 0x10 creates a new file, else low bits 1 append,
  // else the file is created anew; bit 4 sequential scan, bit 8 write-through.
  virtual ZUtils::ErrorCode Create(const char* path, uint32_t mode);

  int32_t openCount() const { return openCount_; }

 private:
  ZUtils::ErrorCode openHandle(const char* where, uint32_t flags);
  ZUtils::RefString name_;
  uint32_t access_ = kRead | kWrite;
  uint32_t share_ = kShareRead;
  uint32_t creation_ = kOpenExisting;
  win::HANDLE handle_ = win::INVALID_HANDLE_VALUE;
  int32_t openCount_ = 0;
};

// Copies up to count bytes from the source's position to the destination's, in
// chunks (32768 bytes when chunk <= 0, at most 32 MiB), stopping at the source's end.
ZUtils::ErrorCode copyStream(PStream& destination, PStream& source, int64_t count, int64_t* totalRead,
                             int64_t* totalWritten, int32_t chunk);
