/*
 * Checks on the CPU how lights become GPU records, with no device involved. Most tests take a
 * light from add, change its fields and pass it to one, which runs the per-light step into a
 * freshly cleared table and hands back the record. Tests of ordering, counts and logging go
 * through rebuild instead, which runs a whole GpuLights update over the light table with an empty
 * device list. The fake shape instances keep what the step writes to them, so masks, words and
 * transforms can be read afterwards. Expected values are mostly worked out by hand from the
 * light's fields.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "renderer/lights/gpu_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/lights/light_tree.h"
#include "renderer/lights/shadow_rays.h"

namespace zedx {
namespace {

constexpr float kPi = 3.1415927f;

// Keeps the last value written for an instance. Looking up an id that is not there yet creates it
// with the defaults below, so a test need not register a shape before giving its id to a light.
struct FakeShapes final : LightShapeInstances {
  struct Instance {
    uint32_t mask = 31;
    uint32_t word = 0x08000000;
    ZUtils::Transform transform;
    int maskChanges = 0;
  };
  std::map<int32_t, Instance> instances;
  uint32_t mask(int32_t id) override { return instances[id].mask; }
  void setMask(int32_t id, uint32_t mask) override {
    Instance& i = instances[id];
    if (i.mask != mask) ++i.maskChanges;
    i.mask = mask;
  }
  void setInstanceWord(int32_t id, uint32_t word) override { instances[id].word = word; }
  void setTransform(int32_t id, const ZUtils::Transform& t) override { instances[id].transform = t; }
};

class GpuLightsTest : public ::testing::Test {
 protected:
  // The environment, sun model, profile cache and baked textures stay null unless a test sets
  // them, so the fallbacks for a missing interface are what runs by default.
  GpuLightsTest() { ctx.shapes = &shapes; }

  // Tests hold on to the returned reference while adding further lights, so they rely on the table
  // not moving its entries when it grows.
  LightEx& add(int32_t type) {
    const int32_t i = table.allocate();
    LightEx& L = *table[i];
    L.entry.light.type = type;
    L.name = ZUtils::RefString("light");
    return L;
  }
  // The per-light step alone, with the context's global level.
  const HLSLLightData* one(LightEx& L, bool force = false) {
    // The level is recomputed on each call because the per-light step reads it from the context,
    // not from the settings; without this a changed globalLightScale would have no effect.
    // Clearing the table makes a lit light record 0. The returned pointer refers into that table,
    // so it must be fetched again after the next call.
    computeGlobalLightLevel(ctx.settings, ctx.globalLevel);
    records.clear();
    updateGPULight(L, records, ctx, force);
    return records.count() ? &records[0] : nullptr;
  }
  // With no devices there is nothing to upload and nothing that can be refused; the records,
  // nodes, indices and counts are still built.
  bool rebuild(bool muted = true) { return gpu.update(table, ctx, noDevices, muted); }

  LightTable table;
  FakeShapes shapes;
  GpuLightContext ctx;
  ZE::Table<HLSLLightData, 0> records;
  ZE::Table<Device*> noDevices;
  GpuLights gpu;
  EnvParams env;
};

void expectFloat3(const swd::float3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

// The flags of a default light of each type (defaults: diffuse, specular, shadows,
// reflections, light normals ignored, area speculars).
TEST_F(GpuLightsTest, DefaultLightsOfEachTypeCarryTheTableFlags) {
  constexpr int32_t base = 0x20 | 0x40 | 0x80 | 0x200 | 0x2000 | 0x10000;
  struct Case {
    int32_t type;
    int32_t flags;
  } cases[] = {
      {0, base},
      {1, base},                                  // no shadow radius: no area shadows
      {2, base | 0x20000},                        // directional
      {3, base | 0x40000},                        // sRGB texture
      {4, base | 0x40000},
      {5, base | 0x40000 | 0x20000},
      {7, base | 0x10 | 0x4000},                  // shape
      {8, base | 0x10 | 0x4000},
      {10, base | 0x4000 | 0x20000},              // sun
  };
  for (const Case& c : cases) {
    LightEx& L = add(c.type);
    const HLSLLightData* r = one(L);
    ASSERT_NE(r, nullptr) << c.type;
    // The type sits in the low four bits, below the lowest flag used here (0x10), so the two
    // combine without overlap. For type 7: base is 0x122E0, with 0x10 and 0x4000 it is 0x162F0,
    // and the whole word is 0x162F7.
    EXPECT_EQ(r->typeAndFlags, c.type | c.flags) << "type " << c.type;
    EXPECT_EQ(L.gpuIndex, 0);
    EXPECT_FALSE(L.dirty);
  }
}

TEST_F(GpuLightsTest, OmniRecordIsByteExact) {
  LightEx& L = add(kLightOmni);
  Light& l = L.entry.light;
  l.color[0] = 0.5f, l.color[1] = 1, l.color[2] = 2;
  l.intensity = 3;
  l.shadowBias = 0.25f;
  l.diffuseContribution = 0.5f;
  l.affectSpecular = false;
  L.transform.m.v[0] = {2, 0, 0};
  L.transform.offs = {1, 2, 3};
  const HLSLLightData* r = one(L);
  ASSERT_NE(r, nullptr);

  // Starting from the default record makes the byte comparison cover the fields an omni light must
  // leave alone, not just those assigned below.
  HLSLLightData want = defaultLightData();
  // The base flags without 0x40, because affectSpecular is off; the specular contribution is 0 for
  // the same reason.
  want.typeAndFlags = 0x20 | 0x80 | 0x200 | 0x2000 | 0x10000;
  want.diffuseContribution = 0.5f;
  want.specularContribution = 0;
  want.shadowBias = 0.25f;
  want.color = {1.5f, 3, 6};
  want.tmX = {2, 0, 0}, want.tmY = {0, 1, 0}, want.tmZ = {0, 0, 1}, want.pos = {1, 2, 3};
  want.invTmX = {0.5f, 0, 0}, want.invTmY = {0, 1, 0}, want.invTmZ = {0, 0, 1};
  // Minus the inverse applied to the position: the x axis has length 2, so x gives -(0.5 x 1) =
  // -0.5, while y and z keep scale 1 and give -2 and -3.
  want.invPos = {-0.5f, -2, -3};
  EXPECT_EQ(std::memcmp(r, &want, sizeof(HLSLLightData)), 0);
  // Reads the raw bytes instead of named fields, which pins offsets 16 and 196 of the layout: both
  // must hold the integer -1 in a record without a tree leaf.
  int32_t node;
  std::memcpy(&node, reinterpret_cast<const uint8_t*>(r) + 16, 4);
  EXPECT_EQ(node, -1);
  std::memcpy(&node, reinterpret_cast<const uint8_t*>(r) + 196, 4);
  EXPECT_EQ(node, -1);
}

TEST_F(GpuLightsTest, InverseIsTheInverseOfTheAxes) {
  // The fixed seed makes the same 50 matrices come up on each run with a given standard library,
  // so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2, 2);
  for (int k = 0; k < 50; ++k) {
    ZUtils::Transform t;
    for (auto& v : t.m.v) v = {u(rng), u(rng), u(rng)};
    t.offs = {u(rng), u(rng), u(rng)};
    HLSLLightData r = defaultLightData();
    ASSERT_TRUE(setTransform(r, t));
    // inverse x (axes x p + pos) = p.
    const float p[3] = {0.3f, -0.7f, 1.1f};
    float w[3];
    for (int a = 0; a < 3; ++a) {
      const float* X = &t.m.v[0].x;
      const float* Y = &t.m.v[1].x;
      const float* Z = &t.m.v[2].x;
      w[a] = X[a] * p[0] + Y[a] * p[1] + Z[a] * p[2] + (&t.offs.x)[a];
    }
    // The inverse is stored by columns: invTmX is multiplied by the x of the world point, invTmY
    // by its y and invTmZ by its z, and invPos is added last.
    const float back[3] = {r.invTmX.x * w[0] + r.invTmY.x * w[1] + r.invTmZ.x * w[2] + r.invPos.x,
                           r.invTmX.y * w[0] + r.invTmY.y * w[1] + r.invTmZ.y * w[2] + r.invPos.y,
                           r.invTmX.z * w[0] + r.invTmY.z * w[1] + r.invTmZ.z * w[2] + r.invPos.z};
    // The tolerance grows with the component, about 0.0026 for 0.3 and 0.0042 for 1.1, since
    // random axes can come close to parallel and cost the float inverse some precision.
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(back[a], p[a], 2e-3f * (1 + std::fabs(p[a])));
  }
}

TEST_F(GpuLightsTest, OffAndBlackLightsGetNoRecord) {
  LightEx& spot = add(kLightSpot);
  spot.entry.light.intensity = 0;
  EXPECT_EQ(one(spot), nullptr);
  EXPECT_EQ(spot.gpuIndex, -1);
  // A light that gets no record stays dirty, unlike one that was written.
  EXPECT_TRUE(spot.dirty);

  LightEx& black = add(kLightOmni);
  black.entry.light.color[0] = black.entry.light.color[1] = black.entry.light.color[2] = 0;
  EXPECT_EQ(one(black), nullptr);

  LightEx& disabled = add(kLightOmni);
  disabled.entry.enabled = false;
  EXPECT_EQ(one(disabled), nullptr);

  // A global level of 0 blackens lights that use it, not the others.
  ctx.settings.globalLightScale = 0;
  LightEx& global = add(kLightOmni);
  EXPECT_EQ(one(global), nullptr);
  // Opting out of the global level keeps the light's own colour, so the scale of 0 no longer
  // reaches it.
  global.entry.light.useGlobalLightLevel = false;
  EXPECT_NE(one(global), nullptr);
  ctx.settings.globalLightScale = 1;

  ctx.settings.lightsEnabled = false;
  LightEx& omni = add(kLightOmni);
  EXPECT_EQ(one(omni), nullptr);
  // The forced sun gets one whatever the settings.
  LightEx& sun = add(kLightSun);
  EXPECT_NE(one(sun, true), nullptr);
}

TEST_F(GpuLightsTest, IesLightWithoutIntensityInFileModeKeepsItsRecord) {
  LightEx& ies = add(kLightIES);
  ies.entry.light.intensity = 0;
  EXPECT_EQ(one(ies), nullptr) << "no profile handle: off";
  // Having a profile index is enough to keep the light: in mode 0 its intensity field is not what
  // makes it bright, so an intensity of 0 does not count as off.
  ies.iesProfile = RefCountedID(nullptr, 3);  // an index the (missing) cache cannot answer
  const HLSLLightData* r = one(ies);
  ASSERT_NE(r, nullptr);
  // A profile that is not loaded: no area shadows, no shape, uSize -1 as an int32.
  EXPECT_EQ(r->typeAndFlags & 0x4000, 0);
  EXPECT_EQ((r->typeAndFlags >> 24) & 0x1F, 0);
  int32_t tex;
  // uSize carries an integer in a float field here. The bits of -1 read as a float are a NaN,
  // which compares unequal to everything, so they are copied out and compared as an integer.
  std::memcpy(&tex, &r->uSize, 4);
  EXPECT_EQ(tex, -1);
  // Mode 0 reads the file's candela: the colour is the light's, by the photometric scale
  // over the squared metres scale.
  ctx.settings.photometricScale = 2;
  ctx.settings.metersScale = 0.5f;
  // 1 x 2 / (0.5 x 0.5) = 8, with the intensity of 0 left out of the product.
  expectFloat3(one(ies)->color, 8, 8, 8);
  ies.entry.light.iesPowerMode = 1;  // no profile: o = 39.47842
  // Equal to the divisor that mode 1 uses without a profile, so the two cancel and the colour is
  // again 1 x 8.
  ies.entry.light.intensity = 39.47842f;
  expectFloat3(one(ies)->color, 8, 8, 8);
  ies.entry.light.iesPowerMode = 3;  // no profile: the colour stays
  expectFloat3(one(ies)->color, 8, 8, 8);
}

TEST_F(GpuLightsTest, PortalIsBrightWhateverItsIntensityAndHidesItsShape) {
  LightEx& p = add(kLightRectangle);
  p.entry.light.portal = true;
  p.entry.light.intensity = 0;
  p.entry.light.invisible = true;
  p.shapeInstance = 4;
  const HLSLLightData* r = one(p);
  ASSERT_NE(r, nullptr);
  expectFloat3(r->color, 1e9f, 1e9f, 1e9f);
  EXPECT_TRUE(r->typeAndFlags & kLightFlagPortal);
  EXPECT_TRUE(r->typeAndFlags & kLightFlagShadows);
  EXPECT_FALSE(r->typeAndFlags & kLightFlagInvisible);
  EXPECT_FALSE(r->typeAndFlags & kLightFlagDoubleSided);
  // Mask: no 0x15 for a portal, 8 for diffuse, 2 for portals.
  EXPECT_EQ(shapes.instances[4].mask, 0xAu);
  EXPECT_EQ(shapes.instances[4].word, 0x10000000u | 0x08000000u | 0u);
}

TEST_F(GpuLightsTest, DisabledRectangleHidesItsShapeAndBlackOneKeepsIt) {
  LightEx& off = add(kLightRectangle);
  off.shapeInstance = 1;
  off.entry.enabled = false;
  shapes.instances[1].mask = 0xFF;
  EXPECT_EQ(one(off), nullptr);
  // Switching the light off clears the low five bits of the mask and keeps the upper three: 0xFF
  // becomes 0xE0.
  EXPECT_EQ(shapes.instances[1].mask, 0xE0u);
  // The word of a shape whose light has no record. It must differ from 0x08000000, which is what a
  // lit rectangle with record 0 carries.
  EXPECT_EQ(shapes.instances[1].word, 0x09000000u);
  // The instance still follows the light: axes 2u x, 2v y, z.
  EXPECT_FLOAT_EQ(shapes.instances[1].transform.m.v[0].x, 2.0f);

  LightEx& black = add(kLightRectangle);
  black.shapeInstance = 2;
  black.entry.light.color[0] = black.entry.light.color[1] = black.entry.light.color[2] = 0;
  shapes.instances[2].mask = 0;
  EXPECT_EQ(one(black), nullptr);
  // A black light is still switched on, so its shape keeps all five low mask bits even though it
  // gets no record.
  EXPECT_EQ(shapes.instances[2].mask, 0x1Fu);
  EXPECT_EQ(shapes.instances[2].word, 0x09000000u);

  // Lit: the word names the record.
  LightEx& lit = add(kLightRectangle);
  lit.shapeInstance = 3;
  ASSERT_NE(one(lit), nullptr);
  EXPECT_EQ(shapes.instances[3].word, 0x08000000u);
  LightEx& ball = add(kLightSphere);
  ball.shapeInstance = 5;
  ASSERT_NE(one(ball), nullptr);
  EXPECT_EQ(shapes.instances[5].word, 0x18000000u);
}

TEST_F(GpuLightsTest, RectangleCornersFrameAndLobe) {
  LightEx& L = add(kLightRectangle);
  Light& l = L.entry.light;
  l.uSize = 0.5f, l.vSize = 2;
  L.transform.m.v[0] = {0, 2, 0};   // x along y, length 2
  L.transform.m.v[1] = {-1, 0, 0};  // y along -x
  // With these axes x cross y points up, so the expected normal of (0, 0, -1) shows that the third
  // axis decides which side the light faces.
  L.transform.m.v[2] = {0, 0, -3};  // normal points down
  L.transform.offs = {1, 1, 1};
  const HLSLLightData* r = one(L);
  ASSERT_NE(r, nullptr);
  // The half sizes take in the axis lengths, 0.5 x 2 = 1 and 2 x 1 = 2, and the record's axes are
  // then unit vectors.
  EXPECT_FLOAT_EQ(r->uSize, 1);
  EXPECT_FLOAT_EQ(r->vSize, 2);
  expectFloat3(r->tmX, 0, 1, 0);
  expectFloat3(r->tmY, -1, 0, 0);
  expectFloat3(r->tmZ, 0, 0, -1);
  // The corners run round the rectangle as -x-y, +x-y, +x+y, -x+y. Here the scaled x axis is (0,
  // 1, 0) and the scaled y axis is (-2, 0, 0), so the first corner is (1 + 2, 1 - 1, 1) = (3, 0,
  // 1).
  expectFloat3(r->c0, 3, 0, 1);
  expectFloat3(r->c1, 3, 2, 1);
  expectFloat3(r->c2, -1, 2, 1);
  expectFloat3(r->c3, -1, 0, 1);
  // With directional at 0 the half-power angle is 60 degrees, whose cosine is 0.5. The exponent n
  // is then 1, so n - 1 and (n - 1) / n are both 0.
  EXPECT_FLOAT_EQ(r->distribution, 0);
  EXPECT_FLOAT_EQ(r->distributionCoeff, 0);
  // Radiance: intensity over area times pi for units 1 (W/m^2/sr... from power).
  l.units = 1;
  l.intensity = 8 * kPi;
  // The area is (2 x 1) x (2 x 2) = 8, so 8 pi over 8 pi gives 1.
  expectFloat3(one(L)->color, 1, 1, 1);

  // Half power at (1 - d) x 60 degrees: d = 0.5 gives the exponent n of cos^n 30 = 0.5.
  l.directional = 0.5f;
  r = one(L);
  // For 30 degrees this is ln 0.5 / ln 0.866, about 4.82, so the coefficient is about 3.82 and the
  // distribution about 0.79.
  const float n = std::log(0.5f) / std::log(std::cos(0.5f * 1.0471976f));
  EXPECT_NEAR(r->distributionCoeff, n - 1, 1e-4f);
  EXPECT_NEAR(r->distribution, (n - 1) / n, 1e-6f);
  l.directional = 1;
  // At 1 the angle is 0 and its cosine 1, whose logarithm would be a zero divisor; the record
  // holds a large finite value instead.
  EXPECT_FLOAT_EQ(one(L)->distributionCoeff, 1e18f);
}

TEST_F(GpuLightsTest, BakedLightTextureOnlyWithAllThreeParts) {
  struct Baked final : BakedLightTextures {
    BakedLightTexture t;
    uint32_t key = 0;
    bool disc = false;
    // Always reports an entry, so when the record stays without a texture it is the contents of
    // the entry that were turned down, not a missing key.
    bool find(uint32_t k, bool d, BakedLightTexture& out) override {
      key = k, disc = d, out = t;
      return true;
    }
  } baked;
  ctx.bakedTextures = &baked;
  LightEx& L = add(kLightRectangle);
  L.entry.light.isDisc = true;
  // Both texture ids are valid but the resolution is 0, which is enough to leave the entry unused.
  baked.t = {5, 6, 0};
  EXPECT_EQ(one(L)->texID, -1);
  // Without useTexture the lookup goes by the shared key for lights that have no material; once it
  // is set below, the light's materialId is the key.
  EXPECT_EQ(baked.key, kNoLightMaterial);
  EXPECT_TRUE(baked.disc);
  baked.t = {5, 6, 128};
  const HLSLLightData* r = one(L);
  EXPECT_EQ(r->texID, 5);
  EXPECT_EQ(r->impMapTexID, 6);
  EXPECT_EQ(r->impMapResolution, 128);
  EXPECT_TRUE(r->typeAndFlags & kLightFlagType0);
  EXPECT_FLOAT_EQ(r->vSize, r->uSize);
  L.entry.light.isDisc = false;
  L.entry.light.useTexture = true;
  L.materialId = 42;
  L.entry.light.color[0] = 0.5f;
  r = one(L);
  EXPECT_EQ(baked.key, 42u);
  expectFloat3(r->color, 1, 1, 1);  // a texture's colour is its own
}

TEST_F(GpuLightsTest, SphereUnitsUseTheSphereArea) {
  LightEx& L = add(kLightSphere);
  Light& l = L.entry.light;
  l.units = 3;
  l.intensity = 5;
  l.color[0] = 1, l.color[1] = 2, l.color[2] = 3;
  L.shapeInstance = 0;
  L.transform.offs = {4, 5, 6};
  const HLSLLightData* r = one(L);
  ASSERT_NE(r, nullptr);
  // The default radius is 1, so the divisor is the sphere's area 4 pi times pi. The factor comes
  // to about 43.25, and the three colour components scale it by 1, 2 and 3.
  const float k = 683.0f / 2.0f / (4 * kPi * kPi) * 5;
  EXPECT_NEAR(r->color.x, 1 * k, 1e-3f);
  EXPECT_NEAR(r->color.z, 3 * k, 1e-3f);
  EXPECT_FLOAT_EQ(r->uSize, 1);
  expectFloat3(r->pos, 4, 5, 6);
  EXPECT_FLOAT_EQ(shapes.instances[0].transform.m.v[1].y, 1);
  // Units 2 (lumens... per area not divided): no area, no metres.
  l.units = 4;
  // Units 4 drop the division by area and pi: 341.5 x 5 = 1707.5.
  EXPECT_NEAR(one(L)->color.x, 683.0f / 2.0f * 5, 1e-2f);
}

TEST_F(GpuLightsTest, SpotConeFields) {
  LightEx& L = add(kLightSpot);
  Light& l = L.entry.light;
  l.coneAngle = 1.0f, l.penumbraAngle = 0.2f, l.dropOff = 4, l.decay = 2;
  l.shadowRadius = 0.1f;
  l.areaShadows = true;
  l.startDistance1 = 2;
  const HLSLLightData* r = one(L);
  ASSERT_NE(r, nullptr);
  EXPECT_FLOAT_EQ(r->uSize, 0.1f);
  EXPECT_FLOAT_EQ(r->vSize, 5);
  // A positive penumbra lies outside the cone: half of the cone angle plus the penumbra, 0.5 + 0.2
  // = 0.7.
  EXPECT_FLOAT_EQ(r->distribution, 0.7f);
  EXPECT_FLOAT_EQ(r->distributionCoeff, 5);
  expectFloat3(r->c0, 2 * 1.33f, 2, 0.2f + 0.34906587f);
  EXPECT_FLOAT_EQ(r->c2.x, 4);
  EXPECT_TRUE(r->typeAndFlags & kLightFlagAreaShadows);
  l.falloffType = 1;
  l.penumbraAngle = -0.2f;
  l.shadowRadius = 0;
  r = one(L);
  EXPECT_FLOAT_EQ(r->distribution, std::cos(0.5f));
  // A negative penumbra lies inside the cone, so the outer half angle stays 0.5 and the inner one
  // is 0.5 - 0.2 = 0.3. With this falloff type the record holds cosines, and the coefficient is
  // the reciprocal of their difference.
  EXPECT_NEAR(r->distributionCoeff, 1 / (std::cos(0.5f) - std::cos(0.3f)), 1e-2f);
  EXPECT_TRUE(r->typeAndFlags & kLightFlagType0);
  // areaShadows is still set on the light, but a shadow radius of 0 leaves nothing to sample and
  // the flag is dropped.
  EXPECT_FALSE(r->typeAndFlags & kLightFlagAreaShadows);
}

TEST_F(GpuLightsTest, MaxLightFields) {
  LightEx& L = add(kLightSpotMax);
  Light& l = L.entry.light;
  l.hotspot = 0.5f, l.fallsize = 1.0f;
  l.nearAttenuation = true, l.nearAttenuationStart = 1, l.nearAttenuationEnd = 3;
  l.farAttenuationStart = 2, l.farAttenuationEnd = 2;
  l.decayType = 2, l.decayStart = 2, l.shadowShape = 1, l.shapeType = 1, l.rectAspect = 4;
  l.shadowRadius = 1, l.shadowRadius1 = 2, l.shadowRadius2 = 3;
  L.transform.m.v[0] = {3, 0, 0};
  L.transform.m.v[2] = {0, 0, 2};
  const HLSLLightData* r = one(L);
  ASSERT_NE(r, nullptr);
  // Half of the fallsize angle gives the half width at unit distance. The full width is 2t and the
  // height is that divided by the aspect of 4; the record stores the reciprocals of both.
  const float t = std::tan(0.5f);
  EXPECT_FLOAT_EQ(r->distribution, 1 / (2 * t));
  EXPECT_FLOAT_EQ(r->distributionCoeff, 1 / (2 * t / 4));
  EXPECT_FLOAT_EQ(r->uSize, std::cos(0.5f));
  EXPECT_FLOAT_EQ(r->vSize, 1 / (std::cos(0.5f) - std::cos(0.25f)));
  expectFloat3(r->c0, 0.5f, 1, 0.5f);
  expectFloat3(r->c1, 2, 0, 6);  // decay start x largest axis scale 3
  // The radii 1, 2 and 3 multiply in pairs to 2, 3 and 6, which doubled add up to 22. The fields
  // are the shares of the first two pairs, 4/22 and 6/22.
  EXPECT_FLOAT_EQ(r->c3.x, 4.0f / 22.0f);
  EXPECT_FLOAT_EQ(r->c3.y, 6.0f / 22.0f);
  const int32_t f = r->typeAndFlags;
  // Three small values are packed from bit 24 up: two bits, one bit, then two bits. Here 2, 1 and
  // 1 together give 0x0E000000.
  EXPECT_EQ((f >> 24) & 3, 2);
  EXPECT_EQ((f >> 26) & 1, 1);
  EXPECT_EQ((f >> 27) & 3, 1);
  EXPECT_TRUE(f & kLightFlagType0);
  EXPECT_TRUE(f & kLightFlagScaledZ);  // third axis of length 2

  // A directional one without any shadow size: no area shadows, area speculars instead.
  LightEx& d = add(kLightDirectMax);
  d.entry.light.areaShadows = true;
  d.entry.light.areaSpeculars = false;
  const HLSLLightData* rd = one(d);
  EXPECT_FALSE(rd->typeAndFlags & kLightFlagAreaShadows);
  EXPECT_TRUE(rd->typeAndFlags & kLightFlagAreaSpeculars);
  EXPECT_FLOAT_EQ(rd->c3.x, 0) << "a flat shadow box weighs nothing, not NaN";
}

TEST_F(GpuLightsTest, SunRecordFromItsFrame) {
  LightEx& sun = add(kLightSun);
  sun.entry.light.intensity = 2;
  sun.transform.m.v[2] = {0, 0, 5};
  const HLSLLightData* r = one(sun);
  ASSERT_NE(r, nullptr);
  // The context has no sun model, so the record must agree with the default values computed from
  // the same light.
  SunLightValues v;
  defaultSunLightValues(sun, v);
  expectFloat3(r->color, 2, 2, 2);  // twice the model's sun colour
  EXPECT_FLOAT_EQ(r->uSize, v.cosRadius);
  EXPECT_FLOAT_EQ(r->vSize, 1 / (1 - v.cosRadius));
  EXPECT_FLOAT_EQ(r->c0.z, 0);
  // The third axis of length 5 arrives normalised.
  EXPECT_FLOAT_EQ(r->c2.z, 1);
  expectFloat3(r->c3, 1, 1, 1);
  // A point sun: invisible, vSize -1.
  sun.entry.light.sky.sizeMultiplier = 0;
  r = one(sun);
  EXPECT_TRUE(r->typeAndFlags & kLightFlagInvisible);
  // A size of 0 makes the disc's cosine 1, so 1 / (1 - cosine) would divide by zero; -1 is stored
  // in its place.
  EXPECT_FLOAT_EQ(r->vSize, -1);
}

TEST_F(GpuLightsTest, SingularTransformLeavesTheLightOutOnce) {
  testing::CapturedLog log;
  LightEx& a = add(kLightOmni);
  // Equal to the default x axis, so the three axes no longer span space. The rectangle below fails
  // in the same way with a y axis parallel to x.
  a.transform.m.v[1] = {1, 0, 0};
  LightEx& b = add(kLightRectangle);
  b.transform.m.v[1] = {2, 0, 0};
  b.shapeInstance = 7;
  add(kLightOmni);
  ASSERT_TRUE(rebuild());
  EXPECT_EQ(gpu.numLights, 1);
  EXPECT_EQ(a.gpuIndex, -1);
  EXPECT_EQ(b.gpuIndex, -1);
  EXPECT_EQ(shapes.instances[7].word, 0x09000000u);
  EXPECT_EQ(shapes.instances[7].mask & 0x1F, 0u);
  // Two lights were left out for this reason in one build, yet it is logged a single time.
  EXPECT_EQ(log.count("singular transform"), 1);
}

TEST_F(GpuLightsTest, TreeOrderPutsUnboundedLightsFirst) {
  ctx.settings.lightTree = true;
  ctx.env = &env;
  LightEx& omni = add(kLightOmni);
  LightEx& direct = add(kLightDirect);
  LightEx& maxNoDecay = add(kLightDirectMax);
  LightEx& maxDecay = add(kLightDirectMax);
  maxDecay.entry.light.decayType = 1;
  LightEx& sun = add(kLightSun);
  sun.entry.light.intensity = 0;  // off, then forced
  // Names the sun by its place in the table, the fifth light added. Its intensity of 0 would
  // otherwise leave it without a record.
  env.sunLightIndex = 4;
  testing::CapturedLog log;
  ASSERT_TRUE(rebuild(false));
  EXPECT_EQ(gpu.numImportantLights, 2);
  EXPECT_EQ(gpu.numLights, 4);
  EXPECT_EQ(direct.gpuIndex, 0);
  EXPECT_EQ(maxNoDecay.gpuIndex, 1);
  EXPECT_EQ(omni.gpuIndex, 2);
  EXPECT_EQ(maxDecay.gpuIndex, 3);
  EXPECT_EQ(gpu.sunLightIdx, 4);
  // The four counted lights and, after them, the forced sun, which numLights leaves out. A loop
  // over numLights therefore does not meet the sun; it is reached through sunLightIdx.
  EXPECT_EQ(gpu.records().count(), 5);
  ASSERT_EQ(gpu.nodes().count(), 3);
  // Two bounded lights make three nodes with the root at 0, so the leaves are 1 and 2. Testing
  // their sum leaves open which light gets which leaf.
  EXPECT_EQ(gpu.records()[2].lightTreeNodeIdx + gpu.records()[3].lightTreeNodeIdx, 3);
  EXPECT_EQ(gpu.records()[0].lightTreeNodeIdx, -1);
  EXPECT_EQ(log.count("Light tree build took"), 1);
  EXPECT_EQ(log.count("Using 4 lights !"), 1);
  EXPECT_EQ(log.count("Updating GPU lights took"), 1);

  // Muted: nothing logged; without the tree no nodes and no unbounded count.
  log.clear();
  ctx.settings.lightTree = false;
  ASSERT_TRUE(rebuild(true));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(gpu.numImportantLights, 0);
  EXPECT_EQ(gpu.nodes().count(), 0);
  // With the tree off the unbounded lights are no longer moved to the front, so the omni light,
  // first in the table, takes record 0 again.
  EXPECT_EQ(omni.gpuIndex, 0);
}

TEST(ShadowRays, RaysPerIntersection) {
  testing::CapturedLog log;
  GpuLightSettings s;
  s.lightsEnabled = false;
  EXPECT_EQ(shadowRaysPerIntersection(s, 0, 0), 1);
  s.lightsEnabled = true;
  // One ray for each of the 7 lights and one more, the same single ray that remains when lights
  // are disabled.
  EXPECT_EQ(shadowRaysPerIntersection(s, 7, 0), 8);
  s.lightTree = true;
  s.lightTreeSamples = 3;
  // With the tree the total of 100 lights no longer matters: 3 samples, 2 lights from the last
  // argument and 1 more make 6.
  EXPECT_EQ(shadowRaysPerIntersection(s, 100, 2), 6);
  EXPECT_EQ(log.count("limited"), 0);
  s.lightTreeSamples = 20;
  // 20 + 5 + 1 = 26 exceeds the limit, so the answer is 17 and the warning appears.
  EXPECT_EQ(shadowRaysPerIntersection(s, 100, 5), 17);
  EXPECT_EQ(log.count("Number of shadow rays per intersection limited to 17 in order to save memory, rendered "
                      "result may be incorrect !"),
            1);
}

}  // namespace
}  // namespace zedx
