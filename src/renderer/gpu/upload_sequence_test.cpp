// Runs with SWD_DEBUG=1 (set by the test's registration), so the device checks every
// barrier against the state it tracks and logs a warning for a wrong one.
#include <gtest/gtest.h>

#include <swd/swd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"

namespace zedx {
namespace {

std::atomic<int> barrierWarnings{0};

void countBarrierWarnings(const char* message) {
  if (std::strstr(message, "barrier")) ++barrierWarnings;
}

TEST(UploadSequence, LogsNoBarrierWarning) {
  swdSetLogSink(&countBarrierWarnings);
  SoftwareDevices devices;
  Device& device = devices[0];
  CommandWrapper& direct = *device.cmdWrapper;
  const uint64_t size = 4096;
  GpuAllocationHandle destination = device.defaultMemory.allocate(
      kTierForever, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  ASSERT_TRUE(destination);

  // The check is on: a barrier from the wrong state is noticed.
  direct.transitionBarrier(destination.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                           D3D12_RESOURCE_STATE_COPY_DEST);
  direct.executeAndSignal();
  direct.waitForGpu();
  ASSERT_EQ(barrierWarnings.load(), 1) << "the device does not check barriers: run with SWD_DEBUG=1";
  barrierWarnings = 0;

  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  GpuAllocationHandle staging = device.uploadMemory.allocate(kTierTemp1, size, D3D12_RESOURCE_FLAG_NONE,
                                                             D3D12_RESOURCE_STATE_GENERIC_READ);
  ASSERT_TRUE(staging);
  uploadToBuffer(staging.get(), bytes.data(), bytes.size());
  direct.cmdList->CopyBufferRegion(destination.get(), 0, staging.get(), 0, size);
  EXPECT_EQ(direct.deferRelease(staging, size), size);
  staging.reset();
  direct.transitionBarrier(destination.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                           D3D12_RESOURCE_STATE_GENERIC_READ);
  direct.executeAndSignal();
  direct.waitForGpu();

  // Read it back the same way: the copy source in GENERIC_READ, the target in COPY_DEST.
  GpuAllocationHandle readback = device.readbackMemory.allocate(kTierTemp1, size, D3D12_RESOURCE_FLAG_NONE,
                                                                D3D12_RESOURCE_STATE_COPY_DEST);
  direct.transitionBarrier(destination.get(), D3D12_RESOURCE_STATE_GENERIC_READ,
                           D3D12_RESOURCE_STATE_COPY_SOURCE);
  direct.cmdList->CopyBufferRegion(readback.get(), 0, destination.get(), 0, size);
  direct.transitionBarrier(destination.get(), D3D12_RESOURCE_STATE_COPY_SOURCE,
                           D3D12_RESOURCE_STATE_GENERIC_READ);
  direct.executeAndSignal();
  direct.waitForGpu();
  std::vector<uint8_t> read(size);
  readFromBuffer(read.data(), readback.get(), read.size());
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(barrierWarnings.load(), 0);
  swdSetLogSink(nullptr);
}

}  // namespace
}  // namespace zedx
