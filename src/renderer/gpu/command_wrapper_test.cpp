/*
 * Tests submission counting, slot recycling, discarded recordings and creation failures. Recycling
 * is observed through the upload memory: once the last handle to an allocation is dropped, its
 * heap turns up in the free pool. Failures are injected by a device that wraps a real one, and the
 * log is captured to count the reports.
 */
#include "renderer/gpu/command_wrapper.h"

#include <gtest/gtest.h>

#include <directx/d3dx12.h>

#include <cstring>
#include <vector>

#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/faulty_device.h"

namespace zedx {
namespace {

class CommandWrapperTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last; the two references below point into it.
  SoftwareDevices devices;
  Device& device = devices[0];
  CommandWrapper& direct = *device.cmdWrapper;

  // An upload allocation that holds a heap of its own in the given tier.
  GpuAllocationHandle stagingIn(int tier) {
    return device.uploadMemory.allocate(tier, 65536, D3D12_RESOURCE_FLAG_NONE,
                                        D3D12_RESOURCE_STATE_GENERIC_READ);
  }
  // Searches the free pool for a heap; finding it means no handle holds its allocation any more.
  bool heapPooled(GpuHeap* heap) {
    for (GpuHeap* h : device.uploadMemory.freePool())
      if (h == heap) return true;
    return false;
  }
};

TEST_F(CommandWrapperTest, FenceValuesCountSubmissions) {
  ASSERT_TRUE(direct.isValid());
  EXPECT_EQ(direct.frameCount(), 2u);
  GpuAllocationHandle staging = stagingIn(kTierTemp1);
  GpuHeap* heap = staging.record()->heap;
  // A wait before any submission returns at once and still empties the slot.
  direct.deferRelease(staging, 100);
  // Leaves the slot's copy as the last handle, so the heap can reach the pool only through the
  // recycling in waitForGpu.
  staging.reset();
  direct.waitForGpu();
  EXPECT_TRUE(heapPooled(heap));
  EXPECT_EQ(direct.pendingBytes(), 0u);

  EXPECT_EQ(direct.executeAndSignal(), 1u);
  EXPECT_EQ(direct.executeAndSignal(), 2u);
  EXPECT_EQ(direct.executeAndSignal(), 3u);
  direct.waitForGpu();
  // One wait covers all three submissions because it waits for the highest value.
  EXPECT_EQ(direct.fence()->GetCompletedValue(), 3u);
}

TEST_F(CommandWrapperTest, TwoSlotsRecycleTheirDeferredAllocationsInTurn) {
  GpuAllocationHandle first = stagingIn(kTierTemp0), second = stagingIn(kTierTemp1);
  GpuHeap* firstHeap = first.record()->heap;
  GpuHeap* secondHeap = second.record()->heap;
  // The two tiers must give different heaps, or the checks below could not tell the slots apart.
  ASSERT_NE(firstHeap, secondHeap);

  EXPECT_EQ(direct.deferRelease(first, 100), 100u);
  EXPECT_EQ(direct.deferRelease(first, 50), 150u);
  first.reset();
  for (uint64_t v = 1; v <= 3; ++v) EXPECT_EQ(direct.executeAndSignal(), v);
  // Slot 0 stores 3 as its fence value. Slot 1 has never been used and holds 0, so entering it
  // does not wait.
  direct.nextFrame();
  EXPECT_EQ(direct.currentFrame(), 1u);
  EXPECT_EQ(direct.slotFenceValue(0), 3u);
  EXPECT_EQ(direct.slotFenceValue(1), 0u);
  EXPECT_FALSE(heapPooled(firstHeap)) << "slot 0 keeps its allocations while slot 1 records";

  direct.deferRelease(second, 10);
  second.reset();
  EXPECT_EQ(direct.executeAndSignal(), 4u);
  EXPECT_EQ(direct.executeAndSignal(), 5u);
  // Slot 1 stores 5, and entering slot 0 waits only for 3.
  direct.nextFrame();
  EXPECT_EQ(direct.currentFrame(), 0u);
  EXPECT_EQ(direct.slotFenceValue(1), 5u);
  // At least 3, not exactly 3: submissions 4 and 5 may have finished as well.
  EXPECT_GE(direct.fence()->GetCompletedValue(), 3u);
  EXPECT_TRUE(heapPooled(firstHeap)) << "slot 0 was recycled";
  EXPECT_FALSE(heapPooled(secondHeap)) << "slot 1 waits for its own turn";
  // An empty handle still counts its bytes, so the answer shows whether recycling cleared the
  // earlier 150.
  EXPECT_EQ(direct.deferRelease(GpuAllocationHandle(), 10), 10u)
      << "the recycled slot starts counting afresh";

  // Leaves slot 0 and returns to slot 1, which waits for 5 and then drops the second allocation.
  direct.nextFrame();
  EXPECT_TRUE(heapPooled(secondHeap));
}

TEST_F(CommandWrapperTest, CommandsRecordedBeforeNextFrameNeverRun) {
  CD3DX12_HEAP_PROPERTIES uploadHeap(D3D12_HEAP_TYPE_UPLOAD), readbackHeap(D3D12_HEAP_TYPE_READBACK);
  ComRef<ID3D12Resource> source =
      createBuffer(device, 256, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, uploadHeap);
  ComRef<ID3D12Resource> target =
      createBuffer(device, 256, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, readbackHeap);
  // The read buffer starts as 0xFF, so the zeros expected below must come from the target and
  // cannot be leftovers.
  std::vector<uint8_t> pattern(256, 0x5A), read(256, 0xFF);
  uploadToBuffer(source.get(), pattern.data(), pattern.size());

  direct.cmdList->CopyBufferRegion(target.get(), 0, source.get(), 0, 256);
  // Closes and resets the list without executing it, so the copy is dropped; the submission that
  // follows is empty.
  direct.nextFrame();
  direct.executeAndSignal();
  direct.waitForGpu();
  readFromBuffer(read.data(), target.get(), read.size());
  EXPECT_EQ(read, std::vector<uint8_t>(256, 0)) << "the discarded copy reached the GPU";

  // The same copy, submitted this time, shows that the zeros above came from the discard and not
  // from a copy that cannot work.
  direct.cmdList->CopyBufferRegion(target.get(), 0, source.get(), 0, 256);
  direct.executeAndSignal();
  direct.waitForGpu();
  readFromBuffer(read.data(), target.get(), read.size());
  EXPECT_EQ(read, pattern);
}

// Fails each creation step in turn. The expected texts are the strings handed to checkD3D, which
// spell some names differently from the code, so a change to either must be made in both.
TEST(CommandWrapperFailures, AFailedStepLeavesAnInvalidWrapperThatDoesNothing) {
  struct Case {
    const char* method;
    const char* callText;
  } cases[] = {
      {"CreateCommandAllocator",
       "device->CreateCommandAllocator(cmdListType, IID_PPV_ARGS(&perFrame[i].allocator))"},
      {"CreateCommandQueue", "device->CreateCommandQueue(&cqDesc, IID_PPV_ARGS(&cmdQueue))"},
      {"CreateCommandList",
       "device->CreateCommandList(nodeMask, cmdListType, perFrame[currFrame].allocator, nullptr, "
       "IID_PPV_ARGS(&cmdList))"},
      {"CreateFence", "device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))"},
  };
  ComRef<ID3D12Device5> real;
  ASSERT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(real.put())));
  for (const Case& c : cases) {
    auto faulty = ComRef<testing::FaultyDevice>::adopt(new testing::FaultyDevice(real.get()));
    faulty->fail(c.method, E_OUTOFMEMORY);
    testing::CapturedLog log;
    {
      // The null queue makes the wrapper create its own; with a queue passed in, the
      // CreateCommandQueue case would never be reached.
      CommandWrapper wrapper(faulty.get(), 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
      EXPECT_FALSE(wrapper.isValid()) << c.method;
      // Exactly one report, because the steps after the failed one are skipped.
      ASSERT_EQ(log.reports().size(), 1u) << c.method;
      EXPECT_EQ(log.reports()[0],
                std::string("D3D ERROR|ERROR 0x8007000E calling ") + c.callText +
                    "\n\nNot enough memory resources are available to complete this operation.\r\n");
      // No submission is counted, so the answer stays at the initial 0.
      EXPECT_EQ(wrapper.executeAndSignal(), 0u);
      wrapper.transitionBarrier(nullptr, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
      wrapper.uavBarrier(nullptr);
      wrapper.waitForGpu();
      wrapper.nextFrame();
      EXPECT_EQ(wrapper.currentFrame(), 0u);
    }
    // Checked after the wrapper is destroyed, so the count also covers its destructor. The five
    // calls above share one line.
    EXPECT_EQ(log.count("was not created completely"), 1) << c.method << ": logged once";
  }
}

TEST(CommandWrapperFailures, ADeviceWithAnInvalidWrapperIsInvalid) {
  ComRef<ID3D12Device5> real;
  ASSERT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(real.put())));
  auto faulty = ComRef<testing::FaultyDevice>::adopt(new testing::FaultyDevice(real.get()));
  testing::CapturedLog log;
  faulty->fail("CreateFence", E_FAIL, 1);  // the direct wrapper's fence works, the copy wrapper's fails
  Device* record = createDeviceRecord(faulty.get(), 0, 0, nullptr);
  EXPECT_TRUE(record->cmdWrapper->isValid());
  EXPECT_FALSE(record->copyWrapper->isValid());
  // One invalid wrapper is enough to make the whole device record invalid.
  EXPECT_FALSE(record->isValid());
  delete record;
  SoftwareDevices healthy;
  EXPECT_TRUE(healthy[0].isValid());
}

}  // namespace
}  // namespace zedx
