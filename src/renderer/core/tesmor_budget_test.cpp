#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cstdlib>

namespace zedx {
namespace {

// A small card: read before the adapters are made.
const int kBudget = setenv("SWD_VIDEO_MEMORY_MB", "256", 1);

TEST(CoreBudget, OutputsBeyondTheBudgetAreRefusedAndFramesWithThem) {
  (void)kBudget;
  testing::CoreRig rig(64, 36);
  rig.plainSettings();
  ASSERT_TRUE(rig.load("primitives"));
  ASSERT_TRUE(rig.frames(1));
  rig.core->devices()[0]->setSafeAllocations(true);
  // Twenty 8192 x 8192 outputs need far more than 256 MB.
  EXPECT_FALSE(rig.core->setResolution(8192, 8192));
  EXPECT_FALSE(rig.core->outputsReady());
  EXPECT_FALSE(rig.core->renderFrame(nullptr, nullptr));
  // A size that fits makes the core ready again.
  EXPECT_TRUE(rig.core->setResolution(64, 36));
  EXPECT_TRUE(rig.frames(2));
}

}  // namespace
}  // namespace zedx
