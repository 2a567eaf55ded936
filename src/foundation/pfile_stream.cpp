/*
 * Maps the stream operations onto POSIX calls on one descriptor. Open and Create translate their
 * mode flags and both end in openDescriptor, which installs the new descriptor; adoptDescriptor
 * installs one made elsewhere. The kernel keeps the file position, so reads, writes, seeks and
 * Tell share it without a copy here. While no file is open the descriptor is -1, and operations on
 * it fail with EBADF, passed on through systemError.
 */
#include "foundation/pfile_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using ZUtils::ErrorCode;

namespace {

ErrorCode systemError(const char* where, int number) {
  ErrorCode error;
  ZUtils::RefString text = ZUtils::systemErrorText(number);
  ErrorCode::make(error, where, number, "%s", text.c_str() ? text.c_str() : "");
  return error;
}

ErrorCode emptyName(const char* where) {
  ErrorCode error;
  ErrorCode::make(error, where, -1, "Empty file name");
  return error;
}

}  // namespace

PFileStream::~PFileStream() {
  if (fd_ >= 0) ::close(fd_);
  std::free(name_);
}

void PFileStream::setName(const char* name) {
  std::free(name_);
  name_ = name ? strdup(name) : nullptr;
}

ErrorCode PFileStream::SetFile(const char* name, uint32_t access, uint32_t shareMode, uint32_t modeFlags) {
  setName(name);
  access_ = access;
  shareMode_ = shareMode;
  modeFlags_ = modeFlags;
  return {};
}

ErrorCode PFileStream::OpenWith(const char* name, uint32_t access, uint32_t shareMode, uint32_t modeFlags) {
  SetFile(name, access, shareMode, modeFlags);
  return Open();
}

ErrorCode PFileStream::openDescriptor(const char* where, int flags, uint32_t modeFlags) {
  if (modeFlags & kWriteThrough) flags |= O_DSYNC;
  const bool regularOnly = modeFlags & kRegularFileOnly;
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  int fd = ::open(name_, flags | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0), 0666);
  if (fd < 0) return systemError(where, errno);
  // The check uses the open descriptor, so it judges the very file that was opened, even if the
  // name now leads elsewhere. A refusal leaves a file opened earlier in place.
  if (regularOnly) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      ErrorCode error;
      ErrorCode::make(error, where, -1, "\"%s\" is not a regular file", name_);
      return error;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (modeFlags & kSequentialScan) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Reopening an open stream replaces its file instead of leaking the old one.
  if (fd_ >= 0) {
    ::close(fd_);
    // Balances the increment below, so replacing one open file by another leaves the count
    // unchanged.
    --openCount_;
  }
  fd_ = fd;
  ++openCount_;
  return {};
}

ErrorCode PFileStream::Open() {
  if (!name_ || !*name_) return emptyName("PFileStream::Open");
  bool read = access_ & kAccessRead;
  bool write = access_ & kAccessWrite;
  int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (modeFlags_ & kCreateNew) {
    flags |= O_CREAT | O_EXCL;
  } else {
    // The value 1, kCreateAppend, lands in the default branch and acts like kOpenExisting; only
    // Create gives it a meaning of its own.
    switch (modeFlags_ & 3) {
      case kOpenAlways:
        flags |= O_CREAT;
        break;
      case kCreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
      default:
        break;
    }
  }
  return openDescriptor("PFileStream::Open", flags, modeFlags_);
}

// A null name reuses the one set before. The file is opened for reading and writing whatever
// SetFile stored. Without kCreateNew, each value of bits 0 and 1 except kCreateAppend truncates,
// even kOpenExisting and kOpenAlways.
ErrorCode PFileStream::Create(const char* name, uint32_t modeFlags) {
  if (name) setName(name);
  if (!name_ || !*name_) return emptyName("PFileStream::Create");
  int flags = O_RDWR | O_CREAT;
  bool append = false;
  if (modeFlags & kCreateNew) {
    flags |= O_EXCL;
  } else if ((modeFlags & 3) == kCreateAppend) {
    append = true;
  } else {
    flags |= O_TRUNC;
  }
  ErrorCode error = openDescriptor("PFileStream::Create", flags, modeFlags);
  // Appending is a single move to the end, not O_APPEND: after a Seek, writes land at the new
  // position.
  if (!error && append && ::lseek(fd_, 0, SEEK_END) < 0) error = systemError("PFileStream::Create", errno);
  return error;
}

void PFileStream::adoptDescriptor(int descriptor, const char* name) {
  setName(name);
  if (fd_ >= 0) {
    ::close(fd_);
    --openCount_;
  }
  fd_ = descriptor;
  ++openCount_;
}

ErrorCode PFileStream::Close() {
  if (fd_ < 0) return systemError("PFileStream::Close", EBADF);
  int result = ::close(fd_);
  int number = errno;
  fd_ = -1;
  // The descriptor is gone either way; only a clean close counts as one.
  if (result != 0) return systemError("PFileStream::Close", number);
  --openCount_;
  return {};
}

ErrorCode PFileStream::Flush() {
  if (::fsync(fd_) != 0) return systemError("PFileStream::Flush", errno);
  return {};
}

// Makes one successful system call, which may take fewer bytes than asked without an error;
// callers have to compare count with length, as WriteBuffer does. EINTR means nothing was
// transferred yet, so repeating the call duplicates no bytes.
ErrorCode PFileStream::Write(const void* bytes, int32_t length, int32_t& count) {
  count = 0;
  if (length <= 0) return {};
  ssize_t written;
  do written = ::write(fd_, bytes, static_cast<std::size_t>(length));
  while (written < 0 && errno == EINTR);
  if (written < 0) return systemError("PFileStream::Write", errno);
  count = static_cast<int32_t>(written);
  return {};
}

ErrorCode PFileStream::WriteBuffer(const char* text) {
  if (!text) return {};
  int32_t length = static_cast<int32_t>(std::strlen(text));
  int32_t count = 0;
  ErrorCode error = Write(text, length, count);
  if (!error && count < length)
    ErrorCode::make(error, "PStream::WriteBuffer", -1, "%i of %i bytes written", count, length);
  return error;
}

// At the end of the file the result is a count of 0 and no error.
ErrorCode PFileStream::Read(void* buffer, int32_t length, int32_t& count) {
  count = 0;
  if (length <= 0) return {};
  ssize_t got;
  do got = ::read(fd_, buffer, static_cast<std::size_t>(length));
  while (got < 0 && errno == EINTR);
  if (got < 0) return systemError("PFileStream::Read", errno);
  count = static_cast<int32_t>(got);
  return {};
}

ErrorCode PFileStream::Seek(int64_t position) {
  if (::lseek(fd_, position, SEEK_SET) < 0) return systemError("PFileStream::Seek", errno);
  return {};
}

ErrorCode PFileStream::SeekOff(int64_t offset) {
  if (::lseek(fd_, offset, SEEK_CUR) < 0) return systemError("PFileStream::SeekOff", errno);
  return {};
}

ErrorCode PFileStream::SeekEnd(int64_t offset) {
  if (::lseek(fd_, offset, SEEK_END) < 0) return systemError("PFileStream::SeekEnd", errno);
  return {};
}

int64_t PFileStream::GetSize() {
  struct stat info;
  if (::fstat(fd_, &info) != 0) return -1;
  return info.st_size;
}

// Cuts the file at the current position, which the lseek by 0 only queries. A position past the
// end lengthens the file with zero bytes instead.
ErrorCode PFileStream::Truncate() {
  off_t here = ::lseek(fd_, 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(fd_, here) != 0) return systemError("PFileStream::Truncate", errno);
  return {};
}

int64_t PFileStream::Tell() {
  return ::lseek(fd_, 0, SEEK_CUR);
}

// Compares numbers, so it turns true on arriving at the end, without a read beyond it. On a closed
// stream both are -1 and the answer is true.
bool PFileStream::Eof() {
  int64_t position = Tell();
  int64_t size = GetSize();
  return position >= size;
}

int64_t PFileStream::GetFileSizeByName(const char* name) {
  struct stat info;
  if (!name || ::stat(name, &info) != 0 || S_ISDIR(info.st_mode)) return -1;
  return info.st_size;
}
