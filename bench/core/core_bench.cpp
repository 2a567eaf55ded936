// Allocate and drop of a placed buffer from the default memory manager against a direct
// CreateCommittedResource and Release of the same size; executeAndSignal plus waitForGpu
// of an empty list against the raw Close, ExecuteCommandLists, Signal, fence wait and
// Reset that it stands for (the wait once through an event, once blocking).
#include <benchmark/benchmark.h>

#include <swd/d3d12.h>

#include <directx/d3dx12.h>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/windows_layer.h"

namespace {

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size = 64 << 10; size < 32 << 20; size *= 4) b->Arg(size);
  b->Arg(32 << 20);
}

void BM_PlacedAllocateDrop(benchmark::State& state) {
  zedx::SoftwareDevices devices;
  zedx::GpuMemoryManager& memory = devices[0].defaultMemory;
  const uint64_t size = uint64_t(state.range(0));
  for (auto _ : state) {
    zedx::GpuAllocationHandle a =
        memory.allocate(zedx::kTierFrame, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON);
    benchmark::DoNotOptimize(a.get());
    if (!a) state.SkipWithError("no memory");
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_CommittedCreateRelease(benchmark::State& state) {
  zedx::SoftwareDevices devices;
  ID3D12Device5* device = devices[0].d3dDevice.get();
  CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
  CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(uint64_t(state.range(0)));
  for (auto _ : state) {
    ID3D12Resource* buffer = nullptr;
    if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                               D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&buffer))))
      state.SkipWithError("no memory");
    benchmark::DoNotOptimize(buffer);
    if (buffer) buffer->Release();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ExecuteAndSignalWait(benchmark::State& state) {
  zedx::SoftwareDevices devices;
  zedx::CommandWrapper& direct = *devices[0].cmdWrapper;
  for (auto _ : state) {
    benchmark::DoNotOptimize(direct.executeAndSignal());
    direct.waitForGpu();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// The raw calls on the wrapper's queue. With an event, the fence signals a Windows-layer
// event as the wrapper's does; without one, SetEventOnCompletion blocks in the device.
void rawSubmitWait(benchmark::State& state, bool withEvent) {
  zedx::SoftwareDevices devices;
  ID3D12Device5* device = devices[0].d3dDevice.get();
  ID3D12CommandQueue* queue = devices[0].cmdWrapper->getQueue();
  ID3D12CommandAllocator* allocator = nullptr;
  ID3D12GraphicsCommandList* list = nullptr;
  ID3D12Fence* fence = nullptr;
  device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
  device->CreateCommandList(1, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_PPV_ARGS(&list));
  device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence));
  win::HANDLE event = withEvent ? win::CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
  uint64_t value = 0;
  for (auto _ : state) {
    list->Close();
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    queue->Signal(fence, ++value);
    if (fence->GetCompletedValue() < value) {
      fence->SetEventOnCompletion(value, event);
      if (event) win::WaitForSingleObject(event, win::INFINITE);
    }
    list->Reset(allocator, nullptr);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  if (event) win::CloseHandle(event);
  list->Release();
  allocator->Release();
  fence->Release();
}

void BM_RawSubmitWaitEvent(benchmark::State& state) {
  rawSubmitWait(state, true);
}
void BM_RawSubmitWaitBlocking(benchmark::State& state) {
  rawSubmitWait(state, false);
}

BENCHMARK(BM_PlacedAllocateDrop)->Apply(sizes);
BENCHMARK(BM_CommittedCreateRelease)->Apply(sizes);
BENCHMARK(BM_ExecuteAndSignalWait)->UseRealTime();
BENCHMARK(BM_RawSubmitWaitEvent)->UseRealTime();
BENCHMARK(BM_RawSubmitWaitBlocking)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
