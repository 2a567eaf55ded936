#pragma once
// Sub-allocates buffers of one kind of memory (upload, read-back or default) from 64 MiB
// heaps in four lifetime tiers, always from the longest free range, in steps of 64 KiB.
// Requests above 32 MiB become committed buffers. Emptied heaps wait in a pool and are
// reused before a new heap is made.

#include <swd/d3d12.h>

#include <atomic>
#include <cstdint>

#include "foundation/table.h"
#include "renderer/gpu/gpu_allocation.h"
#include "renderer/gpu/gpu_heap.h"
#include "win/critical_section.h"

namespace zedx {

class Device;

enum GpuMemoryTier : int { kTierForever = 0, kTierFrame = 1, kTierTemp0 = 2, kTierTemp1 = 3 };

class GpuMemoryManager {
 public:
  static constexpr int kTierCount = 4;
  static constexpr uint64_t kGranularity = 65536;
  static constexpr uint64_t kLargestPlaced = 33554432;

  GpuMemoryManager(Device* owner, const D3D12_HEAP_PROPERTIES& heapProperties, bool budgetCheck);
  ~GpuMemoryManager();
  GpuMemoryManager(const GpuMemoryManager&) = delete;
  GpuMemoryManager& operator=(const GpuMemoryManager&) = delete;

  // An empty handle when no memory could be had. The elapsed time, when asked for, is
  // written on every exit.
  GpuAllocationHandle allocate(int tier, uint64_t size, D3D12_RESOURCE_FLAGS flags,
                               D3D12_RESOURCE_STATES initialState, int64_t* elapsedNanoseconds = nullptr);
  // Returns a record's memory; called by the drop of its last handle.
  void free(GpuAllocation* record);
  // Free bytes of every managed heap plus the budget's headroom.
  uint64_t availableMemory();
  // Logs the heaps and ranges of every tier; reads without the lock.
  void dumpState();
  // Destroys the pooled heaps.
  void releaseFreeHeaps();

  bool budgetCheck() const { return budgetCheck_.load(std::memory_order_relaxed); }
  void setBudgetCheck(bool on) { budgetCheck_.store(on, std::memory_order_relaxed); }
  const D3D12_HEAP_PROPERTIES& heapProperties() const { return heapProperties_; }
  Device* owner() const { return owner_; }

  // For reports and tests; read only while no allocation runs.
  const ZE::Table<GpuHeap*, 0>& tierHeaps(int tier) const { return tiers_[tier]; }
  const ZE::Table<GpuHeap*, 0>& freePool() const { return pool_; }
  static const char* tierName(int tier);

 private:
  struct Placement {
    GpuHeap* heap = nullptr;
    GpuRange range;
  };
  Placement allocateRange(int tier, uint64_t size);
  GpuHeap* createHeap(uint64_t requestSize);
  DXGI_MEMORY_SEGMENT_GROUP segmentGroup() const;
  static void destroyHeap(GpuHeap* heap);

  Device* owner_;
  D3D12_HEAP_PROPERTIES heapProperties_;
  std::atomic<bool> budgetCheck_;
  win::CRITICAL_SECTION lock_;
  ZE::Table<GpuHeap*, 0> tiers_[kTierCount];
  ZE::Table<GpuHeap*, 0> pool_;
};

}  // namespace zedx
