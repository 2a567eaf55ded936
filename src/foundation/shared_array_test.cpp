/*
 * Checks SharedArray in its three modes: owned data, foreign data with a deleter, and plain views.
 * The number of holders is followed through copies and releases, and the clean-up must happen
 * once, at the last release. The reference count of a string and the calls noted in DeleterLog
 * make that moment visible.
 */
#include "foundation/shared_array.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/ref_string.h"
#include "zeth/failing_allocator.h"

namespace {
struct DeleterLog {
  int calls = 0;
  size_t bytes = 0;
  void* data = nullptr;
};
// Only records the call and frees nothing, so the storage stays with the test.
void logDelete(void* data, size_t bytes, void* user) {
  auto* log = static_cast<DeleterLog*>(user);
  ++log->calls;
  log->bytes = bytes;
  log->data = data;
}
struct Triple {
  float v[3];
};
}  // namespace

TEST(SharedArray, OwnedDataIsSharedAndFreedByTheLastHolder) {
  ZUtils::RefString name("channel");
  SharedArray<ZUtils::RefString> a;
  ASSERT_TRUE(a.allocate(4));
  EXPECT_EQ(a.mode(), 1);
  for (int i = 0; i < 4; ++i) a[i] = name;
  SharedArray<ZUtils::RefString> b(a);
  EXPECT_EQ(a.refCount(), 2);
  EXPECT_EQ(b.data(), a.data());
  a.release();
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.count(), 0);
  // Copying the array shared its elements rather than copying them: 1 for name plus 4 elements is
  // 5, not 9.
  EXPECT_EQ(name.refCount(), 5);
  b.release();
  EXPECT_EQ(name.refCount(), 1);
}

TEST(SharedArray, ForeignDataGoesToItsDeleterOnce) {
  DeleterLog log;
  Triple* data = new Triple[5];
  {
    SharedArray<Triple> a;
    ASSERT_TRUE(a.adopt(data, 5, &logDelete, &log));
    SharedArray<Triple> b = a, c = b;
    EXPECT_EQ(c.refCount(), 3);
    a.release();
    b.release();
    EXPECT_EQ(log.calls, 0);
  }
  // The third holder, c, let go at the end of the scope.
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.bytes, 5 * sizeof(Triple));
  EXPECT_EQ(log.data, data);
  delete[] data;
}

TEST(SharedArray, HoldersOnSeveralThreadsReleaseOnce) {
  DeleterLog log;
  static int storage[8];
  SharedArray<int> origin;
  ASSERT_TRUE(origin.adopt(storage, 8, &logDelete, &log));
  std::vector<SharedArray<int>> copies(8, origin);
  // Leaves eight references, one for each thread to drop.
  origin.release();
  std::vector<std::thread> threads;
  for (auto& copy : copies) threads.emplace_back([&copy] { copy.release(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(log.calls, 1);
}

TEST(SharedArray, FailedAllocationHoldsNothing) {
  SharedArray<int> a;
  DeleterLog log;
  int data[2];
  {
    zeth::FailingAllocator failing(1, true);
    EXPECT_FALSE(a.allocate(10));
    EXPECT_EQ(a.count(), 0);
    EXPECT_FALSE(a.adopt(data, 2, &logDelete, &log));
    EXPECT_EQ(a.data(), nullptr);
  }
  // A failed adopt leaves the data with the caller, so the deleter must not run.
  EXPECT_EQ(log.calls, 0);
  a.view(data, 2);
  SharedArray<int> b(a);
  EXPECT_EQ(b.mode(), 0);
  b.release();
  EXPECT_EQ(a.data(), data);
}
