// Parsing .zescene files into instances of the descriptor library's types and
// reading their parameters back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "plugin/parameter_readers.h"
#include "plugin/plugin_map.h"
#include "test_host.h"
#include "zeth/failing_allocator.h"
#include "zeth/scene.h"

namespace {

using namespace zedx;
using ZUtils::ZethScene;
namespace fs = std::filesystem;

// Held as a std::string so that + can join a file name to it; two plain literals would not compile
// there.
const std::string kScenes = PROSKET_SCENES_DIR;
// NaN and the infinities are passed as times, to pin what an animated value answers when the time
// cannot be placed between two keys.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Copies the text into a std::string, so the result stays valid after the object that text() gives
// back is gone, and EXPECT_EQ compares characters rather than pointers.
std::string errorText(const ZUtils::ZethParseError& e) {
  return e.text().c_str();
}

// The order of the two members matters: scene is built from host.manager, so host has to be
// constructed first, and reverse destruction takes the scene down while the manager still exists.
// Tests that need a second scene build it on the same host.manager inside the test body, so it too
// dies before the fixture.
struct SceneFixture : ::testing::Test {
  TestHost host;
  ZethScene scene{host.manager, nullptr, ZethScene::modeParsing};

  // Looks the instance up by the name it has in the scene text. Tests call it again after a delete
  // or a second parse instead of keeping the pointer, so it answers for the scene as it stands at
  // that moment.
  ZethPlugin* get(const char* name) { return ZUtils::zethPluginOf(scene.findInstanceByName(name)); }
  // Returns the number of errors of this parse, so 0 means the text was accepted whole. Repeated
  // calls add to the same scene: instances from an earlier call stay and can still be read. The
  // path is what the error messages begin with.
  int parse(const std::string& text, const char* path = "test.zescene") {
    return scene.parseText(text.data(), text.size(), path);
  }
  // The pointer from c_str() belongs to a temporary that lives until the end of the return
  // statement, which is long enough for the returned std::string to copy it. An empty error list
  // gives an empty string, so the call can be streamed after any assertion.
  std::string firstError() const {
    return scene.errors().empty() ? "" : errorText(scene.errors().front()).c_str();
  }
};

// A folder of scene files for one test.
struct SceneFolder : TestFolder {
  SceneFolder() : TestFolder("scenes") {}
  // Binary mode keeps line ends exactly as the test spelled them. The stream is a temporary that
  // closes at the end of its statement, so the file is complete on disk before its path is
  // returned and parsed.
  std::string write(const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
};

// Reads one scene through the typed readers and checks where an answer comes from: the value in
// the instance, else the default its type declares, else a fixed default of the reader for a
// parameter the type lacks.
TEST_F(SceneFixture, BasicSceneReadsBackValuesDefaultsAndFixedDefaults) {
  ZUtils::ErrorCode error;
  ASSERT_EQ(scene.parseFile(&error, (kScenes + "/basic.zescene").c_str(), nullptr, 1, 0), 0) << firstError();
  EXPECT_TRUE(error.ok());
  EXPECT_EQ(scene.getLastError(nullptr), nullptr);
  EXPECT_EQ(scene.instanceCount(), 9);  // two from the included file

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
  // The last argument is a list index: this reads the second element of scene_name. Left out, as
  // in the calls around it, it means element 0.
  EXPECT_EQ(getStringParam(box, "scene_name", 1), ZUtils::RefString("group"));
  EXPECT_EQ(getStringParam(box, "bake_subdiv_filepath"), ZUtils::RefString(""));
  EXPECT_EQ(getPluginParam(box, "geometry"), get("box_mesh"));
  EXPECT_EQ(getPluginParam(box, "material"), get("red_mtl"));  // defined in the included file
  EXPECT_EQ(getPluginParam(box, "volume"), nullptr);
  ZE::Table<ZethPlugin*> lights;
  // The reader appends to the table instead of returning one, so the table has to start empty for
  // the count of 2 to hold.
  appendPluginListParam(lights, box->getParameter("lights"));
  ASSERT_EQ(lights.count(), 2);
  EXPECT_EQ(lights[0], get("lamp"));
  EXPECT_EQ(lights[1], get("lamp2"));

  // A parent transform applies first.
  ZUtils::Transform parent;
  parent.offs = {1, 2, 3};
  // The offsets add up because the parent has no rotation or scale: {1, 2, 3} + {0, 0, 10} = {1,
  // 2, 13}.
  EXPECT_EQ(getTransformParam(box, "transform", &parent).offs, (ZUtils::Vector{1, 2, 13}));
  // Without a plugin the reader answers a default Transform and ignores the parent; a result with
  // offset {1, 2, 3} would mean the parent had been applied to nothing.
  EXPECT_EQ(getTransformParam(nullptr, "transform", &parent), ZUtils::Transform{});

  ZethPlugin* view = get("view");
  EXPECT_FLOAT_EQ(getFloatParam(view, "fov"), 0.5f);
  // An int read of a float definition answers 0 whatever its default.
  EXPECT_EQ(getIntParam(view, "clipping_far"), 0);
  EXPECT_FLOAT_EQ(getFloatParam(view, "clipping_far"), 1e18f);
  EXPECT_EQ(getTransformParam(view, "transform").m.v[1], (ZUtils::Vector{-1, 0, 0}));

  EXPECT_EQ(getColorParam(get("red_mtl"), "filter"), (ZUtils::Color{1, 0, 0}));
  // A colour default read as a colour with alpha answers alpha 1.
  EXPECT_EQ(getAColorParam(get("plain_mtl"), "filter"), (ZUtils::AColor{1, 1, 1, 1}));
}

// Pins the float to int conversion at its edges. In C++ a plain cast of a float outside the range
// of int is undefined, so the saturated answers for 1e30 and -1e30 need an explicit check in the
// library.
TEST_F(SceneFixture, AFloatReadAsAnIntTruncatesAndSaturates) {
  ASSERT_EQ(parse("SettingsUnitsInfo a { meters_scale = -2.75; }\n"
                  "SettingsUnitsInfo b { meters_scale = 1e30; }\n"
                  "SettingsUnitsInfo c { meters_scale = -1e30; }\n"),
            0)
      << firstError();
  // Asks the parameter itself instead of calling getIntParam, because that reader answers 0 for a
  // parameter defined as float and would hide the conversion under test.
  auto intOf = [&](const char* name) { return get(name)->getParameter("meters_scale")->getInt(0, 0); };
  // Truncation goes towards zero: -2.75 becomes -2, where rounding down would give -3.
  EXPECT_EQ(intOf("a"), -2);
  EXPECT_EQ(intOf("b"), std::numeric_limits<int>::max());
  EXPECT_EQ(intOf("c"), std::numeric_limits<int>::min());
}

TEST_F(SceneFixture, ListsComeBackAsContiguousArrays) {
  ASSERT_EQ(scene.parseFile(nullptr, (kScenes + "/basic.zescene").c_str(), nullptr, 1, 0), 0);
  ZethPlugin* mesh = get("box_mesh");
  ZUtils::ZethPluginParameter* vertices = mesh->getParameter("vertices");
  ASSERT_NE(vertices, nullptr);
  // Shared by the array reads below: each call overwrites n with the length of its own list, so n
  // has to be checked before the next call.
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
  // Past the end of the list: the type's default, here 0.
  EXPECT_FLOAT_EQ(getFloatParam(mesh, "edge_creases_sharpness", 7), 0.0f);
  EXPECT_FLOAT_EQ(getFloatParam(mesh, "weld_threshold"), -1.0f);

  // A nested mixed list: one channel of (index, vertices, faces).
  ZUtils::ZethPluginParameter* channels = mesh->getParameter("map_channels");
  ASSERT_EQ(channels->getCount(0), 1);
  ZUtils::ZethPluginParameter* channel = channels->getListItem(0, 0);
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(channel->getCount(0), 3);
  EXPECT_EQ(channel->getListItem(0, 0)->getCount(0), -1);  // a single value
  // A single value answers as element 0 even though its count is -1, so code that loops up to
  // getCount would miss it.
  EXPECT_EQ(channel->getListItem(0, 0)->getInt(0, 0), 1);
  EXPECT_EQ(channel->getListItem(1, 0)->getVectorArray(&n, 0)[1], (ZUtils::Vector{1, 0, 0}));
  EXPECT_EQ(channel->getListItem(2, 0)->getIntArray(&n, 0)[2], 2);
}

// The count tells a single value (-1) from an empty list (0), a difference that callers lose if
// they treat both as "no elements". Keys of an animation are not counted: intensity has two keys
// and still answers -1.
TEST_F(SceneFixture, CountIsMinusOneForASingleValueAndTheLengthOfAList) {
  ASSERT_EQ(parse("GeomStaticMesh m {\n"
                  "  faces = ListInt(4, 5, 6);\n"
                  "  edge_creases_sharpness = interpolate((0, ListFloat(1, 2)), (10, ListFloat(3, 4)));\n"
                  "  vertices = List();\n"
                  "  weld_threshold = 0.5;\n"
                  "}\n"
                  "LightOmni l { intensity = interpolate((0, 1), (10, 2)); channels = List(); }\n"),
            0)
      << firstError();
  struct Case {
    const char* instance;
    const char* name;
    int count;
  } cases[] = {{"m", "faces", 3},      {"m", "edge_creases_sharpness", 2},  // an animated list: its length
               {"m", "vertices", 0},   {"m", "weld_threshold", -1},
               {"l", "intensity", -1},  // an animated single value
               {"l", "channels", 0}};
  for (const Case& c : cases) {
    ZUtils::ZethPluginParameter* p = get(c.instance)->getParameter(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->getCount(0), c.count) << c.name;
    // Time 5 lies between the keys at 0 and 10, so this shows that the count holds there too and
    // not just on a key.
    EXPECT_EQ(p->getCount(5), c.count) << c.name;
  }
  // Readers take the absolute value: a single value is element 0, and an index
  // past it answers the type's default (2 for decay), not the value or 0.
  EXPECT_FLOAT_EQ(getFloatParam(get("m"), "weld_threshold"), 0.5f);
  // Parsed into the scene that already holds m and l; the last check of the test still reads m, so
  // the second parse must not drop earlier instances.
  ASSERT_EQ(parse("LightOmni d { decay = 5; }\n"), 0);
  EXPECT_FLOAT_EQ(getFloatParam(get("d"), "decay"), 5);
  EXPECT_FLOAT_EQ(getFloatParam(get("d"), "decay", 1), 2);
  // Readers work at time 0, so this takes the list of the first key, (1, 2), and its element 1,
  // which is 2; the second key would give 4.
  EXPECT_FLOAT_EQ(getFloatParam(get("m"), "edge_creases_sharpness", 1), 2);
}

// Covers both ways to read animation: asking a parameter for its value at a given time, and having
// a transform sampled at evenly spaced frames into a record for the caller.
TEST_F(SceneFixture, AnimatedValuesEvaluateAtATimeAndNonNumbersReadTheFirstKey) {
  ASSERT_EQ(scene.parseFile(nullptr, (kScenes + "/basic.zescene").c_str(), nullptr, 1, 0), 0);
  ZethPlugin* lamp = get("lamp");
  ZUtils::ZethPluginParameter* intensity = lamp->getParameter("intensity");
  ASSERT_NE(intensity, nullptr);
  EXPECT_FLOAT_EQ(intensity->getFloat(0, 0), 10);
  EXPECT_FLOAT_EQ(intensity->getFloat(0, 12), 20);
  // Beyond the keys the end values hold: +infinity gives the same 30 as time 100, and -infinity
  // the same 10 as time 0. NaN has no place in that order and answers 10, the value of the first
  // key.
  EXPECT_FLOAT_EQ(intensity->getFloat(0, 100), 30);
  EXPECT_FLOAT_EQ(intensity->getFloat(0, kInf), 30);
  EXPECT_FLOAT_EQ(intensity->getFloat(0, -kInf), 10);
  EXPECT_FLOAT_EQ(intensity->getFloat(0, kNaN), 10);
  EXPECT_FLOAT_EQ(getFloatParam(lamp, "intensity"), 10);  // readers read time 0

  // Collects the records that the reader allocates. The test owns them and deletes them at the
  // end, so a returned pointer must not be used after that loop, nor be deleted on its own as
  // well.
  ZE::Table<AnimatedTransform*> records;
  // Three samples, 5 frames apart. The offset moves one unit per frame here, so the second sample
  // has x = 5 and the third x = 10.
  AnimatedTransform* anim = getAnimatedTransformParam(lamp, "transform", records, {0, 3, 5.0});
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(records.count(), 1);
  EXPECT_EQ(anim->samples, 3);
  EXPECT_FLOAT_EQ(anim->transforms[1].offs.x, 5);
  EXPECT_FLOAT_EQ(anim->transforms[2].offs.x, 10);
  // A frame step of 0/0 samples every frame at the first key.
  double zero = 0;
  AnimatedTransform* still = getAnimatedTransformParam(lamp, "transform", records, {0, 3, zero / zero});
  ASSERT_NE(still, nullptr);
  // With a NaN step no sample has a usable time; the three entries must still be filled in, with
  // the x = 0 of the first key.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(still->transforms[i].offs.x, 0);
  // One key, or none: the caller reads the static transform.
  EXPECT_EQ(getAnimatedTransformParam(get("box"), "transform", records, {0, 3, 1.0}), nullptr);
  // Zero samples asked for: the answer is null although the transform has several keys, so a
  // caller has to handle null even for a moving object.
  EXPECT_EQ(getAnimatedTransformParam(lamp, "transform", records, {0, 0, 1.0}), nullptr);
  for (AnimatedTransform* r : records) delete r;
}

// Follows a reference from the text to the plugin it resolves to, with the optional output name
// after "::", and then does the same for references held as items of plain and nested lists.
TEST_F(SceneFixture, ReferencesKeepTheirOutputNamesAndMixedListsTakeThem) {
  ASSERT_EQ(scene.parseFile(nullptr, (kScenes + "/basic.zescene").c_str(), nullptr, 1, 0), 0);
  // Passed to two reads in a row on purpose. The first sets it to "color"; the second reads a
  // reference without an output name and has to put it back to null, or a caller reusing the
  // variable would see a stale name.
  const char* output = nullptr;
  EXPECT_EQ(getPluginParam(get("lamp"), "color_tex", &output), get("lamp_tex"));
  EXPECT_STREQ(output, "color");
  EXPECT_EQ(getPluginParam(get("box"), "geometry", &output), get("box_mesh"));
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(getAColorParam(get("lamp"), "color"), (ZUtils::AColor{1, 0.5f, 0.25f, 1}));
  EXPECT_EQ(getColorParam(get("lamp"), "shadowColor"), (ZUtils::Color{0.1f, 0.2f, 0.3f}));

  // A reference alone in a mixed list is an item, as it is inside a nested list.
  ZethScene mixed(host.manager, nullptr, ZethScene::modeParsing);
  std::string text =
      "GeomStaticMesh n {}\nGeomStaticMesh m { shaders_names = List(n); smooth_derivs = List(List(n), 1); "
      "}\n";
  // The streamed errorText call is evaluated just when the assertion fails, when the list has an
  // entry; on success front() is not called on an empty list.
  ASSERT_EQ(mixed.parseText(text.data(), text.size(), "mixed.zescene"), 0)
      << errorText(mixed.errors().front());
  ZethPlugin* m = ZUtils::zethPluginOf(mixed.findInstanceByName("m"));
  Plugin* n = mixed.findInstanceByName("n");
  // Kept across the delete below, so the last check looks at the same parameter object before and
  // after its target goes away.
  ZUtils::ZethPluginParameter* names = m->getParameter("shaders_names");
  ASSERT_EQ(names->getCount(0), 1);
  EXPECT_EQ(names->getListItem(0, 0)->getPlugin(0, 0, nullptr), n);
  EXPECT_EQ(m->getParameter("smooth_derivs")->getListItem(0, 0)->getListItem(0, 0)->getPlugin(0, 0, nullptr),
            n);
  // Deleting the target empties the references inside the lists too.
  EXPECT_EQ(mixed.deleteInstance(n->getInstanceId(), 1), 1);
  EXPECT_EQ(names->getListItem(0, 0)->getPlugin(0, 0, nullptr), nullptr);
}

// Within one scene a name identifies one instance. A repeated definition of the same type is
// merged into it, while a different type under a used name is an error.
TEST_F(SceneFixture, LaterInstanceOfTheSameNameReplacesWhatItGives) {
  ASSERT_EQ(parse("LightOmni a { decay = 3; intensity = 2; }\nLightOmni a { decay = 4; }\n"), 0);
  // The second block gives just decay, so decay becomes 4, intensity keeps the 2 of the first
  // block, and no second instance appears.
  EXPECT_EQ(scene.instanceCount(), 1);
  EXPECT_FLOAT_EQ(getFloatParam(get("a"), "decay"), 4);
  EXPECT_FLOAT_EQ(getFloatParam(get("a"), "intensity"), 2);
  // A reference may name an instance defined later; deleting the target empties it.
  ASSERT_EQ(parse("Node n { geometry = m; }\nGeomStaticMesh m { faces = ListInt(); }\n"), 0);
  EXPECT_EQ(getPluginParam(get("n"), "geometry"), get("m"));
  // An explicitly empty typed list is still a list and counts 0; -1 would mean a single value.
  EXPECT_EQ(get("m")->getParameter("faces")->getCount(0), 0);
  EXPECT_EQ(scene.deleteInstance(get("m")->getInstanceId(), 1), 1);
  EXPECT_EQ(getPluginParam(get("n"), "geometry"), nullptr);
}

// Table of texts with the exact first error and the total number of errors. The total matters as
// much as the message: it shows that reading recovers after a mistake, so one mistake does not set
// off a string of follow-on errors.
TEST_F(SceneFixture, MalformedInputsGiveFileLineAndTheParameter) {
  // Some rows hold input that must be accepted, followed by an unknown parameter placed there to
  // fail. If the reported error is that one, the text before it was read without complaint. The
  // row with -3.4028235e38 and 1e-45 works so: the first rounds to the lowest finite float and the
  // second to the smallest subnormal, while 3.4028236e38 would round to infinity and 1e-50 to
  // zero.
  struct Case {
    const char* text;
    const char* error;
    int count;  // errors of the whole parse
  } cases[] = {
      {"Nonexistent x { }\n", "bad.zescene:1: unknown plugin type \"Nonexistent\"", 1},
      {"Node n {\n  colour = 1;\n}\n", "bad.zescene:2: unknown parameter \"colour\" of Node", 1},
      {"Node n {\n  visible = 0.5;\n}\n",
       "bad.zescene:2: parameter \"visible\" of Node: float value where bool is declared", 1},
      {"Node n { transform = Vector(1, 2, 3); }\n",
       "bad.zescene:1: parameter \"transform\" of Node: expects transform", 1},
      {"GeomStaticMesh m {\n faces = ListInt(1, 2, 3;\n}\n",
       "bad.zescene:2: parameter \"faces\" of GeomStaticMesh: unterminated list", 1},
      {"GeomStaticMesh m { faces = ListInt(1, 2.5); }\n",
       "bad.zescene:1: parameter \"faces\" of GeomStaticMesh: float value in ListInt", 1},
      {"GeomStaticMesh m { faces = 3; }\n",
       "bad.zescene:1: parameter \"faces\" of GeomStaticMesh: expects a list of int", 1},
      {"Node n {\n\n geometry = missing;\n}\n", "bad.zescene:3: unknown instance \"missing\"", 1},
      {"Node n { }\nLightOmni n { }\n", "bad.zescene:2: instance \"n\" already defined as Node", 1},
      {"Node n { visible = 1 }\n", "bad.zescene:1: expected ';' after the value of visible", 1},
      {"Node n { user_attributes = \"open; }\n",
       "bad.zescene:1: parameter \"user_attributes\" of Node: unterminated string", 2},
      {"include \"nowhere.zescene\"\n", "bad.zescene:1: cannot open included file \"nowhere.zescene\"", 1},
      // Numbers: not a number and infinities are malformed wherever a number is read;
      // what the stored kind cannot hold is out of range.
      {"GeomStaticMesh m { velocities = ListVector(Vector(-inf, -nan, 0)); }\n",
       "bad.zescene:1: parameter \"velocities\" of GeomStaticMesh: malformed number", 1},
      {"GeomStaticMesh m { velocities = ListVector(Vector(1, 2, INFINITY)); }\n",
       "bad.zescene:1: parameter \"velocities\" of GeomStaticMesh: malformed number", 1},
      {"LightOmni l { decay = inf; }\n", "bad.zescene:1: parameter \"decay\" of LightOmni: malformed number",
       1},
      {"LightOmni l { decay = -Infinity; }\n",
       "bad.zescene:1: parameter \"decay\" of LightOmni: malformed number", 1},
      {"LightOmni l { decay = +NaN; }\n", "bad.zescene:1: parameter \"decay\" of LightOmni: malformed number",
       1},
      {"LightOmni l { decay = 1.5f; }\n", "bad.zescene:1: parameter \"decay\" of LightOmni: malformed number",
       1},
      {"LightOmni l { decay = 1e39; }\n",
       "bad.zescene:1: parameter \"decay\" of LightOmni: number out of range", 1},
      {"LightOmni l { decay = 1e400; }\n",
       "bad.zescene:1: parameter \"decay\" of LightOmni: number out of range", 1},
      {"LightOmni l { decay = 3.4028236e38; }\n",
       "bad.zescene:1: parameter \"decay\" of LightOmni: number out of range", 1},
      {"LightOmni l { decay = -3.4028235e38; shadowBias = 1e-45; }\nNode n { colour = 1; }\n",
       "bad.zescene:2: unknown parameter \"colour\" of Node", 1},
      // Too small for the kind is out of range as too large is: a float that would
      // read as 0, a double past what the text can say, a bool other than 0 or 1.
      {"LightOmni l { shadowBias = 1e-50; }\n",
       "bad.zescene:1: parameter \"shadowBias\" of LightOmni: number out of range", 1},
      {"LightOmni l { shadowBias = 1e-400; }\n",
       "bad.zescene:1: parameter \"shadowBias\" of LightOmni: number out of range", 1},
      {"Node n { visible = 2; }\n", "bad.zescene:1: parameter \"visible\" of Node: number out of range", 1},
      {"Node n { visible = -1; }\n", "bad.zescene:1: parameter \"visible\" of Node: number out of range", 1},
      {"LightOmni l { color = AColor(1, nan, 0, 1); }\n",
       "bad.zescene:1: parameter \"color\" of LightOmni: malformed number", 1},
      {"LightOmni l { color = AColor(1, -1e39, 0, 1); }\n",
       "bad.zescene:1: parameter \"color\" of LightOmni: number out of range", 1},
      {"LightOmni l { color_tex = 1e39; }\n",
       "bad.zescene:1: parameter \"color_tex\" of LightOmni: number out of range", 1},
      {"GeomStaticMesh m { edge_creases_sharpness = ListFloat(1, 1e39); }\n",
       "bad.zescene:1: parameter \"edge_creases_sharpness\" of GeomStaticMesh: number out of range", 1},
      {"GeomStaticMesh m { faces = ListInt(1, 3000000000); }\n",
       "bad.zescene:1: parameter \"faces\" of GeomStaticMesh: number out of range", 1},
      {"GeomStaticMesh m { faces = ListInt(1, nan); }\n",
       "bad.zescene:1: parameter \"faces\" of GeomStaticMesh: malformed number", 1},
      {"LightOmni l { intensity = interpolate((nan, 1)); }\n",
       "bad.zescene:1: parameter \"intensity\" of LightOmni: malformed number", 1},
      {"LightOmni l { intensity = interpolate((1e999, 1)); }\n",
       "bad.zescene:1: parameter \"intensity\" of LightOmni: number out of range", 1},
      {"LightOmni l { intensity = interpolate((0, inf)); }\n",
       "bad.zescene:1: parameter \"intensity\" of LightOmni: malformed number", 1},
      {"Node n { visible = 99999999999; }\n",
       "bad.zescene:1: parameter \"visible\" of Node: number out of range", 1},
      // References: to the own instance, to a missing output, to an instance that
      // lacks the interface the definition requires.
      {"Node n { material = n; }\n", "bad.zescene:1: instance \"n\" references itself", 1},
      {"GeomStaticMesh m { shaders_names = List(m); }\n", "bad.zescene:1: instance \"m\" references itself",
       1},
      {"Node m { }\nNode n {\n material = m; }\n",
       "bad.zescene:3: instance \"m\" does not answer EXT_MATERIAL", 1},
      {"TexBitmap t { }\nLightOmni l {\n color_tex = t::no_such_output; }\n",
       "bad.zescene:3: instance \"t\" has no output \"no_such_output\"", 1},
      {"TexBitmap t { }\nLightOmni l { color_tex = t::uvwgen; }\n",
       "bad.zescene:2: instance \"t\" has no output \"uvwgen\"", 1},
      // Line ends: a lone CR ends a line; a byte-order mark is skipped; a constructor
      // may have its '(' on the next line.
      {"Node n {\r  visible = 1;\r  colour = 1;\r}\r", "bad.zescene:3: unknown parameter \"colour\" of Node",
       1},
      {"Node n {\r\n  visible = 1;\r\n  colour = 1;\r\n}\r\n",
       "bad.zescene:3: unknown parameter \"colour\" of Node", 1},
      {"\xEF\xBB\xBFNode n {\n  colour = 1;\n}\n", "bad.zescene:2: unknown parameter \"colour\" of Node", 1},
      {"Node n { pivot_offset = Vector\n  # the components\n  (1, 2, 3);\n colour = 1; }\n",
       "bad.zescene:4: unknown parameter \"colour\" of Node", 1},
  };
  // A new host and scene for each row, because the rows reuse the names n, m, l and t. In a shared
  // scene a Node n left from one row would turn a later instance n into a redefinition and change
  // its errors.
  for (const Case& c : cases) {
    TestHost fresh;
    ZethScene s(fresh.manager, nullptr, ZethScene::modeParsing);
    std::string text = c.text;
    EXPECT_EQ(s.parseText(text.data(), text.size(), "bad.zescene"), c.count) << c.text;
    ASSERT_FALSE(s.errors().empty()) << c.text;
    EXPECT_EQ(errorText(s.errors().front()), c.error) << c.text;
    int line = 0;
    // Answers the first error in reading order, the same entry as errors().front(), and not the
    // one found last. For an error in the parsed text itself the message has no file or line in
    // it; the line comes back through the argument.
    const char* last = s.getLastError(&line);
    ASSERT_NE(last, nullptr) << c.text;
    EXPECT_EQ(s.errors().front().message, last) << c.text;
    EXPECT_EQ(line, s.errors().front().line) << c.text;
  }
}

// One bad parameter costs just that parameter, and an unknown type costs its whole block; the rest
// of the text is still applied. The caller gets a single ErrorCode record that sums the parse up.
TEST_F(SceneFixture, ErrorsKeepWhatParsedAndComeBackAsOneRecord) {
  std::string text =
      "LightOmni a { decay = 3; nope = 1; intensity = 5; }\n"
      "Bogus b { x = 1; }\n"
      "LightOmni c { decay = Vector(1, 2, 3); units = 2; }\n";
  ZUtils::ErrorCode error;
  // Three errors: nope, Bogus, and a Vector given to decay. The x inside Bogus adds none, since
  // the block of an unknown type is skipped as a whole.
  EXPECT_EQ(scene.parseText(text.data(), text.size(), "mixed.zescene", &error), 3);
  EXPECT_EQ(scene.errorCount(), 3);
  ASSERT_TRUE(error.failed());
  EXPECT_STREQ(error.record()->where, "ZethScene::parseText");
  // The code is 1 for a failed parse and does not carry the number of errors; that number is the
  // return value and part of the message.
  EXPECT_EQ(error.code(), 1);
  EXPECT_STREQ(error.message(),
               "3 error(s); first at mixed.zescene:1: unknown parameter \"nope\" of LightOmni");
  EXPECT_EQ(error.record()->cause, nullptr);
  EXPECT_FLOAT_EQ(getFloatParam(get("a"), "decay"), 3);
  // intensity stands after the bad parameter in the same block, so this shows that reading goes on
  // within the instance.
  EXPECT_FLOAT_EQ(getFloatParam(get("a"), "intensity"), 5);
  EXPECT_EQ(getIntParam(get("c"), "units"), 2);
  EXPECT_FLOAT_EQ(getFloatParam(get("c"), "decay"), 2);  // the default: the bad value was dropped
  EXPECT_EQ(scene.findInstanceByName("b"), nullptr);

  ZUtils::ErrorCode missing;
  EXPECT_EQ(scene.parseFile(&missing, "/nonexistent/x.zescene", nullptr, 1, 0), 1);
  EXPECT_STREQ(missing.record()->where, "ZethScene::parseFile");
  EXPECT_STREQ(missing.message(), "1 error(s); first at /nonexistent/x.zescene:0: cannot open the file");
  // A clean parse clears the record.
  EXPECT_EQ(parse("Node ok { }\n"), 0);
  // Reuses the error object that still holds the failure from above: success has to clear it, or a
  // caller that keeps one object for several parses would see an old failure. Empty text is a
  // valid scene.
  EXPECT_EQ(scene.parseText("", 0, "empty.zescene", &error), 0);
  EXPECT_TRUE(error.ok());
}

// References are resolved after the text is read, since they may point forward, so their errors
// turn up last and have to be sorted in by line. The list is capped while the returned count is
// not.
TEST_F(SceneFixture, ErrorsComeInReadingOrderAndStopAtAHundred) {
  // A reference error is found last but read first.
  std::string text = "Node n { geometry = nowhere; }\n";
  for (int i = 0; i < 150; ++i) text += "Node m" + std::to_string(i) + " { colour = 1; }\n";
  EXPECT_EQ(parse(text, "many.zescene"), 151);
  ASSERT_EQ(scene.errors().size(), 101u);
  EXPECT_EQ(errorText(scene.errors()[0]), "many.zescene:1: unknown instance \"nowhere\"");
  EXPECT_EQ(errorText(scene.errors()[99]), "many.zescene:100: unknown parameter \"colour\" of Node");
  EXPECT_EQ(errorText(scene.errors()[100]), "many.zescene:101: too many errors, 151 in all");

  // A run of stray parentheses keeps no more records than that.
  std::string parens(300'000, ')');
  parens += "\nNode after { }\n";
  EXPECT_EQ(parse(parens, "parens.zescene"), 300'000);
  EXPECT_EQ(scene.errors().size(), 101u);
  EXPECT_EQ(errorText(scene.errors().back()), "parens.zescene:1: too many errors, 300000 in all");
  EXPECT_NE(scene.findInstanceByName("after"), nullptr);
}

// Errors in an included file keep two positions: their own file and line in the text, and the line
// of the include in the top file for ordering and for getLastError.
TEST_F(SceneFixture, IncludedErrorsTakeTheIncludeLineAndCyclesAreRefused) {
  SceneFolder folder;
  std::string b = folder.write("b.zescene", "# included\nNode m { visible = 0.5; }\n");
  // The include name is relative and is looked up beside the including file, so both files go into
  // the same folder.
  std::string a = folder.write("a.zescene", "Node ok { }\ninclude \"b.zescene\"\nNode n { colour = 1; }\n");
  ZUtils::ErrorCode error;
  EXPECT_EQ(scene.parseFile(&error, a.c_str(), nullptr, 1, 0), 2);
  int line = 0;
  std::string message = "parameter \"visible\" of Node: float value where bool is declared";
  // Unlike an error in the top file, this message carries the path and line of the included file,
  // because the line argument is taken up by the position in a.zescene.
  EXPECT_EQ(std::string(scene.getLastError(&line)), b + ":2: " + message);
  EXPECT_EQ(line, 2);  // the include line of a.zescene
  EXPECT_EQ(errorText(scene.errors()[0]), b + ":2: " + message);
  EXPECT_EQ(errorText(scene.errors()[1]), a + ":3: unknown parameter \"colour\" of Node");
  EXPECT_STREQ(error.message(), ("2 error(s); first at " + b + ":2: " + message).c_str());

  // A file that includes itself, under its own name, another spelling and a link.
  std::string c = folder.write(
      "c.zescene", "include \"c.zescene\"\ninclude \"./c.zescene\"\ninclude \"link.zescene\"\nNode c { }\n");
  // The link gives the same file a third name, so comparing paths as text would not find the
  // cycle; the check has to recognise the file itself.
  fs::create_symlink(folder.dir / "c.zescene", folder.dir / "link.zescene");
  ZethScene self(host.manager, nullptr, ZethScene::modeParsing);
  EXPECT_EQ(self.parseFile(nullptr, c.c_str(), nullptr, 1, 0), 3);
  EXPECT_EQ(errorText(self.errors()[0]), c + ":1: include cycle: \"c.zescene\" is already being parsed");
  EXPECT_EQ(errorText(self.errors()[1]), c + ":2: include cycle: \"./c.zescene\" is already being parsed");
  EXPECT_EQ(errorText(self.errors()[2]), c + ":3: include cycle: \"link.zescene\" is already being parsed");
  // A refused include is skipped and reading goes on after it, so Node c is still created, and
  // just once.
  EXPECT_EQ(self.instanceCount(), 1);

  // Two files that include each other, twice each: every include of a file
  // already being parsed is refused.
  std::string x = folder.write("x.zescene", "include \"y.zescene\"\ninclude \"y.zescene\"\nNode x { }\n");
  folder.write("y.zescene", "include \"x.zescene\"\ninclude \"x.zescene\"\nNode y { }\n");
  ZethScene pair(host.manager, nullptr, ZethScene::modeParsing);
  // x includes y twice, and each of the two readings of y tries x twice: 2 * 2 = 4 refusals. The
  // second include of y is allowed because the first reading of y has ended by then; being read
  // before is no reason to refuse.
  EXPECT_EQ(pair.parseFile(nullptr, x.c_str(), nullptr, 1, 0), 4);
  int at = 0;
  EXPECT_EQ(std::string(pair.getLastError(&at)),
            (folder.dir / "y.zescene").string() + ":1: include cycle: \"x.zescene\" is already being parsed");
  EXPECT_EQ(at, 1);
  // y is read twice, but its second reading merges into the existing Node y, leaving x and y.
  EXPECT_EQ(pair.instanceCount(), 2);
}

TEST_F(SceneFixture, IncludesThatMultiplyStopAtTheBudget) {
  // Nine files, each including the next ten times: 10^8 parses without a budget.
  SceneFolder folder;
  for (int i = 0; i < 8; ++i) {
    std::string text;
    for (int k = 0; k < 10; ++k) text += "include \"w" + std::to_string(i + 1) + ".zescene\"\n";
    folder.write(("w" + std::to_string(i) + ".zescene").c_str(), text);
  }
  // The last file of the chain has no include, so it is the place where the 10^8 readings would
  // end up; its leaf merges into one instance however often it is read.
  folder.write("w8.zescene", "LightOmni leaf { intensity = 1; }\n");
  std::string top = (folder.dir / "w0.zescene").string();
  // A single error although thousands of includes are left over: once the budget is spent, the
  // remaining ones are skipped without a message of their own.
  EXPECT_EQ(scene.parseFile(nullptr, top.c_str(), nullptr, 1, 0), 1);
  ASSERT_EQ(scene.errors().size(), 1u);
  EXPECT_EQ(
      errorText(scene.errors()[0]),
      top + ":1: includes past the budget of 16384 files or 1024 MiB read for one scene: \"w8.zescene\" in " +
          (folder.dir / "w7.zescene").string() + ":2, it and the includes after it skipped");
  EXPECT_NE(scene.findInstanceByName("leaf"), nullptr) << "what was read before stays";

  // One file past the byte budget is refused before it is read; the next parse
  // starts with the whole budget again.
  {
    std::ofstream big(folder.dir / "big.zescene");
    // Seeking to 2^30 and writing one byte makes a file of 2^30 + 1 bytes, one more than 1024 MiB,
    // without writing the rest. The enclosing block closes the stream, so the size is final before
    // the parse.
    big.seekp((std::streamoff(1) << 30));
    big.put('\n');
  }
  std::string small = folder.write("small.zescene", "Node s { }\n");
  std::string a =
      folder.write("a.zescene", "Node a { }\ninclude \"big.zescene\"\ninclude \"small.zescene\"\n");
  ZethScene bytes(host.manager, nullptr, ZethScene::modeParsing);
  EXPECT_EQ(bytes.parseFile(nullptr, a.c_str(), nullptr, 1, 0), 1);
  EXPECT_EQ(
      errorText(bytes.errors()[0]),
      a + ":2: includes past the budget of 16384 files or 1024 MiB read for one scene: \"big.zescene\", it "
          "and the includes after it skipped");
  // small.zescene would have fitted, but it comes after the refused include and is skipped with
  // it.
  EXPECT_EQ(bytes.findInstanceByName("s"), nullptr);
  EXPECT_EQ(bytes.parseFile(nullptr, small.c_str(), nullptr, 1, 0), 0);
}

// Keeps the order of progress reports for later checks. The base class is called first so that it
// still keeps its own state, and messages are swallowed to keep them out of the test output.
struct RecordingProgress : ZUtils::BasicProgressCallback {
  std::vector<int> reports;
  void setProgress(int done) override {
    BasicProgressCallback::setProgress(done);
    reports.push_back(done);
  }
  void vmessage(int, const char*, va_list) override {}
};

// Progress is counted in whole KiB of the text, and the reports must never go backwards and must
// end exactly at the total, or a progress bar would stop short.
TEST_F(SceneFixture, ProgressCountsTheTopFileInKiB) {
  std::string text;
  while (text.size() < 300 * 1024) text += "LightOmni l" + std::to_string(text.size()) + " { decay = 2; }\n";
  RecordingProgress progress;
  ASSERT_EQ(scene.parseText(text.data(), text.size(), "big.zescene", nullptr, &progress), 0);
  // Integer division drops the last partial KiB, so the final report has to be this rounded-down
  // number too.
  int total = static_cast<int>(text.size() / 1024);
  EXPECT_EQ(progress.getTotal(), total);
  ASSERT_GE(progress.reports.size(), 100u);  // at least every 1 %
  EXPECT_EQ(progress.reports.back(), total);
  for (size_t i = 1; i < progress.reports.size(); ++i)
    EXPECT_LE(progress.reports[i - 1], progress.reports[i]);

  RecordingProgress small;
  // Ten bytes would round down to a total of 0 KiB. The total is held at 1 at least, so that a
  // caller can divide by it and still sees a final report.
  ASSERT_EQ(scene.parseText("Node n { }", 10, "small.zescene", nullptr, &small), 0);
  EXPECT_EQ(small.getTotal(), 1);
  EXPECT_EQ(small.reports.back(), 1);
}

// The map is filled from the plugin manager and not from the scene, so it works on the instances
// that the parse has created there.
TEST_F(SceneFixture, PluginMapGroupsByTypeAndCollectsLights) {
  ASSERT_EQ(scene.parseFile(nullptr, (kScenes + "/basic.zescene").c_str(), nullptr, 1, 0), 0);
  ZethPluginMap map;
  map.fillFromPlugman(host.manager);
  EXPECT_EQ(map.typeCount(), 7);
  const ZethPluginMap::List* lights = map.find("LightOmni");
  ASSERT_NE(lights, nullptr);
  ASSERT_EQ(lights->count(), 2);
  EXPECT_EQ((*lights)[0], get("lamp"));
  // A type without instances has no list, so find answers null and callers must check before using
  // the result.
  EXPECT_EQ(map.find("BitmapBuffer"), nullptr);
  ZE::Table<ZethPlugin*> found;
  // Selects by the interface a plugin answers and not by its type name, and appends to a table
  // that starts empty.
  map.getInstances(found, EXT_LIGHT);
  EXPECT_EQ(found.count(), 2);
}

// Readers must cope with a null plugin by answering a fixed default. For a colour with alpha that
// is opaque black, with alpha 1 and not 0.
TEST_F(SceneFixture, ReadersOnMissingPieces) {
  EXPECT_EQ(getIntParam(nullptr, "x"), 0);
  EXPECT_EQ(getAColorParam(nullptr, "x"), (ZUtils::AColor{0, 0, 0, 1}));
  EXPECT_EQ(getStringParam(nullptr, "x"), ZUtils::RefString(""));
  EXPECT_EQ(getParamDefByIndex(nullptr, 0), nullptr);
  ASSERT_EQ(parse("Node n { objectID = 7; }\n"), 0);
  ZethPlugin* n = get("n");
  // An index past the last definition answers null, so a loop over the definitions can stop there.
  EXPECT_EQ(getParamDefByIndex(n, 18), nullptr);
  EXPECT_EQ(getParamDefByIndex(n, 0)->name, "transform");
  // The index is the position in the type's list of definitions, here 0 for transform, 7 for
  // visible and 10 for objectID. Inserting or moving a definition of Node shifts these numbers.
  EXPECT_EQ(getIntParamByIndex(n, 10), 7);            // objectID, the instance's value
  EXPECT_EQ(getIntParamByIndex(n, 7), 1);             // visible, the type's default
  EXPECT_EQ(getIntParam(n, "time_for_geometry"), 0);  // a float definition read as int
  EXPECT_FLOAT_EQ(getParamDefFloatDefault(getParamDefByIndex(n, 12)), 0);
  EXPECT_EQ(getParamDefMatrixDefault(getParamDefByIndex(n, 0)), ZUtils::Transform{});
}

// Changes arrive as raw bytes with a length and a type. A change returns 1 when taken and 0 when
// refused, and a refused one must leave the old value in place.
TEST_F(SceneFixture, IndirectChangesTakeTheValueLength) {
  ASSERT_EQ(parse("Node n { }\nGeomStaticMesh m { }\nNode other { }\n"), 0);
  uint64_t id = get("n")->getInstanceId();
  int32_t three = 3;
  EXPECT_EQ(scene.indirectParamValueChange(id, "nsamples", &three, 4, ZUtils::paramInt), 1);
  EXPECT_EQ(getIntParam(get("n"), "nsamples"), 3);
  int32_t four = 4;
  // The length is one byte short of an int. The 4 must not get through, so the next check still
  // finds 3.
  EXPECT_EQ(scene.indirectParamValueChange(id, "nsamples", &four, 3, ZUtils::paramInt), 0);  // too short
  EXPECT_EQ(getIntParam(get("n"), "nsamples"), 3);
  // Four characters and no zero among them: reading up to a terminator would run past the array,
  // so the given length has to bound the search and the change is refused.
  char name[4] = {'a', 'b', 'c', 'd'};  // no terminator inside the value
  EXPECT_EQ(scene.indirectParamValueChange(id, "user_attributes", name, 4, ZUtils::paramString), 0);
  // The literal has six bytes counting its own terminator. The string ends at the first zero, so
  // the stored value is "ab" and the bytes after it are ignored.
  EXPECT_EQ(scene.indirectParamValueChange(id, "user_attributes", "ab\0cd", 6, ZUtils::paramString), 1);
  EXPECT_EQ(getStringParam(get("n"), "user_attributes"), ZUtils::RefString("ab"));
  ZUtils::Transform t;
  t.offs = {1, 2, 3};
  EXPECT_EQ(scene.indirectParamValueChange(id, "transform", &t, sizeof t, ZUtils::paramTransform), 1);
  EXPECT_EQ(getTransformParam(get("n"), "transform").offs, (ZUtils::Vector{1, 2, 3}));
  EXPECT_EQ(scene.indirectParamValueChange(id, "no_such", &three, 4, ZUtils::paramInt), 0);
  EXPECT_EQ(scene.indirectParamValueChange(12345, "nsamples", &three, 4, ZUtils::paramInt), 0);

  // A reference: a 32-bit word 0, then the id of an instance of the scene.
  auto reference = [](uint32_t word, uint64_t target) {
    // Twelve bytes: the word in bytes 0 to 3 and the id in bytes 4 to 11. They are copied with
    // memcpy because the id starts at offset 4, where a 64-bit access may be misaligned.
    std::string bytes(12, '\0');
    std::memcpy(bytes.data(), &word, 4);
    std::memcpy(bytes.data() + 4, &target, 8);
    return bytes;
  };
  uint64_t mesh = get("m")->getInstanceId();
  std::string ok = reference(0, mesh);
  EXPECT_EQ(scene.indirectParamValueChange(id, "geometry", ok.data(), 12, ZUtils::paramPlugin), 1);
  EXPECT_EQ(getPluginParam(get("n"), "geometry"), get("m"));
  std::string other = reference(0, get("other")->getInstanceId());
  // Both have the right length and still fail: 99999 is not an instance of the scene, and id is
  // the node itself, which may not refer to itself.
  for (const std::string& bad : {reference(0, 99999), reference(0, id)})
    EXPECT_EQ(scene.indirectParamValueChange(id, "geometry", bad.data(), 12, ZUtils::paramPlugin), 0);
  EXPECT_EQ(scene.indirectParamValueChange(id, "geometry", other.data(), 11, ZUtils::paramPlugin), 0);
  // The bytes are a valid reference, but nsamples is defined as an int, so the type of the
  // parameter decides and not just the shape of the value.
  EXPECT_EQ(scene.indirectParamValueChange(id, "nsamples", ok.data(), 12, ZUtils::paramPlugin), 0);
  EXPECT_EQ(getPluginParam(get("n"), "geometry"), get("m"));  // unchanged by the refused ones
  // Another first word clears the reference; four bytes of it are enough.
  EXPECT_EQ(scene.indirectParamValueChange(id, "geometry", reference(1, mesh).data(), 4, ZUtils::paramPlugin),
            1);
  EXPECT_EQ(getPluginParam(get("n"), "geometry"), nullptr);
  // Three bytes cannot hold even the first word, so nothing can be decided and the change is
  // refused.
  EXPECT_EQ(scene.indirectParamValueChange(id, "geometry", ok.data(), 3, ZUtils::paramPlugin), 0);
  EXPECT_EQ(scene.indirectParamValueChange(id, "geometry", ok.data(), 12, ZUtils::paramPlugin), 1);
  // The scene knows the new reference: deleting the mesh empties it.
  EXPECT_EQ(scene.deleteInstance(mesh, 1), 1);
  EXPECT_EQ(getPluginParam(get("n"), "geometry"), nullptr);
}

// The scene finds instances by name and by id, and also tracks who refers to whom. The test
// changes ids and deletes both a referrer and a target, and checks that these records stay in
// step.
TEST_F(SceneFixture, InstancesAreFoundByIdAcrossIdChangesAndDeletes) {
  ASSERT_EQ(parse("GeomStaticMesh mesh { }\nNode a { geometry = mesh; }\nNode b { geometry = mesh; }\n"
                  "MtlSingleBRDF mtl { }\nNode c { material = mtl; geometry = mesh; }\n"),
            0);
  Plugin* a = scene.findInstanceByName("a");
  uint64_t aId = a->getInstanceId();
  EXPECT_EQ(scene.findInstanceById(aId), a);
  EXPECT_EQ(scene.changeInstanceId(aId, 500), 1);
  // The old id is released by the change: looking it up finds nothing, and deleting by it further
  // down answers 0.
  EXPECT_EQ(scene.findInstanceById(aId), nullptr);
  EXPECT_EQ(scene.findInstanceById(500), a);
  EXPECT_EQ(scene.changeInstanceId(500, get("b")->getInstanceId()), 0);  // taken
  // Deleting a referrer leaves the others' references alone.
  EXPECT_EQ(scene.deleteInstance(500, 1), 1);
  EXPECT_EQ(scene.findInstanceByName("a"), nullptr);
  EXPECT_EQ(scene.findInstanceById(500), nullptr);
  EXPECT_EQ(getPluginParam(get("b"), "geometry"), get("mesh"));
  EXPECT_EQ(getPluginParam(get("c"), "material"), get("mtl"));
  EXPECT_EQ(scene.deleteInstance(get("mtl")->getInstanceId(), 1), 1);
  EXPECT_EQ(getPluginParam(get("c"), "material"), nullptr);
  EXPECT_EQ(getPluginParam(get("c"), "geometry"), get("mesh"));
  // Five instances were parsed; a and mtl are gone, which leaves mesh, b and c.
  EXPECT_EQ(scene.instanceCount(), 3);
  EXPECT_EQ(scene.deleteInstance(aId, 1), 0);

  // An instance made by id joins the indexes; a name that is taken is refused.
  Plugin* made = scene.createInstance(2004101811, "made", 777);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(scene.findInstanceById(777), made);
  EXPECT_EQ(scene.findInstanceByName("made"), made);
  // Id 778 is free, so it is the name alone that makes this fail; two instances of one name would
  // make lookups by name ambiguous.
  EXPECT_EQ(scene.createInstance(2004101811, "made", 778), nullptr);
}

// Deleting a target must find its referrers even when the ids on both ends have changed since the
// reference was made. Records keyed by the old ids would miss a and leave it with a dangling
// pointer.
TEST_F(SceneFixture, AReferrerWhoseIdChangedStillLosesADeletedTarget) {
  ASSERT_EQ(parse("GeomStaticMesh mesh { }\nNode a { geometry = mesh; }\n"), 0);
  uint64_t a = get("a")->getInstanceId();
  ASSERT_EQ(scene.changeInstanceId(a, 9000), 1);
  ASSERT_EQ(scene.changeInstanceId(get("mesh")->getInstanceId(), 9001), 1);
  // Renumbering the target must not break the reference itself; without this check the null at the
  // end could come from the id change and not from the delete.
  EXPECT_EQ(getPluginParam(get("a"), "geometry"), get("mesh"));
  EXPECT_EQ(scene.deleteInstance(9001, 1), 1);
  EXPECT_EQ(getPluginParam(get("a"), "geometry"), nullptr);
}

struct Names : EnumPluginCallback {
  std::vector<std::string> names;
  // Copies the name out during the visit. Returning 1 lets the enumeration go on, so the test sees
  // the instances through to the last.
  int visit(Plugin* p) override {
    names.emplace_back(p->getInstanceName());
    return 1;
  }
};

// Enumeration follows creation order. Deletes leave holes in that order which get closed up now
// and then, and this must neither reorder the survivors nor break the lookups by name and id.
TEST_F(SceneFixture, CreationOrderSurvivesManyDeletes) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "Node n" + std::to_string(i) + " { }\n";
  ASSERT_EQ(parse(text), 0);
  // Every instance but each tenth goes, which closes up the order's holes on the way.
  for (int i = 0; i < 300; ++i) {
    if (i % 10 == 0) continue;
    // The id is looked up by name again for each delete, so the lookups are exercised while the
    // holes are being closed and not just at the end.
    ASSERT_EQ(scene.deleteInstance(get(("n" + std::to_string(i)).c_str())->getInstanceId(), 1), 1);
  }
  ASSERT_EQ(parse("Node late { }\n"), 0);
  Names names;
  // Thirty survivors, n0, n10 up to n290, and one new node: 31.
  EXPECT_EQ(scene.enumInstances(&names), 31);
  std::vector<std::string> expected;
  for (int i = 0; i < 300; i += 10) expected.push_back("n" + std::to_string(i));
  // The new node has to come last; putting it into a hole left by a delete would break the
  // creation order.
  expected.push_back("late");
  EXPECT_EQ(names.names, expected);
  for (const std::string& name : expected)
    EXPECT_EQ(scene.findInstanceById(get(name.c_str())->getInstanceId()),
              scene.findInstanceByName(name.c_str()));
}

// Every allocation of a parse, failed in turn: the parse ends with "out of
// memory" or comes out whole, and nothing leaks or is thrown.
TEST_F(SceneFixture, AnAllocationFailingAnywhereEndsTheParseCleanly) {
  SceneFolder folder;
  folder.write("inc.zescene", "MtlSingleBRDF inc_mtl { filter = Color(1, 0, 0); }\n");
  // top.zescene is not written to disk: its text is passed to parseText directly, and the path
  // serves to find inc.zescene beside it.
  std::string path = (folder.dir / "top.zescene").string();
  // Touches many kinds of storage in one short text: an include, typed and nested lists,
  // references inside and outside lists, a longer string and animation keys. This makes the set of
  // allocations to fail a wide one.
  std::string text =
      "include \"inc.zescene\"\n"
      "GeomStaticMesh mesh { vertices = ListVector(Vector(0, 0, 0), Vector(1, 0, 0)); faces = ListInt(0, 1, "
      "0);\n"
      "  map_channels = List(List(1, ListVector(Vector(0, 0, 0)), ListInt(0))); shaders_names = "
      "List(inc_mtl); }\n"
      "Node box { geometry = mesh; material = inc_mtl; user_attributes = \"a long enough text to allocate\"; "
      "}\n"
      "LightOmni lamp { intensity = interpolate((0, 1), (10, 2)); }\n";
  int calls = 0;
  {
    ZethScene probe(host.manager, nullptr, ZethScene::modeParsing);
    // Given 0 the allocator fails nothing and just counts, which yields the number of positions to
    // try below. It is created after the scene, so building the scene is not counted.
    zeth::FailingAllocator counting(0);
    ASSERT_EQ(probe.parseText(text.data(), text.size(), path.c_str()), 0);
    calls = counting.calls();
  }
  // Guards the loop: if the allocator did not see the parse's allocations, there would be next to
  // nothing to fail and the test would pass without testing.
  ASSERT_GT(calls, 20);
  int ended = 0;
  for (int n = 1; n <= calls; ++n) {
    ZethScene s(host.manager, nullptr, ZethScene::modeParsing);
    // Declared outside the block so that the failing allocator is gone before the checks, whose
    // own strings would otherwise allocate under it.
    int errors;
    {
      zeth::FailingAllocator failing(n);
      errors = s.parseText(text.data(), text.size(), path.c_str());
    }
    // Some failures can be absorbed, and then the result has to be whole: lamp is the last
    // instance of the text, so finding it shows that the parse reached the end.
    if (errors == 0) {
      EXPECT_NE(s.findInstanceByName("lamp"), nullptr) << n;
      continue;
    }
    ++ended;
    int line = 0;
    const char* last = s.getLastError(&line);
    ASSERT_NE(last, nullptr) << n;
    bool outOfMemory = std::strcmp(last, "out of memory") == 0;
    // Looks through the list as well, since getLastError answers the first error in reading order
    // and the memory error may stand behind another one.
    for (const ZUtils::ZethParseError& e : s.errors()) outOfMemory |= e.message == "out of memory";
    EXPECT_TRUE(outOfMemory) << "allocation " << n << ": " << last;
  }
  // Absorbing a failure is allowed but must be the exception; without this bound the test would
  // also pass if failures were hardly reported at all.
  EXPECT_GT(ended, calls / 2);
}

}  // namespace
