#pragma once
// A buffer sub-allocated (or committed) by a GpuMemoryManager, and the counted handle
// that keeps it alive. Dropping the last handle gives the memory back to its manager.
// Counts are plain: a handle is copied and dropped on the thread that owns it.

#include <swd/d3d12.h>

#include <cstdint>
#include <utility>

#include "renderer/gpu/com_ref.h"

namespace zedx {

class GpuMemoryManager;
struct GpuHeap;

// Byte offsets in a heap, end exclusive.
struct GpuRange {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t length() const { return end - start; }
};

struct GpuAllocation {
  ComRef<ID3D12Resource> resource;
  int32_t refCount = 0;
  GpuMemoryManager* manager = nullptr;
  GpuHeap* heap = nullptr;  // none for a committed buffer
  GpuRange range;           // {0, 0} for a committed buffer; the request rounded to 64 KiB
  uint64_t size = 0;        // the request, unrounded
};

class GpuAllocationHandle {
 public:
  GpuAllocationHandle() = default;
  // Takes the record's first reference.
  explicit GpuAllocationHandle(GpuAllocation* record) : record_(record) {
    if (record_) ++record_->refCount;
  }
  GpuAllocationHandle(const GpuAllocationHandle& other) : GpuAllocationHandle(other.record_) {}
  GpuAllocationHandle(GpuAllocationHandle&& other) noexcept
      : record_(std::exchange(other.record_, nullptr)) {}
  GpuAllocationHandle& operator=(const GpuAllocationHandle& other) {
    if (other.record_) ++other.record_->refCount;
    reset();
    record_ = other.record_;
    return *this;
  }
  GpuAllocationHandle& operator=(GpuAllocationHandle&& other) noexcept {
    if (this != &other) {
      reset();
      record_ = std::exchange(other.record_, nullptr);
    }
    return *this;
  }
  ~GpuAllocationHandle() { reset(); }

  // Drops this handle's reference; the last one returns the memory.
  void reset();

  explicit operator bool() const { return record_ != nullptr; }
  GpuAllocation* record() const { return record_; }
  // The buffer, valid while the handle lives; null for an empty handle.
  ID3D12Resource* get() const { return record_ ? record_->resource.get() : nullptr; }
  // The buffer with a reference of the caller's own.
  ComRef<ID3D12Resource> resource() const { return ComRef<ID3D12Resource>::retain(get()); }
  // The buffer's ID3D12Object, for debug names: empty when the interface is missing;
  // throws ComError for an empty buffer (E_POINTER) and for other failures.
  ComRef<ID3D12Object> object() const;
  uint64_t size() const { return record_ ? record_->size : 0; }
  D3D12_GPU_VIRTUAL_ADDRESS gpuAddress() const { return get() ? get()->GetGPUVirtualAddress() : 0; }

 private:
  GpuAllocation* record_ = nullptr;
};

}  // namespace zedx
