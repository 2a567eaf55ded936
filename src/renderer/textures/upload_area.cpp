/*
 * Obtains, frees and hands over one block of writable bytes, with data_ pointing into either the
 * mapped upload_ buffer or plain_, whichever make() managed to get.
 */
#include "renderer/textures/upload_area.h"

#include <utility>

#include "foundation/exception_msg.h"
#include "renderer/gpu/gpu_memory_manager.h"

namespace zedx {

bool UploadArea::make(GpuMemoryManager* uploadMemory, uint64_t bytes) {
  release();
  if (uploadMemory && bytes > 0) {
    GpuAllocationHandle buffer = uploadMemory->allocate(kTierTemp1, bytes, D3D12_RESOURCE_FLAG_NONE,
                                                        D3D12_RESOURCE_STATE_GENERIC_READ);
    void* mapped = nullptr;
    D3D12_RANGE nothingRead{0, 0};
    // upload_ takes the buffer only once it is mapped, so release() may unmap whenever upload_ is
    // set. A buffer that fails to map is dropped here and plain memory is tried.
    if (buffer.get() && SUCCEEDED(buffer.get()->Map(0, &nothingRead, &mapped)) && mapped) {
      upload_ = std::move(buffer);
      data_ = static_cast<uint8_t*>(mapped);
      size_ = bytes;
      return true;
    }
  }
  if (bytes > uint64_t(INT32_MAX)) return false;
  try {
    plain_.setCount(int(bytes), true);
  } catch (const ZUtils::ExceptionMsg&) {
    return false;
  }
  data_ = plain_.items();
  size_ = bytes;
  return true;
}

void UploadArea::release() {
  if (upload_.get()) upload_.get()->Unmap(0, nullptr);
  upload_.reset();
  plain_.clear();
  data_ = nullptr;
  size_ = 0;
}

// Does not free what this area holds: callers pass a new or just released one.
void UploadArea::takeFrom(UploadArea& other) {
  upload_ = std::move(other.upload_);
  plain_ = std::move(other.plain_);
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
}

}  // namespace zedx
