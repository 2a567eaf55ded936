// The settings plug-ins: rates and up axes, the exporting host and its versions, the
// animation range, and the rates and lists that cannot be used.
#include "import/sceneimport/scene_import_test_util.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "renderer/gpu/testing/captured_log.h"

namespace zedx {
namespace {

using testing::CapturedLog;
using testing::ImportBed;
using testing::ParsedText;

// Each row parses one units plug-in and loads it as the scene's own units (last argument true).
// The rate is frames_scale when that is set, else one over seconds_scale: 1 / 0.04 = 25. With both
// at 0 it falls back to 24, and a row that sets neither gets 1. An up vector needs no unit length,
// as (0, 5, 0) gives Y; one along X gives Z and a logged message.
TEST(SceneSettingsImport, UnitsGiveTheRateAndTheUpAxis) {
  const struct {
    const char* text;
    double fps;
    int32_t upAxis;
    bool unrecognised;
  } cases[] = {
      {"SettingsUnitsInfo u { frames_scale = 0; seconds_scale = 0; }", 24, SceneSettings::kUpAxisZ, false},
      {"SettingsUnitsInfo u { frames_scale = 0; seconds_scale = 0.04; }", 25, SceneSettings::kUpAxisZ, false},
      {"SettingsUnitsInfo u { frames_scale = 30; }", 30, SceneSettings::kUpAxisZ, false},
      {"SettingsUnitsInfo u { scene_upDir = Vector(0, 5, 0); }", 1, SceneSettings::kUpAxisY, false},
      {"SettingsUnitsInfo u { scene_upDir = Vector(1, 0, 0); }", 1, SceneSettings::kUpAxisZ, true},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    ImportBed bed;
    ParsedText parsed(bed.scene().pluginManager, c.text);
    ASSERT_EQ(parsed.errors, 0) << c.text;
    // Starting from Y means the rows expecting Z pass only when the loader really writes the axis.
    bed.scene().settings.upAxis = SceneSettings::kUpAxisY;
    float scale = 0;
    ZUtils::Vector up;
    SceneImporter::loadUnitsInfo(bed.scene(), parsed.map, scale, up, true);
    // The tolerance is needed because 0.04 has no exact binary form, so its inverse is only close
    // to 25.
    EXPECT_NEAR(bed.scene().settings.framesPerSecond, c.fps, 1e-5) << c.text;
    EXPECT_EQ(bed.scene().settings.upAxis, c.upAxis) << c.text;
    EXPECT_EQ(log.count("SettingsUnitsInfo: Unrecognized scene up direction, using Z axis !"), c.unrecognised ? 1 : 0);
    EXPECT_TRUE(bed.scene().settings.cameraChanged);
  }
}

// With the last argument false the scene keeps its own metre scale, and the caller gets the factor
// from file units to scene units: 0.01 / 2.0 = 0.005.
TEST(SceneSettingsImport, AnImportOnlyScalesAndKeepsTheScenesUnits) {
  ImportBed bed;
  ParsedText parsed(bed.scene().pluginManager, "SettingsUnitsInfo u { meters_scale = 0.01; rgb_color_space = 0; }");
  bed.scene().settings.metersScale = 2.0f;
  bed.scene().settings.rgbColorSpace = 1;
  float scale = 0;
  ZUtils::Vector up;
  SceneImporter::loadUnitsInfo(bed.scene(), parsed.map, scale, up, false);
  EXPECT_FLOAT_EQ(scale, 0.005f);
  EXPECT_EQ(bed.scene().settings.metersScale, 2.0f);
  EXPECT_EQ(bed.scene().settings.rgbColorSpace, 0) << "the colour space is taken by imports too";
}

// Host names give a kind from 1 to 3, and "Blender" gives 0. A version needs three parts to be
// stored: "5.2" leaves the old numbers alone. Within three parts a leading blank and a minus sign
// are read, "x" becomes 0 and a number too large stops at INT32_MAX. Only the lower-case "cpu"
// turns the GPU engine off; "CPU" or no engine type leaves it on.
TEST(SceneSettingsImport, RenderEngineInfoReadsHostVersionsAndEngine) {
  const struct {
    const char* text;
    int32_t host;
    int32_t exporter[3];
    bool gpu;
  } cases[] = {
      {"InfoRenderEngine i { host = \"maya\"; exporter_version = \"6.10.2\"; engine_type = \"cpu\"; }", 2, {6, 10, 2}, false},
      {"InfoRenderEngine i { host = \"3ds Max\"; exporter_version = \"5.2\"; engine_type = \"CPU\"; }", 1, {7, 7, 7}, true},
      {"InfoRenderEngine i { host = \"Modo\"; exporter_version = \" -3.x.99999999999\"; }", 3, {-3, 0, INT32_MAX}, true},
      {"InfoRenderEngine i { host = \"Blender\"; }", 0, {7, 7, 7}, true},
  };
  for (const auto& c : cases) {
    ImportBed bed;
    ParsedText parsed(bed.scene().pluginManager, c.text);
    ASSERT_EQ(parsed.errors, 0) << c.text;
    SceneSettings& s = bed.scene().settings;
    // The 7s mark entries the loader did not write, which zeros could not, since 0 is also a
    // parsed result.
    for (int32_t& v : s.exporterVersion) v = 7;
    SceneImporter::loadRenderEngineInfo(bed.scene(), parsed.map);
    EXPECT_EQ(bed.scene().stats.hostKind, c.host) << c.text;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.exporterVersion[k], c.exporter[k]) << c.text;
    EXPECT_EQ(s.gpuEngine, c.gpu) << c.text;
  }
}

// Frame counts include both ends: frames 0 to 9 plus 12 span 0 to 12, so 13, gaps included. In the
// rows with anim_start and anim_end, those times multiplied by the rate decide instead of the
// list: 1 to 3 seconds at rate 2 is frames 2 to 6, so 5. An end of 1e30 caps the count at
// INT32_MAX.
TEST(SceneSettingsImport, OutputSettingsGiveTheFrameRange) {
  const struct {
    const char* text;
    int32_t first, count;
    bool animated;
    const char* logged;
  } cases[] = {
      {"SettingsOutput o { frames_per_second = 1; frames = List(List(1, 1)); }", 1, 1, false, nullptr},
      {"SettingsOutput o { frames_per_second = 1; frames = List(List(0, 9), 12); }", 0, 13, true, nullptr},
      {"SettingsOutput o { frames_per_second = 2; anim_start = 1; anim_end = 3; frames = List(0, 1); }", 2, 5, true,
       nullptr},
      // A rate of 0 keeps the scene's rate; a list without a usable entry leaves no range.
      {"SettingsOutput o { frames_per_second = 0; anim_start = 0; anim_end = 4; frames = List(1, 2); }", 0, 97, true,
       "SettingsOutput: frames_per_second 0 cannot be used"},
      {"SettingsOutput o { frames_per_second = 1; frames = List(List(1, 2, 3)); }", 0, 1, false, nullptr},
      {"SettingsOutput o { frames_per_second = 1; anim_start = 0; anim_end = 1e30; frames = List(0, 1); }", 0,
       INT32_MAX, true, nullptr},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    ImportBed bed;
    ParsedText parsed(bed.scene().pluginManager, c.text);
    ASSERT_EQ(parsed.errors, 0) << c.text;
    // This is the rate kept by the row whose own rate is 0: 4 * 24 = 96, so frames 0 to 96 make
    // 97.
    bed.scene().settings.framesPerSecond = 24;
    SceneImporter::loadOutputSettings(bed.scene(), parsed.map);
    const SceneSettings& s = bed.scene().settings;
    EXPECT_EQ(s.firstFrame, c.first) << c.text;
    EXPECT_EQ(s.frameCount, c.count) << c.text;
    EXPECT_EQ(s.animated, c.animated) << c.text;
    EXPECT_EQ(s.animationStartCopies[0], float(s.animationStart));
    // A null entry makes no claim about the log; it does not require it to be empty.
    if (c.logged) {
      EXPECT_EQ(log.count(c.logged), 1) << c.text;
    }
  }
}

// Values left from an earlier load must be reset when the scene has no output settings, so the
// flag and start time are first set to something else.
TEST(SceneSettingsImport, WithoutOutputSettingsNothingIsAnimated) {
  ImportBed bed;
  ParsedText parsed(bed.scene().pluginManager, "Node n { }");
  bed.scene().settings.animated = true;
  bed.scene().settings.animationStart = 5;
  SceneImporter::loadOutputSettings(bed.scene(), parsed.map);
  EXPECT_FALSE(bed.scene().settings.animated);
  EXPECT_EQ(bed.scene().settings.animationStart, 0.0);
}

}  // namespace
}  // namespace zedx
