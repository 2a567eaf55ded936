/*
 * Moves bytes between callers and either a fixed memory block or a Windows file handle, and builds
 * text and length-prefixed records on top of that. The helpers in PStream call the virtual Write
 * and Read of the concrete stream, which may report success with fewer bytes than asked; the
 * helpers turn such a short count into an error. The memory stream tracks its own position, while
 * the file stream leaves the position to the system and keeps only name, open settings and handle.
 * Failed system calls pass through systemFailure, which reads the thread's last error.
 */
#include "system/zutils/stream.h"

#include <algorithm>
#include <cstring>

#include "system/zutils/error_text.h"
#include "system/zutils/heap.h"
#include "system/zutils/wide_text.h"
#include "system/zutils/write_budget.h"
#include "win/error.h"
#include "win/files.h"

using ZUtils::ErrorCode;

namespace {

// Must be called straight after the failed system call. The code is fetched before the text lookup
// because a later system call could replace the thread's last error.
ErrorCode systemFailure(const char* where) {
  win::DWORD code = win::GetLastError();
  ZUtils::RefString text = ZUtils::getSystemErrorText(code);
  return ErrorCode::failure(where, static_cast<int32_t>(code), "%s", text.text());
}

}  // namespace

// A null text counts as zero bytes, though Write is still called with it.
ErrorCode PStream::WriteBuffer(const char* text) {
  int64_t wanted = text ? static_cast<int64_t>(std::strlen(text)) : 0;
  int64_t written = 0;
  ErrorCode e = Write(text, wanted, written);
  if (e) return e;
  if (written < wanted)
    return ErrorCode::failure("PStream::WriteBuffer", -1, "%i of %i bytes written", static_cast<int>(written),
                              static_cast<int>(wanted));
  return {};
}

// The prefix is written low byte first whatever the machine's byte order: n = 258 gives the bytes
// 2, 1. count stays 0 on every failure, even if the prefix or part of the bytes has already
// reached the stream.
ErrorCode PStream::WritePascalStr(const void* bytes, uint16_t n, int64_t& count) {
  count = 0;
  uint8_t length[2] = {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
  int64_t written = 0;
  ErrorCode e = Write(length, 2, written);
  if (e) return e;
  if (written < 2)
    return ErrorCode::failure("PStream::WritePascalStr", -1, "%i of %i bytes written",
                              static_cast<int>(written), 2);
  if (n > 0) {
    e = Write(bytes, n, written);
    if (e) return e;
    if (written < n)
      return ErrorCode::failure("PStream::WritePascalStr", -1, "%i of %i bytes written",
                                static_cast<int>(written), static_cast<int>(n));
  }
  count = n + 2;
  return {};
}

ErrorCode PStream::ReadBuffer(void* buffer, int64_t n) {
  int64_t read = 0;
  ErrorCode e = Read(buffer, n, read);
  if (e) return e;
  if (read < n)
    return ErrorCode::failure("PStream::ReadBuffer", -1, "Expected %i bytes, got %i", static_cast<int>(n),
                              static_cast<int>(read));
  return {};
}

namespace {

// Reverses the prefix of WritePascalStr: bytes 2, 1 give 2 | 1 << 8 = 258. length is set only when
// both bytes arrived.
ErrorCode readLength(PStream& s, const char* where, uint16_t& length) {
  uint8_t bytes[2];
  int64_t read = 0;
  ErrorCode e = s.Read(bytes, 2, read);
  if (e) return e;
  if (read < 2) return ErrorCode::failure(where, -1, "expected %i bytes, got %i", 2, static_cast<int>(read));
  length = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  return {};
}

}  // namespace

// length and count are filled in only after the whole string has arrived, so both are 0 after an
// error. An empty string leaves the buffer untouched, and no terminator is added.
ErrorCode PStream::ReadPascalStr(void* buffer, uint16_t& length, int64_t& count) {
  length = 0;
  count = 0;
  uint16_t n = 0;
  if (ErrorCode e = readLength(*this, "PStream::ReadPascalStr", n)) return e;
  if (n > 0) {
    if (ErrorCode e = ReadBuffer(buffer, n)) return e;
  }
  length = n;
  count = n + 2;
  return {};
}

// bufferLength goes in as the buffer's size and comes out as the string's length, so a caller
// looping over strings must set it again before each call. On an error it keeps the size passed
// in.
ErrorCode PStream::ReadPascalStr1(char* buffer, uint16_t& bufferLength, int64_t& count) {
  count = 0;
  uint16_t n = 0;
  if (ErrorCode e = readLength(*this, "PStream::ReadPascalStr1", n)) return e;
  // Equality is refused too, because the terminator needs one byte more: 4 characters need a
  // bufferLength of 5. The prefix has been consumed by now, so the stream stands at the first
  // character.
  if (n >= bufferLength)
    return ErrorCode::failure("PStream::ReadPascalStr1", -1, "Buffer length = %i too short for %i characters",
                              static_cast<int>(bufferLength), static_cast<int>(n));
  if (n > 0) {
    if (ErrorCode e = ReadBuffer(buffer, n)) return e;
  }
  buffer[n] = 0;
  bufferLength = n;
  count = n + 2;
  return {};
}

ErrorCode PStream::Truncate() {
  return ErrorCode::failure("PStream::Truncate", -1, "Not implemented");
}

PBufStream::~PBufStream() {
  if (ownsBuffer_) ZUtils::heapFree(buffer_);
}

// Clearing ownsBuffer_ keeps the destructor and a later attach from freeing the caller's bytes,
// which must therefore outlive their use here. The position is not touched; Open sets it to 0.
ErrorCode PBufStream::attach(void* data, int32_t size) {
  if (ownsBuffer_) ZUtils::heapFree(buffer_);
  buffer_ = static_cast<uint8_t*>(data);
  size_ = size < 0 ? 0 : size;
  ownsBuffer_ = 0;
  return {};
}

// Rewinds on each call, also when the stream is already open. The count is only reported by
// IsOpen; Read and Write do not check it.
ErrorCode PBufStream::Open() {
  position_ = 0;
  ++openCount_;
  return {};
}

ErrorCode PBufStream::Close() {
  --openCount_;
  return {};
}

// Cuts the request to the room left and still reports success, so callers must compare written
// with n. With size 10 and position 6, a write of 8 bytes stores 4. At the end, or for n <= 0,
// nothing is copied and written is 0.
ErrorCode PBufStream::Write(const void* data, int64_t n, int64_t& written) {
  written = std::min(n, size_ - position_);
  if (written <= 0) {
    written = 0;
    return {};
  }
  std::memcpy(buffer_ + position_, data, static_cast<size_t>(written));
  position_ += written;
  return {};
}

ErrorCode PBufStream::Read(void* buffer, int64_t n, int64_t& read) {
  read = 0;
  if (Eof() || n <= 0) return {};
  read = std::min(n, size_ - position_);
  std::memcpy(buffer, buffer_ + position_, static_cast<size_t>(read));
  position_ += read;
  return {};
}

// A position equal to the size is allowed and means the end, where Eof is true. A refused seek
// leaves the position as it was.
ErrorCode PBufStream::Seek(int64_t position) {
  if (position < 0 || position > size_)
    return ErrorCode::failure("PBufStream::Seek", -1, "Seek position=%lli, buffer size=%lli",
                              static_cast<long long>(position), static_cast<long long>(size_));
  position_ = position;
  return {};
}

// With size 10, distance 0 gives position 9 and distance 9 gives position 0. An empty buffer has
// no last byte, so every distance is refused there.
ErrorCode PBufStream::SeekEnd(int64_t distance) {
  if (distance < 0 || distance >= size_)
    return ErrorCode::failure("PBufStream::SeekEnd", -1, "Seek position=%lli, buffer size=%lli",
                              static_cast<long long>(distance), static_cast<long long>(size_));
  position_ = size_ - 1 - distance;
  return {};
}

PFileStream::~PFileStream() {
  if (handle_ != win::INVALID_HANDLE_VALUE) win::CloseHandle(handle_);
}

void PFileStream::SetNameAndMode(const char* path, uint32_t access, uint32_t share, uint32_t creation) {
  ZUtils::RefString::assignCString(name_, path);
  access_ = access;
  share_ = share;
  creation_ = creation;
}

// Shared by the Open variants and Create; where names the caller in the error. A handle that is
// still open is closed first, so even a failed reopening leaves the stream without the earlier
// file.
ErrorCode PFileStream::openHandle(const char* where, uint32_t flags) {
  if (name_.empty()) return ErrorCode::failure(where, -1, "Empty file name");
  if (handle_ != win::INVALID_HANDLE_VALUE) {
    win::CloseHandle(handle_);
    handle_ = win::INVALID_HANDLE_VALUE;
  }
  win::DWORD disposition;
  // Translates the class's own creation numbers, which differ from the system's. Any value outside
  // 1 to 4 opens an existing file only.
  switch (creation_) {
    case 1:
      disposition = win::CREATE_NEW;
      break;
    case 2:
      disposition = win::OPEN_ALWAYS;
      break;
    case 3:
      disposition = win::CREATE_ALWAYS;
      break;
    case 4:
      disposition = win::TRUNCATE_EXISTING;
      break;
    default:
      disposition = win::OPEN_EXISTING;
      break;
  }
  ZUtils::Utf8ToWideText wide(name_.c_str());
  handle_ = win::CreateFileW(wide.wide(), access_, share_, nullptr, disposition,
                             flags | win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == win::INVALID_HANDLE_VALUE) return systemFailure(where);
  ++openCount_;
  return {};
}

ErrorCode PFileStream::Open(const char* path, uint32_t access, uint32_t share, uint32_t creation) {
  SetNameAndMode(path, access, share, creation);
  return openHandle("PFileStream::Open", 0);
}

ErrorCode PFileStream::Open() {
  return OpenWith();
}

ErrorCode PFileStream::OpenWith() {
  return openHandle("PFileStream::Open", 0);
}

// A null path keeps the stored name. The access, sharing and creation chosen here replace the
// stored settings, so a later Open() without arguments uses them as well.
ErrorCode PFileStream::Create(const char* path, uint32_t mode) {
  if (path) ZUtils::RefString::assignCString(name_, path);
  access_ = kRead | kWrite;
  share_ = kShareRead;
  bool append = false;
  // 0x10 is tested first and wins over the low bits. Only low bits of exactly 1 append; 0, 2 and 3
  // all create anew. Mode 5, for instance, is append (1) plus sequential scan (4).
  if (mode & 0x10) {
    creation_ = 1;
  } else if ((mode & 3) == 1) {
    creation_ = 2;
    append = true;
  } else {
    creation_ = 3;
  }
  uint32_t flags = 0;
  if (mode & 4) flags |= win::FILE_FLAG_SEQUENTIAL_SCAN;
  if (mode & 8) flags |= win::FILE_FLAG_WRITE_THROUGH;
  ErrorCode e = openHandle("PFileStream::Create", flags);
  if (e) return e;
  // OPEN_ALWAYS keeps the old content but starts at offset 0, so appending needs this move to the
  // end; without it the first write would overwrite the beginning.
  if (append && !win::SetFilePointerEx(handle_, 0, nullptr, win::FILE_END))
    return systemFailure("PFileStream::Create");
  return {};
}

// Closing a stream that is not open succeeds. The handle is forgotten even when CloseHandle fails,
// so the destructor does not try it again.
ErrorCode PFileStream::Close() {
  if (handle_ == win::INVALID_HANDLE_VALUE) return {};
  bool ok = win::CloseHandle(handle_);
  handle_ = win::INVALID_HANDLE_VALUE;
  if (openCount_ > 0) --openCount_;
  return ok ? ErrorCode() : systemFailure("PFileStream::Close");
}

ErrorCode PFileStream::Flush() {
  if (!win::FlushFileBuffers(handle_)) return systemFailure("PFileStream::Flush");
  return {};
}

// The whole of n is charged to the write budget before any byte goes out. When the budget refuses,
// the last error is set by hand so that systemFailure reports a full disk like a real one.
ErrorCode PFileStream::Write(const void* data, int64_t n, int64_t& written) {
  written = 0;
  if (!ZUtils::takeWriteBudget(n)) {
    win::SetLastError(win::ERROR_DISK_FULL);
    return systemFailure("PFileStream::Write");
  }
  while (n > 0) {
    // WriteFile takes a 32-bit count, so large requests go out in pieces of at most 1 GiB: 2.5 GiB
    // becomes two full pieces and one half. written always holds the bytes done so far and so is
    // also the offset of the next piece.
    win::DWORD piece = static_cast<win::DWORD>(std::min<int64_t>(n, 0x40000000)), done = 0;
    if (!win::WriteFile(handle_, static_cast<const uint8_t*>(data) + written, piece, &done, nullptr))
      return systemFailure("PFileStream::Write");
    written += done;
    n -= done;
    if (done < piece) break;
  }
  return {};
}

// Cuts the request into pieces as Write does. A piece that comes back short ends the loop without
// an error, which is how the end of the file shows; read then holds fewer than n bytes.
ErrorCode PFileStream::Read(void* buffer, int64_t n, int64_t& read) {
  read = 0;
  while (n > 0) {
    win::DWORD piece = static_cast<win::DWORD>(std::min<int64_t>(n, 0x40000000)), done = 0;
    if (!win::ReadFile(handle_, static_cast<uint8_t*>(buffer) + read, piece, &done, nullptr))
      return systemFailure("PFileStream::Read");
    read += done;
    n -= done;
    if (done < piece) break;
  }
  return {};
}

ErrorCode PFileStream::Seek(int64_t position) {
  if (!win::SetFilePointerEx(handle_, position, nullptr, win::FILE_BEGIN))
    return systemFailure("PFileStream::Seek");
  return {};
}

ErrorCode PFileStream::SeekOff(int64_t distance) {
  if (!win::SetFilePointerEx(handle_, distance, nullptr, win::FILE_CURRENT))
    return systemFailure("PFileStream::SeekOff");
  return {};
}

// The distance counts back from the end, hence the minus sign. Distance 0 is the end itself here,
// while PBufStream takes it as the last byte.
ErrorCode PFileStream::SeekEnd(int64_t distance) {
  if (!win::SetFilePointerEx(handle_, -distance, nullptr, win::FILE_END))
    return systemFailure("PFileStream::SeekEnd");
  return {};
}

int64_t PFileStream::GetSize() {
  int64_t size = 0;
  return win::GetFileSizeEx(handle_, &size) ? size : -1;
}

// SetEndOfFile cuts or extends the file at the current position, so seek to the wanted length
// first.
ErrorCode PFileStream::Truncate() {
  if (!win::SetEndOfFile(handle_)) return systemFailure("PFileStream::Truncate");
  return {};
}

// A move by 0 from the current position changes nothing but returns where the file pointer is.
int64_t PFileStream::Tell() {
  int64_t position = 0;
  return win::SetFilePointerEx(handle_, 0, &position, win::FILE_CURRENT) ? position : -1;
}

// Uses a handle of its own, so neither the open file nor its position is affected. Write sharing
// is granted so that a file currently open for writing can still be measured.
int64_t PFileStream::FileSize(const char* path) {
  if (!path || !*path) return -1;
  ZUtils::Utf8ToWideText wide(path);
  win::HANDLE h =
      win::CreateFileW(wide.wide(), win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                       win::OPEN_EXISTING, 0, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return -1;
  int64_t size = -1;
  if (!win::GetFileSizeEx(h, &size)) size = -1;
  win::CloseHandle(h);
  return size;
}

ErrorCode copyStream(PStream& destination, PStream& source, int64_t count, int64_t* totalRead,
                     int64_t* totalWritten, int32_t chunk) {
  int64_t readSum = 0, writtenSum = 0;
  if (totalRead) *totalRead = 0;
  if (totalWritten) *totalWritten = 0;
  if (count <= 0) return {};
  // The size is limited at both ends before allocating: chunk 0 gives 32768, and anything above
  // 33554432 is cut to that.
  int64_t size = chunk <= 0 ? 32768 : std::min<int64_t>(chunk, 33554432);
  auto* buffer = static_cast<uint8_t*>(ZUtils::heapAlloc(static_cast<uint64_t>(size)));
  if (!buffer)
    return ErrorCode::failure("copyStream", -5, "Could not allocate %lli bytes",
                              static_cast<long long>(size));
  ErrorCode result;
  int64_t remaining = count;
  // Errors leave by break, not return, so that the buffer is freed and the totals are stored
  // below. Copying 100000 bytes with the default chunk takes three rounds of 32768 and one of
  // 1696.
  while (remaining > 0) {
    int64_t request = std::min(size, remaining), got = 0, put = 0;
    result = source.Read(buffer, request, got);
    if (result) break;
    readSum += got;
    result = destination.Write(buffer, got, put);
    if (result) break;
    writtenSum += put;
    remaining -= put;
    // A short read means the source has ended, a short write that the destination is full; without
    // this test a full destination would loop forever. The source may then stand further on than
    // what was written: 64 read and 10 written leaves 54 bytes consumed but not stored.
    if (got < request || put < got) break;
  }
  ZUtils::heapFree(buffer);
  if (totalRead) *totalRead = readSum;
  if (totalWritten) *totalWritten = writtenSum;
  return result;
}
