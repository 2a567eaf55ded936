/*
 * Checks that RefString handles share one counted block, copy it before a write that others would
 * see, and stay usable when memory runs out. Expectations look at block addresses and reference
 * counts as well as text, since wrong sharing can still read back the right characters.
 * SizeRecorder and FailingAllocator are kept in narrow scopes, and the handles a step starts from
 * are built before them.
 */
#include "foundation/ref_string.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zeth/allocator_hook.h"
#include "zeth/failing_allocator.h"
#include "zeth/valloc.h"

using ZUtils::RefString;

namespace {

// Records the sizes asked of the allocator while alive.
struct SizeRecorder {
  // Static because the hook functions ignore their first argument and have no recorder to reach,
  // so two recorders must not be alive at once. Requests past the sixteenth are still served but
  // not recorded.
  static inline size_t sizes[16];
  static inline int count = 0;
  static void* allocate(void*, size_t size) {
    if (count < 16) sizes[count++] = size;
    return zethSystemAllocator()->allocate(nullptr, size);
  }
  static void* reallocate(void*, void* block, size_t size) {
    if (count < 16) sizes[count++] = size;
    return zethSystemAllocator()->reallocate(nullptr, block, size);
  }
  static void release(void*, void* block) { zethSystemAllocator()->release(nullptr, block); }
  ZethAllocator hook{allocate, reallocate, release, nullptr};
  const ZethAllocator* previous;
  // The earlier allocator is kept so that the destructor can put it back before hook goes away.
  SizeRecorder() {
    count = 0;
    previous = zethSetAllocator(&hook);
  }
  ~SizeRecorder() { zethSetAllocator(previous); }
};

}  // namespace

TEST(RefString, CopiesShareOneBlock) {
  RefString a("name");
  RefString b(a);
  RefString c;
  c = b;
  EXPECT_EQ(a.block(), b.block());
  EXPECT_EQ(a.block(), c.block());
  EXPECT_EQ(a.refCount(), 3);
  RefString& alias = c;
  c = alias;  // assigning a handle its own block changes nothing
  EXPECT_EQ(a.refCount(), 3);
  b.reset();
  EXPECT_TRUE(b.isNull());
  EXPECT_EQ(a.refCount(), 2);
  RefString d;
  // The move hands over c's reference without changing the count: a and c held 2, now a and d do.
  d.moveAssign(c);
  EXPECT_TRUE(c.isNull());
  EXPECT_EQ(d.block(), a.block());
  EXPECT_EQ(a.refCount(), 2);
}

TEST(RefString, DetachOfCopyLeavesOriginalAlone) {
  RefString a("abc");
  RefString b(a);
  char* writable = b.detach();
  ASSERT_NE(writable, nullptr);
  writable[0] = 'X';
  EXPECT_STREQ(a.c_str(), "abc");
  EXPECT_STREQ(b.c_str(), "Xbc");
  EXPECT_EQ(a.refCount(), 1);
  EXPECT_EQ(b.refCount(), 1);
  EXPECT_NE(a.block(), b.block());
  {
    // Sharing with a is what forces detach to copy. The handle is made before the recorder starts,
    // so only detach's own requests count; "abc" needs 3 + 2 = 5 bytes.
    RefString c(a);
    SizeRecorder recorder;
    c.detach();
    // The block record, then a buffer of length + 2 bytes.
    ASSERT_EQ(SizeRecorder::count, 2);
    EXPECT_EQ(SizeRecorder::sizes[0], sizeof(ZUtils::RefStringBlock));
    EXPECT_EQ(SizeRecorder::sizes[1], 5u);
  }
  // An unshared block is written in place.
  EXPECT_EQ(a.detach(), a.c_str());
  EXPECT_EQ(RefString().detach(), nullptr);
}

TEST(RefString, ReserveOfSharedBlockCopiesAtMostN) {
  RefString a("abcdef");
  RefString b(a);
  ASSERT_TRUE(b.reserve(3, true));
  EXPECT_STREQ(b.c_str(), "abc");
  EXPECT_STREQ(a.c_str(), "abcdef");
  RefString c(a);
  ASSERT_TRUE(c.reserve(10, false));
  EXPECT_STREQ(c.c_str(), "");
  EXPECT_EQ(a.refCount(), 1);
}

TEST(RefString, ReserveInPlaceKeepsTextTerminated) {
  RefString a("abcdef");
  // The cut to 2 characters is lasting: growing to 20 afterwards must not bring back "cdef".
  ASSERT_TRUE(a.reserve(2, true));
  EXPECT_STREQ(a.c_str(), "ab");
  ASSERT_TRUE(a.reserve(20, true));
  EXPECT_STREQ(a.c_str(), "ab");
}

TEST(RefString, ResizeFillsOrKeepsLength) {
  struct Case {
    const char* text;
    int n;
    char fill;
    const char* expect;
  } cases[] = {
      {"ab", 4, '.', "ab.."}, {"ab", 4, '\0', "ab"},    {"abcd", 2, '.', "ab"},
      {"ab", 2, '.', "ab"},   {nullptr, 3, '-', "---"},
  };
  // Growing "ab" to 4 adds two fill characters, but a '\0' fill still reads as "ab". Null text
  // counts as length 0, so 3 gives three dashes.
  for (const Case& c : cases) {
    RefString s(c.text);
    s.resize(c.n, c.fill);
    EXPECT_STREQ(s.c_str(), c.expect) << c.text << " " << c.n;
  }
  RefString s("ab");
  s.resize(0, 'x');
  EXPECT_TRUE(s.isNull());
}

TEST(RefString, EqualityDistinguishesNullFromEmpty) {
  RefString null1, null2, empty(""), x("x"), x2("x");
  EXPECT_TRUE(null1.equals(null2));
  EXPECT_FALSE(null1.equals(empty));
  EXPECT_FALSE(empty.equals(null1));
  EXPECT_TRUE(empty.notEquals(null1));
  EXPECT_TRUE(x.equals(x2));
  EXPECT_FALSE(x.equals(empty));
}

TEST(RefString, CopyBounded) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // One of the 4 places goes to the terminator, so "six" is copied and 3 + 1 = 4 is returned.
  EXPECT_EQ(RefString::copyBounded(buffer, "sixchr", 4), 4);
  EXPECT_STREQ(buffer, "six");
  EXPECT_EQ(RefString::copyBounded(buffer, "ab", 8), 3);
  EXPECT_STREQ(buffer, "ab");
  // A marker that even a lone terminator would overwrite.
  buffer[0] = '#';
  EXPECT_EQ(RefString::copyBounded(buffer, "ab", 0), 0);
  EXPECT_EQ(buffer[0], '#');
}

TEST(RefString, AssignFromOwnTextAndAppend) {
  RefString a("hello world");
  // The source lies inside the handle's own block, so the text must be copied before that block is
  // given up.
  a.assignCString(a.c_str() + 6);
  EXPECT_STREQ(a.c_str(), "world");
  a.assignCString(a.c_str());
  EXPECT_STREQ(a.c_str(), "world");
  a.append(a.c_str());
  EXPECT_STREQ(a.c_str(), "worldworld");
  a.assignN("abcdef", 3);
  EXPECT_STREQ(a.c_str(), "abc");
  a.assignN("ab", 5);
  EXPECT_STREQ(a.c_str(), "ab");
  a.assignN("ab", 0);
  EXPECT_TRUE(a.isNull());
  RefString base("x");
  RefString joined = RefString::concat(base, "yz");
  EXPECT_STREQ(joined.c_str(), "xyz");
  EXPECT_STREQ(base.c_str(), "x");
  EXPECT_EQ(RefString::concat(base, "").block(), base.block());
}

TEST(RefString, BlockCarriesItsOwnFunctions) {
  RefString a("abc");
  EXPECT_EQ(a.block()->reallocate, &vrealloc);
  EXPECT_EQ(a.block()->release, &vfree);
  EXPECT_EQ(a.block()->refCount, 1);
}

TEST(RefString, AllocationFailureLeavesValidHandles) {
  // Each allocation of each operation fails in turn; the handle stays usable
  // and nothing leaks (checked by the sanitizer run).
  for (int failAt = 1; failAt <= 3; ++failAt) {
    // Made afresh on each pass, so that s starts out sharing the block whichever allocation fails.
    RefString original("shared text");
    RefString s(original);
    {
      zeth::FailingAllocator failing(failAt);
      s.detach();
    }
    EXPECT_STREQ(original.c_str(), "shared text");
    EXPECT_TRUE(s.isNull() || std::strcmp(s.c_str(), "shared text") == 0);
    {
      zeth::FailingAllocator failing(failAt);
      s.assignCString("other");
      RefString made = RefString::fromCString("made");
      if (made.isNull()) {
        EXPECT_EQ(made.refCount(), 0);
      }
    }
    {
      zeth::FailingAllocator failing(failAt);
      s.resize(40, 'z');
    }
    // Either s still shares the block, giving 2 references, or it has let go, leaving 1.
    EXPECT_EQ(original.refCount(), s.block() == original.block() ? 2 : 1);
  }
  zeth::FailingAllocator failing(1, true);
  EXPECT_TRUE(RefString::fromCString("x").isNull());
}
