// ZUtils::HashMap against std::unordered_map on the same keys: insertion into a
// fresh map created as the program creates its maps (10, 0.8, 0.25), and lookups
// of present keys.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/hash_map.h"

namespace {

// The fixed seed gives both maps the same keys in every run. Random 32-bit values can repeat:
// among 1 << 20 keys about 128 pairs are expected to be equal, so a map may end up slightly
// smaller than n.
std::vector<uint32_t> intKeys(size_t n) {
  std::mt19937 random(42);
  std::vector<uint32_t> keys(n);
  for (auto& k : keys) k = random();
  return keys;
}

std::vector<std::string> stringKeys(size_t n) {
  std::vector<std::string> keys(n);
  char text[48];
  for (size_t i = 0; i < n; ++i) {
    // The node number jumps about while the mesh index keeps each key unique: i = 1 gives
    // node_7919/mesh_1, and i = 13 gives 102,947 % 100,003, so node_2944/mesh_13. With up to
    // 65,536 keys the text has at most 27 characters.
    std::snprintf(text, sizeof text, "scene/node_%zu/mesh_%zu", i * 7919 % 100003, i);
    keys[i] = text;
  }
  return keys;
}

void HashMapInsertInt(benchmark::State& state) {
  auto keys = intKeys(size_t(state.range(0)));
  for (auto _ : state) {
    // Created inside the loop, so construction, every growth step and destruction are part of the
    // measured time.
    ZUtils::HashMap<uint32_t, int> map(10, 0.8f, 0.25f);
    for (uint32_t k : keys) map.insert(k, 1);
    benchmark::DoNotOptimize(map.size());
  }
  // One item is one key, so items_per_second compares directly between the two maps and across
  // sizes.
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void UnorderedMapInsertInt(benchmark::State& state) {
  auto keys = intKeys(size_t(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<uint32_t, int> map;
    for (uint32_t k : keys) map.emplace(k, 1);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Sized for all keys up front, so that no growth (and no fresh memory) is involved.
void HashMapInsertIntPresized(benchmark::State& state) {
  auto keys = intKeys(size_t(state.range(0)));
  for (auto _ : state) {
    ZUtils::HashMap<uint32_t, int> map(int(keys.size()), 0.8f, 0.25f);
    for (uint32_t k : keys) map.insert(k, 1);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void UnorderedMapInsertIntPresized(benchmark::State& state) {
  auto keys = intKeys(size_t(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<uint32_t, int> map;
    // Reserves buckets for all keys, so no rehash happens, but unordered_map still allocates a
    // node for each new element.
    map.reserve(keys.size());
    for (uint32_t k : keys) map.emplace(k, 1);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void HashMapFindInt(benchmark::State& state) {
  auto keys = intKeys(size_t(state.range(0)));
  ZUtils::HashMap<uint32_t, int> map(10, 0.8f, 0.25f);
  // Filled before the loop, so only the lookups are timed.
  for (uint32_t k : keys) map.insert(k, 1);
  for (auto _ : state) {
    int sum = 0;
    // value() is taken without a check, which relies on every key having been inserted above.
    for (uint32_t k : keys) sum += map.find(k).value();
    // The sum uses every result, so the lookups cannot be optimised away. Each value is 1, so
    // 1,024 keys give 1,024.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void UnorderedMapFindInt(benchmark::State& state) {
  auto keys = intKeys(size_t(state.range(0)));
  std::unordered_map<uint32_t, int> map;
  for (uint32_t k : keys) map.emplace(k, 1);
  for (auto _ : state) {
    int sum = 0;
    // Dereferences the iterator without comparing it with end(), valid only because all keys are
    // present.
    for (uint32_t k : keys) sum += map.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void HashMapInsertString(benchmark::State& state) {
  auto keys = stringKeys(size_t(state.range(0)));
  for (auto _ : state) {
    ZUtils::HashMap<const char*, int> map(10, 0.8f, 0.25f);
    // The pointers lead into the strings of keys, which outlives the map and is not changed while
    // the map is in use.
    for (const auto& k : keys) map.insert(k.c_str(), 1);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void UnorderedMapInsertString(benchmark::State& state) {
  auto keys = stringKeys(size_t(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, int> map;
    // Builds a std::string copy for each key, so this side's time includes copying the text.
    for (const auto& k : keys) map.emplace(k, 1);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void HashMapFindString(benchmark::State& state) {
  auto keys = stringKeys(size_t(state.range(0)));
  ZUtils::HashMap<const char*, int> map(10, 0.8f, 0.25f);
  for (const auto& k : keys) map.insert(k.c_str(), 1);
  for (auto _ : state) {
    int sum = 0;
    // Passes the very pointers that were inserted, so this measures lookups by the same address,
    // never by equal text stored elsewhere.
    for (const auto& k : keys) sum += map.find(k.c_str()).value();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void UnorderedMapFindString(benchmark::State& state) {
  auto keys = stringKeys(size_t(state.range(0)));
  std::unordered_map<std::string, int> map;
  for (const auto& k : keys) map.emplace(k, 1);
  for (auto _ : state) {
    int sum = 0;
    // Looks up with the existing std::string, so no temporary key is built.
    for (const auto& k : keys) sum += map.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

// Sizes are 1,024, 65,536 and 1,048,576 keys. Each HashMap run is followed by its unordered_map
// counterpart with the same sizes.
BENCHMARK(HashMapInsertInt)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(UnorderedMapInsertInt)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(HashMapInsertIntPresized)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(UnorderedMapInsertIntPresized)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(HashMapFindInt)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(UnorderedMapFindInt)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
// The string runs stop at 65,536 keys.
BENCHMARK(HashMapInsertString)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(UnorderedMapInsertString)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(HashMapFindString)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(UnorderedMapFindString)->Arg(1 << 10)->Arg(1 << 16);

BENCHMARK_MAIN();
