// The moving-instance registry on the device: slots in order of first movement, the id
// upload, the copy pass's group counts, and previous-frame records that trail the
// current ones by one frame. Runs on every adapter of the device (one or two).
#include "renderer/scene/scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/scene/testing/readback.h"
#include "renderer/scene/testing/thread_pool.h"
#include "renderer/scene/testing/tool_meshes.h"

namespace zedx {
namespace {

// Puts the position in x alone, so one float identifies the frame a record came from.
ZUtils::Transform at(float x) {
  ZUtils::Transform tm;
  tm.offs = {x, 0, 0};
  return tm;
}

// Declaration order matters: the scene takes the devices and the pool's threads, so both come
// before it, and tlas and moving refer into the scene.
struct MovingFixture : ::testing::Test {
  zedx::testing::ThreadPool pool;
  SoftwareDevices devices;
  Scene scene{devices.devices(), nullptr, pool.threads, nullptr, nullptr};
  TLASWrapper& tlas = *scene.mainTLAS;
  MovingInstancesBuffers& moving = scene.movingInstancesBuffers;
  std::vector<ComRef<ID3D12DescriptorHeap>> heaps;
  ComRef<ID3D12RootSignature> signature;
  std::vector<int32_t> ids;

  // Builds instances of one cube and brings them to the GPU before binding, since bind() reads the
  // structure's instance buffer and record count. The cube's bottom level is built before the top
  // level that uses it.
  void SetUp() override {
    BLASWrapper* cube = tlas.addMesh(ZUtils::RefString("cube"));
    zedx::testing::kToolMeshes[4].create(*cube);
    ZE::Table<BLASWrapper*> pending;
    pending.append(cube);
    scene.copyGeometryToGPU(pending);
    GpuMemoryUsage peak;
    ASSERT_TRUE(scene.buildBLAS(pending, peak, false));
    // The count leaves room for the 65 movers of the two-group test.
    for (int i = 0; i < 80; ++i) ids.push_back(tlas.addInstance(cube, nullptr, 0));
    ASSERT_TRUE(tlas.scheduleBuildAS(pool.threads, 0));
    scene.submitAndWaitAll();
    for (int d = 0; d < devices.count(); ++d) {
      ID3D12Device* d3d = devices[d].d3dDevice.get();
      D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 64,
                                      D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, devices[d].nodeMask};
      ComRef<ID3D12DescriptorHeap> heap;
      ASSERT_EQ(S_OK, d3d->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())));
      heaps.push_back(heap);
      if (!signature) signature = MovingInstancesBuffers::createCopyRootSignature(d3d);
      ASSERT_TRUE(moving.createCopyPass(d, signature.get()));
      bind(d);
    }
  }
  // The scene table's views: the current records at 29, the registry's two after them.
  void bind(int d) {
    ID3D12Device* d3d = devices[d].d3dDevice.get();
    const uint32_t increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    D3D12_CPU_DESCRIPTOR_HANDLE cursor = heaps[size_t(d)]->GetCPUDescriptorHandleForHeapStart();
    // Starts at descriptor 29; creating the SRV advances cursor to 30, where bindViews() expects
    // the registry's two views.
    cursor.ptr += MovingInstancesBuffers::kInstancesOffset * increment;
    createBufferSRV(d3d, cursor, increment, tlas.deviceBuffers(d).instanceDataGPU.get(),
                    uint32_t(tlas.instanceDataRecordCount()), 140, 0);
    moving.bindViews(d, heaps[size_t(d)].get(), cursor);
  }
  void move(int32_t id, float x) {
    // The new transform is stored first, and the result of that call is what markInstanceDirty()
    // receives.
    tlas.markInstanceDirty(id, tlas.setInstanceTransform(tlas.findInstance(id), id, at(x)));
  }
  // One frame: the copy of last frame's records, then this frame's upload.
  void frame() {
    // update() must come before uploadInstances(), or the copy would read this frame's records and
    // previous would equal current. A failed assertion here leaves only frame(), not the calling
    // test.
    ASSERT_TRUE(moving.update());
    tlas.uploadInstances();
    scene.submitAndWaitAll();
  }
  std::vector<HLSLInstanceData> read(int d, ID3D12Resource* buffer, int count, D3D12_RESOURCE_STATES state) {
    std::vector<uint8_t> bytes = zedx::testing::readBack(devices[d], buffer, 0, uint64_t(count) * 140, state);
    std::vector<HLSLInstanceData> out(static_cast<size_t>(count));
    // Copies only a complete readback; otherwise the records keep their defaults. The sizes agree
    // only while HLSLInstanceData is 140 bytes.
    if (bytes.size() == out.size() * 140) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }
  std::vector<HLSLInstanceData> previous(int d) {
    return read(d, moving.perDevice(d).prevFrame.get(), moving.capacity(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  }
  HLSLInstanceData current(int d, int32_t id) {
    // Current records are indexed by instance id, unlike the previous ones, which go by slot.
    return read(d, tlas.deviceBuffers(d).instanceDataGPU.get(), tlas.instanceDataRecordCount(),
                D3D12_RESOURCE_STATE_GENERIC_READ)[size_t(id)];
  }
};

TEST_F(MovingFixture, NothingMovedMeansNoBuffersAndNoPass) {
  // With an empty registry update() returns true before creating anything.
  frame();
  for (int d = 0; d < devices.count(); ++d) {
    EXPECT_FALSE(moving.perDevice(d).prevFrame);
    EXPECT_EQ(0u, moving.perDevice(d).copyPass.groupsX);
  }
}

TEST_F(MovingFixture, SlotsFollowTheOrderOfFirstMovement) {
  // Ids out of numerical order tell first-movement order from sorting by id.
  move(17, 1);
  move(4, 2);
  move(9, 3);
  frame();
  EXPECT_EQ(3, moving.capacity());
  for (int d = 0; d < devices.count(); ++d) {
    std::vector<uint8_t> bytes =
        zedx::testing::readBack(devices[d], moving.perDevice(d).ids.get(), 0, 12, D3D12_RESOURCE_STATE_GENERIC_READ);
    int32_t slots[3];
    std::memcpy(slots, bytes.data(), 12);
    EXPECT_EQ(17, slots[0]);
    EXPECT_EQ(4, slots[1]);
    EXPECT_EQ(9, slots[2]);
    // Three slots round up to one group.
    EXPECT_EQ(1u, moving.perDevice(d).copyPass.groupsX);
    EXPECT_EQ(1u, moving.perDevice(d).copyPass.groupsY);
    EXPECT_EQ(2, current(d, 9).movingInstanceIdx);
    // The copy ran before this frame's upload: the records of the frame before.
    EXPECT_EQ(0.0f, previous(d)[0].objToWorldOffs.x);
    EXPECT_EQ(1.0f, current(d, 17).objToWorldOffs.x);
  }
  // Moving again keeps the slot and the buffers.
  ID3D12Resource* buffer = moving.perDevice(0).prevFrame.get();
  move(4, 5);
  frame();
  // The instance was registered already, so changed stayed false and update() kept the buffer.
  EXPECT_EQ(buffer, moving.perDevice(0).prevFrame.get());
  EXPECT_EQ(1, tlas.findInstance(4)->movingInstanceIndex);
  for (int d = 0; d < devices.count(); ++d) {
    // Slot 1 holds the 2 uploaded by the first frame while the current record already has 5.
    EXPECT_EQ(2.0f, previous(d)[1].objToWorldOffs.x);
    EXPECT_EQ(5.0f, current(d, 4).objToWorldOffs.x);
  }
  // A quiet frame ends with previous records equal to the current ones.
  frame();
  for (int d = 0; d < devices.count(); ++d) {
    const std::vector<HLSLInstanceData> prev = previous(d);
    // Maps each slot back to its instance id, as prev goes by slot and current() by id.
    const int32_t order[3] = {17, 4, 9};
    for (int slot = 0; slot < 3; ++slot) {
      const HLSLInstanceData now = current(d, order[slot]);
      EXPECT_EQ(0, std::memcmp(&now, &prev[size_t(slot)], sizeof now)) << d << " slot " << slot;
    }
  }
}

TEST_F(MovingFixture, SixtyFiveMovingInstancesTakeTwoGroups) {
  // Instance i moves to i + 1, so slot 64 is recognisable by x = 65.
  for (int i = 0; i < 65; ++i) move(ids[size_t(i)], float(i + 1));
  frame();
  // The first frame copies the records from before the move; the second brings the moved ones into
  // the previous buffer.
  frame();
  for (int d = 0; d < devices.count(); ++d) {
    EXPECT_EQ(2u, moving.perDevice(d).copyPass.groupsX);
    const std::vector<HLSLInstanceData> prev = previous(d);
    ASSERT_EQ(65u, prev.size());
    EXPECT_EQ(65.0f, prev[64].objToWorldOffs.x) << "the second group copied its slot";
  }
  // Resetting drops the buffers and zeroes the group count, so no pass is left to run.
  moving.reset();
  EXPECT_EQ(0, moving.entryCount());
  EXPECT_FALSE(moving.perDevice(0).prevFrame);
  EXPECT_EQ(0u, moving.perDevice(0).copyPass.groupsX);
}

}  // namespace
}  // namespace zedx
