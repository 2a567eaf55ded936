// A material converted by the manager from a scene text renders alike through its folded
// record and through its shading graph: a bitmap on a plane, graphs off and on. Needs the
// descriptor library in the plug-in folder beside the program (the with_plugins copy);
// without it the test is skipped.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plugin/plugin_manager_impl.h"
#include "renderer/materials/material_manager.h"
#include "renderer/scene/testing/accumulation.h"

namespace zedx {
namespace {

using testing::Accumulation;
using testing::CoreRig;

constexpr int kSize = 24;

struct Render {
  Accumulation image;
  int32_t graphOffset = -1;
  int32_t textureSlot = -1;
};

Render render(bool graphs) {
  Render out;
  CoreRig rig(kSize, kSize, 1);
  rig.plainSettings();
  CoreSettings* s = rig.core->readSettings();
  for (int k = 0; k < 3; ++k) s->envColor[k] = 1;
  s->envIntensity = 1;
  s->shadingGraphs = graphs ? 1 : 0;
  s->graphsForGlossyAndGI = 1;
  rig.core->applySettings();
  EXPECT_TRUE(rig.load("textured-plane-file"));
  MaterialManager* m = rig.core->scene().materials;
  for (int32_t i = 0; m && i < m->brdfCount(); ++i) {
    out.graphOffset = std::max(out.graphOffset, m->brdf(i).graphData.firstNodeOffs);
    out.textureSlot = std::max(out.textureSlot, m->brdf(i).diffuseColor.textureID);
  }
  EXPECT_TRUE(rig.frames(8));
  out.image = testing::readAccumulation(rig.core->scene(), kSize, kSize);
  return out;
}

bool descriptorsBesideProgram() {
  CoreRig rig(8, 8, 1);
  DefaultPluginManager* plugins = rig.core->scene().pluginManager;
  return plugins && plugins->findPluginDesc("BRDFDiffuse");
}

TEST(GraphRenders, BitmapPlaneThroughItsGraphMatchesItsFoldedRecord) {
  if (!descriptorsBesideProgram()) GTEST_SKIP() << "no descriptor library beside the program";
  const Render folded = render(false), graph = render(true);
  ASSERT_GE(folded.textureSlot, 0) << "the bitmap was not folded into the record";
  ASSERT_GE(graph.graphOffset, 0) << "the material has no graph";
  ASSERT_EQ(folded.image.pixels.size(), graph.image.pixels.size());
  ASSERT_FALSE(folded.image.pixels.empty());
  const swd::float3 a = folded.image.mean(), b = graph.image.mean();
  const swd::float3 noise = folded.image.noise();
  for (int k = 0; k < 3; ++k) {
    // Not the record's constant: the bitmap shows.
    EXPECT_GT(std::fabs(a[k] - 1.0f), 1e-3f) << "channel " << k;
    EXPECT_NEAR(a[k], b[k], std::max(3.0f * noise[k], 1e-4f)) << "channel " << k;
  }
  // Two implementations of one meaning: pixel by pixel too.
  for (size_t i = 0; i < folded.image.pixels.size(); ++i)
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(folded.image.pixels[i][k], graph.image.pixels[i][k], 1e-4f) << "pixel " << i << " channel " << k;
}

}  // namespace
}  // namespace zedx
