// Device memory: zeroed, page-aligned CPU memory whose pages are committed on first
// touch, counted against the adapter's budget while it lives.
#pragma once

#include <atomic>
#include <cstdint>

#include <swd/d3d12.h>

namespace swd {

struct AdapterRecord;

// Shared by a heap and the resources placed in it, and by devices that open it.
class Memory {
 public:
  // Null when the size is refused (budget) or cannot be mapped.
  static Memory* allocate(AdapterRecord* adapter, DXGI_MEMORY_SEGMENT_GROUP segment, uint64_t size);
  void retain() { ++refs_; }
  void release();
  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  Memory() = default;
  ~Memory();
  std::atomic<uint32_t> refs_{1};
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  AdapterRecord* adapter_ = nullptr;
  DXGI_MEMORY_SEGMENT_GROUP segment_{};
};

// The budget segment of a heap's memory: device-local unless the CPU can reach it.
DXGI_MEMORY_SEGMENT_GROUP segmentOf(const D3D12_HEAP_PROPERTIES& props);

}  // namespace swd
