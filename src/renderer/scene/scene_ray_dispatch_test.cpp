/*
 * Runs the ray dispatch on software devices and checks it from both ends: the control block and
 * row counts on the CPU side, and the ids, images, counters and timestamps read back from the GPU
 * side. Each test builds a small scene through the fixture, sets shares, flags or broken state on
 * it, dispatches, and compares. Tests that need two devices skip or shorten themselves when there
 * is one. After each test the fixture also requires that the device reported no messages.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/scene/testing/device_messages.h"
#include "renderer/scene/testing/dispatch_rig.h"
#include "renderer/scene/testing/readback.h"
#include "renderer/shaders/rt/rt_library.h"
#include "renderer/shaders/rt/rt_records.h"

namespace zedx {
namespace {

// Fills a texture in UNORDERED_ACCESS with one byte value, through an upload copy.
void fillTexture(Device& device, ID3D12Resource* texture, uint8_t value) {
  const D3D12_RESOURCE_DESC desc = texture->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  UINT rows = 0;
  UINT64 rowBytes = 0, total = 0;
  // The footprint gives the padded row pitch and the total size the upload buffer needs, which can
  // be more than width times pixel size.
  device.d3dDevice->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rows, &rowBytes, &total);
  GpuAllocationHandle upload =
      device.uploadMemory.allocate(kTierTemp1, total, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
  // A failed ASSERT leaves this helper only; the calling test is marked as failed but goes on.
  ASSERT_TRUE(upload);
  // The padding between rows gets the same byte as the pixels, so the rows need not be written one
  // by one.
  std::vector<uint8_t> bytes(static_cast<size_t>(total), value);
  uploadToBuffer(upload.get(), bytes.data(), bytes.size());
  CommandWrapper& commands = *device.cmdWrapper;
  commands.transitionBarrier(texture, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST);
  D3D12_TEXTURE_COPY_LOCATION src{upload.get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
  src.PlacedFootprint = footprint;
  D3D12_TEXTURE_COPY_LOCATION dst{texture, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  commands.cmdList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  // The texture goes back to the state it came in, because the dispatches that follow write it as
  // an unordered-access resource.
  commands.transitionBarrier(texture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  commands.executeAndSignal();
  // The upload allocation goes out of scope on return, so the GPU must have finished copying from
  // it.
  commands.waitForGpu();
}

// The rigs are locals of the test bodies and use the devices held here, so they are gone before
// the fixture is torn down.
class RayDispatch : public ::testing::Test {
 protected:
  std::unique_ptr<testing::DispatchRig> rig(uint32_t w, uint32_t h) {
    testing::DispatchRigOptions options;
    options.width = w;
    options.height = h;
    auto r = std::make_unique<testing::DispatchRig>(devices.devices(), options);
    // EXPECT is used because the gtest ASSERT macros do not work in a function that returns a
    // value. The rig is handed back even if its build failed.
    EXPECT_TRUE(r->build());
    return r;
  }
  static RayDispatchDesc allDevices(uint32_t w, uint32_t h, int count) {
    RayDispatchDesc desc;
    desc.width = w;
    desc.height = h;
    for (int d = 0; d < count; ++d) desc.devices.append(d);
    return desc;
  }
  // This runs after the test body has ended and its rig is destroyed, so messages caused by
  // releasing the scene's resources count as well.
  void TearDown() override { EXPECT_EQ(testing::DeviceMessages::checks(), std::vector<std::string>{}); }

  // Declared before the devices, so it is constructed first and destroyed after them.
  testing::DeviceMessages messages;
  SoftwareDevices devices;
};

TEST_F(RayDispatch, OneDeviceTakesEveryRowWithoutAStride) {
  auto r = rig(8, 720);
  Scene& scene = *r->scene;
  RayDispatchDesc desc = allDevices(8, 720, 1);
  desc.aaSampleIdx = 5;
  scene.controlBlock(0).intersectionFlags = shaders::kFindIds;
  // A stale stride is planted; the single-device path must write 0 over it instead of leaving the
  // field alone.
  scene.controlBlock(0).rowStride = 99;
  scene.dispatchRaysSplit(desc, 2);
  const HLSLControlData& c = scene.controlBlock(0);
  EXPECT_EQ(c.aaSampleIdx, 5);
  EXPECT_EQ(c.rowGroupSize, 0);
  EXPECT_EQ(c.rowStride, 0);
  EXPECT_EQ(c.rowStrideOffset, 0);
  EXPECT_EQ(c.rowTotalForDevice, 720);
  HLSLControlData written;
  void* p = nullptr;
  ASSERT_EQ(S_OK, scene.perDevice[0].controlCB->Map(0, nullptr, &p));
  std::memcpy(&written, p, sizeof written);
  scene.perDevice[0].controlCB->Unmap(0, nullptr);
  // The comparison covers fields the split does not set, such as the intersectionFlags given
  // above, so it shows that the block is uploaded whole.
  EXPECT_EQ(std::memcmp(&written, &c, sizeof c), 0) << "the whole block, in the device's buffer";
  // Entry 2 ran over 8 x 720: every pixel answered, the last row too (-1 or an id).
  const std::vector<int32_t> ids = r->readIds(0);
  int answered = 0;
  // The accepted hits are ids 0 to 6, and -1 is a miss. All 8 * 720 = 5760 pixels must fall in one
  // of the two groups.
  for (int32_t id : ids) answered += id == -1 || (id >= 0 && id < 7);
  EXPECT_EQ(answered, 8 * 720);
  int misses = 0;
  for (int32_t id : ids) misses += id == -1;
  EXPECT_GT(misses, 0) << "a zeroed buffer would read as instance 0 everywhere";
}

TEST_F(RayDispatch, TwoDevicesDealTheirSharesAndTraceOnlyTheirRows) {
  if (devices.count() < 2) GTEST_SKIP() << "needs SWD_ADAPTERS=2";
  auto r = rig(32, 100);
  Scene& scene = *r->scene;
  devices[0].rowShare = 8;
  devices[1].rowShare = 24;
  const RayDispatchDesc desc = allDevices(32, 100, 2);
  ZE::Table<uint32_t> rows;
  scene.splitRows(desc, rows);
  // A round is 8 + 24 = 32 rows. Three rounds make 96, and the remaining 4 go to device 0: 3 * 8 +
  // 4 = 28 against 3 * 24 = 72.
  EXPECT_EQ(rows[0], 28u);
  EXPECT_EQ(rows[1], 72u);
  scene.dispatchRaysSplit(desc, 1);
  EXPECT_EQ(scene.controlBlock(0).rowGroupSize, 32);
  EXPECT_EQ(scene.controlBlock(1).rowGroupSize, 32);
  EXPECT_EQ(scene.controlBlock(0).rowStrideOffset, 0);
  EXPECT_EQ(scene.controlBlock(1).rowStrideOffset, 8);
  EXPECT_EQ(scene.controlBlock(0).rowStride, 8);
  EXPECT_EQ(scene.controlBlock(1).rowStride, 24);
  EXPECT_EQ(scene.controlBlock(1).rowTotalForDevice, 72);
  // Each device wrote its own rows only: 0-7, 32-39, 64-71, 96-99 for device 0.
  for (int d = 0; d < 2; ++d) {
    const std::vector<float> image = r->readTexture(d, scene.perDevice[d].frame[0][kOutputColour].get());
    for (uint32_t y = 0; y < 100; ++y) {
      // Within each group of 32 rows the first 8 belong to device 0. Row 97 has remainder 1 and is
      // device 0's; row 40 has remainder 8 and is device 1's.
      const bool mine = (y % 32 < 8) == (d == 0);
      bool any = false;
      // Index 3 of each pixel is its alpha, which serves as the mark that something was written
      // there.
      for (uint32_t x = 0; x < 32; ++x) any |= image[(size_t(y) * 32 + x) * 4 + 3] != 0.0f;
      // Only the other device's rows are checked. A row of its own may rightly stay empty, so
      // nothing is asked of it.
      if (!mine) {
        EXPECT_FALSE(any) << "device " << d << " row " << y;
      }
    }
  }
}

// With no positive share the dealing would never end: each device takes a row a round.
TEST_F(RayDispatch, SharesOfZeroEverywhereAreDealtOneRowEach) {
  auto r = rig(8, 5);
  Scene& scene = *r->scene;
  for (int d = 0; d < devices.count(); ++d) devices[d].rowShare = 0;
  RayDispatchDesc desc;
  desc.width = 8;
  desc.height = 5;
  desc.devices.append(0);
  // With one adapter, device 0 is listed twice. splitRows works by position in the list, so the
  // dealing can be checked without a second device.
  desc.devices.append(devices.count() > 1 ? 1 : 0);
  testing::CapturedLog log;
  ZE::Table<uint32_t> rows;
  scene.splitRows(desc, rows);
  // Five rows dealt one at a time go to positions 0, 1, 0, 1, 0, which gives 3 and 2.
  EXPECT_EQ(rows[0], 3u);
  EXPECT_EQ(rows[1], 2u);
  scene.splitRows(desc, rows);
  EXPECT_EQ(log.count("every listed device has a work share of 0"), 1) << "said once";
  // The dispatch below needs two distinct devices, since the blocks of devices 0 and 1 are
  // compared.
  if (devices.count() < 2) return;
  scene.dispatchRaysSplit(desc, 1);
  // Each device counts as a share of 1 here too, so the group is 2 rows and the second device
  // starts at row 1.
  EXPECT_EQ(scene.controlBlock(0).rowGroupSize, 2);
  EXPECT_EQ(scene.controlBlock(1).rowStride, 1);
  EXPECT_EQ(scene.controlBlock(1).rowStrideOffset, 1);
}

TEST_F(RayDispatch, TheOverlayIsClearedOnlyWithTheRedrawFlag) {
  auto r = rig(16, 8);
  Scene& scene = *r->scene;
  ID3D12Resource* overlay = scene.perDevice[0].frame[0][kOutputOverlay].get();
  // All bytes are set to 0xFF, which reads back as 1.0, so a clear to 0 cannot be mistaken for an
  // untouched texture.
  fillTexture(devices[0], overlay, 0xFF);
  const RayDispatchDesc desc = allDevices(16, 8, 1);
  // Without the flag, entry 1 runs alone and the filled overlay has to survive. With it, entry 0
  // runs first and wipes the overlay.
  scene.overlayRedraw = false;
  scene.dispatchRaysSplit(desc, 1);
  std::vector<float> pixels = r->readTexture(0, overlay);
  for (float v : pixels) ASSERT_EQ(v, 1.0f);
  scene.overlayRedraw = true;
  scene.dispatchRaysSplit(desc, 1);
  pixels = r->readTexture(0, overlay);
  for (float v : pixels) ASSERT_EQ(v, 0.0f);
  // The colour output holds a normal shade where the instances are.
  const std::vector<float> colour = r->readTexture(0, scene.perDevice[0].frame[0][kOutputColour].get());
  int shaded = 0;
  for (size_t i = 0; i < colour.size(); i += 4) shaded += colour[i + 3] == 1.0f;
  EXPECT_GT(shaded, 0);
}

TEST_F(RayDispatch, TheBakeClearsTheCountersBeforeCountingItsSlots) {
  auto r = rig(8, 8);
  Scene& scene = *r->scene;
  const RayDispatchDesc desc = allDevices(8, 8, 1);
  // A 4 x 4 bake: the slots take the 16 texels, each slot's last take finds none left.
  HLSLControlData control{};
  control.bakeLightTex.outResX = control.bakeLightTex.outResY = 4;
  // dispatchRays is called directly in this test, and it writes no control block, so the bake size
  // has to be uploaded beforehand.
  scene.uploadControlData(control, false);
  // The second pass is the one that proves the clear. If the counter were left at 16 plus the slot
  // count, each slot would take once more and the total would grow by another slot count.
  for (int pass = 0; pass < 2; ++pass) {
    scene.dispatchRays(desc, 5, false, nullptr);
    const std::vector<uint8_t> bytes = testing::readBack(devices[0], scene.perDevice[0].counters.get(), 0, 20,
                                                         D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    uint32_t words[5];
    std::memcpy(words, bytes.data(), 20);
    // Sixteen takes find a texel, and each of the rayDispatchWidth slots makes one further take
    // that finds none.
    EXPECT_EQ(words[0], 16u + devices[0].rayDispatchWidth) << "pass " << pass;
    EXPECT_EQ(words[1], 0u);
  }
}

TEST_F(RayDispatch, TimestampsOfSetOneLandInBytes16To31) {
  auto r = rig(8, 8);
  Scene& scene = *r->scene;
  scene.outputSet = 1;
  // The outputs of the other set have to be bound after outputSet changes and before anything is
  // dispatched.
  scene.bindResources();
  scene.dispatchRaysSplit(allDevices(8, 8, 1), 2);
  // The stamps are resolved by the GPU, so they may be read only once its work is done.
  devices[0].cmdWrapper->waitForGpu();
  uint64_t stamps[4];
  void* p = nullptr;
  ID3D12Resource* readback = scene.perDevice[0].timestampReadback.get();
  ASSERT_EQ(S_OK, readback->Map(0, nullptr, &p));
  std::memcpy(stamps, p, sizeof stamps);
  readback->Unmap(0, nullptr);
  // The first two values belong to set 0, which was not dispatched here, so they must still be 0.
  // Set 1 fills elements 2 and 3, its start and end.
  EXPECT_EQ(stamps[0], 0u);
  EXPECT_EQ(stamps[1], 0u);
  EXPECT_GT(stamps[2], 0u);
  EXPECT_GE(stamps[3], stamps[2]);
}

// A device without its state object (its creation failed) is skipped, and said once,
// instead of the dispatch reading a null pipeline.
TEST_F(RayDispatch, ADeviceWithoutAStateObjectIsSkippedAndSaidOnce) {
  auto r = rig(32, 32);
  Scene& scene = *r->scene;
  (*r->pipelines)[0].stateObject.reset();
  // Equal positive shares give device 1, if there is one, rows of its own to trace.
  for (int d = 0; d < devices.count(); ++d) devices[d].rowShare = 2;
  testing::CapturedLog log;
  const RayDispatchDesc desc = allDevices(32, 32, devices.count());
  scene.controlBlock(0).intersectionFlags = shaders::kFindIds;
  // Two dispatches with different entries go past the same missing state object, yet one message
  // is expected, because the flag behind it is kept per device and not per call.
  scene.dispatchRaysSplit(desc, 2);
  scene.dispatchRaysSplit(desc, 1);
  EXPECT_EQ(log.count("ERROR: device 0 has no ray-tracing state object; its ray dispatches are skipped"), 1);
  const std::vector<int32_t> ids = r->readIds(0);
  // The untouched id buffer reads as zeros, whereas a dispatch that ran would have left -1 where
  // its rays missed.
  for (int32_t id : ids) EXPECT_EQ(id, 0) << "nothing ran on device 0";
  if (devices.count() > 1) {
    const std::vector<float> image = r->readTexture(1, scene.perDevice[1].frame[0][kOutputColour].get());
    float alpha = 0;
    for (size_t i = 3; i < image.size(); i += 4) alpha += image[i];
    EXPECT_GT(alpha, 0.0f) << "device 1 still traces its rows";
  }
}

// Entry 11 would start in the callable records.
TEST_F(RayDispatch, AnEntryPastTheElevenIsRefused) {
  auto r = rig(8, 8);
  testing::CapturedLog log;
  // The valid entries are 0 to 10, so 11 is the first number past the end. The refusal comes
  // before the device loop and nothing is recorded.
  r->scene->dispatchRays(allDevices(8, 8, 1), 11, false, nullptr);
  EXPECT_EQ(log.count("ERROR: no ray-generation entry 11"), 1);
}

TEST_F(RayDispatch, ShaderTablesAreNotRebuiltWhileDispatchIsOffOrTheSceneBroken) {
  auto r = rig(8, 8);
  Scene& scene = *r->scene;
  ShaderBindingTable& table = scene.shaderTable;
  // The buffer's address serves as the witness: a rebuild that went ahead could replace it.
  ID3D12Resource* before = table.devices[0].buffer.get();
  ZE::Table<TLASWrapper*> gizmoOnly;
  gizmoOnly.append(scene.gizmoTLAS);
  scene.rayDispatchOff = true;
  scene.rebuildShaderTables();
  EXPECT_EQ(table.devices[0].buffer.get(), before);
  scene.rayDispatchOff = false;
  scene.brokenState = 1;
  // rebuildShaderTables zeroes the dispatch description before filling it, so an unchanged start
  // address shows that it returned before that step.
  const uint64_t start = scene.perDevice[0].dispatch.RayGenerationShaderRecord.StartAddress;
  scene.rebuildShaderTables();
  EXPECT_EQ(scene.perDevice[0].dispatch.RayGenerationShaderRecord.StartAddress, start);
  // A broken scene's split writes the control block and dispatches nothing.
  scene.controlBlock(0).intersectionFlags = shaders::kFindIds;
  scene.dispatchRaysSplit(allDevices(8, 8, 1), 2);
  // A single device gets the full height of 8 rows. The value is there although nothing is traced,
  // since the block is filled before brokenState is tested.
  EXPECT_EQ(scene.controlBlock(0).rowTotalForDevice, 8);
  for (int32_t id : r->readIds(0)) EXPECT_EQ(id, 0);
}

}  // namespace
}  // namespace zedx
