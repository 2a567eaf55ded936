// Small renders of the built-in material scenes through the renderer core, whose means
// are known in closed form: furnaces, a closed emitting box, a fog slab, an opacity
// plane, a bitmap-textured plane, the noise's fall with the sample count, and the graph
// switch on scenes of folded records.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "renderer/scene/testing/accumulation.h"
#include "renderer/scene/testing/builtin_materials.h"

namespace zedx {
namespace {

using testing::Accumulation;
using testing::CoreRig;

constexpr int kSize = 24;

// Renders `frames` samples per pixel of a built-in scene under a uniform environment of
// `env` with a black background (a pixel that misses the object shows 0).
Accumulation render(const std::string& scene, int frames, float env,
                    const std::function<void(CoreSettings&)>& configure = {}) {
  CoreRig rig(kSize, kSize, 1);
  rig.plainSettings();
  CoreSettings* s = rig.core->readSettings();
  for (int k = 0; k < 3; ++k) {
    s->envColor[k] = env;
    s->backgroundColor[k] = 0;
  }
  s->envIntensity = 1;
  s->backgroundMode = 1;
  s->backgroundIntensity = 1;
  if (configure) configure(*s);
  rig.core->applySettings();
  EXPECT_TRUE(rig.load(scene)) << scene;
  EXPECT_TRUE(rig.frames(frames));
  return testing::readAccumulation(rig.core->scene(), kSize, kSize);
}

void expectGrey(const Accumulation& a, float expected, float tolerance, const std::string& what) {
  ASSERT_FALSE(a.pixels.empty()) << what;
  const swd::float3 m = a.mean();
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[k], expected, tolerance) << what << " channel " << k;
}

void deepPaths(CoreSettings& s) {
  s.gi = 1;
  s.giBounces = 8;
  s.totalBounces = 15;
  s.reflections = 1;
  s.reflBounces = 12;
  s.refractions = 1;
  s.refrBounces = 12;
}

TEST(MaterialRenders, OpenFurnacesShowTheEnvironment) {
  for (const char* scene : {"furnace", "furnace-glass", "furnace-coat"}) {
    for (float env : {1.0f, 0.6f}) {
      expectGrey(render(scene, 8, env, deepPaths), env, 0.01f * env, std::string(scene) + " env " + std::to_string(env));
    }
  }
}

TEST(MaterialRenders, ClosedBoxSumsOneBouncePerEmission) {
  const float rho = 0.5f, le = 1.0f;
  for (int gi : {0, 1, 3}) {
    const int bounces = 1 + gi;  // diffuse bounces the path makes
    const float expected = le * (1.0f - std::pow(rho, float(bounces + 1))) / (1.0f - rho);
    expectGrey(render("closed-box", 4, 0,
                      [&](CoreSettings& s) {
                        s.gi = 1;
                        s.giBounces = gi;
                        s.totalBounces = 15;
                      }),
               expected, 0.01f * expected, "GI bounces " + std::to_string(gi));
  }
  // Without emissionAffectsGI only the camera sees the emission.
  expectGrey(render("closed-box-direct", 4, 0, deepPaths), le, 0.01f * le, "direct");
}

TEST(MaterialRenders, FogSlabTransmitsItsColourOverOneFogLength) {
  const Accumulation a = render("fog-slab", 4, 1, deepPaths);
  expectGrey(a, 0.5f, 0.005f, "fog");
  // Without refraction the slab is a black diffuse surface.
  expectGrey(render("fog-slab", 2, 1), 0.0f, 1e-6f, "refraction off");
}

TEST(MaterialRenders, OpacityCoversItsShareOfThePixels) {
  const Accumulation a = render("opacity", 32, 0);
  expectGrey(a, 0.3f, 0.015f, "opacity 0.3");
  // Clipped opacity maps: 0.3 is below a half, the plane vanishes.
  expectGrey(render("opacity", 2, 0, [](CoreSettings& s) { s.clipOpacityMaps = 1; }), 0.0f, 1e-6f, "clipped");
}

TEST(MaterialRenders, NoiseFallsAsTheInverseRootOfTheSampleCount) {
  auto rmsError = [](const Accumulation& a) {
    double sum = 0;
    for (const swd::float3& p : a.pixels) sum += double(p.x - 0.3f) * double(p.x - 0.3f);
    return std::sqrt(sum / double(a.pixels.size()));
  };
  const double few = rmsError(render("opacity", 4, 0)), many = rmsError(render("opacity", 16, 0));
  ASSERT_GT(many, 0.0);
  EXPECT_NEAR(few / many, 2.0, 0.4) << "rms " << few << " at 4 samples, " << many << " at 16";
}

TEST(MaterialRenders, TexturedPlaneShowsItsBitmapUpright) {
  const float sky = 0.8f;
  const float* q = testing::kTexturedPlaneQuadrants;
  const float m = (q[0] + q[1] + q[2] + q[3]) / 4.0f;
  const Accumulation a = render("textured-plane", 8, sky);
  expectGrey(a, m * sky, 0.01f * m * sky, "bitmap mean under the sky");
  // Each quadrant's inner pixels, top left first: the bitmap's top row at the top, its
  // left column at the left.
  const int half = kSize / 2;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const int x0 = (quadrant % 2) * half, y0 = (quadrant / 2) * half;
    double sum = 0;
    int n = 0;
    for (int y = y0 + 3; y < y0 + half - 3; ++y)
      for (int x = x0 + 3; x < x0 + half - 3; ++x, ++n) sum += a.pixels[size_t(y) * kSize + size_t(x)].x;
    EXPECT_NEAR(sum / n, q[quadrant] * sky, 0.01) << "quadrant " << quadrant;
  }
}

TEST(MaterialRenders, FoldedScenesIgnoreTheGraphSwitch) {
  for (const char* scene : {"furnace-coat", "opacity", "textured-plane"}) {
    const Accumulation off = render(scene, 4, 0.8f, deepPaths);
    const Accumulation on = render(scene, 4, 0.8f, [](CoreSettings& s) {
      deepPaths(s);
      s.shadingGraphs = 1;
      s.graphsForGlossyAndGI = 1;
    });
    ASSERT_EQ(off.pixels.size(), on.pixels.size());
    for (size_t i = 0; i < off.pixels.size(); ++i)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(off.pixels[i][k], on.pixels[i][k]) << scene << " pixel " << i;
  }
}

}  // namespace
}  // namespace zedx
