#pragma once
// The record of one texture slot, the table that holds the records where they never
// move, and the manager's per-device and per-request records.
#include <swd/d3d12.h>

#include <atomic>
#include <cstdint>

#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/gpu_allocation.h"
#include "renderer/textures/texture_handle.h"

namespace zedx {

class Device;

struct TextureSlot {
  // The resolved path of a file texture; null for a created texture and a free slot.
  ZUtils::RefString name;
  // One entry per device, empty until loaded or created.
  ZE::Table<ComRef<ID3D12Resource>, 0> resources;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t loadTimeNs = 0;
  // The slot's texture-info word: 4 + channel layout once it has content, else 0.
  uint32_t info = 0;
  // 8, 16 or 32 once the slot has content; 0 while it has none.
  uint32_t bitsPerChannel = 0;
  // Handles and pending load requests that refer to the slot.
  std::atomic<int32_t> refCount{0};
  // The number is handed out (not on the free list).
  bool live = false;
  // The state the textures were last left in by the manager.
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;

  // No name, no textures (one empty entry per device), every number 0. The reference
  // count and the live flag are the caller's.
  void clearContent(int deviceCount);
  bool hasContent() const { return bitsPerChannel != 0; }
};

// Slot records in fixed chunks that are never moved or freed while the table lives, so
// that a record may be found without the owner's lock while another thread grows the
// table under it.
class SlotTable {
 public:
  static constexpr int kChunkSize = 1024;
  static constexpr int kMaxChunks = 4096;

  SlotTable() = default;
  ~SlotTable() { clear(); }
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;

  int count() const { return count_.load(std::memory_order_acquire); }
  // The record of a slot number below count(); null for any other number.
  TextureSlot* find(int slot) const {
    if (slot < 0 || slot >= count()) return nullptr;
    return &(*this)[slot];
  }
  // A slot number below count().
  TextureSlot& operator[](int slot) const {
    return chunks_[slot / kChunkSize].load(std::memory_order_acquire)[slot % kChunkSize];
  }
  // Makes records up to n - 1, empty; under the owner's lock.
  void growTo(int n, int deviceCount);
  // Deletes every record; only while no other thread looks.
  void clear();

 private:
  std::atomic<TextureSlot*> chunks_[kMaxChunks] = {};
  std::atomic<int> count_{0};
};

struct TextureDeviceState {
  Device* device = nullptr;
  GpuAllocationHandle infoUpload;
  GpuAllocationHandle infoGpu;
};

struct TextureLoadRequest {
  ZUtils::RefString path;
  // The slot being loaded; empty once the request is finished.
  TextureHandle handle;
};

}  // namespace zedx
