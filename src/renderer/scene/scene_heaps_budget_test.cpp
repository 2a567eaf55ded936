#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <gtest/gtest.h>

#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/scene/testing/dispatch_rig.h"

namespace zedx {
namespace {

// Run with a 64 MiB device: path-state buffers for two million slots do not fit, the
// safe-allocation checks refuse them, and the scene is marked broken instead of binding
// views of missing buffers.
TEST(SceneHeapsBudget, ARefusedWorkBufferBreaksTheScene) {
  SoftwareDevices devices;
  for (int d = 0; d < devices.count(); ++d) {
    devices[d].rayDispatchWidth = 2u << 20;
    devices[d].setSafeAllocations(true);
  }
  testing::DispatchRigOptions options;
  options.width = 32;
  options.height = 32;
  options.toolMeshes = false;
  testing::DispatchRig rig(devices.devices(), options);
  ASSERT_TRUE(rig.buildPipelines());
  for (int s = 0; s < kOutputSets; ++s) ASSERT_TRUE(createOutputSet(devices[0], 32, 32, s, rig.outputs[s]));
  testing::CapturedLog log;
  EXPECT_FALSE(rig.scene->createConstantBuffers(rig.outputs));
  EXPECT_EQ(rig.scene->brokenState, 1);
  EXPECT_FALSE(rig.scene->perDevice[0].pathState);
  EXPECT_EQ(log.count("ERROR: device 0 lacks scene resources"), 1);
  EXPECT_FALSE(rig.scene->perDevice[0].heap) << "no heap is made for a broken scene";
  rig.scene->rebuildShaderTables();
  EXPECT_FALSE(rig.scene->shaderTable.devices[0].buffer);
}

}  // namespace
}  // namespace zedx
