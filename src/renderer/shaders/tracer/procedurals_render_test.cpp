// The built-in "procedurals" scene through the renderer with shading graphs on: the whole
// grid renders finite with a graph per plane, and each type's plane, framed alone at 64 x 64, matches its
// committed reference image (data/renders/procedurals_<Type>.png: this renderer's own output, kept to catch
// changes). PROSKET_UPDATE_REFERENCES=1 rewrites them from this build (review them
// before committing). Needs the descriptor library in the plug-in folder beside the
// program (the with_plugins copy); without it the tests are skipped.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/plugin_manager_impl.h"
#include "renderer/gpu/testing/reference_image.h"
#include "renderer/materials/material_manager.h"
#include "renderer/scene/testing/accumulation.h"
#include "renderer/scene/testing/builtin_procedurals.h"

namespace zedx {
namespace {

using testing::CoreRig;

constexpr int kSize = 64;
constexpr int kFrames = 4;

void settings(CoreRig& rig) {
  rig.plainSettings();
  CoreSettings* s = rig.core->readSettings();
  for (int k = 0; k < 3; ++k) s->envColor[k] = 1;
  s->envIntensity = 1;
  s->shadingGraphs = 1;
  s->graphsForGlossyAndGI = 1;
  rig.core->applySettings();
}

bool descriptorsBesideProgram() {
  static const bool found = [] {
    CoreRig rig(8, 8, 1);
    DefaultPluginManager* plugins = rig.core->scene().pluginManager;
    return plugins && plugins->findPluginDesc("TexCellular");
  }();
  return found;
}

void expectFinite(const testing::Accumulation& image) {
  ASSERT_FALSE(image.pixels.empty());
  for (size_t i = 0; i < image.pixels.size(); ++i)
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(std::isfinite(image.pixels[i][k])) << "pixel " << i << " channel " << k;
}

TEST(ProceduralRenders, TheWholeGridRendersFiniteWithAGraphPerPlane) {
  if (!descriptorsBesideProgram()) GTEST_SKIP() << "no descriptor library beside the program";
  CoreRig rig(96, 64, 1);
  settings(rig);
  ASSERT_TRUE(rig.load("procedurals"));
  MaterialManager* m = rig.core->scene().materials;
  ASSERT_NE(m, nullptr);
  int graphs = 0;
  for (int32_t i = 0; i < m->brdfCount(); ++i) graphs += m->brdf(i).graphData.firstNodeOffs >= 0;
  EXPECT_EQ(graphs, int(testing::proceduralTypes().size()));
  ASSERT_TRUE(rig.frames(2));
  expectFinite(testing::readAccumulation(rig.core->scene(), 96, 64));
}

class ProceduralReferences : public ::testing::TestWithParam<std::string> {};

// Each plane framed alone shows a pattern (not one colour) and matches its reference:
// no channel off by more than 24, at most 1 % off by more than 2.
TEST_P(ProceduralReferences, MatchWithinTolerance) {
  if (!descriptorsBesideProgram()) GTEST_SKIP() << "no descriptor library beside the program";
  const std::string& type = GetParam();
  CoreRig rig(kSize, kSize, 1);
  settings(rig);
  ASSERT_TRUE(rig.load("procedurals-" + type));
  ASSERT_TRUE(rig.frames(kFrames));
  const testing::Accumulation acc = testing::readAccumulation(rig.core->scene(), kSize, kSize);
  expectFinite(acc);
  // A pattern, not one colour (snow answers the normal alone: all snow on a plane).
  float spread = 0;
  for (int k = 0; k < 3; ++k) {
    float lo = 1e9f, hi = -1e9f;
    for (const swd::float3& p : acc.pixels) lo = std::min(lo, p[k]), hi = std::max(hi, p[k]);
    spread = std::max(spread, hi - lo);
  }
  if (type != "TexSnow") {
    EXPECT_GT(spread, 0.1f) << type << " shows one colour";
  }
  const std::vector<uint8_t> image = rig.beauty();
  testing::expectMatchesReference(
      image, kSize, kSize, std::string(PROSKET_RENDER_DATA_DIR) + "/procedurals_" + type + ".png", type);
}

INSTANTIATE_TEST_SUITE_P(Procedurals, ProceduralReferences, ::testing::ValuesIn(testing::proceduralTypes()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
}  // namespace zedx
