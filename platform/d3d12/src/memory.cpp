#include "memory.h"

#include <sys/mman.h>

#include "adapter.h"
#include "layout.h"

namespace swd {

namespace {

constexpr uint64_t kHugePage = 2 << 20;

// Large resources ask for transparent huge pages, aligned to them: the first touch of
// fresh memory (a copy into a new buffer) then faults once per 2 MB, not per 4 KB.
void* mapLarge(uint64_t size) {
  void* p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return p;
  auto* base = static_cast<uint8_t*>(p);
  uint8_t* aligned = base + (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
  if (aligned > base) munmap(base, size_t(aligned - base));
  if (base + kHugePage > aligned) munmap(aligned + size, size_t(base + kHugePage - aligned));
  madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

}  // namespace

Memory* Memory::allocate(AdapterRecord* adapter, DXGI_MEMORY_SEGMENT_GROUP segment, uint64_t size) {
  if (size == 0) size = 1;
  uint64_t mapped = alignUp(size, 4096);
  if (!adapter->reserve(segment, mapped)) return nullptr;
  void* p = mapped >= 2 * kHugePage ? mapLarge(mapped)
                                    : mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    adapter->unreserve(segment, mapped);
    return nullptr;
  }
  auto* m = new Memory;
  m->data_ = static_cast<uint8_t*>(p);
  m->size_ = mapped;
  m->adapter_ = adapter;
  m->segment_ = segment;
  return m;
}

void Memory::release() {
  if (--refs_ == 0) delete this;
}

Memory::~Memory() {
  munmap(data_, size_);
  adapter_->unreserve(segment_, size_);
}

DXGI_MEMORY_SEGMENT_GROUP segmentOf(const D3D12_HEAP_PROPERTIES& p) {
  switch (p.Type) {
    case D3D12_HEAP_TYPE_UPLOAD:
    case D3D12_HEAP_TYPE_READBACK:
      return DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL;
    case D3D12_HEAP_TYPE_CUSTOM:
      return p.MemoryPoolPreference == D3D12_MEMORY_POOL_L0 ? DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL
                                                            : DXGI_MEMORY_SEGMENT_GROUP_LOCAL;
    default:
      return DXGI_MEMORY_SEGMENT_GROUP_LOCAL;
  }
}

}  // namespace swd
