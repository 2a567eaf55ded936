/*
 * Gives exact-length reads over a regular file, with one buffer for small requests. Seeking moves
 * the logical position alone; the file pointer is set just before data is fetched, so seeks inside
 * the buffered range cost no file access. A seek or a non-empty read needs a successful open
 * first.
 */
#include "renderer/images/buffered_file.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ZUtils {

BufferedFile::~BufferedFile() {
  if (file_) std::fclose(file_);
}

ImgResult BufferedFile::open(const char* path) {
  if (!path || !*path) return ImgResult::make("PFileStream::open", 1, "Empty file name");
  file_ = std::fopen(path, "rb");
  if (!file_) return ImgResult::make("PFileStream::open", 1, std::strerror(errno));
  // fopen can succeed on a directory, so the type is checked on the open handle before st_size is
  // used as the length.
  struct stat st {};
  if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file_);
    file_ = nullptr;
    return ImgResult::make("PFileStream::open", 1, "Not a regular file");
  }
  size_ = uint64_t(st.st_size);
  position_ = bufferStart_ = 0;
  bufferFill_ = 0;
  return {};
}

// Alternates between copying from the buffer and refilling it. With a 16-byte buffer holding bytes
// 0 to 15 and the position at 10, a read of 30 copies 6 and fetches the other 24 directly. After a
// short read the position has still moved past the bytes delivered.
ImgResult BufferedFile::readBuffer(void* out, size_t n) {
  auto* dst = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferFill_) {
      size_t offset = size_t(position_ - bufferStart_);
      size_t take = std::min(n - done, bufferFill_ - offset);
      std::memcpy(dst + done, buffer_.data() + offset, take);
      done += take;
      position_ += take;
      continue;
    }
    if (!file_ || position_ >= size_) break;
    // Large reads go straight to the caller; small ones refill the buffer.
    if (n - done >= buffer_.size()) {
      if (fseeko(file_, off_t(position_), SEEK_SET) != 0) break;
      size_t got = std::fread(dst + done, 1, n - done, file_);
      done += got;
      position_ += got;
      break;
    }
    if (fseeko(file_, off_t(position_), SEEK_SET) != 0) break;
    bufferStart_ = position_;
    bufferFill_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (bufferFill_ == 0) break;
  }
  if (done == n) return {};
  return makeBitmapError("PStream::ReadBuffer", 2, "expected %i bytes, got %i", int(n), int(done));
}

ImgResult BufferedFile::seek(uint64_t position) {
  if (!file_) return ImgResult::make("PStream::Seek", 2, "stream not open");
  if (position > uint64_t(INT64_MAX)) return ImgResult::make("PStream::Seek", 2, "position out of range");
  // A position past the end is accepted here; the next non-empty read fails.
  position_ = position;
  return {};
}

ImgResult BufferedFile::seekOff(int64_t offset) {
  if (offset < 0 && uint64_t(-offset) > position_)
    return ImgResult::make("PStream::SeekOff", 2, "before start");
  // A negative offset wraps as unsigned and the sum wraps back: 100 with -30 gives 70.
  return seek(position_ + uint64_t(offset));
}

}  // namespace ZUtils
