/*
 * Tests shared array holders and the resetting of a context state. The array tests release holders
 * directly or through a guard and check that the holder itself is emptied while other holders keep
 * the data. The context tests share a fixture that wires a descriptor, two recording values and a
 * data block together, then call reset with different kinds to see whether defaults are copied,
 * only the slots are reset, or each value is asked to reset itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/context_state.h"
#include "foundation/shared_array_release.h"

namespace {

using namespace ZUtils;

TEST(SharedStringArray, ReleaseEmptiesTheHolderAndFreesTheStrings) {
  SharedArray<RefString> array;
  ASSERT_TRUE(array.allocate(3));
  array[0] = RefString("first");
  array[2] = RefString("third");  // element 1 stays null
  SharedArray<RefString> other = array;
  releaseStringArray(other);  // not the last holder: the strings stay
  EXPECT_EQ(other.data(), nullptr);
  EXPECT_EQ(other.count(), 0);
  EXPECT_EQ(other.mode(), 0);
  EXPECT_STREQ(array[0].c_str(), "first");
  { SharedArrayGuard<RefString> guard(array); }
  EXPECT_EQ(array.data(), nullptr);
  EXPECT_EQ(array.count(), 0);
  EXPECT_EQ(array.mode(), 0);
  // The array outlives the guard, so its cleared fields show that the guard released this holder
  // and not a copy.
  EXPECT_EQ(array.refCount(), 0);
}

TEST(SharedByteArray, GuardReleasesAtScopeExit) {
  SharedArray<unsigned char> bytes;
  ASSERT_TRUE(bytes.allocate(16));
  { SharedArrayGuard<unsigned char> guard(bytes); }
  EXPECT_EQ(bytes.data(), nullptr);
  EXPECT_EQ(bytes.mode(), 0);
}

// Records the order in which values are reset.
class RecordingValue : public ContextValue {
 public:
  // The list is borrowed and must outlive the value.
  RecordingValue(int id, std::vector<int>* order) : id_(id), order_(order) {}
  void resetData(void* data, int kind) override {
    // The byte written below encodes both arguments: kind 3 with id 1 gives 31.
    order_->push_back(id_);
    *static_cast<unsigned char*>(data) = static_cast<unsigned char>(kind * 10 + id_);
  }

 private:
  int id_;
  std::vector<int>* order_;
};

class ContextStateTest : public ::testing::Test {
 protected:
  ContextStateTest() : a(1, &order), b(2, &order) {
    // Fills the blocks with 0x10, 0x20 and 0x30, so a single byte tells which kind was copied.
    for (int k = 0; k < 3; ++k) std::memset(defaults[k], 0x10 * (k + 1), sizeof defaults[k]);
    // The number is the offset into data: a writes byte 0 and b byte 3.
    elements[0] = {&a, 0};
    elements[1] = {&b, 3};
    descriptor = {2, elements, {defaults[0], defaults[1], defaults[2]}, 4};
    state.descriptor = &descriptor;
    state.data = data;
  }
  std::vector<int> order;
  RecordingValue a, b;
  unsigned char defaults[3][4];
  ContextElement elements[2];
  ContextDescriptor descriptor;
  unsigned char data[4] = {};
  ContextState state;
};

TEST_F(ContextStateTest, ANewKindCopiesItsDefaultsAndSetsTheSlots) {
  // Bits 1 and 2 hold the current kind plus one, so kind 1 gives 4. They are clear in 0xF1, so no
  // kind is current, and the exact result shows that the other bits are dropped.
  state.flags = 0xF1;
  ContextState::reset(&state, 1);
  EXPECT_EQ(state.flags, 4u);
  EXPECT_EQ(data[0], 0x20);
  EXPECT_EQ(data[3], 0x20);
  EXPECT_EQ(state.unitVector0.x, 1.0f);
  EXPECT_EQ(state.unitVector1.z, 1.0f);
  EXPECT_EQ(state.integer, -1);
  EXPECT_EQ(state.distance, -1e18f);
  EXPECT_EQ(state.weight, 1.0f);
  ContextState::reset(&state, 0);
  EXPECT_EQ(state.flags, 2u);
  EXPECT_EQ(data[0], 0x10);
  EXPECT_EQ(state.unitVector0.x, 0.0f);
  EXPECT_EQ(state.distance, 0.0f);
  EXPECT_EQ(state.weight, 0.0f);
}

TEST_F(ContextStateTest, TheCurrentKindOnlyResetsTheSlots) {
  ContextState::reset(&state, 2);
  // Marks the block: copying the defaults again would put 0x30 here.
  data[0] = 0x77;
  state.vector0 = {5, 5, 5};
  state.integer = 9;
  ContextState::reset(&state, 2);
  EXPECT_EQ(data[0], 0x77);
  EXPECT_EQ(state.vector0.x, 0.0f);
  EXPECT_EQ(state.integer, -1);
}

TEST_F(ContextStateTest, OtherKindsResetEachValueFromTheLast) {
  ContextState::reset(&state, 3);
  // Kind 3 has no default block, so the values reset themselves, b before a.
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_EQ(data[0], 31);
  EXPECT_EQ(data[3], 32);
  EXPECT_EQ(state.flags, 8u);
  ContextState::reset(&state, 3);  // never current: bits 1 and 2 cannot hold 8
  // Two more calls on top of the first two: the repeated kind did not take the short path.
  EXPECT_EQ(order.size(), 4u);
}

}  // namespace
