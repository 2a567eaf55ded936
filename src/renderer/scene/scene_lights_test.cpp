// Lights and the environment loaded into the GPU scene from parsed scenes: the shared unit
// meshes of emitting shapes and their instances, the object tree, light materials,
// animation targets, the live link, deletion and clearing, the IES profiles the scene
// holds, and what the environment writes into the scene.
#include "renderer/lights/testing/light_bed.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "renderer/scene/scene_load_progress.h"
#include "renderer/scene/testing/scene_rig.h"

namespace zedx {
namespace {

using testing::LogCapture;
using ZUtils::Transform;

// Scenes parsed over the descriptor library; each parse replaces the last.
class Parsed {
 public:
  // The descriptor library is loaded once and serves every scene parsed later.
  Parsed() : plugins_(newDefaultPluginManager()) {
    plugins_->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr);
  }
  ~Parsed() {
    // The scene was built on the plug-in manager, so it has to go before the manager is released.
    scene_.reset();
    plugins_->release();
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  // Returns the number of parse errors, 0 for a good text. The map is emptied first because its
  // entries point to plug-ins of the scene about to be replaced; for the same reason, look
  // plug-ins up again after each parse.
  int parse(const std::string& text) {
    map.clear();
    scene_ = std::make_unique<ZUtils::ZethScene>(plugins_, nullptr, ZUtils::ZethScene::modeParsing);
    const int errors = scene_->parseText(text.data(), text.size(), "/tmp/scene_lights.zescene");
    map.fillFromPlugman(scene_->getPluginManager());
    return errors;
  }
  ZUtils::ZethPlugin* operator[](const char* name) const {
    return scene_ ? ZUtils::zethPluginOf(scene_->findInstanceByName(name)) : nullptr;
  }

  ZethPluginMap map;

 private:
  DefaultPluginManager* plugins_;
  std::unique_ptr<ZUtils::ZethScene> scene_;
};

// Each test parses a text, loads plug-ins by name through one shared progress record, and then
// looks at the scene. Since the record lives as long as the test, pendingMeshes and bounds add up
// over all its loads.
class SceneLights : public ::testing::Test {
 protected:
  Scene& s() { return rig.scene(); }
  void parse(const std::string& text) { ASSERT_EQ(parsed.parse(text), 0) << text; }
  // Loads the named plug-in as a new light; its index, -1 when skipped.
  int32_t load(const char* name) {
    changed = added = false;
    const ZE::Table<int32_t>& freed = s().lights.freeList();
    const int32_t next = freed.count() ? freed[freed.count() - 1] : s().lights.nextUnused();
    return s().loadLight(-1, parsed[name], progress, &changed, &added) ? next : -1;
  }
  bool reload(int32_t index, const char* name) {
    changed = added = false;
    return s().loadLight(index, parsed[name], progress, &changed, &added);
  }
  // Builds what the load made and the main structure with its tables.
  bool build() {
    // The meshes go into a table of their own, leaving the progress record's list for the tests to
    // index. Geometry is copied before the bottom structures are built from it, and the main
    // structure and its tables come last.
    ZE::Table<BLASWrapper*> pending;
    for (BLASWrapper* mesh : progress.pendingMeshes) pending.append(mesh);
    s().copyGeometryToGPU(pending);
    GpuMemoryUsage peak;
    if (!s().buildBLAS(pending, peak, false)) return false;
    return rig.dispatch->buildPipelines() && rig.rebuild();
  }
  LightRecord& light(int32_t index) { return *s().lights[index]; }

  testing::SceneRig rig;
  Parsed parsed;
  SceneLoadProgress progress;
  bool changed = false, added = false;
};

TEST_F(SceneLights, ShapesAreInstancesOfSharedUnitMeshes) {
  parse(R"(
LightSphere a { sphere_segments = 12; }
LightSphere b { sphere_segments = 12; radius = 3; }
LightSphere c { sphere_segments = 24; }
LightRectangle r1 { u_size = 2; }
LightRectangle r2 { }
LightOmni lamp { transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(1, 2, 3)); }
)");
  // The mesh column follows the order of first use: a makes the 12-segment sphere (0), c the
  // 24-segment one (1) and r1 the rectangle (2). b and r2 differ from a and r1 only in size, so
  // they reuse those meshes.
  const struct {
    const char* name;
    int32_t mesh;  // index into the new meshes, -1 none
  } rows[] = {{"a", 0}, {"b", 0}, {"c", 1}, {"r1", 2}, {"r2", 2}, {"lamp", -1}};
  for (const auto& row : rows) {
    const int32_t i = load(row.name);
    ASSERT_GE(i, 0) << row.name;
    const LightRecord& r = light(i);
    EXPECT_EQ(added, row.mesh >= 0) << row.name;
    EXPECT_FALSE(changed) << row.name;
    if (row.mesh < 0) {
      EXPECT_EQ(r.shapeInstance, -1);
      // The node id is -100 minus the light's index, so the lamp at index 5 is found under -105.
      // Shape instance ids are not negative, which keeps the two kinds of id apart.
      EXPECT_EQ(s().objectTree.findObjectNode(-100 - i), r.entry.uid)
          << "a light without a shape is named by index";
      continue;
    }
    ASSERT_GE(r.shapeInstance, 0) << row.name;
    ASSERT_LT(row.mesh, progress.pendingMeshes.count());
    EXPECT_EQ(s().mainTLAS->getInstanceMesh(r.shapeInstance), progress.pendingMeshes[row.mesh]) << row.name;
    EXPECT_EQ(s().mainTLAS->findInstance(r.shapeInstance)->flagWord, 0x08000000u) << row.name;
    EXPECT_EQ(s().lights.shapeToLight.find(r.shapeInstance).value(), i) << row.name;
    EXPECT_EQ(s().objectTree.findObjectNode(r.shapeInstance), r.entry.uid)
        << "the node carries the shape's id";
  }
  ASSERT_EQ(progress.pendingMeshes.count(), 3);
  EXPECT_STREQ(progress.pendingMeshes[0]->name().c_str(), "UnitSphere");
  EXPECT_STREQ(progress.pendingMeshes[1]->name().c_str(), "UnitSphere");
  EXPECT_STREQ(progress.pendingMeshes[2]->name().c_str(), "UnitLightRect");
  // Only the light without a shape grows the bounds.
  EXPECT_EQ(progress.bounds.min, (ZUtils::Vector{1, 2, 3}));
  EXPECT_EQ(progress.bounds.max, (ZUtils::Vector{1, 2, 3}));
  EXPECT_TRUE(s().lightsChanged);

  ASSERT_TRUE(build());
  // Five instances for six lights, since the lamp has no shape, although only three meshes exist.
  EXPECT_EQ(s().mainTLAS->tlasInstanceCount(), 5);
}

TEST_F(SceneLights, AReloadKeepsTheRecordAndMovesOrDropsItsShape) {
  parse("LightSphere ball { sphere_segments = 8; }\n");
  const int32_t i = load("ball");
  ASSERT_GE(i, 0);
  const int32_t shape = light(i).shapeInstance;
  const int32_t uid = light(i).entry.uid;
  BLASWrapper* eight = s().mainTLAS->getInstanceMesh(shape);

  // The radius is not part of the unit mesh, so a new radius alone leaves the instance on the mesh
  // it had.
  parse("LightSphere ball { sphere_segments = 8; radius = 2; }\n");
  ASSERT_TRUE(reload(i, "ball"));
  EXPECT_FALSE(changed) << "same mesh";
  EXPECT_FALSE(added);

  parse("LightSphere ball { sphere_segments = 16; }\n");
  ASSERT_TRUE(reload(i, "ball"));
  EXPECT_TRUE(changed) << "moved to the 16-segment mesh";
  EXPECT_FALSE(added);
  EXPECT_EQ(light(i).shapeInstance, shape);
  EXPECT_EQ(light(i).entry.uid, uid);
  EXPECT_NE(s().mainTLAS->getInstanceMesh(shape), eight);
  // The 8-segment and the 16-segment sphere; the reload with a new radius added none.
  EXPECT_EQ(progress.pendingMeshes.count(), 2);
  EXPECT_EQ(s().objectTree.nodeCount(), 1) << "a reload adds no node";

  // The same name now parses to a light without a shape. Its record and node stay, while the
  // instance and its entry in shapeToLight must both go.
  parse("LightOmni ball { }\n");
  ASSERT_TRUE(reload(i, "ball"));
  EXPECT_TRUE(added) << "the shape went";
  EXPECT_EQ(light(i).shapeInstance, -1);
  EXPECT_EQ(s().mainTLAS->findInstance(shape), nullptr);
  EXPECT_TRUE(s().lights.shapeToLight.find(shape).atEnd());
  EXPECT_EQ(light(i).entry.uid, uid);
}

TEST_F(SceneLights, SkippedPluginsMakeNoRecord) {
  LogCapture log;
  parse(R"(
LightDome dome { }
LightRectangle portal { lightPortal = 1; }
)");
  EXPECT_EQ(load("dome"), -1);
  EXPECT_EQ(load("portal"), -1);
  EXPECT_TRUE(log.has("Skipping unsupported non-simple portal light portal !"));
  EXPECT_EQ(s().lights.count(), 0);
  EXPECT_EQ(s().mainTLAS->tlasInstanceCount(), 0);
  EXPECT_EQ(progress.pendingMeshes.count(), 0);
}

// a and b point at the same checker, so they share a material. The plain colour texture of c needs
// none: it is folded into the light's colour, which is why the green channel reads 0.25.
TEST_F(SceneLights, TexturedRectanglesGetTheSceneMaterial) {
  parse(R"(
TexChecker checker { }
LightRectangle a { use_rect_tex = 1; rect_tex = checker; }
LightRectangle b { use_rect_tex = 1; rect_tex = checker; }
TexAColor plain { texture = AColor(0.5, 0.25, 1, 1); }
LightRectangle c { use_rect_tex = 1; rect_tex = plain; }
)");
  const int32_t a = load("a"), b = load("b"), c = load("c");
  ASSERT_GE(a, 0);
  ASSERT_GE(c, 0);
  EXPECT_NE(light(a).materialId, kNoLightMaterial);
  EXPECT_TRUE(light(a).entry.light.hasTextureMaterial);
  EXPECT_EQ(light(b).materialId, light(a).materialId) << "one texture, one material";
  EXPECT_EQ(light(c).materialId, kNoLightMaterial);
  EXPECT_FALSE(light(c).entry.light.useTexture);
  EXPECT_EQ(light(c).entry.light.color[1], 0.25f);
}

TEST_F(SceneLights, AnimatedLightsGetATargetThatMovesThemAndTheirNode) {
  parse(R"(
LightOmni lamp { transform = interpolate((0, Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0,0,0))),
                                         (1, Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(4,0,0)))); }
LightOmni still { }
)");
  // The lamp's two keys, x = 0 at time 0 and x = 4 at time 1, fall on samples 0 and 1 of this
  // range.
  progress.frames = FrameRange{0, 2, 1.0};
  const int32_t i = load("lamp");
  load("still");
  // Two lights were loaded, but the one that doesn't move gets neither a target nor a track.
  ASSERT_EQ(s().lightTargets.count(), 1);
  ASSERT_EQ(progress.animatedValues.count(), 1);
  EXPECT_EQ(progress.animatedValues[0]->next, static_cast<void*>(s().lightTargets[0]));
  auto* target = dynamic_cast<AnimDstLightTransform*>(s().lightTargets[0]);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->lightIndex, i);
  EXPECT_EQ(target->objectId, -1) << "no shape instance";

  // Lowered first, so that finding it raised below proves that apply did it.
  light(i).dirty = false;
  s().animation.targetMask = 255;
  // Sample 1 holds x = 4. Applying it must move the light's record and its node in the object tree
  // alike.
  target->apply(progress.animatedValues[0]->transforms[1], s().animation);
  EXPECT_EQ(light(i).transform.offs.x, 4.0f);
  EXPECT_TRUE(light(i).dirty);
  EXPECT_EQ(s().objectTree.worldTransform(light(i).entry.uid).offs.x, 4.0f);

  // Without frames nothing is sampled.
  progress.frames = FrameRange{};
  load("lamp");
  EXPECT_EQ(s().lightTargets.count(), 1);
}

TEST_F(SceneLights, LiveLinkLightsAreTrackedInsteadOfGettingNodes) {
  // Hands out the same node for every plug-in, which is enough for the one light here, and lets
  // the test read what the import wrote into it.
  struct FakeLink : LiveLinkState {
    DependencyNode* getDependencyNode(ZUtils::ZethPlugin*) override { return &node; }
    DependencyNode node;
  } link;
  parse("LightSphere ball { }\n");
  progress.fromLiveLink = 1;
  progress.liveLinkRenderer = &link;
  const int32_t i = load("ball");
  ASSERT_GE(i, 0);
  EXPECT_TRUE(light(i).entry.tracked);
  EXPECT_EQ(link.node.kind, 1);
  // The dependency node holds the light's index, standing in for the object tree node that a plain
  // import would make. The shape instance is made as usual.
  EXPECT_EQ(link.node.value, i);
  EXPECT_EQ(s().objectTree.nodeCount(), 0);
  EXPECT_GE(light(i).shapeInstance, 0);
}

TEST_F(SceneLights, ImportsGoUnderTheRootWithTheImportTransform) {
  parse(R"(
LightOmni lamp { transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(1, 0, 0));
                 scene_name = ListString("Lamp", "scene/Hall/Lamp"); }
)");
  progress.rootNode = s().objectTree.getOrCreateGroup("Import");
  progress.name = ZUtils::RefString("Import");
  // Only the offset changes: the light's own (1, 0, 0) moved by (0, 0, 5) must give (1, 0, 5).
  progress.transform.offs = {0, 0, 5};
  const int32_t i = load("lamp");
  ASSERT_GE(i, 0);
  EXPECT_EQ(light(i).transform.offs, (ZUtils::Vector{1, 0, 5}));
  const int32_t node = light(i).entry.uid;
  // The leading "scene" of the light's path gives way to the import's root, so scene/Hall/Lamp
  // ends up as Import/Hall/Lamp and the Hall group is made on the way.
  EXPECT_EQ(s().objectTree.node(node).parent, s().objectTree.findByName("Import/Hall"));
  EXPECT_EQ(s().objectTree.findByName("Import/Hall/Lamp"), node);
}

TEST_F(SceneLights, DeletingALoadedShapeLightTakesItsInstance) {
  parse("LightSphere ball { }\nLightRectangle panel { }\n");
  const int32_t ball = load("ball");
  const int32_t panel = load("panel");
  ASSERT_TRUE(build());
  // Noted before the deletion, because the checks below need the old id to show that both lookups
  // have lost it.
  const int32_t shape = light(ball).shapeInstance;
  IdList deleted;
  s().deleteObjects(light(ball).entry.uid, true, deleted);
  EXPECT_TRUE(light(ball).entry.deleted);
  EXPECT_EQ(s().mainTLAS->findInstance(shape), nullptr);
  EXPECT_TRUE(s().lights.shapeToLight.find(shape).atEnd());
  EXPECT_EQ(s().mainTLAS->tlasInstanceCount(), 1);
  EXPECT_FALSE(light(panel).entry.deleted);
  // The deletion put the ball's index on the free list, and load expects its last entry to be used
  // next.
  EXPECT_EQ(load("ball"), ball) << "the freed index is taken again";
}

// Every segment count from 3 to 256, in rising and in falling order: counts get their own
// sphere until the next would pass the budget of faces; each later count shares the mesh
// of the nearest count made, with one warning.
TEST_F(SceneLights, SphereCountsPastTheFaceBudgetShareTheNearestMesh) {
  std::string text;
  for (int n = 3; n <= 256; ++n)
    text += "LightSphere s" + std::to_string(n) + " { sphere_segments = " + std::to_string(n) + "; }\n";
  parse(text);
  for (bool rising : {true, false}) {
    SCOPED_TRACE(rising ? "rising" : "falling");
    // The second order has to start with an unspent budget. The pending list is emptied too, since
    // its meshes were made for the scene just cleared.
    s().clear(0);
    progress.pendingMeshes.setCount(0);
    LogCapture log;
    std::vector<int> made;
    int64_t faces = 0;
    int shared = -1;  // the first count past the budget, and the mesh it takes
    const BLASWrapper* sharedMesh = nullptr;
    for (int k = 0; k < 254; ++k) {
      const int n = rising ? 3 + k : 256 - k;
      const int32_t meshesBefore = progress.pendingMeshes.count();
      const int32_t i = load(("s" + std::to_string(n)).c_str());
      ASSERT_GE(i, 0) << n;
      const BLASWrapper* mesh = s().mainTLAS->getInstanceMesh(light(i).shapeInstance);
      ASSERT_NE(mesh, nullptr) << n;
      // Worked out here independently of the scene, in 64 bits. A sum that equals the budget still
      // fits.
      const bool fits = faces + 2ll * n * (n - 1) <= LightShapeMeshes::kSphereFaceBudget;
      ASSERT_EQ(progress.pendingMeshes.count(), meshesBefore + int32_t(fits)) << n;
      if (fits) {
        faces += 2ll * n * (n - 1);
        made.push_back(n);
        ASSERT_EQ(mesh, progress.pendingMeshes[progress.pendingMeshes.count() - 1]) << n;
        continue;
      }
      // Counts are met in order, so the nearest made is the last one.
      const int nearest = made.back();
      EXPECT_EQ(mesh, s().lightShapes.spheres.find(nearest).value()) << n;
      // Only the first count past the budget is kept, for the repeat load after the loop.
      if (shared < 0) shared = n, sharedMesh = mesh;
      EXPECT_EQ(1, log.count("Warning: sphere lights of " + std::to_string(n) +
                             " segments share the mesh of " + std::to_string(nearest) + " segments"))
          << n;
    }
    EXPECT_GT(made.size(), 5u);
    EXPECT_LT(made.size(), 254u);
    EXPECT_EQ(progress.pendingMeshes.count(), int32_t(made.size()));
    EXPECT_EQ(s().lightShapes.sphereFaces, faces);
    // The 254 counts from 3 to 256 either made a mesh or gave one warning, so the two numbers add
    // up to 254.
    EXPECT_EQ(log.count("budget of 1000000 faces is spent"), 254 - int(made.size()));
    // A second light of a shared count takes the same mesh without another warning.
    ASSERT_GT(shared, 0);
    // The repeated count still finds the mesh it was given before, even if other spheres were made
    // after it.
    const int32_t again = load(("s" + std::to_string(shared)).c_str());
    EXPECT_EQ(progress.pendingMeshes.count(), int32_t(made.size()));
    EXPECT_EQ(s().mainTLAS->getInstanceMesh(light(again).shapeInstance), sharedMesh);
    EXPECT_EQ(log.count("budget of 1000000 faces is spent"), 254 - int(made.size()));
  }
}

TEST_F(SceneLights, ClearingForgetsTheUnitMeshes) {
  parse("LightSphere ball { }\nLightRectangle panel { }\n");
  load("ball");
  load("panel");
  ASSERT_EQ(progress.pendingMeshes.count(), 2);
  s().clear(0);
  EXPECT_EQ(s().lights.count(), 0);
  EXPECT_EQ(s().lightShapes.rectangle, nullptr);
  EXPECT_TRUE(s().lightShapes.spheres.empty());
  EXPECT_EQ(s().lightShapes.sphereFaces, 0);
  // The next load makes them again, in the new structure.
  SceneLoadProgress next;
  ASSERT_TRUE(s().loadLight(-1, parsed["panel"], next, nullptr, nullptr));
  ASSERT_EQ(next.pendingMeshes.count(), 1);
  // Indices start again at 0 after a clear, so the reloaded panel is light 0.
  EXPECT_EQ(s().mainTLAS->getInstanceMesh(light(0).shapeInstance), next.pendingMeshes[0]);
}

TEST_F(SceneLights, IESLightsShareTheSceneProfiles) {
  // The cache is local to the test while the scene belongs to the fixture and outlives it. The
  // scene therefore has to release its profiles and drop the pointer before the test ends.
  PhotometricFileManager profiles(&rig.threads, nullptr);
  s().iesCache = &profiles;
  const std::string dir = PROSKET_IES_DATA_DIR;
  parse("LightIES a { ies_file = \"" + dir + "/downlight_type_c.ies\"; }\n" + "LightIES b { ies_file = \"" +
        dir + "/downlight_type_c.ies\"; }\n");
  const int32_t a = load("a"), b = load("b");
  ASSERT_GE(b, 0);
  // Both lights name the same file, so it is read once and its profile is counted twice.
  EXPECT_EQ(profiles.filesRead(), 1);
  EXPECT_TRUE(profiles.isLoaded(light(a).iesProfile));
  EXPECT_EQ(light(b).iesProfile.index(), light(a).iesProfile.index());
  EXPECT_EQ(profiles.entry(light(a).iesProfile.index())->refCount, 2);

  // An edit naming another file takes that file's profile and lets the old one go.
  LightEntry edited;
  initLightEntry(edited);
  edited.light.type = kLightIES;
  edited.light.iesFile = ZUtils::RefString("missing.ies");
  s().changeLight(b, edited);
  // The attempt on the missing file counts as a read, though no profile comes of it. Light b has
  // still given up the shared profile, taking its count from 2 to 1.
  EXPECT_EQ(profiles.filesRead(), 2);
  EXPECT_FALSE(profiles.isLoaded(light(b).iesProfile));
  EXPECT_EQ(profiles.entry(light(a).iesProfile.index())->refCount, 1);
  s().clear(0);
  s().iesCache = nullptr;
  EXPECT_EQ(profiles.liveCount(), 0) << "clearing the scene released every profile";
}

TEST_F(SceneLights, TheEnvironmentFillsTheScene) {
  parse(R"(
LightOmni lamp { }
SunLight sun { }
TexSky sky { sun = sun; }
SettingsEnvironment env { use_gi = 1; gi_tex = sky; global_light_level = Color(2, 1, -1); }
)");
  ZE::Table<ZUtils::ZethPlugin*> all;
  // The lights are loaded before the environment, so that it can find the sun already there. The
  // sun is later checked by name, so the order of this list doesn't matter.
  parsed.map.getInstances(all, EXT_LIGHT);
  for (ZUtils::ZethPlugin* p : all) s().loadLight(-1, p, progress, nullptr, nullptr);
  const int32_t lights = s().lights.count();
  // Lowered after the light loads, which raise it too, so the check at the end speaks for
  // loadEnvironment alone.
  s().lightsChanged = false;
  s().loadEnvironment(parsed.map, progress, {0, 0, 1}, false);
  EXPECT_EQ(s().environment.mode, 2);
  ASSERT_GE(s().environment.sunLightIndex, 0);
  EXPECT_STREQ(light(s().environment.sunLightIndex).name.text(), "sun") << "the loaded sun";
  EXPECT_EQ(s().lights.count(), lights);
  // The scale is the largest channel, 2, and the colour is each channel divided by it: 2/2, 1/2
  // and 0/2. The negative blue has been raised to 0 first.
  const float multipliers[4] = {2, 1, 0.5f, 0};  // (2, 1, 0) over its largest
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s().lightMultipliers[k], multipliers[k]) << k;
  EXPECT_TRUE(s().lightsChanged);

  // A sky without a sun makes one: disabled, with a node named by its index.
  s().clear(0);
  EXPECT_EQ(s().lightMultipliers[0], 1.0f);
  EXPECT_EQ(s().environment.mode, 0);
  parse(R"(
TexSky sky { }
SettingsEnvironment env { use_gi = 1; gi_tex = sky; }
)");
  // No light was loaded after the clear, so the sun made for the sky takes index 0 and its node
  // the id -100.
  s().loadEnvironment(parsed.map, progress, {0, 0, 1}, false);
  const int32_t sun = s().environment.sunLightIndex;
  ASSERT_EQ(sun, 0);
  EXPECT_EQ(light(sun).entry.light.type, kLightSun);
  EXPECT_FALSE(light(sun).entry.enabled);
  EXPECT_EQ(s().objectTree.findObjectNode(-100 - sun), light(sun).entry.uid);
}

}  // namespace
}  // namespace zedx
