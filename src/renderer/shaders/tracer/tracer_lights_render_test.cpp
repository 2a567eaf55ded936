// Tiny renders of the built-in "lights" scene: a patch of the diffuse plane seen through a
// narrow camera, its mean radiance against the value the light gives analytically.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "renderer/images/image_buffer.h"
#include "renderer/images/image_formats.h"
#include "renderer/lights/environment.h"
#include "renderer/lights/ies_file.h"
#include "renderer/lights/ies_profile.h"
#include "renderer/lights/sun_cached_data.h"
#include "renderer/scene/testing/readback.h"
#include "renderer/shaders/lightsampling/light_sampling.h"

namespace zedx {
namespace {

using testing::BuiltinLight;
using testing::CoreRig;

constexpr double kPi = 3.14159265358979;
constexpr int kSize = 8;

struct Vec {
  double x, y, z;
};
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec unit(Vec a) {
  const double l = std::sqrt(dot(a, a));
  return {a.x / l, a.y / l, a.z / l};
}

// Irradiance at p (normal n) from a uniform emitter of radiance 1 over the polygon:
// Lambert's formula, half the sum of each edge's angle times its plane's cosine.
double lambertPolygon(const std::vector<Vec>& corners, Vec p, Vec n) {
  double sum = 0;
  for (size_t i = 0; i < corners.size(); ++i) {
    const Vec a = unit(sub(corners[i], p)), b = unit(sub(corners[(i + 1) % corners.size()], p));
    const double angle = std::acos(std::clamp(dot(a, b), -1.0, 1.0));
    sum += angle * dot(unit(cross(a, b)), n);
  }
  return std::fabs(sum) * 0.5;
}

struct Patch {
  double mean = 0;   // red channel over the image
  double sigma = 0;  // its standard error, from the spread of the pixels
};

class LightRenders : public ::testing::Test {
 protected:
  // Renders the plane's patch around the origin, seen from 45 degrees along -y.
  Patch render(const std::vector<BuiltinLight>& lights, int frames,
               const std::function<void(CoreSettings&)>& tweak = {},
               const std::function<void(CoreRig&)>& afterLoad = {}, const char* sceneName = "lights") {
    CoreRig rig(kSize, kSize, 1);
    rig.plainSettings();
    CoreSettings* s = rig.core->readSettings();
    s->envColor[0] = s->envColor[1] = s->envColor[2] = 0.0f;
    s->gi = 0;
    s->lightsOn = 1;
    s->reflections = 1;
    s->reflBounces = 4;
    s->clampSecondary = 0;
    if (tweak) tweak(*s);
    rig.core->applySettings();
    rig.importer.lights = lights;
    EXPECT_TRUE(rig.load(sceneName));
    if (afterLoad) afterLoad(rig);
    Scene& scene = rig.core->scene();
    ViewParams& view = scene.view.params;
    const float h = 0.70710678f;
    view.axisX = {1, 0, 0};
    view.axisY = {0, h, h};
    view.axisZ = {0, -h, h};
    view.position = {0, -30, 30};
    view.fov = 0.05f;
    view.changed = 1;
    EXPECT_TRUE(rig.frames(frames));
    records = scene.gpuLights.records().count();
    if (records) first = scene.gpuLights.records()[0];
    const std::vector<uint8_t> bytes = testing::readBack(*scene.devices[0], scene.perDevice[0].aaSum.get(), 0,
                                                         uint64_t(kSize) * kSize * 16,
                                                         D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    Patch patch;
    if (bytes.size() != size_t(kSize) * kSize * 16) return patch;
    std::vector<float> sums(size_t(kSize) * kSize * 4);
    std::memcpy(sums.data(), bytes.data(), bytes.size());
    double sum = 0, sum2 = 0;
    const int n = kSize * kSize;
    pixels.assign(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
      const double count = std::max(double(sums[size_t(i) * 4 + 3]), 1.0);
      const double v = sums[size_t(i) * 4] / count;
      pixels[size_t(i)] = v;
      sum += v;
      sum2 += v * v;
    }
    patch.mean = sum / n;
    patch.sigma = std::sqrt(std::max(sum2 / n - patch.mean * patch.mean, 0.0) / (n - 1));
    return patch;
  }

  static void expectWithin(const Patch& p, double expected, const char* what) {
    // Three noise estimates, with a floor for a noiseless estimator's rounding.
    const double tolerance = std::max(3.0 * p.sigma, 2e-3 * expected);
    EXPECT_NEAR(p.mean, expected, tolerance) << what;
  }

  int32_t records = 0;
  HLSLLightData first{};
  std::vector<double> pixels;  // red, row by row, of the last render
};

TEST_F(LightRenders, PointLightGivesAlbedoTimesIntensityOverPiHSquared) {
  BuiltinLight omni;
  omni.type = kLightOmni;
  omni.position = {0, 0, 2};
  omni.intensity = 3;
  const Patch p = render({omni}, 2);
  ASSERT_EQ(1, records);
  expectWithin(p, testing::kLightsPlaneAlbedo * first.color.x / (kPi * 4.0), "omni at height 2");
  EXPECT_GT(p.mean, 0.0);
}

TEST_F(LightRenders, SpotLightsInsideAndOutsideTheirCone) {
  struct Case {
    float coneAngle;
    bool lit;
  };
  for (const Case& c : {Case{1.0f, true}, Case{0.01f, false}}) {
    BuiltinLight spot;
    spot.type = kLightSpot;
    // Looking down -z from 2 units above, tilted so the patch sits 0.2 rad off the axis.
    spot.position = {0, 0, 2};
    const float a = 0.2f;
    spot.axisX = {1, 0, 0};
    spot.axisY = {0, std::cos(a), std::sin(a)};
    spot.axisZ = {0, -std::sin(a), std::cos(a)};
    spot.coneAngle = c.coneAngle;
    const Patch p = render({spot}, 2);
    ASSERT_EQ(1, records);
    if (c.lit)
      expectWithin(p, testing::kLightsPlaneAlbedo * first.color.x * spotFactor(first, std::cos(0.2f)) / (kPi * 4.0),
                   "inside the cone");
    else
      EXPECT_EQ(0.0, p.mean) << "outside the cone";
  }
}

TEST_F(LightRenders, SphereLightGivesAlbedoTimesRadianceTimesRadiusOverDistanceSquared) {
  BuiltinLight sphere;
  sphere.type = kLightSphere;
  sphere.position = {0, 0, 2};
  sphere.radius = 0.5f;
  sphere.intensity = 2;
  const Patch p = render({sphere}, 16);
  ASSERT_EQ(1, records);
  expectWithin(p, testing::kLightsPlaneAlbedo * first.color.x * (0.25 / 4.0), "sphere r 0.5 at 2");
}

// A square light facing the plane, its centre above (0.3, 0.2, 1.5): by area, by solid
// angle, with BRDF rays alone and with MIS, all give Lambert's value.
TEST_F(LightRenders, RectangleLightMatchesLambertsPolygonFormulaInEveryStrategy) {
  BuiltinLight rect;
  rect.type = kLightRectangle;
  rect.position = {0.3f, 0.2f, 1.5f};
  rect.axisX = {1, 0, 0};
  rect.axisY = {0, -1, 0};
  rect.axisZ = {0, 0, -1};
  rect.uSize = 0.6f;
  rect.vSize = 0.4f;
  rect.intensity = 2;
  const std::vector<Vec> corners = {
      {-0.3, -0.2, 1.5}, {0.9, -0.2, 1.5}, {0.9, 0.6, 1.5}, {-0.3, 0.6, 1.5}};
  const double irradiance = lambertPolygon(corners, {0, 0, 0}, {0, 0, 1});
  struct Case {
    const char* name;
    int32_t strategy;
    int32_t areaSamples;
    int frames;
  };
  for (const Case& c : {Case{"by area", 0, 1, 16}, Case{"by solid angle", 2, 1, 16},
                        Case{"BRDF rays only", 2, 0, 48}, Case{"four samples by solid angle", 2, 4, 8}}) {
    const Patch p = render({rect}, c.frames, [&](CoreSettings& s) {
      s.rectSampling = c.strategy;
      s.areaLightSamples = c.areaSamples;
    });
    ASSERT_EQ(1, records);
    expectWithin(p, testing::kLightsPlaneAlbedo / kPi * first.color.x * irradiance, c.name);
  }
}

// A disc light: its texture baked by entry 5 at load (1 inside the disc, 0 outside), its
// samples drawn from the texture's importance map; on axis the plane gets
// rho L R^2 / (h^2 + R^2), sampled or by BRDF rays alone.
TEST_F(LightRenders, DiscLightThroughItsBakedTextureGivesTheDiscFormula) {
  BuiltinLight disc;
  disc.type = kLightRectangle;
  disc.disc = true;
  disc.position = {0, 0, 1.5f};
  disc.axisY = {0, -1, 0};
  disc.axisZ = {0, 0, -1};
  disc.uSize = disc.vSize = 0.5f;
  disc.intensity = 2;
  disc.texResolution = 128;
  for (int32_t samples : {1, 0}) {
    const Patch p = render({disc}, samples ? 16 : 48, [&](CoreSettings& s) { s.areaLightSamples = samples; });
    ASSERT_EQ(1, records);
    EXPECT_TRUE(first.typeAndFlags & kLightFlagType0) << "a baked texture";
    EXPECT_GE(first.texID, 0);
    EXPECT_GE(first.impMapTexID, 0);
    EXPECT_EQ(128, first.impMapResolution);
    const double r2 = 0.25, h2 = 1.5 * 1.5;
    expectWithin(p, testing::kLightsPlaneAlbedo * first.color.x * r2 / (h2 + r2),
                 samples ? "texture importance" : "BRDF rays only");
  }
}

// An IES downlight beside the patch: the plane gets rho / pi x the intensity towards the
// patch (the light's own frame) x cos / d^2, the intensity pi x the profile (which holds
// candela / pi) read here from the same file.
TEST_F(LightRenders, IesLightFollowsItsProfile) {
  const std::string file = std::string(PROSKET_IES_DATA_DIR) + "/downlight_type_c.ies";
  ZUtils::IESProfile profile;
  ZUtils::ErrorCode parsed = parseIESPath(profile, file.c_str());
  ASSERT_FALSE(parsed.failed());
  struct Case {
    Vec position;
    Vec axisX, axisY;
  } cases[] = {{{0.5, 0, 1}, {1, 0, 0}, {0, 1, 0}},     // towards the patch: polar 26.6, azimuth 180
               {{0, 0.8, 1.2}, {0, 1, 0}, {-1, 0, 0}}};  // turned a quarter: the light's -x
  for (const Case& c : cases) {
    BuiltinLight ies;
    ies.type = kLightIES;
    ies.iesFile = file;
    ies.position = {float(c.position.x), float(c.position.y), float(c.position.z)};
    ies.axisX = {float(c.axisX.x), float(c.axisX.y), float(c.axisX.z)};
    ies.axisY = {float(c.axisY.x), float(c.axisY.y), float(c.axisY.z)};
    const Patch p = render({ies}, 2);
    ASSERT_EQ(1, records);
    int32_t profileSlot;
    std::memcpy(&profileSlot, &first.uSize, 4);
    EXPECT_GE(profileSlot, 0) << "the profile's texture";
    // The direction from the light to the patch, in the light's frame (z up).
    const Vec w = {-c.position.x, -c.position.y, -c.position.z};
    const double d2 = dot(w, w), d = std::sqrt(d2);
    const ZUtils::IESProfile::Direction local{float(dot(w, c.axisX) / d), float(dot(w, c.axisY) / d),
                                              float(w.z / d)};
    const double value = profile.sample(local, ZUtils::IESProfile::kCubic, false);
    ASSERT_GT(value, 0.0);
    const double cosine = c.position.z / d;
    expectWithin(p, testing::kLightsPlaneAlbedo * first.color.x * value * cosine / d2, "IES");
  }
}

// An IES light at (0, 4, 2) over the edge of a black board halfway down (z 1, x < 0): the
// floor at x sees the shape's points whose x is at least -x, so with soft shadows from the
// emitting shape the edge ramps from dark to lit over the shape's width (the patch is
// about 4 cm wide); without them it is sharp. Each column of the patch lit with the board against the same light without it.
TEST_F(LightRenders, IesEmittingShapeSoftensTheShadowEdgeByItsSize) {
  const std::string file = std::string(PROSKET_IES_DATA_DIR) + "/downlight_type_c.ies";
  auto ramp = [](double width) {
    return [width](double x) { return std::clamp(x / width + 0.5, 0.0, 1.0); };
  };
  auto disc = [](double radius) {
    return [radius](double x) {
      const double a = std::clamp(x / radius, -1.0, 1.0);
      return 1.0 - (std::acos(a) - a * std::sqrt(1.0 - a * a)) / kPi;
    };
  };
  auto sharp = [](double x) { return x >= 0 ? 1.0 : 0.0; };
  struct Case {
    const char* what;
    bool shapeShadows;
    int32_t shape;
    float width, length, diameter;
    std::function<double(double)> lit;
  } cases[] = {
      {"rectangle 4 x 2 cm", true, 1, 0.04f, 0.02f, 0, ramp(0.04)},
      {"rectangle 2 x 4 cm", true, 1, 0.02f, 0.04f, 0, ramp(0.02)},
      {"disc of diameter 4 cm", true, 2, 0, 0, 0.04f, disc(0.02)},
      {"sphere of diameter 4 cm (its surface)", true, 3, 0, 0, 0.04f, ramp(0.04)},
      {"rectangle without shape shadows", false, 1, 0.04f, 0.02f, 0, sharp},
      {"no emitting shape", true, 0, 0, 0, 0, sharp},
  };
  // The floor's x at each column's centre: the camera's half width at the patch (its
  // field of view is 0.05 degrees).
  const double halfWidth = std::tan(0.025 * kPi / 180.0) * 30.0 * std::sqrt(2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuiltinLight ies;
    ies.type = kLightIES;
    ies.iesFile = file;
    ies.position = {0, 4, 2};
    auto shape = [&](CoreRig& rig) {
      Scene& scene = rig.core->scene();
      Light& l = scene.lights[0]->entry.light;
      l.areaShadows = true;
      l.shapeShadows = c.shapeShadows;
      l.iesOwnShape = true;
      l.iesShape = c.shape;
      l.iesWidth = c.width;
      l.iesLength = c.length;
      l.iesDiameter = c.diameter;
      scene.lightsChanged = true;
    };
    render({ies}, 64, {}, shape, "lights");
    const std::vector<double> open = pixels;
    render({ies}, 64, {}, shape, "lights-edge");
    ASSERT_EQ(pixels.size(), open.size());
    for (int x = 0; x < kSize; ++x) {
      double shaded = 0, full = 0;
      for (int y = 0; y < kSize; ++y) {
        shaded += pixels[size_t(y * kSize + x)];
        full += open[size_t(y * kSize + x)];
      }
      ASSERT_GT(full, 0.0);
      const double floorX = ((x + 0.5) / kSize * 2.0 - 1.0) * halfWidth;
      EXPECT_NEAR(shaded / full, c.lit(floorX), 0.08) << "column " << x << " at x " << floorX;
    }
  }
}

// A portal over the patch under a constant sky, unseen by the camera: its samples and the
// BRDF rays through it and around it share the sky by their weights, so the plane still
// reflects rho x L.
TEST_F(LightRenders, PortalUnderAConstantSkyKeepsRhoTimesL) {
  BuiltinLight portal;
  portal.type = kLightRectangle;
  portal.portal = true;
  portal.position = {0, 0, 1};
  portal.axisY = {0, -1, 0};
  portal.axisZ = {0, 0, -1};
  portal.uSize = portal.vSize = 1.0f;
  for (int32_t samples : {0, 1, 4}) {
    const Patch p = render({portal}, 24, [&](CoreSettings& s) {
      s.envMode = 0;
      s.envColor[0] = s.envColor[1] = s.envColor[2] = 1.0f;
      s.envIntensity = 0.8f;
      s.areaLightSamples = samples;
    });
    ASSERT_EQ(1, records);
    EXPECT_TRUE(first.typeAndFlags & kLightFlagPortal);
    expectWithin(p, testing::kLightsPlaneAlbedo * 0.8, samples ? "portal samples" : "BRDF rays through it");
  }
}

// The sun at the zenith, its colour from the sky model: the record's colour is the
// normal irradiance over pi, its disc's radiance colour / (2 (1 - u)) (u the cosine of
// the radius), so over the disc's cosine-weighted solid angle pi (1 - u^2) the plane
// gets albedo x colour x (1 + u) / 2.
TEST_F(LightRenders, SunDiscFromTheSkyModel) {
  for (int32_t model : {0, 3}) {
    BuiltinLight sun;
    sun.type = kLightSun;
    sun.position = {0, 0, 100};
    sun.skyModel = model;
    const Patch p = render({sun}, 4);
    ASSERT_EQ(1, records);
    EXPECT_GT(first.color.x, 0.0f);
    ASSERT_LT(first.uSize, 1.0f);
    const double u = first.uSize;
    expectWithin(p, testing::kLightsPlaneAlbedo * first.color.x * (1.0 + u) / 2.0, model ? "Hosek sun" : "Preetham sun");
  }
}

TEST_F(LightRenders, ManySmallLightsAgreeWithAndWithoutTheTree) {
  std::vector<BuiltinLight> lights;
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 1000; ++i) {
    BuiltinLight l;
    l.type = kLightOmni;
    l.position = {next() * 8 - 4, next() * 8 - 4, 0.5f + next() * 2};
    l.intensity = 0.01f + 0.02f * next();
    lights.push_back(l);
  }
  // Every light once: exact up to rounding.
  const Patch all = render(lights, 1);
  ASSERT_EQ(1000, records);
  double exact = 0;
  for (const BuiltinLight& l : lights) {
    const double d2 = double(l.position.x) * l.position.x + double(l.position.y) * l.position.y +
                      double(l.position.z) * l.position.z;
    exact += double(l.intensity) * l.position.z / (d2 * std::sqrt(d2));
  }
  exact *= testing::kLightsPlaneAlbedo / kPi;
  expectWithin(all, exact, "every light once");
  const Patch tree = render(lights, 48, [](CoreSettings& s) {
    s.lightTree = 1;
    s.lightSamples = 4;
  });
  expectWithin(tree, exact, "the tree, four samples");
  EXPECT_GT(tree.sigma, 0.0) << "the tree's estimate is noisy";
}

// A PNG environment of w x h texels, white where `lit` says, else black.
std::string writeEnvironment(CoreRig& rig, const char* name, uint32_t w, uint32_t h,
                             const std::function<bool(uint32_t, uint32_t)>& lit) {
  std::vector<uint8_t> pixels(size_t(w) * h * 4, 255);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (!lit(x, y)) std::memset(&pixels[(size_t(y) * w + x) * 4], 0, 3);
  ZUtils::ImageInfo info;
  info.width = w;
  info.height = h;
  info.bitsPerPixel = 32;
  info.channels = 4;
  info.bytesPerPixel = 4;
  const std::string path = rig.path(name);
  ZUtils::ErrorCode e = ZUtils::SavePNGFile(path.c_str(), info, pixels.data());
  EXPECT_FALSE(e.failed()) << path;
  e.reset();
  return path;
}

void environmentImage(CoreSettings& s, bool importance) {
  s.envMode = 1;
  s.envImportanceSampling = importance ? 1 : 0;
  s.envIntensity = 0.8f;
}

// A white environment: the plane under it reflects rho x L, sampled or not.
TEST_F(LightRenders, DiffusePlaneUnderAConstantImageReflectsRhoTimesL) {
  for (bool importance : {false, true}) {
    bool mapped = false;
    const Patch p = render({}, 8, [&](CoreSettings& s) { environmentImage(s, importance); },
                           [&](CoreRig& rig) {
                             rig.core->loadEnvironmentImage(
                                 writeEnvironment(rig, "white.png", 32, 16, [](uint32_t, uint32_t) { return true; })
                                     .c_str(),
                                 false);
                             mapped = rig.core->liveOptions().envImpMapTexID >= 0;
                           });
    EXPECT_EQ(importance, mapped);
    expectWithin(p, testing::kLightsPlaneAlbedo * 0.8, importance ? "importance sampled" : "BRDF rays only");
  }
}

// A small bright patch of sky: the environment's samples find it, with the mean of the
// BRDF rays alone and a fraction of their noise.
TEST_F(LightRenders, ImportanceSamplingOfABrightSpotKeepsTheMeanAndCutsTheNoise) {
  Patch patches[2];
  for (bool importance : {false, true}) {
    patches[importance] = render({}, 32, [&](CoreSettings& s) { environmentImage(s, importance); },
                                 [&](CoreRig& rig) {
                                   rig.core->loadEnvironmentImage(
                                       writeEnvironment(rig, "spot.png", 64, 32,
                                                        [](uint32_t x, uint32_t y) {
                                                          return x >= 20 && x < 24 && y >= 4 && y < 8;
                                                        })
                                           .c_str(),
                                       false);
                                 });
  }
  const Patch& brdf = patches[0];
  const Patch& sampled = patches[1];
  ASSERT_GT(sampled.mean, 0.0);
  EXPECT_NEAR(sampled.mean, brdf.mean, 3.0 * std::hypot(sampled.sigma, brdf.sigma));
  EXPECT_LT(sampled.sigma * 2.0, brdf.sigma);
}

// The sun's Hosek sky as the environment (mode 2, lights off so only the sky lights the
// plane): the plane's mean is rho / pi times the irradiance summed on the CPU over the
// baked texels of the upper hemisphere, to 1%.
TEST_F(LightRenders, DiffusePlaneUnderTheHosekSkyMatchesTheBakedIrradiance) {
  BuiltinLight sun;
  sun.type = kLightSun;
  sun.position = {30, 10, 40};
  sun.skyModel = 3;
  std::vector<float> texels(size_t(kSkyTextureSize) * kSkyTextureSize * 3);
  int32_t skySlot = -1, mapSlot = -1;
  const Patch p = render(
      {sun}, 160,
      [](CoreSettings& s) {
        s.envMode = 2;
        s.envImportanceSampling = 1;
        s.envIntensity = 1.0f;
        s.lightsOn = 0;
      },
      [&](CoreRig& rig) {
        Scene& scene = rig.core->scene();
        scene.environment.mode = 2;
        scene.environment.sunLightIndex = 0;
        ASSERT_TRUE(rig.frames(1));
        skySlot = rig.core->liveOptions().envTexID;
        mapSlot = rig.core->liveOptions().envImpMapTexID;
        const SunCachedData* cached = scene.lights[0]->sunCachedData;
        ASSERT_TRUE(cached && cached->model);
        const ColorCorrector corrector(scene.environment);
        bakeSkyTexels(nullptr, 1, texels.data(), *cached->model, &corrector);
      });
  ASSERT_GE(skySlot, 0) << "the sky texture is the environment";
  EXPECT_GE(mapSlot, 0) << "with its importance map";
  // Texel (r, c) covers dphi = 2 pi / 768 by dtheta = pi / 768 about its direction.
  const double dOmega = (2 * kPi / kSkyTextureSize) * (kPi / kSkyTextureSize);
  double irradiance = 0;
  for (int r = 0; r < kSkyTextureSize; ++r)
    for (int c = 0; c < kSkyTextureSize; ++c) {
      const ZUtils::Vector3f d = skyTexelDirection(r, c);
      if (d.z <= 0) continue;
      const double sinTheta = std::sqrt(std::max(0.0, 1.0 - double(d.z) * d.z));
      irradiance += texels[(size_t(r) * kSkyTextureSize + c) * 3] * d.z * sinTheta * dOmega;
    }
  ASSERT_GT(irradiance, 0.0);
  const double expected = testing::kLightsPlaneAlbedo / kPi * irradiance;
  EXPECT_LT(2.0 * p.sigma, 0.01 * expected) << "the estimate is sharp enough to tell 1%";
  EXPECT_NEAR(p.mean, expected, 0.01 * expected) << "sigma " << p.sigma;
}

// Debug mode 2 draws the environment's importance map over the image: on a black sky with
// one bright patch only the pixel over the patch has density.
TEST(EnvironmentDebugDrawing, ImportanceMapShowsWhereTheSkyIsBright) {
  CoreRig rig(kSize, kSize, 1);
  rig.plainSettings();
  CoreSettings* s = rig.core->readSettings();
  s->envMode = 1;
  s->envImportanceSampling = 1;
  s->debugMode = 2;
  s->debugDrawSamples = 0;
  rig.core->applySettings();
  rig.importer.lights = {};
  ASSERT_TRUE(rig.load("lights"));
  rig.core->loadEnvironmentImage(
      writeEnvironment(rig, "patch.png", 64, 32,
                       [](uint32_t x, uint32_t y) { return x >= 20 && x < 24 && y >= 4 && y < 8; })
          .c_str(),
      false);
  ASSERT_GE(rig.core->liveOptions().envImpMapTexID, 0);
  ASSERT_TRUE(rig.frames(1));
  const std::vector<uint8_t> image = rig.beauty();
  ASSERT_EQ(size_t(kSize) * kSize * 4, image.size());
  int lit = 0, litX = -1, litY = -1;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      if (image[(size_t(y) * kSize + x) * 4] > 0) {
        ++lit;
        litX = x;
        litY = y;
      }
  EXPECT_EQ(1, lit);
  // Pixel (2, 1) looks at texel (20, 6), inside the patch (rows may run either way).
  EXPECT_EQ(2, litX);
  EXPECT_TRUE(litY == 1 || litY == kSize - 2) << litY;
}

TEST_F(LightRenders, NoiseFallsAsOneOverTheRootOfTheSampleCount) {
  BuiltinLight sphere;
  sphere.type = kLightSphere;
  sphere.position = {0, 0, 2};
  sphere.radius = 1.0f;
  const Patch few = render({sphere}, 4);
  const Patch many = render({sphere}, 64);
  // 16 times the samples: a quarter of the noise, within the noise of the estimates.
  const double ratio = many.sigma / few.sigma;
  EXPECT_GT(ratio, 0.25 * 0.6);
  EXPECT_LT(ratio, 0.25 / 0.6);
}

}  // namespace
}  // namespace zedx
