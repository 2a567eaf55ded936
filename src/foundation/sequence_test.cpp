/*
 * Checks how SequenceST hands out elements from blocks of ten, counts their bytes, and reuses or
 * frees the blocks. The byte count serves as the measure of allocation: it grows when a block is
 * added, stays the same over a reset, and returns to 0 when all is freed. Failure and run tests
 * first fill a block far enough that the next request cannot fit in it.
 */
#include "foundation/sequence.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/exception_msg.h"
#include "zeth/failing_allocator.h"

using ZUtils::SequenceST;

namespace {
struct Record {
  int counter;
  void* pointer;
};
using Blocks = SequenceST<Record, 10>;
// A block is two allocations, the element array and its record, and both are counted. With 8-byte
// pointers that is 10 * 16 + 32 = 192.
const int64_t kBlockBytes = 10 * sizeof(Record) + sizeof(Blocks::Block);
}  // namespace

TEST(Sequence, EleventhElementComesFromASecondBlock) {
  Blocks sequence;
  std::set<Record*> seen;
  Record* first = nullptr;
  for (int i = 0; i < 10; ++i) {
    Record* r = sequence.newElement();
    EXPECT_EQ(r->counter, 0);
    EXPECT_EQ(r->pointer, nullptr);
    r->counter = i;
    if (!first) first = r;
    seen.insert(r);
  }
  EXPECT_EQ(sequence.countedBytes(), kBlockBytes);
  Record* eleventh = sequence.newElement();
  EXPECT_EQ(seen.count(eleventh), 0u);
  EXPECT_EQ(sequence.countedBytes(), 2 * kBlockBytes);
  EXPECT_EQ(sequence.count(), 11);
  EXPECT_EQ(first->counter, 0);  // elements never move
  ASSERT_NE(sequence.firstBlock()->next, nullptr);
  EXPECT_EQ(sequence.firstBlock()->next->used, 1);
  int visited = 0, sum = 0;
  sequence.forEach([&](Record& r) {
    ++visited;
    sum += r.counter;
  });
  EXPECT_EQ(visited, 11);
  // The first ten hold 0 to 9, which sum to 45; the eleventh is still 0.
  EXPECT_EQ(sum, 45);
}

TEST(Sequence, ResetReusesBlocks) {
  Blocks sequence;
  for (int i = 0; i < 25; ++i) sequence.newElement()->counter = 7;
  EXPECT_EQ(sequence.countedBytes(), 3 * kBlockBytes);
  sequence.reset();
  EXPECT_EQ(sequence.count(), 0);
  // The three blocks have room for exactly 30, so nothing new is allocated. The old 7s are gone
  // because reset constructs the elements again.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(sequence.newElement()->counter, 0);
  EXPECT_EQ(sequence.countedBytes(), 3 * kBlockBytes);
  ZUtils::IntCounter counter;
  Blocks::freeBlocks(nullptr, counter);
  EXPECT_EQ(counter.value, 0);
}

TEST(Sequence, FreeBlocksSubtractsTheirBytes) {
  Blocks sequence;
  for (int i = 0; i < 15; ++i) sequence.newElement();
  sequence.freeAll();
  EXPECT_EQ(sequence.countedBytes(), 0);
  EXPECT_EQ(sequence.firstBlock(), nullptr);
}

TEST(Sequence, FailedBlockThrowsAndLeavesTheSequence) {
  for (int failAt = 1; failAt <= 2; ++failAt) {
    Blocks sequence;
    // Ten elements fill the first block, so the next one needs addBlock. Its first allocation is
    // the record and its second the elements, hence the two passes.
    for (int i = 0; i < 10; ++i) sequence.newElement()->counter = i;
    try {
      zeth::FailingAllocator failing(failAt);
      sequence.newElement();
      ADD_FAILURE() << "no exception";
    } catch (const ZUtils::ExceptionMsg& e) {
      EXPECT_STREQ(e.getMessage(), "[SequenceDetail::Block] Could not allocate memory");
    }
    EXPECT_EQ(sequence.count(), 10);
    EXPECT_EQ(sequence.countedBytes(), kBlockBytes);
    EXPECT_EQ(sequence.newElement()->counter, 0);
  }
}

TEST(Sequence, RunsOfElementsShareOneBlock) {
  Blocks sequence;
  Record* three = sequence.newElements(3);
  Record* eight = sequence.newElements(8);  // 7 left in the first block: a second one
  EXPECT_EQ(sequence.count(), 11);
  EXPECT_EQ(sequence.countedBytes(), 2 * kBlockBytes);
  EXPECT_EQ(three + 3, &sequence.firstBlock()->elements[3]);
  EXPECT_EQ(eight, sequence.firstBlock()->next->elements);
  // A run above the block size gets a block of its own size.
  Record* big = sequence.newElements(25);
  for (int i = 0; i < 25; ++i) big[i].counter = i;
  EXPECT_EQ(sequence.countedBytes(),
            2 * kBlockBytes + 25 * int64_t(sizeof(Record)) + int64_t(sizeof(Blocks::Block)));
  EXPECT_EQ(sequence.newElements(0), nullptr);
  // After a reset, a run reuses a freed block with room for all of it.
  sequence.reset();
  // Only the block of 25 can hold a run of 20; the two blocks of 10 are passed over, and the byte
  // count stays as it was.
  EXPECT_NE(sequence.newElements(20), nullptr);
  EXPECT_EQ(sequence.countedBytes(),
            2 * kBlockBytes + 25 * int64_t(sizeof(Record)) + int64_t(sizeof(Blocks::Block)));
}
