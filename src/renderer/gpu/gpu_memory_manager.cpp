/*
 * Serves GPU buffers from shared heaps and takes their memory back when the last handle goes. A
 * request is rounded up and placed in the first heap of its tier with a long enough free range,
 * then in a pooled heap, then in a new one; requests too large for that get a committed buffer.
 * Dropping the last handle leads back into the manager, which returns the range and moves a wholly
 * free heap to the pool, where any tier can pick it up. One lock guards the tier lists, the pool
 * and the heaps' ranges while these are changed.
 */
#include "renderer/gpu/gpu_memory_manager.h"

#include <algorithm>

#include "foundation/critical_section.h"
#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/memory_report.h"
#include "renderer/gpu/resources.h"

namespace zedx {
namespace {

const char* const kTierNames[GpuMemoryManager::kTierCount] = {"Forever", "Frame", "Temp0", "Temp1"};

// Closes the gap while keeping the order of the rest, which decides the heap tried first. A list
// without the heap stays as it is.
void removeHeap(ZE::Table<GpuHeap*, 0>& list, GpuHeap* heap) {
  int n = list.count();
  for (int i = 0; i < n; ++i) {
    if (list[i] != heap) continue;
    for (int j = i + 1; j < n; ++j) list[j - 1] = list[j];
    list.setCount(n - 1);
    return;
  }
}

}  // namespace

void GpuAllocationHandle::reset() {
  // The handle is emptied before the count drops, so a second reset, or the destructor after a
  // reset, does nothing.
  GpuAllocation* record = std::exchange(record_, nullptr);
  if (!record || --record->refCount > 0) return;
  if (record->manager)
    record->manager->free(record);
  else
    record->resource.reset();
  // The manager's free only gives up the buffer and its range; the record itself is deleted here,
  // in both cases.
  delete record;
}

ComRef<ID3D12Object> GpuAllocationHandle::object() const {
  ID3D12Resource* buffer = get();
  if (!buffer) throw ComError(E_POINTER);
  ComRef<ID3D12Object> result;
  HRESULT hr = buffer->QueryInterface(IID_PPV_ARGS(result.put()));
  if (hr == E_NOINTERFACE) return {};
  if (FAILED(hr)) throw ComError(hr);
  return result;
}

GpuMemoryManager::GpuMemoryManager(Device* owner, const D3D12_HEAP_PROPERTIES& heapProperties,
                                   bool budgetCheck)
    : owner_(owner), heapProperties_(heapProperties), budgetCheck_(budgetCheck) {
  ZUtils::CriticalSection::init(&lock_);
}

GpuMemoryManager::~GpuMemoryManager() {
  // Records point back to their manager and heap, so every handle must be dropped before the
  // manager is destroyed.
  for (auto& tier : tiers_) {
    for (GpuHeap* heap : tier) destroyHeap(heap);
    tier.clear();
  }
  for (GpuHeap* heap : pool_) destroyHeap(heap);
  pool_.clear();
  ZUtils::CriticalSection::destroy(&lock_);
}

const char* GpuMemoryManager::tierName(int tier) {
  return tier >= 0 && tier < kTierCount ? kTierNames[tier] : "";
}

void GpuMemoryManager::destroyHeap(GpuHeap* heap) {
  heap->freeRanges.clear();
  heap->d3dHeap.reset();
  delete heap;
}

DXGI_MEMORY_SEGMENT_GROUP GpuMemoryManager::segmentGroup() const {
  return heapProperties_.Type == D3D12_HEAP_TYPE_DEFAULT ||
                 heapProperties_.MemoryPoolPreference == D3D12_MEMORY_POOL_L1
             ? DXGI_MEMORY_SEGMENT_GROUP_LOCAL
             : DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL;
}

GpuAllocationHandle GpuMemoryManager::allocate(int tier, uint64_t size, D3D12_RESOURCE_FLAGS flags,
                                               D3D12_RESOURCE_STATES initialState,
                                               int64_t* elapsedNanoseconds) {
  ZUtils::Stopwatch stopwatch;
  GpuAllocationHandle handle;
  // Rounds up to whole granules: with 64 KiB granules, 100 bytes take 65536 and 65537 bytes take
  // 131072. The buffer description and the record still get the unrounded size.
  uint64_t rounded = (size + kGranularity - 1) / kGranularity * kGranularity;
  if (size == 0 || tier < 0 || tier >= kTierCount) {
    // Nothing to place: no heap is made and the device is not asked.
  } else if (rounded <= kLargestPlaced) {
    Placement placement = allocateRange(tier, rounded);
    if (placement.heap) {
      D3D12_RESOURCE_DESC desc = bufferDescription(size, flags);
      ComRef<ID3D12Resource> buf;
      HRESULT hr =
          owner_->d3dDevice->CreatePlacedResource(placement.heap->d3dHeap.get(), placement.range.start, &desc,
                                                  initialState, nullptr, IID_PPV_ARGS(buf.put()));
      auto* record = new GpuAllocation{std::move(buf), 0, this, placement.heap, placement.range, size};
      // The handle owns the record before the result is checked, so a failed creation returns its
      // range through the same path as a normal release. The lock is free again by then, which
      // lets the manager's free take it.
      GpuAllocationHandle made(record);
      if (checkD3D(hr,
                   "device->d3dDevice->CreatePlacedResource(heap->d3dHeap, range.start, &desc, initState, "
                   "NULL, IID_PPV_ARGS(&buf))"))
        handle = std::move(made);
      // A failed creation drops `made` here: its range goes back to the heap.
    }
  } else {
    ComRef<ID3D12Resource> buf = createBuffer(*owner_, size, flags, initialState, heapProperties_);
    // The null heap marks the buffer as committed: releasing it gives back no range. The manager
    // is still set, so the release goes through its lock.
    if (buf) handle = GpuAllocationHandle(new GpuAllocation{std::move(buf), 0, this, nullptr, {}, size});
  }
  if (elapsedNanoseconds) *elapsedNanoseconds = stopwatch.elapsed(ZUtils::kNanoseconds);
  return handle;
}

GpuHeap* GpuMemoryManager::createHeap(uint64_t requestSize) {
  if (budgetCheck()) {
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    // The budget must exceed usage plus one whole heap, whatever the request's size. With a budget
    // of 256 MiB and 192 MiB in use, 192 + 64 equals the budget and the heap is refused. If the
    // query fails, the device decides.
    if (owner_->queryVideoMemory(segmentGroup(), &info) &&
        info.Budget <= info.CurrentUsage + GpuHeap::kSize) {
      logMessage("Ran out of memory trying to allocate %lld byte buffer !", (long long)requestSize);
      return nullptr;
    }
  }
  auto* heap = new GpuHeap;
  D3D12_HEAP_DESC desc{};
  desc.SizeInBytes = GpuHeap::kSize;
  desc.Properties = heapProperties_;
  desc.Alignment = kGranularity;
  desc.Flags = D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS;
  HRESULT hr = owner_->d3dDevice->CreateHeap(&desc, IID_PPV_ARGS(heap->d3dHeap.put()));
  if (FAILED(hr)) {
    logMessage("D3D error %X while trying to allocate heap of size %lld", unsigned(hr),
               (long long)GpuHeap::kSize);
    destroyHeap(heap);
    logMessage("Ran out of memory trying to allocate %lld byte buffer !", (long long)requestSize);
    return nullptr;
  }
  heap->size = GpuHeap::kSize;
  heap->freeBytes = GpuHeap::kSize;
  heap->largest = GpuHeap::kSize;
  // A new heap starts as one free range over its full size, in agreement with freeBytes and
  // largest; carving relies on all three matching.
  heap->freeRanges.append({0, GpuHeap::kSize});
  return heap;
}

GpuMemoryManager::Placement GpuMemoryManager::allocateRange(int tier, uint64_t size) {
  ZUtils::CriticalSectionLock lock(&lock_);
  ZE::Table<GpuHeap*, 0>& heaps = tiers_[tier];
  GpuHeap* chosen = nullptr;
  // The first heap that fits wins, not the tightest, so earlier heaps in the list fill up before
  // later ones are used.
  for (GpuHeap* heap : heaps)
    if (heap->largest >= size) {
      chosen = heap;
      break;
    }
  if (!chosen && pool_.count() > 0) {
    // The heap added to the pool last is taken first. It leaves the pool before joining the tier,
    // so a heap is never in both lists and is destroyed and counted once.
    chosen = pool_[pool_.count() - 1];
    pool_.setCount(pool_.count() - 1);
    heaps.append(chosen);
  }
  if (!chosen) {
    chosen = createHeap(size);
    if (!chosen) return {};
    heaps.append(chosen);
  }
  GpuRange range = chosen->carve(size);
  if (range.length() == 0) return {};
  return {chosen, range};
}

void GpuMemoryManager::free(GpuAllocation* record) {
  ZUtils::CriticalSectionLock lock(&lock_);
  // The record's reference to the buffer goes before its range is given back, while the lock still
  // keeps other threads from carving that range.
  record->resource.reset();
  GpuHeap* heap = record->heap;
  if (!heap) return;
  heap->giveBack(record->range);
  if (heap->empty()) {
    // The record doesn't store its tier, so each tier's list is searched; those without the heap
    // are unchanged. This comes before pooling, so that a later allocation can move the heap to
    // another tier.
    for (auto& tier : tiers_) removeHeap(tier, heap);
    pool_.append(heap);
  }
}

uint64_t GpuMemoryManager::availableMemory() {
  ZUtils::CriticalSectionLock lock(&lock_);
  uint64_t total = 0;
  for (auto& tier : tiers_)
    for (GpuHeap* heap : tier) total += heap->freeBytes;
  for (GpuHeap* heap : pool_) total += heap->freeBytes;
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  // Headroom is added only when the budget exceeds usage, since the unsigned difference would
  // otherwise wrap. A heap with 48 MiB free and usage of 128 out of 256 MiB gives 48 + 128 = 176
  // MiB.
  if (owner_->queryVideoMemory(segmentGroup(), &info) && info.Budget > info.CurrentUsage)
    total += info.Budget - info.CurrentUsage;
  return total;
}

void GpuMemoryManager::dumpState() {
  char size[48], total[48], freeText[48], largest[48];
  uint64_t pooled = 0;
  for (GpuHeap* heap : pool_) pooled += heap->size;
  logMessage("------------------------ Memory Manager State");
  formatMemorySize(int64_t(pooled), size, sizeof size);
  logMessage("%sbytes in %d free heaps.", size, pool_.count());
  // Pooled heaps belong to no tier, so the managed total starts from them and each tier's heap
  // sizes are added below.
  uint64_t managed = pooled;
  for (int t = 0; t < kTierCount; ++t) {
    uint64_t tierTotal = 0, tierFree = 0, tierLargest = 0;
    int ranges = 0;
    for (GpuHeap* heap : tiers_[t]) {
      tierTotal += heap->size;
      ranges += heap->freeRanges.count();
      for (const GpuRange& r : heap->freeRanges) {
        // Free space is summed from the ranges themselves rather than read from freeBytes, so the
        // report reflects the actual lists.
        tierFree += r.length();
        tierLargest = std::max(tierLargest, r.length());
      }
    }
    managed += tierTotal;
    formatMemorySize(int64_t(tierTotal), total, sizeof total);
    formatMemorySize(int64_t(tierFree), freeText, sizeof freeText);
    formatMemorySize(int64_t(tierLargest), largest, sizeof largest);
    logMessage(
        "Tier '%10s' | heaps : %3d | free ranges : %4d | total : %8sbytes | free : %8sbytes | largest range "
        ": "
        "%8sbytes",
        kTierNames[t], tiers_[t].count(), ranges, total, freeText, largest);
  }
  formatMemorySize(int64_t(managed), size, sizeof size);
  logMessage("Total managed memory : %sbytes !", size);
  logMessage("%s", kSeparatorLine);
}

void GpuMemoryManager::releaseFreeHeaps() {
  ZUtils::CriticalSectionLock lock(&lock_);
  // Only pooled heaps can go, as no live range lies in them; heaps still in a tier stay. The next
  // request that fits no tier heap then has to create one, and passes the budget check again if it
  // is on.
  for (GpuHeap* heap : pool_) destroyHeap(heap);
  pool_.clear();
}

}  // namespace zedx
