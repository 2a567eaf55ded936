/*
 * Tests the lookup3 hash against fixed values and drives HashMap through growth, shrinking,
 * crowding, copying and failed allocations. homeOf repeats the hash and mask that give a key its
 * slot, so keysWithHome can search out keys that collide at a chosen place. expectConsistent walks
 * a map to check its structure, and the random tests also compare the map with a
 * std::unordered_map given the same operations. In the failure tests a scoped FailingAllocator
 * makes allocations fail while it lives, and the checks look at what the map is left with.
 */
#include "foundation/hash_map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/exception_msg.h"
#include "foundation/lookup3.h"
#include "foundation/ref_string.h"
#include "zeth/failing_allocator.h"

using ZUtils::HashMap;

namespace {

// Every entry lies within the neighbourhood of its home slot, the count matches
// the used slots, and every entry is found where it lies.
template <class Map>
void expectConsistent(const Map& map) {
  uint32_t used = 0;
  for (auto& it : map) {
    ++used;
    EXPECT_LT(map.displacementAt(it.slot()), map.neighbourhood()) << "slot " << it.slot();
    EXPECT_EQ(map.findSlot(it.key()), it.slot());
  }
  EXPECT_EQ(used, map.size());
  // The bound fits a table of 16 or more at the default loads: 13 of 16 slots is 0.8125 and
  // passes, 14 of 16 is 0.875 and fails.
  EXPECT_LE(float(map.size()) / float(map.capacity()), 0.86f);
}

// Must hash as the map does, with seed 0, or the collision tests lose their collisions. The mask
// needs a capacity that is a power of two: 16 gives 15, which keeps the low four bits.
uint32_t homeOf(uint32_t key, uint32_t capacity) {
  return lookup3::hashlittle(&key, sizeof key, 0) & (capacity - 1);
}

// Keys whose home slot in a table of the given capacity is home.
std::vector<uint32_t> keysWithHome(uint32_t home, uint32_t capacity, int n, uint32_t from = 0) {
  std::vector<uint32_t> keys;
  // Tries keys in ascending order, so the result has no duplicates and a longer list begins with
  // the shorter one. home must be below capacity, since the mask yields no other value and the
  // loop would not end.
  for (uint32_t k = from; int(keys.size()) < n; ++k)
    if (homeOf(k, capacity) == home) keys.push_back(k);
  return keys;
}

}  // namespace

TEST(Lookup3, MatchesPublishedValues) {
  const char* text = "Four score and seven years ago";
  EXPECT_EQ(lookup3::hashlittle("", 0, 0), 0xdeadbeefu);
  EXPECT_EQ(lookup3::hashlittle(text, 30, 0), 0x17770551u);
  EXPECT_EQ(lookup3::hashlittle(text, 30, 1), 0xcd628161u);
  // c and b are the two seeds, expectC and expectB the two results. With b zero the first result
  // equals hashlittle seeded with c: the text with c = 1 gives 0xcd628161 both ways.
  struct Case {
    const char* key;
    size_t length;
    uint32_t c, b, expectC, expectB;
  } cases[] = {
      {"", 0, 0, 0, 0xdeadbeef, 0xdeadbeef},
      {"", 0, 0, 0xdeadbeef, 0xbd5b7dde, 0xdeadbeef},
      {"", 0, 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
      {text, 30, 0, 0, 0x17770551, 0xce7226e6},
      {text, 30, 0, 1, 0xe3607cae, 0xbd371de4},
      {text, 30, 1, 0, 0xcd628161, 0x6cbea4b3},
  };
  for (const Case& c : cases) {
    // hashlittle2 overwrites its seeds with the results, so it gets copies and the case stays
    // intact for the messages.
    uint32_t pc = c.c, pb = c.b;
    lookup3::hashlittle2(c.key, c.length, &pc, &pb);
    EXPECT_EQ(pc, c.expectC) << c.key << " " << c.c << " " << c.b;
    EXPECT_EQ(pb, c.expectB) << c.key << " " << c.c << " " << c.b;
  }
}

TEST(Lookup3, EveryTailLengthReadsOnlyItsBytes) {
  // Bytes past the length must not change the hash, whatever the tail length.
  char a[40], b[40];
  for (int i = 0; i < 40; ++i) a[i] = b[i] = char(i * 7 + 1);
  // lookup3 consumes 12-byte blocks, so lengths 0 to 25 pass through each tail length at least
  // twice.
  for (size_t n = 0; n <= 25; ++n) {
    // Complementing the first byte past the key guarantees a difference there; restoring it below
    // keeps the two buffers equal everywhere else for the next length.
    b[n] = char(~a[n]);
    EXPECT_EQ(lookup3::hashlittle(a, n, 0), lookup3::hashlittle(b, n, 0)) << n;
    b[n] = a[n];
  }
}

// The fixed seed makes a failing run repeatable. Length 12 ends in the middle of the second word,
// so the other half of that word must not affect the hash.
TEST(Lookup3, FixedSizeFormsAgreeWithTheByteString) {
  std::mt19937_64 random(5);
  for (int i = 0; i < 1000; ++i) {
    uint64_t words[2] = {random(), random()};
    EXPECT_EQ(lookup3::hashFixed<4>(words), lookup3::hashlittle(words, 4, 0));
    EXPECT_EQ(lookup3::hashFixed<8>(words), lookup3::hashlittle(words, 8, 0));
    EXPECT_EQ(lookup3::hashFixed<16>(words), lookup3::hashlittle(words, 16, 0));
    EXPECT_EQ(lookup3::hashFixed<12>(words), lookup3::hashlittle(words, 12, 0));
  }
}

TEST(HashMap, CreationSizesAndClampsLoads) {
  struct Case {
    int n;
    float maxLoad, minLoad;
    uint32_t capacity;
    float storedMax, storedMin;
  } cases[] = {
      {10, 0.8f, 0.25f, 16, 0.8f, 0.25f},
      {10, 0.9f, 0.5f, 16, 0.85f, 0.36f},  // minimum clamped against the argument, not 0.85
      {0, 0.8f, 0.25f, 8, 0.8f, 0.25f},
      {100, 0.5f, 0.1f, 256, 0.5f, 0.1f},
  };
  // The capacities follow from n / maxLoad: 10 / 0.8 = 12.5 needs 16 slots and 100 / 0.5 = 200
  // needs 256, while a count of 0 still gets 8.
  for (const Case& c : cases) {
    HashMap<uint32_t, int> map(c.n, c.maxLoad, c.minLoad);
    EXPECT_EQ(map.capacity(), c.capacity) << c.n;
    EXPECT_FLOAT_EQ(map.maxLoad(), c.storedMax);
    // 0.36 is 0.4 of the 0.9 passed in; 0.4 of the clamped 0.85 would give 0.34.
    EXPECT_FLOAT_EQ(map.minLoad(), c.storedMin);
    EXPECT_EQ(map.neighbourhood(), 4u);
    EXPECT_EQ(map.size(), 0u);
  }
}

TEST(HashMap, FourteenthInsertionDoublesFirst) {
  HashMap<uint32_t, int> map;
  for (uint32_t k = 0; k < 13; ++k) map.insert(k * 977, int(k));
  EXPECT_EQ(map.capacity(), 16u);
  map.insert(13 * 977, 13);
  EXPECT_EQ(map.capacity(), 32u);
  EXPECT_EQ(map.size(), 14u);
  // Doubling widens the mask and so changes home slots, which is why the thirteen earlier keys are
  // looked up again as well.
  for (uint32_t k = 0; k < 14; ++k) EXPECT_EQ(map.find(k * 977).value(), int(k));
  expectConsistent(map);
}

TEST(HashMap, InsertingPresentKeyKeepsValueAndCount) {
  HashMap<uint64_t, int> map;
  bool inserted = false;
  map.insert(42, 1, &inserted);
  EXPECT_TRUE(inserted);
  auto it = map.insert(42, 2, &inserted);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(it.value(), 1);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.findOrInsert(42), 1);
  // The absent key gets a zero value and a reference into the map, so the addition is stored there
  // and the next find sees 5.
  map.findOrInsert(7) += 5;
  EXPECT_EQ(map.find(7).value(), 5);
}

TEST(HashMap, ShrinksAfterErasureButNotBelowInitialCount) {
  HashMap<uint32_t, int> map;
  uint32_t k = 0;
  while (map.capacity() < 64) map.insert(k++, 0);
  EXPECT_EQ(map.capacity(), 64u);
  // Keys 0 to inserted - 1 are now present, so the loop below empties the map exactly.
  uint32_t inserted = k;
  std::vector<uint32_t> capacities;
  for (uint32_t i = 0; i < inserted; ++i) {
    ASSERT_TRUE(map.erase(i));
    float load = float(map.size()) / float(map.capacity());
    // Records a capacity only when it changes, so a skipped size or a renewed growth would show up
    // in the final comparison.
    if (capacities.empty() || capacities.back() != map.capacity()) capacities.push_back(map.capacity());
    // Halving happens as soon as the load falls below the minimum, while 16 slots remain.
    if (map.capacity() > 16) {
      // At 64 slots, 16 entries are exactly 0.25 and may stay; 15 are 0.234 and must already have
      // led to 32 slots. The small margin absorbs float rounding.
      EXPECT_GE(load, 0.25f - 1e-6f);
    }
    expectConsistent(map);
  }
  EXPECT_EQ(capacities, (std::vector<uint32_t>{64, 32, 16}));
  EXPECT_EQ(map.size(), 0u);
  EXPECT_FALSE(map.erase(0));
}

TEST(HashMap, EntriesWrapAroundTheEndOfTheArray) {
  HashMap<uint32_t, int> map;
  // Five keys at home 15 fill slot 15 and wrap to 0..3; the next needs displacement.
  std::vector<uint32_t> last = keysWithHome(15, 16, 4);
  std::vector<uint32_t> first = keysWithHome(0, 16, 2);
  for (uint32_t key : last) map.insert(key, int(key));
  // With a neighbourhood of 4 the four keys of home 15 take slots 15, 0, 1 and 2. This key of home
  // 0 is left with slot 3, the last one it may use.
  map.insert(first[0], 1);
  for (uint32_t key : last) EXPECT_EQ(map.find(key).value(), int(key));
  EXPECT_EQ(map.find(first[0]).value(), 1);
  EXPECT_EQ(map.capacity(), 16u);
  expectConsistent(map);
  // Erasing at slot 15 pulls the wrapped entries back across the end.
  ASSERT_TRUE(map.erase(last[0]));
  // The first key inserted held slot 15 itself. Erasing it leaves no marker behind: the next key
  // of that home moves from past the end into the hole.
  EXPECT_EQ(map.findSlot(last[1]), 15u);
  for (size_t i = 1; i < last.size(); ++i) EXPECT_TRUE(map.contains(last[i]));
  EXPECT_TRUE(map.contains(first[0]));
  expectConsistent(map);
}

TEST(HashMap, CrowdedHomeGrowsNeighbourhoodBeforeTable) {
  HashMap<uint32_t, int> map(10, 0.8f, 0.25f);
  // Four keys fill slots 3 to 6. The fifth finds its whole neighbourhood taken by keys of the same
  // home, so moving entries cannot help, and widening to 8 makes room for all six without a larger
  // array.
  std::vector<uint32_t> keys = keysWithHome(3, 16, 6);
  for (uint32_t key : keys) map.insert(key, 1);
  EXPECT_EQ(map.capacity(), 16u);
  EXPECT_EQ(map.neighbourhood(), 8u);
  for (uint32_t key : keys) EXPECT_TRUE(map.contains(key));
  expectConsistent(map);
}

TEST(HashMap, AgreesWithUnorderedMapOnRandomOperations) {
  std::mt19937 random(1234);
  HashMap<uint32_t, int> map;
  std::unordered_map<uint32_t, int> model;
  uint32_t maxCapacity = 0;
  for (int step = 0; step < 40000; ++step) {
    // Phases of growth and of shrinking, over a key range that makes collisions.
    bool growing = (step / 5000) % 2 == 0;
    uint32_t key = random() % 3000;
    int op = random() % 10;
    // Out of ten operations a growing phase has six insertions and two erasures, a shrinking phase
    // two and six; the remaining two are lookups in both.
    if (op < (growing ? 6 : 2)) {
      int value = int(random());
      bool inserted;
      map.insert(key, value, &inserted);
      // emplace leaves the value of a present key alone, as the map's insert does, so the model
      // can judge both the flag and the stored value.
      auto [pos, modelInserted] = model.emplace(key, value);
      ASSERT_EQ(inserted, modelInserted);
      ASSERT_EQ(map.find(key).value(), pos->second);
    } else if (op < 8) {
      ASSERT_EQ(map.erase(key), model.erase(key) == 1);
    } else {
      auto it = model.find(key);
      ASSERT_EQ(map.contains(key), it != model.end());
      if (it != model.end()) {
        ASSERT_EQ(map.find(key).value(), it->second);
      }
    }
    ASSERT_EQ(map.size(), model.size());
    maxCapacity = std::max(maxCapacity, map.capacity());
    // A full walk visits the whole table, so it is done at intervals. 997 does not divide the
    // phase length of 5000, so the walks fall at different points of the phases.
    if (step % 997 == 0) expectConsistent(map);
  }
  for (auto& [key, value] : model) ASSERT_EQ(map.find(key).value(), value);
  // Guards the test itself: without real growth the comparisons above would cover small tables
  // only.
  EXPECT_GE(maxCapacity, 1024u);
  expectConsistent(map);
}

TEST(HashMap, StringKeysAreCopiedAndAgreeWithModel) {
  std::mt19937 random(99);
  HashMap<const char*, ZUtils::RefString> map;
  std::unordered_map<std::string, std::string> model;
  char key[32];
  for (int step = 0; step < 20000; ++step) {
    // Only 800 names over 20000 steps, so insertions of present keys and erasures of absent ones
    // both occur often.
    std::snprintf(key, sizeof key, "name-%u", unsigned(random() % 800));
    if (random() % 3 != 0) {
      std::string value = std::to_string(step);
      bool inserted;
      map.insert(key, ZUtils::RefString(value.c_str()), &inserted);
      ASSERT_EQ(inserted, model.emplace(key, value).second);
    } else {
      ASSERT_EQ(map.erase(key), model.erase(key) == 1);
    }
    // The map keeps its own copy of the key.
    std::memset(key, 'x', sizeof key - 1);
  }
  ASSERT_EQ(map.size(), model.size());
  for (auto& [k, v] : model) {
    auto it = map.find(k.c_str());
    ASSERT_FALSE(it.atEnd()) << k;
    EXPECT_STREQ(it.value().c_str(), v.c_str());
    // Compares addresses, not text: the stored key must not be the model's buffer.
    EXPECT_NE(it.key(), k.c_str());
  }
  expectConsistent(map);
}

TEST(HashMap, ValuesKeepTheirReferencesAcrossRehashAndErase) {
  ZUtils::RefString shared("value");
  {
    HashMap<uint32_t, ZUtils::RefString> map;
    for (uint32_t k = 0; k < 200; ++k) map.insert(k, shared);
    // One reference per entry plus the local one. Rehashing on the way to 200 entries must neither
    // drop nor duplicate a reference.
    EXPECT_EQ(shared.refCount(), 201);
    for (uint32_t k = 0; k < 100; ++k) map.erase(k);
    EXPECT_EQ(shared.refCount(), 101);
    HashMap<uint32_t, ZUtils::RefString> copy(map);
    // The copied map shares the strings and adds a reference for each of its 100 entries: 101 +
    // 100 = 201.
    EXPECT_EQ(shared.refCount(), 201);
  }
  EXPECT_EQ(shared.refCount(), 1);
}

TEST(HashMap, ClearRecreatesAsCreated) {
  HashMap<uint32_t, int> map(10, 0.9f, 0.5f);
  for (uint32_t k = 0; k < 500; ++k) map.insert(k, 1);
  map.clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.capacity(), 16u);
  // Shows that clear starts from the loads as first passed: clamping again from the stored 0.85
  // would give 0.34.
  EXPECT_FLOAT_EQ(map.minLoad(), 0.36f);
  EXPECT_FALSE(map.contains(3));
}

TEST(HashMap, SetsOfPointerPairs) {
  int a, b;
  HashMap<ZUtils::PointerPair> set;
  set.insert({&a, &b});
  EXPECT_TRUE(set.contains({&a, &b}));
  // The order within a pair is part of the key.
  EXPECT_FALSE(set.contains({&b, &a}));
  EXPECT_TRUE(set.erase({&a, &b}));
  EXPECT_TRUE(set.empty());
}

TEST(HashMap, FailedGrowthThrowsAndKeepsEntries) {
  HashMap<uint32_t, int> map;
  for (uint32_t k = 0; k < 13; ++k) map.insert(k, int(k));
  {
    // The fourteenth entry needs a larger array, and that allocation fails. The scope ends before
    // the checks, so the same insertion can succeed further down.
    zeth::FailingAllocator failing(1);
    EXPECT_THROW(map.insert(100, 100), ZUtils::ExceptionMsg);
  }
  EXPECT_EQ(map.size(), 13u);
  EXPECT_EQ(map.capacity(), 16u);
  for (uint32_t k = 0; k < 13; ++k) EXPECT_EQ(map.find(k).value(), int(k));
  map.insert(100, 100);
  EXPECT_EQ(map.capacity(), 32u);
}

TEST(HashMap, FailedKeyCopyThrowsAndLeavesKeyAbsent) {
  HashMap<const char*, int> map;
  map.insert("first", 1);
  try {
    zeth::FailingAllocator failing(1);
    map.insert("second", 2);
    ADD_FAILURE() << "no exception";
  } catch (const ZUtils::ExceptionMsg& e) {
    // A second entry needs no larger array, so the failing allocation is the key copy; the message
    // tells it apart from a failed slot array.
    EXPECT_STREQ(e.getMessage(), "[HashMap] Could not allocate memory for a key");
  }
  EXPECT_FALSE(map.contains("second"));
  EXPECT_EQ(map.size(), 1u);
  expectConsistent(map);
}

TEST(HashMap, FailedShrinkKeepsTheLargerArray) {
  HashMap<uint32_t, int> map;
  for (uint32_t k = 0; k < 40; ++k) map.insert(k, 0);
  ASSERT_EQ(map.capacity(), 64u);
  zeth::FailingAllocator failing(1, true);
  // Halving is first due at 15 entries, 15 / 64 = 0.234. The failure to get a smaller array must
  // not reach the caller: erase still succeeds.
  for (uint32_t k = 0; k < 40; ++k) ASSERT_TRUE(map.erase(k));
  EXPECT_EQ(map.capacity(), 64u);
  // Proves that a shrink was attempted; otherwise the unchanged capacity would mean nothing.
  EXPECT_GT(failing.failures(), 0);
}

TEST(HashMap, EveryFailedAllocationOfAnInsertionRunLeavesAUsableMap) {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back("key-" + std::to_string(i * 37));
  auto run = [&](HashMap<const char*, ZUtils::RefString>& map, const ZUtils::RefString& value) {
    for (const auto& name : names) map.insert(name.c_str(), value);
  };
  ZUtils::RefString value("v");
  int calls;
  {
    // The map is built before the allocator takes effect, here and in the loop below, so its first
    // array is not counted and the call numbers agree in both.
    HashMap<const char*, ZUtils::RefString> map;
    zeth::FailingAllocator counting(0);
    run(map, value);
    calls = counting.calls();
  }
  ASSERT_GT(calls, 60);  // slot arrays and key copies
  // Fails each allocation of the run in turn, with a new map each time, so each growth step and
  // each key copy gets its turn to fail.
  for (int failAt = 1; failAt <= calls; ++failAt) {
    HashMap<const char*, ZUtils::RefString> map;
    int inserted = 0;
    try {
      zeth::FailingAllocator failing(failAt);
      for (const auto& name : names) {
        map.insert(name.c_str(), value);
        // Reached only after a successful insertion, so names[0] to names[inserted - 1] are
        // exactly the keys the map must hold.
        ++inserted;
      }
      ADD_FAILURE() << "no exception at allocation " << failAt;
    } catch (const ZUtils::ExceptionMsg&) {
    }
    ASSERT_EQ(map.size(), uint32_t(inserted)) << failAt;
    for (int i = 0; i < inserted; ++i) ASSERT_TRUE(map.contains(names[size_t(i)].c_str())) << failAt;
    expectConsistent(map);
    // Inserting all names again skips those present and adds the rest, including the one that
    // failed.
    run(map, value);  // the map goes on working
    ASSERT_EQ(map.size(), names.size());
  }
  // Every map of the loop is gone by now, so a count above 1 would mean that a failed insertion
  // kept a reference.
  EXPECT_EQ(value.refCount(), 1);
}

TEST(HashMap, FailedRehashAfterDisplacementKeepsEveryEntryReachable) {
  // A crowded home at half load: once the neighbourhood reaches 32 the table
  // must double, and that doubling fails after displacements have been made.
  HashMap<uint32_t, int> map(40, 0.8f, 0.25f);
  ASSERT_EQ(map.capacity(), 64u);
  std::vector<uint32_t> inserted;
  // Entries of other homes inside the crowded run are the ones displacement moves.
  for (uint32_t home : {20u, 30u, 36u}) {
    uint32_t key = keysWithHome(home, 64, 1)[0];
    map.insert(key, 0);
    inserted.push_back(key);
  }
  bool threw = false;
  uint32_t neighbourhoodAtFailure = 0;
  for (uint32_t key : keysWithHome(5, 64, 60)) {
    inserted.reserve(inserted.size() + 1);
    try {
      // A new allocator for each insertion, so whichever insertion first needs a larger array
      // fails at once.
      zeth::FailingAllocator failing(1, true);
      map.insert(key, 0);
    } catch (const ZUtils::ExceptionMsg&) {
      threw = true;
      neighbourhoodAtFailure = map.neighbourhood();
      break;
    }
    inserted.push_back(key);
  }
  ASSERT_TRUE(threw);
  EXPECT_GE(neighbourhoodAtFailure, 32u);
  EXPECT_EQ(map.capacity(), 64u);
  // The key that threw is not in the list, so equal counts show that it left no entry behind.
  EXPECT_EQ(map.size(), inserted.size());
  for (uint32_t key : inserted) EXPECT_TRUE(map.contains(key)) << key;
  expectConsistent(map);
}
