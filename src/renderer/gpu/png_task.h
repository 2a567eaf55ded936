#pragma once
// Writes an RGBA image as a PNG file on a worker thread; the submitter's pending-bytes
// counter drops by the pixel buffer's size once the buffer is freed.

#include <atomic>
#include <cstdint>

#include "foundation/ref_string.h"
#include "renderer/gpu/async_task.h"
#include "renderer/images/image_buffer.h"

namespace zedx {

class PNGTask : public AsyncTask {
 public:
  // Takes the pixels (allocated with vmalloc) and copies the path, whose shared
  // string counts may not move between threads.
  PNGTask(const char* path, const ZUtils::ImageInfo& info, uint8_t* pixels, uint64_t byteCount,
          std::atomic<int64_t>* pendingBytes);
  ~PNGTask() override;

  void run() override;
  void finish() override;

 private:
  ZUtils::RefString path_;
  ZUtils::ImageInfo info_;
  uint8_t* pixels_;
  uint64_t byteCount_;
  std::atomic<int64_t>* pendingBytes_;
};

}  // namespace zedx
