#pragma once
// Read-only file with a buffer of its own, for the readers that go through streams
// (EXR, Radiance HDR): exact reads, absolute and relative seeks, position and end.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "renderer/images/image_error.h"

namespace ZUtils {

class BufferedFile {
 public:
  explicit BufferedFile(size_t bufferBytes) : buffer_(bufferBytes > 0 ? bufferBytes : 1) {}
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Null on success; otherwise a record with the system's message.
  ImgResult open(const char* path);
  // Exactly n bytes, or an error "expected n bytes, got m".
  ImgResult readBuffer(void* out, size_t n);
  ImgResult seek(uint64_t position);
  ImgResult seekOff(int64_t offset);
  uint64_t tell() const { return position_; }
  bool eof() const { return position_ >= size_; }
  uint64_t size() const { return size_; }

 private:
  FILE* file_ = nullptr;
  std::vector<uint8_t> buffer_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;     // logical read position
  uint64_t bufferStart_ = 0;  // file position of buffer_[0]
  size_t bufferFill_ = 0;
};

}  // namespace ZUtils
