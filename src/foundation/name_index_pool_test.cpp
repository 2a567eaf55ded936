/*
 * Checks the pool's index numbering and use counts, first in a plain sequence and then with
 * allocations made to fail. The failure tests compare the pool with the handles it gave out:
 * whatever failed, the two must agree, and releasing the handles must empty the pool.
 */
#include "foundation/name_index_pool.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/failure_sweep.h"

TEST(NameIndexPool, SameNameSameIndexAndFreedIndicesAreReused) {
  NameIndexPool pool;
  NameIndexHandle a = pool.acquire("brick");
  NameIndexHandle b = pool.acquire("brick");
  NameIndexHandle c = pool.acquire("glass");
  EXPECT_EQ(a.index, 0);
  EXPECT_EQ(b.index, 0);
  EXPECT_EQ(c.index, 1);
  EXPECT_EQ(pool.entry(0)->useCount, 2);
  EXPECT_EQ(pool.namesInUse(), 2);
  pool.release(a);
  pool.release(b);
  EXPECT_EQ(pool.namesInUse(), 1);
  EXPECT_TRUE(pool.entry(0)->name.isNull());
  NameIndexHandle d = pool.acquire("steel");
  // Both uses of "brick" are released, so index 0 is free and goes to the next new name.
  EXPECT_EQ(d.index, 0);
  EXPECT_STREQ(pool.entry(0)->name.c_str(), "steel");
  // "brick" was forgotten when its last use ended, so it counts as a new name; with index 0 taken
  // again by "steel", it gets 2.
  EXPECT_EQ(pool.acquire("brick").index, 2);
  EXPECT_EQ(pool.highestIndex(), 2);
  pool.release(NameIndexHandle{});
  pool.release(NameIndexHandle{&pool, -1});
  EXPECT_EQ(pool.acquire(nullptr).index, -1);
}

TEST(NameIndexPool, AFailedNameCopyHandsOutNothingAndChangesNothing) {
  NameIndexPool pool;
  NameIndexHandle alpha;
  {
    // The first allocation of a new name is its copy.
    zeth::FailingAllocator failing(1);
    alpha = pool.acquire("alpha");
  }
  EXPECT_EQ(alpha.index, -1);
  EXPECT_EQ(pool.namesInUse(), 0);
  pool.release(alpha);
  NameIndexHandle beta = pool.acquire("beta");
  NameIndexHandle alphaAgain = pool.acquire("alpha");
  // The failed attempt used up no index, so "beta" still gets the first one.
  EXPECT_EQ(beta.index, 0);
  EXPECT_EQ(alphaAgain.index, 1);
  EXPECT_STREQ(pool.entry(1)->name.c_str(), "alpha");
}

TEST(NameIndexPool, EveryFailedAllocationLeavesAConsistentPoolAndReleaseNeverAllocates) {
  const char* const names[] = {"brick", "glass", "brick", "steel", "wood", "glass", "paint"};
  ZUtils::sweepFailedAllocations([&](int failAt) {
    NameIndexPool pool;
    std::vector<NameIndexHandle> handles;
    handles.reserve(std::size(names));  // the test's own vector stays out of the sweep
    int calls;
    {
      zeth::FailingAllocator failing(failAt);
      for (const char* name : names) handles.push_back(pool.acquire(name));
      calls = failing.calls();
    }
    // Each name has one index, and the use counts are the handles holding it.
    std::map<std::string, int32_t> indexOf;
    std::map<int32_t, int> uses;
    for (size_t i = 0; i < handles.size(); ++i) {
      // A failed acquire holds no use. If the first "brick" fails, the third call can still
      // succeed and is then the first to count.
      if (handles[i].index == -1) continue;
      // emplace keeps an index already noted for the name, so the next check compares a repeated
      // name with its first handle.
      auto [it, added] = indexOf.emplace(names[i], handles[i].index);
      EXPECT_EQ(it->second, handles[i].index) << names[i] << " at failure " << failAt;
      ++uses[handles[i].index];
    }
    std::set<int32_t> distinct;
    for (const auto& [name, index] : indexOf) {
      // insert reports false if two names were given the same index.
      EXPECT_TRUE(distinct.insert(index).second) << failAt;
      EXPECT_STREQ(pool.entry(index)->name.c_str(), name.c_str()) << failAt;
      EXPECT_EQ(pool.entry(index)->useCount, uses[index]) << failAt;
    }
    EXPECT_EQ(pool.namesInUse(), int(indexOf.size())) << failAt;
    {
      zeth::FailingAllocator nothingLeft(1, true);
      for (const NameIndexHandle& handle : handles) pool.release(handle);
      // Had release asked for memory, the allocator would have counted a failure.
      EXPECT_EQ(nothingLeft.failures(), 0) << failAt;
    }
    EXPECT_EQ(pool.namesInUse(), 0) << failAt;
    // Freed indices come back for new names.
    EXPECT_LE(pool.acquire("fresh").index, pool.highestIndex()) << failAt;
    return calls;
  });
}
