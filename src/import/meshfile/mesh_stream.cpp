/*
 * Moves bytes between callers and either a file descriptor or a growing vector. The base class
 * builds exact-length transfers, relative seeks and the count of remaining bytes on the virtual
 * calls. The file stream tracks its own position and uses positioned I/O, so the descriptor's
 * offset plays no part. It keeps read-ahead and pending writes in separate buffers: a read flushes
 * pending writes first, and a write discards the read-ahead. Because writes are held back, their
 * failure may show only in a later write, read, flush or close.
 */
#include "import/meshfile/mesh_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ZUtils {

namespace {
constexpr size_t kFileBufferSize = 64 * 1024;
// Reads at least this large go straight into the caller's buffer.
constexpr size_t kDirectReadSize = 32 * 1024;

ErrorCode systemError(const char* where, const std::string& name) {
  // errno is saved before anything else runs, since later library calls may change it.
  int err = errno;
  return meshError(where, err, "(%d) %s: \"%s\"", err, strerror(err), name.c_str());
}
}  // namespace

const std::string& MeshStream::name() const {
  // The caller gets a reference, so the empty string has to outlive the call.
  static const std::string kEmpty;
  return kEmpty;
}

ErrorCode MeshStream::readBuffer(void* buffer, size_t n) {
  size_t got = 0;
  if (ErrorCode error = read(buffer, n, &got)) return error;
  // read() treats a short count as success; here it becomes an error, though the position has
  // already moved past the bytes received.
  if (got != n)
    return meshError("PStream::ReadBuffer", -1, "Expected %lld bytes, got %lld", static_cast<long long>(n),
                     static_cast<long long>(got));
  return {};
}

ErrorCode MeshStream::writeBuffer(const void* data, size_t n) {
  size_t written = 0;
  if (ErrorCode error = write(data, n, &written)) return error;
  if (written != n)
    return meshError("PStream::WriteBuffer", -1, "%lld of %lld bytes written",
                     static_cast<long long>(written), static_cast<long long>(n));
  return {};
}

ErrorCode MeshStream::seekOff(int64_t offset) {
  int64_t target = static_cast<int64_t>(tell()) + offset;
  // The sign is checked before the cast, which would turn -1 into a huge position. From position
  // 10, an offset of -4 seeks to 6 and -11 fails.
  if (target < 0) return meshError("PStream::SeekOff", -1, "Seek before the start of the stream");
  return seek(static_cast<uint64_t>(target));
}

uint64_t MeshStream::bytesLeft() const {
  int64_t total = size();
  uint64_t position = tell();
  // Testing the position first keeps the unsigned subtraction from wrapping when a seek has gone
  // past the end.
  if (total < 0 || position >= static_cast<uint64_t>(total)) return 0;
  return static_cast<uint64_t>(total) - position;
}

MeshFileStream::~MeshFileStream() {
  // A destructor cannot report a failed flush, so call close() beforehand when the result matters.
  close();
}

ErrorCode MeshFileStream::open(const char* path, Mode mode) {
  close();
  if (!path || !*path) return meshError("PFileStream::Open", -1, "Empty file name");
  name_ = path;
  int flags = mode == Mode::Read ? O_RDONLY : mode == Mode::Create ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDWR;
  fd_ = ::open(path, flags | O_CLOEXEC, 0644);
  if (fd_ < 0) return systemError("PFileStream::Open", name_);
  struct stat info;
  size_ = fstat(fd_, &info) == 0 ? info.st_size : -1;
  position_ = 0;
  // Read-ahead from a previously opened file must not be served for this one.
  readLength_ = 0;
  writeBuffer_.clear();
  return {};
}

ErrorCode MeshFileStream::close() {
  if (fd_ < 0) return {};
  // Pending bytes need the descriptor, so they go out before it is closed. The first error is the
  // one kept, and the stream counts as closed either way.
  ErrorCode error = flushWrites();
  if (::close(fd_) != 0 && !error) error = systemError("PFileStream::Close", name_);
  fd_ = -1;
  readLength_ = 0;
  return error;
}

int64_t MeshFileStream::size() const {
  return size_;
}

ErrorCode MeshFileStream::flushWrites() {
  size_t done = 0;
  while (done < writeBuffer_.size()) {
    // pwrite may accept only part of the data, so the loop continues from the bytes already done.
    ssize_t n = pwrite(fd_, writeBuffer_.data() + done, writeBuffer_.size() - done, writeStart_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ErrorCode error = systemError("PFileStream::Write", name_);
      // Bytes that could not be written are dropped, so a later flush or close does not try them
      // again.
      writeBuffer_.clear();
      return error;
    }
    done += static_cast<size_t>(n);
  }
  writeBuffer_.clear();
  return {};
}

ErrorCode MeshFileStream::flush() {
  if (fd_ < 0) return meshError("PFileStream::Flush", -1, "File not open");
  return flushWrites();
}

ErrorCode MeshFileStream::read(void* buffer, size_t n, size_t* got) {
  *got = 0;
  if (fd_ < 0) return meshError("PFileStream::Read", -1, "File not open");
  // pread sees only what is in the file, so pending writes have to get there first.
  if (ErrorCode error = flushWrites()) return error;
  auto* out = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    uint64_t bufferEnd = readStart_ + readLength_;
    if (position_ >= readStart_ && position_ < bufferEnd) {
      // A request can straddle the buffer's end: with bytes 0 to 65535 buffered, 1000 bytes from
      // position 65000 take 536 here, and the next round fetches the other 464.
      size_t take = std::min<uint64_t>(n, bufferEnd - position_);
      memcpy(out, readBuffer_.get() + (position_ - readStart_), take);
      out += take;
      n -= take;
      *got += take;
      position_ += take;
      continue;
    }
    if (n >= kDirectReadSize) {
      ssize_t r = pread(fd_, out, n, static_cast<off_t>(position_));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return systemError("PFileStream::Read", name_);
      if (r == 0) break;
      out += r;
      n -= static_cast<size_t>(r);
      *got += static_cast<size_t>(r);
      position_ += static_cast<uint64_t>(r);
      continue;
    }
    if (!readBuffer_) readBuffer_.reset(new uint8_t[kFileBufferSize]);
    // The range is emptied before the refill, so a failed pread leaves no overwritten bytes marked
    // as valid.
    readLength_ = 0;
    ssize_t r = pread(fd_, readBuffer_.get(), kFileBufferSize, static_cast<off_t>(position_));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return systemError("PFileStream::Read", name_);
    readLength_ = static_cast<size_t>(r);
    readStart_ = position_;
    if (r == 0) break;
  }
  return {};
}

ErrorCode MeshFileStream::write(const void* data, size_t n, size_t* written) {
  *written = 0;
  if (fd_ < 0) return meshError("PFileStream::Write", -1, "File not open");
  readLength_ = 0;
  // Only one gapless run is held. With 20 bytes pending from position 100, a write at 120 joins
  // them, while a write at 300 flushes them first.
  if (!writeBuffer_.empty() && writeStart_ + writeBuffer_.size() != position_) {
    if (ErrorCode error = flushWrites()) return error;
  }
  if (writeBuffer_.empty()) writeStart_ = position_;
  auto* in = static_cast<const uint8_t*>(data);
  writeBuffer_.insert(writeBuffer_.end(), in, in + n);
  position_ += n;
  *written = n;
  // The size includes bytes still pending, and overwriting earlier data does not reduce it.
  size_ = std::max<int64_t>(size_, static_cast<int64_t>(position_));
  if (writeBuffer_.size() >= kFileBufferSize) {
    if (ErrorCode error = flushWrites()) {
      *written = 0;
      return error;
    }
  }
  return {};
}

ErrorCode MeshFileStream::seek(uint64_t position) {
  if (fd_ < 0) return meshError("PFileStream::Seek", -1, "File not open");
  if (position > static_cast<uint64_t>(INT64_MAX))
    return meshError("PFileStream::Seek", EINVAL, "Invalid position %llu",
                     static_cast<unsigned long long>(position));
  // Neither buffer is touched: the next read or write compares the new position with the buffered
  // range and decides then.
  position_ = position;
  return {};
}

ErrorCode MeshMemoryStream::read(void* buffer, size_t n, size_t* got) {
  *got = 0;
  // At or past the end this reads nothing and still succeeds, leaving `got` at 0.
  if (position_ < bytes_.size()) {
    size_t take = std::min<uint64_t>(n, bytes_.size() - position_);
    memcpy(buffer, bytes_.data() + position_, take);
    position_ += take;
    *got = take;
  }
  return {};
}

ErrorCode MeshMemoryStream::write(const void* data, size_t n, size_t* written) {
  *written = 0;
  // The limit rejects the write as a whole; no part of it is stored.
  if (position_ + n > writeLimit_)
    return meshError("PMemoryStream::Write", 28, "No space left for %llu bytes",
                     static_cast<unsigned long long>(n));
  // Growing the vector fills any gap left by a seek past the end with zeros.
  if (position_ + n > bytes_.size()) bytes_.resize(position_ + n);
  if (n) memcpy(bytes_.data() + position_, data, n);
  position_ += n;
  *written = n;
  return {};
}

ErrorCode MeshMemoryStream::seek(uint64_t position) {
  if (position > (uint64_t{1} << 40))
    return meshError("PMemoryStream::Seek", -1, "Invalid position %llu",
                     static_cast<unsigned long long>(position));
  position_ = position;
  return {};
}

}  // namespace ZUtils
