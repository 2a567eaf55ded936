/*
 * Checks the aligned allocation's arithmetic, the null results under memory shortage, and that new
 * and delete reach the replaceable allocator. One test installs an arena allocator that returns
 * addresses with a chosen remainder; others put a FailingAllocator in scope to make requests fail
 * or to count them.
 */
#include "foundation/allocation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "zeth/allocator_hook.h"
#include "zeth/failing_allocator.h"

namespace {

// Hands out blocks of an arena whose start lies a chosen distance past a
// multiple of 128, to check the aligned allocation's arithmetic.
struct ArenaAllocator {
  // The arena is itself 128-aligned, so offset is exactly the remainder that alignedAlloc128 sees.
  alignas(128) static inline unsigned char arena[4096];
  static inline size_t offset = 0;
  static inline void* lastReleased = nullptr;
  // The requested size is ignored and the same address comes back until offset changes, so a test
  // can hold one block at a time.
  static void* allocate(void*, size_t) { return arena + offset; }
  static void* reallocate(void*, void*, size_t) { return nullptr; }
  static void release(void*, void* block) { lastReleased = block; }
};

}  // namespace

TEST(Allocation, AlignedAllocationSkipsToTheBoundaryWithRoomForTheStart) {
  ZethAllocator arena{ArenaAllocator::allocate, ArenaAllocator::reallocate, ArenaAllocator::release, nullptr};
  // The arena is a local object, so the previous allocator has to be put back before the test
  // returns. The checks in the loop are EXPECT, which carry on after a failure and so still reach
  // that call.
  const ZethAllocator* previous = zethSetAllocator(&arena);
  for (size_t r = 0; r < 128; ++r) {
    ArenaAllocator::offset = r;
    auto* start = ArenaAllocator::arena + r;
    auto* result = static_cast<unsigned char*>(alignedAlloc128(100));
    // Remainder 120 expects a shift of 8, and 121 expects 135.
    size_t expected = 128 - r >= 8 ? 128 - r : 256 - r;
    EXPECT_EQ(size_t(result - start), expected) << r;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result) % 128, 0u);
    void* stored;
    std::memcpy(&stored, result - 8, sizeof stored);
    EXPECT_EQ(stored, start);
    alignedFree128(result);
    EXPECT_EQ(ArenaAllocator::lastReleased, start);
  }
  zethSetAllocator(previous);
}

TEST(Allocation, AlignedAllocationOfNothing) {
  {
    // The braces end the failing allocator's life before the allocation further down, which has to
    // succeed.
    zeth::FailingAllocator failing(1);
    EXPECT_EQ(alignedAlloc128(64), nullptr);
  }
  alignedFree128(nullptr);
  void* block = alignedAlloc128(1000);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 1000);
  alignedFree128(block);
}

TEST(Allocation, GlobalNewReturnsNullInsteadOfThrowing) {
  zeth::FailingAllocator failing(1, true);
  int* nothrow = new (std::nothrow) int(6);
  EXPECT_EQ(nothrow, nullptr);
#if defined(__clang__) && __clang_major__ < 17
  // This clang cannot be told that a new-expression may yield null (-fcheck-new).
  EXPECT_EQ(failing.calls(), 1);
#else
  int* plain = new int(5);
  int* array = new int[10];
  EXPECT_EQ(plain, nullptr);
  EXPECT_EQ(array, nullptr);
  // Three calls show that the nothrow, plain and array forms all asked the allocator before giving
  // null.
  EXPECT_EQ(failing.calls(), 3);
#endif
}

// Keeps the compiler from eliding a new/delete pair.
void* volatile gEscape;

TEST(Allocation, GlobalNewAndDeleteGoThroughTheAllocator) {
  zeth::FailingAllocator counting(0);
  auto* value = new double(1.5);
  gEscape = value;
  // An alignment of 64 is above what plain new usually guarantees, so this type takes the
  // align_val_t operators.
  struct alignas(64) Wide {
    char bytes[64];
  };
  auto* wide = new Wide;
  gEscape = wide;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
  delete wide;
  delete value;
  // One call for the double and one for Wide; the two deletes do not add to the count.
  EXPECT_EQ(counting.calls(), 2);
}

TEST(Allocation, FreeAndNull) {
  int* member = new int(3);
  freeAndNull(member);
  EXPECT_EQ(member, nullptr);
  // The member is already null here, so this takes the early return.
  freeAndNull(member);
  EXPECT_EQ(member, nullptr);
}
