// swdprobe: looks at the software device as a program using it would.
//   swdprobe threads   prints "workers N": the distinct workers that ran one Dispatch
//   swdprobe churn N   loads and releases a 200k-triangle bottom level and a top level N
//                      times, printing resident memory and local usage, then
//                      "leaked_bytes B" (local usage after minus before) and "rss_growth_mb M"
#include <swd/d3d12.h>
#include <swd/shader.h>

#include <directx/d3dx12.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace swd;

// Holds one COM reference and releases it at the end of its scope. A copy would take the pointer
// without AddRef and release it a second time, so pass the raw pointer instead. put() does not
// release what is already held, so use it on an empty Ref.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

// Owns the device and a single direct queue, list and fence. Members are destroyed in reverse
// order, so the device reference goes last.
struct Device {
  Ref<ID3D12Device5> device;
  Ref<ID3D12CommandQueue> queue;
  Ref<ID3D12CommandAllocator> allocator;
  Ref<ID3D12GraphicsCommandList4> list;
  Ref<ID3D12Fence> fence;
  // The last fence value signalled. It only grows, so each run waits for its own work and not for
  // an earlier signal.
  uint64_t value = 0;

  // The chain stops at the first failure, since each later call needs the objects made before it.
  // A new command list is already open for recording, which is the state that load and build
  // expect.
  bool open() {
    D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    return SUCCEEDED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()))) &&
           SUCCEEDED(device->CreateCommandQueue(&qd, IID_PPV_ARGS(queue.put()))) &&
           SUCCEEDED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                    IID_PPV_ARGS(allocator.put()))) &&
           SUCCEEDED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                                               IID_PPV_ARGS(list.put()))) &&
           SUCCEEDED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put())));
  }
  // Submits what has been recorded, waits for it and reopens the list. Callers may therefore read
  // results or release resources as soon as it returns.
  void run() {
    list->Close();
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    queue->Signal(fence, ++value);
    // With a null event the call itself blocks until the fence reaches the value. The allocator
    // must not be reset before that, because the commands it stores may still be executing.
    fence->SetEventOnCompletion(value, nullptr);
    allocator->Reset();
    list->Reset(allocator, nullptr);
  }
  // Returns a reference the caller must release, or null on failure. Default-heap buffers allow
  // unordered access because acceleration structures and scratch memory need it; upload and
  // readback heaps do not permit that flag.
  ID3D12Resource* buffer(uint64_t size, D3D12_HEAP_TYPE type, D3D12_RESOURCE_STATES state) {
    CD3DX12_HEAP_PROPERTIES props(type);
    CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(
        size, type == D3D12_HEAP_TYPE_DEFAULT ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS
                                              : D3D12_RESOURCE_FLAG_NONE);
    ID3D12Resource* r = nullptr;
    if (FAILED(device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                               IID_PPV_ARGS(&r))))
      return nullptr;
    return r;
  }
  // A device-local buffer holding `bytes`, loaded through an upload buffer.
  ID3D12Resource* load(const void* data, uint64_t bytes) {
    Ref<ID3D12Resource> staging;
    staging.p = buffer(bytes, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
    void* p = nullptr;
    staging->Map(0, nullptr, &p);
    std::memcpy(p, data, bytes);
    ID3D12Resource* r = buffer(bytes, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COPY_DEST);
    list->CopyBufferRegion(r, 0, staging, 0, bytes);
    // The copy must finish before staging goes out of scope, as a recorded command does not keep
    // its resources alive.
    run();
    return r;
  }
  // Asks the device for the needed sizes, then builds into a new buffer, which the caller owns.
  // The scratch buffer is needed only during the build and is released on return, after run has
  // waited.
  ID3D12Resource* build(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in) {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
    device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &info);
    ID3D12Resource* dst = buffer(info.ResultDataMaxSizeInBytes, D3D12_HEAP_TYPE_DEFAULT,
                                 D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);
    Ref<ID3D12Resource> scratch;
    scratch.p =
        buffer(info.ScratchDataSizeInBytes, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC b{};
    b.DestAccelerationStructureData = dst->GetGPUVirtualAddress();
    b.Inputs = in;
    b.ScratchAccelerationStructureData = scratch->GetGPUVirtualAddress();
    list->BuildRaytracingAccelerationStructure(&b, 0, nullptr);
    run();
    return dst;
  }
};

// The info starts zeroed, so a failure at any step of the factory and adapter chain reports 0.
uint64_t localUsage() {
  Ref<IDXGIFactory4> factory;
  Ref<IDXGIAdapter1> adapter;
  Ref<IDXGIAdapter3> adapter3;
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  if (SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(factory.put()))) &&
      SUCCEEDED(factory->EnumAdapters1(0, adapter.put())) &&
      SUCCEEDED(adapter->QueryInterface(IID_PPV_ARGS(adapter3.put()))))
    adapter3->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info);
  return info.CurrentUsage;
}

// The second field of statm is the resident size in pages. With 4096-byte pages, 25600 of them
// make 100 MB. If the file can't be read the result is 0.
double residentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Marks its worker in a bit set; enough work per group that every worker takes some.
void markWorker(ComputeContext& c) {
  auto seen = c.uav<RWStructuredBuffer<uint32_t>>(0);
  float x = float(c.dispatchThreadID.x);
  for (int i = 0; i < 20000; ++i) x = std::sqrt(x + 1.0f);
  // Worker 37 sets bit 5 of word 1. The or must be atomic because workers share words. A square
  // root is never below zero, so the last term adds no bit, but it uses x and so keeps the loop
  // from being dropped as dead work.
  InterlockedOr(seen[c.worker / 32], (1u << (c.worker % 32)) | (x < 0 ? 1u : 0u));
}

const ShaderEntry kEntries[] = {computeEntry("markWorker", markWorker, 1)};
const ShaderLibrary kMarkWorker = makeLibrary(kEntries);

int threads() {
  Device d;
  if (!d.open()) return 1;
  // 64 words of 32 bits leave room for worker indices 0 to 2047.
  constexpr uint32_t kWords = 64;
  CD3DX12_ROOT_PARAMETER param;
  param.InitAsUnorderedAccessView(0);
  CD3DX12_ROOT_SIGNATURE_DESC rs(1, &param);
  Ref<ID3DBlob> blob;
  Ref<ID3D12RootSignature> sig;
  Ref<ID3D12PipelineState> pso;
  if (FAILED(D3D12SerializeRootSignature(&rs, D3D_ROOT_SIGNATURE_VERSION_1_0, blob.put(), nullptr)) ||
      FAILED(d.device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                           IID_PPV_ARGS(sig.put()))))
    return 1;
  D3D12_COMPUTE_PIPELINE_STATE_DESC pd{};
  pd.pRootSignature = sig;
  pd.CS = bytecode(kMarkWorker);
  if (FAILED(d.device->CreateComputePipelineState(&pd, IID_PPV_ARGS(pso.put())))) return 1;
  Ref<ID3D12Resource> seen, readback;
  seen.p = d.buffer(kWords * 4, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  // The shader's buffer is in the default heap, which the CPU can't map, so the words are copied
  // into this readback buffer.
  readback.p = d.buffer(kWords * 4, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
  d.list->SetComputeRootSignature(sig);
  d.list->SetPipelineState(pso);
  d.list->SetComputeRootUnorderedAccessView(0, seen->GetGPUVirtualAddress());
  d.list->Dispatch(8192, 1, 1);
  d.list->CopyBufferRegion(readback, 0, seen, 0, kWords * 4);
  d.run();
  uint32_t* words = nullptr;
  // Mapped only after run, which has waited for both the dispatch and the copy.
  readback->Map(0, nullptr, reinterpret_cast<void**>(&words));
  uint32_t workers = 0;
  // Each worker has one bit however many groups it ran, so the set bits add up to the distinct
  // workers.
  for (uint32_t i = 0; i < kWords; ++i) workers += uint32_t(__builtin_popcount(words[i]));
  std::printf("workers %u\n", workers);
  return 0;
}

// Measures once before the loop, then while each round's resources are alive and again after their
// release. Steady figures on the released lines mean that memory comes back.
int churn(int times) {
  Device d;
  if (!d.open()) return 1;
  // A height field of 200,000 triangles.
  constexpr uint32_t kW = 500, kH = 200;
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  for (uint32_t y = 0; y <= kH; ++y)
    for (uint32_t x = 0; x <= kW; ++x)
      vertices.insert(vertices.end(), {float(x), float(y), 0.3f * std::sin(0.1f * float(x + y))});
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      // The four corners of a cell, with kW + 1 vertices to a row. The first cell has a = 0, b =
      // 1, c = 501 and e = 502, giving triangles (0, 501, 1) and (1, 501, 502). In all, 500 x 200
      // cells x 2 make the 200,000.
      uint32_t a = y * (kW + 1) + x, b = a + 1, c = a + kW + 1, e = c + 1;
      indices.insert(indices.end(), {a, c, b, b, c, e});
    }
  // Taken after the device is open and the mesh arrays are filled, so neither counts as growth.
  uint64_t localBefore = localUsage();
  double rssBefore = residentMb();
  std::printf("before rss_mb %.1f local_mb %.3f\n", rssBefore, double(localBefore) / 1048576.0);
  for (int i = 0; i < times; ++i) {
    {
      // The inner block ends the life of these references before the released line is printed.
      // They go in reverse order, the top level first and the vertex buffer last.
      Ref<ID3D12Resource> vb, ib, blas, instances, tlas;
      vb.p = d.load(vertices.data(), vertices.size() * 4);
      ib.p = d.load(indices.data(), indices.size() * 4);
      D3D12_RAYTRACING_GEOMETRY_DESC g{};
      g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
      g.Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
      g.Triangles.IndexFormat = DXGI_FORMAT_R32_UINT;
      g.Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
      g.Triangles.IndexCount = uint32_t(indices.size());
      g.Triangles.VertexCount = uint32_t(vertices.size() / 3);
      g.Triangles.IndexBuffer = ib->GetGPUVirtualAddress();
      // The stride of 12 bytes is three packed floats.
      g.Triangles.VertexBuffer = {vb->GetGPUVirtualAddress(), 12};
      D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS bottom{};
      bottom.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
      bottom.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
      bottom.NumDescs = 1;
      bottom.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
      bottom.pGeometryDescs = &g;
      blas.p = d.build(bottom);
      D3D12_RAYTRACING_INSTANCE_DESC inst[2] = {};
      for (int k = 0; k < 2; ++k) {
        // The transform is a 3x4 matrix by rows, zeroed beforehand: ones on the diagonal, and the
        // x offset in the fourth column of the first row.
        inst[k].Transform[0][0] = inst[k].Transform[1][1] = inst[k].Transform[2][2] = 1;
        // The second instance is moved by 600, more than the field's width of 500, so the two do
        // not overlap.
        inst[k].Transform[0][3] = float(k * 600);
        inst[k].InstanceMask = 0xFF;
        // Instances refer to the bottom level by address, so it must be built already and stay
        // alive while the top level is in use.
        inst[k].AccelerationStructure = blas->GetGPUVirtualAddress();
      }
      instances.p = d.load(inst, sizeof inst);
      D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS top{};
      top.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
      top.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
      top.NumDescs = 2;
      top.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
      top.InstanceDescs = instances->GetGPUVirtualAddress();
      tlas.p = d.build(top);
      std::printf("loaded %d rss_mb %.1f local_mb %.3f\n", i + 1, residentMb(),
                  double(localUsage()) / 1048576.0);
    }
    std::printf("released %d rss_mb %.1f local_mb %.3f\n", i + 1, residentMb(),
                double(localUsage()) / 1048576.0);
  }
  // The subtraction is unsigned and wraps when usage has fallen; the signed cast turns that back
  // into a negative number, so 100 after 150 prints -50.
  std::printf("leaked_bytes %lld\n", static_cast<long long>(localUsage() - localBefore));
  std::printf("rss_growth_mb %.1f\n", residentMb() - rssBefore);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: swdprobe threads | swdprobe churn N\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "threads" && argc == 2) return threads();
  if (command == "churn" && argc == 3) {
    char* end = nullptr;
    long n = std::strtol(argv[2], &end, 10);
    // Trailing characters such as in "3x" leave *end non-zero. An empty argument parses as 0 and
    // fails the lower bound, and a number too large for long is clamped by strtol and fails the
    // upper one. The cast to int below relies on this range.
    if (!end || *end || n < 1 || n > 100000) return usage();
    return churn(int(n));
  }
  return usage();
}
