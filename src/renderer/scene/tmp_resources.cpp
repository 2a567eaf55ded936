/*
 * Stores GPU allocation handles until clear drops them all, and adds up their memory use either
 * step by step or over the whole table.
 */
#include "renderer/scene/tmp_resources.h"

#include "foundation/critical_section.h"

namespace zedx {

TableOfTmpResources::TableOfTmpResources() {
  ZUtils::CriticalSection::init(&lock_);
}

TableOfTmpResources::~TableOfTmpResources() {
  ZUtils::CriticalSection::destroy(&lock_);
  clear();
}

void TableOfTmpResources::append(GpuAllocationHandle allocation, bool locked) {
  if (locked) ZUtils::CriticalSection::enter(&lock_);
  ZUtils::CriticalSectionGuard guard(locked ? &lock_ : nullptr);
  const int n = resources_.count();
  resources_.setCount(n + 1);
  resources_[n] = std::move(allocation);
}

void TableOfTmpResources::clear() {
  resources_.clear();
  countedUpTo = 0;
  usage = {};
}

namespace MemoryTally {

// Counts only from the mark onwards: with the mark at 3 and 5 entries, entries 3 and 4 are added.
// Calling it again without an append adds nothing.
void addAllocations(TableOfTmpResources& table, ID3D12Device* device) {
  for (int i = table.countedUpTo; i < table.count(); ++i)
    table.usage += resourceMemoryUsage(device, table[i].get());
  table.countedUpTo = table.count();
}

// Leaves the table's mark and running usage as they are.
GpuMemoryUsage countAll(const TableOfTmpResources& table, ID3D12Device* device) {
  GpuMemoryUsage total;
  for (int i = 0; i < table.count(); ++i) total += resourceMemoryUsage(device, table[i].get());
  return total;
}

}  // namespace MemoryTally
}  // namespace zedx
