// The budget refusals of the default memory, against a software adapter with 256 MiB
// of video memory whose usage follows the device's real allocations.
#include <gtest/gtest.h>
#include <swd/d3d12.h>

#include <directx/d3dx12.h>

#include <cstdlib>
#include <string>

#include "renderer/gpu/device.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"

namespace zedx {
namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t kBudget = 256 * MiB;
// Set before the device layer reads its settings.
const int kSmallBudget = setenv("SWD_VIDEO_MEMORY_MB", "256", 1);

class BudgetTest : public ::testing::Test {
 protected:
  SoftwareDevices devices;
  Device& device = devices[0];
  CD3DX12_HEAP_PROPERTIES local{D3D12_HEAP_TYPE_DEFAULT};
  CD3DX12_HEAP_PROPERTIES upload{D3D12_HEAP_TYPE_UPLOAD};

  uint64_t usage() {
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    EXPECT_TRUE(device.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info));
    EXPECT_EQ(info.Budget, kBudget);
    return info.CurrentUsage;
  }
  // Raises the local usage to exactly `target` with a committed buffer of the device's own.
  ComRef<ID3D12Resource> fillTo(uint64_t target) {
    uint64_t now = usage();
    if (target <= now) return {};
    D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(target - now);
    ComRef<ID3D12Resource> filler;
    EXPECT_EQ(S_OK, device.d3dDevice->CreateCommittedResource(&local, D3D12_HEAP_FLAG_NONE, &desc,
                                                              D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                              IID_PPV_ARGS(filler.put())));
    EXPECT_EQ(usage(), target);
    return filler;
  }
  GpuAllocationHandle allocate(uint64_t size) {
    return device.defaultMemory.allocate(kTierForever, size, D3D12_RESOURCE_FLAG_NONE,
                                         D3D12_RESOURCE_STATE_COMMON);
  }
};

TEST_F(BudgetTest, ANewHeapNeedsMoreThan64MiBOfHeadroom) {
  ASSERT_TRUE(device.safeAllocations()) << "on at construction";
  ComRef<ID3D12Resource> filler = fillTo(kBudget - 64 * MiB);
  testing::CapturedLog log;
  EXPECT_FALSE(allocate(100));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Ran out of memory trying to allocate 65536 byte buffer !"});
  EXPECT_EQ(device.defaultMemory.tierHeaps(kTierForever).count(), 0);

  // Without the check the device itself decides: exactly 64 MiB are still there.
  device.setSafeAllocations(false);
  GpuAllocationHandle placed = allocate(100);
  ASSERT_TRUE(placed);
  EXPECT_EQ(usage(), kBudget);
  // A full heap then takes the next request into the same heap, with no query at all.
  device.setSafeAllocations(true);
  GpuAllocationHandle second = allocate(100);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.record()->heap, placed.record()->heap);
}

TEST_F(BudgetTest, CommittedRequestsAreCheckedAgainstTheirSize) {
  ComRef<ID3D12Resource> filler = fillTo(100 * MiB);
  struct Case {
    const char* name;
    bool safe;
    const D3D12_HEAP_PROPERTIES* heap;
    uint64_t width, height;  // height 0: a buffer of `width` bytes
    DXGI_FORMAT format;
    const char* refusal;  // the log line, or null when the request is made
  } cases[] = {
      {"200 MiB default buffer", true, &local, 200 * MiB, 0, DXGI_FORMAT_UNKNOWN,
       "ERROR: Failed to allocate buffer of size 209715200"},
      {"the same in upload memory, never queried", true, &upload, 200 * MiB, 0, DXGI_FORMAT_UNKNOWN, nullptr},
      {"a buffer that fits", true, &local, 156 * MiB, 0, DXGI_FORMAT_UNKNOWN, nullptr},
      {"4096 x 4096 RGBA32F estimates 256 MiB", true, &local, 4096, 4096, DXGI_FORMAT_R32G32B32A32_FLOAT,
       "ERROR: Failed to allocate buffer of size 268435456"},
      {"16384 x 16384 RGBA32F does not wrap to 0", true, &local, 16384, 16384, DXGI_FORMAT_R32G32B32A32_FLOAT,
       "ERROR: Failed to allocate buffer of size 4294967296"},
      {"a half-float texture estimates 0", true, &local, 2048, 2048, DXGI_FORMAT_R16G16B16A16_FLOAT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.setSafeAllocations(c.safe);
    testing::CapturedLog log;
    ComRef<ID3D12Resource> made =
        c.height == 0
            ? createBuffer(device, c.width, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON, *c.heap)
            : createTexture2D(device, uint32_t(c.width), uint32_t(c.height), c.format,
                              D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON, *c.heap);
    if (c.refusal) {
      EXPECT_FALSE(made);
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.refusal});
      EXPECT_TRUE(log.reports().empty()) << "a refusal never reaches the device";
    } else {
      EXPECT_TRUE(made);
      EXPECT_TRUE(log.lines().empty());
    }
  }
  // Without the switch the device is asked and refuses what is not there.
  device.setSafeAllocations(false);
  testing::CapturedLog log;
  EXPECT_FALSE(createBuffer(device, 200 * MiB, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON, local));
  ASSERT_EQ(log.reports().size(), 1u);
  EXPECT_NE(log.reports()[0].find("calling device->d3dDevice->CreateCommittedResource(&heapProps, "
                                  "D3D12_HEAP_FLAG_NONE, &bufDesc, initState, nullptr, IID_PPV_ARGS(&res))"),
            std::string::npos);
}

TEST_F(BudgetTest, AvailableMemoryAddsTheHeadroom) {
  ComRef<ID3D12Resource> filler = fillTo(64 * MiB);
  GpuAllocationHandle a = allocate(16 * MiB);
  ASSERT_TRUE(a);
  // One heap of 64 MiB with 48 MiB free; usage now 128 MiB of 256.
  EXPECT_EQ(device.defaultMemory.availableMemory(), 48 * MiB + 128 * MiB);
  a.reset();
  EXPECT_EQ(device.defaultMemory.availableMemory(), 64 * MiB + 128 * MiB) << "the pooled heap counts too";
  device.defaultMemory.releaseFreeHeaps();
  EXPECT_EQ(device.defaultMemory.availableMemory(), 192 * MiB);
}

}  // namespace
}  // namespace zedx
