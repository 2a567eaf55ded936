// Renders whose answer is known without the renderer: a lone convex sphere in a uniform
// sky, the floor under a sphere with GI off, and the velocity a camera pan gives.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "renderer/gpu/testing/gpu_readback.h"
#include "renderer/scene/testing/readback.h"

namespace zedx {
namespace {

using testing::CoreRig;

constexpr double kPi = 3.14159265358979;
constexpr int kSize = 8;

struct Patch {
  double mean = 0;   // red channel of the accumulated mean over the image
  double sigma = 0;  // its standard error, from the spread of the pixels
  double lo = 0, hi = 0;
};

// A uniform sky of radiance `sky`, no lights, the chain inactive.
void skyOnly(CoreSettings& s, float sky) {
  s.envMode = 0;
  s.envColor[0] = s.envColor[1] = s.envColor[2] = sky;
  s.envIntensity = 1.0f;
  s.envImportanceSampling = 0;
  s.backgroundMode = 0;
  s.lightsOn = 0;
  s.ambient = 0;
  s.clampSecondary = 0;
}

void aim(CoreRig& rig, const ZUtils::Vector3f& position, const ZUtils::Vector3f& x, const ZUtils::Vector3f& y,
         const ZUtils::Vector3f& z, float fov) {
  ViewParams& view = rig.core->scene().view.params;
  view.axisX = x;
  view.axisY = y;
  view.axisZ = z;
  view.position = position;
  view.fov = fov;
  view.changed = 1;
}

// The accumulated mean of every pixel of the device's sums.
Patch accumulated(CoreRig& rig) {
  Scene& scene = rig.core->scene();
  const std::vector<uint8_t> bytes = testing::readBack(*scene.devices[0], scene.perDevice[0].aaSum.get(), 0,
                                                       uint64_t(kSize) * kSize * 16,
                                                       D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  Patch patch;
  if (bytes.size() != size_t(kSize) * kSize * 16) return patch;
  std::vector<float> sums(size_t(kSize) * kSize * 4);
  std::memcpy(sums.data(), bytes.data(), bytes.size());
  double sum = 0, sum2 = 0;
  patch.lo = 1e30, patch.hi = -1e30;
  const int n = kSize * kSize;
  for (int i = 0; i < n; ++i) {
    const double v = sums[size_t(i) * 4] / std::max(double(sums[size_t(i) * 4 + 3]), 1.0);
    sum += v;
    sum2 += v * v;
    patch.lo = std::min(patch.lo, v);
    patch.hi = std::max(patch.hi, v);
  }
  patch.mean = sum / n;
  patch.sigma = std::sqrt(std::max(sum2 / n - patch.mean * patch.mean, 0.0) / (n - 1));
  return patch;
}

// Nothing a convex body's bounce leaves by can come back to it: every path off the
// sphere escapes at its first bounce and carries albedo times sky, with GI on or off.
TEST(AnalyticRenders, ConvexSphereInAUniformSkyAccumulatesItsAlbedo) {
  for (const int gi : {0, 1}) {
    CoreRig rig(kSize, kSize, 1);
    rig.plainSettings();
    CoreSettings* s = rig.core->readSettings();
    skyOnly(*s, 1.0f);
    s->gi = gi;
    s->giBounces = 3;
    s->totalBounces = 8;
    rig.core->applySettings();
    ASSERT_TRUE(rig.load("sphere"));
    // Straight down at the sphere's top from afar, through a narrow cone (the camera's
    // z axis points back at the eye).
    aim(rig, {0, 0, 40}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.5f);
    ASSERT_TRUE(rig.frames(16));
    const Patch p = accumulated(rig);
    EXPECT_NEAR(p.lo, 0.5, 1e-5) << "gi " << gi;
    EXPECT_NEAR(p.hi, 0.5, 1e-5) << "gi " << gi;
  }
}

// The floor point under a sphere of radius r centred at height d, GI off: the sky it
// sees through its one diffuse bounce lacks the sphere's cap, whose cosine-weighted
// share of the hemisphere is (r/d)^2; the sphere adds nothing without GI or lights.
TEST(AnalyticRenders, FloorUnderASphereLosesTheSpheresCosineShare) {
  constexpr float kSky = 0.8f;
  CoreRig rig(kSize, kSize, 1);
  rig.plainSettings();
  CoreSettings* s = rig.core->readSettings();
  skyOnly(*s, kSky);
  s->gi = 0;
  rig.core->applySettings();
  ASSERT_TRUE(rig.load("sphere-floor"));
  // 30 degrees above the floor along -y, through a cone too narrow to reach the sphere.
  const float c = 0.8660254f, h = 0.5f;
  aim(rig, {0, -40 * c, 40 * h}, {1, 0, 0}, {0, h, c}, {0, -c, h}, 0.05f);
  ASSERT_TRUE(rig.frames(64));
  const Patch p = accumulated(rig);
  const double r = testing::kSphereFloorRadius, d = testing::kSphereFloorHeight;
  const double expected = testing::kSphereFloorAlbedo * kSky * (1.0 - r * r / (d * d));
  ASSERT_GT(p.sigma, 0.0);
  EXPECT_NEAR(p.mean, expected, 3.0 * p.sigma);
  // The sphere's share is far outside the noise: a floor that saw the whole sky fails.
  EXPECT_GT(std::fabs(testing::kSphereFloorAlbedo * kSky - expected), 10.0 * p.sigma);
}

// A pan turns the camera about its own up axis: every point keeps its direction from the
// eye, so the previous frame's pixel of a point follows from the angles alone, whatever
// its depth. Velocity is that pixel minus the current one.
TEST(AnalyticRenders, CameraPanGivesTheVelocityItsAnglesSay) {
  constexpr int W = 32, H = 16;
  constexpr double kTurn = 2.0 * kPi / 180.0;
  CoreRig rig(W, H, 1);
  rig.plainSettings();
  ASSERT_TRUE(rig.load("primitives"));
  auto turned = [&](double a) {
    // Looking along +y (the camera's z axis points back), turned to the right about world up.
    aim(rig, {0, -8, 1}, {float(std::cos(a)), float(-std::sin(a)), 0}, {0, 0, 1},
        {float(-std::sin(a)), float(-std::cos(a)), 0}, 60.0f);
  };
  turned(0);
  ASSERT_TRUE(rig.frames(1));
  turned(kTurn);
  ASSERT_TRUE(rig.frames(1));
  const double t = std::tan(0.5 * double(rig.core->scene().perFrameData.cam.hfov));
  const OutputSet& shown = rig.core->outputSet(rig.core->shownSet());
  const std::vector<uint8_t> velocity = testing::readTextureBack(*rig.core->devices()[0], shown[kOutputVelocity].get());
  const std::vector<uint8_t> depth = testing::readTextureBack(*rig.core->devices()[0], shown[kOutputNormalDepthId].get());
  ASSERT_EQ(velocity.size(), size_t(W) * H * 8) << "velocity read as two floats";
  ASSERT_EQ(depth.size(), size_t(W) * H * 16);
  // A direction (u, v, 1) of the camera now is (tan(atan u + a), v / (cos a - u sin a)) in
  // the camera before the turn; pixels from those as the camera maps them.
  auto expected = [&](double px, double py) {
    const double u = (px / W * 2.0 - 1.0) * t, v = (1.0 - py / H * 2.0) * t * H / W;
    const double ub = std::tan(std::atan(u) + kTurn), vb = v / (std::cos(kTurn) - u * std::sin(kTurn));
    return swd::float2{float((ub / t + 1.0) * 0.5 * W - px), float((1.0 - vb / (t * H / W)) * 0.5 * H - py)};
  };
  int hits = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      swd::float2 v;
      swd::float4 nd;
      std::memcpy(&v, &velocity[(size_t(y) * W + x) * 8], 8);
      std::memcpy(&nd, &depth[(size_t(y) * W + x) * 16], 16);
      if (!(nd.w > 0.0f)) {
        EXPECT_EQ(v.x, 0.0f) << "sky " << x << "," << y;  // no point, no motion
        continue;
      }
      ++hits;
      // The sample lies within a pixel of the centre (tent filter): the velocity may move
      // by as much as it changes over one pixel.
      const swd::float2 centre = expected(x + 0.5, y + 0.5);
      float spread = 0.0f;
      for (const double dx : {-1.0, 1.0})
        for (const double dy : {-1.0, 1.0}) {
          const swd::float2 e = expected(x + 0.5 + dx, y + 0.5 + dy);
          spread = std::max({spread, std::fabs(e.x - centre.x), std::fabs(e.y - centre.y)});
        }
      EXPECT_NEAR(v.x, centre.x, 1e-3f + spread) << x << "," << y;
      EXPECT_NEAR(v.y, centre.y, 1e-3f + spread) << x << "," << y;
    }
  EXPECT_GT(hits, W * H / 3);
}

}  // namespace
}  // namespace zedx
