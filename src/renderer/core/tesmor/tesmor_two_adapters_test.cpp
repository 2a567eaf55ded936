#include "renderer/core/tesmor/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(CoreTwoAdapters, SameImageAsOneAdapter) {
  (void)kAdapters;
  int one = 0, two = 0;
  // Two devices show one frame behind: one more frame for the same samples.
  const std::vector<uint8_t> a = render(1, 4, &one);
  const std::vector<uint8_t> b = render(0, 5, &two);
  ASSERT_EQ(one, 1);
  ASSERT_EQ(two, 2);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace zedx
