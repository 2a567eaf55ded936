#pragma once
// A file read through a buffer of its own, for the readers that parse through
// streams: exact reads, absolute and relative seeks, position and end.
#include <cstddef>
#include <cstdint>

#include "foundation/pbuffered_stream.h"
#include "foundation/pfile_stream.h"
#include "renderer/images/image_error.h"

namespace ZUtils {

class ImageReadStream {
 public:
  explicit ImageReadStream(int32_t bufferBytes) : bufferBytes_(bufferBytes > 0 ? bufferBytes : 1) {}
  ImageReadStream(const ImageReadStream&) = delete;
  ImageReadStream& operator=(const ImageReadStream&) = delete;

  // Null on success; a directory or device is refused as well as a missing file.
  ErrorCode open(const char* path);
  // Exactly n bytes, or an error naming how many came.
  ErrorCode readBuffer(void* out, size_t n);
  ErrorCode seek(uint64_t position);
  ErrorCode seekOff(int64_t offset) { return buffered_.SeekOff(offset); }
  uint64_t tell() { return uint64_t(buffered_.Tell()); }
  bool eof() { return tell() >= size_; }
  uint64_t size() const { return size_; }
  // Gives the file back now, for a stream that is not going to be destroyed.
  void close() { file_.Close(); }

 private:
  PFileStream file_;
  PBufferedStream buffered_;
  int32_t bufferBytes_;
  uint64_t size_ = 0;
};

}  // namespace ZUtils
