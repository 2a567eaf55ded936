/*
 * Routes allocation through a replaceable, process-wide function table and keeps separate
 * bookkeeping for each thread. Blocks are not marked with the table they came from: vrealloc and
 * vfree use whichever is current, so a table installed while blocks are live must be able to
 * handle them.
 */
#include "zeth/valloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zeth/allocator_hook.h"

namespace {

void* systemAllocate(void*, size_t size) {
  // malloc(0) may return null, which vmalloc would count as a failure.
  return std::malloc(size ? size : 1);
}
// Size 0 still yields a block: the C library's realloc would free the block and
// return null, which callers would take for a failure and release again.
void* systemReallocate(void*, void* block, size_t size) {
  return std::realloc(block, size ? size : 1);
}
void systemRelease(void*, void* block) {
  std::free(block);
}

const ZethAllocator kSystemAllocator = {systemAllocate, systemReallocate, systemRelease, nullptr};
std::atomic<const ZethAllocator*> gAllocator{&kSystemAllocator};

struct ThreadAllocationState {
  int defaultAllocations = 0;
  bool initialised = false;
  void* memoryData = nullptr;
  bool hasTag = false;
  VallocTag installedTag{};
  VallocTag ownTag{};
};

std::atomic<uint64_t> gNextThreadSerial{1};
// Grows with each failed vmalloc or vrealloc on this thread; comparing it before and after some
// work shows whether an allocation failed in between.
thread_local unsigned long gThreadFailures = 0;

ThreadAllocationState& threadState() {
  thread_local ThreadAllocationState state = [] {
    ThreadAllocationState s;
    // Relaxed order is enough because the number only has to be unique: the first thread to get
    // here takes 1, the next 2.
    uint64_t serial = gNextThreadSerial.fetch_add(1, std::memory_order_relaxed);
    std::memcpy(s.ownTag.bytes, &serial, sizeof serial);
    return s;
  }();
  return state;
}

}  // namespace

extern "C" {

void* vmalloc(size_t size) {
  const ZethAllocator* a = gAllocator.load(std::memory_order_acquire);
  void* block = a->allocate(a->user, size);
  if (!block) ++gThreadFailures;
  return block;
}

unsigned long vallocFailureCount(void) {
  return gThreadFailures;
}

void* vrealloc(void* block, size_t size) {
  const ZethAllocator* a = gAllocator.load(std::memory_order_acquire);
  void* result = block ? a->reallocate(a->user, block, size) : a->allocate(a->user, size);
  if (!result) ++gThreadFailures;
  return result;
}

void vfree(void* block) {
  if (!block) return;
  const ZethAllocator* a = gAllocator.load(std::memory_order_acquire);
  a->release(a->user, block);
}

const ZethAllocator* zethSystemAllocator(void) {
  return &kSystemAllocator;
}

const ZethAllocator* zethCurrentAllocator(void) {
  return gAllocator.load(std::memory_order_acquire);
}

// Returns the table that was in use so it can be put back later; null selects the system one. Only
// the pointer is kept, so the table must outlive its use.
const ZethAllocator* zethSetAllocator(const ZethAllocator* allocator) {
  return gAllocator.exchange(allocator ? allocator : &kSystemAllocator, std::memory_order_acq_rel);
}

// Also switches the flag on: a new thread gets 0, a second call gets 1. Pass the result to
// vallocSetDefaultAllocations to restore it.
int vallocGetDefaultAllocationsEnable(void) {
  ThreadAllocationState& s = threadState();
  int previous = s.defaultAllocations;
  s.defaultAllocations = 1;
  return previous;
}

void vallocSetDefaultAllocations(int state) {
  threadState().defaultAllocations = state;
}

void vallocInitializeForCurrentThread(void) {
  threadState().initialised = true;
}

// The thread's own tag and its default-allocations flag survive this.
void vallocTerminateForCurrentThread(void) {
  ThreadAllocationState& s = threadState();
  s.initialised = false;
  s.memoryData = nullptr;
  s.hasTag = false;
}

void vallocGetTag(VallocTag* tag) {
  if (!tag) return;
  ThreadAllocationState& s = threadState();
  *tag = s.hasTag ? s.installedTag : s.ownTag;
}

// The tag is copied but the record is held by pointer. A null tag makes vallocGetTag fall back to
// the thread's own.
void vallocSetMemoryDataForCurrentThread(void* record, const VallocTag* tag) {
  ThreadAllocationState& s = threadState();
  s.memoryData = record;
  s.hasTag = tag != nullptr;
  if (tag) s.installedTag = *tag;
}

void* vallocGetMemoryDataForCurrentThread(void) {
  return threadState().memoryData;
}

}  // extern "C"
