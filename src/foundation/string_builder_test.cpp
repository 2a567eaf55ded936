/*
 * Covers the builder's buffer handling and its text output. Capacities are compared exactly, which
 * pins down how step and growth factor combine, and pointer comparisons show when a buffer is kept
 * or replaced. The conversions run from tables of inputs and expected texts. The last test makes
 * allocation fail and expects the earlier text to be intact.
 */
#include "foundation/string_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "zeth/failing_allocator.h"

using ZUtils::StringBuilder;

TEST(StringBuilder, StepAndGrowthAreClamped) {
  struct Case {
    uint64_t step;
    float growth;
    uint64_t expectStep;
    float expectGrowth;
  } cases[] = {
      {10, 0.5f, 16, 0.0f},
      {uint64_t(1) << 31, 5000.0f, uint64_t(1) << 30, 1024.0f},
      {128, 1.7f, 128, 1.7f},
      {64, 1.0f, 64, 0.0f},
  };
  for (const Case& c : cases) {
    StringBuilder b(c.step, c.growth);
    EXPECT_EQ(b.step(), c.expectStep);
    EXPECT_FLOAT_EQ(b.growthFactor(), c.expectGrowth);
    // Construction allocates nothing; the first append does.
    EXPECT_EQ(b.c_str(), nullptr);
    EXPECT_EQ(b.capacity(), 0u);
  }
}

TEST(StringBuilder, GrowthRoundsToStepAndFactor) {
  StringBuilder b(128, 1.7f);
  // 20 characters and the terminator need 21 bytes, which round up to one step of 128.
  b.append(std::string(20, 'a').c_str());
  EXPECT_EQ(b.capacity(), 128u);
  b.append(std::string(200, 'b').c_str());
  EXPECT_EQ(b.capacity(), 256u);  // 221 bytes: the step wins over 128 x 1.7
  b.append(std::string(79, 'c').c_str());
  EXPECT_EQ(b.capacity(), 512u);  // 300 bytes: 256 x 1.7 = 435, rounded up to 512
  EXPECT_EQ(b.length(), 299u);
  EXPECT_EQ(std::string(b.c_str()), std::string(20, 'a') + std::string(200, 'b') + std::string(79, 'c'));
}

TEST(StringBuilder, CallerBufferIsLeftToItsOwner) {
  char stack[128] = "kept";
  StringBuilder b;
  b.attach(stack, sizeof stack, StringBuilder::kKeepText);
  EXPECT_EQ(b.length(), 4u);
  EXPECT_EQ(b.step(), 1024u);
  b.append(" more");
  EXPECT_EQ(b.c_str(), stack);
  EXPECT_STREQ(stack, "kept more");
  // 9 + 200 + 1 = 210 bytes exceed the 128 on the stack. attach() has set the step to 1024 and
  // dropped the growth factor, hence the capacity below.
  b.append(std::string(200, 'x').c_str());
  EXPECT_NE(b.c_str(), stack);
  EXPECT_EQ(b.flags() & (StringBuilder::kCallerBuffer | StringBuilder::kKeepText), 0u);
  EXPECT_EQ(b.capacity(), 1024u);
  EXPECT_EQ(std::string(b.c_str()), "kept more" + std::string(200, 'x'));
  b.release();  // frees only the owned buffer; the sanitizer run would catch more
  EXPECT_EQ(b.c_str(), nullptr);
  StringBuilder emptied;
  // The array still holds "kept more" from above; without kKeepText, attaching cuts it to an empty
  // text.
  emptied.attach(stack, sizeof stack, 0);
  EXPECT_STREQ(stack, "");
}

TEST(StringBuilder, Integers) {
  struct Case {
    int32_t value;
    int base;
    const char* expect;
  } cases[] = {
      {-255, 10, "-255"},
      {-255, 16, "FF"},
      {0, 2, "0"},
      {5, 2, "101"},
      {INT32_MIN, 10, "-2147483648"},
      {INT32_MIN, 16, "80000000"},
      {7, 1, ""},
      {7, 17, ""},
  };
  for (const Case& c : cases) {
    StringBuilder b;
    b.appendInt(c.value, c.base);
    // A refused base appends nothing, so the buffer is still null and is compared as an empty
    // text.
    EXPECT_STREQ(b.c_str() ? b.c_str() : "", c.expect) << c.value << " base " << c.base;
  }
}

TEST(StringBuilder, BytesAsHexAndBase64) {
  const unsigned char bytes[] = {0x01, 0xAB};
  struct Case {
    int flags;
    const char* expect;
  } cases[] = {{0, "01ab"}, {1, "01AB"}, {2, "ab01"}, {3, "AB01"}, {4, "Aas="}};
  for (const Case& c : cases) {
    StringBuilder b;
    b.appendBytes(bytes, 2, c.flags);
    EXPECT_STREQ(b.c_str(), c.expect) << c.flags;
  }
  StringBuilder b;
  b.appendBytes("foobar", 6, StringBuilder::kBytesBase64);
  EXPECT_STREQ(b.c_str(), "Zm9vYmFy");
  b.appendBytes(nullptr, 3, 0);
  b.appendBytes(bytes, 0, 0);
  // Null bytes and a count of 0 add nothing to the 8 characters.
  EXPECT_EQ(b.length(), 8u);
}

TEST(StringBuilder, FormattedAppendMeasuresAndGrows) {
  StringBuilder b;
  b.appendf("%d-%s", 42, "x");
  EXPECT_STREQ(b.c_str(), "42-x");
  std::string longText(100, 'q');
  // The buffer already exists but is too small, so the first print is cut off and repeated after
  // growing. The length becomes 4 + 102 = 106.
  b.appendf("[%s]", longText.c_str());
  EXPECT_EQ(std::string(b.c_str()), "42-x[" + longText + "]");
  EXPECT_EQ(b.length(), 106u);
  b.appendf("%s", "");
  const char* empty = "";
  b.appendf(empty, 0);
  EXPECT_EQ(b.length(), 106u);
}

TEST(StringBuilder, ClearKeepsBufferAndToRefString) {
  StringBuilder b;
  // An unused builder has no buffer and gives a null string, while a cleared one gives an empty
  // string that is not null.
  EXPECT_TRUE(b.toRefString().isNull());
  b.append("abc");
  const char* buffer = b.c_str();
  b.clear();
  EXPECT_EQ(b.c_str(), buffer);
  EXPECT_EQ(b.length(), 0u);
  ZUtils::RefString empty = b.toRefString();
  EXPECT_FALSE(empty.isNull());
  EXPECT_STREQ(empty.c_str(), "");
}

TEST(StringBuilder, FailedGrowthKeepsText) {
  StringBuilder b;
  b.append("start");
  std::string longText(100, 'z');
  {
    // The text sits in 16 bytes, and each append below needs more: the hex digits alone take 5 +
    // 32 + 1 = 38. The formatted one also writes into the free space before it fails to grow.
    zeth::FailingAllocator failing(1, true);
    b.append(longText.c_str());
    b.appendf("%s", longText.c_str());
    b.appendBytes("abcdefghijklmnop", 16, 0);
  }
  EXPECT_STREQ(b.c_str(), "start");
  EXPECT_EQ(b.length(), 5u);
}
