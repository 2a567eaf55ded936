// Copy throughput of CopyBufferRegion against memcpy, and the fixed costs of an empty
// Dispatch and of ExecuteCommandLists on the software device.
#include <benchmark/benchmark.h>

#include <swd/d3d12.h>
#include <swd/shader.h>

#include <directx/d3dx12.h>

#include <cstring>
#include <vector>

namespace {

// Measures the software device by recording a command list once, closing it, and resubmitting the
// same list in each timed iteration, so recording stays out of the time. Bench owns the device,
// queue, list and fence, and each device benchmark builds its own. The order is fixed: record into
// the open list, Close it, execute, then signal the fence and wait. BM_Memcpy uses none of this
// and gives the plain CPU figure for the copy sizes.
struct Bench {
  ID3D12Device5* device = nullptr;
  ID3D12CommandQueue* queue = nullptr;
  ID3D12CommandAllocator* allocator = nullptr;
  ID3D12GraphicsCommandList* list = nullptr;
  ID3D12Fence* fence = nullptr;
  // Last value signalled. It must keep rising: waiting for a value the fence has already reached
  // returns at once.
  uint64_t value = 0;

  Bench() {
    D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device));
    D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    device->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue));
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
    // A new list is already open for recording, so the benchmarks record without a Reset but must
    // Close before executing.
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_PPV_ARGS(&list));
    device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence));
  }
  ~Bench() {
    list->Release();
    allocator->Release();
    fence->Release();
    queue->Release();
    device->Release();
  }
  ID3D12Resource* buffer(uint64_t size, D3D12_HEAP_TYPE type) {
    CD3DX12_HEAP_PROPERTIES props(type);
    CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(size);
    ID3D12Resource* r = nullptr;
    device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                    IID_PPV_ARGS(&r));
    return r;
  }
  void submitAndWait() {
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    queue->Signal(fence, ++value);
    // With a null event the call itself blocks until the fence reaches the value.
    fence->SetEventOnCompletion(value, nullptr);
  }
};

// Uses the GPU address as a pointer in this process, which works on the software device but not on
// a hardware one.
void touch(ID3D12Resource* r, uint64_t size) {
  // Commit every page first, so that first-touch faults are not measured.
  uint8_t* p = reinterpret_cast<uint8_t*>(r->GetGPUVirtualAddress());
  std::memset(p, 1, size);
}

void BM_CopyBufferRegion(benchmark::State& state) {
  uint64_t size = uint64_t(state.range(0));
  Bench b;
  ID3D12Resource* src = b.buffer(size, D3D12_HEAP_TYPE_DEFAULT);
  ID3D12Resource* dst = b.buffer(size, D3D12_HEAP_TYPE_DEFAULT);
  touch(src, size);
  touch(dst, size);
  // No barriers are needed: buffers in the COMMON state are promoted implicitly for copies and
  // decay back after execution, so the list can be resubmitted unchanged.
  b.list->CopyBufferRegion(dst, 0, src, 0, size);
  b.list->Close();
  for (auto _ : state) b.submitAndWait();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  src->Release();
  dst->Release();
}

void BM_Memcpy(benchmark::State& state) {
  size_t size = size_t(state.range(0));
  std::vector<uint8_t> src(size, 1), dst(size, 2);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), size);
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler treat the copied bytes as read, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void emptyKernel(swd::ComputeContext&) {}
const swd::ShaderEntry kEntries[] = {swd::computeEntry("empty", emptyKernel, 8, 8)};
const swd::ShaderLibrary kLibrary = swd::makeLibrary(kEntries);

// Per Dispatch of one empty 8x8 group, `state.range(0)` dispatches in one list.
void BM_EmptyDispatch(benchmark::State& state) {
  Bench b;
  CD3DX12_ROOT_PARAMETER param;
  // The list never sets these four constants, as the empty kernel reads none.
  param.InitAsConstants(4, 0);
  CD3DX12_ROOT_SIGNATURE_DESC rs(1, &param);
  ID3DBlob* blob = nullptr;
  D3D12SerializeRootSignature(&rs, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob, nullptr);
  ID3D12RootSignature* sig = nullptr;
  b.device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&sig));
  blob->Release();
  D3D12_COMPUTE_PIPELINE_STATE_DESC pd{};
  pd.pRootSignature = sig;
  pd.CS = swd::bytecode(kLibrary);
  ID3D12PipelineState* pso = nullptr;
  b.device->CreateComputePipelineState(&pd, IID_PPV_ARGS(&pso));
  b.list->SetComputeRootSignature(sig);
  b.list->SetPipelineState(pso);
  // With 1000, one submission and one wait are spread over 1000 items; with 1, the single item
  // bears them whole.
  for (int64_t i = 0; i < state.range(0); ++i) b.list->Dispatch(1, 1, 1);
  b.list->Close();
  for (auto _ : state) b.submitAndWait();
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  pso->Release();
  sig->Release();
}

// ExecuteCommandLists of an empty list: `state.range(0)` submissions, then one wait.
void BM_ExecuteCommandLists(benchmark::State& state) {
  Bench b;
  b.list->Close();
  ID3D12CommandList* lists[] = {b.list};
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) b.queue->ExecuteCommandLists(1, lists);
    // Queued behind the whole batch, so one wait covers every submission.
    b.queue->Signal(b.fence, ++b.value);
    b.fence->SetEventOnCompletion(b.value, nullptr);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

// Both copy benchmarks take 64 KiB, 1 MiB, 16 MiB and 256 MiB. Wall time is used because the
// calling thread's CPU time would leave out its blocked wait.
BENCHMARK(BM_CopyBufferRegion)->Arg(1 << 16)->Arg(1 << 20)->Arg(16 << 20)->Arg(256 << 20)->UseRealTime();
BENCHMARK(BM_Memcpy)->Arg(1 << 16)->Arg(1 << 20)->Arg(16 << 20)->Arg(256 << 20)->UseRealTime();
BENCHMARK(BM_EmptyDispatch)->Arg(1)->Arg(1000)->UseRealTime();
BENCHMARK(BM_ExecuteCommandLists)->Arg(1)->Arg(1000)->UseRealTime();
BENCHMARK_MAIN();
