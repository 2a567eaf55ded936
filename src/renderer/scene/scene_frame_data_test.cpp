// The per-frame blocks and the frame services, read back from the devices' buffers.
#include "renderer/scene/testing/scene_rig.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/resources.h"

namespace zedx {
namespace {

using testing::SceneRig;

// Reads sizeof(T) bytes from the start of the buffer straight into the object, so T must be a
// plain block with the layout that was uploaded.
template <class T>
T readBack(ID3D12Resource* buffer) {
  T out{};
  readFromBuffer(&out, buffer, sizeof out);
  return out;
}

class FrameData : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests can use the per-frame
  // buffer of device 0 without checking it again.
  void SetUp() override {
    ASSERT_TRUE(s().loadScene(nullptr, kImportAll, false, nullptr, nullptr, nullptr, nullptr, false).ok());
    ASSERT_TRUE(rig.rebuild());
    ASSERT_TRUE(s().perDevice[0].perFrameCB);
    ViewParams& v = s().view.params;
    // The three axes are orthonormal and right-handed: (1,0,0) cross (0,0,1) gives (0,-1,0). The y
    // of the position, -5, is the number the camera tests look for in the uploaded block.
    v.axisX = {1, 0, 0};
    v.axisY = {0, 0, 1};
    v.axisZ = {0, -1, 0};
    v.position = {0, -5, 1};
    v.changed = 1;
  }
  Scene& s() { return rig.scene(); }
  HLSLPerFrameData uploaded(int d) { return readBack<HLSLPerFrameData>(s().perDevice[d].perFrameCB.get()); }

  SceneRig rig;
};

// Runs four uploads in sequence on one scene; each expectation depends on the previous camera that
// the earlier calls left behind.
TEST_F(FrameData, TheFirstFrameStartsWithItsOwnCameraAsThePreviousOne) {
  s().frameCounter = 7;
  s().uploadPerFrameData(0.25f, true, false);
  for (int d = 0; d < rig.deviceCount(); ++d) {
    const HLSLPerFrameData block = uploaded(d);
    EXPECT_EQ(block.frameIdx, 7);
    EXPECT_FLOAT_EQ(block.mcSampleOffset, 0.25f);
    EXPECT_FLOAT_EQ(block.cam.c2w_offs.y, -5.0f);
    // Compares the whole camera structure, so a previous camera that was only partly filled would
    // fail too.
    EXPECT_EQ(std::memcmp(&block.cam, &block.camPrevFrame, sizeof block.cam), 0) << "device " << d;
  }
  // The next frame sees this one's camera as its previous.
  s().view.params.position = {0, -4, 1};
  s().view.params.changed = 1;
  s().uploadPerFrameData(0.5f, true, false);
  const HLSLPerFrameData second = uploaded(0);
  EXPECT_FLOAT_EQ(second.cam.c2w_offs.y, -4.0f);
  EXPECT_FLOAT_EQ(second.camPrevFrame.c2w_offs.y, -5.0f);
  // A query's upload (no shift) leaves the previous camera for the next frame.
  s().uploadPerFrameData(0.0f, false, true);
  // Looks at the scene's own copy, since that is what the next upload starts from. The second
  // upload had shifted -4 into it.
  EXPECT_FLOAT_EQ(s().perFrameData.camPrevFrame.c2w_offs.y, -4.0f);
  // A load clears it: the first frame after starts fresh again.
  ASSERT_TRUE(s().loadScene(nullptr, kImportAll, false, nullptr, nullptr, nullptr, nullptr, false).ok());
  s().view.params.position = {0, -2, 1};
  s().view.params.changed = 1;
  s().uploadPerFrameData(0.0f, true, false);
  // If the old previous camera had survived the load, this would read -4 instead of -2.
  EXPECT_FLOAT_EQ(uploaded(0).camPrevFrame.c2w_offs.y, -2.0f);
}

// Uses changing values as markers: all devices get the first one, then only device 0 gets the
// second. With a single device the loop over the others does not run.
TEST_F(FrameData, FirstDeviceOnlyUploadsLeaveTheOthersAlone) {
  s().frameCounter = 3;
  s().uploadPerFrameData(0, false, false);
  s().frameCounter = 4;
  s().uploadPerFrameData(0, false, true);
  EXPECT_EQ(uploaded(0).frameIdx, 4);
  for (int d = 1; d < rig.deviceCount(); ++d) EXPECT_EQ(uploaded(d).frameIdx, 3);

  HLSLControlData control{};
  // A non-zero stride makes the forced zero visible in the buffers.
  control.rowStride = 5;
  control.intersectionFlags = 2;
  s().uploadControlData(control, false);
  control.intersectionFlags = 9;
  s().uploadControlData(control, true);
  for (int d = 0; d < rig.deviceCount(); ++d) {
    const auto block = readBack<HLSLControlData>(s().perDevice[d].controlCB.get());
    EXPECT_EQ(block.rowStride, 0) << "the caller's stride is never written";
    EXPECT_EQ(block.intersectionFlags, d == 0 ? 9 : 2);
  }
  // A device without its buffer is a broken program, not a skipped device.
  ComRef<ID3D12Resource> saved = s().perDevice[0].controlCB;
  // The saved reference keeps the buffer alive while the slot is empty, and it is put back
  // afterwards so the rig has its device complete again.
  s().perDevice[0].controlCB = ComRef<ID3D12Resource>();
  EXPECT_THROW(s().uploadControlData(control, true), ComError);
  s().perDevice[0].controlCB = saved;
}

TEST_F(FrameData, DebugBlockReachesEveryDevice) {
  uint8_t block[Scene::kDebugDataBytes];
  // Counting from 1 makes the first byte differ from the zeroed array it is read back into, so a
  // copy that never happened cannot pass.
  for (size_t i = 0; i < sizeof block; ++i) block[i] = uint8_t(i + 1);
  s().uploadDebugData(block);
  for (int d = 0; d < rig.deviceCount(); ++d) {
    uint8_t back[Scene::kDebugDataBytes] = {};
    readFromBuffer(back, s().perDevice[d].debugCB.get(), sizeof back);
    EXPECT_EQ(std::memcmp(back, block, sizeof block), 0);
  }
}

// With outputSet 0 the previous resources must come from set 1, and the other way round. The last
// checks expect an empty reference for a kind or a device out of range; the device count itself is
// already one too far.
TEST_F(FrameData, FrameResourcesOfBothSets) {
  for (int set : {0, 1}) {
    s().outputSet = set;
    for (int kind = 0; kind < kOutputKinds; ++kind) {
      EXPECT_EQ(s().getFrameResource(true, kind, 0).get(), s().perDevice[0].frame[set][kind].get());
      EXPECT_EQ(s().getFrameResource(false, kind, 0).get(), s().perDevice[0].frame[set ^ 1][kind].get());
    }
  }
  EXPECT_FALSE(s().getFrameResource(true, 10, 0));
  EXPECT_FALSE(s().getFrameResource(true, -1, 0));
  EXPECT_FALSE(s().getFrameResource(true, 0, rig.deviceCount()));
}

TEST_F(FrameData, ColourTableInfoAndRelease) {
  s().frameCounter = 10;
  LUTInfo info;
  s().getLUTInfo(info);
  EXPECT_EQ(info.frame, rig.deviceCount() > 1 ? 9 : 10);
  EXPECT_EQ(info.entryCount, s().lutEntryCount);
  EXPECT_EQ(info.buffer.get(), s().perDevice[0].lutData.get());
  // Cleared, and the count set to 5 by hand, so that the zero and the empty buffer expected below
  // can only come from the release.
  info = LUTInfo{};
  s().lutEntryCount = 5;
  s().releaseLUTData();
  s().getLUTInfo(info);
  EXPECT_EQ(info.entryCount, 0u);
  EXPECT_FALSE(info.buffer);
  for (int d = 0; d < rig.deviceCount(); ++d) EXPECT_FALSE(s().perDevice[d].lutData);
}

TEST_F(FrameData, LightOverlayLeavesOutAreaAndDeletedLights) {
  // Each case is allocated in turn with a uid of 100 plus its index, so the uids in the result
  // tell which cases got through.
  struct Case {
    int32_t type;
    bool deleted;
    bool drawn;
  } cases[] = {{kLightOmni, false, true},      {kLightSpot, false, true},       {kLightRectangle, false, false},
               {kLightSphere, false, false},   {kLightOmni, true, false},       {kLightDirect, false, true}};
  std::vector<int32_t> deleted;
  for (const Case& c : cases) {
    const int32_t i = s().allocateLight();
    LightRecord& light = *s().lights[i];
    light.entry.light.type = c.type;
    light.entry.uid = 100 + i;
    light.transform.offs = {float(i), 2, 3};
    if (c.deleted) deleted.push_back(i);
  }
  // Removed only after all lights are allocated, so a freed slot cannot be handed out again and
  // change the uids of later cases.
  for (int32_t i : deleted) s().lights.remove(i);
  // Uid 101 is the spot light, the only one the overlay should report as selected.
  s().pickBuffers->map.insert(101, 1);
  ZE::Table<LightOverlayEntry> entries;
  s().getLightOverlayData(entries);
  // Of six lights the rectangle, the sphere and the removed omni drop out, leaving 100, 101 and
  // 105 in slot order.
  ASSERT_EQ(entries.count(), 3);
  EXPECT_EQ(entries[0].lightId, 100u);
  EXPECT_EQ(entries[0].selected, 0);
  EXPECT_EQ(entries[1].lightId, 101u);
  EXPECT_EQ(entries[1].selected, 1);
  // Index 9 is the x offset, set to the light's index 1; index 0 is the first matrix element,
  // which the test leaves as allocateLight made it.
  EXPECT_FLOAT_EQ(entries[1].transform[9], 1.0f);
  EXPECT_FLOAT_EQ(entries[1].transform[0], 1.0f);
  EXPECT_EQ(entries[2].lightId, 105u);
}

}  // namespace
}  // namespace zedx
