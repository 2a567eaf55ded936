#pragma once
// GPU allocations that recorded commands still use: kept until the command lists
// recorded so far have executed, then released together. Pool threads that record builds
// append under the table's critical section.

#include <cstdint>

#include "foundation/table.h"
#include "renderer/gpu/gpu_allocation.h"
#include "renderer/gpu/memory_report.h"
#include "win/critical_section.h"

namespace zedx {

class TableOfTmpResources {
 public:
  TableOfTmpResources();
  ~TableOfTmpResources();
  TableOfTmpResources(const TableOfTmpResources&) = delete;
  TableOfTmpResources& operator=(const TableOfTmpResources&) = delete;

  // Appends under the critical section (locked) or directly. Pool threads hand their
  // handle over (moved), so that no count of theirs changes outside the section.
  void append(GpuAllocationHandle allocation, bool locked);
  // Releases every allocation and zeroes the counted mark and the usage.
  void clear();

  int count() const { return resources_.count(); }
  const GpuAllocationHandle& operator[](int i) const { return resources_[i]; }

  // What MemoryTally has counted so far: the mark up to which, and their usage.
  int countedUpTo = 0;
  GpuMemoryUsage usage;

 private:
  ZE::Table<GpuAllocationHandle> resources_;
  win::CRITICAL_SECTION lock_;
};

namespace MemoryTally {
// Adds the usage of the allocations appended since the last count, sized on `device`,
// and moves the mark to the end.
void addAllocations(TableOfTmpResources& table, ID3D12Device* device);
// The usage of every allocation of the table, sized on `device`.
GpuMemoryUsage countAll(const TableOfTmpResources& table, ID3D12Device* device);
}  // namespace MemoryTally

}  // namespace zedx
