/*
 * Tests the sky bake and the cached sun data, from the pure texel layout up to texels read back
 * from a device. The update tests set light fields by hand and rely on the changed flag to decide
 * whether a call recomputes. The last test counts bakes and log lines over a first use, a repeated
 * use and a move, then frees the data and checks that its texture is released.
 */
#include "renderer/lights/sun_cached_data.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "renderer/lights/environment.h"
#include "renderer/lights/light_records.h"
#include "renderer/lights/testing/light_bed.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx {
namespace {

using ZUtils::Vector3f;
constexpr double kPi = 3.14159265358979323846;

// Sets just the third axis of the transform, which is the one update reads as the sun's direction.
void sunLight(LightEx& light, Vector3f direction) {
  light.entry.light.type = kLightSun;
  light.transform.m.v[2] = {direction.x, direction.y, direction.z};
}

TEST(SkyBake, TexelDirectionsFollowTheLayout) {
  std::vector<float> texels(size_t(kSkyTextureSize) * kSkyTextureSize * 3);
  ZUtils::ThreadManager* pool = ZUtils::createThreadManager();
  // The radiance function returns its own direction, so each texel holds the direction it was
  // baked for.
  bakeSkyTexels(pool, 4, texels.data(), [](const Vector3f& d) { return d; });
  ZUtils::deleteThreadManager(pool);
  for (auto [row, column] : {std::pair{0, 0}, {0, 500}, {384, 0}, {384, 192}, {100, 700}, {767, 767}, {500, 384}}) {
    const double theta = (1.0 - row / 768.0) * kPi, phi = 2 * kPi * (1.0 - column / 768.0);
    // A row is 768 * 3 = 2304 floats.
    const float* t = texels.data() + size_t(row) * 2304 + 3 * column;
    EXPECT_NEAR(t[0], std::cos(phi) * std::sin(theta), 1e-6) << row << " " << column;
    EXPECT_NEAR(t[1], std::sin(phi) * std::sin(theta), 1e-6) << row << " " << column;
    EXPECT_NEAR(t[2], std::cos(theta), 1e-6) << row << " " << column;
  }
  // Row 0 looks straight down; row 384 along the horizon, column 192 towards −y.
  EXPECT_FLOAT_EQ(texels[2], -1.0f);
  const float* h = texels.data() + size_t(384) * 2304 + 3 * 192;
  EXPECT_NEAR(h[1], -1.0, 1e-6);
  EXPECT_NEAR(h[2], 0.0, 1e-6);
}

TEST(SunCachedData, EnsureCreatesAFreshObject) {
  LightEx light;
  // The fresh object starts with changed set and no model, so its first update computes
  // everything.
  SunCachedData* data = light.ensureSunCachedData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->changed);
  EXPECT_FALSE(data->quiet);
  EXPECT_EQ(data->model, nullptr);
  EXPECT_EQ(data->skyTexture.slot(), -1);
  EXPECT_EQ(light.ensureSunCachedData(), data);
  light.freeSunCachedData();
  EXPECT_EQ(light.sunCachedData, nullptr);
}

TEST(SunCachedData, UpdateFillsTheParametersOnceAndTheSunFrame) {
  LightEx light;
  const Vector3f s{0.6f, 0.0f, 0.8f};
  // The vector has unit length, so the factor 3 shows that update normalises the direction.
  sunLight(light, s * 3.0f);
  Light& l = light.entry.light;
  l.sky.turbidity = 5.0f;
  l.sky.blendAngle = 30.0f;
  l.sky.skyModel = kSkyPreetham;
  l.intensity = 2.0f;
  l.color[0] = 0.5f;
  EnvParams env;
  SunCachedData& d = *light.ensureSunCachedData();
  d.update(light, env, 0.001f, 1);
  EXPECT_FALSE(d.changed);
  ASSERT_NE(d.model, nullptr);
  EXPECT_FLOAT_EQ(d.params.turbidity, 5.0f);
  EXPECT_FLOAT_EQ(d.params.intensityMultiplier, 2.0f);
  EXPECT_FLOAT_EQ(d.params.filterColor.x, 0.5f);
  // A blend angle of 30 degrees is stored as its sine, 0.5.
  EXPECT_NEAR(d.params.blendSine, std::sin(30.0 * kPi / 180), 1e-6);
  EXPECT_FLOAT_EQ(d.params.photometricScale, 0.001f);
  EXPECT_NEAR(d.sunDirection.x, 0.6f, 1e-6);
  // For this sun g is 1 and h is 0.36, so the tangent is (-0.8, 0, 0.6), at right angles to the
  // direction.
  EXPECT_NEAR(ZUtils::dot(d.sunTangent, d.sunDirection), 0, 1e-6);
  EXPECT_NEAR(ZUtils::dot(d.sunBitangent, d.sunTangent), 0, 1e-6);
  EXPECT_NEAR(ZUtils::dot(d.sunBitangent, d.sunBitangent), 1, 1e-5);
  EXPECT_EQ(d.sunColor.x, d.model->sunRadiance.x);
  // Unchanged: nothing is recomputed.
  l.sky.turbidity = 9.0f;
  // The light has changed but the flag is clear, so the old turbidity of 5 must remain.
  d.update(light, env, 0.001f, 1);
  EXPECT_FLOAT_EQ(d.params.turbidity, 5.0f);
  // A colour correction reaches the sun colour.
  d.changed = true;
  env.brightness = 0.5f;
  d.update(light, env, 0.001f, 1);
  // The expected colour starts from the model's uncorrected radiance, so a correction applied
  // twice would show.
  float in[3] = {d.model->sunRadiance.x, d.model->sunRadiance.y, d.model->sunRadiance.z}, out[3];
  ColorCorrector(env).apply(in, out);
  EXPECT_FLOAT_EQ(d.sunColor.y, out[1]);
}

TEST(SunCachedData, SunAnglesOverrideTheTransform) {
  LightEx light;
  // The transform points straight up, which would measure 90 degrees; reading 30 shows that the
  // angles won.
  sunLight(light, {0, 0, 1});
  LightParams& sky = light.entry.light.sky;
  sky.useSunAngles = true;
  sky.sunElevation = 30.0f;
  sky.sunAzimuth = 90.0f;
  SunCachedData& d = *light.ensureSunCachedData();
  d.update(light, EnvParams(), 1.0f, 1);
  EXPECT_NEAR(std::asin(d.sunDirection.z), 30.0 * kPi / 180, 1e-5);
}

TEST(SunCachedData, BakesOncePerChangeAndQuietlyAfterAMove) {
  testing::TextureBed bed;
  testing::LogCapture log;
  LightEx light;
  sunLight(light, {0.3f, 0.4f, 0.866f});
  EnvParams env;
  SunCachedData& d = *light.ensureSunCachedData();
  const int slot = d.getSkyTexture(*bed.manager, *bed.pool, light, env, 1.0f, 1);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(log.count("Baking sky texture took"), 1);
  // Nothing changed, so the same slot comes back and the bake count stays at 1.
  EXPECT_EQ(d.getSkyTexture(*bed.manager, *bed.pool, light, env, 1.0f, 1), slot);
  EXPECT_EQ(d.bakeCount, 1);

  // The texels on the device are the model's, flags 3, in the layout.
  bed.manager->waitForAll(false);
  // The wait comes first so that the upload has finished before the texels are read.
  const TextureSlot* record = bed.manager->slotRecord(slot);
  ASSERT_EQ(record->width, 768u);
  ASSERT_EQ(record->format, DXGI_FORMAT_R32G32B32_FLOAT);
  std::vector<uint8_t> bytes = testing::readTexels(*bed.manager->device(0), record->resources[0].get());
  ASSERT_EQ(bytes.size(), size_t(768) * 9216);
  for (auto [row, column] : {std::pair{10, 10}, {400, 300}, {600, 700}, {767, 1}}) {
    float t[3];
    // Each texel is three floats, 12 bytes, in rows of 9216 bytes with no padding.
    std::memcpy(t, bytes.data() + size_t(row) * 9216 + 12 * column, 12);
    // The comparison is exact and uses the bare model, so it also requires that a default
    // EnvParams corrects nothing.
    const Vector3f v = d.model->radiance(skyTexelDirection(row, column), 3);
    EXPECT_EQ(t[0], v.x) << row;
    EXPECT_EQ(t[2], v.z) << row;
  }

  // A move: the transform update sets both flags; the next use bakes without a line.
  light.transform.m.v[2] = {0.0f, 0.6f, 0.8f};
  // Sets by hand the two flags that a move sets.
  d.changed = d.quiet = true;
  const int moved = d.getSkyTexture(*bed.manager, *bed.pool, light, env, 1.0f, 1);
  EXPECT_GE(moved, 0);
  EXPECT_EQ(d.bakeCount, 2);
  // The quiet flag is used up by this bake, so a later change logs again.
  EXPECT_FALSE(d.quiet);
  // Still the one line from the first bake, although two bakes have run.
  EXPECT_EQ(log.count("Baking sky texture took"), 1);
  // The new direction has unit length already, so its y arrives as given.
  EXPECT_NEAR(d.sunDirection.y, 0.6f, 1e-6);
  // The first texture went with the change.
  EXPECT_EQ(bed.manager->describeSlot(slot).live, slot == moved);
  // The old slot number may have been reused for the new texture, hence the comparison above.
  // Freeing the data must release the texture through its handle.
  light.freeSunCachedData();
  EXPECT_FALSE(bed.manager->describeSlot(moved).live);
}

}  // namespace
}  // namespace zedx
