// Device memory: zeroed, page-aligned CPU memory whose pages are committed on first
// touch, counted against the adapter's budget while it lives. Released memory is kept
// for a while (bounded) and handed to the next allocation of the same size.
#pragma once

#include <atomic>
#include <cstdint>

#include <swd/d3d12.h>

namespace swd {

struct AdapterRecord;
class WorkerPool;

// Shared by a heap and the resources placed in it, and by devices that open it.
class Memory {
 public:
  // Null when the size is refused (budget) or cannot be mapped. Without `zeroed`
  // (D3D12_HEAP_FLAG_CREATE_NOT_ZEROED) reused memory keeps what it held; with `workers`
  // a large block is cleared over them.
  static Memory* allocate(AdapterRecord* adapter, DXGI_MEMORY_SEGMENT_GROUP segment, uint64_t size,
                          bool zeroed = true, WorkerPool* workers = nullptr);
  void retain() { ++refs_; }
  void release();
  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

  // The bytes kept for reuse now, and the most kept (0 keeps nothing and gives back what
  // is kept; a block over a quarter of it is never kept). The limit starts at SWD_KEPT_MB,
  // else the default; setting it is for tests.
  static constexpr uint64_t kDefaultKeptLimit = 512ull << 20;
  static uint64_t keptBytes();
  static void setKeptLimit(uint64_t bytes);
  // Gives back everything kept (swdTrimMemory).
  static void trimKept();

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
