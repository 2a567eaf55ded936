// The light cache's fast paths against their plain forms: the cell key taken in lanes and
// the merge that walks the list of the entries a frame claimed in map p rather than
// scanning the whole table.
#include "renderer/shaders/tracer/light_cache.h"

#include <gtest/gtest.h>

#include "renderer/shaders/tracer/tracer_maths.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace zedx::tracer {
namespace {

// The key as first written: one coordinate at a time.
uint32_t plainKey(const swd::float3& p, const swd::float3& n, float cellSize) {
  auto coordinate = [&](float v) { return int32_t(std::clamp(std::floor(v / cellSize), -1.0e9f, 1.0e9f)); };
  const uint32_t octant = (n.x < 0.0f ? 1u : 0u) | (n.y < 0.0f ? 2u : 0u) | (n.z < 0.0f ? 4u : 0u);
  const uint32_t cell =
      hashWords(uint32_t(coordinate(p.x)), uint32_t(coordinate(p.y)), uint32_t(coordinate(p.z)));
  const uint32_t key = hashWords(cell, octant, 0x9E3779B9u);
  return key ? key : 1u;
}

// Cell edges on both sides of zero, values just off them, fractions below one, the range
// where floats are whole numbers (2^23, 2^24) and beyond the clamp (1e9, infinities, the
// largest floats), signed zeros and subnormals, over cell sizes from tiny to huge.
TEST(LightCacheKey, TheLanesGiveThePlainKeys) {
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max(), low = std::numeric_limits<float>::lowest();
  const float values[] = {0.0f,       -0.0f,        0.25f,       -0.25f,      0.2499999f, -0.2500001f,
                          0.5f,       -0.75f,       1.0f,        -1.0f,       1.0e-3f,    -1.0e-3f,
                          1.0e-40f,   -1.0e-40f,    3.0f,        -3.0000002f, 8388607.5f, -8388607.5f,
                          8388608.0f, -8388609.0f,  16777217.0f, 2.5e8f,      -2.5e8f,    1.0e9f,
                          -1.0e9f,    1.0000001e9f, -3.0e9f,     5.0e12f,     inf,        -inf,
                          big,        low,          12.34567f,   -98.7654f};
  // Powers of two (divided as products) up to the ends of the normal range, the largest
  // and a subnormal one (divided), and sizes that are not powers of two.
  const float cells[] = {0.25f,     1.0f,   0.5f,   2.0f, 0x1p-20f, 0x1p-126f, 0x1p126f, 0x1p127f,
                         0x1p-127f, -0.25f, 0.001f, 0.3f, 7.0f,     1.0e-30f,  1.0e30f};
  const swd::float3 normals[] = {{0, 0, 1}, {-0.0f, -1, 0}, {-1, 0.5f, -0.25f}, {0.3f, -0.3f, -0.9f}};
  uint64_t checked = 0;
  for (float cell : cells)
    for (size_t i = 0; i < std::size(values); ++i)
      for (size_t j = 0; j < std::size(values); j += 3) {
        const swd::float3 p{values[i], values[j], values[(i + j) % std::size(values)]};
        const swd::float3& n = normals[(i + j) % std::size(normals)];
        ASSERT_EQ(plainKey(p, n, cell), lightCacheKey(p, n, cell))
            << p.x << " " << p.y << " " << p.z << " in cells of " << cell;
        ++checked;
      }
  // And a sweep of ordinary scene positions.
  for (uint32_t i = 0; i < 20000; ++i) {
    const swd::float3 p{(randomFloat(i, 1, 0) - 0.5f) * 40.0f, (randomFloat(i, 1, 1) - 0.5f) * 40.0f,
                        (randomFloat(i, 1, 2) - 0.5f) * 40.0f};
    const swd::float3 n{randomFloat(i, 2, 0) - 0.5f, randomFloat(i, 2, 1) - 0.5f,
                        randomFloat(i, 2, 2) - 0.5f};
    ASSERT_EQ(plainKey(p, n, 0.25f), lightCacheKey(p, n, 0.25f)) << p.x << " " << p.y << " " << p.z;
    ++checked;
  }
  EXPECT_GT(checked, 20000u);
}

using Table = std::vector<LightCacheEntry>;
using Cells = std::map<uint32_t, std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>>;

swd::RWStructuredBuffer<LightCacheEntry> view(Table& t) {
  swd::RWStructuredBuffer<LightCacheEntry> v;
  v.data = t.data();
  v.count = uint32_t(t.size());
  return v;
}

// The plain form: every entry of p in turn merged into c and cleared.
void scanMerge(Table& p, Table& c, uint32_t* cells, uint32_t limit) {
  for (LightCacheEntry& e : p) {
    if (e.key) mergeEntry(e, view(c), cells, limit);
    e = LightCacheEntry{};
  }
}

// A table whose spare words hold what earlier frames' lists left there.
Table frameTable(uint32_t capacity) {
  Table t(capacity);
  for (uint32_t i = 0; i < capacity; ++i) t[i].spare = (i * 37 + 11) % capacity;
  return t;
}

void listMerge(Table& p, Table& c, uint32_t claims, uint32_t* cells, uint32_t limit) {
  const uint32_t groups = uint32_t((p.size() + kCacheEntriesPerGroup - 1) / kCacheEntriesPerGroup);
  for (uint32_t g = 0; g < groups; ++g) mergeClaims(view(p), view(c), claims, cells, limit, g, groups);
}

// c by key, its count and rgb bits: where a key sits depends on the order of the merges.
Cells cellsOf(const Table& c) {
  Cells out;
  for (const LightCacheEntry& e : c)
    if (e.key)
      out[e.key] = {e.count, std::bit_cast<uint32_t>(e.rgb[0]), std::bit_cast<uint32_t>(e.rgb[1]),
                    std::bit_cast<uint32_t>(e.rgb[2])};
  return out;
}

void expectCleared(const Table& p) {
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i].key || p[i].count || p[i].rgb[0] != 0.0f || p[i].rgb[1] != 0.0f || p[i].rgb[2] != 0.0f) {
      ADD_FAILURE() << "entry " << i << " of p left with key " << p[i].key;
      return;
    }
}

// Several frames over a 256-entry table: keys that share home entries (probe chains that
// run into each other and wrap at the table's end), keys seen again in later frames and
// more samples than the sample limit, against the scan of the same deposits.
TEST(LightCacheMerge, TheClaimListMergesWhatAScanOfTheTableMerges) {
  constexpr uint32_t kCapacity = 256, kLimit = 8;
  Table pList = frameTable(kCapacity), pScan(kCapacity), cList(kCapacity), cScan(kCapacity);
  uint32_t cellsList = 0, cellsScan = 0;
  for (uint32_t frame = 0; frame < 6; ++frame) {
    uint32_t claims = 0;
    std::set<uint32_t> keys;
    for (uint32_t i = 0; i < 90; ++i) {
      // Homes 252 to 255 and 0 to 3, two keys each: no key is pushed past the probe's end.
      const uint32_t home = (252 + (i * 5 + frame) % 8) % kCapacity;
      const uint32_t key = home + kCapacity * (1 + (i / 8 + frame) % 2);
      const swd::float3 radiance{0.25f * float(i % 7), 1.0f / float(1 + i), float(frame) + 0.5f};
      const bool a = depositSample(view(pList), &claims, key, radiance);
      const bool b = depositSample(view(pScan), nullptr, key, radiance);
      ASSERT_TRUE(a && b);
      keys.insert(key);
    }
    EXPECT_EQ(uint32_t(keys.size()), claims) << "one claim per new entry of the frame";
    listMerge(pList, cList, claims, &cellsList, kLimit);
    scanMerge(pScan, cScan, &cellsScan, kLimit);
    expectCleared(pList);
    EXPECT_EQ(cellsOf(cScan), cellsOf(cList)) << "frame " << frame;
    EXPECT_EQ(cellsScan, cellsList);
    EXPECT_EQ(uint32_t(cellsOf(cList).size()), cellsList);
  }
}

// Every entry of p claimed: the list is as long as the table, a further key is refused
// and leaves the list alone, and the merge takes every entry.
TEST(LightCacheMerge, AFrameThatFillsTheTableListsEveryEntry) {
  constexpr uint32_t kCapacity = 192;
  Table p = frameTable(kCapacity), c(kCapacity);
  uint32_t claims = 0, cells = 0;
  for (uint32_t k = 1; k <= kCapacity; ++k) ASSERT_TRUE(depositSample(view(p), &claims, k, {1, 2, 3}));
  EXPECT_EQ(kCapacity, claims);
  EXPECT_FALSE(depositSample(view(p), &claims, 5 * kCapacity + 7, {1, 1, 1}));
  EXPECT_EQ(kCapacity, claims);
  listMerge(p, c, claims, &cells, 256);
  expectCleared(p);
  EXPECT_EQ(kCapacity, cells);
  EXPECT_EQ(size_t(kCapacity), cellsOf(c).size());
}

// Threads depositing the same keys at once: each entry is claimed once, so the list holds
// every occupied entry of p exactly once.
TEST(LightCacheMerge, ConcurrentDepositsListEachClaimedEntryOnce) {
  constexpr uint32_t kCapacity = 1024, kThreads = 4;
  Table p = frameTable(kCapacity);
  uint32_t claims = 0;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < 2000; ++i) depositSample(view(p), &claims, 1 + (i * 31 + t) % 600, {1, 0, 0});
    });
  for (std::thread& t : threads) t.join();
  std::set<uint32_t> listed, occupied;
  for (uint32_t place = 0; place < claims; ++place) listed.insert(p[place].spare);
  for (uint32_t i = 0; i < kCapacity; ++i)
    if (p[i].key) occupied.insert(i);
  EXPECT_EQ(claims, uint32_t(listed.size())) << "no entry listed twice";
  EXPECT_EQ(occupied, listed);
  uint32_t samples = 0;
  for (const LightCacheEntry& e : p) samples += e.count;
  EXPECT_EQ(kThreads * 2000, samples);
}

}  // namespace
}  // namespace zedx::tracer
