// Rows in stripes: every row is handed out once, a stripe's own blocks follow each other,
// and fast threads take over the rows slow ones still hold.
#include "row_stripes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace swd::test {
namespace {

struct Block {
  uint64_t begin, end;
};

// The blocks stripe `own` gets until no rows are left.
std::vector<Block> drain(RowStripes& stripes, uint32_t own) {
  std::vector<Block> blocks;
  for (uint64_t b, e; stripes.next(own, &b, &e);) blocks.push_back({b, e});
  return blocks;
}

TEST(RowStripes, OneThreadTakesEveryRowOnce) {
  struct Case {
    uint64_t rows;
    uint32_t stripes, block;
  } cases[] = {{2048, 16, 4}, {10, 4, 3}, {3, 8, 2}, {1, 1, 1}, {0, 4, 4}, {100, 1, 1000}, {5, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.rows << " rows in " << k.stripes << " stripes of blocks of " << k.block);
    RowStripes stripes;
    stripes.reset(k.rows, k.stripes, k.block);
    std::vector<int> seen(k.rows, 0);
    for (const Block& b : drain(stripes, 0)) {
      ASSERT_LT(b.begin, b.end);
      EXPECT_LE(b.end - b.begin, std::max(1u, k.block));
      for (uint64_t r = b.begin; r < b.end; ++r) ++seen[r];
    }
    for (uint64_t r = 0; r < k.rows; ++r) EXPECT_EQ(1, seen[r]) << "row " << r;
    EXPECT_FALSE(stripes.next(0, nullptr, nullptr));
  }
}

// A stripe's own blocks come in order from its front, each right after the last.
TEST(RowStripes, AStripesOwnBlocksFollowEachOther) {
  RowStripes stripes;
  stripes.reset(1000, 4, 7);
  uint64_t b = 0, e = 0, expected = 500;  // stripe 2 holds rows 500 to 749
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(stripes.next(2, &b, &e));
    EXPECT_EQ(expected, b);
    EXPECT_EQ(b + 7, e);
    expected = e;
  }
}

// Threads that each start on their own stripe, some of them slow: every row still runs
// exactly once, and the fast threads take over what the slow ones hold.
TEST(RowStripes, ThreadsTakeOverTheRowsOfSlowOnes) {
  constexpr uint64_t kRows = 20000;
  constexpr uint32_t kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    RowStripes stripes;
    stripes.reset(kRows, kThreads, 4);
    std::vector<std::atomic<int>> seen(kRows);
    std::vector<uint64_t> done(kThreads, 0);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (uint64_t b, e; stripes.next(t, &b, &e);) {
          for (uint64_t r = b; r < e; ++r) seen[r].fetch_add(1, std::memory_order_relaxed);
          done[t] += e - b;
          // Two threads dawdle over each block.
          if (t < 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    for (std::thread& t : threads) t.join();
    for (uint64_t r = 0; r < kRows; ++r) ASSERT_EQ(1, seen[r].load()) << "row " << r << " round " << round;
    EXPECT_LT(done[0], kRows / kThreads) << "round " << round;
  }
}

}  // namespace
}  // namespace swd::test
