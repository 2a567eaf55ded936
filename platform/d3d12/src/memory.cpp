#include "memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <swd/swd.h>

#include "adapter.h"
#include "bulk_memory.h"
#include "layout.h"
#include "worker_pool.h"

#if defined(__SANITIZE_ADDRESS__)
#define SWD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWD_ASAN 1
#endif
#endif
#if defined(SWD_ASAN)
#include <sanitizer/asan_interface.h>
#endif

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

void* mapFresh(uint64_t size) {
  return size >= 2 * kHugePage ? mapLarge(size)
                               : mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
}

// Memory handed back while it is kept is poisoned, so that a use after release is still
// reported.
void poison(uint8_t* data, uint64_t size, bool on) {
#if defined(SWD_ASAN)
  if (on)
    ASAN_POISON_MEMORY_REGION(data, size);
  else
    ASAN_UNPOISON_MEMORY_REGION(data, size);
#else
  (void)data, (void)size, (void)on;
#endif
}

// Zero memory that held a resource. Pages it touched are cleared in place: on a virtual
// machine a page fault costs ~100x clearing a page that is already there. The others are
// dropped (they may sit in swap), so that they read as zero when first touched.
void clearReused(uint8_t* data, uint64_t size, WorkerPool* workers) {
  // Clearing is bound by memory bandwidth, which grows with cores.
  constexpr uint64_t kChunk = 1 << 20;
  const bool streaming = size >= kStreamingBytes;
  auto clear = [workers, streaming](uint8_t* from, uint64_t bytes) {
    auto zero = [streaming](uint8_t* at, uint64_t n) {
      if (streaming)
        streamZero(at, n);
      else
        std::memset(at, 0, n);
    };
    if (!workers || bytes < 8 * kChunk) {
      zero(from, bytes);
      return;
    }
    workers->run((bytes + kChunk - 1) / kChunk, 1, [&](uint64_t begin, uint64_t end, uint32_t) {
      zero(from + begin * kChunk, std::min(bytes, end * kChunk) - begin * kChunk);
    });
  };
  static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  const uint64_t pages = page ? size / page : 0;
  std::vector<unsigned char> resident(pages);
  if (!pages || size % page || mincore(data, size, resident.data()) != 0) {
    clear(data, size);
    return;
  }
  for (uint64_t p = 0; p < pages;) {
    const bool touched = resident[p] & 1;
    uint64_t q = p + 1;
    while (q < pages && bool(resident[q] & 1) == touched) ++q;
    if (touched)
      clear(data + p * page, (q - p) * page);
    else if (madvise(data + p * page, (q - p) * page, MADV_DONTNEED) != 0)
      std::memset(data + p * page, 0, (q - p) * page);
    p = q;
  }
}

// Released memory of resource-sized blocks, kept for the next allocation of the same
// size (a scratch texture, a map rebuilt, a per-frame target): its pages are already
// touched. Bounded; the least recently kept go first.
class Keeper {
 public:
  static constexpr uint64_t kSmallest = 64 << 10;
  static constexpr size_t kMostBlocks = 64;

  static Keeper& instance() {
    static Keeper* keeper = new Keeper;  // outlives every static that may release memory
    return *keeper;
  }

  // SWD_KEPT_MB bounds what is kept (0 keeps nothing); unset or not a number: the default.
  Keeper() {
    const char* v = std::getenv("SWD_KEPT_MB");
    char* end = nullptr;
    const unsigned long long mb = v && *v ? std::strtoull(v, &end, 10) : 0;
    if (v && *v && end && *end == 0 && v[0] != '-') limit_ = std::min<uint64_t>(mb, 1ull << 24) << 20;
  }

  uint8_t* take(uint64_t size) {
    std::lock_guard hold(lock_);
    for (size_t i = kept_.size(); i-- > 0;) {
      if (kept_[i].size != size) continue;
      uint8_t* data = kept_[i].data;
      kept_.erase(kept_.begin() + ptrdiff_t(i));
      bytes_ -= size;
      poison(data, size, false);
      return data;
    }
    return nullptr;
  }

  void keep(uint8_t* data, uint64_t size) {
    std::vector<Block> dropped;
    {
      std::lock_guard hold(lock_);
      if (size < kSmallest || size > limit_ / 4) {
        dropped.push_back({data, size});
      } else {
        while (bytes_ + size > limit_ || kept_.size() >= kMostBlocks) {
          dropped.push_back(kept_.front());
          bytes_ -= kept_.front().size;
          kept_.erase(kept_.begin());
        }
        poison(data, size, true);
        kept_.push_back({data, size});
        bytes_ += size;
      }
    }
    unmap(dropped);
  }

  uint64_t bytes() {
    std::lock_guard hold(lock_);
    return bytes_;
  }

  void setLimit(uint64_t bytes) {
    std::vector<Block> dropped;
    {
      std::lock_guard hold(lock_);
      limit_ = bytes;
      while (bytes_ > limit_) {
        dropped.push_back(kept_.front());
        bytes_ -= kept_.front().size;
        kept_.erase(kept_.begin());
      }
    }
    unmap(dropped);
  }

  // Gives back every kept block (the bound stays).
  void trim() {
    std::vector<Block> dropped;
    {
      std::lock_guard hold(lock_);
      dropped.swap(kept_);
      bytes_ = 0;
    }
    unmap(dropped);
  }

 private:
  struct Block {
    uint8_t* data;
    uint64_t size;
  };

  static void unmap(const std::vector<Block>& blocks) {
    for (const Block& b : blocks) {
      poison(b.data, b.size, false);
      munmap(b.data, b.size);
    }
  }

  std::mutex lock_;
  std::vector<Block> kept_;  // oldest first
  uint64_t bytes_ = 0, limit_ = Memory::kDefaultKeptLimit;
};

}  // namespace

Memory* Memory::allocate(AdapterRecord* adapter, DXGI_MEMORY_SEGMENT_GROUP segment, uint64_t size,
                         bool zeroed, WorkerPool* workers) {
  if (size == 0) size = 1;
  uint64_t mapped = alignUp(size, 4096);
  if (!adapter->reserve(segment, mapped)) return nullptr;
  void* p = Keeper::instance().take(mapped);
  if (p) {
    if (zeroed) clearReused(static_cast<uint8_t*>(p), mapped, workers);
  } else {
    p = mapFresh(mapped);
  }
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
  Keeper::instance().keep(data_, size_);
  adapter_->unreserve(segment_, size_);
}

uint64_t Memory::keptBytes() {
  return Keeper::instance().bytes();
}

void Memory::setKeptLimit(uint64_t bytes) {
  Keeper::instance().setLimit(bytes);
}

void Memory::trimKept() {
  Keeper::instance().trim();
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

extern "C" uint32_t swdVersion() { return SWD_VERSION; }

extern "C" void swdTrimMemory() {
  swd::Memory::trimKept();
}
