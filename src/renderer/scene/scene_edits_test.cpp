// The scene's edits over the rig's small scene.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "renderer/scene/material_ref.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/testing/scene_rig.h"

namespace zedx {
namespace {

using testing::SceneRig;
using ZUtils::Transform;
using ZUtils::Vector;

IdList ids(std::initializer_list<int32_t> values) {
  IdList out;
  for (int32_t v : values) out.append(v);
  return out;
}

// A list that lives until a few more have been made.
const IdList* list(std::initializer_list<int32_t> values) {
  // Eight lists used in turn, so one call can take two of them as arguments. The ninth call reuses
  // the first list, and pointers to it then see the new ids.
  static IdList kept[8];
  static int next = 0;
  IdList& out = kept[next++ % 8];
  out.setCount(0);
  for (int32_t v : values) out.append(v);
  return &out;
}

// The largest absolute difference over twelve floats read in a row from m.v[0].x, nine of the
// matrix and three of the offset. It relies on Transform having that layout.
float difference(const Transform& a, const Transform& b) {
  const float* x = &a.m.v[0].x;
  const float* y = &b.m.v[0].x;
  float worst = 0;
  for (int k = 0; k < 12; ++k) worst = std::max(worst, std::fabs(x[k] - y[k]));
  return worst;
}

// An instance missing from the map and one marked with 0 bits both answer 0, so this alone cannot
// show that an instance is clean.
uint32_t dirtyBits(Scene& s, int32_t id) {
  auto found = s.mainTLAS->dirtyMap().find(id);
  return found.atEnd() ? 0u : found.value();
}

// Each test gets a fresh fixture and so its own small scene, which it may change freely. A failed
// build in SetUp is fatal and the test body does not run.
class SceneEdits : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.buildSmallScene()); }
  Scene& s() { return rig.scene(); }
  const testing::SmallScene& small() const { return rig.small; }
  // Dereferences without a check, so the id must exist; tests that expect an instance to be gone
  // call findInstance themselves.
  TLASInstance& instance(int32_t id) { return *s().mainTLAS->findInstance(id); }
  SceneRig rig;
};

TEST_F(SceneEdits, HidingAndShowingChangeOnlyTheLowFiveMaskBits) {
  // Operation 0 stores the value as it is. 0xA5 has bits both inside and above the low five, so a
  // change to either part shows.
  s().mainTLAS->setInstanceMask(small().box0, 0xA5, 0);
  s().instancesChanged = false;
  s().setObjectsVisibility(list({small().box0Node}), 0);
  // 0xA5 is 1010 0101; clearing the low five bits leaves 1010 0000.
  EXPECT_EQ(instance(small().box0).mask, 0xA0u);
  EXPECT_EQ(dirtyBits(s(), small().box0) & TLASWrapper::kChangeMask, 4u);
  EXPECT_TRUE(s().instancesChanged);
  s().setObjectsVisibility(list({small().box0Node}), 1);
  // 0xA0 with 0x1F set gives 0xBF, the upper bits still in place.
  EXPECT_EQ(instance(small().box0).mask, 0xBFu);
  s().setObjectsVisibility(list({small().box0Node}), 2);
  // Mode 2 replaces the mask, so the upper 0xA0 is lost.
  EXPECT_EQ(instance(small().box0).mask, 0x1Fu);
  // The instance selection when no list is given; light ids and unknown ids are skipped.
  s().instanceSelection.insert(small().box1);
  // -100 is light 0 and 9999 belongs to no instance. Neither may keep box1 from being hidden.
  s().instanceSelection.insert(-100);
  s().instanceSelection.insert(9999);
  s().setObjectsVisibility(nullptr, 0);
  EXPECT_EQ(instance(small().box1).mask, 0u);
}

TEST_F(SceneEdits, MaterialsBeyondTheListAndTheStickyOpacityBit) {
  // Set on one box only, so that a single call on their group shows both outcomes.
  instance(small().box1).flagWord |= kInstanceForceNotOpaque;
  const uint32_t sticky = instance(small().box1).flagWord;
  s().applyMaterial(list({small().boxes}), 5);
  // Index 5 lies beyond the material list, so this is the reference of an unassigned material.
  EXPECT_EQ(instance(small().box0).flagWord, 0x5000000u);
  EXPECT_EQ(dirtyBits(s(), small().box0) & TLASWrapper::kChangeFlagWord, 2u);
  EXPECT_EQ(instance(small().box1).flagWord, sticky) << "bit 27 is kept";
  // The same reference again: dirty with 0, still a change for the frame.
  s().mainTLAS->uploadInstances();
  // The upload clears the pending dirty bits; otherwise those of the first assignment would still
  // be seen below.
  s().submitAndWaitAll();
  s().instancesChanged = false;
  // -1 is outside the list just like 5, so it encodes to the word box0 already holds and
  // applyInstanceFlags is not called.
  s().applyMaterial(list({small().box0Node}), -1);
  EXPECT_EQ(dirtyBits(s(), small().box0), 0u);
  EXPECT_TRUE(s().instancesChanged);
  // The largest int32 encodes to the same word as an unassigned material.
  EXPECT_EQ(encodeMaterialRef(2147483647), 0x5000000u);
}

TEST_F(SceneEdits, SelectingWhatIsSelectedAddsNothing) {
  s().selectObjects(nullptr, list({small().boxes}));
  // Both boxes, and the group's -1, which every consumer skips.
  EXPECT_EQ(s().instanceSelection.count(), 3);
  EXPECT_TRUE(s().instanceSelection.contains(-1));
  EXPECT_TRUE(s().objectTree.selection.contains(small().boxes));
  // The collected set holds only box0 and differs from the three selected ids, but inserting an id
  // that is present adds nothing.
  s().selectObjects(nullptr, list({small().box0Node}));
  EXPECT_EQ(s().instanceSelection.count(), 3);
  // Deselecting objects none of whose instances are selected changes nothing.
  const int32_t last = s().instanceSelection.lastId;
  // The lamp's light id was never selected, so the search for a hit fails and even lastId must
  // survive.
  s().selectObjects(list({small().lampNode}), nullptr);
  EXPECT_EQ(s().instanceSelection.count(), 3);
  EXPECT_EQ(s().instanceSelection.lastId, last);
  // Both steps in one call: box1 leaves, then the panel joins under its light id and becomes the
  // last one selected.
  s().selectObjects(list({small().box1Node}), list({small().panelNode}));
  EXPECT_FALSE(s().instanceSelection.contains(small().box1));
  EXPECT_TRUE(s().instanceSelection.contains(-100 - small().panel));
  EXPECT_EQ(s().instanceSelection.lastId, -100 - small().panel);
  // Collected sub-trees hold groups' -1 too; consumers skip it.
  SelectionSet all(&s());
  s().collectInstances(ids({small().world, small().boxes}), all);
  // boxes is a child of world, so naming both repeats part of the sub-tree. The set counts each id
  // once, and the groups share a single -1.
  EXPECT_EQ(all.count(), 5);
}

TEST_F(SceneEdits, SyncObjectSelection) {
  IdList out;
  // A leftover value, so that the check below proves the list is emptied.
  out.append(3);
  s().syncObjectSelection(IdList{}, ids({small().box0Node, small().lampNode}), out);
  EXPECT_EQ(out.count(), 0);
  // The last id added becomes lastId.
  EXPECT_EQ(s().objectTree.selection.lastId, small().lampNode);
  s().syncObjectSelection(ids({small().lampNode}), IdList{}, out);
  // Only box0's node remains after the lamp is removed.
  EXPECT_EQ(s().objectTree.selection.count(), 1);
}

TEST_F(SceneEdits, MovingALightByItsIdIsALightChange) {
  Transform tm;
  tm.offs = {1, 2, 3};
  s().instancesChanged = false;
  // The flags are lowered first, so that whatever is raised later comes from the moves under test.
  s().lights[small().lamp]->dirty = false;
  s().lights[small().panel]->sunCachedData->changed = false;
  s().setObjectTransform(-100 - small().lamp, tm);
  EXPECT_EQ(s().lights[small().lamp]->transform.offs, tm.offs);
  EXPECT_TRUE(s().lights[small().lamp]->dirty);
  EXPECT_TRUE(s().lightsChanged);
  // A light id skips the instance branch altogether.
  EXPECT_FALSE(s().instancesChanged);
  // An instance that is a light's shape moves the light too.
  s().lightsChanged = false;
  // The ball is the panel's shape, so one call must reach both the instance and the light, and
  // flag the panel's cached sun data as well.
  s().setObjectTransform(small().ballInstance, tm);
  EXPECT_TRUE(s().instancesChanged);
  EXPECT_TRUE(s().lightsChanged);
  EXPECT_TRUE(s().lights[small().panel]->sunCachedData->changed);
  EXPECT_EQ(dirtyBits(s(), small().ballInstance) & 1u, 1u);
  // -177 decodes to light 77, which has no record. The -1 after it lies between the instance and
  // light ranges. Both calls must return without effect.
  s().setObjectTransform(-100 - 77, tm);  // no such light
  s().setObjectTransform(-1, tm);
}

// Applies a move, a turn and an uneven scale, then the inverse of each, with and without pivots
// and in both modes. Every node, instance and light must return to where it was.
TEST_F(SceneEdits, MovesAndTheirInversesRestoreEveryTransform) {
  Scene& scene = s();
  const float a = 0.7f;
  Transform turn;
  turn.m.v[0] = {std::cos(a), 0, -std::sin(a)};
  turn.m.v[2] = {std::sin(a), 0, std::cos(a)};
  Transform turnBack = turn;
  // The inverse of a rotation is its transpose, so only the signs of the sines change.
  turnBack.m.v[0] = {std::cos(a), 0, std::sin(a)};
  turnBack.m.v[2] = {-std::sin(a), 0, std::cos(a)};
  Transform scale;
  scale.m.v[0] = {2, 0, 0};
  scale.m.v[1] = {0, 0.5f, 0};
  scale.m.v[2] = {0, 0, 1.5f};
  Transform unscale = scale;
  unscale.m.v[0].x = 0.5f;
  unscale.m.v[1].y = 2;
  // 1 / 1.5 has no exact float value, one reason why the comparisons allow 1e-4.
  unscale.m.v[2].z = 1 / 1.5f;
  Transform move, moveBack;
  move.offs = {1.5f, -2, 0.25f};
  moveBack.offs = {-1.5f, 2, -0.25f};
  const std::pair<Transform, Transform> deltas[] = {{move, moveBack}, {turn, turnBack}, {scale, unscale}};
  // box1 is listed together with its parent group, while box0 is left out and can move only
  // through the group.
  const IdList moved = ids({small().boxes, small().box1Node, small().lampNode, small().panelNode});
  const int32_t nodes[] = {small().boxes, small().box0Node, small().box1Node, small().lampNode, small().panelNode};
  for (bool pivots : {false, true}) {
    // Written straight into the nodes, so this test does not depend on movePivot.
    for (int32_t n : nodes) scene.objectTree.nodes[n].pivot = pivots ? Vector{0.3f, -0.2f, 0.7f} : Vector{};
    for (int mode : {0, 1}) {
      for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("delta " + std::to_string(k) + " mode " + std::to_string(mode) + (pivots ? " pivots" : ""));
        std::map<int32_t, Transform> worlds;
        // Taken anew for each round, so rounding left by earlier rounds does not add up in the
        // comparison.
        for (int32_t n : nodes) worlds[n] = scene.objectTree.worldTransform(n);
        const Transform box0 = instance(small().box0).transform;
        const Transform box1 = instance(small().box1).transform;
        const Transform lamp = scene.lights[small().lamp]->transform;
        scene.moveObjects(&moved, deltas[k].first, mode);
        // Without this check, a moveObjects that did nothing would pass the round trip.
        EXPECT_GT(difference(scene.objectTree.worldTransform(small().box0Node), worlds[small().box0Node]), 1e-3f);
        // The instances follow their nodes.
        EXPECT_LE(difference(instance(small().box0).transform, scene.objectTree.worldTransform(small().box0Node)),
                  1e-4f);
        EXPECT_LE(difference(instance(small().box1).transform, scene.objectTree.worldTransform(small().box1Node)),
                  1e-4f);
        EXPECT_LE(difference(scene.lights[small().panel]->transform,
                             scene.objectTree.worldTransform(small().panelNode)),
                  1e-4f);
        scene.moveObjects(&moved, deltas[k].second, mode);
        for (int32_t n : nodes) EXPECT_LE(difference(scene.objectTree.worldTransform(n), worlds[n]), 1e-4f) << n;
        EXPECT_LE(difference(instance(small().box0).transform, box0), 1e-4f);
        EXPECT_LE(difference(instance(small().box1).transform, box1), 1e-4f);
        EXPECT_LE(difference(scene.lights[small().lamp]->transform, lamp), 1e-4f);
      }
    }
  }
}

TEST_F(SceneEdits, MovesOfTheSelectionAndPivots) {
  Scene& scene = s();
  scene.objectTree.selection.addIds(ids({small().lampNode}));
  Transform up;
  up.offs = {0, 0, 1};
  scene.moveObjects(nullptr, up, 0);
  // The lamp starts at height 6, and the null list moves it by 1 because it is the selected node.
  EXPECT_FLOAT_EQ(scene.lights[small().lamp]->transform.offs.z, 7.0f);
  scene.movePivots(nullptr, Vector{1, 0, 0}, 0);
  EXPECT_FLOAT_EQ(scene.objectTree.node(small().lampNode).pivot.x, 1.0f);
  // 999 is no node of the scene; it must not disturb the move of box0's pivot.
  scene.movePivots(list({small().box0Node, 999}), Vector{0, 1, 0}, 0);
  const Vector p = scene.objectTree.node(small().box0Node).pivot;
  // The pivot is stored in the node's own space. Turning it by the world matrix, without the
  // offset, gives back the world-space step of (0, 1, 0).
  const Vector world = scene.objectTree.worldTransform(small().box0Node).m * p;
  EXPECT_NEAR(world.y, 1.0f, 1e-6f);
  EXPECT_NEAR(world.x, 0.0f, 1e-6f);
}

TEST_F(SceneEdits, DeletingInstancesRemovesAMeshWithItsLastInstance) {
  Scene& scene = s();
  // Counts afresh on each call, so the same lambda serves before and after the deletions.
  const auto geometries = [&] {
    int total = 0;
    for (auto it = scene.mainTLAS->meshMap().begin(); !it.atEnd(); ++it) total += it.value()->mesh->geometryCount();
    return total;
  };
  EXPECT_EQ(geometries(), 2);
  IdList deleted;
  // Both nodes are selected, so that deletion has to take box0 out of the selection too.
  scene.objectTree.selection.addIds(ids({small().box0Node, small().lampNode}));
  scene.deleteObjects(small().box0Node, true, deleted);
  EXPECT_EQ(std::set<int32_t>(deleted.begin(), deleted.end()), std::set<int32_t>{small().box0Node});
  EXPECT_FALSE(scene.objectTree.selection.contains(small().box0Node));
  EXPECT_EQ(scene.mainTLAS->findInstance(small().box0), nullptr);
  EXPECT_EQ(scene.mainTLAS->meshCount(), 2) << "the box has an instance left";
  // The count of the shared box mesh went from 2 to 1, so the mesh stays.
  EXPECT_EQ(scene.loadedAsset->meshes.find(small().box).value()->count, 1);

  deleted.setCount(0);
  // Without children the single-node path runs, where the first deletion took the sub-tree path;
  // both must lower the mesh's count.
  scene.deleteObjects(small().box1Node, false, deleted);
  EXPECT_EQ(deleted.count(), 1);
  EXPECT_EQ(scene.mainTLAS->meshCount(), 1) << "its last instance took the box with it";
  EXPECT_EQ(scene.loadedAsset->meshList.count(), 0);
  EXPECT_EQ(scene.brokenState, 0);
  // Only the ball, the panel's shape, is left.
  EXPECT_EQ(scene.mainTLAS->tlasInstanceCount(), 1);
  // The heap and the tables match what is left: one geometry.
  for (int d = 0; d < rig.deviceCount(); ++d) {
    const auto desc = scene.perDevice[d].heap->GetDesc();
    // Four descriptors per geometry and one texture slot follow the fixed table, so one remaining
    // geometry makes kFixedTableSize + 5.
    EXPECT_EQ(int(desc.NumDescriptors), Scene::kFixedTableSize + 1 + 4 * geometries());
  }
  EXPECT_EQ(geometries(), 1);
  // The hit records scale with the geometries too, so a table not rebuilt after the deletion would
  // still have room for two.
  EXPECT_EQ(scene.shaderTable.hitRecordCount, uint32_t(TLASWrapper::kHitGroupsPerGeometry * geometries()));
  EXPECT_EQ(scene.shaderTable.hitSize, uint64_t(scene.shaderTable.hitRecordCount) * scene.shaderTable.recordStride);
}

TEST_F(SceneEdits, DeletingALightMeshObjectDeletesTheLightAndItsInstance) {
  Scene& scene = s();
  IdList deleted;
  const int active = scene.lights.liveCount();
  scene.lightsChanged = false;
  scene.deleteObjects(small().panelNode, true, deleted);
  LightRecord& panel = *scene.lights[small().panel];
  EXPECT_TRUE(panel.entry.deleted);
  EXPECT_EQ(panel.entry.light.type, kLightOmni) << "reset to the defaults";
  // The link is cut on both sides: the record forgets its shape here, and shapeToLight forgets the
  // light below.
  EXPECT_EQ(panel.shapeInstance, -1);
  EXPECT_EQ(panel.sunCachedData, nullptr);
  EXPECT_TRUE(scene.lights.shapeToLight.find(small().ballInstance).atEnd());
  EXPECT_EQ(scene.lights.freeList().count(), 1);
  EXPECT_EQ(scene.lights.freeList()[0], small().panel);
  EXPECT_EQ(scene.lights.liveCount(), active - 1);
  EXPECT_TRUE(scene.lightsChanged);
  EXPECT_EQ(scene.mainTLAS->findInstance(small().ballInstance), nullptr);
  // The two boxes remain.
  EXPECT_EQ(scene.mainTLAS->tlasInstanceCount(), 2) << "rebuilt without the shape";
  // A deleted light is not deleted twice, and its slot is reused.
  scene.deleteObjects(small().panelNode, true, deleted);
  EXPECT_EQ(scene.lights.liveCount(), active - 1);
  // The freed index is handed out again before the list grows, with its deleted mark cleared.
  EXPECT_EQ(scene.allocateLight(), small().panel);
  EXPECT_FALSE(scene.lights[small().panel]->entry.deleted);
}

TEST_F(SceneEdits, DeletingAGroupAloneHandsOnItsChildren) {
  Scene& scene = s();
  IdList deleted;
  // Only the group goes: its node is the one entry in `deleted`, and the instances below it stay.
  scene.deleteObjects(small().boxes, false, deleted);
  EXPECT_EQ(deleted.count(), 1);
  EXPECT_EQ(scene.objectTree.node(small().box0Node).parent, small().world);
  // The path lost its middle part, so the child is found directly under world.
  EXPECT_EQ(scene.objectTree.findByName("world/box0"), small().box0Node);
  EXPECT_NE(scene.mainTLAS->findInstance(small().box0), nullptr);
  deleted.setCount(0);
  // One step beyond either end of the node range; both are rejected and nothing is appended.
  scene.deleteObjects(-1, true, deleted);
  scene.deleteObjects(scene.objectTree.nodeCount(), true, deleted);
  EXPECT_EQ(deleted.count(), 0);
}

TEST_F(SceneEdits, ChangingLights) {
  Scene& scene = s();
  LightEntry entry;
  initLightEntry(entry);
  entry.light.type = kLightRectangle;
  entry.light.isDisc = true;
  scene.changeLight(scene.lights.count(), entry);
  EXPECT_FALSE(scene.lightsChanged) << "an index equal to the light count does nothing";
  scene.changeLight(-1, entry);
  EXPECT_FALSE(scene.lightsChanged);

  // isDisc differs from the stored light, which is enough to mark the light textures for a new
  // bake.
  scene.changeLight(small().panel, entry);
  EXPECT_TRUE(scene.lightTexturesDirty);
  EXPECT_TRUE(scene.lightsChanged);
  EXPECT_TRUE(scene.lights[small().panel]->entry.light.isDisc);
  scene.lightTexturesDirty = false;
  // The same entry again, so no compared field differs. lightsChanged would be raised all the
  // same, which is why only the texture flag is checked.
  scene.changeLight(small().panel, entry);
  EXPECT_FALSE(scene.lightTexturesDirty) << "nothing the bake uses changed";

  LightEntry sun;
  initLightEntry(sun);
  sun.light.type = kLightSun;
  sun.light.sky.turbidity = 5;
  sun.uid = 42;
  sun.tracked = true;
  scene.lights[small().panel]->sunCachedData->changed = false;
  // The panel already has cached sun data, so turning it into a sun with another sky must flag
  // that data.
  scene.changeLight(small().panel, sun);
  EXPECT_TRUE(scene.lights[small().panel]->sunCachedData->changed);
  EXPECT_EQ(scene.lights[small().panel]->entry.uid, 42);
  EXPECT_TRUE(scene.lights[small().panel]->entry.tracked);

  // An IES light without a cache keeps an unset profile.
  LightEntry ies;
  initLightEntry(ies);
  ies.light.type = kLightIES;
  ies.light.iesFile = ZUtils::RefString("missing.ies");
  // The file name differs from the stored one, so the old profile is dropped; with no cache
  // nothing takes its place, yet the new name is kept in the entry.
  scene.changeLight(small().lamp, ies);
  EXPECT_FALSE(scene.lights[small().lamp]->iesProfile.valid());
  EXPECT_STREQ(scene.lights[small().lamp]->entry.light.iesFile.c_str(), "missing.ies");
}

TEST_F(SceneEdits, BoundingSphereOfABox) {
  BoundingBox box;
  box.min = {0, 0, 0};
  // The sides 2, 4 and 4 give 4 + 16 + 16 = 36, a diagonal of 6 and so a radius of exactly 3.
  box.max = {2, 4, 4};
  Vector centre;
  float stored = 0;
  EXPECT_FLOAT_EQ(boundingSphere(box, centre, &stored), 3.0f);
  EXPECT_FLOAT_EQ(stored, 3.0f);
  EXPECT_EQ(centre, (Vector{1, 2, 2}));
}

}  // namespace
}  // namespace zedx
