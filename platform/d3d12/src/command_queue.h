// Command queues: each executes its submissions in order on a thread of its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "com_object.h"
#include "executor.h"
#include "interface_stubs.h"

namespace swd {

// Connects the threads that submit work with the one thread that runs it. Callers append Items to
// a deque, and the queue's thread takes them off in order and passes recordings to its Executor.
// One mutex guards the deque, the counters and the flags both sides use, while execution itself
// happens outside it.
class Fence;
class CommandAllocator;

class CommandQueue final
    : public DeviceChild<D3D12CommandQueueStubs<ID3D12CommandQueue>, ID3D12Pageable, ID3D12CommandQueue> {
 public:
  CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc);
  ~CommandQueue() override;

  void STDMETHODCALLTYPE ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;
  void STDMETHODCALLTYPE UpdateTileMappings(ID3D12Resource*, UINT, const D3D12_TILED_RESOURCE_COORDINATE*,
                                            const D3D12_TILE_REGION_SIZE*, ID3D12Heap*, UINT,
                                            const D3D12_TILE_RANGE_FLAGS*, const UINT*, const UINT*,
                                            D3D12_TILE_MAPPING_FLAGS) override {}
  void STDMETHODCALLTYPE SetMarker(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE BeginEvent(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE EndEvent() override {}
  HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) override;
  HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence* fence, UINT64 value) override;
  HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* frequency) override;
  HRESULT STDMETHODCALLTYPE GetClockCalibration(UINT64* gpu, UINT64* cpu) override;
  D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }

  // Runs `task` on the queue's thread after everything submitted before it.
  void enqueue(std::function<void()> task);
  // Blocks until everything submitted so far has run.
  void drain();

 private:
  // `kind` decides which fields count: recordings for Execute, fence and value for Signal and
  // Wait, task for Task.
  struct Item {
    enum Kind { Execute, Signal, Wait, Task } kind;
    // Holds a reference to the allocator, which keeps the recording's owner alive until it has
    // run.
    struct Submitted {
      Recording* recording;
      CommandAllocator* allocator;
      uint64_t epoch;
    };
    std::vector<Submitted> recordings;
    Fence* fence = nullptr;
    uint64_t value = 0;
    std::function<void()> task;
  };
  void push(Item&& item);
  void loop();

  D3D12_COMMAND_QUEUE_DESC desc_;
  std::mutex mutex_;
  // wake_ calls the queue thread to work or to stop; idle_ tells drain() that an item is done.
  std::condition_variable wake_, idle_;
  std::deque<Item> items_;
  // Both only grow, so drain() can compare completed_ with the submitted_ it saw on entry.
  uint64_t submitted_ = 0, completed_ = 0;
  bool stop_ = false;
  bool sleeping_ = false;  // the queue thread waits for work
  uint32_t draining_ = 0;  // callers of drain() waiting
  Executor executor_;
  std::thread thread_;
};

}  // namespace swd
