/*
 * Checks the manager's placement, merging, pooling and failure paths through Memory, which builds
 * a Device around a real or fault-injecting D3D12 device. The table-driven test gives each case a
 * new Memory, so heap indices and offsets can be predicted from the order of the requests. The
 * failure tests wrap the real device in a FaultyDevice, switch single calls to an error and
 * compare the captured log and the heap state afterwards. Two smaller tests cover handle counting
 * and the order of device nodes. The last test runs seeded random sequences and compares every
 * heap with a page map rebuilt from the live handles.
 */
#include "renderer/gpu/gpu_memory_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/faulty_device.h"

namespace zedx {
namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * 1024;

// EXPECT is used because gtest's ASSERT macros need a function that returns void.
ComRef<ID3D12Device5> newDevice() {
  ComRef<ID3D12Device5> device;
  EXPECT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())));
  return device;
}

// A device record without an adapter (no budget queries) and without wrappers.
struct Memory {
  // Declared before device, so it is constructed first, when device's constructor needs the
  // pointer, and destroyed last.
  ComRef<ID3D12Device5> d3d;
  Device device;
  GpuMemoryManager& manager = device.defaultMemory;

  // Null makes a new device. A caller that passes its own keeps its reference and can go on
  // switching failures while Memory runs.
  explicit Memory(ID3D12Device5* d3dDevice = nullptr)
      : d3d(d3dDevice ? ComRef<ID3D12Device5>::retain(d3dDevice) : newDevice()),
        device(d3d.get(), 1, nullptr, nullptr, nullptr, ZUtils::RefString("test")) {}

  GpuAllocationHandle allocate(uint64_t size, int tier = kTierForever) {
    return manager.allocate(tier, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON);
  }
  const ZE::Table<GpuHeap*, 0>& heaps(int tier = kTierForever) { return manager.tierHeaps(tier); }
};

// Copies the ranges in table order as start and end pairs, which a test can compare as a whole
// with a literal list. The end is exclusive: a range from 1 MiB to 2 MiB touches one that starts
// at 2 MiB.
std::vector<std::pair<uint64_t, uint64_t>> rangesOf(const GpuHeap* heap) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const GpuRange& r : heap->freeRanges) out.push_back({r.start, r.end});
  return out;
}

TEST(GpuMemoryManager, PlacesAndCarvesAsDescribed) {
  struct Case {
    const char* name;
    std::function<void(Memory&)> check;
  } cases[] = {
      {"one byte takes a 64 KiB range and a buffer of width 1",
       [](Memory& m) {
         GpuAllocationHandle a = m.allocate(1);
         ASSERT_TRUE(a);
         // The range is rounded up to 65536 bytes, while the buffer's width and the handle's size
         // keep the 1 byte asked for.
         EXPECT_EQ(a.record()->range.length(), 64 * KiB);
         EXPECT_EQ(a.get()->GetDesc().Width, 1u);
         EXPECT_EQ(a.size(), 1u);
       }},
      {"32 MiB is placed, one byte more is committed",
       [](Memory& m) {
         // 32 MiB equals kLargestPlaced, so the limit itself still belongs to the placed side.
         GpuAllocationHandle placed = m.allocate(32 * MiB), committed = m.allocate(32 * MiB + 1);
         ASSERT_TRUE(placed && committed);
         EXPECT_NE(placed.record()->heap, nullptr);
         EXPECT_EQ(committed.record()->heap, nullptr);
         // A committed buffer has no heap and an empty range from 0 to 0, so code that reads a
         // record must test heap before using the range.
         EXPECT_EQ(committed.record()->range.start, 0u);
         EXPECT_EQ(committed.record()->range.end, 0u);
         EXPECT_EQ(committed.get()->GetDesc().Width, 32 * MiB + 1);
         EXPECT_EQ(m.heaps().count(), 1);
       }},
      {"1024 requests of 64 KiB fill a heap, the 1025th makes a second",
       [](Memory& m) {
         std::vector<GpuAllocationHandle> held;
         // 1024 x 65536 bytes is exactly 64 MiB, so no byte is left and the table of free ranges
         // must be empty, not hold a range of length 0.
         for (int i = 0; i < 1024; ++i) held.push_back(m.allocate(65536));
         ASSERT_EQ(m.heaps().count(), 1);
         EXPECT_EQ(m.heaps()[0]->freeBytes, 0u);
         EXPECT_EQ(m.heaps()[0]->freeRanges.count(), 0);
         held.push_back(m.allocate(65536));
         EXPECT_EQ(m.heaps().count(), 2);
         EXPECT_EQ(held.back().record()->heap, m.heaps()[1]);
       }},
      {"a request comes from the longest range",
       [](Memory& m) {
         // In MiB the layout is a 0-1, spacer 1-2, c 2-6.
         GpuAllocationHandle a = m.allocate(1 * MiB), spacer = m.allocate(1 * MiB), c = m.allocate(4 * MiB);
         // These fill 6-38 and 38-64, leaving the heap without a tail. The 58 MiB are split in two
         // because one request of that size would be committed and take nothing from the heap.
         GpuAllocationHandle rest1 = m.allocate(32 * MiB), rest2 = m.allocate(26 * MiB);
         a.reset();
         c.reset();
         EXPECT_EQ(rangesOf(m.heaps()[0]),
                   (std::vector<std::pair<uint64_t, uint64_t>>{{0, MiB}, {2 * MiB, 6 * MiB}}));
         // 64 KiB would also fit the first range of 1 MiB; starting at 2 MiB shows that the
         // longest range wins over the first that fits.
         GpuAllocationHandle small = m.allocate(64 * KiB);
         EXPECT_EQ(small.record()->range.start, 2 * MiB);
         EXPECT_EQ(m.heaps()[0]->largest, 4 * MiB - 64 * KiB);
       }},
      {"of two longest ranges the first",
       [](Memory& m) {
         // In MiB a is 0-4, spacer 4-5 and c 5-9; the two rests fill 9-41 and 41-64, so freeing a
         // and c leaves two equal ranges of 4 MiB.
         GpuAllocationHandle a = m.allocate(4 * MiB), spacer = m.allocate(1 * MiB), c = m.allocate(4 * MiB);
         GpuAllocationHandle rest1 = m.allocate(32 * MiB), rest2 = m.allocate(23 * MiB);
         a.reset();
         c.reset();
         GpuAllocationHandle small = m.allocate(64 * KiB);
         EXPECT_EQ(small.record()->range.start, 0u);
         // The range at 5 MiB is still whole, so largest stays at 4 MiB although the range just
         // carved, which was also a longest one, has shrunk.
         EXPECT_EQ(m.heaps()[0]->largest, 4 * MiB);
       }},
      {"a range touching free ranges on both sides merges the three",
       [](Memory& m) {
         // In MiB a is 0-1, b 1-2 and c 2-3; rest takes 3-35 and the tail 35-64 stays free.
         GpuAllocationHandle a = m.allocate(1 * MiB), b = m.allocate(1 * MiB), c = m.allocate(1 * MiB);
         GpuAllocationHandle rest = m.allocate(32 * MiB);
         a.reset();
         c.reset();
         // The ranges are 0-1, 2-3 and the tail 35-64; b still keeps the first two apart.
         EXPECT_EQ(m.heaps()[0]->freeRanges.count(), 3);
         b.reset();
         EXPECT_EQ(rangesOf(m.heaps()[0]),
                   (std::vector<std::pair<uint64_t, uint64_t>>{{0, 3 * MiB}, {35 * MiB, 64 * MiB}}));
         // The merged range has only 3 MiB, so the tail remains the longest, and 3 + 29 gives the
         // 32 MiB of free bytes.
         EXPECT_EQ(m.heaps()[0]->largest, 29 * MiB);
         EXPECT_EQ(m.heaps()[0]->freeBytes, 32 * MiB);
       }},
      {"an emptied heap goes to the pool and serves the next tier first",
       [](Memory& m) {
         GpuAllocationHandle a = m.allocate(1 * MiB, kTierFrame);
         // Kept as a plain pointer because the record must not be read through the handle after
         // the reset.
         GpuHeap* heap = a.record()->heap;
         a.reset();
         EXPECT_EQ(m.heaps(kTierFrame).count(), 0);
         ASSERT_EQ(m.manager.freePool().count(), 1);
         // A different tier asks here, which shows that a pooled heap is not tied to the tier it
         // came from.
         GpuAllocationHandle b = m.allocate(2 * MiB, kTierTemp0);
         EXPECT_EQ(b.record()->heap, heap);
         EXPECT_EQ(m.manager.freePool().count(), 0);
         EXPECT_EQ(m.heaps(kTierTemp0).count(), 1);
         m.manager.releaseFreeHeaps();
         EXPECT_EQ(m.heaps(kTierTemp0).count(), 1) << "a heap in use is never destroyed";
       }},
      {"tiers never share a heap",
       [](Memory& m) {
         GpuAllocationHandle a = m.allocate(64 * KiB, kTierForever), b = m.allocate(64 * KiB, kTierTemp1);
         EXPECT_NE(a.record()->heap, b.record()->heap);
       }},
      {"available memory without an adapter is the managed free bytes",
       [](Memory& m) {
         // a and b fill the first heap and c opens a second, so dropping b leaves 32 MiB free in
         // each.
         GpuAllocationHandle a = m.allocate(32 * MiB), b = m.allocate(32 * MiB), c = m.allocate(32 * MiB);
         b.reset();  // two heaps half used
         // No heap serves kTierTemp1 yet and the pool is empty, so this makes a third heap, which
         // the reset then moves to the pool.
         GpuAllocationHandle pooled = m.allocate(1 * MiB, kTierTemp1);
         pooled.reset();
         EXPECT_EQ(m.manager.freePool().count(), 1);
         // Two halves of 32 MiB and the pooled 64 MiB; releasing the pool takes away only the last
         // part.
         EXPECT_EQ(m.manager.availableMemory(), 128 * MiB);
         m.manager.releaseFreeHeaps();
         EXPECT_EQ(m.manager.freePool().count(), 0);
         EXPECT_EQ(m.manager.availableMemory(), 64 * MiB);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handles of a case are locals of its lambda, so they are dropped before this Memory is
    // destroyed.
    Memory memory;
    c.check(memory);
  }
}

TEST(GpuMemoryManager, NothingToPlaceMakesNoHeapAndAsksNoDevice) {
  ComRef<ID3D12Device5> real = newDevice();
  auto faulty = ComRef<testing::FaultyDevice>::adopt(new testing::FaultyDevice(real.get()));
  // With heap, placed and committed creation all set to fail, an attempt at any of them would
  // leave a line in the log, which must stay empty.
  faulty->fail("CreateHeap", E_OUTOFMEMORY);
  faulty->fail("CreatePlacedResource", E_OUTOFMEMORY);
  faulty->fail("CreateCommittedResource", E_OUTOFMEMORY);
  Memory memory(faulty.get());
  testing::CapturedLog log;
  // Starts below zero so that a time of 0 can be told from a value that was not written.
  int64_t elapsed = -1;
  GpuAllocationHandle none = memory.manager.allocate(kTierForever, 0, D3D12_RESOURCE_FLAG_NONE,
                                                     D3D12_RESOURCE_STATE_COMMON, &elapsed);
  EXPECT_FALSE(none);
  EXPECT_GE(elapsed, 0) << "the time is written on every exit";
  EXPECT_EQ(memory.heaps().count(), 0);
  EXPECT_EQ(memory.manager.freePool().count(), 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST(GpuMemoryManager, AFailedPlacedBufferGivesItsRangeBack) {
  ComRef<ID3D12Device5> real = newDevice();
  auto faulty = ComRef<testing::FaultyDevice>::adopt(new testing::FaultyDevice(real.get()));
  Memory memory(faulty.get());
  testing::CapturedLog log;
  // Made before the failure is switched on, so the heap exists and the next request fails at its
  // buffer, not at its heap.
  GpuAllocationHandle first = memory.allocate(1 * MiB);
  faulty->fail("CreatePlacedResource", E_OUTOFMEMORY);
  GpuAllocationHandle failed = memory.allocate(2 * MiB);
  EXPECT_FALSE(failed) << "a handle without a buffer would read as success";
  ASSERT_EQ(log.reports().size(), 1u);
  EXPECT_NE(
      log.reports()[0].find("calling device->d3dDevice->CreatePlacedResource(heap->d3dHeap, range.start, "
                            "&desc, initState, NULL, IID_PPV_ARGS(&buf))"),
      std::string::npos);
  GpuHeap* heap = memory.heaps()[0];
  // The failed request had carved 1-3 MiB; once returned, it must merge with the tail into one
  // range again, with only the first MiB missing.
  EXPECT_EQ(heap->freeBytes, 63 * MiB);
  EXPECT_EQ(rangesOf(heap), (std::vector<std::pair<uint64_t, uint64_t>>{{MiB, 64 * MiB}}));

  first.reset();
  faulty->fail("CreatePlacedResource", E_OUTOFMEMORY);
  // This request takes the pooled heap into the tier before its buffer fails, so returning the
  // range must also send the heap back to the pool.
  EXPECT_FALSE(memory.allocate(64 * KiB));
  EXPECT_EQ(memory.heaps().count(), 0) << "the only range went back: the heap is empty again";
  EXPECT_EQ(memory.manager.freePool().count(), 1);
  faulty->heal("CreatePlacedResource");
  GpuAllocationHandle again = memory.allocate(64 * KiB);
  ASSERT_TRUE(again);
  // The same heap and offset 0 show that the failure neither lost the heap nor left a part of it
  // marked as used.
  EXPECT_EQ(again.record()->heap, heap);
  EXPECT_EQ(again.record()->range.start, 0u);
}

TEST(GpuMemoryManager, AFailedHeapIsLoggedAndRefused) {
  ComRef<ID3D12Device5> real = newDevice();
  auto faulty = ComRef<testing::FaultyDevice>::adopt(new testing::FaultyDevice(real.get()));
  faulty->fail("CreateHeap", E_OUTOFMEMORY);
  Memory memory(faulty.get());
  testing::CapturedLog log;
  // 100000 bytes round up to two steps of 65536, so the second message names 131072 bytes; the
  // first names the full heap size.
  EXPECT_FALSE(memory.allocate(100000));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"D3D error 8007000E while trying to allocate heap of size 67108864",
                                      "Ran out of memory trying to allocate 131072 byte buffer !"}));
  EXPECT_EQ(memory.heaps().count(), 0);
}

TEST(GpuAllocationHandle, CountsReferencesAndNamesItsBuffer) {
  Memory memory;
  GpuAllocationHandle a = memory.allocate(1000);
  GpuAllocationHandle b = a, c;
  c = b;
  // a, b and c share one record; the assignment from b added the third reference.
  EXPECT_EQ(a.record()->refCount, 3);
  b.reset();
  // Assigning an empty handle drops c's reference just as reset does for b, which leaves a as the
  // sole holder.
  c = GpuAllocationHandle();
  EXPECT_EQ(a.record()->refCount, 1);
  EXPECT_EQ(memory.heaps()[0]->freeBytes, 64 * MiB - 64 * KiB);
  EXPECT_TRUE(a.object());
  // Holds a COM reference across the reset below. The range returns with the last handle and does
  // not wait for COM references.
  ComRef<ID3D12Resource> counted = a.resource();
  EXPECT_EQ(counted.get(), a.get());
  a.reset();
  EXPECT_EQ(memory.manager.freePool().count(), 1);

  // A record without a buffer, as opposed to a handle without a record: object() must throw
  // instead of returning null.
  GpuAllocationHandle empty(new GpuAllocation{});
  try {
    empty.object();
    ADD_FAILURE() << "an empty buffer has no interface to give";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), E_POINTER);
  }
}

TEST(Device, PrecedesTheLaterNodesOfItsOwnDevice) {
  // One adapter answers one device; a forwarding device is another object.
  ComRef<ID3D12Device5> one = newDevice();
  auto other = ComRef<testing::FaultyDevice>::adopt(new testing::FaultyDevice(one.get()));
  // The second argument is a node mask with one bit per node: mask 1 is index 0 and mask 2 is
  // index 1.
  Device node0(one.get(), 1, nullptr, nullptr, nullptr, ZUtils::RefString("a"));
  Device node1(one.get(), 2, nullptr, nullptr, nullptr, ZUtils::RefString("a"));
  Device foreign(other.get(), 2, nullptr, nullptr, nullptr, ZUtils::RefString("b"));
  EXPECT_TRUE(node0.precedesNodeOf(node1));
  EXPECT_FALSE(node1.precedesNodeOf(node0));
  // foreign has the higher mask too, so only its different D3D device makes the answer false.
  EXPECT_FALSE(node0.precedesNodeOf(foreign));
  EXPECT_FALSE(node0.precedesNodeOf(node0));
  EXPECT_EQ(node1.nodeIndex, 1u);
  EXPECT_EQ(node0.allNodesMask, 1u);
  EXPECT_EQ(node0.rayDispatchWidth, 43008u);
  EXPECT_EQ(node0.rowShare, 0);
}

// Random allocations and releases against a model of 64 KiB pages per heap.
TEST(GpuMemoryManager, RandomSequencesKeepEveryHeapConsistent) {
  constexpr uint64_t kPage = 64 * KiB;
  // 64 MiB in pages of 64 KiB gives 1024 pages per heap.
  constexpr int kPages = int(GpuHeap::kSize / kPage);
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Memory memory;
    std::mt19937 random(seed);
    // Declared after memory, so the handles are dropped while the manager still exists, even when
    // a failed assertion leaves the test early.
    std::vector<GpuAllocationHandle> live;
    std::map<const GpuHeap*, std::vector<bool>> used;  // pages held by live allocations
    // Rebuilds the expected pages from the live handles on each call, so a new heap at the address
    // of a released one cannot inherit old marks.
    auto check = [&] {
      std::map<const GpuHeap*, std::vector<bool>> expected;
      for (const auto& a : live) {
        const GpuAllocation* r = a.record();
        if (!r->heap) continue;
        auto& pages = expected[r->heap];
        pages.resize(kPages);
        for (uint64_t p = r->range.start / kPage; p < r->range.end / kPage; ++p) {
          ASSERT_FALSE(pages[p]) << "two allocations share page " << p;
          pages[p] = true;
        }
      }
      auto checkHeap = [&](const GpuHeap* heap, bool pooled) {
        // A heap that no live allocation uses has no entry and is compared with a map of free
        // pages.
        std::vector<bool> pages = expected.count(heap) ? expected[heap] : std::vector<bool>(kPages);
        uint64_t freeBytes = 0, largest = 0;
        const auto& ranges = heap->freeRanges;
        for (int i = 0; i < ranges.count(); ++i) {
          const GpuRange& r = ranges[i];
          ASSERT_LT(r.start, r.end);
          ASSERT_LE(r.end, heap->size);
          ASSERT_EQ(r.start % kPage, 0u);
          ASSERT_EQ(r.end % kPage, 0u);
          if (i > 0) {
            // Strictly less, because two ranges that touch should have been merged when the second
            // was freed.
            ASSERT_LT(ranges[i - 1].end, r.start) << "ranges sorted, disjoint and never touching";
          }
          for (uint64_t p = r.start / kPage; p < r.end / kPage; ++p)
            ASSERT_FALSE(pages[p]) << "free and held";
          freeBytes += r.length();
          largest = std::max(largest, r.length());
        }
        uint64_t held = uint64_t(std::count(pages.begin(), pages.end(), true)) * kPage;
        // Together with the page test above, this proves that no page is lost: 1024 pages are each
        // either free or held.
        ASSERT_EQ(freeBytes + held, heap->size) << "every page is free or held";
        ASSERT_EQ(heap->freeBytes, freeBytes);
        ASSERT_EQ(heap->largest, largest);
        if (pooled) {
          ASSERT_EQ(held, 0u);
        } else {
          ASSERT_GT(held, 0u) << "a heap without allocations belongs in the pool";
        }
      };
      for (int t = 0; t < GpuMemoryManager::kTierCount; ++t)
        for (const GpuHeap* heap : memory.manager.tierHeaps(t)) checkHeap(heap, false);
      for (const GpuHeap* heap : memory.manager.freePool()) checkHeap(heap, true);
    };
    for (int step = 0; step < 4000; ++step) {
      // Slightly more than half of the steps allocate, so the number of live handles tends to grow
      // and the heaps fill up.
      if (live.empty() || random() % 100 < 55) {
        // One request in four may reach 33 MiB, so some pass the 32 MiB limit and take the
        // committed path.
        uint64_t size = random() % 4 == 0 ? 1 + random() % (33 * MiB) : 1 + random() % (2 * MiB);
        // Gives tier 0 or 3, so two tiers compete for the same pool.
        GpuAllocationHandle a = memory.allocate(size, int(random() % 2) * 3);
        ASSERT_TRUE(a);
        if (a.record()->heap) {
          // Rounds up to whole pages: 65536 bytes take one page, 65537 take two.
          ASSERT_EQ(a.record()->range.length(), (size + kPage - 1) / kPage * kPage);
        }
        live.push_back(std::move(a));
      } else {
        size_t i = random() % live.size();
        // Swapping with the last entry releases a random handle without shifting the others.
        std::swap(live[i], live.back());
        live.pop_back();
      }
      if (step % 10 == 0) {
        check();
        // A failed ASSERT inside the lambda only leaves the lambda, so the test has to stop itself
        // here.
        if (::testing::Test::HasFatalFailure()) return;
      }
      if (step % 1000 == 999) memory.manager.releaseFreeHeaps();
    }
    live.clear();
    // With no handle left, a heap still listed in a tier fails the check, so each one must be in
    // the pool by now.
    check();
  }
}

}  // namespace
}  // namespace zedx
