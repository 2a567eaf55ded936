#pragma once
// Memory that pixels are written into once, in upload layout: a mapped buffer of the
// first device's upload memory when there is one, so that its copy to that device
// needs no second pass, else plain memory.
#include <cstdint>

#include "foundation/table.h"
#include "renderer/gpu/gpu_allocation.h"

namespace zedx {

class GpuMemoryManager;

class UploadArea {
 public:
  UploadArea() = default;
  ~UploadArea() { release(); }
  UploadArea(const UploadArea&) = delete;
  UploadArea& operator=(const UploadArea&) = delete;
  UploadArea(UploadArea&& other) noexcept { takeFrom(other); }
  UploadArea& operator=(UploadArea&& other) noexcept {
    if (this != &other) {
      release();
      takeFrom(other);
    }
    return *this;
  }

  // Room for `bytes` (contents undefined) from the upload memory when given and able,
  // else from plain memory; false when neither has it.
  bool make(GpuMemoryManager* uploadMemory, uint64_t bytes);
  void release();

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  // The upload buffer that holds the bytes; empty for plain memory.
  const GpuAllocationHandle& upload() const { return upload_; }

 private:
  void takeFrom(UploadArea& other);

  GpuAllocationHandle upload_;
  ZE::Table<uint8_t, 0> plain_;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace zedx
