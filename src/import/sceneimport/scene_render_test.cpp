// Scene files rendered through the importer and the hand-over of their settings into the
// core, against values known without the renderer: furnace panels whose mean is their
// albedo, a plane under a zenith sun, a sky plane linear in its multiplier, the units'
// photometric scale in the light settings and the exposure, and the built-in defaults.
#include "import/sceneimport/file_core.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zedx {
namespace {

using testing::expectMean;
using testing::FileCore;
using testing::kPi;
using testing::replaced;
using testing::sceneText;

// An albedo-0.8 panel filling the view under a constant environment of 1 shows 0.8:
// a default ZethMtl (black reflection) over its reflection models, glossiness and
// Fresnel, a BRDFDiffuse, and the environment given by its colour or its texture slot.
TEST(SceneRenders, FurnacePanelsShowTheirAlbedo) {
  const std::string zeth = sceneText("zethmtl_default");
  const std::string plain = "BRDFZethMtl b { diffuse = AColor(0.8,0.8,0.8,1); }";
  std::vector<std::pair<std::string, std::string>> cases = {
      {"default ZethMtl", zeth},
      {"BRDFDiffuse", sceneText("diffuse_plane")},
      {"gi_color environment", sceneText("env_colour_only")},
      {"gi_tex colour environment",
       replaced(sceneText("env_colour_only"), "gi_color = Color(1, 1, 1);", "gi_tex = AColor(1, 1, 1, 1);")},
  };
  for (int type : {0, 1, 4})
    for (const char* glossiness : {"1", "0.5"})
      for (int fresnel : {0, 1}) {
        const std::string params = "brdf_type = " + std::to_string(type) + "; reflect_glossiness = " + glossiness +
                                   "; fresnel = " + std::to_string(fresnel) + "; ";
        cases.push_back({"ZethMtl " + params, replaced(zeth, plain, "BRDFZethMtl b { " + params +
                                                                        "diffuse = AColor(0.8,0.8,0.8,1); }")});
      }
  FileCore rig;
  const double expected[3] = {0.8, 0.8, 0.8};
  for (const auto& [what, text] : cases) {
    ASSERT_TRUE(rig.load(text)) << what;
    expectMean(rig.render(4), expected, what);
  }
}

// Loading reports its steps to the log sink and to the progress sink alike, the
// preparation steps among them, each within its total.
TEST(SceneRenders, LoadingReportsItsStepsToTheProgressSink) {
  FileCore rig;
  struct Heard {
    std::vector<std::string> texts;
    bool withinTotals = true;
    int logged = 0;
  } heard;
  rig.core->progressSink = [](void* user, const char* text, uint64_t done, uint64_t total) {
    Heard& h = *static_cast<Heard*>(user);
    h.texts.push_back(text);
    if (total && done > total) h.withinTotals = false;
  };
  rig.core->progressUser = &heard;
  rig.core->logSink = [](void* user, const char*, int, int) { ++static_cast<Heard*>(user)->logged; };
  rig.core->logUser = &heard;
  ASSERT_TRUE(rig.load(sceneText("diffuse_plane")));
  EXPECT_TRUE(heard.withinTotals);
  EXPECT_GE(heard.logged, int(heard.texts.size()));
  bool lights = false, geometry = false;
  for (const std::string& text : heard.texts) {
    lights |= text.find("Preparing lights") != std::string::npos;
    geometry |= text.find("Preparing geometry") != std::string::npos;
  }
  EXPECT_TRUE(lights && geometry) << heard.texts.size() << " reports";
}

// A white-albedo plane facing a zenith sun: the record's colour is the normal irradiance
// over pi, at most the 127.5 klux the sun model normalises to, times the photometric
// scale, over pi; over the disc the plane shows albedo x colour x (1 + u) / 2.
TEST(SceneRenders, PlaneUnderAZenithSunShowsItsIrradiance) {
  const std::string sun =
      "SunLight sun { up_vector = Vector(0, 1, 0); transform = Transform(Matrix(Vector(1, 0, 0), Vector(0, 0, -1), "
      "Vector(0, 1, 0)), Vector(0, 0, 0)); }\n";
  const std::string sky = sceneText("sky_plane");
  FileCore rig;
  ASSERT_TRUE(rig.load(sky.substr(0, sky.find("TexSky sky {")) + sun));
  const testing::Accumulation a = rig.render(8);
  const HLSLLightData* r = rig.record(kLightSun);
  ASSERT_NE(r, nullptr);
  EXPECT_GT(r->color.y, 0.5f * 127.5f / kPi) << "an attenuated sun, at the scene's photometric scale 0.001";
  EXPECT_LE(r->color.y, 127.5f / kPi) << "above the extraterrestrial bound";
  const double u = r->uSize, k = 0.8 * (1.0 + u) / 2.0;
  const double expected[3] = {k * r->color.x, k * r->color.y, k * r->color.z};
  expectMean(a, expected, "zenith sun");
}

// The albedo-0.8 panel under transforms of every rank through the import, the TLAS build and
// a frame: a full or flattened one (the panel lies in its own plane) shows the panel, one of
// rank 1 or 0 shows what the empty scene shows.
TEST(SceneRenders, SingularNodeTransformsDrawFlatOrNothing) {
  const std::string panel = sceneText("diffuse_plane");
  const std::string node = "Node n { geometry = quad; material = m; }";
  auto under = [&](const std::string& matrix) {
    return replaced(panel, node, "Node n { geometry = quad; material = m; transform = Transform(Matrix(" + matrix +
                                     "), Vector(0,0,0)); }");
  };
  FileCore rig;
  ASSERT_TRUE(rig.load(replaced(panel, node, "")));
  const testing::Accumulation empty = rig.render(4);
  ASSERT_FALSE(empty.pixels.empty());
  const double none[3] = {empty.mean().x, empty.mean().y, empty.mean().z};
  ASSERT_GT(std::fabs(none[1] - 0.8), 0.1) << "the empty scene looks like the panel";
  const double albedo[3] = {0.8, 0.8, 0.8};
  const struct {
    const char* what;
    std::string matrix;
    const double* expected;
  } cases[] = {
      {"rank 3", "Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)", albedo},
      {"rank 2", "Vector(1,0,0), Vector(0,1,0), Vector(0,0,0)", albedo},
      {"rank 1", "Vector(1,0,0), Vector(1,0,0), Vector(0,0,0)", none},
      {"rank 0", "Vector(0,0,0), Vector(0,0,0), Vector(0,0,0)", none},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(rig.load(under(c.matrix))) << c.what;
    expectMean(rig.render(4), c.expected, c.what);
  }
}

// The sky plane follows its sky's multiplier (no secondary clamp holds it at 20), the
// units' photometric scale reaching the sky bake; the second scene's sky replaces the
// first's in the same core.
TEST(SceneRenders, SkyPlaneIsLinearInItsMultiplier) {
  const std::string sky = sceneText("sky_plane");
  FileCore rig;
  double means[2] = {0, 0};
  int i = 0;
  for (const char* k : {"0.1", "1"}) {
    ASSERT_TRUE(rig.load(replaced(sky, "TexSky sky { ", std::string("TexSky sky { intensity_multiplier = ") + k + "; ")));
    const testing::Accumulation a = rig.render(8);
    ASSERT_FALSE(a.pixels.empty());
    means[i++] = a.mean().y;
  }
  EXPECT_LT(means[1], 19.5) << "held at the clamp of secondary rays";
  EXPECT_GT(means[1], 1.0);
  EXPECT_NEAR(means[0] / means[1], 0.1, 0.005);
}

// One photometric scale, the units': the load's light settings have it before the hand-over,
// and the exposure takes it through the hand-over.
TEST(SceneRenders, PhotometricScaleReachesLightsAndExposure) {
  FileCore rig;
  ASSERT_TRUE(rig.load(
      replaced(sceneText("diffuse_plane"), "meters_scale = 1;", "meters_scale = 0.5; photometric_scale = 0.002;"),
      false));
  EXPECT_FLOAT_EQ(rig.core->scene().lightSettings.photometricScale, 0.002f) << "at the load";
  EXPECT_FLOAT_EQ(rig.core->scene().lightSettings.metersScale, 0.5f);
  rig.core->adoptSceneSettings(TesmorCore::kSceneUnits);
  EXPECT_FLOAT_EQ(rig.core->photometricScale, 0.002f);
  EXPECT_FLOAT_EQ(rig.core->readSettings()->metersScale, 0.5f);
  rig.core->applySettings();
  EXPECT_FLOAT_EQ(rig.core->scene().lightSettings.photometricScale, 0.002f);
}

// The camera's exposure comes with the hand-over: a CameraPhysical at f/16, 1/100 s,
// ISO 100 exposes by (1/120) / 16^2 / 0.001 / 100 x 100 for a far focus.
TEST(SceneRenders, PhysicalCameraExposureIsHandedOver) {
  FileCore rig;
  ASSERT_TRUE(rig.load(sceneText("diffuse_plane") +
                       "CameraPhysical cam { exposure = 1; f_number = 16; shutter_speed = 100; ISO = 100; "
                       "white_balance = Color(1, 1, 1); }\n"));
  rig.render(1);
  const swd::float4 e = rig.core->liveImageOptions().cameraExposureAndColor;
  const double h = (1.0 / 120.0) / (16.0 * 16.0) / 0.001 / 100.0 * 100.0;
  EXPECT_NEAR(e.x, h, 0.02 * h);
  EXPECT_FLOAT_EQ(e.x, e.z) << "a white balance of white";
}

// The render and light values of the built-in default document.
TEST(SceneRenders, BuiltInDefaultsAreTheDefaultDocuments) {
  CoreSettings s{};
  applyBuiltInDefaults(s);
  const struct {
    const char* name;
    double value, expected;
  } cases[] = {
      {"enable_gi", double(s.gi), 1},
      {"enable_refl", double(s.reflections), 1},
      {"enable_refr", double(s.refractions), 1},
      {"enable_transp_shadows", double(s.transparentShadows), 1},
      {"enable_bump", double(s.bumpMapping), 1},
      {"use_shading_graphs", double(s.shadingGraphs), 1},
      {"noise_threshold", double(s.noiseThreshold), 0.01},
      {"use_shading_graphs_glossy_and_gi", double(s.graphsForGlossyAndGI), 0},
      {"lc_enabled", double(s.lightCache), 1},
      {"lc_filter_primary_rays", double(s.filterPrimaryRays), 0},
      {"clamp_sec_intensity", double(s.clampSecondary), 1},
      {"min_refl_glossiness", double(s.minReflGlossiness), 0},
      {"global_bump_mult", double(s.bumpMultiplier), 1},
      {"lc_cell_size", double(s.cellSize), 0.03999999910593033},
      {"lc_sample_limit", double(s.sampleLimit), 256},
      {"lc_retrace_threshold", double(s.retraceThreshold), 1},
      {"max_sec_intensity", double(s.maxSecondaryIntensity), 20},
      {"num_total_bounces", double(s.totalBounces), 15},
      {"num_gi_bounces", double(s.giBounces), 2},
      {"num_refl_bounces", double(s.reflBounces), 2},
      {"num_refr_bounces", double(s.refrBounces), 8},
      {"num_area_light_samples", double(s.areaLightSamples), 1},
      {"light_rect_sampling_strategy", double(s.rectSampling), 0},
      {"enable_lights", double(s.lightsOn), 1},
      {"enable_light_tree", double(s.lightTree), 1},
      {"global_light_mult", double(s.globalLightMult), 1},
      {"light_tree_num_samples", double(s.lightSamples), 1},
      {"global_light_mult_color", double(s.globalLightColor[0] + s.globalLightColor[1] + s.globalLightColor[2]), 3},
      {"light_tree_even_split_coeff", double(s.evenSplitCoeff), 0.5},
      {"light_tree_clamp_threshold", double(s.clampThreshold), 0.10000000149011612},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.value, c.expected, 1e-7) << c.name;
}

}  // namespace
}  // namespace zedx
