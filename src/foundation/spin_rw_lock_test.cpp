/*
 * Checks the lock by its raw 32-bit word as well as by its behaviour. The first three tests run on
 * one thread and compare the word after each state change, some starting from a word set by hand.
 * The last two use real threads: one stages a reader, a waiting writer and a late reader in a
 * fixed order, the other lets writers and readers compete for plain data.
 */
#include "foundation/spin_rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace ZUtils;
using namespace std::chrono_literals;

void waitUntil(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::yield();
}

TEST(SpinRWLock, WordEncodesReadersAndWriter) {
  std::atomic<uint32_t> word{12345};
  SpinRWLock::reset(word);
  EXPECT_EQ(word.load(), 0u);
  SpinRWLock::lockRead(word);
  SpinRWLock::lockRead(word);
  EXPECT_EQ(word.load(), 2u);
  SpinRWLock::unlockRead(word);
  SpinRWLock::unlockRead(word);
  EXPECT_EQ(word.load(), 0u);
  SpinRWLock::lockWrite(word);
  EXPECT_EQ(word.load(), SpinRWLock::kWriter);
  SpinRWLock::unlockWrite(word);
  EXPECT_EQ(word.load(), 0u);
}

TEST(SpinRWLock, UnlockReadWithoutReadersDoesNothing) {
  // Set by hand, since no second thread is there to wait. With the reader bits at 0, a subtraction
  // would borrow from the flag bits above them.
  std::atomic<uint32_t> word{SpinRWLock::kWriterWaiting};
  SpinRWLock::unlockRead(word);
  EXPECT_EQ(word.load(), SpinRWLock::kWriterWaiting);
  word = SpinRWLock::kWriter;
  SpinRWLock::unlockRead(word);
  EXPECT_EQ(word.load(), SpinRWLock::kWriter);
}

TEST(SpinRWLock, UnlockWriteKeepsAWaitingWriterAnnounced) {
  std::atomic<uint32_t> word{SpinRWLock::kWriter | SpinRWLock::kWriterWaiting};
  SpinRWLock::unlockWrite(word);
  EXPECT_EQ(word.load(), SpinRWLock::kWriterWaiting);
}

TEST(SpinRWLock, AWaitingWriterKeepsNewReadersOutAndGetsInAfterTheLast) {
  std::atomic<uint32_t> word{0};
  SpinRWLock::lockRead(word);

  std::atomic<bool> writerIn{false}, writerDone{false};
  std::thread writer([&] {
    SpinRWLock::lockWrite(word);
    writerIn = true;
    EXPECT_EQ(word.load(), SpinRWLock::kWriter);  // waiting bit cleared
    // The pause keeps the writer inside long enough for a reader that ignores it to be caught.
    std::this_thread::sleep_for(20ms);
    // Set before the unlock, so a reader admitted by that unlock must see true.
    writerDone = true;
    SpinRWLock::unlockWrite(word);
  });
  while ((word.load() & SpinRWLock::kWriterWaiting) == 0) std::this_thread::yield();

  // The waiting bit is already visible here, so the second reader is sure to arrive after the
  // writer announced itself.
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    SpinRWLock::lockRead(word);
    readerIn = true;
    EXPECT_TRUE(writerDone.load()) << "a reader overtook the waiting writer";
    SpinRWLock::unlockRead(word);
  });
  std::this_thread::sleep_for(30ms);
  // The main thread still holds its read lock, which must keep the writer out, and the waiting
  // writer must keep the reader out.
  EXPECT_FALSE(readerIn.load());
  EXPECT_FALSE(writerIn.load());

  SpinRWLock::unlockRead(word);
  waitUntil(writerIn);
  writer.join();
  reader.join();
  EXPECT_TRUE(readerIn.load());
  EXPECT_EQ(word.load(), 0u);
}

TEST(SpinRWLock, ReadersAndWritersUnderContentionSeeConsistentData) {
  std::atomic<uint32_t> word{0};
  // Plain data: only the lock orders these accesses.
  long first = 0, second = 0;
  // Atomic because several readers may be inside the lock at once and count together.
  std::atomic<long> inconsistent{0}, reads{0};
  constexpr int kWriters = 2, kReaders = 4, kRounds = 5000;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        SpinRWLock::lockWrite(word);
        ++first;
        ++second;
        SpinRWLock::unlockWrite(word);
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        SpinRWLock::lockRead(word);
        // A reader let in between a writer's two increments would find first one ahead of second.
        if (first != second) ++inconsistent;
        ++reads;
        SpinRWLock::unlockRead(word);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(inconsistent.load(), 0);
  EXPECT_EQ(first, long(kWriters) * kRounds);
  EXPECT_EQ(second, first);
  EXPECT_EQ(reads.load(), long(kReaders) * kRounds);
  // Only the writer bit and the reader count have to be back at 0; the waiting bit is left out of
  // the check.
  EXPECT_EQ(word.load() & ~SpinRWLock::kWriterWaiting, 0u);
}

}  // namespace
