#pragma once
// One 64 MiB heap of a GpuMemoryManager with its free ranges: sorted by start,
// disjoint, never touching (touching ranges merge when a range comes back).

#include <cstdint>

#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/gpu_allocation.h"

namespace zedx {

struct GpuHeap {
  static constexpr uint64_t kSize = 67108864;

  ComRef<ID3D12Heap> d3dHeap;
  uint64_t size = 0;
  uint64_t freeBytes = 0;
  ZE::Table<GpuRange, 0> freeRanges;
  uint64_t largest = 0;

  // Carves `size` bytes (at least 1) from the front of the first longest range;
  // {0, 0} when no range holds them.
  GpuRange carve(uint64_t size);
  // Returns a range, merging it with the free ranges it touches.
  void giveBack(GpuRange range);
  bool empty() const { return largest == size; }
};

}  // namespace zedx
