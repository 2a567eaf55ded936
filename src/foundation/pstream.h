#pragma once

#include <cstdint>

#include "foundation/error_code.h"
#include "foundation/ref_string.h"

// The byte stream every file the program parses itself goes through. Every
// operation returns an error chain, null on success; nothing throws. Integers
// and lengths travel in little-endian order. "count" outputs are the bytes
// actually transferred.
class PStream {
 public:
  PStream() = default;
  PStream(const PStream&) = delete;
  PStream& operator=(const PStream&) = delete;
  virtual ~PStream() = default;

  virtual ZUtils::ErrorCode Open() = 0;
  virtual ZUtils::ErrorCode Close() = 0;
  virtual ZUtils::ErrorCode Flush() = 0;
  virtual ZUtils::ErrorCode Write(const void* bytes, int32_t length, int32_t& count) = 0;
  // Writes the characters of a terminated string, without the terminator.
  virtual ZUtils::ErrorCode WriteBuffer(const char* text) = 0;
  // A 2-byte length followed by the bytes.
  virtual ZUtils::ErrorCode WritePascalStr(const void* bytes, uint16_t length, int32_t& count);
  virtual ZUtils::ErrorCode Read(void* buffer, int32_t length, int32_t& count) = 0;
  // Reads exactly length bytes; fewer is an error.
  virtual ZUtils::ErrorCode ReadBuffer(void* buffer, int32_t length);
  // Reads a 2-byte length and that many bytes, unterminated. The buffer must hold
  // 65535 bytes, the longest such string.
  virtual ZUtils::ErrorCode ReadPascalStr(void* buffer, uint16_t& length, int32_t& count);
  // As ReadPascalStr into a buffer of bufferLength bytes, terminated; on success
  // bufferLength becomes the string's length.
  virtual ZUtils::ErrorCode ReadPascalStr1(char* buffer, uint16_t& bufferLength, int32_t& count);
  // A 4-byte length followed by the characters.
  virtual ZUtils::ErrorCode WriteBuffer(const ZUtils::RefString& text);
  virtual ZUtils::ErrorCode ReadCharString(ZUtils::RefString& text);
  virtual ZUtils::ErrorCode Seek(int64_t position) = 0;
  virtual ZUtils::ErrorCode SeekOff(int64_t offset) = 0;
  virtual ZUtils::ErrorCode SeekEnd(int64_t offset) = 0;
  virtual int64_t GetSize() = 0;
  virtual ZUtils::ErrorCode Truncate();
  virtual int64_t Tell() = 0;
  virtual bool Eof() = 0;
  virtual bool IsOpen() = 0;

  ZUtils::ErrorCode readInt16(int16_t& value, int32_t& count);
  ZUtils::ErrorCode writeInt16(int16_t value, int32_t& count);
  ZUtils::ErrorCode readInt32(int32_t& value);
  ZUtils::ErrorCode writeInt32(int32_t value);
  // Writes exactly length bytes; fewer is an error.
  ZUtils::ErrorCode WriteBuffer(const void* bytes, int32_t length);
};
