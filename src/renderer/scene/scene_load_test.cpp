/*
 * Drives Scene::loadScene through GoogleTest on a SceneRig, either without an importer or with the
 * BuiltinImporter, which records its calls in order. The load helper gathers the error, node and
 * bounds of one call, and LogLines and Progress capture what the load reports on the way. The
 * tests then read the scene's own tables to check what was added, kept or cleared. Many run
 * several loads on one rig, so their expected counts depend on the loads before them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "renderer/materials/material_manager.h"
#include "renderer/scene/import_services.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "renderer/scene/testing/scene_rig.h"

namespace zedx {
namespace {

using testing::BuiltinImporter;
using testing::SceneRig;

// Collects the log while it lives.
class LogLines {
 public:
  // Swaps itself in as the global log handler and passes its own address as the user pointer, so
  // the object must stay where it is while installed. Nested collectors have to end in reverse
  // order, since each puts back the handler it found.
  LogLines() : saved_(globalLogHandler()) {
    globalLogHandler() = {[](void* user, const char* text, int, int) {
                            auto* self = static_cast<LogLines*>(user);
                            // Lines may arrive from other threads during a load, so writing and
                            // reading both take the lock.
                            std::lock_guard guard(self->mutex_);
                            self->lines_.push_back(text);
                          },
                          this};
  }
  ~LogLines() { globalLogHandler() = saved_; }
  bool has(const std::string& part) const {
    std::lock_guard guard(mutex_);
    for (const std::string& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // Counts lines, not occurrences: a line that contains the part twice adds one.
  int count(const std::string& part) const {
    std::lock_guard guard(mutex_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  LogHandler saved_;
  // Mutable so that the const queries can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Progress {
  std::vector<std::string> texts;
  // loadScene reports its stages by text alone, so the step must be 0 of 1 on every call.
  static void report(void* user, const char* text, int step, int steps) {
    EXPECT_EQ(step, 0);
    EXPECT_EQ(steps, 1);
    static_cast<Progress*>(user)->texts.push_back(text);
  }
};

struct Loaded {
  ZUtils::ErrorCode error;
  // A value loadScene does not produce itself: it writes -1 before anything else, so a -1 seen in
  // a test really came from the load.
  int32_t node = -2;
  float bounds[6] = {};
};

// The defaults are a full load without compaction, progress or live link. The callback is passed
// only together with a Progress object, because report dereferences its user pointer.
Loaded load(Scene& scene, const char* path, uint32_t mask = kImportAll, bool compact = false,
            Progress* progress = nullptr, bool live = false) {
  Loaded out;
  out.error = scene.loadScene(path, mask, compact, progress ? &Progress::report : nullptr, progress, &out.node,
                              out.bounds, live);
  return out;
}

// Copies the characters while the object returned by getText still exists.
std::string text(const ZUtils::ErrorCode& error) { return ZUtils::ErrorCode::getText(error).c_str(); }

// Gives an empty string for a node without a name, so callers can compare the result without a
// null check.
const char* nodeName(Scene& scene, int32_t node) {
  const int32_t index = scene.objectTree.nodes[node].nameIndex;
  const char* name = index >= 0 ? scene.objectTree.names[index].c_str() : nullptr;
  return name ? name : "";
}

// Returns the first match in index order, or -1.
int nodeNamed(Scene& scene, const char* name) {
  const ObjectTree& tree = scene.objectTree;
  for (int32_t i = 0; i < tree.nodes.count(); ++i)
    if (std::string(nodeName(scene, i)) == name) return i;
  return -1;
}

// Without a source the import is skipped, and with it the timing line, but the preparation still
// runs in full. That is why the memory lines and the three progress texts are expected.
TEST(SceneLoad, NullPathGivesAnEmptyValidScene) {
  SceneRig rig;
  LogLines log;
  Progress progress;
  const Loaded r = load(rig.scene(), nullptr, kImportAll, false, &progress);
  ASSERT_TRUE(r.error.ok()) << text(r.error);
  EXPECT_EQ(r.node, -1);
  EXPECT_EQ(rig.scene().brokenState, 0);
  EXPECT_FALSE(log.has("Loading scene took"));
  // "BLAS mem" is not contained in "BLAS tmp mem" or "TLAS mem", so a count of 1 is exact for each
  // label.
  for (const char* line : {"BLAS tmp mem   | ", "Geometry mem   | ", "Instance mem   | ", "BLAS mem       | ",
                           "TLAS mem       | ", "Total geom mem | ", "Total gizmo mem| ", "Texture mem    | "})
    EXPECT_EQ(log.count(line), 1) << line;
  EXPECT_TRUE(log.has(std::string(104, '-')));
  EXPECT_EQ(progress.texts, (std::vector<std::string>{"Preparing lights ...", "Preparing geometry ...",
                                                      "Preparing top-level acceleration structure ..."}));
  EXPECT_EQ(rig.scene().perDevice[0].loadedMeshCount, 0);
}

// Covers both routes to the importer, parseScene for the scene file and getLoadedZEMesh for the
// proxy.
TEST(SceneLoad, ASourceThatNeedsAnImporterFailsWithoutOne) {
  SceneRig rig;
  for (const char* path : {"/scenes/primitives.zescene", "/scenes/box.zemesh"}) {
    const Loaded r = load(rig.scene(), path);
    ASSERT_TRUE(r.error.failed()) << path;
    EXPECT_NE(text(r.error).find("No scene importer"), std::string::npos) << text(r.error);
    // Both are full loads, which clear the scene before the importer is asked, so the failure
    // marks it broken.
    EXPECT_EQ(rig.scene().brokenState, 1) << path;
  }
  // The entry was inserted before parsing and taken out again when parsing failed.
  EXPECT_FALSE(rig.scene().loadedAssets.contains("/scenes/primitives.zescene"));
  // The live link without an importer fails the same way.
  EXPECT_NE(text(load(rig.scene(), nullptr, kImportAll, false, nullptr, true).error).find("No scene importer"),
            std::string::npos);
}

TEST(SceneLoad, PrimitivesLoadWithTheirObjectsBoundsAndMaterials) {
  BuiltinImporter importer;
  SceneRig rig(&importer);
  Scene& scene = rig.scene();
  const Loaded r = load(scene, "/scenes/primitives.zescene", kImportAll, true);
  ASSERT_TRUE(r.error.ok()) << text(r.error);
  EXPECT_EQ(r.node, 0);  // the import's group
  EXPECT_EQ(scene.brokenState, 0);
  const auto objects = testing::builtinObjects("primitives");
  EXPECT_EQ(scene.mainTLAS->instanceCount(), int(objects.size()));
  for (const auto& object : objects) {
    const int node = nodeNamed(scene, object.name);
    ASSERT_GE(node, 0) << object.name;
    // The node's objectId is the instance index within the main TLAS.
    const int32_t instance = scene.objectTree.nodes[node].objectId;
    ASSERT_GE(instance, 0);
    // Keeps the low 27 bits, the material reference. Its top three bits, 0x7000000, tell the kind
    // and the lower 24, 0xffffff, the slot, so a reference ending in 000005 names slot 5.
    const uint32_t ref = scene.mainTLAS->findInstance(instance)->flagWord & 0x7ffffffu;
    ASSERT_EQ(ref & 0x7000000u, kMaterialRefBRDF);
    const HLSLBRDFData& brdf = scene.materials->brdf(int32_t(ref & 0xffffffu));
    EXPECT_EQ(brdf.diffuseColor.color.x, object.color.r) << object.name;
  }
  // Index 0 is min x and index 5 is max z.
  EXPECT_FLOAT_EQ(r.bounds[0], -10);
  EXPECT_FLOAT_EQ(r.bounds[5], 1.2f);
  EXPECT_FLOAT_EQ(scene.sceneBounds.max.z, 1.2f);
  // Each object of this scene has a mesh of its own, so the two counts agree.
  EXPECT_EQ(scene.perDevice[0].loadedMeshCount, int(objects.size()));
  EXPECT_TRUE(scene.stats.compact);
  EXPECT_STREQ(scene.stats.scenePath.c_str(), "/scenes/primitives.zescene");
  EXPECT_TRUE(scene.loadedAssets.contains("/scenes/primitives.zescene"));
  EXPECT_EQ(scene.view.params.changed, 1);
}

TEST(SceneLoad, ExtensionsChooseTheSourceWithoutRegardToCase) {
  BuiltinImporter importer;
  SceneRig rig(&importer);
  LogLines log;
  struct Case {
    const char* path;
    const char* call;  // the importer call it makes, null for none
    bool ok;
  };
  // Mixed case reaches the same importer calls as lower case; an unknown extension and a missing
  // one both fail before any call.
  for (const Case& c : {Case{"/p/cube.ZEMESH", "getLoadedZEMesh cube", true},
                        Case{"/p/cube.Abc", "getLoadedZEMesh cube", true},
                        Case{"/p/walk.ZeScene", "parseScene walk", true}, Case{"/p/model.obj", nullptr, false},
                        Case{"/p/noextension", nullptr, false}}) {
    // The importer is shared by all cases, so the calls of the previous one have to go first.
    importer.calls.clear();
    const Loaded r = load(rig.scene(), c.path);
    EXPECT_EQ(r.error.ok(), c.ok) << c.path << ": " << text(r.error);
    if (c.call) {
      ASSERT_EQ(importer.calls.size(), 1u) << c.path;
      EXPECT_EQ(importer.calls[0], c.call);
    } else {
      EXPECT_TRUE(importer.calls.empty()) << c.path;
      EXPECT_NE(text(r.error).find("Unsupported scene format !"), std::string::npos);
      EXPECT_EQ(ZUtils::ErrorCode::codeAt(r.error, 0), -1);
      EXPECT_EQ(rig.scene().brokenState, 1);
    }
  }
  // The time is logged before the error is looked at, so the two failing loads count as well: five
  // loads, two errors.
  EXPECT_EQ(log.count("Loading scene took"), 5);
  EXPECT_EQ(log.count("Error loading scene: "), 2);
}

TEST(SceneLoad, AProxyGivesOneGreyObjectNamedAfterTheFileAndOneDirectLight) {
  BuiltinImporter importer;
  SceneRig rig(&importer);
  Scene& scene = rig.scene();
  const Loaded r = load(scene, "/proxies/statue.zemesh");
  ASSERT_TRUE(r.error.ok()) << text(r.error);
  ASSERT_GE(r.node, 0);
  EXPECT_STREQ(nodeName(scene, r.node), "statue");
  const int32_t instance = scene.objectTree.nodes[r.node].objectId;
  ASSERT_GE(instance, 0);
  const uint32_t ref = scene.mainTLAS->findInstance(instance)->flagWord & 0x7ffffffu;
  // The scene keeps the plain slot and the instance its complement in encoded form, hence the same
  // ~ as in loadProxy.
  EXPECT_EQ(ref, encodeMaterialRef(~scene.proxyBRDF));
  EXPECT_FLOAT_EQ(scene.materials->brdf(scene.proxyBRDF).diffuseColor.color.y, 0.5f);
  ASSERT_EQ(scene.lights.liveCount(), 1);
  EXPECT_EQ(scene.lights[0]->entry.light.type, 2);
  EXPECT_FLOAT_EQ(scene.lights[0]->transform.m.v[2].y, 1.0f);
  // Index 3 is max x, the first value after the three minimums.
  EXPECT_FLOAT_EQ(r.bounds[3], 0.5f);
  EXPECT_FLOAT_EQ(importer.lastProxy->bounds.max.x, 0.5f);

  // A proxy without a mesh gives no object; one that cannot be opened still adds the light.
  const Loaded empty = load(scene, "/proxies/empty.zemesh");
  ASSERT_TRUE(empty.error.ok());
  EXPECT_EQ(empty.node, -1);
  // The statue's instance went when this full load cleared the scene.
  EXPECT_EQ(scene.mainTLAS->instanceCount(), 0);
  const Loaded missing = load(scene, "/proxies/missing.abc");
  ASSERT_TRUE(missing.error.failed());
  EXPECT_NE(text(missing.error).find("Cannot open proxy file"), std::string::npos);
  // Each of the three full loads drops the previous light and adds its own, so the count stays at
  // 1 and does not reach 3.
  EXPECT_EQ(scene.lights.liveCount(), 1);
  EXPECT_EQ(scene.brokenState, 1);
}

TEST(SceneLoad, CameraOnlyLoadSkipsEverythingButTheCamera) {
  BuiltinImporter importer;
  SceneRig rig(&importer);
  Scene& scene = rig.scene();
  ASSERT_TRUE(load(scene, "/s/walk.zescene").error.ok());
  const BoundingBox bounds = scene.sceneBounds;
  const int instances = scene.mainTLAS->instanceCount();
  // Moved away from the file's position, so that the 0 expected below shows the load wrote it.
  scene.view.params.position = {9, 9, 9};
  // A camera track goes; other tracks stay.
  auto* other = new AnimatedTransformTrack(2);
  auto* camera = new AnimatedTransformTrack(2);
  camera->target = &scene.renderViewTarget;
  // The camera track goes in first, so removing it has to shift the other one down to index 0.
  scene.animTracks.tracks.append(camera);
  scene.animTracks.tracks.append(other);
  LogLines log;
  const Loaded r = load(scene, "/s/walk.zescene", kImportCamera);
  ASSERT_TRUE(r.error.ok()) << text(r.error);
  EXPECT_FLOAT_EQ(scene.view.params.position.x, 0);
  EXPECT_EQ(scene.mainTLAS->instanceCount(), instances);
  EXPECT_EQ(scene.sceneBounds.max.z, bounds.max.z);
  // A camera-only load returns without the preparation step, which is what logs the memory lines.
  EXPECT_FALSE(log.has("Geometry mem"));
  ASSERT_EQ(scene.animTracks.tracks.count(), 1);
  EXPECT_EQ(scene.animTracks.tracks[0], other);
  // Of a proxy it is no proxy load.
  const Loaded proxy = load(scene, "/s/cube.zemesh", kImportCamera);
  // The proxy branch excludes the camera-only mask, so the path falls through to the unsupported
  // format error.
  EXPECT_NE(text(proxy.error).find("Unsupported scene format !"), std::string::npos);
  EXPECT_EQ(scene.brokenState, 0);  // an append clears nothing
}

TEST(SceneLoad, AppendsReuseTheirAssetAndAFailedNewAppendLeavesNone) {
  BuiltinImporter importer;
  SceneRig rig(&importer);
  Scene& scene = rig.scene();
  ASSERT_TRUE(load(scene, "/s/walk.zescene").error.ok());
  // Leaves out part of kImportAll, so nothing is cleared, yet the new geometry is still built.
  const uint32_t append = kImportGeometry | kImportMaterials | kImportLights;
  ASSERT_TRUE(load(scene, "/s/primitives.zescene", append).error.ok());
  auto first = scene.loadedAssets.find("/s/primitives.zescene");
  ASSERT_FALSE(first.atEnd());
  const std::shared_ptr<LoadedAsset> asset = first.value();
  // The first scene took id 0, so this one gets 1. Appending it again finds the entry by path and
  // takes no new id, which leaves the counter at 2.
  EXPECT_EQ(asset->id, 1);
  ASSERT_TRUE(load(scene, "/s/primitives.zescene", append).error.ok());
  EXPECT_EQ(scene.loadedAssets.find("/s/primitives.zescene").value(), asset);
  EXPECT_EQ(scene.assetCounter, 2);
  const int meshes = scene.perDevice[0].loadedMeshCount;
  // 4 meshes from the first scene and 6 from each of the two appends make 16: the asset is reused,
  // but its meshes are added again.
  EXPECT_EQ(meshes, 4 + 6 + 6);

  // A failing append of a file already loaded keeps its asset and its use counts.
  importer.failAfterConvert = "bad node";
  const Loaded again = load(scene, "/s/primitives.zescene", append);
  ASSERT_TRUE(again.error.failed());
  EXPECT_NE(text(again.error).find("bad node"), std::string::npos);
  // The failing load did not create this entry, so it must not erase it; objects from the earlier
  // appends still belong to it.
  EXPECT_TRUE(scene.loadedAssets.contains("/s/primitives.zescene"));
  // Of a new file it leaves no entry; the scene is not marked broken.
  const Loaded fresh = load(scene, "/s/bench.zescene", append);
  ASSERT_TRUE(fresh.error.failed());
  EXPECT_FALSE(scene.loadedAssets.contains("/s/bench.zescene"));
  EXPECT_EQ(scene.brokenState, 0);
  // Both failures return before the count is raised.
  EXPECT_EQ(scene.perDevice[0].loadedMeshCount, meshes);
}

TEST(SceneLoad, WithoutCompactionNoCompactionRuns) {
  BuiltinImporter importer;
  SceneRig rig(&importer);
  LogLines log;
  ASSERT_TRUE(load(rig.scene(), "/s/primitives.zescene", kImportAll, false).error.ok());
  EXPECT_FALSE(log.has("Compacting BLAS buffers"));
  EXPECT_FALSE(rig.scene().stats.compact);
  // The stopwatch also runs when the compaction block is skipped, so the figure is close to zero
  // but need not be exactly zero.
  EXPECT_LT(rig.scene().stats.compactSeconds, 0.01f);
  EXPECT_TRUE(log.has("TLAS building took"));
}

TEST(SceneLoad, TheLiveLinkSceneIsConvertedAndReleased) {
  BuiltinImporter importer;
  SceneRig rig(&importer);
  const Loaded r = load(rig.scene(), nullptr, kImportAll, false, nullptr, true);
  ASSERT_TRUE(r.error.ok()) << text(r.error);
  // The release has to come after the conversion, and no file parsing may take place.
  EXPECT_EQ(importer.calls, (std::vector<std::string>{"createPlugins", "releasePendingNodes"}));
  ASSERT_TRUE(rig.scene().loadedAsset);
  // The first asset of a new scene, so the counter starts it at 0.
  EXPECT_EQ(rig.scene().loadedAsset->id, 0);
  EXPECT_EQ(r.node, 0);
  EXPECT_EQ(rig.scene().mainTLAS->instanceCount(), 6);
}

// After a failed full load the next load is healthy.
TEST(SceneLoad, AFailedFullLoadIsFollowedByAHealthyOne) {
  BuiltinImporter importer;
  SceneRig rig(&importer);
  Scene& scene = rig.scene();
  ASSERT_TRUE(load(scene, "/s/primitives.zescene").error.ok());
  ASSERT_TRUE(load(scene, "/s/nothing.zescene").error.failed());
  EXPECT_EQ(scene.brokenState, 1);
  // The six primitives were cleared before the importer failed.
  EXPECT_EQ(scene.mainTLAS->instanceCount(), 0);
  const Loaded r = load(scene, "/s/walk.zescene");
  ASSERT_TRUE(r.error.ok()) << text(r.error);
  EXPECT_EQ(scene.brokenState, 0);
  EXPECT_EQ(scene.mainTLAS->instanceCount(), 4);
  // The clear also restarts the mesh count: 4 from this load, not 6 + 4 = 10.
  EXPECT_EQ(scene.perDevice[0].loadedMeshCount, 4);
}

}  // namespace
}  // namespace zedx

namespace zedx {
namespace {

// Run with a small video-memory budget (the budget test below): the bench scene's
// structures do not fit.
TEST(SceneLoadBudget, AFailedBuildMarksTheSceneBrokenAndTheNextLoadIsHealthy) {
  // Only the presence of the variable is checked, not its value.
  if (!std::getenv("PROSKET_SMALL_BUDGET")) GTEST_SKIP() << "runs under a small video-memory budget";
  BuiltinImporter importer;
  SceneRig rig(&importer);
  Scene& scene = rig.scene();
  const Loaded r = load(scene, "/s/bench.zescene", kImportAll, true);
  ASSERT_TRUE(r.error.failed());
  const std::string message = text(r.error);
  // Either step may be the first to run out of memory, and both report code 2.
  EXPECT_TRUE(message.find("Failed to build geometry structures") != std::string::npos ||
              message.find("Failed to compact geometry structures (BLAS)") != std::string::npos)
      << message;
  EXPECT_EQ(ZUtils::ErrorCode::codeAt(r.error, 0), 2);
  EXPECT_EQ(scene.brokenState, 1);
  // Meshes are counted after build and compaction, so none are counted here.
  EXPECT_EQ(scene.perDevice[0].loadedMeshCount, 0);
  // A null path clears the scene and adds no geometry from a file, so it can succeed under the
  // same budget and show that the broken state is gone.
  const Loaded next = load(scene, nullptr);
  ASSERT_TRUE(next.error.ok()) << text(next.error);
  EXPECT_EQ(scene.brokenState, 0);
}

}  // namespace
}  // namespace zedx
