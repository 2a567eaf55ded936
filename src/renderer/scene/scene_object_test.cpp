// The scene object itself: its managers, clear, the asset folders, the viewport, the
// memory report and the plug-in host link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/plugin_manager_impl.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/materials/material_manager.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/scene/import_services.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/testing/scene_rig.h"
#include "zeth/distributed_renderer.h"
#include "zeth/plugin_renderer.h"
#include "zeth/scene.h"

namespace zedx {
namespace {

namespace fs = std::filesystem;
using testing::SceneRig;

// The log capture is declared before the rig, so messages written while the scene is being
// constructed are counted too. The expectations pin the state a fresh scene starts from; the clear
// test below checks that some of the same values come back.
TEST(SceneObject, ConstructionBuildsEveryManager) {
  testing::CapturedLog log;
  SceneRig rig;
  Scene& s = rig.scene();
  EXPECT_NE(s.pluginManager, nullptr);
  EXPECT_NE(s.shadingGraphs, nullptr);
  EXPECT_GT(s.shadingGraphs->nodeTypeCount(), 0);
  EXPECT_EQ(s.shadingGraphs->deviceCount(), rig.deviceCount());
  EXPECT_NE(s.materials, nullptr);
  EXPECT_EQ(s.materials->deviceCount(), rig.deviceCount());
  EXPECT_EQ(s.mainTLAS->materials(), s.materials) << "the main structure reads the scene's materials";
  EXPECT_NE(s.gizmos, nullptr);
  EXPECT_NE(s.asyncTasks, nullptr);
  ASSERT_NE(s.pickBuffers, nullptr);
  // The pick record holds one id per pixel, so the rig's 640 x 480 viewport gives 307200 entries.
  EXPECT_EQ(s.pickBuffers->ids.count(), 640 * 480);
  EXPECT_EQ(s.perDevice.count(), rig.deviceCount());
  EXPECT_EQ(s.perDevicePointers.count(), rig.deviceCount());
  for (int d = 0; d < rig.deviceCount(); ++d) EXPECT_GT(s.perDevice[d].timestampFreq, 0u);
  EXPECT_EQ(s.view.params.width, 640);
  // The starting axes are the usual ones turned a quarter about X: the view's Y axis lies along +Z
  // and its Z axis along -Y.
  EXPECT_EQ(s.view.params.axisY.z, 1.0f);
  EXPECT_EQ(s.view.params.axisZ.y, -1.0f);
  EXPECT_EQ(s.view.filmGate, 36.0f);
  // A minimum of 1e20 marks bounds that hold nothing yet, because the first real point is smaller
  // and replaces it.
  EXPECT_EQ(s.sceneBounds.min.x, 1e20f);
  EXPECT_EQ(s.animTracks.framesPerSecond, 24.0);
  EXPECT_EQ(s.instanceSelection.lastId, -1);
  // Both selections point back at the scene that holds them, so they depend on that Scene object
  // staying at its address.
  EXPECT_EQ(s.instanceSelection.owner, &s);
  EXPECT_EQ(s.objectTree.selection.owner, &s);
  EXPECT_EQ(s.brokenState, 0);
  for (float m : s.lightMultipliers) EXPECT_EQ(m, 1.0f);
  EXPECT_EQ(log.count("Error: Failed to load Zeth plugins from "), 1) << "no plugins folder beside the tests";
}

// The number given to clear ends up in brokenState. While it is nonzero, rebuildShaderTables
// returns early and dispatchRaysSplit stops before tracing, yet the managers must still accept new
// work, which the second half of the test checks.
TEST(SceneObject, ClearWithTwoThenZeroLeavesUsableManagers) {
  testing::CapturedLog log;
  SceneRig rig;
  ASSERT_TRUE(rig.buildSmallScene());
  Scene& s = rig.scene();
  // allocateBRDF takes the slot by reference and writes the new index into it, so the variable is
  // set to kUnassigned before each call.
  int32_t brdf = MaterialManager::kUnassigned;
  s.materials->allocateBRDF(brdf);
  // The material side now refers to a graph owned by another manager, so clear has to empty two
  // managers that are linked to each other.
  s.materials->brdfSide(brdf)->graph = s.shadingGraphs->createGraph();
  // The multiplier and the bounds are moved off their starting values, otherwise the checks for
  // 1.0 and 1e20 after the clear would pass even if nothing had been reset.
  s.lightMultipliers[2] = 4;
  s.sceneBounds.min = {0, 0, 0};
  s.clear(2);
  EXPECT_EQ(s.brokenState, 2);
  EXPECT_EQ(log.count("Scene cleared."), 1);
  EXPECT_EQ(s.objectTree.nodeCount(), 0);
  EXPECT_EQ(s.lights.count(), 0);
  EXPECT_EQ(s.lights.liveCount(), 0);
  EXPECT_EQ(s.mainTLAS->instanceCount(), 0);
  EXPECT_EQ(s.mainTLAS->meshCount(), 0);
  EXPECT_EQ(s.materials->brdfCount(), 0);
  EXPECT_EQ(s.shadingGraphs->graphCount(), 0);
  EXPECT_EQ(s.loadedAssets.size(), 0u);
  EXPECT_EQ(s.loadedAsset, nullptr);
  EXPECT_EQ(s.lightMultipliers[2], 1.0f);
  EXPECT_EQ(s.sceneBounds.min.x, 1e20f);
  // Usable: a new slot and a new small scene.
  brdf = MaterialManager::kUnassigned;
  s.materials->allocateBRDF(brdf);
  // Index 0 shows that slot numbering starts again after a clear instead of continuing behind the
  // slot allocated earlier.
  EXPECT_EQ(brdf, 0);
  s.clear(0);
  EXPECT_EQ(s.brokenState, 0);
  // The small scene is built a second time in the same Scene, and the lookup by path must find the
  // node of the new build, not a leftover of the first one.
  ASSERT_TRUE(rig.buildSmallScene());
  EXPECT_EQ(s.objectTree.findByName("world/boxes/box1"), rig.small.box1Node);
}

// There is no expectation in the body. The result comes from the teardown at the end of each
// round, which must run without touching released memory.
TEST(SceneObject, TheMaterialManagerGoesBeforeTheGraphsItHolds) {
  // Under the address checks a wrong order reads a freed graph manager.
  for (bool cleared : {false, true}) {
    // The rig lives inside the loop, so the scene is destroyed once with its materials still
    // filled and once after clear(0) has already emptied them.
    SceneRig rig;
    Scene& s = rig.scene();
    for (int i = 0; i < 3; ++i) {
      int32_t brdf = MaterialManager::kUnassigned;
      s.materials->allocateBRDF(brdf);
      // Each of the three materials holds a graph in both of its places, so six references are
      // outstanding when the managers are torn down.
      s.materials->brdfSide(brdf)->graph = s.shadingGraphs->createGraph();
      s.materials->brdfSide(brdf)->bumpGraph = s.shadingGraphs->createGraph();
    }
    if (cleared) s.clear(0);
  }
}

// First the list made from an empty scene path is checked, then a real folder tree shows which
// candidate wins for each kind of name.
TEST(SceneObject, AssetSearchFoldersInOrder) {
  SceneRig rig;
  Scene& s = rig.scene();
  // With no scene path there is no folder to join onto, so the five search folders stay bare
  // relative names.
  s.setAssetSearchFolders("");
  std::vector<std::string> names;
  for (const auto& f : s.assetFolders.searchFolders) names.push_back(f.c_str());
  EXPECT_EQ(names, (std::vector<std::string>{"assets", "maps", "proxy", "textures", "zeth_proxy"}));
  // An unset scene folder may be a null string or an empty one; both are accepted here.
  EXPECT_TRUE(!s.assetFolders.sceneFolder.c_str() || !*s.assetFolders.sceneFolder.c_str());

  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's files.
  const fs::path root = fs::temp_directory_path() / ("prosket_scene_folders_" + std::to_string(::getpid()));
  fs::remove_all(root);
  // The empty entry stands for the root itself. No "proxy" folder is created, yet five search
  // folders are expected below, so a folder is listed whether or not it exists on disk.
  for (const char* sub : {"", "assets", "maps", "textures", "zeth_proxy", "sub"}) fs::create_directories(root / sub);
  // The stream is a temporary, so the file is written and closed before the next statement runs.
  auto touch = [&](const fs::path& p) { std::ofstream(p) << "x"; };
  touch(root / "beside.png");
  touch(root / "sub" / "nested.png");
  // The same file name is put into two search folders here, and again for first.png, so that the
  // order of the list decides which one is found.
  touch(root / "maps" / "both.png");
  touch(root / "textures" / "both.png");
  touch(root / "zeth_proxy" / "deep.zemesh");
  touch(root / "assets" / "first.png");
  touch(root / "maps" / "first.png");
  const std::string scenePath = (root / "scene.zescene").string();
  s.setAssetSearchFolders(scenePath.c_str());
  EXPECT_EQ(std::string(s.assetFolders.sceneFolder.c_str()), root.string());
  ASSERT_EQ(s.assetFolders.searchFolders.count(), 5);
  // Index 4 is the last of the five, so the order matches the bare names above, now joined onto
  // the scene's folder.
  EXPECT_EQ(std::string(s.assetFolders.searchFolders[4].c_str()), (root / "zeth_proxy").string());
  auto resolve = [&](const char* name) {
    // The result can hold a null pointer, which std::string must not be built from, so null is
    // turned into an empty string.
    ZUtils::RefString found = ZUtils::AssetSearchPaths::resolvePath(s.assetFolders, name);
    return std::string(found.c_str() ? found.c_str() : "");
  };
  const std::string absolute = (root / "sub" / "nested.png").string();
  EXPECT_EQ(resolve(absolute.c_str()), absolute) << "an absolute name unchanged";
  EXPECT_EQ(resolve("sub/nested.png"), absolute) << "joined onto the scene folder";
  EXPECT_EQ(resolve("C:/elsewhere/beside.png"), (root / "beside.png").string()) << "its file name beside the scene";
  // "maps" is second in the list and "textures" fourth, so the copy in "maps" wins. In the same
  // way "assets", the first entry, beats "maps" for first.png on the next line.
  EXPECT_EQ(resolve("other/both.png"), (root / "maps" / "both.png").string()) << "search folders in order";
  EXPECT_EQ(resolve("first.png"), (root / "assets" / "first.png").string());
  EXPECT_EQ(resolve("deep.zemesh"), (root / "zeth_proxy" / "deep.zemesh").string());
  EXPECT_EQ(resolve("nowhere.png"), "nowhere.png") << "a name found nowhere stays as it is";
  // A new scene forgets the answers of the old one.
  s.setAssetSearchFolders("");
  // The cache has to be emptied with the folder change, since an answer kept from the old scene
  // would point into a folder that is no longer searched.
  EXPECT_EQ(s.assetFolders.cache.size(), 0u);
  fs::remove_all(root);
}

// The height comes first in setViewportSize: 20 rows by 30 columns. The gizmo ids and the pick ids
// must both be resized to 20 * 30 = 600 entries, or a pixel index would not fit one of them.
TEST(SceneObject, ViewportSizeReachesTheViewGizmoAndPickRecord) {
  SceneRig rig;
  Scene& s = rig.scene();
  // The flag is cleared first, so the 1 expected below can only come from the resize.
  s.view.params.changed = 0;
  s.setViewportSize(20, 30);
  EXPECT_EQ(s.view.params.width, 30);
  EXPECT_EQ(s.view.params.height, 20);
  EXPECT_EQ(s.view.params.changed, 1);
  EXPECT_EQ(s.gizmos->rect.width, 30);
  EXPECT_EQ(s.gizmos->rect.height, 20);
  // After a resize the corner fields of the current and the previous rectangle read -1, while
  // width and height already hold the new size.
  EXPECT_EQ(s.gizmos->rect.x0, -1);
  EXPECT_EQ(s.gizmos->previousRect.y1, -1);
  EXPECT_EQ(s.gizmos->pixelIds.count(), 600);
  EXPECT_EQ(s.pickBuffers->height, 20);
  EXPECT_EQ(s.pickBuffers->width, 30);
  EXPECT_EQ(s.pickBuffers->ids.count(), 600);
}

TEST(SceneObject, ProcessMemoryReport) {
  testing::CapturedLog log;
  SceneRig rig;
  rig.scene().reportProcessMemory();
  EXPECT_EQ(log.count("Process Dedicated | "), 1);
  EXPECT_EQ(log.count("Process Shared    | "), 1);
}

// Checks that release empties an import context that has been filled, and that a new change batch
// starts with no entries.
TEST(SceneObject, ImportRecords) {
  SceneImportContext context;
  context.path = ZUtils::RefString("a.zescene");
  context.asset = std::make_shared<LoadedAsset>();
  context.parentAsset = context.asset;
  // A null entry is enough here, because the test is about the count going back to zero.
  context.pendingMeshes.append(nullptr);
  context.release();
  EXPECT_TRUE(context.path.isNull());
  EXPECT_EQ(context.asset, nullptr);
  EXPECT_EQ(context.pendingMeshes.count(), 0);
  LiveLinkChangeBatch batch;
  EXPECT_FALSE(batch.cameraChanged);
  EXPECT_EQ(batch.newLights.count() + batch.changedGeometry.count() + batch.deletedMaterials.count(), 0);
  // The list is empty but already has room for 16 entries; count and capacity are separate things.
  EXPECT_EQ(batch.deletedGeometry.capacity(), 16u);
}

// The rig is made without import services, so the link gets its plug-in manager and parser scene
// but no renderers, and its state text must still be readable.
TEST(PluginHostLink, WithoutImportServicesTheLinkIsNotConnected) {
  SceneRig rig;
  PluginHostLink* link = rig.scene().pluginHostLink;
  ASSERT_NE(link, nullptr);
  EXPECT_NE(link->localPlugins, nullptr);
  EXPECT_NE(link->parserScene, nullptr);
  // The parser scene uses the link's own plug-in manager, so the two must not be replaced
  // separately.
  EXPECT_EQ(link->parserScene->getPluginManager(), link->localPlugins);
  EXPECT_EQ(link->pluginRenderer, nullptr);
  EXPECT_EQ(link->distributedRenderer, nullptr);
  EXPECT_FALSE(link->serverRunning);
  EXPECT_EQ(link->serverPort, 0u);
  EXPECT_STREQ(link->connectionState(), "not connected");
}

// Import services that say what was asked of them.
struct FakeServices : ImportServices {
  struct Renderer : ZUtils::ZethPluginRenderer {
    explicit Renderer(std::vector<std::string>& log) : log_(log) {}
    // The destructor writes into the shared list, which makes the moment of deletion visible. The
    // list is held by reference and must therefore outlive the renderer.
    ~Renderer() override { log_.push_back("delete plug-in renderer"); }
    std::vector<std::string>& log_;
  };
  struct Distributed : ZUtils::ZethDistributedRenderer {
    explicit Distributed(std::vector<std::string>& log) : log_(log) {}
    ~Distributed() override { log_.push_back("delete distributed renderer"); }
    PStream* createStream(int, const void*, uint32_t) override { return nullptr; }
    void releaseStream(PStream*, int, int) override {}
    std::vector<std::string>& log_;
  };
  ZUtils::ZethPluginRenderer* createPluginRenderer(Scene&) override {
    calls.push_back("create plug-in renderer");
    // The object is handed over as a raw pointer and this class never deletes it; the test expects
    // the deletion to happen when the scene goes.
    return new Renderer(calls);
  }
  ZUtils::ZethDistributedRenderer* createDistributedRenderer(ZUtils::ZethScene* parser) override {
    // A missing parser scene is recorded under another text, so the comparison of the whole list
    // at the end of the test fails on it.
    calls.push_back(parser ? "create distributed renderer" : "no parser scene");
    return new Distributed(calls);
  }
  bool clientConnected(ZUtils::ZethDistributedRenderer* renderer) override { return renderer && connected; }
  ZUtils::ErrorCode doneServer() override {
    // The call reports an error on purpose of the fake: the expected list still has both deletions
    // after it, so a failed stop must not cut the teardown short.
    calls.push_back("done server");
    ZUtils::ErrorCode error;
    ZUtils::ErrorCode::make(error, "doneServer", 1, "%s", "not started");
    return error;
  }
  std::vector<std::string> calls;
  bool connected = false;
};

TEST(PluginHostLink, ImportServicesMakeTheRenderersAndStopTheServer) {
  // The services are declared outside the block, so they still exist when the scene's teardown
  // calls them and when the renderers' destructors append to the list.
  FakeServices services;
  {
    SceneRig rig(&services);
    PluginHostLink* link = rig.scene().pluginHostLink;
    EXPECT_NE(link->pluginRenderer, nullptr);
    EXPECT_NE(link->distributedRenderer, nullptr);
    EXPECT_STREQ(link->connectionState(), "not connected");
    // The state text follows clientConnected at the time of the question, so flipping the flag
    // changes the answer without telling the link.
    services.connected = true;
    EXPECT_STREQ(link->connectionState(), "connected");
    // The flag is set by hand, since no server is started in this test; it gives the teardown a
    // server to stop.
    link->serverRunning = true;
    link->serverPort = 20207;
  }
  // The whole order is fixed: the server is stopped while both renderers still exist, and the
  // distributed renderer, made first, is deleted last.
  EXPECT_EQ(services.calls, (std::vector<std::string>{"create distributed renderer", "create plug-in renderer",
                                                       "done server", "delete plug-in renderer",
                                                       "delete distributed renderer"}));
}

}  // namespace
}  // namespace zedx
