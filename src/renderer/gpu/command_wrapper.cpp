/*
 * Records, submits and paces GPU work with one command list over a ring of frame slots. Creation
 * is a chain in which the first failed D3D step skips those after it and leaves the wrapper
 * invalid. Each submission takes the next fence value. nextFrame stores the latest value in the
 * slot it leaves and waits on the one stored in the slot it enters, so the wait comes before that
 * slot's allocator and deferred references are reused.
 */
#include "renderer/gpu/command_wrapper.h"

#include <swd/swd.h>

#include <mutex>

#include "foundation/log.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/windows_layer.h"

namespace zedx {
namespace {

// Fences signal the wrappers' events, which belong to the Windows layer. An armed fence
// holds its event, so that one closed meanwhile (its handle value taken by a later
// event) is never the one signalled.
void registerEventSignaller() {
  static std::once_flag once;
  std::call_once(once, [] {
    const SwdEventHolder holder{&win::holdEvent, &win::setHeldEvent, &win::releaseHeldEvent};
    swdSetEventHolder(&holder);
  });
}

}  // namespace

CommandWrapper::CommandWrapper(ID3D12Device5* device, uint32_t nodeMask, ID3D12CommandQueue* queue,
                               uint32_t frameCount, D3D12_COMMAND_LIST_TYPE cmdListType)
    : device_(ComRef<ID3D12Device5>::retain(device)),
      nodeMask_(nodeMask),
      frameCount_(frameCount ? frameCount : 1),
      listType_(cmdListType) {
  registerEventSignaller();
  // A requested count of 0 has become 1 by now, so slot 0 exists and the modulus in nextFrame is
  // not zero.
  perFrame_.setCount(int(frameCount_));
  bool complete = device != nullptr;
  // Testing complete in the loop condition stops at the first failure, and a null device starts it
  // false, so no call is made through a null pointer.
  for (uint32_t i = 0; complete && i < frameCount_; ++i)
    complete =
        checkD3D(device->CreateCommandAllocator(cmdListType, IID_PPV_ARGS(perFrame_[int(i)].allocator.put())),
                 "device->CreateCommandAllocator(cmdListType, IID_PPV_ARGS(&perFrame[i].allocator))");
  if (complete) {
    if (queue) {
      cmdQueue_ = ComRef<ID3D12CommandQueue>::retain(queue);
    } else {
      D3D12_COMMAND_QUEUE_DESC cqDesc{cmdListType, D3D12_COMMAND_QUEUE_PRIORITY_NORMAL,
                                      D3D12_COMMAND_QUEUE_FLAG_NONE, nodeMask};
      complete = checkD3D(device->CreateCommandQueue(&cqDesc, IID_PPV_ARGS(cmdQueue_.put())),
                          "device->CreateCommandQueue(&cqDesc, IID_PPV_ARGS(&cmdQueue))");
    }
  }
  // D3D12 creates a list open for recording, here on slot 0's allocator, so the first commands
  // need no Reset before them.
  if (complete)
    complete =
        checkD3D(device->CreateCommandList(nodeMask, cmdListType, perFrame_[int(currFrame_)].allocator.get(),
                                           nullptr, IID_PPV_ARGS(cmdList.put())),
                 "device->CreateCommandList(nodeMask, cmdListType, perFrame[currFrame].allocator, nullptr, "
                 "IID_PPV_ARGS(&cmdList))");
  // The fence starts at 0 and the first submission signals 1, so a slot that still holds
  // fenceValue 0 has nothing to wait for.
  if (complete)
    complete = checkD3D(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence_.put())),
                        "device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))");
  // An auto-reset event: each completed wait clears it again for the next one. It is created even
  // after a failed step, which is why the destructor tests it apart from valid_.
  waitEvent_ = win::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (complete && !waitEvent_) {
    logMessage("ERROR: CommandWrapper could not create its wait event");
    complete = false;
  }
  valid_ = complete;
}

CommandWrapper::~CommandWrapper() {
  if (valid_) waitForGpu();
  // The wait above covers the last value signalled, so every slot can be emptied here, not just
  // the current one.
  for (FrameSlot& slot : perFrame_) recycle(slot);
  if (waitEvent_) win::CloseHandle(waitEvent_);
  fence_.reset();
  perFrame_.clear();
  cmdList.reset();
  cmdQueue_.reset();
  device_.reset();
}

bool CommandWrapper::usable(const char* operation) {
  if (valid_) return true;
  if (!invalidUseLogged_) {
    invalidUseLogged_ = true;
    logMessage("ERROR: CommandWrapper %p was not created completely; %s and later GPU calls are ignored",
               static_cast<void*>(this), operation);
  }
  return false;
}

// The value is raised before it is signalled, so lastSignalled_ names the submission just made. An
// invalid wrapper never raises it and answers 0.
uint64_t CommandWrapper::executeAndSignal() {
  if (!usable("executeAndSignal")) return lastSignalled_;
  checkD3D(cmdList->Close(), "cmdList->Close()");
  ID3D12CommandList* lists[] = {cmdList.get()};
  cmdQueue_->ExecuteCommandLists(1, lists);
  ++lastSignalled_;
  checkD3D(cmdQueue_->Signal(fence_.get(), lastSignalled_), "cmdQueue->Signal(fence, lastSignalledValue)");
  // A list may be reset while the GPU still runs its last submission, but its allocator may not.
  // The allocator is therefore kept as it is, and its memory grows with each submission until
  // nextFrame resets it.
  checkD3D(cmdList->Reset(perFrame_[int(currFrame_)].allocator.get(), nullptr),
           "cmdList->Reset(perFrame[currFrame].allocator, nullptr)");
  return lastSignalled_;
}

void CommandWrapper::uavBarrier(ID3D12Resource* resource) {
  if (!usable("uavBarrier")) return;
  D3D12_RESOURCE_BARRIER barrier{};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  barrier.UAV.pResource = resource;
  cmdList->ResourceBarrier(1, &barrier);
}

void CommandWrapper::transitionBarrier(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                       D3D12_RESOURCE_STATES after) {
  if (!usable("transitionBarrier")) return;
  D3D12_RESOURCE_BARRIER barrier{};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  cmdList->ResourceBarrier(1, &barrier);
}

void CommandWrapper::waitForValue(uint64_t value) {
  // Skips arming the event when the value has already passed, which is also the path for value 0.
  if (fence_->GetCompletedValue() >= value) return;
  if (!checkD3D(fence_->SetEventOnCompletion(value, waitEvent_),
                "fence->SetEventOnCompletion(value, waitEvent)"))
    return;
  win::WaitForSingleObject(waitEvent_, win::INFINITE);
}

void CommandWrapper::recycle(FrameSlot& slot) {
  // Each reference is dropped explicitly, so the release does not depend on what the table does
  // with elements beyond its new count.
  for (ComRef<IUnknown>& object : slot.deferredObjects) object.reset();
  slot.deferredObjects.setCount(0);
  for (GpuAllocationHandle& allocation : slot.deferredAllocations) allocation.reset();
  slot.deferredAllocations.setCount(0);
  slot.pendingBytes = 0;
}

void CommandWrapper::waitForGpu() {
  if (!usable("waitForGpu")) return;
  waitForValue(lastSignalled_);
  recycle(perFrame_[int(currFrame_)]);
}

void CommandWrapper::nextFrame() {
  if (!usable("nextFrame")) return;
  // Marks the end of all work submitted from the slot being left. With two slots and three
  // submissions in slot 0, slot 0 stores 3 and is waited on when the ring returns to it.
  perFrame_[int(currFrame_)].fenceValue = lastSignalled_;
  currFrame_ = (currFrame_ + 1) % frameCount_;
  FrameSlot& slot = perFrame_[int(currFrame_)];
  waitForValue(slot.fenceValue);
  recycle(slot);
  // Frees the memory of every command recorded in this slot's last turn, so it has to follow the
  // wait above.
  checkD3D(slot.allocator->Reset(), "perFrame[currFrame].allocator->Reset()");
  checkD3D(cmdList->Close(), "cmdList->Close()");
  checkD3D(cmdList->Reset(slot.allocator.get(), nullptr),
           "cmdList->Reset(perFrame[currFrame].allocator, nullptr)");
}

// The slot holds a copy of the handle, so the caller may reset its own at once. Byte counts add up
// until the slot is recycled: 100 and then 50 answers 150.
uint64_t CommandWrapper::deferRelease(const GpuAllocationHandle& allocation, uint64_t bytes) {
  FrameSlot& slot = perFrame_[int(currFrame_)];
  slot.deferredAllocations.append(allocation);
  slot.pendingBytes += bytes;
  return slot.pendingBytes;
}

// Takes a reference of its own; the caller still owns, and must release, the one it came with.
uint64_t CommandWrapper::deferRelease(IUnknown* object, uint64_t bytes) {
  FrameSlot& slot = perFrame_[int(currFrame_)];
  slot.deferredObjects.append(ComRef<IUnknown>::retain(object));
  slot.pendingBytes += bytes;
  return slot.pendingBytes;
}

}  // namespace zedx
