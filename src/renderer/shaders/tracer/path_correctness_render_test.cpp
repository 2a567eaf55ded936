// Scene files of data/scenes/tracer rendered through the scene importer, whose images
// must not change with what cannot change them: the light-sample count and bounce limits
// (multiple importance sampling at the limits), the scene's scale (ray offsets), the
// smoothness of closed walls (leaks), overflowing values, the form a material's colour is
// given in, and a coarse smooth sphere's shading normals (terminator, huge normals).
// Tolerances come from the renders' own noise: each pixel's squared-luminance sum.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "import/sceneimport/scene_importer.h"
#include "renderer/gpu/testing/gpu_readback.h"
#include "renderer/scene/testing/accumulation.h"

namespace zedx {
namespace {

using testing::CoreRig;

const std::string kScenes = std::string(PROSKET_DATA_DIR) + "/scenes/tracer/";

struct Render {
  testing::Accumulation image;
  std::vector<float> lum2;  // each pixel's sum of squared sample luminances
  bool ok = false;

  float luminanceAt(size_t i) const {
    const swd::float3& p = image.pixels[i];
    return 0.2126f * p.x + 0.7152f * p.y + 0.0722f * p.z;
  }
  // The mean luminance over pixels [x0, x1) x [y0, y1) and its standard error from the
  // pixels' sample variances.
  struct Region {
    double mean = 0, sigma = 0;
  };
  Region region(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
    Region r;
    double variance = 0;
    const double n = double(x1 - x0) * double(y1 - y0);
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) {
        const size_t i = size_t(y) * image.width + x;
        const double m = luminanceAt(i), count = image.counts[i];
        r.mean += m;
        variance += std::max(double(lum2[i]) / count - m * m, 0.0) / count;
      }
    r.mean /= n;
    r.sigma = std::sqrt(variance) / n;
    return r;
  }
  Region whole() const { return region(0, 0, image.width, image.height); }
};

// Settings every render starts from, after the load: no adaptive stop, light cache, clamp
// or animated noise. (Noise made still before a load leaves BRDF rays missing the area
// lights' shapes: a fault of the scene update, not of the paths.)
void plain(CoreSettings& s) {
  s.noiseThreshold = 0;
  s.lightCache = 0;
  s.clampSecondary = 0;
  s.animatedNoise = 0;
  s.envMode = 0;
  s.envIntensity = 1;
  s.envImportanceSampling = 0;
  for (float& c : s.envColor) c = 0;
  s.backgroundMode = 0;
  s.lightsOn = 1;
  s.ambient = 0;
  s.gi = 1;
  s.giBounces = 14;
  s.totalBounces = 15;
  s.reflections = 1;
  s.reflBounces = 2;
  s.areaLightSamples = 1;
  s.shadingGraphs = 0;
}

// The scene file through the importer with the descriptor library, `configure` last.
Render renderFile(const std::string& path, uint32_t width, uint32_t height, int frames,
                  const std::function<void(CoreSettings&)>& configure) {
  Render out;
  SceneImporter importer;
  CoreRig rig(int(width), int(height), 1, &importer);
  // The built-in document's settings before the load, as `coretool render FILE` has them
  // (the noise stays animated through the load: see plain()).
  CoreSettings* before = rig.core->readSettings();
  applyBuiltInDefaults(*before);
  before->denoiserAmount = 0;
  before->bloom = 0;
  before->motionBlur = 0;
  rig.core->applySettings();
  rig.core->scene().loadPluginLibraries(PROSKET_SHELLDESCS_LIB);
  if (!rig.core->loadScene(path.c_str(), 255, nullptr, nullptr, 0)) {
    ADD_FAILURE() << path << ": " << rig.core->loadError();
    return out;
  }
  rig.core->adoptSceneSettings(TesmorCore::kSceneAll);
  CoreSettings* s = rig.core->readSettings();
  plain(*s);
  configure(*s);
  rig.core->applySettings();
  if (!rig.frames(frames)) return out;
  out.image = testing::readAccumulation(rig.core->scene(), width, height);
  const std::vector<uint8_t> other =
      testing::readTextureBack(*rig.core->devices()[0], rig.core->scene().perDevice[0].aaSqrDiff.get());
  if (out.image.pixels.empty() || other.size() < size_t(width) * height * 16) return out;
  out.lum2.resize(size_t(width) * height);
  for (size_t i = 0; i < out.lum2.size(); ++i) std::memcpy(&out.lum2[i], &other[i * 16 + 12], 4);
  out.ok = true;
  return out;
}

Render renderScene(const char* name, uint32_t width, uint32_t height, int frames,
                   const std::function<void(CoreSettings&)>& configure) {
  return renderFile(kScenes + name, width, height, frames, configure);
}

// Whether two noisy figures agree: within four standard errors of their difference.
::testing::AssertionResult agree(const Render::Region& a, const Render::Region& b, double relative = 0.0) {
  const double allowed = 4.0 * std::hypot(a.sigma, b.sigma) + relative * std::max(a.mean, b.mean) + 1e-6;
  if (std::fabs(a.mean - b.mean) <= allowed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.mean << " +- " << a.sigma << " against " << b.mean << " +- " << b.sigma
                                       << " (allowed " << allowed << ")";
}

// A glossy wall lit by a rectangle the floor sees only by way of the wall, and a glossy
// floor whose highlight is the rectangle: every light-sample count and bounce limit, GI
// on and off, gives one image of the paths the limits allow wherever some strategy still
// reaches the light (light samples weighed against the lobes the limits let go on, BRDF
// rays weighed only where their origin took light samples); where none does, the light
// is missing.
TEST(AnalyticRenders, GlossyLightPathsAgreeAcrossLightSamplesAndBounceLimits) {
  struct Case {
    const char* scene;
    // Whether a path reaches the light at these settings.
    bool (*reaches)(int gi, int refl, int samples);
    // Settings of one key allow the same paths (their images differ only in noise).
    int (*paths)(int gi, int refl);
  };
  const Case cases[] = {
      // Floor -> diffuse bounce -> wall -> light: the wall's reflection, or its light
      // samples (taken only while a diffuse bounce may follow: GI on). A reflection bounce
      // also lets the wall show the floor.
      {"mis_glossy_wall.zescene", [](int gi, int refl, int samples) { return refl >= 1 || (gi && samples > 0); },
       [](int gi, int refl) { return 2 * gi + (refl > 0); }},
      // Camera -> floor -> light: the floor's light samples or its reflection, nothing else.
      {"mis_glossy_floor.zescene", [](int, int refl, int samples) { return refl >= 1 || samples > 0; },
       [](int, int) { return 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    struct Seen {
      int gi, refl, samples, key;
      Render::Region r;
    };
    std::vector<Seen> reached, missed;
    for (int gi : {0, 1})
      for (int refl : {0, 1, 2})
        for (int samples : {0, 1, 4}) {
          const Render r = renderScene(c.scene, 40, 24, 64, [&](CoreSettings& s) {
            s.gi = gi;
            s.reflBounces = refl;
            s.areaLightSamples = samples;
          });
          ASSERT_TRUE(r.ok);
          (c.reaches(gi, refl, samples) ? reached : missed).push_back({gi, refl, samples, c.paths(gi, refl), r.whole()});
        }
    for (const Seen& a : reached) {
      // The best-converged render of the same paths is the yardstick.
      const Seen* best = &a;
      for (const Seen& b : reached)
        if (b.key == a.key && b.r.sigma < best->r.sigma) best = &b;
      ASSERT_GT(best->r.mean, 0.0);
      EXPECT_TRUE(agree(a.r, best->r)) << "GI " << a.gi << " reflection bounces " << a.refl << " light samples "
                                       << a.samples << " against light samples " << best->samples;
      // Without a strategy to the light it is far outside the noise: the test can fail.
      for (const Seen& m : missed) {
        if (m.gi != a.gi || m.refl != a.refl) continue;
        EXPECT_LT(m.r.mean + 10.0 * m.r.sigma, a.r.mean - 10.0 * a.r.sigma) << "light samples " << m.samples;
      }
    }
  }
}

// A room corner modelled at 1e-3, 1 and 1e3 of its size: one image, tile by tile, with
// the contact shadows under the box and the ball and the lit floor among the tiles.
TEST(AnalyticRenders, RoomAtThreeScalesIsOneImage) {
  constexpr uint32_t W = 48, H = 27, kTilesX = 8, kTilesY = 3;
  auto render = [&](const char* name) {
    return renderScene(name, W, H, 32, [](CoreSettings& s) {
      for (float& c : s.envColor) c = 0.05f;
    });
  };
  const Render one = render("room_scale_1.zescene");
  ASSERT_TRUE(one.ok);
  for (const char* name : {"room_scale_0.001.zescene", "room_scale_1000.zescene"}) {
    SCOPED_TRACE(name);
    const Render other = render(name);
    ASSERT_TRUE(other.ok);
    EXPECT_TRUE(agree(other.whole(), one.whole(), 0.002));
    for (uint32_t ty = 0; ty < kTilesY; ++ty)
      for (uint32_t tx = 0; tx < kTilesX; ++tx) {
        const uint32_t x0 = tx * W / kTilesX, x1 = (tx + 1) * W / kTilesX;
        const uint32_t y0 = ty * H / kTilesY, y1 = (ty + 1) * H / kTilesY;
        EXPECT_TRUE(agree(other.region(x0, y0, x1, y1), one.region(x0, y0, x1, y1), 0.01)) << "tile " << tx << "," << ty;
      }
  }
}

// Closed shapes of smooth (vertex-averaged) normals, the camera inside, the only light
// outside: nothing reaches the camera, direct or by GI.
TEST(AnalyticRenders, ClosedSmoothShapesLitFromOutsideStayBlack) {
  for (const char* scene : {"closed_room_smooth.zescene", "closed_sphere_smooth.zescene"})
    for (int gi : {0, 1}) {
      SCOPED_TRACE(std::string(scene) + (gi ? " GI" : " direct"));
      const Render r = renderScene(scene, 32, 18, 16, [&](CoreSettings& s) { s.gi = gi; });
      ASSERT_TRUE(r.ok);
      float most = 0;
      for (const swd::float3& p : r.image.pixels) most = std::max({most, p.x, p.y, p.z});
      EXPECT_EQ(most, 0.0f);
    }
}

// A sample that overflows adds black; a run of huge finite samples stays finite.
TEST(AnalyticRenders, OverflowingSamplesLeaveTheAccumulationFinite) {
  const std::function<void(CoreSettings&)> settings[] = {
      [](CoreSettings&) {},  // an albedo of 1e30, GI on
      [](CoreSettings& s) {
        for (float& c : s.envColor) c = 1;
        s.envIntensity = 3e38f;
      },
  };
  for (size_t k = 0; k < std::size(settings); ++k) {
    SCOPED_TRACE(k);
    const Render r = renderScene("nonfinite_albedo.zescene", 24, 14, 64, settings[k]);
    ASSERT_TRUE(r.ok);
    for (size_t i = 0; i < r.image.pixels.size(); ++i) {
      const swd::float3& p = r.image.pixels[i];
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << "pixel " << i;
      ASSERT_EQ(r.image.counts[i], 64.0f) << "pixel " << i;
    }
  }
}

// One colour given four ways (directly, through a constant TexAColor, through a
// TexCombineColor), folded into the record or through the shading graph, for glossy and
// GI hits as well: one image. A panel in a white furnace shows the albedo.
TEST(AnalyticRenders, AColourRendersAlikeInEveryFormAndPath) {
  const std::string panel =
      "SettingsUnitsInfo units { meters_scale = 1; scene_upDir = Vector(0, 0, 1); photometric_scale = 1; }\n"
      "GeomStaticMesh quad { vertices = ListVector(Vector(-5,-5,0), Vector(5,-5,0), Vector(5,5,0), Vector(-5,5,0)); "
      "faces = ListInt(0,1,2,0,2,3); normals = ListVector(Vector(0,0,1)); faceNormals = ListInt(0,0,0,0,0,0); "
      "map_channels = List(List(1, ListVector(Vector(0,0,0), Vector(1,0,0), Vector(1,1,0), Vector(0,1,0)), "
      "ListInt(0,1,2,0,2,3))); }\n"
      "MtlSingleBRDF m { brdf = b; }\nNode n { geometry = quad; material = m; }\n"
      "RenderView v { transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0,0,4)); "
      "fov = 0.5; }\n";
  struct Material {
    const char* label;
    const char* direct;     // the colour given directly
    const char* textured;   // the same through texture "t", defined by a form below
    const char* colour;     // the colour as the forms give it
  };
  const Material materials[] = {
      {"diffuse", "BRDFDiffuse b { color = Color(0.5, 0.3, 0.15); }\n",
       "BRDFDiffuse b { color = Color(0.1, 0.1, 0.1); color_tex = t; color_tex_mult = 0.5; }\n", "0.9, 0.5, 0.2"},
      {"reflect black", "BRDFZethMtl b { diffuse = AColor(0.8, 0.8, 0.8, 1); reflect = AColor(0, 0, 0, 1); }\n",
       "BRDFZethMtl b { diffuse = AColor(0.8, 0.8, 0.8, 1); reflect = t; }\n", "0, 0, 0"},
      {"reflect with Fresnel",
       "BRDFZethMtl b { diffuse = AColor(0.8, 0.8, 0.8, 1); reflect = AColor(0.9, 0.5, 0.2, 1); fresnel = 1; "
       "reflect_glossiness = 0.7; }\n",
       "BRDFZethMtl b { diffuse = AColor(0.8, 0.8, 0.8, 1); reflect = t; fresnel = 1; reflect_glossiness = 0.7; }\n",
       "0.9, 0.5, 0.2"},
  };
  const char* forms[] = {
      "TexAColor t { texture = AColor(%s, 1); }\n",
      "TexCombineColor t { color = Color(%s); texture_multiplier = 0; }\n",
  };
  const std::string file = ::testing::TempDir() + "panel_" + std::to_string(::getpid()) + ".zescene";
  auto render = [&](const std::string& material, int graphs, int forGlossyAndGI) {
    std::ofstream(file) << panel << material;
    return renderFile(file, 16, 16, 16, [&](CoreSettings& s) {
      for (float& c : s.envColor) c = 1;
      s.shadingGraphs = graphs;
      s.graphsForGlossyAndGI = forGlossyAndGI;
    });
  };
  // Graphs off (the glossy and GI switch then means nothing), on for camera hits, on for all.
  const int flags[][2] = {{0, 0}, {1, 0}, {1, 1}};
  for (const Material& m : materials) {
    SCOPED_TRACE(m.label);
    const Render reference = render(m.direct, 0, 0);
    ASSERT_TRUE(reference.ok);
    std::vector<std::string> ways = {m.direct};
    for (const char* form : forms) {
      char texture[256];
      std::snprintf(texture, sizeof texture, form, m.colour);
      ways.push_back(std::string(texture) + m.textured);
    }
    for (const std::string& material : ways)
      for (const auto& [graphs, forGlossyAndGI] : flags) {
        SCOPED_TRACE(material + " graphs " + std::to_string(graphs) + " for glossy and GI " +
                     std::to_string(forGlossyAndGI));
        const Render r = render(material, graphs, forGlossyAndGI);
        ASSERT_TRUE(r.ok);
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(r.image.mean()[k], reference.image.mean()[k], 4.0f * reference.image.noise()[k] + 2e-3f)
              << "channel " << k;
      }
  }
  std::remove(file.c_str());
  // The folded constant of the diffuse case: base and texture mixed by the multiplier.
  const Render diffuse = render(std::string("TexAColor t { texture = AColor(0.9, 0.5, 0.2, 1); }\n") +
                                    materials[0].textured, 0, 0);
  ASSERT_TRUE(diffuse.ok);
  EXPECT_NEAR(diffuse.image.mean().x, 0.5f, 1e-3f);
  EXPECT_NEAR(diffuse.image.mean().y, 0.3f, 1e-3f);
  EXPECT_NEAR(diffuse.image.mean().z, 0.15f, 1e-3f);
  std::remove(file.c_str());
}

// A white 12-segment smooth sphere in a white furnace: a bounce the shading normal bends
// below a facet is mirrored about it, weight kept, so every pixel reads 1.
TEST(AnalyticRenders, CoarseSmoothSphereInAWhiteFurnaceReadsOneEverywhere) {
  const Render r = renderScene("furnace_coarse_ball.zescene", 48, 48, 16, [](CoreSettings& s) {
    for (float& c : s.envColor) c = 1;
  });
  ASSERT_TRUE(r.ok);
  for (size_t i = 0; i < r.image.pixels.size(); ++i)
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(r.image.pixels[i][k], 1.0f, 1e-3f) << "pixel " << i << " channel " << k;
  // The sample-weighted furnace through the environment's light samples as well.
  const Render sampled = renderScene("furnace_coarse_ball.zescene", 48, 48, 64, [](CoreSettings& s) {
    for (float& c : s.envColor) c = 1;
    s.envImportanceSampling = 1;
  });
  ASSERT_TRUE(sampled.ok);
  const Render::Region whole = sampled.whole();
  EXPECT_NEAR(whole.mean, 1.0, 4.0 * whole.sigma + 1e-3);
}

// Normals of length 1e30 shade as unit ones: their squares overflow unless scaled first.
TEST(AnalyticRenders, HugeNormalsShadeAsUnitOnes) {
  auto render = [](const char* name) {
    return renderScene(name, 32, 32, 8, [](CoreSettings& s) {
      for (float& c : s.envColor) c = 1;
    });
  };
  const Render unit = render("ball_normals_1.zescene"), huge = render("ball_normals_1e30.zescene");
  ASSERT_TRUE(unit.ok && huge.ok);
  int sphere = 0;
  for (size_t i = 0; i < unit.image.pixels.size(); ++i) {
    sphere += unit.image.pixels[i].x < 0.95f;
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(huge.image.pixels[i][k], unit.image.pixels[i][k], 1e-3f) << "pixel " << i;
  }
  EXPECT_GT(sphere, 100);
}

}  // namespace
}  // namespace zedx
