/*
 * Runs queue work in submission order on one thread per queue. ExecuteCommandLists, Signal, Wait
 * and enqueue wrap their work in an Item, push() appends it under the mutex, and loop() takes
 * items off and runs them with the mutex free. References to allocators and fences are taken
 * before the push and released by the queue thread when it is done with them. Counts of pushed and
 * finished items let drain() wait for a point in the stream.
 */
#include "command_queue.h"

#include <pthread.h>

#include <chrono>

#include "command_list.h"
#include "device.h"
#include "log.h"
#include "objects.h"
#include "worker_pool.h"

namespace swd {

CommandQueue::CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
    : DeviceChild(device), desc_(desc), executor_(device) {
  // Started in the body, when every member that loop() uses has been constructed.
  thread_ = std::thread([this] { loop(); });
  pthread_setname_np(thread_.native_handle(), "swd queue");
}

CommandQueue::~CommandQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CommandQueue::push(Item&& item) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    ++submitted_;
    wake = sleeping_;  // a busy queue thread finds the item without a wake-up call
  }
  if (wake) wake_.notify_one();
}

void CommandQueue::loop() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      // Work submitted before the queue is released still runs.
      sleeping_ = true;
      wake_.wait(lock, [&] { return stop_ || !items_.empty(); });
      sleeping_ = false;
      // The wait ends with an empty deque only when stop_ is set, so the thread exits after the
      // backlog, not before.
      if (items_.empty()) return;
      item = std::move(items_.front());
      items_.pop_front();
    }
    switch (item.kind) {
      case Item::Execute:
        for (auto& [recording, allocator, epoch] : item.recordings) {
          executor_.execute(*recording);
          // Must precede the Release, which may drop the last reference to the allocator that owns
          // the recording.
          allocator->finished(recording, epoch);
          allocator->Release();
        }
        break;
      case Item::Signal:
        item.fence->Signal(item.value);
        item.fence->Release();
        break;
      case Item::Wait:
        // Blocks this thread, so everything queued later waits for the fence too.
        item.fence->waitFor(item.value);
        item.fence->Release();
        break;
      case Item::Task:
        item.task();
        break;
    }
    bool drained;
    {
      std::lock_guard lock(mutex_);
      ++completed_;
      // Read under the same lock as the count: a drain() already waiting gets notified, and a
      // later one sees the new count.
      drained = draining_ > 0;
    }
    if (drained) idle_.notify_all();
  }
}

void CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) {
  Item item{Item::Execute, {}, nullptr, 0, {}};
  item.recordings.reserve(count);
  bool busy = false;
  for (UINT i = 0; i < count; ++i) {
    // The casts are unchecked, so each list must be a CommandList of this implementation.
    auto* list = static_cast<CommandList*>(static_cast<ID3D12GraphicsCommandList*>(lists[i]));
    Recording* r = list->closed();
    if (!r) {
      log("ExecuteCommandLists: list %u is still open; the submission is dropped", i);
      // Undoes the lists already taken: if the third of three is open, the first two are handed
      // back and none runs.
      for (auto& [rec, allocator, epoch] : item.recordings) {
        allocator->finished(rec, epoch);
        allocator->Release();
      }
      return;
    }
    // The allocator owns the recording; hold it until the recording has run.
    CommandAllocator* allocator = list->allocator();
    allocator->AddRef();
    allocator->submitted(r, list->recordingEpoch());
    item.recordings.push_back({r, allocator, list->recordingEpoch()});
    busy |= r->wakesWorkers;
  }
  push(std::move(item));
  // The workers' wake-up overlaps the queue thread's: both are up when the work starts.
  if (busy) device()->pool().prime(WorkerPool::kAllWorkers);
}

HRESULT CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
  if (!fence) return E_INVALIDARG;
  // Taken before the push, since the queue thread may run the item and release the fence at once.
  fence->AddRef();
  push({Item::Signal, {}, asFence(fence), value, {}});
  return S_OK;
}

HRESULT CommandQueue::Wait(ID3D12Fence* fence, UINT64 value) {
  if (!fence) return E_INVALIDARG;
  fence->AddRef();
  push({Item::Wait, {}, asFence(fence), value, {}});
  return S_OK;
}

HRESULT CommandQueue::GetTimestampFrequency(UINT64* frequency) {
  if (!frequency) return E_INVALIDARG;
  *frequency = 1000000000ull;  // timestamps are steady-clock nanoseconds
  return S_OK;
}

HRESULT CommandQueue::GetClockCalibration(UINT64* gpu, UINT64* cpu) {
  // One reading serves both clocks, so they never differ.
  uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
  if (gpu) *gpu = now;
  if (cpu) *cpu = now;
  return S_OK;
}

void CommandQueue::enqueue(std::function<void()> task) {
  push({Item::Task, {}, nullptr, 0, std::move(task)});
}

void CommandQueue::drain() {
  std::unique_lock lock(mutex_);
  // Later pushes do not prolong the wait: with 5 items submitted it ends at 5 completed. A task on
  // this queue must not call drain(), as its own item counts only after it returns.
  uint64_t target = submitted_;
  ++draining_;
  idle_.wait(lock, [&] { return completed_ >= target; });
  --draining_;
}

}  // namespace swd
