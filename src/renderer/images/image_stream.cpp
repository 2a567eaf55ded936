/*
 * Opens a regular file, lays a read buffer over it, and turns short reads and out-of-range
 * positions into errors. open() has to succeed before any read or seek, because it is what
 * attaches the buffer to the file.
 */
#include "renderer/images/image_stream.h"

#include <sys/stat.h>

namespace ZUtils {

ErrorCode ImageReadStream::open(const char* path) {
  if (!path || !*path) return makeBitmapError("PFileStream::Open", 1, "Empty file name");
  // A failed stat falls through, so a missing file gets its error from OpenWith.
  struct stat st {};
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode))
    return makeBitmapError("PFileStream::Open", 1, "Not a regular file");
  ErrorCode error = file_.OpenWith(path, PFileStream::kAccessRead, PFileStream::kShareRead,
                                   PFileStream::kOpenExisting | PFileStream::kSequentialScan);
  if (error) return error;
  int64_t size = file_.GetSize();
  // A negative size becomes 0, which makes eof() true from the start.
  size_ = size > 0 ? uint64_t(size) : 0;
  buffered_.attach(PBufferedStream::kRead, &file_, bufferBytes_);
  if (!buffered_.IsOpen()) return makeImgError(kImgNoMemory);
  return error;
}

ErrorCode ImageReadStream::readBuffer(void* out, size_t n) {
  // The count is passed on as int32_t, so a larger n would not survive the cast.
  if (n > size_t(INT32_MAX)) return makeBitmapError("PStream::ReadBuffer", 2, "read of %zu bytes", n);
  int32_t count = 0;
  ErrorCode error = buffered_.Read(out, int32_t(n), count);
  // Read can succeed and still deliver less than was asked.
  if (!error && size_t(count) < n)
    error = makeBitmapError("PStream::ReadBuffer", 2, "expected %i bytes, got %i", int(n), int(count));
  return error;
}

ErrorCode ImageReadStream::seek(uint64_t position) {
  if (position > uint64_t(INT64_MAX)) return makeBitmapError("PStream::Seek", 2, "position out of range");
  return buffered_.Seek(int64_t(position));
}

}  // namespace ZUtils
