// Parsing .zescene files into instances of the descriptor library's types and
// reading their parameters back.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "import/plugin/parameter_readers.h"
#include "import/plugin/plugin_map.h"
#include "test_host.h"
#include "zeth/scene.h"

namespace {

using namespace zedx;
using ZUtils::ZethScene;

const std::string kScenes = PROSKET_SCENES_DIR;

struct SceneFixture : ::testing::Test {
  TestHost host;
  ZethScene scene{host.manager, nullptr, ZethScene::modeParsing};

  ZethPlugin* get(const char* name) { return ZUtils::zethPluginOf(scene.findInstanceByName(name)); }
  int parse(const std::string& text, const char* path = "test.zescene") {
    return scene.parseText(text.data(), text.size(), path);
  }
};

TEST_F(SceneFixture, BasicSceneReadsBackValuesDefaultsAndFixedDefaults) {
  ZUtils::ZethParseResult result;
  ASSERT_EQ(scene.parseFile(&result, (kScenes + "/basic.zescene").c_str(), nullptr, 1, 0), 0)
      << result.first.text();
  EXPECT_EQ(scene.getLastError(nullptr), nullptr);
  EXPECT_EQ(scene.instanceCount(), 8);  // two from the included file

  ZethPlugin* units = get("units");
  ASSERT_NE(units, nullptr);
  EXPECT_FLOAT_EQ(getFloatParam(units, "meters_scale"), 0.01f);        // the instance's value
  EXPECT_FLOAT_EQ(getFloatParam(units, "photometric_scale"), 0.001f);  // the type's default
  EXPECT_EQ(getIntParam(units, "rgb_color_space"), 1);
  EXPECT_FLOAT_EQ(getFloatParam(units, "no_such_parameter"), 0);  // the fixed default
  EXPECT_EQ(getVectorParam(units, "scene_upDir"), (ZUtils::Vector{0, 0, 1}));

  ZethPlugin* box = get("box");
  EXPECT_EQ(getIntParam(box, "visible"), 0);
  EXPECT_EQ(getIntParam(box, "primary_visibility"), 1);
  EXPECT_EQ(getTransformParam(box, "transform").offs, (ZUtils::Vector{0, 0, 10}));
  EXPECT_EQ(getStringParam(box, "scene_name", 1), ZUtils::RefString("group"));
  EXPECT_EQ(getStringParam(box, "bake_subdiv_filepath"), ZUtils::RefString(""));
  EXPECT_EQ(getPluginParam(box, "geometry"), get("box_mesh"));
  EXPECT_EQ(getPluginParam(box, "material"), get("red_mtl"));  // defined in the included file
  EXPECT_EQ(getPluginParam(box, "volume"), nullptr);
  ZE::Table<ZethPlugin*> lights;
  appendPluginListParam(lights, box->getParameter("lights"));
  ASSERT_EQ(lights.count(), 2);
  EXPECT_EQ(lights[0], get("lamp"));
  EXPECT_EQ(lights[1], get("lamp2"));

  // A parent transform applies first.
  ZUtils::Transform parent;
  parent.offs = {1, 2, 3};
  EXPECT_EQ(getTransformParam(box, "transform", &parent).offs, (ZUtils::Vector{1, 2, 13}));
  EXPECT_EQ(getTransformParam(nullptr, "transform", &parent), ZUtils::Transform{});

  ZethPlugin* view = get("view");
  EXPECT_FLOAT_EQ(getFloatParam(view, "fov"), 0.5f);
  EXPECT_FLOAT_EQ(getFloatParam(view, "clipping_far"), 1e18f);
  EXPECT_EQ(getTransformParam(view, "transform").m.v[1], (ZUtils::Vector{-1, 0, 0}));

  ZethPlugin* red = get("red_mtl");
  EXPECT_EQ(getColorParam(red, "filter"), (ZUtils::Color{1, 0, 0}));
  // A colour default read as a colour with alpha answers alpha 1.
  EXPECT_EQ(getAColorParam(get("lamp_tex"), "filter"), (ZUtils::AColor{1, 1, 1, 1}));
}

TEST_F(SceneFixture, ListsComeBackAsContiguousArrays) {
  ASSERT_EQ(scene.parseFile(nullptr, (kScenes + "/basic.zescene").c_str(), nullptr, 1, 0), 0);
  ZethPlugin* mesh = get("box_mesh");
  ZUtils::ZethPluginParameter* vertices = mesh->getParameter("vertices");
  ASSERT_NE(vertices, nullptr);
  int n = 0;
  const ZUtils::Vector* v = vertices->getVectorArray(&n, 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(v[2], (ZUtils::Vector{1, 1, 0}));
  EXPECT_EQ(&v[1], &v[0] + 1);
  const int* faces = mesh->getParameter("faces")->getIntArray(&n, 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(faces[2], 2);
  const float* sharp = mesh->getParameter("edge_creases_sharpness")->getFloatArray(&n, 0);
  ASSERT_EQ(n, 3);
  EXPECT_FLOAT_EQ(sharp[2], 2.25f);
  EXPECT_FLOAT_EQ(getFloatParam(mesh, "edge_creases_sharpness", 1), 1.0f);
  // Past the end of the list: the type's default, not 0.
  EXPECT_FLOAT_EQ(getFloatParam(mesh, "edge_creases_sharpness", 7), 0.0f);
  EXPECT_FLOAT_EQ(getFloatParam(mesh, "weld_threshold"), -1.0f);

  // A nested mixed list: one channel of (index, vertices, faces).
  ZUtils::ZethPluginParameter* channels = mesh->getParameter("map_channels");
  ASSERT_EQ(channels->getCount(0), 1);
  ZUtils::ZethPluginParameter* channel = channels->getListItem(0, 0);
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(channel->getCount(0), 3);
  EXPECT_EQ(channel->getListItem(0, 0)->getInt(0, 0), 1);
  EXPECT_EQ(channel->getListItem(1, 0)->getVectorArray(&n, 0)[1], (ZUtils::Vector{1, 0, 0}));
  EXPECT_EQ(channel->getListItem(2, 0)->getIntArray(&n, 0)[2], 2);
}

TEST_F(SceneFixture, AnimatedValuesEvaluateAtATime) {
  ASSERT_EQ(scene.parseFile(nullptr, (kScenes + "/basic.zescene").c_str(), nullptr, 1, 0), 0);
  ZethPlugin* lamp = get("lamp");
  ZUtils::ZethPluginParameter* intensity = lamp->getParameter("intensity");
  ASSERT_NE(intensity, nullptr);
  EXPECT_EQ(intensity->getCount(0), -1);  // animated
  EXPECT_FLOAT_EQ(intensity->getFloat(0, 0), 10);
  EXPECT_FLOAT_EQ(intensity->getFloat(0, 12), 20);
  EXPECT_FLOAT_EQ(intensity->getFloat(0, 100), 30);
  EXPECT_FLOAT_EQ(getFloatParam(lamp, "intensity"), 10);  // readers read time 0

  ZE::Table<AnimatedTransform*> records;
  AnimatedTransform* anim = getAnimatedTransformParam(lamp, "transform", records, {0, 3, 5.0});
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(records.count(), 1);
  EXPECT_EQ(anim->samples, 3);
  EXPECT_FLOAT_EQ(anim->transforms[1].offs.x, 5);
  EXPECT_FLOAT_EQ(anim->transforms[2].offs.x, 10);
  // One key, or none: the caller reads the static transform.
  EXPECT_EQ(getAnimatedTransformParam(get("box"), "transform", records, {0, 3, 1.0}), nullptr);
  EXPECT_EQ(getAnimatedTransformParam(lamp, "transform", records, {0, 0, 1.0}), nullptr);
  for (AnimatedTransform* r : records) delete r;
}

TEST_F(SceneFixture, ReferencesKeepTheirOutputNames) {
  ASSERT_EQ(scene.parseFile(nullptr, (kScenes + "/basic.zescene").c_str(), nullptr, 1, 0), 0);
  const char* output = nullptr;
  EXPECT_EQ(getPluginParam(get("lamp"), "color_tex", &output), get("lamp_tex"));
  EXPECT_STREQ(output, "out_color");
  EXPECT_EQ(getPluginParam(get("box"), "geometry", &output), get("box_mesh"));
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(getAColorParam(get("lamp"), "color"), (ZUtils::AColor{1, 0.5f, 0.25f, 1}));
  EXPECT_EQ(getColorParam(get("lamp"), "shadowColor"), (ZUtils::Color{0.1f, 0.2f, 0.3f}));
}

TEST_F(SceneFixture, LaterInstanceOfTheSameNameReplacesWhatItGives) {
  ASSERT_EQ(parse("LightOmni a { decay = 3; intensity = 2; }\nLightOmni a { decay = 4; }\n"), 0);
  EXPECT_EQ(scene.instanceCount(), 1);
  EXPECT_FLOAT_EQ(getFloatParam(get("a"), "decay"), 4);
  EXPECT_FLOAT_EQ(getFloatParam(get("a"), "intensity"), 2);
  // A reference may name an instance defined later; deleting the target empties it.
  ASSERT_EQ(parse("Node n { geometry = m; }\nGeomStaticMesh m { faces = ListInt(); }\n"), 0);
  EXPECT_EQ(getPluginParam(get("n"), "geometry"), get("m"));
  EXPECT_EQ(get("m")->getParameter("faces")->getCount(0), 0);
  EXPECT_EQ(scene.deleteInstance(get("m")->getInstanceId(), 1), 1);
  EXPECT_EQ(getPluginParam(get("n"), "geometry"), nullptr);
}

TEST_F(SceneFixture, MalformedInputsGiveFileAndLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"Nonexistent x { }\n", "bad.zescene:1: unknown plugin type \"Nonexistent\""},
      {"Node n {\n  colour = 1;\n}\n", "bad.zescene:2: unknown parameter \"colour\" of Node"},
      {"Node n {\n  visible = 0.5;\n}\n",
       "bad.zescene:2: parameter \"visible\" of Node: float value where bool is declared"},
      {"Node n { transform = Vector(1, 2, 3); }\n",
       "bad.zescene:1: parameter \"transform\" of Node: expects transform"},
      {"GeomStaticMesh m {\n faces = ListInt(1, 2, 3;\n}\n", "bad.zescene:2: unterminated list"},
      {"GeomStaticMesh m { faces = ListInt(1, 2.5); }\n", "bad.zescene:1: float value in ListInt"},
      {"GeomStaticMesh m { faces = 3; }\n",
       "bad.zescene:1: parameter \"faces\" of GeomStaticMesh: expects a list of int"},
      {"Node n {\n\n geometry = missing;\n}\n", "bad.zescene:3: unknown instance \"missing\""},
      {"Node n { }\nLightOmni n { }\n", "bad.zescene:2: instance \"n\" already defined as Node"},
      {"Node n { visible = 1 }\n", "bad.zescene:1: expected ';' after the value of visible"},
      {"Node n { user_attributes = \"open; }\n", "bad.zescene:1: unterminated string"},
      {"include \"nowhere.zescene\"\n", "bad.zescene:1: cannot open included file \"nowhere.zescene\""},
      {"Node n { visible = 99999999999; }\n",
       "bad.zescene:1: parameter \"visible\" of Node: integer out of range"},
  };
  for (const Case& c : cases) {
    TestHost fresh;
    ZethScene s(fresh.manager, nullptr, ZethScene::modeParsing);
    std::string text = c.text;
    EXPECT_GE(s.parseText(text.data(), text.size(), "bad.zescene"), 1) << c.text;
    int line = 0;
    const char* last = s.getLastError(&line);
    ASSERT_NE(last, nullptr) << c.text;
    EXPECT_EQ(std::string(last), c.error) << c.text;
    EXPECT_EQ(line, s.errors().front().line);
  }
}

TEST_F(SceneFixture, ErrorsKeepWhatParsedAndCount) {
  std::string text =
      "LightOmni a { decay = 3; nope = 1; intensity = 5; }\n"
      "Bogus b { x = 1; }\n"
      "LightOmni c { decay = Vector(1, 2, 3); units = 2; }\n";
  ZUtils::ZethParseResult result;
  EXPECT_EQ(scene.parseText(text.data(), text.size(), "mixed.zescene", &result), 3);
  EXPECT_EQ(result.errorCount, 3);
  EXPECT_EQ(result.first.text(), "mixed.zescene:1: unknown parameter \"nope\" of LightOmni");
  EXPECT_FLOAT_EQ(getFloatParam(get("a"), "decay"), 3);
  EXPECT_FLOAT_EQ(getFloatParam(get("a"), "intensity"), 5);
  EXPECT_EQ(getIntParam(get("c"), "units"), 2);
  EXPECT_FLOAT_EQ(getFloatParam(get("c"), "decay"), 2);  // the default: the bad value was dropped
  EXPECT_EQ(scene.findInstanceByName("b"), nullptr);

  ZUtils::ZethParseResult missing;
  EXPECT_EQ(scene.parseFile(&missing, "/nonexistent/x.zescene", nullptr, 1, 0), 1);
  EXPECT_EQ(missing.first.text(), "/nonexistent/x.zescene:0: cannot open the file");
}

TEST_F(SceneFixture, PluginMapGroupsByTypeAndCollectsLights) {
  ASSERT_EQ(scene.parseFile(nullptr, (kScenes + "/basic.zescene").c_str(), nullptr, 1, 0), 0);
  ZethPluginMap map;
  map.fillFromPlugman(host.manager);
  EXPECT_EQ(map.typeCount(), 6);
  const ZethPluginMap::List* lights = map.find("LightOmni");
  ASSERT_NE(lights, nullptr);
  ASSERT_EQ(lights->count(), 2);
  EXPECT_EQ((*lights)[0], get("lamp"));
  EXPECT_EQ(map.find("TexBitmap"), nullptr);
  ZE::Table<ZethPlugin*> found;
  map.getInstances(found, EXT_LIGHT);
  EXPECT_EQ(found.count(), 2);
}

TEST_F(SceneFixture, ReadersOnMissingPieces) {
  EXPECT_EQ(getIntParam(nullptr, "x"), 0);
  EXPECT_EQ(getAColorParam(nullptr, "x"), (ZUtils::AColor{0, 0, 0, 1}));
  EXPECT_EQ(getStringParam(nullptr, "x"), ZUtils::RefString(""));
  EXPECT_EQ(getParamDefByIndex(nullptr, 0), nullptr);
  ASSERT_EQ(parse("Node n { objectID = 7; }\n"), 0);
  ZethPlugin* n = get("n");
  EXPECT_EQ(getParamDefByIndex(n, 18), nullptr);
  EXPECT_EQ(getParamDefByIndex(n, 0)->name, "transform");
  EXPECT_EQ(getIntParamByIndex(n, 10), 7);            // objectID, the instance's value
  EXPECT_EQ(getIntParamByIndex(n, 7), 1);             // visible, the type's default
  EXPECT_EQ(getIntParam(n, "time_for_geometry"), 0);  // a float definition read as int
  EXPECT_FLOAT_EQ(getParamDefFloatDefault(getParamDefByIndex(n, 12)), 0);
  EXPECT_EQ(getParamDefMatrixDefault(getParamDefByIndex(n, 0)), ZUtils::Transform{});
  int v = 3;
  EXPECT_EQ(scene.indirectParamValueChange(n->getInstanceId(), "nsamples", &v, ZUtils::paramInt), 1);
  EXPECT_EQ(getIntParam(n, "nsamples"), 3);
}

}  // namespace
