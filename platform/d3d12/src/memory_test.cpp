// Device memory counts against the adapter's budget: usage follows creations and
// releases, and an allocation over the budget is refused. Released memory is kept for a
// creation of the same size and comes back zeroed unless the creation asks otherwise.
#include <gtest/gtest.h>

#include <swd/swd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory.h"
#include "test_device.h"

namespace swd::test {
namespace {

// Exercises device memory through the public Direct3D and DXGI calls, reading usage from the
// adapter and the kept byte count from Memory itself. The environment is set by a static
// initializer, so the 64 MB budget is in place before the tests create a device; the result, 0 on
// success, is checked in the first one. Kept memory belongs to the process, not to a device, so
// blocks released in one test can still be there in the next. Tests therefore compare with a
// baseline or a lower bound, or trim first when they need an exact count, and the one that changes
// the limit puts the default back.
const int kBudget = setenv("SWD_VIDEO_MEMORY_MB", "64", 1);

// Asks for node 0 and the local segment. A failed query is recorded as a test failure and gives
// zeros; an ASSERT could not be used here, since it needs a function returning void.
DXGI_QUERY_VIDEO_MEMORY_INFO localInfo(IDXGIAdapter3* adapter) {
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  EXPECT_EQ(S_OK, adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info));
  return info;
}

// Walks one adapter through its 64 MB: 40 MB fits, a further 30 MB would make 70 and is refused,
// and the same 30 MB fits once the first block is gone.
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
  // The query for usage needs IDXGIAdapter3, so the same adapter is looked up again by its LUID.
  ASSERT_EQ(S_OK, factory->EnumAdapterByLuid(desc.AdapterLuid, IID_PPV_ARGS(adapter.put())));

  TestDevice t(adapter);
  // Taken after the device exists, so anything set up with it is part of the baseline and not of
  // the differences below.
  uint64_t before = localInfo(adapter).CurrentUsage;
  EXPECT_EQ(64ull << 20, localInfo(adapter).Budget);

  Ref<ID3D12Resource> big;
  big.p = t.buffer(40 << 20, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  EXPECT_EQ(before + (40 << 20), localInfo(adapter).CurrentUsage);

  // Upload memory is the other segment and does not count here.
  Ref<ID3D12Resource> upload;
  // In one shared segment 40 + 30 = 70 MB would pass the budget; in the upload segment the 30 MB
  // leaves the local figure as it was.
  upload.p = t.buffer(30 << 20, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  EXPECT_EQ(before + (40 << 20), localInfo(adapter).CurrentUsage);

  CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_DEFAULT);
  D3D12_RESOURCE_DESC over = CD3DX12_RESOURCE_DESC::Buffer(30 << 20);
  ID3D12Resource* refused = nullptr;
  // The local segment already holds 40 MB, so 30 MB more does not fit in 64. The output pointer
  // must stay null on refusal.
  EXPECT_EQ(E_OUTOFMEMORY,
            t.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &over,
                                              D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&refused)));
  EXPECT_EQ(nullptr, refused);
  // An explicit heap of the same size must meet the same budget check as a committed resource.
  // Alignment 0 asks for the default.
  D3D12_HEAP_DESC hd{30 << 20, props, 0, D3D12_HEAP_FLAG_NONE};
  ID3D12Heap* heap = nullptr;
  EXPECT_EQ(E_OUTOFMEMORY, t.device->CreateHeap(&hd, IID_PPV_ARGS(&heap)));
  // Neither refusal may leave its 30 MB charged.
  EXPECT_EQ(before + (40 << 20), localInfo(adapter).CurrentUsage);

  // Usage must fall as soon as the last reference goes, whether or not the block is then kept for
  // reuse.
  big.reset();
  EXPECT_EQ(before, localInfo(adapter).CurrentUsage);
  // The very request that was refused above now succeeds, which shows that the released 40 MB is
  // available again.
  EXPECT_EQ(S_OK,
            t.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &over,
                                              D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&refused)));
  refused->Release();
}

// Two buffers at the same offset of one heap must be two views of the same bytes, and each must
// keep those bytes alive by itself.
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
  // Both sit at offset 65536 of the same heap, so their addresses are equal.
  EXPECT_EQ(a->GetGPUVirtualAddress(), b->GetGPUVirtualAddress());
  ID3D12Resource* outside = nullptr;
  // The heap is 1 MB, so an offset of 1 MB is exactly its end and even the first byte of the 64 KB
  // buffer would lie outside.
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
  // Written through one mapping and read through the other, after the heap interface was let go.
  EXPECT_EQ(42, q[10]);
}

TEST(Memory, AllocationInfoAndMapRules) {
  TestDevice t;
  D3D12_RESOURCE_DESC td = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32_FLOAT, 100, 100);
  D3D12_RESOURCE_ALLOCATION_INFO info = t.device->GetResourceAllocationInfo(0, 1, &td);
  EXPECT_EQ(65536u, info.Alignment);
  EXPECT_EQ(0u, info.SizeInBytes % 65536);
  // A row of 100 four-byte texels is 400 bytes, or 512 at a 256-byte pitch; 100 rows take 51,200
  // bytes, which the 64 KB granularity raises to at least 65,536.
  EXPECT_GE(info.SizeInBytes, 100u * 512);
  Ref<ID3D12Resource> gpuOnly;
  gpuOnly.p = t.buffer(256, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  void* p = nullptr;
  // Memory in a default heap is not open to the CPU, so mapping it is refused.
  EXPECT_EQ(E_INVALIDARG, gpuOnly->Map(0, nullptr, &p));
  D3D12_RESOURCE_DESC bad = CD3DX12_RESOURCE_DESC::Buffer(0);
  // A buffer of width 0 is not a valid description; a size of UINT64_MAX is how Direct3D 12
  // reports that.
  EXPECT_EQ(UINT64_MAX, t.device->GetResourceAllocationInfo(0, 1, &bad).SizeInBytes);
}

// An upload buffer (the CPU can look at it), mapped.
uint8_t* uploadBuffer(TestDevice& t, uint64_t size, D3D12_HEAP_FLAGS flags, Ref<ID3D12Resource>& out) {
  CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_UPLOAD);
  D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(size);
  uint8_t* bytes = nullptr;
  EXPECT_EQ(S_OK, t.device->CreateCommittedResource(&props, flags, &desc, D3D12_RESOURCE_STATE_GENERIC_READ,
                                                    nullptr, IID_PPV_ARGS(out.put())));
  if (out) {
    EXPECT_EQ(S_OK, out->Map(0, nullptr, reinterpret_cast<void**>(&bytes)));
  }
  // Still null when the creation failed, so callers check it before they touch the bytes.
  return bytes;
}

bool allZero(const uint8_t* p, uint64_t size) {
  for (uint64_t i = 0; i < size; ++i)
    if (p[i]) return false;
  return true;
}

// Dirties a block, releases it, takes it back by asking for the same size and looks for any byte
// left over. The sizes and the sparse writes vary how much of the block was touched, and the two
// rounds run the same cases before and after the device has executed work.
TEST(Memory, ReusedMemoryComesBackZeroedWhereverTheLastUserTouchedIt) {
  TestDevice t;
  struct Case {
    uint64_t size;
    bool whole;  // else only the first, a middle and the last page were written
  } cases[] = {{256 << 10, true}, {3 << 20, false}, {9 << 20, true}, {9 << 20, false}, {12 << 20, true}};
  // Large blocks are cleared over the device's workers once they run: a copy starts them.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      Ref<ID3D12Resource> from, to;
      from.p = t.buffer(256, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
      to.p = t.buffer(256, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COPY_DEST);
      t.list->CopyBufferRegion(to, 0, from, 0, 256);
      t.run();
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.size << (c.whole ? " whole" : " sparse") << " round " << round);
      Ref<ID3D12Resource> first, again;
      uint8_t* bytes = uploadBuffer(t, c.size, D3D12_HEAP_FLAG_NONE, first);
      ASSERT_TRUE(bytes);
      if (c.whole) {
        std::memset(bytes, 0x5A, c.size);
      } else {
        // For 3 MB these are offsets 0, 1572871 and 3145727; all the pages between them stay
        // untouched by this user.
        bytes[0] = bytes[c.size / 2 + 7] = bytes[c.size - 1] = 0x5A;
      }
      const uint64_t address = first->GetGPUVirtualAddress();
      first.reset();
      // A lower bound, because blocks of other sizes from earlier cases may be kept as well.
      EXPECT_GE(Memory::keptBytes(), c.size);
      bytes = uploadBuffer(t, c.size, D3D12_HEAP_FLAG_NONE, again);
      ASSERT_TRUE(bytes);
      // The equal address proves that the dirty block itself came back. New pages from the system
      // would be zero anyway and the check below would show nothing.
      EXPECT_EQ(address, again->GetGPUVirtualAddress());
      EXPECT_TRUE(allZero(bytes, c.size));
    }
  }
  // Textures and heaps take the same memory.
  Ref<ID3D12Resource> texture;
  texture.p = t.texture(DXGI_FORMAT_R32_FLOAT, 300, 200);
  std::vector<float> ones(300 * 200, 1.0f);
  ASSERT_EQ(S_OK, texture->WriteToSubresource(0, nullptr, ones.data(), 300 * 4, 0));
  texture.reset();
  texture.p = t.texture(DXGI_FORMAT_R32_FLOAT, 300, 200);
  // Filled with 2.0 so that a read that copies nothing cannot pass for zeroed memory.
  std::vector<float> back(300 * 200, 2.0f);
  ASSERT_EQ(S_OK, texture->ReadFromSubresource(back.data(), 300 * 4, 0, 0, nullptr));
  EXPECT_TRUE(allZero(reinterpret_cast<const uint8_t*>(back.data()), back.size() * 4));
}

// Fills a block with 0xAB, then takes it back with and without the flag, first as a committed
// buffer and then through heaps.
TEST(Memory, NotZeroedCreationsSkipTheClearing) {
  TestDevice t;
  constexpr uint64_t kSize = 1 << 20;
  Ref<ID3D12Resource> first, raw;
  uint8_t* bytes = uploadBuffer(t, kSize, D3D12_HEAP_FLAG_NONE, first);
  ASSERT_TRUE(bytes);
  std::memset(bytes, 0xAB, kSize);
  const uint64_t address = first->GetGPUVirtualAddress();
  first.reset();
  bytes = uploadBuffer(t, kSize, D3D12_HEAP_FLAG_CREATE_NOT_ZEROED, raw);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(address, raw->GetGPUVirtualAddress());
  EXPECT_EQ(0xAB, bytes[0]);
  EXPECT_EQ(0xAB, bytes[kSize - 1]);
  // Gives the block, still full of 0xAB, back for the first heap below to pick up.
  raw.reset();

  // A heap asks through its own flags; the resources placed in it see what it holds.
  CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_UPLOAD);
  D3D12_RESOURCE_DESC bd = CD3DX12_RESOURCE_DESC::Buffer(kSize);
  // The order matters: the first pass must find zeros where 0xAB was, and the second must find the
  // 0xAB that the first wrote at its end. Each pass releases its heap and buffer before the next
  // begins.
  for (D3D12_HEAP_FLAGS flags : {D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS,
                                 D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS | D3D12_HEAP_FLAG_CREATE_NOT_ZEROED}) {
    D3D12_HEAP_DESC hd{kSize, props, 0, flags};
    Ref<ID3D12Heap> heap;
    ASSERT_EQ(S_OK, t.device->CreateHeap(&hd, IID_PPV_ARGS(heap.put())));
    Ref<ID3D12Resource> placed;
    ASSERT_EQ(S_OK, t.device->CreatePlacedResource(heap, 0, &bd, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                   IID_PPV_ARGS(placed.put())));
    uint8_t* p = nullptr;
    ASSERT_EQ(S_OK, placed->Map(0, nullptr, reinterpret_cast<void**>(&p)));
    EXPECT_EQ(address, placed->GetGPUVirtualAddress());
    EXPECT_EQ((flags & D3D12_HEAP_FLAG_CREATE_NOT_ZEROED) ? 0xAB : 0, p[kSize / 3]);
    // Leaves a pattern for the next pass; without it the not-zeroed heap would find the zeros of
    // the pass before.
    std::memset(p, 0xAB, kSize);
  }
}

// Under a limit of 8 MB a block may be kept up to 2 MB, so the 1 MB buffers qualify and the 3 MB
// one does not.
TEST(Memory, KeptMemoryIsBoundedAndLeavesTheBudget) {
  TestDevice t;
  Ref<IDXGIAdapter3> adapter;
  {
    Ref<IDXGIFactory4> factory;
    ASSERT_EQ(S_OK, CreateDXGIFactory2(0, IID_PPV_ARGS(factory.put())));
    LUID luid = t.device->GetAdapterLuid();
    ASSERT_EQ(S_OK, factory->EnumAdapterByLuid(luid, IID_PPV_ARGS(adapter.put())));
  }
  Memory::setKeptLimit(8 << 20);
  EXPECT_LE(Memory::keptBytes(), 8u << 20);
  const uint64_t before = localInfo(adapter).CurrentUsage;
  // All six are alive together, so they are six separate blocks and their release offers 6 MB to
  // be kept.
  ID3D12Resource* buffers[6];
  for (ID3D12Resource*& b : buffers)
    b = t.buffer(1 << 20, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  // Over a quarter of the limit: given back at once.
  Ref<ID3D12Resource> large;
  large.p = t.buffer(3 << 20, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  // Six buffers of 1 MB and one of 3 MB make 9 MB.
  EXPECT_EQ(before + (9u << 20), localInfo(adapter).CurrentUsage);
  const uint64_t keptBefore = Memory::keptBytes();
  large.reset();
  EXPECT_EQ(keptBefore, Memory::keptBytes());
  for (ID3D12Resource* b : buffers) b->Release();
  // Kept memory is no longer the adapter's.
  EXPECT_EQ(before, localInfo(adapter).CurrentUsage);
  EXPECT_LE(Memory::keptBytes(), 8u << 20);
  // The six released blocks fit under the limit together, so at least their 6 MB must be there.
  EXPECT_GE(Memory::keptBytes(), 6u << 20);
  Memory::setKeptLimit(0);
  EXPECT_EQ(0u, Memory::keptBytes());
  Ref<ID3D12Resource> fresh;
  fresh.p = t.buffer(1 << 20, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  fresh.reset();
  EXPECT_EQ(0u, Memory::keptBytes());
  // The limit is shared by the whole process; left at 0 it would stop later tests from seeing any
  // reuse.
  Memory::setKeptLimit(Memory::kDefaultKeptLimit);
}

TEST(Memory, TrimmingGivesBackEverythingKept) {
  TestDevice t;
  std::vector<ID3D12Resource*> buffers;
  for (int i = 0; i < 4; ++i)
    buffers.push_back(t.buffer(1 << 20, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON));
  for (ID3D12Resource* b : buffers) b->Release();
  ASSERT_GE(Memory::keptBytes(), 4u << 20);
  swdTrimMemory();
  EXPECT_EQ(0u, Memory::keptBytes());
  Ref<ID3D12Resource> again;
  again.p = t.buffer(1 << 20, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  again.reset();
  // An exact count is possible here because the trim emptied everything and a single 1 MB block
  // was released since.
  EXPECT_EQ(1u << 20, Memory::keptBytes()) << "what is released later is kept again";
  swdTrimMemory();
}

// SWD_KEPT_MB bounds what is kept; it is read once, so each case runs in a process of its own.
TEST(MemoryDeathTest, TheKeptBoundComesFromTheSetting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, its memory not yet kept
  struct Case {
    const char* setting;
    int buffers;
    uint64_t kept;
  };
  const Case cases[] = {
      {"0", 3, 0},            // keeps nothing
      {"4", 6, 4u << 20},     // bounded; a block of a quarter of the bound is kept
      {"2", 2, 0},            // a block over a quarter of the bound is not
      {"many", 3, 3u << 20},  // not a number: the default
  };
  for (const Case& c : cases) {
    // The body runs in a child process, so the setting does not reach the parent, and the exit
    // code carries the verdict back. With "4" a quarter of the bound is exactly 1 MB, so blocks
    // qualify and four of the six stay; with "2" a quarter is 512 KB and none does. The inner
    // scope ends before std::exit, which would not run the destructors of locals.
    EXPECT_EXIT(
        {
          setenv("SWD_KEPT_MB", c.setting, 1);
          uint64_t kept = 0;
          {
            TestDevice t;
            std::vector<ID3D12Resource*> buffers;
            for (int i = 0; i < c.buffers; ++i)
              buffers.push_back(t.buffer(1 << 20, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON));
            for (ID3D12Resource* b : buffers) b->Release();
            kept = Memory::keptBytes();
          }
          std::fprintf(stderr, "kept %llu\n", static_cast<unsigned long long>(kept));
          std::exit(kept == c.kept ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << "SWD_KEPT_MB=" << c.setting;
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Kept memory is nobody's: a use after release is still reported.
TEST(MemoryDeathTest, AUseOfReleasedMemoryIsReportedWhileItIsKept) {
  TestDevice t;
  Ref<ID3D12Resource> buffer;
  uint8_t* bytes = uploadBuffer(t, 1 << 20, D3D12_HEAP_FLAG_NONE, buffer);
  ASSERT_TRUE(bytes);
  buffer.reset();
  // Volatile makes the compiler keep a store whose result is not read.
  volatile uint8_t* stale = bytes;
  // The write happens in a child process, which the sanitizer's report ends while this one goes
  // on.
  EXPECT_DEATH(stale[100] = 1, "use-after-poison");
}
#endif

}  // namespace
}  // namespace swd::test
