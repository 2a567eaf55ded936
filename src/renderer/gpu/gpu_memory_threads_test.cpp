// Eight threads allocating from and returning to one manager, as texture loaders, pool
// jobs and the GUI thread do.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "renderer/gpu/device.h"
#include "renderer/gpu/gpu_memory_manager.h"

namespace zedx {
namespace {

constexpr int kThreads = 8;
constexpr uint64_t MiB = 1024 * 1024;

// Where one live placed buffer lies, copied from its record so that the ranges can be sorted.
struct Held {
  const GpuHeap* heap;
  GpuRange range;
};

// Works in three stages: the threads allocate and release at random, the main thread checks marks
// and ranges of what they kept, and other threads then release it.
TEST(GpuMemoryManagerThreads, EightThreadsNeverShareARange) {
  ComRef<ID3D12Device5> d3d;
  ASSERT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(d3d.put())));
  Device device(d3d.get(), 1, nullptr, nullptr, nullptr, ZUtils::RefString("threads"));
  // Upload memory, because the CPU must be able to map the buffers to write and read the marks.
  GpuMemoryManager& manager = device.uploadMemory;

  // Sized before the threads start. Each thread writes only its own element, so the outer vector
  // needs no lock.
  std::vector<std::vector<GpuAllocationHandle>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // A seed per thread gives each its own sequence of requests; only their interleaving varies
      // between runs.
      std::mt19937 random(unsigned(t) + 1);
      std::vector<GpuAllocationHandle> live;
      for (int step = 0; step < 300; ++step) {
        // Each thread holds at most 24 buffers and, below that, allocates in about two steps of
        // three.
        if (live.empty() || (live.size() < 24 && random() % 3 != 0)) {
          // About one request in 16 is above the 32 MiB limit, which mixes committed buffers with
          // placed ones.
          uint64_t size = random() % 16 == 0 ? 33 * MiB : 1 + random() % (3 * MiB);
          GpuAllocationHandle a = manager.allocate(int(random() % 4), size, D3D12_RESOURCE_FLAG_NONE,
                                                   D3D12_RESOURCE_STATE_GENERIC_READ);
          if (!a) continue;
          // Each buffer really is its own memory: write a mark that another thread's
          // buffer would overwrite.
          auto* bytes = static_cast<uint8_t*>(nullptr);
          if (SUCCEEDED(a.get()->Map(0, nullptr, reinterpret_cast<void**>(&bytes)))) {
            bytes[0] = uint8_t(t);
            a.get()->Unmap(0, nullptr);
          }
          live.push_back(std::move(a));
        } else {
          size_t i = random() % live.size();
          std::swap(live[i], live.back());
          live.pop_back();
        }
      }
      kept[size_t(t)] = std::move(live);
    });
  // All writes to kept must be finished before the main thread reads it.
  for (std::thread& t : threads) t.join();

  std::vector<Held> held;
  for (int t = 0; t < kThreads; ++t)
    for (const GpuAllocationHandle& a : kept[size_t(t)]) {
      uint8_t* bytes = nullptr;
      ASSERT_EQ(S_OK, a.get()->Map(0, nullptr, reinterpret_cast<void**>(&bytes)));
      EXPECT_EQ(bytes[0], uint8_t(t)) << "another thread's buffer shares this memory";
      a.get()->Unmap(0, nullptr);
      // Committed buffers have no heap and an empty range, so they cannot take part in the overlap
      // check.
      if (a.record()->heap) held.push_back({a.record()->heap, a.record()->range});
    }
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
    return a.heap != b.heap ? a.heap < b.heap : a.range.start < b.range.start;
  });
  // Sorted by heap and start, so comparing neighbours is enough: if none of them overlap, no two
  // ranges in that heap do.
  for (size_t i = 1; i < held.size(); ++i)
    if (held[i].heap == held[i - 1].heap) {
      EXPECT_LE(held[i - 1].range.end, held[i].range.start) << "two live allocations overlap";
    }

  // Released on other threads than the ones that made them.
  std::vector<std::thread> releasers;
  for (int t = 0; t < kThreads; ++t)
    releasers.emplace_back([&, t] { kept[size_t((t + 1) % kThreads)].clear(); });
  for (std::thread& t : releasers) t.join();
  for (int tier = 0; tier < GpuMemoryManager::kTierCount; ++tier)
    EXPECT_EQ(manager.tierHeaps(tier).count(), 0) << "every heap is empty again";
  for (const GpuHeap* heap : manager.freePool()) {
    EXPECT_EQ(heap->freeBytes, heap->size);
    // One range over the whole heap shows that the freed pieces were merged again, whatever order
    // the threads returned them in.
    ASSERT_EQ(heap->freeRanges.count(), 1);
    EXPECT_EQ(heap->freeRanges[0].length(), heap->size);
  }
  // The device has no adapter, so no budget headroom is added and only the pooled heaps count.
  EXPECT_EQ(manager.availableMemory(), uint64_t(manager.freePool().count()) * GpuHeap::kSize);
}

}  // namespace
}  // namespace zedx
