// Device memory counts against the adapter's budget: usage follows creations and
// releases, and an allocation over the budget is refused.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_device.h"

namespace swd::test {
namespace {

const int kBudget = setenv("SWD_VIDEO_MEMORY_MB", "64", 1);

DXGI_QUERY_VIDEO_MEMORY_INFO localInfo(IDXGIAdapter3* adapter) {
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  EXPECT_EQ(S_OK, adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info));
  return info;
}

TEST(Memory, UsageFollowsAllocationsAndTheBudgetRefusesMore) {
  ASSERT_EQ(0, kBudget);
  Ref<IDXGIFactory4> factory;
  ASSERT_EQ(S_OK, CreateDXGIFactory2(0, IID_PPV_ARGS(factory.put())));
  Ref<IDXGIAdapter1> a1;
  ASSERT_EQ(S_OK, factory->EnumAdapters1(0, a1.put()));
  DXGI_ADAPTER_DESC1 desc;
  ASSERT_EQ(S_OK, a1->GetDesc1(&desc));
  EXPECT_EQ(0x10DEu, desc.VendorId);
  EXPECT_NE(nullptr, wcsstr(desc.Description, L"Software"));
  EXPECT_EQ(64ull << 20, desc.DedicatedVideoMemory);
  Ref<IDXGIAdapter3> adapter;
  ASSERT_EQ(S_OK, factory->EnumAdapterByLuid(desc.AdapterLuid, IID_PPV_ARGS(adapter.put())));

  TestDevice t(adapter);
  uint64_t before = localInfo(adapter).CurrentUsage;
  EXPECT_EQ(64ull << 20, localInfo(adapter).Budget);

  Ref<ID3D12Resource> big;
  big.p = t.buffer(40 << 20, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  EXPECT_EQ(before + (40 << 20), localInfo(adapter).CurrentUsage);

  // Upload memory is the other segment and does not count here.
  Ref<ID3D12Resource> upload;
  upload.p = t.buffer(30 << 20, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  EXPECT_EQ(before + (40 << 20), localInfo(adapter).CurrentUsage);

  CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_DEFAULT);
  D3D12_RESOURCE_DESC over = CD3DX12_RESOURCE_DESC::Buffer(30 << 20);
  ID3D12Resource* refused = nullptr;
  EXPECT_EQ(E_OUTOFMEMORY,
            t.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &over,
                                              D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&refused)));
  EXPECT_EQ(nullptr, refused);
  D3D12_HEAP_DESC hd{30 << 20, props, 0, D3D12_HEAP_FLAG_NONE};
  ID3D12Heap* heap = nullptr;
  EXPECT_EQ(E_OUTOFMEMORY, t.device->CreateHeap(&hd, IID_PPV_ARGS(&heap)));
  EXPECT_EQ(before + (40 << 20), localInfo(adapter).CurrentUsage);

  big.reset();
  EXPECT_EQ(before, localInfo(adapter).CurrentUsage);
  EXPECT_EQ(S_OK,
            t.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &over,
                                              D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&refused)));
  refused->Release();
}

TEST(Memory, PlacedResourcesAliasTheirHeap) {
  TestDevice t;
  CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_UPLOAD);
  D3D12_HEAP_DESC hd{1 << 20, props, 0, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS};
  Ref<ID3D12Heap> heap;
  ASSERT_EQ(S_OK, t.device->CreateHeap(&hd, IID_PPV_ARGS(heap.put())));
  D3D12_RESOURCE_DESC bd = CD3DX12_RESOURCE_DESC::Buffer(65536);
  Ref<ID3D12Resource> a, b;
  ASSERT_EQ(S_OK, t.device->CreatePlacedResource(heap, 65536, &bd, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                 IID_PPV_ARGS(a.put())));
  ASSERT_EQ(S_OK, t.device->CreatePlacedResource(heap, 65536, &bd, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                 IID_PPV_ARGS(b.put())));
  EXPECT_EQ(a->GetGPUVirtualAddress(), b->GetGPUVirtualAddress());
  ID3D12Resource* outside = nullptr;
  EXPECT_EQ(E_INVALIDARG,
            t.device->CreatePlacedResource(heap, 1 << 20, &bd, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                           IID_PPV_ARGS(&outside)));
  // The memory outlives the heap interface while resources are placed in it.
  heap.reset();
  uint8_t* p;
  ASSERT_EQ(S_OK, a->Map(0, nullptr, reinterpret_cast<void**>(&p)));
  p[10] = 42;
  uint8_t* q;
  ASSERT_EQ(S_OK, b->Map(0, nullptr, reinterpret_cast<void**>(&q)));
  EXPECT_EQ(42, q[10]);
}

TEST(Memory, AllocationInfoAndMapRules) {
  TestDevice t;
  D3D12_RESOURCE_DESC td = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32_FLOAT, 100, 100);
  D3D12_RESOURCE_ALLOCATION_INFO info = t.device->GetResourceAllocationInfo(0, 1, &td);
  EXPECT_EQ(65536u, info.Alignment);
  EXPECT_EQ(0u, info.SizeInBytes % 65536);
  EXPECT_GE(info.SizeInBytes, 100u * 512);
  Ref<ID3D12Resource> gpuOnly;
  gpuOnly.p = t.buffer(256, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  void* p = nullptr;
  EXPECT_EQ(E_INVALIDARG, gpuOnly->Map(0, nullptr, &p));
  D3D12_RESOURCE_DESC bad = CD3DX12_RESOURCE_DESC::Buffer(0);
  EXPECT_EQ(UINT64_MAX, t.device->GetResourceAllocationInfo(0, 1, &bad).SizeInBytes);
}

}  // namespace
}  // namespace swd::test
