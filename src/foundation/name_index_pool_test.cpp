#include "foundation/name_index_pool.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(d.index, 0);
  EXPECT_STREQ(pool.entry(0)->name.c_str(), "steel");
  EXPECT_EQ(pool.acquire("brick").index, 2);
  EXPECT_EQ(pool.highestIndex(), 2);
  pool.release(NameIndexHandle{});
  pool.release(NameIndexHandle{&pool, -1});
  EXPECT_EQ(pool.acquire(nullptr).index, -1);
}
