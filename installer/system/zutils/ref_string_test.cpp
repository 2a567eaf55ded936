/*
 * Exercises text handles through their block pointers and reference counts as well as their
 * characters, so that sharing, copying and release are checked directly. The tests build their own
 * handles and do not depend on each other's order. The last one turns to the allocation operators
 * instead.
 */
#include "system/zutils/ref_string.h"

#include <gtest/gtest.h>

#include <cstring>

#include "system/zutils/heap.h"

namespace ZUtils {
namespace {

TEST(RefString, InitBlockWithoutBytesHasNoData) {
  RefString::Block block;
  RefString::initBlock(&block, 0);
  EXPECT_EQ(block.refCount, 1);
  EXPECT_EQ(block.data, nullptr);
  EXPECT_EQ(block.release, &heapFree);
}

TEST(RefString, AssignCStringOwnsAPrivateCopy) {
  RefString s;
  RefString::assignCString(s, "hello");
  ASSERT_NE(s.block(), nullptr);
  EXPECT_STREQ(s.c_str(), "hello");
  RefString::Block* block = s.block();
  // A shorter text keeps the unshared block.
  RefString::assignCString(s, "hi");
  EXPECT_EQ(s.block(), block);
  EXPECT_STREQ(s.c_str(), "hi");
  // Its own data pointer changes nothing.
  const char* own = s.c_str();
  RefString::assignCString(s, own);
  // EXPECT_EQ on two char pointers compares addresses, so this proves that the buffer stayed in
  // place; EXPECT_STREQ compares the characters.
  EXPECT_EQ(s.c_str(), own);
  // A shared block is never written: the other handle keeps the old text.
  RefString other = s;
  EXPECT_EQ(s.block()->refCount, 2);
  RefString::assignCString(s, "new text");
  EXPECT_NE(s.block(), other.block());
  EXPECT_STREQ(other.c_str(), "hi");
  EXPECT_STREQ(s.c_str(), "new text");
  // s has moved to a block of its own, which leaves other as the sole owner: the count drops from
  // 2 back to 1.
  EXPECT_EQ(other.block()->refCount, 1);
  // A text from the middle of its own buffer survives the resize.
  RefString::assignCString(s, s.c_str() + 4);
  EXPECT_STREQ(s.c_str(), "text");
  RefString::assignCString(s, nullptr);
  EXPECT_EQ(s.block(), nullptr);
  EXPECT_TRUE(s.empty());
}

TEST(RefString, ReserveUnsharesAndCopiesOnRequest) {
  RefString a = RefString::fromCString("abcdef");
  RefString b = a;
  RefString::reserve(b, 3, true);
  EXPECT_NE(a.block(), b.block());
  // The reserved length also limits what is copied: 3 of the 6 characters remain.
  EXPECT_STREQ(b.c_str(), "abc");
  EXPECT_STREQ(a.c_str(), "abcdef");
  RefString c = a;
  RefString::reserve(c, 10, false);
  // Without the copy request the text is empty, although there is room for 10.
  EXPECT_STREQ(c.c_str(), "");
  RefString none;
  RefString::reserve(none, 4, true);
  ASSERT_NE(none.c_str(), nullptr);
  EXPECT_STREQ(none.c_str(), "");
}

TEST(RefString, FromConcatAndBoundedCopy) {
  EXPECT_EQ(RefString::fromCString(nullptr).block(), nullptr);
  RefString a = RefString::fromCString("ab");
  RefString same = RefString::concat(a, "");
  // Adding nothing shares the block instead of copying it.
  EXPECT_EQ(same.block(), a.block());
  EXPECT_EQ(RefString::concat(RefString(), "x"), "x");
  EXPECT_EQ(RefString::concat(a, "cd"), "abcd");
  EXPECT_EQ(RefString::concatThree("a", nullptr, "c"), "ac");
  char buf[4];
  // The size counts the terminator: 4 bytes hold "hel" and the zero, and the result is 4, not 3.
  EXPECT_EQ(RefString::copyBounded(buf, "hello", 4), 4);
  EXPECT_STREQ(buf, "hel");
  EXPECT_EQ(RefString::copyBounded(buf, "hello", 0), 0);
  RefString n;
  RefString::assignN(n, "hello", 2);
  EXPECT_EQ(n, "he");
  RefString::assignN(n, "hello", 0);
  EXPECT_EQ(n.block(), nullptr);
  // n is a null handle here, so the first append has to create the block.
  RefString::append(n, "x");
  RefString::append(n, "y");
  EXPECT_EQ(n, "xy");
  EXPECT_TRUE(RefString() == "");
}

TEST(Heap, OperatorNewComesFromTheCHeap) {
  int* p = new int(5);
  ASSERT_NE(p, nullptr);
  delete p;
#if !defined(PROSKET_UNDER_SANITIZER)
  // Exhaustion gives null rather than an exception (sanitizers trap such requests).
  void* huge = ::operator new(static_cast<size_t>(-1) / 2);
  EXPECT_EQ(huge, nullptr);
#endif
}

}  // namespace
}  // namespace ZUtils
