// The top-level structure's model: ids, meshes and derived meshes, instances, flag words,
// masks, transforms and the dirty map, without a device.
#include "renderer/scene/tlas_wrapper.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/moving_instances_buffers.h"

namespace zedx {
namespace {

// Material 3 and BRDF 1 are not opaque; every other index answers the opaque default.
class RecordTable : public MaterialRecords {
 public:
  // Only the low two bits of the first byte decide opacity: 0x1 and 0x2 make a record not opaque,
  // while 0x4 & 3 is 0 and stays opaque. The index ~1 is -2, the form in which BRDF 1 arrives.
  const uint8_t* getRecord(int32_t index) const override {
    if (index == 3) return &transparent_;
    if (index == ~1) return &cutout_;
    return &opaque_;
  }

 private:
  uint8_t opaque_ = 0x4, transparent_ = 0x1, cutout_ = 0x2;
};

// Different x values give unequal transforms, which setInstanceTransform needs before it reports a
// change.
ZUtils::Transform offset(float x) {
  ZUtils::Transform tm;
  tm.offs = {x, 0, 0};
  return tm;
}

struct Fixture : ::testing::Test {
  // With an empty device table the per-device loops run zero times, so the model can be tested
  // without a GPU.
  ZE::Table<Device*> noDevices;
  RecordTable records;
  MovingInstancesBuffers moving{noDevices};
  // The wrapper keeps plain pointers to the records and the registry. Both are declared above it
  // so that they are built before it and destroyed after it.
  TLASWrapper main{noDevices, ZUtils::RefString("Main TLAS"), &records, &moving};
  TLASWrapper gizmo{noDevices, ZUtils::RefString("Gizmo TLAS"), nullptr, nullptr};
};

// The expected values are sums of D3D12 flags: 1 disables triangle culling, 4 forces opaque and 8
// forces non-opaque. So 5 is opaque without culling, 9 is non-opaque without culling, and 4 or 8
// alone keeps culling.
TEST_F(Fixture, FlagWordsDeriveTheInstanceFlags) {
  struct Case {
    uint32_t word;
    bool withMaterials;
    uint32_t flags;
  } cases[] = {
      {0x9000000, true, 5},                          // missing material wins over bit 27
      {0x8000000, true, 9},                          // forced not opaque
      {0x18000000, true, 8},                         // bit 28 keeps culling
      {0x10000000 | encodeMaterialRef(0), true, 4},  // opaque, culling kept
      {encodeMaterialRef(0), true, 5},
      {encodeMaterialRef(3), true, 9},   // a material not opaque
      {encodeMaterialRef(~1), true, 9},  // a BRDF not opaque
      {encodeMaterialRef(~3), true, 5},  // BRDF 3 is not material 3
      {0x0, true, 5},                    // no kind: the default record
      {encodeMaterialRef(3), false, 5},  // the gizmo has no materials
      {0x8000000, false, 9},
  };
  for (const Case& c : cases) {
    TLASWrapper& wrapper = c.withMaterials ? main : gizmo;
    EXPECT_EQ(c.flags, wrapper.deriveInstanceFlags(c.word)) << std::hex << c.word << " " << c.withMaterials;
    // Each word also goes through addInstance, which must store the same flags that the direct
    // call returned.
    BLASWrapper* mesh = wrapper.addMesh(ZUtils::RefString("m"));
    const int32_t id = wrapper.addInstance(mesh, nullptr, c.word);
    ASSERT_GE(id, 0);
    EXPECT_EQ(c.flags, wrapper.findInstance(id)->instanceFlags);
    EXPECT_EQ(31u, wrapper.findInstance(id)->mask);
  }
}

// The six meshes take ids 0 to 5. Freeing 4 and then 2 leaves 2 at the end of the list, so it is
// reused first, then 4; with the list empty, the next id is 6. The count is 6 - 2 + 3 = 7.
TEST_F(Fixture, MeshIdsAreReusedLastFreedFirst) {
  std::vector<BLASWrapper*> meshes;
  for (int i = 0; i < 6; ++i) meshes.push_back(main.addMesh(ZUtils::RefString("m")));
  main.removeMesh(meshes[4]);
  main.removeMesh(meshes[2]);
  EXPECT_EQ(2, main.addMesh(ZUtils::RefString("a"))->meshId());
  EXPECT_EQ(4, main.addMesh(ZUtils::RefString("b"))->meshId());
  EXPECT_EQ(6, main.addMesh(ZUtils::RefString("c"))->meshId());
  EXPECT_EQ(7, main.meshCount());
}

TEST_F(Fixture, StickyNotOpaqueBitKeepsItsWord) {
  BLASWrapper* mesh = main.addMesh(ZUtils::RefString("m"));
  const int32_t id = main.addInstance(mesh, nullptr, 0x8000000 | encodeMaterialRef(1));
  // The new word lacks bit 27, so the call is refused as a whole: material 1 stays and no dirty
  // bit appears.
  main.setInstanceFlags(id, encodeMaterialRef(2));
  EXPECT_EQ(0x8000000 | encodeMaterialRef(1), main.findInstance(id)->flagWord);
  EXPECT_TRUE(main.dirtyMap().empty());
  main.setInstanceFlags(id, 0x8000000 | encodeMaterialRef(2));
  EXPECT_EQ(0x8000000 | encodeMaterialRef(2), main.findInstance(id)->flagWord);
  EXPECT_EQ(2u, main.dirtyMap().find(id).value());  // the derived flags stay 9
  const int32_t other = main.addInstance(mesh, nullptr, encodeMaterialRef(1));
  main.setInstanceFlags(other, encodeMaterialRef(3));
  // Going from material 1 to material 3 turns the derived flags from 5 to 9, so both the word bit
  // and the flags bit are set: 2 | 8 = 10.
  EXPECT_EQ(10u, main.dirtyMap().find(other).value());
}

TEST_F(Fixture, TransformsMarkChangesAndGiveMovingSlotsOnce) {
  BLASWrapper* mesh = main.addMesh(ZUtils::RefString("m"));
  const int32_t a = main.addInstance(mesh, nullptr, 0);
  const int32_t b = main.addInstance(mesh, nullptr, 0);
  // A new instance already has the default transform, so this call changes nothing and gives no
  // moving slot.
  EXPECT_EQ(0u, main.setInstanceTransform(main.findInstance(a), a, ZUtils::Transform()));
  EXPECT_EQ(1u, main.setInstanceTransform(main.findInstance(b), b, offset(1)));
  EXPECT_EQ(1u, main.setInstanceTransform(main.findInstance(a), a, offset(1)));
  EXPECT_EQ(1u, main.setInstanceTransform(main.findInstance(b), b, offset(2)));
  // Instance b moved first and got slot 0, and its second move did not give it another. Slots
  // follow the order of first moves, not the order of ids.
  EXPECT_EQ(0, main.findInstance(b)->movingInstanceIndex);
  EXPECT_EQ(1, main.findInstance(a)->movingInstanceIndex);
  EXPECT_EQ(2, moving.entryCount());
  EXPECT_TRUE(moving.changed);
  EXPECT_EQ(0u, main.setInstanceTransform(nullptr, a, offset(3)));
  // The gizmo keeps no registry.
  BLASWrapper* handle = gizmo.addMesh(ZUtils::RefString("g"));
  const int32_t g = gizmo.addInstance(handle, nullptr, 0);
  EXPECT_EQ(1u, gizmo.setInstanceTransform(gizmo.findInstance(g), g, offset(1)));
  EXPECT_EQ(-1, gizmo.findInstance(g)->movingInstanceIndex);
}

TEST_F(Fixture, DerivedMeshesTakeNoInstancesAndGoWithTheirBase) {
  BLASWrapper* base = main.addMesh(ZUtils::RefString("base"));
  BLASWrapper* derived = main.addMesh(ZUtils::RefString("derived"), base);
  BLASWrapper* other = main.addMesh(ZUtils::RefString("other"));
  EXPECT_EQ(-1, main.addInstance(derived, nullptr, 0));
  EXPECT_EQ(-1, main.addInstance(nullptr, nullptr, 0));
  const int32_t id = main.addInstance(base, nullptr, 0);
  // The derived target is refused, but only after the transform was applied: the call returns
  // null, the instance stays on base, and its x is already 5.
  EXPECT_EQ(nullptr, main.updateInstance(id, derived, offset(5), 0));
  EXPECT_EQ(base, main.getInstanceMesh(id));
  EXPECT_EQ(5.0f, main.findInstance(id)->transform.offs.x);
  EXPECT_EQ(1u, main.dirtyMap().find(id).value());
  // The transform and word are the same as before, so only the mesh changes, and the call returns
  // the mesh that was left.
  EXPECT_EQ(base, main.updateInstance(id, other, offset(5), 0));
  EXPECT_EQ(other, main.getInstanceMesh(id));
  EXPECT_EQ(nullptr, main.updateInstance(id, other, offset(5), 0));
  main.removeMesh(derived);  // refused: only with its base
  EXPECT_EQ(3, main.meshCount());
  main.removeMesh(base);
  // Removing base takes derived along, so only the third mesh remains.
  EXPECT_EQ(1, main.meshCount());
  EXPECT_EQ(1u, main.meshMap().size());
}

TEST_F(Fixture, RemovingTwiceFreesOnceAndMasksChangeOnlyWhenTheyDiffer) {
  BLASWrapper* mesh = main.addMesh(ZUtils::RefString("m"));
  const int32_t a = main.addInstance(mesh, nullptr, 0);
  EXPECT_EQ(mesh, main.removeInstance(a));
  EXPECT_EQ(nullptr, main.removeInstance(a));
  EXPECT_EQ(nullptr, main.removeInstance(-1));
  EXPECT_EQ(a, main.addInstance(mesh, nullptr, 0));
  // Had the second removal released the id again, it would be waiting on the free list twice and
  // this call would return a instead of a + 1.
  EXPECT_EQ(a + 1, main.addInstance(mesh, nullptr, 0));
  // The default mask 31 does not contain bit 32, so removing it leaves the mask equal and nothing
  // is marked.
  main.setInstanceMask(a, 32, 2);
  EXPECT_TRUE(main.dirtyMap().empty());
  // Adding the bit gives 31 | 32 = 63 and marks the mask bit, 4.
  main.setInstanceMask(a, 32, 1);
  EXPECT_EQ(63u, main.findInstance(a)->mask);
  EXPECT_EQ(4u, main.dirtyMap().find(a).value());
  main.setInstanceMask(a, 7, 0);
  EXPECT_EQ(7u, main.findInstance(a)->mask);
  main.setInstanceMask(12345, 1, 1);
  EXPECT_FALSE(main.dirtyMap().contains(12345));
}

// An instance description holds 24 bits of id: a larger id would shade another instance.
TEST_F(Fixture, InstanceIdsPast24BitsFailTheBuild) {
  BLASWrapper* mesh = main.addMesh(ZUtils::RefString("m"));
  // Ids of dropped meshes are not handed out again: walk them up to 2^24 in batches.
  for (int batch = 0; batch < 16; ++batch) {
    // Each batch uses up 2^20 ids and then drops its mesh, which keeps at most one batch of
    // instances alive. Sixteen batches consume ids 0 to 2^24 - 1, so the next instance gets
    // exactly 2^24.
    BLASWrapper* spare = main.addMesh(ZUtils::RefString("spare"));
    for (int i = 0; i < (1 << 20); ++i) main.addInstance(spare, nullptr, 0);
    main.removeMesh(spare);
  }
  ASSERT_EQ(1 << 24, main.addInstance(mesh, nullptr, 0));
  zedx::testing::CapturedLog log;
  // The largest id that fits is 16777215, so this one is over by one.
  EXPECT_FALSE(main.scheduleBuildAS(nullptr, 0));
  EXPECT_EQ(1, log.count("Main TLAS: instance id 16777216 does not fit in 24 bits"));
  main.removeInstance(1 << 24);
  // With the oversized instance gone no instance is left, and the same build call succeeds.
  EXPECT_TRUE(main.scheduleBuildAS(nullptr, 0));
}

// Random adds, removals, updates and moves against a model made of std::maps: the same
// instances on the same meshes, the same free-id order.
TEST_F(Fixture, RandomEditsAgreeWithAMapModel) {
  // The fixed seed repeats the same sequence of edits, so a failing step can be reproduced.
  std::mt19937 random(1234);
  std::map<int32_t, BLASWrapper*> meshes;           // id -> mesh
  std::map<int32_t, int32_t> instances;             // id -> mesh id
  std::map<int32_t, ZUtils::Transform> transforms;  // id -> transform
  std::vector<int32_t> freedInstances, freedMeshes;
  int32_t nextInstance = 0, nextMesh = 0;
  // The map must not be empty, since size() - 1 would wrap around. The branches below guarantee
  // this: an empty mesh map leads to an add, and instances are picked only after a check.
  auto pick = [&](auto& map) {
    auto it = map.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, map.size() - 1)(random));
    return it;
  };
  for (int step = 0; step < 4000; ++step) {
    const int action = std::uniform_int_distribution<int>(0, 9)(random);
    if (action == 0 || meshes.empty()) {
      BLASWrapper* mesh = main.addMesh(ZUtils::RefString("m"));
      int32_t expected = nextMesh;
      if (!freedMeshes.empty()) {
        expected = freedMeshes.back();
        freedMeshes.pop_back();
      } else {
        ++nextMesh;
      }
      ASSERT_EQ(expected, mesh->meshId());
      meshes[mesh->meshId()] = mesh;
    } else if (action == 1 && meshes.size() > 1) {
      // This branch needs at least two meshes, so one is left after the removal. With a single
      // mesh, action 1 falls through to adding an instance.
      auto it = pick(meshes);
      main.removeMesh(it->second);
      freedMeshes.push_back(it->first);
      // The transform is erased first because erasing the instance invalidates the iterator whose
      // key it needs.
      for (auto i = instances.begin(); i != instances.end();)  // ids not given back
        i = i->second == it->first ? (transforms.erase(i->first), instances.erase(i)) : std::next(i);
      meshes.erase(it);
    } else if (action <= 5) {
      auto mesh = pick(meshes);
      const ZUtils::Transform tm = offset(float(step));
      const int32_t id = main.addInstance(mesh->second, &tm, 0);
      int32_t expected = nextInstance;
      if (!freedInstances.empty()) {
        // The model keeps freed ids as a stack, so the wrapper must return the most recently freed
        // id first.
        expected = freedInstances.back();
        freedInstances.pop_back();
      } else {
        ++nextInstance;
      }
      ASSERT_EQ(expected, id);
      instances[id] = mesh->first;
      transforms[id] = tm;
    } else if (action == 6 && !instances.empty()) {
      auto it = pick(instances);
      ASSERT_EQ(meshes[it->second], main.removeInstance(it->first));
      freedInstances.push_back(it->first);
      transforms.erase(it->first);
      instances.erase(it);
    } else if (!instances.empty()) {
      auto it = pick(instances);
      auto target = pick(meshes);
      // Additions use the positive step and updates the negative one, so each update brings a
      // transform the instance does not have yet.
      const ZUtils::Transform tm = offset(float(-step));
      BLASWrapper* previous = main.updateInstance(it->first, target->second, tm, 0);
      // A previous mesh is returned only for a real move; picking the mesh that already holds the
      // instance must give null.
      ASSERT_EQ(target->first == it->second ? nullptr : meshes[it->second], previous);
      it->second = target->first;
      transforms[it->first] = tm;
    }
  }
  ASSERT_EQ(instances.size(), size_t(main.instanceCount()));
  for (const auto& [id, meshId] : instances) {
    ASSERT_EQ(meshes[meshId], main.getInstanceMesh(id)) << id;
    ASSERT_EQ(transforms[id], main.findInstance(id)->transform);
  }
  size_t held = 0;
  // The instances are also counted in the records themselves, since a move that left a copy behind
  // in the old record would not show in instanceCount.
  for (auto it = main.meshMap().begin(); !it.atEnd(); ++it) held += it.value()->instances.size();
  EXPECT_EQ(instances.size(), held);
  EXPECT_EQ(int(meshes.size()), main.meshCount());
}

}  // namespace
}  // namespace zedx
