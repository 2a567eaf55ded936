/*
 * Pins down the table's capacity rules and the lifetime of its elements. Plain integers show what
 * growing and shrinking do to the storage, while reference-counted strings reveal through their
 * counts which slots still hold a reference. The last test makes allocation fail and checks that
 * the table is unchanged.
 */
#include "foundation/table.h"

#include <gtest/gtest.h>

#include "foundation/exception_msg.h"
#include "foundation/ref_string.h"
#include "zeth/failing_allocator.h"

using ZUtils::RefString;

TEST(Table, CapacityFollowsTheStep) {
  // With a positive step, an exact multiple still gains a whole step: 100 gives 100 + 100 - 0 =
  // 200. Otherwise the capacity doubles until it fits, 4 to 8 to 16 for 9 elements, or is n itself
  // when there was none.
  struct Case {
    int step, startCapacity, n, expect;
  } cases[] = {
      {100, 0, 1, 100}, {100, 0, 100, 200}, {100, 0, 250, 300}, {-1, 4, 9, 16},
      {-1, 0, 9, 9},    {-1, 16, 17, 32},   {7, 0, 7, 14},      {0, 3, 4, 6},
  };
  for (const Case& c : cases) {
    ZE::Table<int> table;
    table.setStep(c.step);
    // An exact count bypasses the step and sets up the starting capacity as given.
    if (c.startCapacity) table.setCount(c.startCapacity, true);
    ASSERT_EQ(table.capacity(), c.startCapacity);
    table.setCount(c.n);
    EXPECT_EQ(table.capacity(), c.expect) << c.step << " " << c.startCapacity << " " << c.n;
    EXPECT_EQ(table.count(), c.n);
  }
  ZE::Table<int> exact;
  exact.setCount(250, true);
  EXPECT_EQ(exact.capacity(), 250);
}

TEST(Table, GrowingKeepsElementsAndShrinkingKeepsStorage) {
  // A step of -1 selects doubling, so the appends reallocate at 1, 2, 4 and so on up to 1024.
  ZE::Table<int, -1> table;
  for (int i = 0; i < 1000; ++i) table.append(i);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(table[i], i);
  int capacity = table.capacity();
  table.setCount(10);
  EXPECT_EQ(table.capacity(), capacity);
  table.setCount(20);
  // Plain elements past the old count hold what they held.
  EXPECT_EQ(table[15], 15);
}

TEST(Table, StringsAreSharedAndReleasedOnlyByClear) {
  RefString name("light");
  ZE::Table<RefString> table;
  table.setCount(3);
  for (int i = 0; i < 3; ++i) table[i] = name;
  // One reference is held by name and three by the slots.
  EXPECT_EQ(name.refCount(), 4);
  table.setCount(300);  // grows: elements are shared into the new array, old released
  EXPECT_EQ(name.refCount(), 4);
  // Slots are constructed over the whole capacity, so those beyond the copied elements are null
  // strings.
  EXPECT_TRUE(table[5].isNull());
  // Shrinking only lowers the count; the slots past it keep their references until clear().
  table.setCount(1);
  EXPECT_EQ(name.refCount(), 4);
  table.clear();
  EXPECT_EQ(name.refCount(), 1);
  EXPECT_EQ(table.capacity(), 0);
  EXPECT_EQ(table.items(), nullptr);
}

TEST(Table, AssignCopiesElements) {
  ZE::Table<RefString> a, b;
  a.append(RefString("x"));
  a.append(RefString("y"));
  b.append(RefString("old"));
  b.assign(a);
  ASSERT_EQ(b.count(), 2);
  EXPECT_STREQ(b[1].c_str(), "y");
  // Assigning shares the string block instead of copying the characters.
  EXPECT_EQ(a[0].block(), b[0].block());
  ZE::Table<RefString> moved(std::move(b));
  EXPECT_EQ(b.count(), 0);
  EXPECT_EQ(moved.count(), 2);
}

TEST(Table, AppendOfOwnElementSurvivesGrowth) {
  ZE::Table<RefString, 1> table;
  table.append(RefString("self"));
  table.append(table[0]);
  EXPECT_STREQ(table[1].c_str(), "self");
}

TEST(Table, FailedGrowthThrowsAndLeavesTheTable) {
  ZE::Table<RefString> table;
  table.append(RefString("kept"));
  try {
    zeth::FailingAllocator failing(1);
    // 150 elements round up to 150 + 100 - 50 = 200, the number in the message.
    table.setCount(150);
    ADD_FAILURE() << "no exception";
  } catch (const ZUtils::ExceptionMsg& e) {
    EXPECT_STREQ(e.getMessage(), "[Table] Could not allocate memory for 200 elements");
  }
  // The allocation comes before any change to the table, so count, capacity and text are the old
  // ones.
  EXPECT_EQ(table.count(), 1);
  EXPECT_EQ(table.capacity(), 100);
  EXPECT_STREQ(table[0].c_str(), "kept");
  // A size that cannot be represented fails the same way.
  ZE::Table<double> huge;
  // Rounding to the step gives 2147483700, above INT32_MAX, so this throws without asking for
  // memory.
  EXPECT_THROW(huge.setCount(INT32_MAX), ZUtils::ExceptionMsg);
  EXPECT_EQ(huge.count(), 0);
}
