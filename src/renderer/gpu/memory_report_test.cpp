/*
 * Checks the size texts at their unit limits, the exact log lines built from them, and the
 * counters of real resources made on a software device. The log tests capture what is written and
 * compare whole lines, so a change of spacing or wording fails them. The resource test takes
 * allocation sizes from the device and states content sizes as plain numbers.
 */
#include "renderer/gpu/memory_report.h"

#include <gtest/gtest.h>

#include <directx/d3dx12.h>

#include <string>

#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"

namespace zedx {
namespace {

std::string sizeText(int64_t bytes) {
  char text[48];
  formatMemorySize(bytes, text, sizeof text);
  return text;
}

// Each limit is tried on both sides, since equality is treated differently per unit. 1048575 bytes
// is 1023.999 K, which rounds to 1024.00 K although it is still below the M limit.
TEST(FormatMemorySize, UnequalThresholds) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.00"},         {1024, "1024.00"},         {1025, "1.00 K"},       {1048575, "1024.00 K"},
      {1048576, "1.00 M"}, {1073741824, "1024.00 M"}, {1073741825, "1.00 G"}, {5368709120, "5.00 G"}};
  for (const Case& c : cases) EXPECT_EQ(sizeText(c.bytes), c.text) << c.bytes;
}

TEST(LogMemoryUsage, FlagsChooseTheCells) {
  // The totals are 3 M + 1 M = 4 M and 2 M + 512 bytes, where the 512 bytes vanish in the rounding
  // to 2.00 M.
  const GpuMemoryUsage usage{3 << 20, 2 << 20, 1 << 20, 512};
  const std::string dedicated = "Dedicated :     3.00 M (   2.00 M alloced) | ";
  const std::string shared = "Shared :     1.00 M (   512.00 alloced) | ";
  const std::string total = "Total :     4.00 M (   2.00 M alloced) | ";
  struct Case {
    int flags;
    std::string line;
  } cases[] = {{0, "Meshes | "},
               {1, "Meshes | " + dedicated},
               {2, "Meshes | " + shared},
               {3, "Meshes | " + dedicated + shared + total}};
  for (const Case& c : cases) {
    // A new capture per case keeps the expected line count at one. The size is asserted before the
    // first line is read, because indexing an empty list would be undefined.
    testing::CapturedLog log;
    logMemoryUsage("Meshes | ", usage, c.flags);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], c.line) << c.flags;
  }
}

TEST(LogVideoMemory, FourSizesInRecordOrder) {
  testing::CapturedLog log;
  // The four values differ in unit, so two swapped fields would change the text; 1536 / 1024 gives
  // 1.50 K.
  DXGI_QUERY_VIDEO_MEMORY_INFO info{uint64_t(8) << 30, uint64_t(3) << 20, 1536, 0};
  logVideoMemory("Device 0 :", info);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "Device 0 : Budget :   8.00 G, Usage :   3.00 M, Available for reservation :   1.50 K, Current "
            "reservation :     0.00");
}

TEST(ResourceMemoryUsage, CountsByHeapAndFormat) {
  SoftwareDevices devices;
  ASSERT_GE(devices.count(), 1);
  Device& device = devices[0];
  ID3D12Device* d3d = device.d3dDevice.get();
  CD3DX12_HEAP_PROPERTIES upload(D3D12_HEAP_TYPE_UPLOAD), local(D3D12_HEAP_TYPE_DEFAULT);
  // Taken from the device's own read-back memory, so the test covers the heap properties that the
  // renderer uses there.
  D3D12_HEAP_PROPERTIES readback = device.readbackMemory.heapProperties();
  // Asks the device instead of fixing a number, because the allocated size depends on its
  // alignment rules.
  auto allocated = [&](ID3D12Resource* r) {
    D3D12_RESOURCE_DESC desc = r->GetDesc();
    return d3d->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
  };
  ComRef<ID3D12Resource> buffer =
      createBuffer(device, 1000, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, upload);
  ComRef<ID3D12Resource> cpuRead =
      createBuffer(device, 300, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, readback);
  ComRef<ID3D12Resource> rgba = createTexture2D(device, 256, 256, DXGI_FORMAT_R8G8B8A8_UNORM,
                                                D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON, local);
  ComRef<ID3D12Resource> half = createTexture2D(device, 64, 64, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                                D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON, local);
  // Stops here if a creation failed, since the cases below call methods on the resources.
  ASSERT_TRUE(buffer && cpuRead && rgba && half);
  // Buffers in upload and read-back heaps must fill only the shared pair, default-heap textures
  // only the dedicated one. The half-float texture has four 16-bit channels, so 8 bytes per pixel.
  // A null resource must give zero counters.
  struct Case {
    const char* name;
    ID3D12Resource* resource;
    GpuMemoryUsage expected;
  } cases[] = {
      {"upload buffer", buffer.get(), {0, 0, allocated(buffer.get()), 1000}},
      {"read-back buffer", cpuRead.get(), {0, 0, allocated(cpuRead.get()), 300}},
      {"RGBA8 texture", rgba.get(), {allocated(rgba.get()), 262144, 0, 0}},
      {"half-float texture", half.get(), {allocated(half.get()), 64 * 64 * 8, 0, 0}},
      {"no resource", nullptr, {}},
  };
  for (const Case& c : cases) {
    GpuMemoryUsage usage = resourceMemoryUsage(d3d, c.resource);
    EXPECT_EQ(usage, c.expected) << c.name;
  }
  // An allocation may be padded but cannot be smaller than the 256 * 256 * 4 bytes of its pixels.
  EXPECT_GE(allocated(rgba.get()), 262144u);
  // Adding a buffer and a texture shows that each sum keeps to its own category.
  GpuMemoryUsage sum = resourceMemoryUsage(d3d, buffer.get()) + resourceMemoryUsage(d3d, rgba.get());
  EXPECT_EQ(sum.sharedContent, 1000u);
  EXPECT_EQ(sum.dedicatedContent, 262144u);
}

}  // namespace
}  // namespace zedx
