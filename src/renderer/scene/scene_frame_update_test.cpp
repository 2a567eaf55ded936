// The live link's batches applied to a scene loaded from it, on the scripted fake link:
// what each kind of change rebuilds, when geometry goes, the lock and the state gates.
#include "plugin/plugin_manager_impl.h"  // the plug-in headers before the Direct3D ones
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "renderer/scene/import_services.h"
#include "renderer/scene/testing/fake_live_link.h"
#include "renderer/scene/testing/scene_rig.h"

namespace zedx {
namespace {

using testing::FakeLiveLink;
using testing::SceneRig;

// Plug-ins parsed over the descriptor library.
class Parsed {
 public:
  // The manager comes back as a raw pointer that this class owns, and the destructor releases it.
  Parsed() : plugins_(newDefaultPluginManager()) { plugins_->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr); }
  ~Parsed() {
    // The scene was built over plugins_, so it must go first. Left to member destruction, it would
    // outlive the release() below, because members are destroyed only after this body ends.
    scene_.reset();
    plugins_->release();
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  // Returns the parser's error count, so 0 is success. A failure is recorded with its line but
  // does not stop the test, which is why callers must check the result themselves. Parsing again
  // replaces the scene, and plug-ins looked up earlier belong to the old one.
  int parse(const std::string& text) {
    scene_ = std::make_unique<ZUtils::ZethScene>(plugins_, nullptr, ZUtils::ZethScene::modeParsing);
    const int errors = scene_->parseText(text.data(), text.size(), "/tmp/frame_update.zescene");
    int line = 0;
    if (errors) ADD_FAILURE() << scene_->getLastError(&line) << " line " << line;
    return errors;
  }
  // Gives null until parse() has made a scene. SetUp asserts the names it depends on, so a typo
  // fails there and not inside a batch.
  ZUtils::ZethPlugin* operator[](const char* name) const {
    return scene_ ? ZUtils::zethPluginOf(scene_->findInstanceByName(name)) : nullptr;
  }

 private:
  DefaultPluginManager* plugins_;
  std::unique_ptr<ZUtils::ZethScene> scene_;
};

// boxMoved, boxAsBall and boxBroken are replacements for boxNode: a test adds boxNode, then sends
// one of them for the same instance. Each differs in offset, geometry or both, so an assertion on
// x (0, 5, 1 or 9) tells which version was applied.
constexpr const char* kPlugins = R"(
GeomStaticMesh boxGeom { }
GeomStaticMesh ballGeom { }
GeomStaticMesh brokenGeom { }
Node boxNode { transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0, 0, 0)); geometry = boxGeom; }
Node boxMoved { transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(5, 0, 0)); geometry = boxGeom; }
Node boxAsBall { transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(1, 0, 0)); geometry = ballGeom; }
Node boxBroken { transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(9, 0, 0)); geometry = brokenGeom; }
Node ballNode { transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0, 3, 0)); geometry = ballGeom; }
Instancer crowd { }
LightOmni lamp { }
)";

// Every test starts from a loaded scene whose heaps exist and whose link has delivered no batch.
// link is declared before rig because rig keeps its address, so it is built first and destroyed
// last.
class FrameUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(parsed.parse(kPlugins), 0);
    for (const char* name : {"boxGeom", "boxNode", "boxMoved", "crowd", "lamp"}) ASSERT_NE(parsed[name], nullptr) << name;
    const ZUtils::ErrorCode error = s().loadScene(nullptr, kImportAll, false, nullptr, nullptr, nullptr, nullptr, true);
    ASSERT_TRUE(error.ok()) << ZUtils::ErrorCode::getText(error).c_str();
    ASSERT_TRUE(s().loadedAsset);
    // What the core does before the first frame.
    ASSERT_TRUE(rig.rebuild());
    ASSERT_TRUE(heap());
    // The loaded scene may have instances of its own, so the tests compare against this count and
    // not against fixed totals.
    baseInstances = s().mainTLAS->instanceCount();
    // The instancer's items use the box, so the crowd test can watch boxGeom's record come and go.
    link.instancerGeometry = parsed["boxGeom"];
  }
  Scene& s() { return rig.scene(); }
  // The tests compare this pointer before and after a step to see whether the heaps were made
  // again.
  ID3D12DescriptorHeap* heap() { return s().perDevice[0].heap.get(); }
  bool called(const std::string& call) { return count(call) > 0; }
  // Matches the whole logged string, arguments included: "removeDependent 7" does not count a call
  // logged as "removeDependent 8".
  int count(const std::string& call) {
    const auto calls = link.converterCalls();
    return int(std::count(calls.begin(), calls.end(), call));
  }
  // Adds one node through a batch; its instance.
  int32_t addNode(const char* name) {
    link.script([&](LiveLinkChangeBatch& b) { b.newNodes.append(parsed[name]); });
    // An exact comparison, not a mask: adding a node must raise no camera or light bit.
    EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameInstances));
    return link.nodeInstances[parsed[name]];
  }
  // The key under which the link and loadedAsset both know a geometry; findGeometry() and the
  // logged removeDependent calls use the same value.
  int32_t keyOf(const char* geometry) { return link.keyOf(parsed[geometry]); }

  FakeLiveLink link;
  SceneRig rig{&link};
  Parsed parsed;
  int baseInstances = 0;
};

// A camera change must stay cheap, so the heap, the job count and the top-level structure's
// address are all taken first and must be unchanged afterwards.
TEST_F(FrameUpdate, CameraOnlyReturnsOneAndTouchesNoGPUStructure) {
  ID3D12DescriptorHeap* before = heap();
  const int jobs = rig.threads.submitJobs.load();
  const int64_t tlasBefore = int64_t(s().mainTLAS->deviceBuffers(0).tlas.gpuAddress());
  link.script([&](LiveLinkChangeBatch& b) {
    b.cameraChanged = true;
    // The parsed text has no camera plug-in, so the lamp fills the list.
    b.cameraPlugins.append(parsed["lamp"]);
  });
  EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameCamera));
  EXPECT_TRUE(called("loadCamera 1"));
  EXPECT_EQ(heap(), before);
  EXPECT_EQ(rig.threads.submitJobs.load(), jobs);
  EXPECT_EQ(int64_t(s().mainTLAS->deviceBuffers(0).tlas.gpuAddress()), tlasBefore);
  // One batch was scripted and applied, so the applied index moves from 0 to 1. That index is what
  // keeps the next call from applying the same batch twice.
  EXPECT_EQ(link.status.appliedEndIndex, 1);
  EXPECT_FALSE(link.locked);
  // Nothing more was delivered: the next frame applies nothing.
  EXPECT_EQ(s().processPendingNodes(), 0u);
}

// Adding the box brings in geometry the scene has not seen, while the later move refers to the
// same geometry, so only the first step may replace the heap.
TEST_F(FrameUpdate, NewGeometryRebuildsHeapsAndTablesAMovedNodeOnlyTheStructure) {
  ID3D12DescriptorHeap* first = heap();
  const int32_t instance = addNode("boxNode");
  ASSERT_GE(instance, 0);
  EXPECT_EQ(s().mainTLAS->instanceCount(), baseInstances + 1);
  EXPECT_NE(heap(), first) << "new geometry makes the heaps again";
  EXPECT_EQ(s().brokenState, 0);
  ASSERT_NE(s().loadedAsset->findGeometry(keyOf("boxGeom")), nullptr);
  EXPECT_EQ(s().loadedAsset->findGeometry(keyOf("boxGeom"))->useCount, 1);

  ID3D12DescriptorHeap* second = heap();
  // A changed node names the existing instance and the plug-in that now describes it. The instance
  // id stays valid, so the lookup below can use it again.
  link.script([&](LiveLinkChangeBatch& b) { b.changedNodes.append({instance, parsed["boxMoved"]}); });
  EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameInstances));
  EXPECT_EQ(heap(), second) << "a move keeps the heaps";
  // The step has to consume this flag itself; left set, it would announce a change that has
  // already been handled.
  EXPECT_FALSE(s().instancesChanged);
  const TLASInstance* moved = s().mainTLAS->findInstance(instance);
  ASSERT_NE(moved, nullptr);
  EXPECT_FLOAT_EQ(moved->transform.offs.x, 5.0f);
  // boxMoved uses boxGeom as well, so the count is 1 before and after: a move must neither leak a
  // use nor drop the last one.
  EXPECT_EQ(s().loadedAsset->findGeometry(keyOf("boxGeom"))->useCount, 1);
}

// The mesh object is refilled in place, so instances pointing at it stay valid, but its contents
// are new and the heap has to be made again.
TEST_F(FrameUpdate, ChangedGeometryIsRefilledAndRebuildsTheBindings) {
  addNode("boxNode");
  BLASWrapper* mesh = s().loadedAsset->findGeometry(keyOf("boxGeom"))->mesh;
  ID3D12DescriptorHeap* old = heap();
  link.script([&](LiveLinkChangeBatch& b) { b.changedGeometry.append({keyOf("boxGeom"), parsed["boxGeom"]}); });
  EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameInstances));
  EXPECT_TRUE(called("loadGeomStaticMesh boxGeom"));
  EXPECT_EQ(s().loadedAsset->findGeometry(keyOf("boxGeom"))->mesh, mesh);
  // Still 1 and not 2: the refill replaces the old contents and does not append to them.
  EXPECT_EQ(mesh->geometryCount(), 1);
  EXPECT_NE(heap(), old);
  // A key nobody knows is skipped.
  link.script([&](LiveLinkChangeBatch& b) { b.changedGeometry.append({12345, parsed["boxGeom"]}); });
  // The batch is taken, yet nothing in the scene changed, so no bit is returned.
  EXPECT_EQ(s().processPendingNodes(), 0u);
}

// Use counts follow the instance: the box goes from 1 to 0 and is removed, the ball gets a record
// with count 1, and the instance keeps its id but points at the ball's mesh.
TEST_F(FrameUpdate, ANodeMovedToOtherGeometryHandsItsUseOver) {
  const int32_t instance = addNode("boxNode");
  link.script([&](LiveLinkChangeBatch& b) { b.changedNodes.append({instance, parsed["boxAsBall"]}); });
  EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameInstances));
  // The box lost its last use and went at the end of the step.
  EXPECT_EQ(s().loadedAsset->findGeometry(keyOf("boxGeom")), nullptr);
  EXPECT_TRUE(called("removeDependent " + std::to_string(keyOf("boxGeom"))));
  ASSERT_NE(s().loadedAsset->findGeometry(keyOf("ballGeom")), nullptr);
  EXPECT_EQ(s().loadedAsset->findGeometry(keyOf("ballGeom"))->useCount, 1);
  EXPECT_EQ(s().mainTLAS->getInstanceMesh(instance), s().loadedAsset->findGeometry(keyOf("ballGeom"))->mesh);
}

// The change is dropped as a whole. boxBroken also carries an offset of 9, so x staying at 0 shows
// that the transform is not applied without its geometry, and the scene does not become broken.
TEST_F(FrameUpdate, ANodeWhoseGeometryGivesNoRecordKeepsItsInstance) {
  const int32_t instance = addNode("boxNode");
  BLASWrapper* mesh = s().mainTLAS->getInstanceMesh(instance);
  link.script([&](LiveLinkChangeBatch& b) { b.changedNodes.append({instance, parsed["boxBroken"]}); });
  s().processPendingNodes();
  EXPECT_EQ(s().mainTLAS->getInstanceMesh(instance), mesh);
  EXPECT_FLOAT_EQ(s().mainTLAS->findInstance(instance)->transform.offs.x, 0.0f);
  EXPECT_EQ(s().brokenState, 0);
}

// Deleting the last instance frees its geometry at once when the plug-in went too (a new
// node of the same plug-in in the batch then makes a new mesh), else only at the end of
// the step (so that new node reuses it).
TEST_F(FrameUpdate, GeometryGoesAtOnceWithItsPluginElseAtTheEndOfTheStep) {
  // Each pass ends with the box gone and the instance count back at the base, so the second pass
  // starts from the same state as the first.
  for (const bool pluginDeleted : {true, false}) {
    SCOPED_TRACE(pluginDeleted);
    const int32_t instance = addNode("boxNode");
    const std::string removed = "removeDependent " + std::to_string(keyOf("boxGeom"));
    // Both counts are taken after addNode(), so the calls made by that first load are not included
    // in the differences below.
    const int removedBefore = count(removed), madeBefore = count("loadGeomSource boxGeom");
    // Leaves out the box's own mesh, which exists at this point. After the step there must be
    // exactly one more than this, whether the mesh was made anew or reused.
    const int meshesBefore = s().mainTLAS->meshCount() - 1;
    link.script([&](LiveLinkChangeBatch& b) {
      b.deletedInstances.append(instance);
      if (pluginDeleted) b.deletedGeometry.insert(keyOf("boxGeom"), 1);
      // Deletion and addition share one batch. With the plug-in deleted, the count drops from 1 to
      // 0, the record is freed and the new node creates another. Without it, the record waits at 0
      // and the new node raises it to 1 again.
      b.newNodes.append(parsed["boxNode"]);
    });
    EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameInstances));
    GeometryRecord* record = s().loadedAsset->findGeometry(keyOf("boxGeom"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->useCount, 1);
    // Freed (and its dependency forgotten) only when its plug-in went with it.
    EXPECT_EQ(count(removed) - removedBefore, pluginDeleted ? 1 : 0);
    // One source load is expected in both passes, so this does not tell them apart; the
    // removeDependent difference above does.
    EXPECT_EQ(count("loadGeomSource boxGeom") - madeBefore, 1);
    EXPECT_EQ(s().mainTLAS->meshCount(), meshesBefore + 1);
    // Without a new user the geometry goes with its last instance in either case.
    const int32_t again = link.nodeInstances[parsed["boxNode"]];
    link.script([&](LiveLinkChangeBatch& b) { b.deletedInstances.append(again); });
    EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameInstances));
    EXPECT_EQ(s().loadedAsset->findGeometry(keyOf("boxGeom")), nullptr);
    EXPECT_EQ(s().mainTLAS->instanceCount(), baseInstances);
  }
}

// One crowd makes two instances under a single object id. The test follows that id through
// creation, change and deletion.
TEST_F(FrameUpdate, InstancersTakeObjectIdsAndGiveThemBack) {
  link.script([&](LiveLinkChangeBatch& b) { b.newInstancers.append(parsed["crowd"]); });
  EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameInstances));
  EXPECT_EQ(s().mainTLAS->instanceCount(), baseInstances + 2);
  EXPECT_TRUE(called("recordObjectDependency crowd 0"));
  EXPECT_TRUE(called("loadInstancerItems crowd mode 1 object 0"));
  EXPECT_TRUE(s().loadedAsset->objects.contains(0));
  EXPECT_EQ(s().activeIndices, 1);

  // A changed instancer drops its instances and makes them again under the same id.
  link.script([&](LiveLinkChangeBatch& b) { b.changedObjects.append({0, parsed["crowd"]}); });
  EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameInstances));
  // Still two above the base and not four: the old pair is dropped before the new one is made, and
  // activeIndices shows that no second id was taken.
  EXPECT_EQ(s().mainTLAS->instanceCount(), baseInstances + 2);
  EXPECT_EQ(s().activeIndices, 1);

  link.script([&](LiveLinkChangeBatch& b) {
    b.deletedObjects.append(0);
    b.deletedObjects.append(77);  // unknown: only its id is freed
  });
  EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameInstances));
  EXPECT_EQ(s().mainTLAS->instanceCount(), baseInstances);
  EXPECT_FALSE(s().loadedAsset->objects.contains(0));
  // The crowd's instances were the only users of the box, so its record goes with them.
  EXPECT_EQ(s().loadedAsset->findGeometry(keyOf("boxGeom")), nullptr);
  // The freed id is the next one handed out.
  link.script([&](LiveLinkChangeBatch& b) { b.newInstancers.append(parsed["crowd"]); });
  s().processPendingNodes();
  // 0 was freed first and 77 after it, and the id freed last is handed out first. The order of the
  // entries in deletedObjects therefore matters here.
  EXPECT_TRUE(s().loadedAsset->objects.contains(77));
}

TEST_F(FrameUpdate, LightsAddedAndDeletedSetTheLightBit) {
  const int32_t before = s().lights.liveCount();
  link.script([&](LiveLinkChangeBatch& b) { b.newLights.append(parsed["lamp"]); });
  // Masked, since this test is about the light bit and leaves other bits open.
  EXPECT_EQ(s().processPendingNodes() & Scene::kFrameLights, uint32_t(Scene::kFrameLights));
  EXPECT_TRUE(s().lightsChanged);
  ASSERT_EQ(s().lights.liveCount(), before + 1);
  const int32_t index = s().lights.highestIndex();
  // Cleared by hand so that the flag from the addition does not carry over into the deletion step.
  s().lightsChanged = false;
  link.script([&](LiveLinkChangeBatch& b) {
    b.deletedLights.append(index);
    // Of these four entries only the first may count: the live count has to fall by exactly one,
    // and the bad indices must be ignored.
    b.deletedLights.append(index);      // already deleted
    b.deletedLights.append(1000);       // outside the table
    b.deletedLights.append(-1);
  });
  EXPECT_EQ(s().processPendingNodes() & Scene::kFrameLights, uint32_t(Scene::kFrameLights));
  EXPECT_EQ(s().lights.liveCount(), before);
  // The slot stays in the table, marked as deleted, so the index can still be read after the light
  // is gone.
  EXPECT_TRUE(s().lights[index]->entry.deleted);
}

// The link is absent and its lock is also held elsewhere. If the step looked at the lock before
// checking for a link, lockTries would rise.
TEST_F(FrameUpdate, WithoutALiveLinkTheStepNeitherTriesTheLockNorSleeps) {
  link.script([&](LiveLinkChangeBatch& b) { b.cameraChanged = true; });
  link.present = false;
  link.lockHeldElsewhere = true;
  // Each failed try sleeps a millisecond: none is made.
  for (int frame = 0; frame < 4; ++frame) EXPECT_EQ(s().processPendingNodes(), 0u);
  EXPECT_EQ(link.lockTries, 0);
  EXPECT_FALSE(called("collectChanges"));
}

TEST_F(FrameUpdate, ABusyLockReturnsZeroAfterThirtyTriesAndTheBatchWaits) {
  link.script([&](LiveLinkChangeBatch& b) { b.cameraChanged = true; });
  link.lockHeldElsewhere = true;
  EXPECT_EQ(s().processPendingNodes(), 0u);
  EXPECT_EQ(link.lockTries, Scene::kLiveLinkLockTries);
  EXPECT_FALSE(called("collectChanges"));
  // Giving up on the lock must not mark the batch as applied, or it would be lost.
  EXPECT_EQ(link.status.appliedEndIndex, 0);
  link.lockHeldElsewhere = false;
  // Nothing new was scripted: this is the same batch, delivered once the lock is free.
  EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameCamera));
}

TEST_F(FrameUpdate, NothingIsAppliedUntilTheLinkIsReady) {
  // Each case spoils one status field of an otherwise ready link, so a failure points at a single
  // gate.
  struct Case {
    const char* what;
    void (*set)(LiveLinkStatus&);
  } cases[] = {
      {"disconnected", [](LiveLinkStatus& s) { s.active = false; }},
      {"no scene delivered", [](LiveLinkStatus& s) { s.sceneSent = false; }},
      {"a newer scene waits for its reload", [](LiveLinkStatus& s) { s.activationCount = s.acknowledgedActivation + 1; }},
      {"batch incomplete", [](LiveLinkStatus& s) { s.changeComplete = false; }},
      {"nothing new", [](LiveLinkStatus& s) { s.appliedEndIndex = s.endIndex; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLiveLink& l = link;
    const int collected = count("collectChanges");
    // Saved before script(), so restoring it also undoes what script() did to the status. That is
    // why endIndex is raised by hand afterwards to announce the batch again.
    const LiveLinkStatus saved = l.status;
    l.script([](LiveLinkChangeBatch& b) { b.cameraChanged = true; });
    c.set(l.status);
    EXPECT_EQ(s().processPendingNodes(), 0u);
    EXPECT_EQ(count("collectChanges"), collected);
    // A closed gate must not leave the lock held, or the link could not deliver anything further.
    EXPECT_FALSE(l.locked);
    l.status = saved;
    ++l.status.endIndex;
    // The held-back batch is applied once the gate opens. This also empties the link for the next
    // case.
    EXPECT_EQ(s().processPendingNodes(), uint32_t(Scene::kFrameCamera));
  }
}

// The rig is built without a link pointer, so the step has to return before it uses any import
// service.
TEST(FrameUpdateNoLink, WithoutImportServicesNothingHappens) {
  SceneRig rig;
  ASSERT_TRUE(rig.scene().loadScene(nullptr, kImportAll, false, nullptr, nullptr, nullptr, nullptr, false).ok());
  EXPECT_EQ(rig.scene().processPendingNodes(), 0u);
}

}  // namespace
}  // namespace zedx
