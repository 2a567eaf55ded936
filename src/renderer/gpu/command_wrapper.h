#pragma once
// The renderer's unit of GPU submission: one queue, one command list that is always
// open for recording, a ring of per-frame allocators, a fence with its wait event, and
// per-frame lists of objects whose release waits for the frame that used them.
// No lock: one thread at a time records into a wrapper and submits through it.

#include <swd/d3d12.h>

#include <cstdint>

#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/gpu_allocation.h"
#include "win/sync.h"

namespace zedx {

class CommandWrapper {
 public:
  // Without a queue the wrapper makes its own. A step that fails is reported and
  // leaves the wrapper invalid: its GPU calls then do nothing (logged once).
  CommandWrapper(ID3D12Device5* device, uint32_t nodeMask, ID3D12CommandQueue* queue, uint32_t frameCount,
                 D3D12_COMMAND_LIST_TYPE listType);
  // Waits for the GPU, then releases everything.
  ~CommandWrapper();
  CommandWrapper(const CommandWrapper&) = delete;
  CommandWrapper& operator=(const CommandWrapper&) = delete;

  bool isValid() const { return valid_; }
  ID3D12Device5* getDevice() const { return device_.get(); }
  ID3D12CommandQueue* getQueue() const { return cmdQueue_.get(); }
  uint32_t getNodeMask() const { return nodeMask_; }

  // Submits what was recorded since the last submission; answers the fence value
  // that marks its end.
  uint64_t executeAndSignal();
  void uavBarrier(ID3D12Resource* resource);
  void transitionBarrier(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after);
  // Blocks until this wrapper's work is done, then recycles the current slot.
  void waitForGpu();
  // Moves to the next slot once its previous work is done. Commands recorded since the
  // last submission are discarded.
  void nextFrame();
  // Keeps the allocation (or object) until the current slot is next recycled; answers
  // the slot's pending byte count.
  uint64_t deferRelease(const GpuAllocationHandle& allocation, uint64_t bytes);
  uint64_t deferRelease(IUnknown* object, uint64_t bytes);

  uint32_t currentFrame() const { return currFrame_; }
  uint32_t frameCount() const { return frameCount_; }
  uint64_t lastSignalled() const { return lastSignalled_; }
  uint64_t slotFenceValue(uint32_t slot) const { return perFrame_[int(slot)].fenceValue; }
  uint64_t pendingBytes() const { return perFrame_[int(currFrame_)].pendingBytes; }
  ID3D12Fence* fence() const { return fence_.get(); }

  // Recording goes straight to the list.
  ComRef<ID3D12GraphicsCommandList4> cmdList;

 private:
  struct FrameSlot {
    ComRef<ID3D12CommandAllocator> allocator;
    uint64_t fenceValue = 0;
    ZE::Table<ComRef<IUnknown>, 0> deferredObjects;
    ZE::Table<GpuAllocationHandle, 0> deferredAllocations;
    uint64_t pendingBytes = 0;
  };

  // False (logged once per wrapper) when the wrapper is invalid.
  bool usable(const char* operation);
  void waitForValue(uint64_t value);
  void recycle(FrameSlot& slot);

  ComRef<ID3D12Device5> device_;
  uint32_t nodeMask_;
  ComRef<ID3D12CommandQueue> cmdQueue_;
  uint32_t currFrame_ = 0;
  uint32_t frameCount_;
  ZE::Table<FrameSlot> perFrame_;
  ComRef<ID3D12Fence> fence_;
  win::HANDLE waitEvent_ = nullptr;
  uint64_t lastSignalled_ = 0;
  D3D12_COMMAND_LIST_TYPE listType_;
  bool valid_ = false;
  bool invalidUseLogged_ = false;
};

}  // namespace zedx
