// The session queue: order, the front for records put back, nodes reused from the
// free list, and a pool that cannot grow.

#include "session/message_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/exception_msg.h"
#include "zeth/failing_allocator.h"

namespace {

using farmlink::DRMessageQueue;
using ZUtils::DRMessage;

// Makes a1 ten times the type, so a test can tell that the rest of the record travelled with it.
DRMessage numbered(int32_t type) {
  DRMessage message;
  message.type = type;
  message.a1 = uint32_t(type) * 10;
  return message;
}

std::vector<int32_t> drained(DRMessageQueue& queue) {
  std::vector<int32_t> types;
  queue.drain([&](DRMessage& message) { types.push_back(message.type); });
  return types;
}

TEST(MessageQueue, FirstInFirstOutWithRecordsPutBackInFront) {
  DRMessageQueue queue;
  DRMessage out;
  EXPECT_FALSE(queue.pop(out));
  for (int32_t type : {1, 2, 3}) queue.push(numbered(type));
  queue.pushFront(numbered(0));
  EXPECT_EQ(queue.count(), 4);
  ASSERT_TRUE(queue.pop(out));
  EXPECT_EQ(out.type, 0);
  ASSERT_TRUE(queue.pop(out));
  // The record of type 1, after the 0 put in front: its a1 is 10.
  EXPECT_EQ(out.a1, 10u);
  queue.push(numbered(4));
  EXPECT_EQ(drained(queue), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(queue.count(), 0);
  queue.pushFront(numbered(7));  // into an empty queue: also its end
  queue.push(numbered(8));
  EXPECT_EQ(drained(queue), (std::vector<int32_t>{7, 8}));
}

TEST(MessageQueue, NodesAreReusedSoTheBytesHeldStayPut) {
  DRMessageQueue queue;
  // 150 is more than the 100 records a block is sure to hold, so the pool may need a second block.
  for (int i = 0; i < 150; ++i) queue.push(numbered(i));
  const int64_t held = queue.bytesHeld();
  EXPECT_GT(held, 0);
  drained(queue);
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 150; ++i) queue.push(numbered(i));
    EXPECT_EQ(drained(queue).size(), 150u);
  }
  // Five rounds queue 750 more records, yet each finds its nodes on the free list and the pool
  // does not grow.
  EXPECT_EQ(queue.bytesHeld(), held);
}

TEST(MessageQueue, APoolThatCannotGrowThrowsAndLeavesTheQueueAsItWas) {
  DRMessageQueue queue;
  queue.push(numbered(1));
  DRMessage out;
  queue.pop(out);  // one node on the free list, the rest of its block untouched
  char message[128] = {};
  {
    // Lives only within these braces, because the push after them has to succeed.
    zeth::FailingAllocator failing(1, true);
    // The first push reuses the free node and the other 99 take new ones, which uses up the 100
    // records of the block.
    for (int i = 0; i < 100; ++i) queue.push(numbered(i));  // the first block has room for them
    try {
      // The 101st node needs a second block, which cannot be had.
      queue.push(numbered(100));
    } catch (const ZUtils::ExceptionMsg& failure) {
      // Copies the text into a fixed array, as the exception is gone once the handler ends.
      std::snprintf(message, sizeof message, "%s", failure.getMessage());
    }
  }
  EXPECT_STREQ(message, "[SequenceDetail::Block] Could not allocate memory");
  EXPECT_EQ(queue.count(), 100);
  queue.push(numbered(100));
  EXPECT_EQ(queue.count(), 101);
  drained(queue);
}

// The mutex stands for the owner's queue lock, which the list relies on.
TEST(MessageQueue, PoolIsSharedSafelyByTwoProducersUnderTheOwnersLock) {
  DRMessageQueue queue;
  std::mutex lock;
  std::vector<std::thread> producers;
  for (int t = 0; t < 2; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        std::lock_guard<std::mutex> guard(lock);
        queue.push(numbered(t * 1000 + i));
        if (i % 3 == 0) {
          DRMessage out;
          queue.pop(out);
        }
      }
    });
  for (std::thread& producer : producers) producer.join();
  // i % 3 is 0 for 334 of the values 0 to 999, so each producer pops 334 records. Each pop follows
  // a push under the same lock and thus finds a record: 2000 - 668 leaves 1332.
  EXPECT_EQ(queue.count(), 2000 - 2 * 334);
  drained(queue);
}

}  // namespace
