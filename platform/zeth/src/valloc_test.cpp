/*
 * Exercises the allocation functions and the state they keep for a thread. Blocks are made,
 * resized and freed on the system heap, then under an allocator that fails on demand and one that
 * refuses every request. Worker threads show that failure counting, the default-allocation flag,
 * tags and memory data do not cross threads. Tests that replace the allocator or raise the main
 * thread's flag put them back, because later tests in the process share them.
 */
#include "zeth/valloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "zeth/allocator_hook.h"
#include "zeth/failing_allocator.h"

TEST(Valloc, AllocatesResizesAndReleases) {
  char* block = static_cast<char*>(vmalloc(16));
  ASSERT_NE(block, nullptr);
  // Fifteen characters and their terminator fill the 16 bytes exactly, so the comparison after
  // growing covers the whole old block.
  std::memcpy(block, "0123456789abcde", 16);
  block = static_cast<char*>(vrealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "0123456789abcde");
  vfree(block);
  void* fresh = vrealloc(nullptr, 8);  // allocates
  ASSERT_NE(fresh, nullptr);
  fresh = vrealloc(fresh, 0);  // still a block, never released behind the caller's back
  EXPECT_NE(fresh, nullptr);
  vfree(fresh);
  vfree(nullptr);
}

TEST(Valloc, FailingAllocatorFailsOnlyTheNthCallOfItsThread) {
  zeth::FailingAllocator failing(2);
  void* first = vmalloc(8);
  void* second = vmalloc(8);
  void* third = vmalloc(8);
  void* otherThread = nullptr;
  std::thread([&] { otherThread = vmalloc(8); }).join();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_NE(otherThread, nullptr);
  // The worker's request is not among the 3, and neither it nor the third call here fails.
  EXPECT_EQ(failing.calls(), 3);
  EXPECT_EQ(failing.failures(), 1);
  vfree(first);
  vfree(third);
  vfree(otherThread);
}

TEST(Valloc, FailedReallocationKeepsTheBlock) {
  char* block = static_cast<char*>(vmalloc(4));
  std::memcpy(block, "abc", 4);
  {
    // With true as second argument the failure lasts: the resize is call 1, and the request after
    // it fails too.
    zeth::FailingAllocator failing(1, true);
    EXPECT_EQ(vrealloc(block, 1 << 20), nullptr);
    EXPECT_EQ(vmalloc(1), nullptr);
  }
  EXPECT_STREQ(block, "abc");
  vfree(block);
}

TEST(Valloc, InstallingNullRestoresTheSystemHeap) {
  ZethAllocator refusing{[](void*, size_t) -> void* { return nullptr; },
                         [](void*, void*, size_t) -> void* { return nullptr; }, [](void*, void*) {}, nullptr};
  // The installed pointer comes back at the next installation, so this local table must be
  // uninstalled before the test returns.
  const ZethAllocator* previous = zethSetAllocator(&refusing);
  EXPECT_EQ(previous, zethSystemAllocator());
  EXPECT_EQ(vmalloc(1), nullptr);
  EXPECT_EQ(zethSetAllocator(nullptr), &refusing);
  void* block = vmalloc(1);
  EXPECT_NE(block, nullptr);
  vfree(block);
}

TEST(Valloc, DefaultAllocationStateIsSavedAndRestoredPerThread) {
  int outer = vallocGetDefaultAllocationsEnable();
  EXPECT_EQ(outer, 0);
  // Reading also sets the state to 1. Saved values are therefore restored innermost first: 1, then
  // 0.
  int inner = vallocGetDefaultAllocationsEnable();
  EXPECT_EQ(inner, 1);
  vallocSetDefaultAllocations(inner);
  vallocSetDefaultAllocations(outer);
  int other = -1;
  vallocGetDefaultAllocationsEnable();
  std::thread([&] { other = vallocGetDefaultAllocationsEnable(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(vallocGetDefaultAllocationsEnable(), 1);
  vallocSetDefaultAllocations(0);
}

TEST(Valloc, MemoryDataAndTagsArePerThread) {
  VallocTag own{}, ownAgain{}, otherOwn{};
  vallocGetTag(&own);
  vallocGetTag(&ownAgain);
  EXPECT_EQ(std::memcmp(&own, &ownAgain, sizeof own), 0);
  EXPECT_EQ(vallocGetMemoryDataForCurrentThread(), nullptr);

  int record = 0;
  VallocTag submitted{};
  submitted.bytes[0] = 0xAB;
  submitted.bytes[15] = 0xCD;
  void* seenOnWorker = &record;
  VallocTag seenTag{};
  std::thread([&] {
    vallocGetTag(&otherOwn);
    vallocInitializeForCurrentThread();
    EXPECT_EQ(vallocGetMemoryDataForCurrentThread(), nullptr);
    vallocSetMemoryDataForCurrentThread(&record, &submitted);
    seenOnWorker = vallocGetMemoryDataForCurrentThread();
    vallocGetTag(&seenTag);
    // Clears the pointer to a local of the test before the thread's state is ended.
    vallocSetMemoryDataForCurrentThread(nullptr, nullptr);
    EXPECT_EQ(vallocGetMemoryDataForCurrentThread(), nullptr);
    vallocTerminateForCurrentThread();
  }).join();
  EXPECT_NE(std::memcmp(&own, &otherOwn, sizeof own), 0);
  EXPECT_EQ(seenOnWorker, &record);
  EXPECT_EQ(std::memcmp(&seenTag, &submitted, sizeof seenTag), 0);
  EXPECT_EQ(vallocGetMemoryDataForCurrentThread(), nullptr);
}
