/*
 * Builds exact-length, integer and string operations on the Read and Write that a concrete stream
 * supplies. Those two may move fewer bytes than asked without an error, so the helpers that need
 * them all turn a short count into an error record. Integers are put together byte by byte, which
 * gives the same stored order on any machine. Nothing rewinds after a failure: the stream stays
 * wherever the last transfer left it.
 */
#include "foundation/pstream.h"

#include <cstring>

using ZUtils::ErrorCode;
using ZUtils::RefString;

ErrorCode PStream::ReadBuffer(void* buffer, int32_t length) {
  int32_t count = 0;
  ErrorCode error = Read(buffer, length, count);
  // The stream's own error goes first; a short count is reported just when Read itself saw nothing
  // wrong.
  if (!error && count < length)
    ErrorCode::make(error, "PStream::ReadBuffer", -1, "Expected %i bytes, got %i", length, count);
  return error;
}

ErrorCode PStream::WriteBuffer(const void* bytes, int32_t length) {
  int32_t count = 0;
  ErrorCode error = Write(bytes, length, count);
  if (!error && count < length)
    ErrorCode::make(error, "PStream::WriteBuffer", -1, "%i of %i bytes written", count, length);
  return error;
}

// count shows how far the write came: 0 without a full header, 2 once the header is out, length +
// 2 at the end. Three characters give the header 03 00 and a count of 5.
ErrorCode PStream::WritePascalStr(const void* bytes, uint16_t length, int32_t& count) {
  count = 0;
  uint8_t header[2] = {static_cast<uint8_t>(length & 0xff), static_cast<uint8_t>(length >> 8)};
  int32_t written = 0;
  ErrorCode error = Write(header, 2, written);
  if (error) return error;
  if (written < 2) {
    ErrorCode::make(error, "PStream::WritePascalStr", -1, "%i of %i bytes written", written, 2);
    return error;
  }
  count = 2;
  if (length > 0) {
    error = WriteBuffer(bytes, length);
    if (error) return error;
    count = length + 2;
  }
  return error;
}

namespace {

// The shared first half of the two Pascal-string readers: the 2-byte length.
ErrorCode readPascalLength(PStream& stream, const char* where, uint16_t& length) {
  uint8_t header[2] = {0, 0};
  int32_t got = 0;
  ErrorCode error = stream.Read(header, 2, got);
  if (!error && got < 2) ErrorCode::make(error, where, -1, "expected %i bytes, got %i", 2, got);
  // Low byte first: the bytes 2C 01 give 0x012C, or 300.
  length = static_cast<uint16_t>(header[0] | (header[1] << 8));
  return error;
}

}  // namespace

// length stays 0 unless the whole body arrives. An empty string succeeds with count 2 and leaves
// the buffer untouched.
ErrorCode PStream::ReadPascalStr(void* buffer, uint16_t& length, int32_t& count) {
  length = 0;
  count = 0;
  uint16_t stored = 0;
  ErrorCode error = readPascalLength(*this, "PStream::ReadPascalStr", stored);
  if (error) return error;
  count = 2;
  if (stored > 0) {
    error = ReadBuffer(buffer, stored);
    if (error) return error;
    length = stored;
    count = stored + 2;
  }
  return error;
}

ErrorCode PStream::ReadPascalStr1(char* buffer, uint16_t& bufferLength, int32_t& count) {
  count = 0;
  uint16_t stored = 0;
  ErrorCode error = readPascalLength(*this, "PStream::ReadPascalStr1", stored);
  if (error) return error;
  count = 2;
  // The equal case is refused too, since the terminator needs a byte: a buffer of 8 takes at most
  // 7 characters. A bufferLength of 0 refuses even an empty string, which keeps buffer[stored] in
  // range. The 2 length bytes have been consumed by then, the characters not.
  if (stored >= bufferLength) {
    ErrorCode::make(error, "PStream::ReadPascalStr1", -1, "Buffer length = %i too short for %i characters",
                    static_cast<int>(bufferLength), static_cast<int>(stored));
    return error;
  }
  if (stored > 0) {
    error = ReadBuffer(buffer, stored);
    if (error) return error;
    count = stored + 2;
  }
  buffer[stored] = 0;
  bufferLength = stored;
  return error;
}

ErrorCode PStream::WriteBuffer(const RefString& text) {
  const char* chars = text.c_str();
  // A null and an empty string both become a bare length of 0. strlen stops at the first zero
  // byte, so characters behind one are not written.
  int32_t length = chars ? static_cast<int32_t>(std::strlen(chars)) : 0;
  ErrorCode error = writeInt32(length);
  if (error || length == 0) return error;
  int32_t count = 0;
  error = Write(chars, length, count);
  if (!error && count < length)
    ErrorCode::make(error, "PStream::WriteBuffer", -1, "%i of %i bytes written", count, length);
  return error;
}

ErrorCode PStream::ReadCharString(RefString& text) {
  int32_t length = 0;
  ErrorCode error = readInt32(length);
  if (error) return error;
  // Zero is a valid empty string; a negative length empties the text as well but is an error.
  if (length <= 0) {
    text.reset();
    if (length < 0)
      ErrorCode::make(error, "PStream::ReadCharString", -1, "expected %i bytes, got %i", length, 0);
    return error;
  }
  // The length comes from the data: never allocate for more than the stream still holds.
  int64_t size = GetSize();
  int64_t position = Tell();
  // A negative size or position means the remainder is unknown, and the check is skipped. With
  // size 100 and position 40, a length of 61 is refused and 60 passes.
  if (size >= 0 && position >= 0 && length > size - position) {
    int32_t available = static_cast<int32_t>(size - position);
    text.reset();
    ErrorCode::make(error, "PStream::ReadCharString", -1, "expected %i bytes, got %i", length, available);
    return error;
  }
  // The blanks give the string its size; Read then overwrites them in place.
  text.resize(length, ' ');
  char* chars = text.detach();
  if (!chars) {
    ErrorCode::make(error, "PStream::ReadCharString", -1, "Out of memory for %i characters", length);
    return error;
  }
  int32_t count = 0;
  error = Read(chars, length, count);
  if (!error && count < length)
    ErrorCode::make(error, "PStream::ReadCharString", -1, "expected %i bytes, got %i", length, count);
  return error;
}

ErrorCode PStream::Truncate() {
  ErrorCode error;
  ErrorCode::make(error, "PStream::Truncate", -1, "Not implemented");
  return error;
}

// Unlike readInt32, a short read is no error here: the caller must compare count with 2. Bytes
// that did not arrive count as 0.
ErrorCode PStream::readInt16(int16_t& value, int32_t& count) {
  uint8_t bytes[2] = {0, 0};
  ErrorCode error = Read(bytes, 2, count);
  value = static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
  return error;
}

ErrorCode PStream::writeInt16(int16_t value, int32_t& count) {
  // Split as unsigned, so negative values shift predictably: -2 is written as FE FF.
  uint16_t v = static_cast<uint16_t>(value);
  uint8_t bytes[2] = {static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>(v >> 8)};
  return Write(bytes, 2, count);
}

ErrorCode PStream::readInt32(int32_t& value) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  ErrorCode error = ReadBuffer(bytes, 4);
  // Shifting as unsigned matters for the top byte: 0x80 and above, moved up by 24, would not fit a
  // signed int. Four bytes of FF give -1.
  value =
      static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
  return error;
}

ErrorCode PStream::writeInt32(int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 24)};
  return WriteBuffer(bytes, 4);
}
