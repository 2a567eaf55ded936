/*
 * Saves one pixel buffer as a PNG in run(), then frees it, lowers the pending count and deletes
 * the task in finish().
 */
#include "renderer/gpu/png_task.h"

#include "foundation/log.h"
#include "renderer/images/image_formats.h"
#include "zeth/valloc.h"

namespace zedx {

PNGTask::PNGTask(const char* path, const ZUtils::ImageInfo& info, uint8_t* pixels, uint64_t byteCount,
                 std::atomic<int64_t>* pendingBytes)
    : path_(ZUtils::RefString::fromCString(path)),
      info_(info),
      pixels_(pixels),
      byteCount_(byteCount),
      pendingBytes_(pendingBytes) {}

PNGTask::~PNGTask() {
  vfree(pixels_);
}

void PNGTask::run() {
  ZUtils::ErrorCode error = ZUtils::SavePNGFile(path_.text(), info_, pixels_);
  if (error.failed()) logMessage("Failed to write file asynchronously: %s", path_.text());
}

void PNGTask::finish() {
  vfree(pixels_);
  // The destructor run by the delete below frees pixels_ too, so it must not still point at the
  // freed buffer.
  pixels_ = nullptr;
  if (pendingBytes_) pendingBytes_->fetch_sub(int64_t(byteCount_));
  delete this;
}

}  // namespace zedx
