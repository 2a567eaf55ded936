#pragma once

#include "foundation/pstream.h"

// A file of the operating system, named in UTF-8. Failed system calls give a
// record "PFileStream::<operation>" with the system error number as code and
// its text as message.
class PFileStream : public PStream {
 public:
  // Desired access.
  static constexpr uint32_t kAccessRead = 0x80000000u;
  static constexpr uint32_t kAccessWrite = 0x40000000u;
  // Share modes; kept for callers, files are not locked on this platform.
  static constexpr uint32_t kShareRead = 1;
  static constexpr uint32_t kShareWrite = 2;
  // Mode flags. Bits 0 and 1 choose how Open treats an existing file.
  static constexpr uint32_t kOpenExisting = 0;
  static constexpr uint32_t kOpenAlways = 2;
  static constexpr uint32_t kCreateAlways = 3;
  static constexpr uint32_t kCreateAppend = 1;  // Create: open always, move to the end
  static constexpr uint32_t kSequentialScan = 4;
  static constexpr uint32_t kWriteThrough = 8;
  static constexpr uint32_t kCreateNew = 0x10;  // fail when the file exists
  // Open: refuse anything but a regular file, without waiting for a FIFO's writer,
  // for readers of outside files (a pipe or a device could never end).
  static constexpr uint32_t kRegularFileOnly = 0x100;

  PFileStream() = default;
  ~PFileStream() override;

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
  ZUtils::ErrorCode Truncate() override;
  int64_t Tell() override;
  bool Eof() override;
  bool IsOpen() override { return openCount_ > 0; }

  virtual ZUtils::ErrorCode OpenWith(const char* name, uint32_t access, uint32_t shareMode,
                                     uint32_t modeFlags);
  // Size of the named file, -1 when there is none; independent of this stream.
  virtual int64_t GetFileSizeByName(const char* name);
  virtual ZUtils::ErrorCode SetFile(const char* name, uint32_t access, uint32_t shareMode,
                                    uint32_t modeFlags);
  virtual ZUtils::ErrorCode Create(const char* name, uint32_t modeFlags);
  // Takes over a descriptor opened elsewhere (a file made without following links,
  // say) as this stream's open file, known by name.
  void adoptDescriptor(int descriptor, const char* name);

  const char* fileName() const { return name_; }

 private:
  ZUtils::ErrorCode openDescriptor(const char* where, int flags, uint32_t modeFlags);
  void setName(const char* name);

  int32_t openCount_ = 0;
  char* name_ = nullptr;
  uint32_t access_ = kAccessRead | kAccessWrite;
  uint32_t shareMode_ = kShareRead;
  uint32_t modeFlags_ = kOpenAlways;
  int fd_ = -1;
};
