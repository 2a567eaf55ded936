// The environment of small scenes: domes, the settings' slots, the texture chain over
// each type, the image's rotation, the sky's sun and the global light level.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "renderer/lights/testing/light_bed.h"

namespace zedx {
namespace {

using testing::LightBed;
using testing::LogCapture;

// Parses scene text into one bed per test, then loads the lights before the environment, because
// the environment looks for its sun among them. A test may call load several times on the same
// bed.
class EnvironmentImport : public ::testing::Test {
 protected:
  EnvironmentImport() : bed(PROSKET_SHELLDESCS_LIB) {}
  void load(const std::string& text, bool fromMax = false, ZUtils::Vector up = {0, 0, 1}) {
    // A fatal assertion in a helper leaves only the helper, so after a parse error the test body
    // goes on with whatever environment the bed held before.
    ASSERT_EQ(bed.parse(text), 0) << text;
    bed.loadAll();
    bed.loadEnvironment(fromMax, up);
  }
  const EnvParams& env() const { return bed.environment.env; }
  void expectColor(float r, float g, float b) {
    EXPECT_FLOAT_EQ(env().color[0], r);
    EXPECT_FLOAT_EQ(env().color[1], g);
    EXPECT_FLOAT_EQ(env().color[2], b);
  }
  LightBed bed;
};

// The dome "off" drops out by its switch and "dark" by its zero intensity, which leaves a count of
// 2 and makes "first" the source although two domes precede it.
TEST_F(EnvironmentImport, TheFirstEnabledDomeWinsAndTheCountIsSaid) {
  LogCapture log;
  load(R"(
LightDome off { enabled = 0; intensity = 5; color = AColor(1, 0, 0, 1); }
LightDome dark { intensity = 0; }
LightDome first { intensity = 2; color = AColor(0, 0.5, 0, 1); }
LightDome second { intensity = 3; }
)");
  EXPECT_TRUE(log.has("2 enabled dome lights found in the scene. Using 'first' as environment."));
  EXPECT_EQ(env().mode, 0);
  expectColor(0, 0.5f, 0);
  EXPECT_EQ(env().multiplier, 2);
  EXPECT_EQ(bed.lights.liveCount(), 0);  // domes are no lights
}

// The texture is linked but switched off, so its (0.1, 0.2, 0.3) must not show up.
TEST_F(EnvironmentImport, ADomeWithoutItsTextureSwitchUsesItsColour) {
  load(R"(
TexAColor tex { texture = AColor(0.1, 0.2, 0.3, 1); }
LightDome d { use_dome_tex = 0; dome_tex = tex; color = AColor(0.5, 0.5, 0.5, 1); }
)");
  expectColor(0.5f, 0.5f, 0.5f);
}

TEST_F(EnvironmentImport, TheChainWalkOverEachType) {
  // The expected multiplier is the dome's intensity of 1 times that of any gamma node, after the
  // colour has been normalised. The last case shows this: (4, 2, 0) is stored as (1, 0.5, 0) with
  // multiplier 4.
  const struct {
    const char* chain;  // the texture t is the dome's
    float r, g, b, multiplier;
  } cases[] = {
      {"TexAColor t { texture = AColor(0.1, 0.2, 0.3, 1); }", 0.1f, 0.2f, 0.3f, 1},
      {"TexAColor inner { texture = AColor(0.3, 0.2, 0.1, 1); } TexAColor t { texture = inner; }", 0.3f, 0.2f, 0.1f,
       1},
      {"TexAColorOp t { color_a = AColor(0.4, 0.4, 0.2, 1); }", 0.4f, 0.4f, 0.2f, 1},
      {"TexAColor a { texture = AColor(0, 0, 1, 1); } TexMaxGamma t { input = a; multiplier = 3; }", 0, 0, 1, 3},
      {"TexAColor a { texture = AColor(0, 1, 0, 1); } TexModoBlendLayersColor t { foreground = a; }", 0, 1, 0, 1},
      {"TexModoEnvironmentColor t { type = 0; zenith_color = Color(0.2, 0.3, 0.4); }", 0.2f, 0.3f, 0.4f, 1},
      {"TexModoEnvironmentColor t { type = 1; zenith_color = Color(0.2, 0.4, 0.6); nadir_color = Color(0, 0, 0.2); }",
       0.1f, 0.2f, 0.4f, 1},
      {"TexModoEnvironmentColor t { type = 2; sky_color = Color(0.5, 0.6, 0.7); }", 0.5f, 0.6f, 0.7f, 1},
      {"TexModoEnvironmentColor t { type = 3; zenith_color = Color(0.7, 0.6, 0.5); }", 0.7f, 0.6f, 0.5f, 1},
      {"TexAColor a { texture = AColor(0.9, 0, 0, 1); } TexModoEnvironmentColor t { type = 4; sky_tex = a; }", 0.9f,
       0, 0, 1},
      // An unknown environment type ends with no texture and the dome's colour read from dome_tex.
      {"TexModoEnvironmentColor t { type = 9; }", 0, 0, 0, 1},
      {"TexAColor a { texture = AColor(4, 2, 0, 1); } TexMaxGamma t { input = a; multiplier = 1; }", 1, 0.5f, 0, 4},
  };
  // The cases share a bed, so a colour or multiplier left over from the case before would make the
  // next one fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    load(std::string(c.chain) + "\nLightDome d { use_dome_tex = 1; dome_tex = t; intensity = 1; }\n");
    expectColor(c.r, c.g, c.b);
    EXPECT_FLOAT_EQ(env().multiplier, c.multiplier);
    // None of these chains ends in a bitmap or a sky, so the mode keeps its reset value.
    EXPECT_EQ(env().mode, 0);
  }
}

// One load yields both messages: the gamma node is reported but still passed through, and the walk
// then stops at the checker behind it.
TEST_F(EnvironmentImport, UnsupportedTexturesAndGammaAreSaid) {
  LogCapture log;
  load(R"(
TexChecker c { }
TexMaxGamma t { input = c; color_space = 1; gamma = 2.2; }
LightDome d { use_dome_tex = 1; dome_tex = t; intensity = 1; }
)");
  EXPECT_TRUE(log.has("Unsupported non-linear gamma for environment/dome texture !"));
  EXPECT_TRUE(log.has("Unsupported texture with type 'TexChecker' used as an environment texture! Only bitmaps "
                      "(TexBitmap) and Zeth Sky (TexSky) are supported !"));
  EXPECT_EQ(env().mode, 0);
}

TEST_F(EnvironmentImport, ColourCorrectionIsKept) {
  load(R"(
TexAColor a { texture = AColor(0.2, 0.2, 0.2, 1); }
ColorCorrection t { texture_map = a; hue_shift = 30; saturation = 0.5; brightness = 0.1; contrast = 2; tint_strength = 0.25; hue_tint = Color(1, 0, 0); }
LightDome d { use_dome_tex = 1; dome_tex = t; intensity = 1; }
)");
  EXPECT_EQ(env().hueShift, 30);
  EXPECT_EQ(env().saturation, 0.5f);
  EXPECT_EQ(env().brightness, 0.1f);
  EXPECT_EQ(env().contrast, 2);
  EXPECT_EQ(env().tintStrength, 0.25f);
  EXPECT_EQ(env().hueTint[0], 1);
  // The import stores the correction without applying it. Applied, contrast 2 and brightness 0.1
  // would turn this grey into (0.2 - 0.5) * 2 + 0.5 + 0.1 = 0.
  expectColor(0.2f, 0.2f, 0.2f);
}

// A printf format whose one %s takes the transform. There is no dome, so the image comes in
// through the settings' gi_tex, and uvw_matrix is left to the type's default.
const char* kImage = R"(
BitmapBuffer buf { file = "/tmp/env_bed.hdr"; }
UVWGenEnvironment uvw { uvw_transform = %s; }
TexBitmap t { bitmap = buf; uvwgen = uvw; color_mult = AColor(3, 3, 0, 1); }
SettingsEnvironment env { gi_tex = t; use_gi = 1; gi_tex_mult = 1; }
)";

std::string image(const char* transform) {
  char text[1024];
  // snprintf cuts off what does not fit, so a much longer transform would need a larger buffer.
  std::snprintf(text, sizeof text, kImage, transform);
  return text;
}

TEST_F(EnvironmentImport, AnImageWithItsRotationAndTheMaxFlip) {
  // The first vector is (0, 1, 0), so the angle is atan2(1, 0), or 90 degrees.
  const char* turned = "Transform(Matrix(Vector(0,1,0), Vector(-1,0,0), Vector(0,0,1)), Vector(0,0,0))";
  const char* identity = "Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0,0,0))";
  load(image(turned));
  EXPECT_EQ(env().mode, 1);
  EXPECT_STREQ(env().imagePath.text(), "/tmp/env_bed.hdr");
  EXPECT_FLOAT_EQ(env().multiplier, 2);  // the average of color_mult
  EXPECT_NEAR(env().rotation, 90, 1e-3f);
  EXPECT_FALSE(env().flipped);
  // The identity is loaded twice with only fromMax changed: flipped gives 180 - 0 = 180, unflipped
  // gives 0.
  load(image(identity), true);
  EXPECT_TRUE(env().flipped);
  EXPECT_NEAR(env().rotation, 180, 1e-3f);
  load(image(identity), false);
  EXPECT_FALSE(env().flipped);
  EXPECT_NEAR(env().rotation, 0, 1e-3f);
}

// The walk does end at a bitmap here, but without a file name the image mode is not set.
TEST_F(EnvironmentImport, ABitmapWithoutFileStaysAColour) {
  load(R"(
BitmapBuffer buf { file = ""; }
TexBitmap t { bitmap = buf; }
SettingsEnvironment env { gi_tex = t; }
)");
  EXPECT_EQ(env().mode, 0);
}

TEST_F(EnvironmentImport, TheSkyReusesALoadedSunOrMakesADisabledOne) {
  const char* sun =
      "SunLight sun { up_vector = Vector(0, 1, 0); "
      "transform = Transform(Matrix(Vector(1,0,0), Vector(0,0,1), Vector(0,1,0)), Vector(0,0,0)); }\n";
  // With sun_dir_only at 0 the sky finds the loaded sun by name, so the index is 0 and the light
  // count stays at 1.
  load(std::string(sun) + "TexSky sky { sun = sun; sun_dir_only = 0; }\nLightDome d { use_dome_tex = 1; dome_tex = sky; }\n");
  EXPECT_EQ(env().mode, 2);
  EXPECT_EQ(env().sunLightIndex, 0);
  EXPECT_EQ(bed.lights.liveCount(), 1);

  load(std::string(sun) +
       "TexSky sky { sun = sun; sun_dir_only = 1; filter_color = Color(2, 1, 1); intensity_multiplier = 3; }\n"
       "LightDome d { use_dome_tex = 1; dome_tex = sky; }\n");
  // The index is 2 although the text has a single sun, because the bed was already loaded once
  // above and that earlier slot still counts.
  ASSERT_EQ(env().sunLightIndex, 2);
  const LightEx& made = *bed.lights[2];
  EXPECT_STREQ(made.name.text(), "sky");
  EXPECT_FALSE(made.entry.enabled);
  EXPECT_EQ(made.entry.light.type, kLightSun);
  EXPECT_EQ(made.entry.light.shadowBias, 0.001f);
  EXPECT_FALSE(made.entry.light.useGlobalLightLevel);
  EXPECT_EQ(made.entry.light.intensity, 3);
  // Colour and intensity are the sky's own, and a colour above 1 is kept as it is, unlike the
  // environment colour.
  EXPECT_EQ(made.entry.light.color[0], 2);
  EXPECT_EQ(made.entry.light.sky.upVector[1], 1);  // the sun's up vector
  EXPECT_EQ(made.transform.m.v[2].y, 1);           // and its transform
  // The transform's third vector and the up vector are both (0, 1, 0), so the sun stands straight
  // overhead.
  EXPECT_NEAR(made.entry.light.sky.sunElevation, 90, 1e-4f);
  EXPECT_EQ(made.entry.uid, -100 - 2);
}

// The omni light takes index 0, so an answer of 1 shows that the fallback looks at the light's
// type and does not just take the first light.
TEST_F(EnvironmentImport, ASunWithoutSkyIsTheSun) {
  load("LightOmni o { }\nSunLight s { }\n");
  EXPECT_EQ(env().mode, 0);
  EXPECT_EQ(env().sunLightIndex, 1);
}

TEST_F(EnvironmentImport, TheGlobalLightLevel) {
  LogCapture log;
  // use_gi is off, which shows that the level is read regardless of that switch. The -1 is cut to
  // 0, then 4 becomes the scale and divides the rest.
  load("SettingsEnvironment env { global_light_level = Color(-1, 4, 2); use_gi = 0; }\n");
  EXPECT_TRUE(log.has("Loading global light level."));
  EXPECT_EQ(bed.environment.globalLightScale, 4);
  EXPECT_EQ(bed.environment.globalLightColor[0], 0);
  EXPECT_EQ(bed.environment.globalLightColor[1], 1);
  EXPECT_EQ(bed.environment.globalLightColor[2], 0.5f);
  // The largest component is exactly 1, which is not above the limit, so the colour is stored
  // undivided. gi_tex holds a plain colour instead of a link and must still count as set.
  load("SettingsEnvironment env { global_light_level = Color(0.5, 0.25, 1); gi_tex = AColor(0.2, 0.1, 0, 1); }\n");
  EXPECT_EQ(bed.environment.globalLightScale, 1);
  EXPECT_EQ(bed.environment.globalLightColor[0], 0.5f);
  expectColor(0.2f, 0.1f, 0);
}

}  // namespace
}  // namespace zedx
