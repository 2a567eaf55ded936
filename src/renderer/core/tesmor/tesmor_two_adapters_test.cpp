#include "renderer/core/tesmor/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zedx {
namespace {

const int kAdapters = setenv("SWD_ADAPTERS", "2", 1);

std::vector<uint8_t> render(size_t devices, int frames, int* deviceCount) {
  testing::CoreRig rig(48, 30, devices);
  *deviceCount = rig.core->devices().count();
  rig.plainSettings();
  if (!rig.load("primitives") || !rig.frames(frames)) return {};
  return rig.beauty();
}

// The largest byte difference of rows [first, last) of two images 48 pixels wide.
int worstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int first, int last) {
  int worst = 0;
  for (size_t i = size_t(first) * 48 * 4; i < size_t(last) * 48 * 4 && i < a.size(); ++i)
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

class CoreTwoAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kAdapters;
    // Two devices show one frame behind: one more frame for the same samples.
    one = render(1, 4, &oneCount);
    two = render(0, 5, &twoCount);
    ASSERT_EQ(oneCount, 1);
    ASSERT_EQ(twoCount, 2);
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(one.size(), two.size());
  }
  int oneCount = 0, twoCount = 0;
  std::vector<uint8_t> one, two;
};

// The sky rows above the objects: both devices' rows reach the image unchanged.
TEST_F(CoreTwoAdapters, SkyRowsAsOnOneAdapter) { EXPECT_LE(worstDifference(one, two, 0, 12), 1); }

// The rows with objects carry as many samples on both devices as on one.
TEST_F(CoreTwoAdapters, WholeImageAsOnOneAdapter) { EXPECT_LE(worstDifference(one, two, 0, 30), 1); }

}  // namespace
}  // namespace zedx
