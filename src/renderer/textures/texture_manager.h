#pragma once
// Every texture image of the renderer, on every device. A texture is a numbered slot:
// the number is what records store and what the shaders index `s_textures` with.
// File textures are requested by path and loaded by background load threads; textures
// the program computes are created empty and filled by their owner. Slots are shared by
// resolved path and live while a handle refers to them. For the shaders the manager
// keeps one info word per slot and writes a Texture2D view per loaded slot.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Before the Direct3D headers, whose COM definitions make `interface` a macro.
#include "foundation/asset_search_paths.h"
#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "foundation/thread_manager.h"

#include <swd/d3d12.h>
#include "renderer/gpu/command_wrapper_list.h"
#include "renderer/gpu/gpu_allocation.h"
#include "renderer/gpu/index_allocator.h"
#include "renderer/gpu/memory_report.h"
#include "renderer/textures/texture_handle.h"
#include "renderer/textures/texture_slot.h"
#include "win/critical_section.h"

namespace zedx {

class Device;
class TextureManagerControlThread;

class TextureManager {
 public:
  // The word per slot that the shaders read from `s_texInfos` (t24, space 0).
  struct HLSLTextureInfo {
    uint32_t flags;
  };
  static_assert(sizeof(HLSLTextureInfo) == 4);
  // Bit 2: the slot's view in `s_textures` is valid; bits 0 and 1: the channel layout.
  static constexpr uint32_t kInfoLoaded = 4;

  // loadThreads 0 takes the default: the pool's default thread count minus 2, at least 1.
  TextureManager(const ZE::Table<Device*>& devices, ZUtils::ThreadManager* threads, int loadThreads = 0);
  // Stops the threads and releases every texture, in the order the core's shut-down needs.
  ~TextureManager();
  TextureManager(const TextureManager&) = delete;
  TextureManager& operator=(const TextureManager&) = delete;

  // A handle to the texture of the resolved path (resolver may be null: the path as
  // given). A path not yet known gets a new slot queued for the load threads. A path
  // whose load failed is handed out again, empty, while any handle to it lives.
  TextureHandle requestFile(const char* path, ZUtils::AssetSearchPaths* resolver);
  // An empty float texture of 1 to 4 channels on every device; the empty handle when
  // any device refuses it. With a table, the created textures are appended to it. The
  // devices of `unclearedDevices` (bit d for device d), whose texture the caller writes
  // whole before anything reads it, get it without clearing.
  TextureHandle createFromData(uint32_t width, uint32_t height, int channels, bool writable,
                               ZE::Table<ComRef<ID3D12Resource>>* resources, bool shared,
                               uint32_t unclearedDevices = 0);
  // Copies the slot's whole image (bottom row first, rows rowPitch bytes apart, a
  // multiple of 256) to every device. Does nothing with bad arguments or too little data.
  void updateData(TextureHandle handle, const void* data, uint64_t size, uint32_t rowPitch);
  // One more reference to a slot; false for a number that is not a slot.
  bool addReference(int slot);
  // One reference less; the last one frees the slot and its textures.
  void release(int slot);
  // Waits, polling every 20 ms, until every queued load has finished and its copies are
  // done on the GPU; logs the totals when asked or when the wait took over 10 ms.
  void waitForAll(bool alwaysLog);
  // Rewrites device d's info table and the views of every loaded slot, the view of slot
  // i at first + i x increment. Answers the GPU table (none while no slot was ever
  // handed out, or without memory) and its word count.
  GpuAllocationHandle uploadTextureInfo(int device, D3D12_CPU_DESCRIPTOR_HANDLE first, uint32_t increment,
                                        int* count);
  // The textures and the info table of the first device.
  GpuMemoryUsage getMemoryUsage();
  // Creates (unless update) and fills the slot's texture on every device from upload
  // layout data, recording on command list listIndex of each device. An upload buffer
  // of the first device that already holds the data is copied from as it is.
  bool allocateGPUTexture(bool update, int listIndex, TextureSlot& slot, const void* data, uint64_t size,
                          uint32_t rowPitch, const GpuAllocationHandle* filledFirstUpload = nullptr);

  // Read without the lock by the per-frame update: 1 when the info table and the views
  // must be written again; 1 from a file request until the next waitForAll.
  std::atomic<int> infoDirty{0};
  std::atomic<int> loadsPending{0};

  // What the scene, tools and tests read of a slot (taken under the lock).
  struct SlotSummary {
    std::string name;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    uint32_t width = 0, height = 0, info = 0, bitsPerChannel = 0;
    int32_t refCount = 0;
    bool live = false;
  };
  SlotSummary describeSlot(int slot);
  // The number of info words and views: the highest slot number handed out plus one.
  int textureCount();
  // The slot records made so far.
  int slotCount() const { return slots_.count(); }
  // The manager's lock, for callers that read several slots at once.
  win::CRITICAL_SECTION* criticalSection() { return &lock_; }
  const TextureSlot* slotRecord(int slot) const { return slots_.find(slot); }

  // The bookkeeping as a whole, for consistency checks.
  struct Census {
    int liveSlots = 0;    // the allocator's count
    int liveRecords = 0;  // records marked live
    int highestSlot = -1;
    int mappedNames = 0;       // entries of nameMap
    int namedLiveRecords = 0;  // live records with a name
    bool namesMatch = true;    // every map entry names a live record of that name, and back
    int queued = 0;
    int doneCount = 0;
    int referencedFree = 0;  // free records with a reference count (a fault)
  };
  Census census();

  int loadThreadCount() const { return loadThreadCount_; }
  ZUtils::ThreadManager* threads() const { return threads_; }
  int deviceCount() const { return devices_.count(); }
  Device* device(int index) const { return devices_[index].device; }
  const CommandWrapperList& commandLists() const { return *commandLists_; }

 private:
  friend class TextureManagerLoadThread;

  // Takes the next queue entry, loads it on listIndex and publishes the result; false
  // when the queue held nothing to take.
  bool loadNext(int listIndex);
  // Finds or makes the record for a number just taken from the allocator (lock held).
  TextureSlot& takeRecord(int slot);
  // Back to free: reference count 0, number on the free list, name forgotten (lock held).
  void freeSlot(int slot, TextureSlot& record);
  void shutdown();

  ZUtils::ThreadManager* threads_;
  win::CRITICAL_SECTION lock_;
  int loadThreadCount_;
  CommandWrapperList* commandLists_ = nullptr;
  TextureManagerControlThread* control_ = nullptr;
  ZUtils::HashMap<const char*, int> nameMap_{10, 0.8f, 0.25f};
  IndexAllocator allocator_;
  SlotTable slots_;
  ZE::Table<TextureDeviceState> devices_;
  int nextToTake_ = 0;
  int cancelledBelow_ = 0;
  int doneCount_ = 0;
  ZE::Table<TextureLoadRequest> queue_;
  // Callers of updateData share the last command list of each device.
  std::mutex callerLists_;
};

}  // namespace zedx
