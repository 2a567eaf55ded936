// The global fog through the renderer core: a camera 1 m above the "lights" plane looks
// straight up at a white background through one fog layer; the image reads the layer's
// transmittance (no noise: the rays escape), and the fog's own colour where it is opaque.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "renderer/scene/testing/accumulation.h"
#include "renderer/shaders/tracer/global_fog.h"

namespace zedx {
namespace {

using testing::CoreRig;

swd::float3 lookUpThroughFog(const std::function<void(CoreSettings&)>& fog) {
  CoreRig rig(4, 4, 1);
  rig.plainSettings();
  CoreSettings* s = rig.core->readSettings();
  s->backgroundMode = 1;
  for (int k = 0; k < 3; ++k) s->backgroundColor[k] = 1;
  s->backgroundIntensity = 1;
  s->fogOn[0] = 1;
  s->fogColor[0][0] = s->fogColor[0][1] = s->fogColor[0][2] = 0;
  fog(*s);
  rig.core->applySettings();
  EXPECT_TRUE(rig.load("lights"));
  ViewParams& view = rig.core->scene().view.params;
  view.axisX = {1, 0, 0};
  view.axisY = {0, -1, 0};
  view.axisZ = {0, 0, -1};
  view.position = {0, 0, 1};
  view.fov = 0.5f;
  view.changed = 1;
  EXPECT_TRUE(rig.frames(2));
  const testing::Accumulation a = testing::readAccumulation(rig.core->scene(), 4, 4);
  return a.pixels.empty() ? swd::float3{-1, -1, -1} : a.mean();
}

TEST(GlobalFog, ACameraRayThroughOneLayerReadsItsTransmittance) {
  // Density ln 10 / 10 per metre (10 m visibility), the layer's top 5 m up: 4 m of fog.
  const double density = std::log(10.0) / 10.0;
  struct Case {
    const char* name;
    float startM, maxOpacity;
    double expected;
  };
  for (const Case& c : {Case{"all of the layer", 0, 1, std::exp(-density * 4)},
                        Case{"from 2 m on", 2, 1, std::exp(-density * 2)},
                        Case{"opacity capped at 0.5", 0, 0.5f, 0.5},
                        Case{"the start beyond the layer", 6, 1, 1.0}}) {
    const swd::float3 m = lookUpThroughFog([&](CoreSettings& s) {
      s.fogRangeKm[0] = 0.01f;
      s.fogHeightM[0] = 5;
      s.fogStartM[0] = c.startM;
      s.fogMaxOpacity[0] = c.maxOpacity;
    });
    EXPECT_NEAR(m.x, c.expected, 2e-3) << c.name;
  }
}

TEST(GlobalFog, AnOpaqueLayerShowsItsColourAndTheSecondLiesBehindTheFirst) {
  const swd::float3 m = lookUpThroughFog([](CoreSettings& s) {
    s.fogRangeKm[0] = 0.0001f;  // opaque over 4 m
    s.fogHeightM[0] = 5;
    s.fogMaxOpacity[0] = 1;
    s.fogColor[0][0] = 0.25f;
    s.fogColor[0][1] = 0.5f;
    s.fogColor[0][2] = 0.75f;
    s.fogOn[1] = 1;
    s.fogRangeKm[1] = 0.0001f;
    s.fogHeightM[1] = 5;
    s.fogMaxOpacity[1] = 1;
    s.fogColor[1][0] = s.fogColor[1][1] = s.fogColor[1][2] = 1;
  });
  EXPECT_NEAR(m.x, 0.25, 2e-3);
  EXPECT_NEAR(m.y, 0.5, 2e-3);
  EXPECT_NEAR(m.z, 0.75, 2e-3);
}

TEST(GlobalFog, TheLengthBelowTheTopFollowsTheRaysDirection) {
  using tracer::lengthBelow;
  EXPECT_FLOAT_EQ(4.0f, lengthBelow(1, 1, 0, INFINITY, 5));   // up, out through the top
  EXPECT_FLOAT_EQ(0.0f, lengthBelow(6, 1, 0, INFINITY, 5));   // up, above it
  EXPECT_FLOAT_EQ(3.0f, lengthBelow(6, -1, 0, 4, 5));         // down into it, a hit at 4
  EXPECT_FLOAT_EQ(2.0f, lengthBelow(1, 0, 1, 3, 5));          // level inside
  EXPECT_TRUE(std::isinf(lengthBelow(1, 0, 0, INFINITY, 5)));  // level, never leaves
  EXPECT_FLOAT_EQ(0.0f, lengthBelow(1, 1, 3, 2, 5));          // an empty segment
}

}  // namespace
}  // namespace zedx
