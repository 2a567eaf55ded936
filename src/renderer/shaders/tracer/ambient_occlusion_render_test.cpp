// The dirt texture rendered: the "dirt-corner" floor emits its TexDirt colour, so each
// pixel reads the ambient occlusion of its floor point, hidden by the wall that stands
// beyond the view's right edge. Cosine rays within radius R see the wall's occlusion in
// closed form; beyond R from the wall nothing hides the floor. Needs the descriptor
// library in the plug-in folder beside the program (the with_plugins copy); without it
// the test skips.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "plugin/plugin_manager_impl.h"
#include "renderer/scene/testing/accumulation.h"
#include "renderer/scene/testing/builtin_materials.h"

namespace zedx {
namespace {

using testing::Accumulation;
using testing::CoreRig;

constexpr int kW = 48, kH = 4;
constexpr float kRadius = 0.5f;
constexpr double kPiD = 3.14159265358979323846;

Accumulation render(int frames) {
  CoreRig rig(kW, kH, 1);
  rig.plainSettings();
  CoreSettings* s = rig.core->readSettings();
  for (int k = 0; k < 3; ++k) s->envColor[k] = 0;
  s->envIntensity = 0;
  s->totalBounces = 0;  // the emission alone
  s->shadingGraphs = 1;
  s->aoRadius = kRadius;
  s->aoSamples = 16;
  s->aoDistribution = 1;
  rig.core->applySettings();
  EXPECT_TRUE(rig.load("dirt-corner"));
  EXPECT_TRUE(rig.frames(frames));
  return testing::readAccumulation(rig.core->scene(), kW, kH);
}

bool descriptorsBesideProgram() {
  CoreRig rig(8, 8, 1);
  DefaultPluginManager* plugins = rig.core->scene().pluginManager;
  return plugins && plugins->findPluginDesc("TexDirt");
}

TEST(AmbientOcclusionRenders, TheFloorBeforeAWallReadsItsOcclusion) {
  if (!descriptorsBesideProgram()) GTEST_SKIP() << "no descriptor library beside the program";
  const Accumulation image = render(16);
  ASSERT_EQ(image.pixels.size(), size_t(kW * kH));
  // The camera looks straight down from z 3 with a 20 degree view across the image.
  const double halfWidth = 3.0 * std::tan(10.0 * kPiD / 180.0);
  int occluded = 0;
  for (int x = 0; x < kW; ++x) {
    double v = 0;
    for (int y = 0; y < kH; ++y) v += image.pixels[size_t(y * kW + x)].x;
    v /= kH;
    const double px = ((x + 0.5) / kW * 2.0 - 1.0) * halfWidth;
    const double a = std::min(1.0, (testing::kDirtCornerWallX - px) / kRadius);
    const double expected = 1.0 - (std::acos(a) - a * std::sqrt(1.0 - a * a)) / kPiD;
    if (expected < 0.99) ++occluded;
    EXPECT_NEAR(v, expected, 0.03) << "column " << x;
  }
  EXPECT_GT(occluded, kW / 4) << "the wall's reach shows";
}

}  // namespace
}  // namespace zedx
