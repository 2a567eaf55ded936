// Eight threads request and release 200 paths, some missing, while the load threads
// publish; afterwards every count, the free list and the name map agree.
#include "renderer/textures/texture_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/textures/testing/texture_files.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx {
namespace {

// The threads overlap on the same paths, so requests, shared slots, last releases and finishing
// loads interleave. The counts are checked twice: against the handles still held once the threads
// have joined, and again after those handles are released.
TEST(TextureManagerThreads, RequestsAndReleasesFromEightThreadsLeaveTheBookkeepingWhole) {
  constexpr int kPaths = 200, kThreads = 8, kRounds = 3;
  std::vector<std::string> paths;
  std::string source = testing::writePng("threads-source.png", 16, 16, [](unsigned x, unsigned y) {
    return 0xFF000000u | (x * 16) << 16 | (y * 16) << 8;
  });
  for (int i = 0; i < kPaths; ++i) {
    paths.push_back(testing::texturePath("threads-" + std::to_string(i) + ".png"));
    std::filesystem::remove(paths.back());
    // Indices 4, 9, up to 199 have no file, which leaves 160 links to one picture and 40 paths
    // whose load fails.
    if (i % 5 != 4) std::filesystem::create_hard_link(source, paths.back());  // every fifth is missing
  }
  zedx::testing::CapturedLog log;
  testing::TextureBed bed(3);
  TextureManager& manager = *bed.manager;

  std::atomic<int> kept{0};
  // Sized up front so that each thread writes only its own element and needs no lock. Declared
  // after the bed, so the handles are gone before the manager is.
  std::vector<std::vector<TextureHandle>> held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<TextureHandle> mine;
      for (int round = 0; round < kRounds; ++round)
        for (int k = 0; k < kPaths; ++k) {
          // 7 shares no factor with 200, so each round visits each path exactly once. The offsets
          // make threads meet on a path at different times: at k = 0 in round 0, thread 0 starts
          // at path 0 and thread 1 at 31.
          const int i = (k * 7 + t * 31 + round * 13) % kPaths;
          TextureHandle h = manager.requestFile(paths[size_t(i)].c_str(), nullptr);
          EXPECT_GE(h.slot(), 0);
          TextureHandle copy = h;
          // Keeps about a third of the handles; otherwise both h and its copy go at the end of the
          // iteration, often while the load is still pending.
          if ((i + t) % 3 == 0) mine.push_back(std::move(copy));
          if (mine.size() > 20) mine.erase(mine.begin());  // release an older one
        }
      kept += int(mine.size());
      held[size_t(t)] = std::move(mine);
    });
  for (std::thread& t : threads) t.join();
  // Must follow the joins, so that no request can arrive after it. Once it returns the queue holds
  // no references, and a slot's count is just its number of handles.
  manager.waitForAll(false);

  TextureManager::Census census = manager.census();
  EXPECT_TRUE(census.namesMatch);
  EXPECT_EQ(census.liveSlots, census.liveRecords);
  EXPECT_EQ(census.referencedFree, 0);
  EXPECT_EQ(census.queued, 0);
  // Each live slot is referenced exactly by the handles still held.
  std::vector<int> expected(size_t(manager.slotCount()), 0);
  int handles = 0;
  // Several handles may name one slot, so they are added up per slot rather than per path.
  for (const auto& mine : held)
    for (const TextureHandle& h : mine) ++expected[size_t(h.slot())], ++handles;
  EXPECT_EQ(handles, kept.load());
  int live = 0;
  for (int s = 0; s < manager.slotCount(); ++s) {
    TextureManager::SlotSummary summary = manager.describeSlot(s);
    EXPECT_EQ(summary.refCount, expected[size_t(s)]) << s;
    EXPECT_EQ(summary.live, expected[size_t(s)] > 0) << s;
    if (!summary.live) continue;
    ++live;
    // Failed slots keep their name, so the disk tells which result to expect: 0 for a path without
    // a file, otherwise 3 + 3 = 6 for an opaque colour picture.
    const bool missing =
        summary.name.find("threads-") != std::string::npos && !std::filesystem::exists(summary.name);
    EXPECT_EQ(summary.info, missing ? 0u : 6u) << summary.name;
  }
  EXPECT_EQ(live, census.liveSlots);

  // Everything released: every slot free, the map empty, the numbers all on the free list.
  held.clear();
  manager.waitForAll(false);
  census = manager.census();
  EXPECT_EQ(census.liveSlots, 0);
  EXPECT_EQ(census.mappedNames, 0);
  EXPECT_EQ(manager.getMemoryUsage().dedicatedContent, 0u);
  const int highest = census.highestSlot;
  // All numbers up to the highest are free at this point, so a number above it would mean that the
  // free list was passed over.
  TextureHandle again = manager.createFromData(2, 2, 1, false, nullptr, false);
  EXPECT_LE(again.slot(), highest) << "a freed number is reused";
}

// updateData finds its slot under the lock while other threads grow the slot table
// with new requests and created textures.
TEST(TextureManagerThreads, UpdatesRunWhileTheSlotTableGrows) {
  testing::TextureBed bed(2);
  TextureManager& manager = *bed.manager;
  // Created before the table grows, so its record is already in use when new chunks are added. A
  // row of 64 floats is 256 bytes, a valid pitch.
  TextureHandle target = manager.createFromData(64, 4, 1, false, nullptr, false);
  std::vector<float> data(64 * 4);
  for (size_t i = 0; i < data.size(); ++i) data[i] = float(i);
  std::atomic<bool> done{false};
  // Writes the same data each time, so the final texels are known however many updates went
  // through.
  std::thread updater([&] {
    while (!done.load()) manager.updateData(target, data.data(), data.size() * 4, 256);
  });
  std::vector<std::thread> growers;
  std::vector<std::vector<TextureHandle>> held(4);
  for (int t = 0; t < 4; ++t)
    growers.emplace_back([&, t] {
      for (int i = 0; i < 600; ++i) {
        held[size_t(t)].push_back(manager.createFromData(1, 1, 1, false, nullptr, false));
        held[size_t(t)].push_back(manager.requestFile(
            testing::texturePath("grow-" + std::to_string(t) + "-" + std::to_string(i)).c_str(), nullptr));
      }
    });
  for (std::thread& t : growers) t.join();
  // Set only after the growers have joined, so that updates keep running for as long as the table
  // grows.
  done.store(true);
  updater.join();
  manager.waitForAll(false);
  EXPECT_GT(manager.slotCount(), SlotTable::kChunkSize) << "the table grew past its first chunk";
  std::vector<uint8_t> texels =
      testing::readTexels(*manager.device(0), manager.slotRecord(target.slot())->resources[0].get());
  ASSERT_EQ(texels.size(), data.size() * 4);
  EXPECT_EQ(std::memcmp(texels.data(), data.data(), texels.size()), 0);
  TextureManager::Census census = manager.census();
  // The target plus 4 threads × 600 rounds × 2 handles makes 4801. Requests whose load failed
  // count too, because their handles are still held.
  EXPECT_EQ(census.liveSlots, 1 + 4 * 600 * 2);
  EXPECT_TRUE(census.namesMatch);
}

}  // namespace
}  // namespace zedx
