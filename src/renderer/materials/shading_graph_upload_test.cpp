// The node table on two software adapters (SWD_ADAPTERS=2, set by the test's
// registration): the same words on both, the local results' hysteresis, clearing.
#include "renderer/materials/testing/graph_bed.h"

#include <gtest/gtest.h>

#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/textures/testing/texture_testing.h"

namespace {

using zedx::testing::CapturedLog;

// Runs during static initialisation, so the variable is set before a test body creates its
// devices. setenv returns 0 on success, which the first test asserts before relying on two
// adapters.
const int kTwoAdapters = setenv("SWD_ADAPTERS", "2", 1);

// Copies the buffer into a readback heap through the device's own command list, then executes and
// waits, since the CPU may read the copy only after the GPU has finished it. Anything already
// recorded on that list is executed too.
std::vector<int32_t> readBack(zedx::Device& device, ID3D12Resource* buffer, int32_t words) {
  std::vector<int32_t> out(size_t(words), 0);
  zedx::ComRef<ID3D12Resource> readback =
      zedx::createBuffer(device, uint64_t(words) * 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                         CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_READBACK));
  device.cmdWrapper->cmdList->CopyBufferRegion(readback.get(), 0, buffer, 0, uint64_t(words) * 4);
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  zedx::readFromBuffer(out.data(), readback.get(), size_t(words) * 4);
  return out;
}

// Executes and waits for one device after the other, so that the read-backs that follow see
// finished work on both.
void submit(zedx::SoftwareDevices& devices) {
  for (int d = 0; d < devices.count(); ++d) {
    devices[d].cmdWrapper->executeAndSignal();
    devices[d].cmdWrapper->waitForGpu();
  }
}

TEST(ShadingGraphUpload, BothDevicesGetTheSameTableAndTheLocalResultsFollowTheSlots) {
  ASSERT_EQ(kTwoAdapters, 0);
  // Declared before the bed, so it is destroyed after the bed whose manager uses these devices.
  zedx::SoftwareDevices devices;
  ASSERT_EQ(devices.count(), 2);
  GraphBed bed(PROSKET_SHELLDESCS_LIB);
  ShadingGraphManager& manager = bed.manager();
  manager.setDevices(devices.devices());
  CapturedLog log;
  // No graphs: no node buffers, one slot per shading thread.
  ASSERT_TRUE(manager.upload());
  EXPECT_EQ(log.count("Memory for all shading graphs : 0.00 KBytes."), 1);
  EXPECT_EQ(log.count("Shading graph local result slots per thread changed to 1."), 2);
  for (int d = 0; d < 2; ++d) {
    EXPECT_FALSE(manager.deviceBuffers(d).nodesGPU);
    // The count is slots times 43008 and the warp size is slots times 32 bytes: one slot gives
    // 43008 and 32 here, eight slots give 8 * 43008 and 256 further down.
    EXPECT_EQ(manager.deviceBuffers(d).localResultsCount, 43008);
    EXPECT_EQ(manager.deviceBuffers(d).localResultsSizePerWarp, 32);
  }

  ASSERT_EQ(bed.parse("TexFloatToColor a { input = 0.5; }\nTexFloatToColor b { input = 0.75; }\n"
                      "TexAColorOp op { color_a = a; color_b = b; }\n"),
            0);
  ShadingGraph* g = bed.build("op", "sum");
  g->finalize("op");
  ASSERT_EQ(g->totalSlots(), 8);
  log.clear();
  ASSERT_TRUE(manager.upload());
  submit(devices);
  EXPECT_EQ(log.count("Shading graph local result slots per thread changed to 8."), 2);
  int32_t words = manager.nodesWordCount();
  ASSERT_EQ(words, 31);
  std::vector<int32_t> first = readBack(devices[0], manager.deviceBuffers(0).nodesGPU.get(), words);
  EXPECT_EQ(first, readBack(devices[1], manager.deviceBuffers(1).nodesGPU.get(), words));
  EXPECT_EQ(first[0], 6);
  EXPECT_EQ(first.back(), -1);
  EXPECT_EQ(manager.deviceBuffers(1).localResultsCount, 8 * 43008);
  EXPECT_EQ(manager.deviceBuffers(1).localResultsSizePerWarp, 256);

  // Again: the same words in fresh buffers.
  ID3D12Resource* before = manager.deviceBuffers(0).nodesGPU.get();
  ASSERT_TRUE(manager.upload());
  submit(devices);
  // The old pointer is compared and never dereferenced, as its buffer may be gone after the second
  // upload.
  EXPECT_NE(manager.deviceBuffers(0).nodesGPU.get(), before);
  EXPECT_EQ(readBack(devices[0], manager.deviceBuffers(0).nodesGPU.get(), words), first);

  // 8 to 5 keeps the buffer, 8 to 4 shrinks it (one line per device).
  auto onlyGraph = [&](const char* name) {
    // Clearing first makes the next graph the only one, so its slot total alone decides the size
    // at the following upload.
    manager.clear();
    // The "op" graph is built for its output "sum"; "a" passes no output name.
    ShadingGraph* next = bed.build(name, name[0] == 'o' ? "sum" : nullptr);
    next->finalize(name);
    return next;
  };
  ASSERT_EQ(bed.parse("TexFloatToColor a { input = 0.5; }\nTexInvertFloat i { texture = 0.5; }\n"
                      "TexAColorOp op { color_a = a; mult_a = i; }\n"),
            0);
  EXPECT_EQ(onlyGraph("op")->totalSlots(), 5);
  log.clear();
  ASSERT_TRUE(manager.upload());
  // 5 slots are more than half of the 8 held, so the larger buffer stays; 4 are exactly half, and
  // the next upload shrinks it.
  EXPECT_EQ(log.count("slots per thread changed"), 0);
  EXPECT_EQ(manager.deviceBuffers(0).localResultsCount, 8 * 43008);
  EXPECT_EQ(onlyGraph("a")->totalSlots(), 4);
  ASSERT_TRUE(manager.upload());
  // The log was last cleared before the upload with 5 slots, so these two lines are the total of
  // both uploads.
  EXPECT_EQ(log.count("Shading graph local result slots per thread changed to 4."), 2);
  EXPECT_EQ(manager.deviceBuffers(0).localResultsCount, 4 * 43008);
  submit(devices);

  manager.clear();
  EXPECT_EQ(manager.graphCount(), 0);
  EXPECT_FALSE(manager.deviceBuffers(0).nodesCPU);
  // The local results survive clear(), which is why the slot count of one upload still matters to
  // the next, although the graphs are cleared in between.
  EXPECT_TRUE(manager.deviceBuffers(0).localResults);
  manager.releaseDeviceBuffers();
}

TEST(ShadingGraphUpload, DeletingAGraphKeepsTheOthersInOrder) {
  GraphBed bed(PROSKET_SHELLDESCS_LIB);
  ShadingGraphManager& m = bed.manager();
  ShadingGraph* a = m.createGraph();
  ShadingGraph* b = m.createGraph();
  ShadingGraph* c = m.createGraph();
  // The middle graph goes, so a wrong shift or swap would show in the order below. The null call
  // must change nothing: 3 - 1 leaves 2.
  m.deleteGraph(b);
  m.deleteGraph(nullptr);
  ASSERT_EQ(m.graphCount(), 2);
  EXPECT_EQ(m.graph(0), a);
  EXPECT_EQ(m.graph(1), c);
}

}  // namespace
