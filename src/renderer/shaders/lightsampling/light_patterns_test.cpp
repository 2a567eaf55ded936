// The records' patterns in light sampling, read through a test's textures: IES profiles,
// barn doors, decay regions, 3ds Max beams and projectors, light textures drawn by their
// importance maps, portals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "renderer/shaders/lightsampling/light_sampling.h"

namespace zedx {
namespace {

using swd::float2;
using swd::float3;
using swd::float4;
constexpr double kPi = 3.14159265358979;

class FakePatterns final : public LightPatterns {
 public:
  std::function<float4(int32_t, float2)> tex = [](int32_t, float2) { return float4{1, 1, 1, 1}; };
  std::function<float(float2)> ies = [](float2) { return 1.0f; };
  std::function<float3(float3)> env = [](float3) { return float3{0, 0, 0}; };
  std::vector<float> map;
  int32_t mapSlot = -1, mapRes = 0;

  float4 texture(int32_t slot, float2 uv) const override { return tex(slot, uv); }
  bool loaded(int32_t slot) const override { return slot >= 0; }
  float profile(int32_t, float2 uv) const override { return ies(uv); }
  ImportanceMapView importanceMap(int32_t slot, int32_t resolution) const override {
    ImportanceMapView v;
    if (slot != mapSlot || resolution != mapRes || map.empty()) return v;
    v.texels = map.data();
    v.width = v.height = resolution;
    return v;
  }
  float3 environment(const float3& dir) const override { return env(dir); }
};

HLSLLightData blank(int32_t type) {
  HLSLLightData r{};
  r.typeAndFlags = type;
  r.color = {1.0f, 1.0f, 1.0f};
  r.tmX = {1, 0, 0}, r.tmY = {0, 1, 0}, r.tmZ = {0, 0, 1};
  r.invTmX = {1, 0, 0}, r.invTmY = {0, 1, 0}, r.invTmZ = {0, 0, 1};
  r.texID = -1;
  r.impMapTexID = -1;
  r.lightTreeNodeIdx = -1;
  return r;
}

void place(HLSLLightData& r, float3 pos) {
  r.pos = pos;
  r.invPos = -(r.invTmX * pos.x + r.invTmY * pos.y + r.invTmZ * pos.z);
}

void setSlot(HLSLLightData& r, int32_t slot) { std::memcpy(&r.uSize, &slot, 4); }

// Lambert's polygon formula: irradiance at the origin (normal +z) under radiance L.
double lambert(const float3 (&corners)[4], double L) {
  double sum = 0;
  for (int i = 0; i < 4; ++i) {
    const float3 a = swd::normalize(corners[i]), b = swd::normalize(corners[(i + 1) % 4]);
    sum += std::acos(std::clamp(double(swd::dot(a, b)), -1.0, 1.0)) * swd::normalize(swd::cross(a, b)).z;
  }
  return std::fabs(sum) * L / 2;
}

float valueAt(const HLSLLightData& l, float3 p, const LightPatterns* patterns) {
  const LightSample s = sampleLight(l, p, 0.5f, 0.5f, kRectBySolidAngle, patterns);
  return s.pdf > 0 ? s.value.x : 0.0f;
}

// The intensity over d^2, pi times the profile (which holds candela / pi) looked up along
// the light's own axes.
TEST(LightPatterns, IesProfileAlongTheLocalDirectionOverDistanceSquared) {
  FakePatterns patterns;
  // The azimuth's term vanishes at the poles, where the azimuth means nothing.
  patterns.ies = [](float2 uv) { return 100.0f + 200.0f * uv.x + 50.0f * uv.y * std::sin(float(kPi) * uv.x); };
  HLSLLightData ies = blank(6);
  place(ies, {0, 0, 2});
  setSlot(ies, 5);
  struct Case {
    float3 p;
    double profile;
  } cases[] = {{{0, 0, 0}, 100},                 // straight down: polar 0
               {{2, 0, 2}, 200},                 // sideways along x: polar pi / 2, azimuth 0
               {{0, 2, 2}, 200 + 50 * 0.25},     // azimuth pi / 2
               {{0, 0, 4}, 300}};                // straight up
  for (const Case& c : cases) {
    const float3 d = c.p - ies.pos;
    EXPECT_NEAR(valueAt(ies, c.p, &patterns), kPi * c.profile / swd::dot(d, d), 1e-3) << c.p.x << " " << c.p.y;
  }
  // Turned a quarter about z: the world's +y is the light's +x.
  ies.tmX = {0, 1, 0}, ies.tmY = {-1, 0, 0};
  ies.invTmX = {0, -1, 0}, ies.invTmY = {1, 0, 0};
  place(ies, {0, 0, 2});
  EXPECT_NEAR(valueAt(ies, {0, 2, 2}, &patterns), kPi * 200.0 / 4, 1e-3);
  // Without a profile (or without textures) the light is a plain point of pi (a unit
  // texture's flux, 4 pi^2, spread evenly).
  setSlot(ies, -1);
  EXPECT_NEAR(valueAt(ies, {0, 0, 0}, &patterns), kPi * 0.25, 1e-6);
  setSlot(ies, 5);
  EXPECT_NEAR(valueAt(ies, {0, 0, 0}, nullptr), kPi * 0.25, 1e-6);
}

// A spot at height 2 looking down, with doors at left 0.3, right 0.2, top 0.4, bottom 0.1.
TEST(LightPatterns, BarnDoorsCutTheBeamByAngle) {
  HLSLLightData spot = blank(1 | kLightFlagType1);
  place(spot, {0, 0, 2});
  spot.distribution = 1.2f;  // outer angle, hard edge
  spot.c0 = {0, 2, 0.3f};
  spot.c1 = {0.2f, 0.4f, 0.1f};
  struct Case {
    float x, y;  // angles from the axis towards +x and +y
    bool lit;
  } cases[] = {{0.15f, 0, true},  {0.25f, 0, false}, {-0.25f, 0, true},  {-0.35f, 0, false},
               {0, 0.35f, true},  {0, 0.45f, false}, {0, -0.05f, true},  {0, -0.15f, false}};
  for (const Case& c : cases) {
    const float3 p{2 * std::tan(c.x), 2 * std::tan(c.y), 0};
    EXPECT_EQ(c.lit, valueAt(spot, p, nullptr) > 0) << c.x << " " << c.y;
  }
  // With a penumbra of 0.1 the door at 0.2 lies at 0.3 and fades over the last 0.1.
  spot.vSize = 10;
  spot.c1.x = 0.3f;
  EXPECT_NEAR(barnDoorFactor(spot, {std::tan(0.25f), 0, -1}), 0.5, 1e-3);
  EXPECT_NEAR(barnDoorFactor(spot, {std::tan(0.15f), 0, -1}), 1.0, 1e-6);
  EXPECT_EQ(0.0f, barnDoorFactor(spot, {1, 0, 0.1f})) << "behind the light";
  spot.typeAndFlags = 1;
  EXPECT_EQ(1.0f, barnDoorFactor(spot, {std::tan(1.0f), 0, -1})) << "no doors";
}

TEST(LightPatterns, DecayRegionsLightOnlyTheirDistances) {
  HLSLLightData spot = blank(1 | kLightFlagType2);
  spot.c2 = {1, 4, 9};
  spot.c3 = {16, 25, 36};
  for (auto [d2, inside] : {std::pair{2.0f, true}, {6.0f, false}, {10.0f, true}, {20.0f, false}, {30.0f, true},
                            {40.0f, false}, {0.5f, false}})
    EXPECT_EQ(inside ? 1.0f : 0.0f, decayRegionFactor(spot, d2)) << d2;
  // Through the sampler: a point at distance 3 (d^2 = 9) is lit, one at 2.5 not.
  place(spot, {0, 0, 3});
  spot.distribution = 1.0f;
  spot.c0 = {0, 2, 0};
  EXPECT_GT(valueAt(spot, {0, 0, 0}, nullptr), 0.0f);
  EXPECT_EQ(0.0f, valueAt(spot, {0, 0, 0.5f}, nullptr));
  spot.typeAndFlags = 1;
  EXPECT_GT(valueAt(spot, {0, 0, 0.5f}, nullptr), 0.0f);
}

TEST(LightPatterns, MaxBeamsRectangularAndDirectional) {
  HLSLLightData spot = blank(4 | (1 << 27));  // rectangular
  spot.distribution = 2;       // the beam's x tangent reaches 0.5
  spot.distributionCoeff = 1;  // its y tangent 1
  spot.c0.x = 0.5f;            // hotspot ratio
  struct Case {
    float tx, ty, factor;
  } spots[] = {{0.4f, 0, 0.4f}, {0.6f, 0, 0}, {0, 0.9f, 0.2f}, {0.2f, 0.2f, 1}, {-0.45f, -0.5f, 0.2f}};
  for (const Case& c : spots)
    EXPECT_NEAR(maxBeamFactor(spot, swd::normalize(float3{c.tx, c.ty, -1}), false), c.factor, 1e-4)
        << c.tx << " " << c.ty;
  spot.typeAndFlags |= kLightFlagType2;
  EXPECT_EQ(1.0f, maxBeamFactor(spot, {5, 0, -1}, false)) << "overshoot";

  HLSLLightData dir = blank(5);  // circular, falloff radius 2, hotspot 1
  dir.uSize = 2;
  dir.vSize = 1;
  place(dir, {0, 0, 10});
  for (auto [r, f] : {std::pair{0.5f, 1.0f}, {1.5f, 0.5f}, {2.5f, 0.0f}})
    EXPECT_NEAR(maxBeamFactor(dir, {r, 0, 3}, true), f, 1e-5) << r;
  EXPECT_NEAR(valueAt(dir, {1.5f, 0, 0}, nullptr), 0.5, 1e-5);
  EXPECT_EQ(0.0f, valueAt(dir, {0, 2.5f, 0}, nullptr));
  dir.typeAndFlags = 5 | (2 << 27);  // rectangular: |x| / 2 and |y| / 1 against 1
  dir.distribution = 0.5f;
  dir.distributionCoeff = 1;
  dir.c0.x = 0;
  EXPECT_NEAR(maxBeamFactor(dir, {1, 0.25f, 0}, true), 0.5, 1e-5);
  EXPECT_EQ(0.0f, maxBeamFactor(dir, {0, 1.1f, 0}, true));
}

TEST(LightPatterns, ProjectorTextureAcrossTheBeamAndItsSrgbFlag) {
  FakePatterns patterns;
  patterns.tex = [](int32_t, float2 uv) { return float4{uv.x, uv.y, 0.5f, 1}; };
  HLSLLightData spot = blank(4 | kLightFlagType2);  // overshoot: the texture alone shapes it
  place(spot, {0, 0, 1});
  spot.texID = 3;
  spot.distribution = spot.distributionCoeff = 1.0f / std::tan(0.5f);
  auto rgb = [&](float3 p) { return sampleLight(spot, p, 0, 0, 0, &patterns).value; };
  const float3 centre = rgb({0, 0, 0});
  EXPECT_NEAR(centre.x, 0.5, 1e-5);
  EXPECT_NEAR(centre.y, 0.5, 1e-5);
  const float3 side = rgb({std::tan(0.25f), 0, 0});
  // No decay type: the texture alone.
  EXPECT_NEAR(side.x, 0.5 + 0.5 * std::tan(0.25) / std::tan(0.5), 1e-4);
  spot.typeAndFlags |= kLightFlagTextureSRGB;
  EXPECT_NEAR(rgb({0, 0, 0}).z, std::pow((0.5 + 0.055) / 1.055, 2.4), 1e-5);
  spot.texID = -1;
  EXPECT_NEAR(rgb({0, 0, 0}).z, 1.0, 1e-6) << "no projector";
}

// A 1 x 1 rectangle at height 1 whose 8 x 8 texture is 4 over its first three columns:
// samples from the texture's map land there, and the estimate is Lambert's for that strip.
TEST(LightPatterns, LightTextureSampledByItsImportanceMap) {
  constexpr int kRes = 8;
  std::vector<float> texels(size_t(kRes) * kRes * 3, 0.0f);
  for (int y = 0; y < kRes; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) texels[(size_t(y) * kRes + x) * 3 + c] = 4.0f;
  FakePatterns patterns;
  patterns.map.resize(size_t(kRes + kImportanceMapExtraColumns) * (kRes + kImportanceMapExtraRows));
  buildImportanceMap(texels.data(), kRes, kRes, 3, 1, patterns.map.data());
  patterns.mapSlot = 9;
  patterns.mapRes = kRes;
  patterns.tex = [&](int32_t, float2 uv) {  // nearest texel
    const int x = std::clamp(int(uv.x * kRes), 0, kRes - 1), y = std::clamp(int(uv.y * kRes), 0, kRes - 1);
    const float v = texels[(size_t(y) * kRes + x) * 3];
    return float4{v, v, v, 1};
  };
  HLSLLightData l = blank(7 | kLightFlagShape | kLightFlagType0);
  l.c0 = {-0.5f, -0.5f, 1}, l.c1 = {0.5f, -0.5f, 1}, l.c2 = {0.5f, 0.5f, 1}, l.c3 = {-0.5f, 0.5f, 1};
  l.tmZ = {0, 0, -1};
  place(l, {0, 0, 1});
  l.texID = 4;
  l.impMapTexID = 9;
  l.impMapResolution = kRes;

  std::mt19937 gen(5);
  std::uniform_real_distribution<float> U(0.0f, 0.99999994f);
  const int n = 40000;
  double sum = 0;
  int farRight = 0;
  for (int i = 0; i < n; ++i) {
    const LightSample s = sampleLight(l, {0, 0, 0}, U(gen), U(gen), kRectBySolidAngle, &patterns);
    ASSERT_GT(s.pdf, 0.0f);
    const float3 q = s.dir * s.dist;
    // The map's weights reach one texel past the lit strip (what filtering can see), and
    // its columns wrap: the last column neighbours the first.
    if (q.x > -0.5f + 4.0f / kRes + 1e-4f && q.x < -0.5f + 7.0f / kRes - 1e-4f) ++farRight;
    sum += s.value.x * s.dir.z / s.pdf;
    if (i < 50) {
      const LightHit h = evalLightHit(l, {0, 0, 0}, s.dir, s.dist, kRectBySolidAngle, &patterns);
      EXPECT_NEAR(h.pdf, s.pdf, 1e-3f * s.pdf);
      EXPECT_NEAR(h.radiance.x, s.value.x, 1e-5f);
    }
  }
  EXPECT_EQ(0, farRight);
  // Lambert's polygon formula for the strip x in [-0.5, -0.125], radiance 4.
  const float3 strip[4] = {{-0.5f, -0.5f, 1}, {-0.125f, -0.5f, 1}, {-0.125f, 0.5f, 1}, {-0.5f, 0.5f, 1}};
  const double expected = lambert(strip, 4.0);
  EXPECT_NEAR(sum / n, expected, 0.01 * expected);
}

// The environment seen through a portal over the origin: 3 from above, nothing from behind.
TEST(LightPatterns, PortalBringsTheEnvironmentThroughItsFront) {
  FakePatterns patterns;
  patterns.env = [](float3 d) { return d.z > 0 ? float3{3, 3, 3} : float3{0, 0, 0}; };
  HLSLLightData portal = blank(7 | kLightFlagShape | kLightFlagPortal);
  portal.color = {1e9f, 1e9f, 1e9f};
  portal.c0 = {-1, -1, 1}, portal.c1 = {1, -1, 1}, portal.c2 = {1, 1, 1}, portal.c3 = {-1, 1, 1};
  portal.tmZ = {0, 0, -1};
  place(portal, {0, 0, 1});
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> U(0.0f, 0.99999994f);
  double sum = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    const LightSample s = sampleLight(portal, {0, 0, 0}, U(gen), U(gen), kRectBySolidAngle, &patterns);
    ASSERT_GT(s.pdf, 0.0f);
    EXPECT_EQ(3.0f, s.value.x);
    sum += s.value.x * s.dir.z / s.pdf;
  }
  const float3 square[4] = {portal.c0, portal.c1, portal.c2, portal.c3};
  const double expected = lambert(square, 3.0);
  EXPECT_NEAR(sum / n, expected, 0.01 * expected);
  EXPECT_EQ(0.0f, valueAt(portal, {0, 0, 2}, &patterns)) << "from behind";
  EXPECT_EQ(0.0f, valueAt(portal, {0, 0, 0}, nullptr)) << "no environment";
  float dist = 0;
  EXPECT_TRUE(rayCrossesRect(portal, {0, 0, 0}, {0, 0, 1}, dist));
  EXPECT_NEAR(dist, 1.0f, 1e-6f);
  EXPECT_FALSE(rayCrossesRect(portal, {0, 0, 0}, swd::normalize(float3{2, 0, 1}), dist));
  EXPECT_FALSE(rayCrossesRect(portal, {0, 0, 2}, {0, 0, -1}, dist)) << "its back";
}

}  // namespace
}  // namespace zedx
