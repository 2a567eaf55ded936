/*
 * Hands out numbered texture slots, fills their images on every device and publishes them to the
 * shaders as one info word and one view per slot. A file request only reserves a slot and queues
 * its path; loadNext later loads it into a scratch record and swaps the result into the slot,
 * while textures made from data skip the queue. uploadTextureInfo then turns the records into
 * words and views, and infoDirty says when that is due. lock_ guards the queue, the name map and
 * the slot numbers, and callerLists_ guards the last command list of each device. Where both are
 * needed, callerLists_ is taken first.
 */
#include "renderer/textures/texture_manager.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/exception_msg.h"
#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/images/image_error.h"
#include "renderer/textures/texture_load.h"
#include "renderer/textures/texture_manager_threads.h"

namespace zedx {
namespace {

using ZUtils::CriticalSectionLock;

// Indexed by channel count minus one, so 3 channels pick R32G32B32. Every entry has 32 bits per
// channel, which createFromData relies on when it fills in bitsPerChannel.
constexpr DXGI_FORMAT kCreatedFormats[4] = {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,
                                            DXGI_FORMAT_R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT};
constexpr uint64_t kMiB = 1024 * 1024;

// Direct3D 12 requires both UNKNOWN values with a default heap. The visible mask may be wider than
// the creation mask, which lets other nodes read a shared texture.
D3D12_HEAP_PROPERTIES defaultHeap(uint32_t creationMask, uint32_t visibleMask) {
  D3D12_HEAP_PROPERTIES props{};
  props.Type = D3D12_HEAP_TYPE_DEFAULT;
  props.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
  props.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
  props.CreationNodeMask = creationMask;
  props.VisibleNodeMask = visibleMask;
  return props;
}

// An empty allocation is skipped, so a caller may name its buffer before it has checked that the
// allocation worked.
void nameAllocation(const GpuAllocationHandle& allocation, const char* name) {
  if (!allocation.get()) return;
  ComRef<ID3D12Object> object;
  if (SUCCEEDED(allocation.get()->QueryInterface(IID_PPV_ARGS(object.put()))))
    setDebugName(object.get(), ZUtils::RefString(), name);
}

// A replaced table may still be read by a copy that has not run yet.
void retire(GpuAllocationHandle& allocation, Device& device) {
  // The command wrapper takes over the reference before ours is dropped. In the other order the
  // last reference could go while the GPU still needs the memory.
  if (allocation && device.cmdWrapper) device.cmdWrapper->deferRelease(allocation, 0);
  allocation.reset();
}

}  // namespace

TextureManager::TextureManager(const ZE::Table<Device*>& devices, ZUtils::ThreadManager* threads,
                               int loadThreads)
    : threads_(threads) {
  ZUtils::CriticalSection::init(&lock_);
  // A default pool of 8 threads gives 6 load threads; one of 2 gives max(1, 0) = 1.
  loadThreadCount_ = loadThreads > 0 ? loadThreads : std::max(1, ZUtils::getDefaultThreadCount() - 2);
  devices_.setStep(100);
  for (Device* device : devices) {
    TextureDeviceState& state = devices_.append(TextureDeviceState{});
    state.device = device;
  }
  // One list more per device than there are load threads. With 6 load threads the extra list has
  // index 6, which is loadThreadCount_, and updateData and waitForAll record on it.
  commandLists_ = new CommandWrapperList(devices, loadThreadCount_ + 1, threads);
  control_ = new TextureManagerControlThread(*this);
  if (!control_->wakeEvent || !threads_ || threads_->startThread(control_, nullptr) != 0) {
    // Without load threads the queue is worked off by waitForAll on the callers' lists.
    if (threads_) logMessage("ERROR: zedx TextureManager could not start its load threads");
    // This flag has two readers: shutdown stops waiting for threads, and waitForAll starts loading
    // the queue itself.
    control_->finished.store(true);
  }
}

TextureManager::~TextureManager() {
  shutdown();
}

// The order matters: the load threads must have left before their command lists go, and the
// handles are dropped while the slot table and the allocator can still take the slots back.
void TextureManager::shutdown() {
  // The stop request comes before the first signal, so that a thread woken by it finds the request
  // already there.
  control_->loadJob.requestStop();
  // Each signal wakes one sleeping load thread; keep signalling until all have left.
  while (!control_->finished.load()) {
    if (control_->wakeEvent) win::SetEvent(control_->wakeEvent);
    sched_yield();
  }
  delete control_;
  control_ = nullptr;
  delete commandLists_;
  commandLists_ = nullptr;
  {
    CriticalSectionLock guard(&lock_);
    // Leaves nothing to take and nothing to wait for: with 5 entries, doneCount_ 0 equals 5 - 5,
    // the condition that ends waitForAll.
    cancelledBelow_ = nextToTake_ = queue_.count();
    doneCount_ = 0;
    for (TextureLoadRequest& request : queue_) {
      request.handle.reset();
      request.path.reset();
    }
    infoDirty.store(1);
    // Only after the queue's handles are gone, because freeing a slot gives its number back to the
    // allocator.
    allocator_ = IndexAllocator();
    slots_.clear();
    nameMap_.clear();
    for (TextureDeviceState& state : devices_) {
      state.infoUpload.reset();
      state.infoGpu.reset();
    }
  }
  queue_.clear();
  devices_.clear();
  ZUtils::CriticalSection::destroy(&lock_);
}

// Slot 5 needs a table of 6 records. The number may have been used before, so the old content is
// cleared. The count starts at 0 and the first handle made by the caller raises it.
TextureSlot& TextureManager::takeRecord(int slot) {
  slots_.growTo(slot + 1, devices_.count());
  TextureSlot& record = slots_[slot];
  record.clearContent(devices_.count());
  record.refCount.store(0);
  record.live = true;
  return record;
}

void TextureManager::freeSlot(int slot, TextureSlot& record) {
  infoDirty.store(1);
  allocator_.release(slot);
  record.live = false;
  // The name is the key of the map entry, so the entry is erased before clearContent. Textures
  // made from data have no name and no entry.
  if (record.name.c_str() && *record.name.c_str()) nameMap_.erase(record.name.c_str());
  record.clearContent(devices_.count());
  record.refCount.store(0);
}

// Returns without waiting for the load. Requests that resolve to the same path share one slot and
// so one load.
TextureHandle TextureManager::requestFile(const char* path, ZUtils::AssetSearchPaths* resolver) {
  if (!path || !*path) return {};
  // The resolver has its own lock and may touch the disk: not under ours.
  ZUtils::RefString key = resolver ? ZUtils::AssetSearchPaths::resolvePath(*resolver, path)
                                   : ZUtils::RefString::fromCString(path);
  if (!key.c_str() || !*key.c_str()) return {};
  CriticalSectionLock guard(&lock_);
  auto found = nameMap_.find(key.c_str());
  // A path that failed is found too: its empty slot is shared, not loaded again.
  if (!found.atEnd()) return TextureHandle(this, found.value());
  const int slot = allocator_.allocate();
  TextureSlot& record = takeRecord(slot);
  // Has to come before key is moved into the record, since its text is still read here.
  nameMap_.insert(key.c_str(), slot);
  // String counts are not atomic: every handle on this text is made and dropped under the lock.
  record.name = std::move(key);
  // Set under the lock, as waitForAll clears it under the lock too; a request can therefore not
  // have its flag wiped by a wait that did not see its entry.
  loadsPending.store(1);
  const int index = queue_.count();
  queue_.setCount(index + 1);
  queue_[index].path = record.name;
  // The queue holds a reference of its own, which keeps the slot from being freed and reused
  // before its load is published, even if the caller drops its handle at once.
  queue_[index].handle = TextureHandle(this, slot);
  // A thread woken here still has to get the lock in loadNext, so it sees the finished entry.
  if (control_->wakeEvent) win::SetEvent(control_->wakeEvent);
  return TextureHandle(this, slot);
}

TextureHandle TextureManager::createFromData(uint32_t width, uint32_t height, int channels, bool writable,
                                             ZE::Table<ComRef<ID3D12Resource>>* resources, bool shared,
                                             uint32_t unclearedDevices) {
  if (width < 1 || height < 1 || channels < 1 || channels > 4) return {};
  CriticalSectionLock guard(&lock_);
  const int slot = allocator_.allocate();
  TextureSlot& record = takeRecord(slot);
  infoDirty.store(1);
  record.format = kCreatedFormats[channels - 1];
  record.width = width;
  record.height = height;
  // The low two bits hold channels - 1: 3 channels give 4 + 2 = 6. The loaded bit is set at once
  // because the texture exists as soon as this method returns.
  record.info = kInfoLoaded + uint32_t(channels - 1);
  record.bitsPerChannel = 32;
  const D3D12_RESOURCE_FLAGS flags =
      writable ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE;
  // A texture that is not writable waits in COPY_DEST, so its first update needs no barrier before
  // the copy.
  record.state = writable ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS : D3D12_RESOURCE_STATE_COPY_DEST;
  // Used at the start and again on failure, so that the caller's table never keeps old textures or
  // those of only some devices.
  auto emptyTable = [&] {
    if (!resources) return;
    for (ComRef<ID3D12Resource>& resource : *resources) resource.reset();
    resources->setCount(0);
  };
  emptyTable();
  if (resources) resources->reserve(1);
  for (int d = 0; d < devices_.count(); ++d) {
    Device& device = *devices_[d].device;
    // Mask 5 leaves devices 0 and 2 uncleared. Devices from 32 up have no bit and are cleared; the
    // test also keeps the shift below the width of the mask.
    const bool uncleared = d < 32 && (unclearedDevices >> d & 1u);
    ComRef<ID3D12Resource> texture =
        createTexture2D(device, width, height, record.format, flags, record.state,
                        defaultHeap(device.nodeMask, shared ? device.allNodesMask : device.nodeMask),
                        uncleared ? D3D12_HEAP_FLAG_CREATE_NOT_ZEROED : D3D12_HEAP_FLAG_NONE);
    if (!texture) {
      logMessage("ERROR: Failed to allocate memory for texture #%d on device #%d", slot, d);
      emptyTable();
      // The number was never named or referenced: it goes back to the free list.
      freeSlot(slot, record);
      return {};
    }
    record.resources[d] = texture;
    if (resources) resources->append(texture);
  }
  return TextureHandle(this, slot);
}

// The handle parameter holds a reference during the whole call, so the slot cannot be freed while
// the lock is released for the copies.
void TextureManager::updateData(TextureHandle handle, const void* data, uint64_t size, uint32_t rowPitch) {
  if (handle.slot() < 0 || !data || size == 0 || rowPitch == 0 || rowPitch % 256 != 0) return;
  // The record is read under the lock (another thread may be growing the table or
  // publishing a load); the copies run outside it on the callers' lists.
  TextureSlot snapshot;
  TextureSlot* record;
  {
    CriticalSectionLock guard(&lock_);
    record = slots_.find(handle.slot());
    if (!record || !record->live) return;
    // A row of 100 four-channel float pixels is 1600 bytes, so the smallest pitch that is a
    // multiple of 256 is 1792; with 50 rows the data must then have at least 89600 bytes.
    const uint64_t rowBytes = uint64_t(record->width) * formatBytesPerPixel(record->format);
    if (record->height == 0 || rowBytes == 0 || rowPitch < rowBytes ||
        size < uint64_t(rowPitch) * record->height)
      return;
    // The snapshot takes its own references to the textures, and the copies below work on the
    // snapshot alone.
    snapshot.resources = record->resources;
    snapshot.format = record->format;
    snapshot.width = record->width;
    snapshot.height = record->height;
    snapshot.state = record->state;
  }
  infoDirty.store(1);
  bool copied;
  {
    std::lock_guard<std::mutex> lists(callerLists_);
    copied = allocateGPUTexture(true, loadThreadCount_, snapshot, data, size, rowPitch);
  }
  CriticalSectionLock guard(&lock_);
  if (copied) record->state = snapshot.state;
}

// Freed slots keep their record in the table, so true means that the number exists, not that the
// slot is live.
bool TextureManager::addReference(int slot) {
  TextureSlot* record = slots_.find(slot);
  if (!record) return false;
  record->refCount.fetch_add(1);
  return true;
}

// Handles are also dropped by code that already holds lock_, such as the end of loadNext, so the
// lock must allow the same thread to enter it again.
void TextureManager::release(int slot) {
  TextureSlot* record = slots_.find(slot);
  if (!record) return;
  // fetch_sub answers the count before the subtraction: 1 means this call dropped the last
  // reference, while 2 leaves one and needs no lock.
  if (record->refCount.fetch_sub(1) != 1) return;
  CriticalSectionLock guard(&lock_);
  // A request may have found the slot by name meanwhile, or another release freed it.
  if (record->refCount.load() != 0 || !record->live) return;
  freeSlot(slot, *record);
}

// Works in three steps: claim an entry under the lock, load it without the lock, publish it under
// the lock. Requests and other load threads can go on during the slow middle step.
bool TextureManager::loadNext(int listIndex) {
  ZUtils::RefString path;
  int index;
  {
    CriticalSectionLock guard(&lock_);
    if (nextToTake_ >= queue_.count()) return false;
    // Moving the index on under the lock gives each entry to exactly one caller.
    index = nextToTake_++;
    // Copies the characters instead of sharing the string, because this one is dropped outside the
    // lock and its count is not atomic.
    path = ZUtils::RefString::fromCString(queue_[index].path.c_str());
  }
  ZUtils::Stopwatch watch;
  // The image is built here, so nobody reading the slot can see a partly loaded texture.
  TextureSlot scratch;
  scratch.clearContent(devices_.count());
  // Null means success; otherwise it is the text for the log.
  const char* failure;
  try {
    failure = loadTexture(*this, scratch, path.c_str(), listIndex);
  } catch (const ZUtils::ExceptionMsg&) {
    // Running out of memory becomes an ordinary failure. If the exception left this method, the
    // entry would never count as done and waitForAll would wait for ever.
    failure = ZUtils::imgErrorCodeText(ZUtils::kImgNoMemory);
  } catch (const std::bad_alloc&) {
    failure = ZUtils::imgErrorCodeText(ZUtils::kImgNoMemory);
  }
  scratch.loadTimeNs = uint64_t(watch.elapsed(ZUtils::kNanoseconds));
  {
    CriticalSectionLock guard(&lock_);
    // False once shutdown has cancelled the queue; the result is then discarded with scratch.
    if (index >= cancelledBelow_) {
      TextureLoadRequest& entry = queue_[index];
      TextureSlot* record = slots_.find(entry.handle.slot());
      if (failure) {
        // Before the load counts as done, so whoever waits for all loads finds the line.
        logMessage("Loading '%s' failed ! Error : %s !", path.c_str(), failure);
      } else if (record) {
        // The slot's former table moves into scratch and is released with it, after the lock has
        // been left.
        std::swap(record->resources, scratch.resources);
        record->format = scratch.format;
        record->width = scratch.width;
        record->height = scratch.height;
        record->loadTimeNs = scratch.loadTimeNs;
        record->info = scratch.info;
        record->bitsPerChannel = scratch.bitsPerChannel;
        record->state = scratch.state;
        infoDirty.store(1);
      }
      // The queue's reference; the last one frees the slot again.
      entry.handle.reset();
      // Failed loads count too, since waitForAll compares this with the number of entries and not
      // of successes.
      ++doneCount_;
    }
  }
  return true;
}

// Handles each device in turn: get an upload buffer, create the texture if needed, record the copy
// and submit it. The caller must be the only user of the lists at listIndex. False means that
// memory or a texture was refused, and devices handled before that have already had their copy
// submitted.
bool TextureManager::allocateGPUTexture(bool update, int listIndex, TextureSlot& slot, const void* data,
                                        uint64_t size, uint32_t rowPitch,
                                        const GpuAllocationHandle* filledFirstUpload) {
  const int deviceCount = devices_.count();
  if (deviceCount == 0) return true;
  const int listsPerDevice = commandLists_->wrappersPerDevice();
  // Upload memory held per command list before its work is waited for.
  const uint64_t limit = uint64_t(std::max(32, 1024 / (listsPerDevice * deviceCount))) * 2 * kMiB;
  for (int d = 0; d < deviceCount; ++d) {
    Device& device = *devices_[d].device;
    GpuAllocationHandle upload;
    // Only device 0 can use the ready buffer, and only if it is large enough; the other devices
    // get upload memory of their own, filled from data.
    if (d == 0 && filledFirstUpload && filledFirstUpload->get() && filledFirstUpload->size() >= size) {
      upload = *filledFirstUpload;  // the pixels were written into it: nothing to copy
    } else {
      upload = device.uploadMemory.allocate(kTierTemp1, size, D3D12_RESOURCE_FLAG_NONE,
                                            D3D12_RESOURCE_STATE_GENERIC_READ);
      if (!upload.get()) return false;
      uploadToBuffer(upload.get(), data, size_t(size));
    }
    if (!update) {
      slot.resources[d] =
          createTexture2D(device, slot.width, slot.height, slot.format, D3D12_RESOURCE_FLAG_NONE,
                          D3D12_RESOURCE_STATE_COPY_DEST, defaultHeap(device.nodeMask, device.nodeMask));
    }
    ID3D12Resource* texture = slot.resources[d].get();
    if (!texture) return false;
    CommandWrapper& list = *commandLists_->at(d, listIndex);
    // One state stands for the textures of all devices, so slot.state must stay unchanged until
    // the loop is over.
    const D3D12_RESOURCE_STATES before = update ? slot.state : D3D12_RESOURCE_STATE_COPY_DEST;
    // A texture updated before is in GENERIC_READ; a writable one starts as UNORDERED_ACCESS.
    if (before != D3D12_RESOURCE_STATE_COPY_DEST)
      list.transitionBarrier(texture, before, D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION source{};
    source.pResource = upload.get();
    source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    source.PlacedFootprint.Offset = 0;
    // Describes the buffer as rows of pixels rowPitch bytes apart, with a depth of 1 for a 2D
    // image.
    source.PlacedFootprint.Footprint = {slot.format, slot.width, slot.height, 1, rowPitch};
    D3D12_TEXTURE_COPY_LOCATION destination{};
    destination.pResource = texture;
    destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    destination.SubresourceIndex = 0;
    list.cmdList->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
    list.transitionBarrier(texture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
    // The list keeps the texture and the upload buffer until the GPU is done with them, so the
    // slot may be freed right after this call.
    list.deferRelease(texture, size);
    const uint64_t pending = list.deferRelease(upload, 0);
    list.executeAndSignal();
    // Holds this thread back once its list keeps too much upload memory, which bounds the memory
    // in use during a long run of loads.
    if (pending >= limit) list.waitForGpu();
  }
  slot.state = D3D12_RESOURCE_STATE_GENERIC_READ;
  return true;
}

void TextureManager::waitForAll(bool alwaysLog) {
  ZUtils::Stopwatch watch;
  for (;;) {
    // Entered by hand and not with a guard, because the break leaves the loop with the lock held.
    // No request can slip in between the check and the emptying of the queue.
    win::EnterCriticalSection(&lock_);
    // Equality also means that no load is still running with an index into the queue, so the
    // entries can be dropped and the indexes restarted.
    if (doneCount_ == queue_.count() - cancelledBelow_) break;
    const bool noLoadThreads = control_->finished.load();
    win::LeaveCriticalSection(&lock_);
    if (noLoadThreads) {
      // Taken only after lock_ has been left, because loadNext enters lock_ while this mutex is
      // held; the opposite order here could deadlock.
      std::lock_guard<std::mutex> lists(callerLists_);
      loadNext(loadThreadCount_);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (TextureLoadRequest& request : queue_) {
    request.handle.reset();
    request.path.reset();
  }
  queue_.setCount(0);
  loadsPending.store(0);
  doneCount_ = cancelledBelow_ = nextToTake_ = 0;
  win::LeaveCriticalSection(&lock_);

  {
    std::lock_guard<std::mutex> lists(callerLists_);
    // All lists are submitted before the first wait, so their GPU work can overlap.
    for (int i = 0; i < commandLists_->count(); ++i) (*commandLists_)[i]->executeAndSignal();
    for (int i = 0; i < commandLists_->count(); ++i) (*commandLists_)[i]->waitForGpu();
  }

  const int64_t waitedMs = watch.elapsed(ZUtils::kMilliseconds);
  if (!alwaysLog && waitedMs <= 10) return;
  uint64_t loadNs = 0;
  int loaded[3] = {0, 0, 0};
  {
    CriticalSectionLock guard(&lock_);
    for (int i = 0; i < slots_.count(); ++i) {
      const TextureSlot& record = slots_[i];
      // Adds up the time of every load, so it can exceed the wait: 6 threads loading for one
      // second each make 6 seconds of load time in about one second of waiting.
      loadNs += record.loadTimeNs;
      if (record.bitsPerChannel == 8) ++loaded[0];
      if (record.bitsPerChannel == 16) ++loaded[1];
      if (record.bitsPerChannel == 32) ++loaded[2];
    }
  }
  logMessage(
      "Textures load time : %.2f seconds, wait time : %.2f seconds. Loaded %d 8-bit textures, %d 16-bit "
      "textures and %d 32-bit textures !",
      double(loadNs) / 1e9, double(waitedMs) / 1e3, loaded[0], loaded[1], loaded[2]);
}

// Only records the copy of the info table on the device's own command list; the shaders can rely
// on it once that list has been submitted. The lock is held throughout, so words and views
// describe the same set of records.
GpuAllocationHandle TextureManager::uploadTextureInfo(int d, D3D12_CPU_DESCRIPTOR_HANDLE first,
                                                      uint32_t increment, int* count) {
  CriticalSectionLock guard(&lock_);
  if (count) *count = 0;
  if (d < 0 || d >= devices_.count()) return {};
  TextureDeviceState& state = devices_[d];
  Device& device = *state.device;
  // Free slots below the highest number keep their word, so that a slot number can index the table
  // directly: highest 6 gives 7 words, and -1 gives none.
  const int words = allocator_.highest() + 1;
  if (count) *count = words;
  retire(state.infoUpload, device);
  retire(state.infoGpu, device);
  if (words == 0) return {};
  const uint64_t bytes = uint64_t(words) * sizeof(HLSLTextureInfo);
  state.infoUpload = device.uploadMemory.allocate(kTierForever, bytes, D3D12_RESOURCE_FLAG_NONE,
                                                  D3D12_RESOURCE_STATE_GENERIC_READ);
  nameAllocation(state.infoUpload, "TextureManager::HLSLTextureInfo::CPU");
  state.infoGpu = device.defaultMemory.allocate(kTierForever, bytes, D3D12_RESOURCE_FLAG_NONE,
                                                D3D12_RESOURCE_STATE_COPY_DEST);
  // On failure infoDirty keeps its value, so a pending update stays pending.
  if (!state.infoGpu.get() || !state.infoUpload.get()) {
    state.infoGpu.reset();
    return {};
  }
  nameAllocation(state.infoGpu, "TextureManager::HLSLTextureInfo::GPU");
  std::vector<uint32_t> info(size_t(words), 0);
  for (int i = 0; i < words; ++i) {
    const TextureSlot& record = slots_[i];
    info[size_t(i)] = record.info;
    ID3D12Resource* texture = record.resources.count() > d ? record.resources[d].get() : nullptr;
    // The word is written for every slot, the view only for a loaded one. Elsewhere the descriptor
    // keeps whatever it held, so shaders must test the loaded bit before they sample.
    if (!(record.info & kInfoLoaded) || !texture) continue;
    D3D12_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = record.format;
    view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    view.Texture2D.MostDetailedMip = 0;
    // All ones asks for every mip level from the most detailed one down.
    view.Texture2D.MipLevels = UINT(-1);
    view.Texture2D.PlaneSlice = 0;
    view.Texture2D.ResourceMinLODClamp = 0.0f;
    // With an increment of 32, the view of slot 3 lies 96 bytes after the first.
    D3D12_CPU_DESCRIPTOR_HANDLE at{first.ptr + size_t(i) * increment};
    device.d3dDevice->CreateShaderResourceView(texture, &view, at);
  }
  uploadToBuffer(state.infoUpload.get(), info.data(), size_t(bytes));
  CommandWrapper& list = *device.cmdWrapper;
  list.cmdList->CopyBufferRegion(state.infoGpu.get(), 0, state.infoUpload.get(), 0, bytes);
  list.transitionBarrier(state.infoGpu.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                         D3D12_RESOURCE_STATE_GENERIC_READ);
  // Cleared under the lock, so a load published afterwards sets it again and is not lost. One flag
  // serves all devices: a caller that updates several has to read it before the first call.
  infoDirty.store(0);
  return state.infoGpu;
}

GpuMemoryUsage TextureManager::getMemoryUsage() {
  GpuMemoryUsage usage;
  CriticalSectionLock guard(&lock_);
  if (devices_.count() == 0) return usage;
  ID3D12Device* device = devices_[0].device->d3dDevice.get();
  for (int i = 0; i < slots_.count(); ++i) {
    const TextureSlot& record = slots_[i];
    if (record.resources.count() > 0 && record.resources[0])
      usage += resourceMemoryUsage(device, record.resources[0].get());
  }
  if (devices_[0].infoGpu.get()) usage += resourceMemoryUsage(device, devices_[0].infoGpu.get());
  return usage;
}

// Copies everything out under the lock, so the summary stays valid when the slot changes or is
// freed. An unknown number gives the default summary, with live false.
TextureManager::SlotSummary TextureManager::describeSlot(int slot) {
  SlotSummary summary;
  CriticalSectionLock guard(&lock_);
  const TextureSlot* record = slots_.find(slot);
  if (!record) return summary;
  summary.name = record->name.text();
  summary.format = record->format;
  summary.width = record->width;
  summary.height = record->height;
  summary.info = record->info;
  summary.bitsPerChannel = record->bitsPerChannel;
  summary.refCount = record->refCount.load();
  summary.live = record->live;
  return summary;
}

// Not a count of live textures: free slots below the highest number are included, to match the
// table that uploadTextureInfo writes.
int TextureManager::textureCount() {
  CriticalSectionLock guard(&lock_);
  return allocator_.highest() + 1;
}

TextureManager::Census TextureManager::census() {
  Census c;
  CriticalSectionLock guard(&lock_);
  c.liveSlots = allocator_.inUse();
  c.highestSlot = allocator_.highest();
  c.mappedNames = int(nameMap_.size());
  c.queued = queue_.count();
  c.doneCount = doneCount_;
  for (int i = 0; i < slots_.count(); ++i) {
    const TextureSlot& record = slots_[i];
    // freeSlot clears both the count and the name, so a free record should have neither.
    if (!record.live) {
      if (record.refCount.load() != 0) ++c.referencedFree;
      if (record.name.c_str()) c.namesMatch = false;
      continue;
    }
    ++c.liveRecords;
    if (!record.name.c_str()) continue;
    ++c.namedLiveRecords;
    auto found = nameMap_.find(record.name.c_str());
    // The name has to lead back to this very slot; an entry that points to another one is a
    // mismatch as well.
    if (found.atEnd() || found.value() != i) c.namesMatch = false;
  }
  // Each live name was looked up above, which cannot show entries left over in the map. The counts
  // do: 3 named records and 4 entries mean that one entry has no live record.
  if (c.namedLiveRecords != c.mappedNames) c.namesMatch = false;
  return c;
}

}  // namespace zedx
