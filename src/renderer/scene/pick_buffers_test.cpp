// The raster-gizmo ids read back from their target and laid over a picked grid: the
// nearest marker pixel of a click, windows cut by the image, rectangles on wide images.
#include "renderer/scene/testing/scene_rig.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/resources.h"

namespace zedx {
namespace {

using testing::SceneRig;

class RasterGizmoIds : public ::testing::Test {
 protected:
  // An id target of w x h holding `ids` (row-major), in the state the pass leaves it.
  void makeTarget(int32_t w, int32_t h, const std::vector<int32_t>& ids) {
    s().setViewportSize(h, w);
    Device& device = rig.devices[0];
    const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
    ComRef<ID3D12Resource> target =
        createTexture2D(device, uint32_t(w), uint32_t(h), DXGI_FORMAT_R32_SINT, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                        D3D12_RESOURCE_STATE_COPY_DEST, heap);
    ASSERT_TRUE(target);
    const uint32_t pitch = (uint32_t(w) * 4 + 255) & ~255u;
    const D3D12_HEAP_PROPERTIES uploadHeap{D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                           D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
    upload = createBuffer(device, uint64_t(pitch) * uint64_t(h), D3D12_RESOURCE_FLAG_NONE,
                          D3D12_RESOURCE_STATE_GENERIC_READ, uploadHeap);
    std::vector<uint8_t> bytes(size_t(pitch) * size_t(h));
    for (int32_t y = 0; y < h; ++y) std::memcpy(&bytes[size_t(y) * pitch], &ids[size_t(y) * size_t(w)], size_t(w) * 4);
    uploadToBuffer(upload.get(), bytes.data(), bytes.size());
    D3D12_TEXTURE_COPY_LOCATION from{};
    from.pResource = upload.get();
    from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    from.PlacedFootprint.Footprint = {DXGI_FORMAT_R32_SINT, uint32_t(w), uint32_t(h), 1, pitch};
    D3D12_TEXTURE_COPY_LOCATION to{};
    to.pResource = target.get();
    to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    CommandWrapper& commands = *device.cmdWrapper;
    commands.cmdList->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
    commands.transitionBarrier(target.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET);
    commands.executeAndSignal();
    commands.waitForGpu();
    s().pickBuffers->idBuffer = target;
  }
  // An object-tree node carrying the movable id; its index is what a marker draws.
  int32_t node(int32_t movable) {
    return s().objectTree.addObject(ZUtils::Transform{}, ZUtils::Vector{}, ZUtils::RefString("lamp"), -1, movable);
  }
  Scene& s() { return rig.scene(); }

  SceneRig rig;
  ComRef<ID3D12Resource> upload;
};

TEST_F(RasterGizmoIds, AClickTakesTheNearestMarkerPixelWithinTenPixels) {
  constexpr int32_t w = 64, h = 40;
  const int32_t far = node(-100), nearer = node(-101), onTop = node(-102);
  std::vector<int32_t> ids(w * h, -1);
  ids[(20 + 7) * w + 20 + 7] = far;     // 98 away
  ids[20 * w + 20 + 9] = nearer;        // 81 away
  ids[5 * w + 50] = onTop;
  ids[5 * w + 51] = 9999;               // not a node: skipped
  makeTarget(w, h, ids);
  ZE::Table<int32_t, -1> grid;
  grid.setCount(w * h);
  for (int32_t& v : grid) v = 3;  // what the ray-traced pick found
  s().pickBuffers->mergeRasterGizmoIds(grid, 20, 20, 20, 20, w);
  EXPECT_EQ(grid[20 * w + 20], -101);
  // A marker exactly under the click wins over a closer surface.
  s().pickBuffers->mergeRasterGizmoIds(grid, 50, 50, 5, 5, w);
  EXPECT_EQ(grid[5 * w + 50], -102);
  // Nothing within the window: the ray-traced result stays.
  s().pickBuffers->mergeRasterGizmoIds(grid, 2, 2, 38, 38, w);
  EXPECT_EQ(grid[38 * w + 2], 3);
}

TEST_F(RasterGizmoIds, ACornerClickSearchesOnlyThePartOfTheWindowInside) {
  constexpr int32_t w = 32, h = 24;
  const int32_t inside = node(-110), outside = node(-111);
  std::vector<int32_t> ids(w * h, -1);
  ids[11] = outside;          // (11, 0): beyond the window
  ids[10 * w + 10] = inside;  // (10, 10)
  makeTarget(w, h, ids);
  ZE::Table<int32_t, -1> grid;
  grid.setCount(w * h);
  for (int32_t& v : grid) v = 3;
  s().pickBuffers->mergeRasterGizmoIds(grid, 0, 0, 0, 0, w);
  EXPECT_EQ(grid[0], -110);
  // The bottom-right corner sees nothing.
  s().pickBuffers->mergeRasterGizmoIds(grid, w - 1, w - 1, h - 1, h - 1, w);
  EXPECT_EQ(grid[(h - 1) * w + w - 1], 3);
}

TEST_F(RasterGizmoIds, RectanglesOnAWideImageKeepTheirRows) {
  constexpr int32_t w = 1000, h = 8;  // rows 4096 bytes apart in the read-back
  const int32_t a = node(-120), b = node(-121);
  std::vector<int32_t> ids(w * h, -1);
  ids[2 * w + 500] = a;
  ids[4 * w + 502] = b;
  makeTarget(w, h, ids);
  ZE::Table<int32_t, -1> grid;
  grid.setCount(w * h);
  for (int32_t& v : grid) v = 3;
  s().pickBuffers->mergeRasterGizmoIds(grid, 498, 505, 1, 5, w);
  EXPECT_EQ(grid[2 * w + 500], -120);
  EXPECT_EQ(grid[4 * w + 502], -121);
  EXPECT_EQ(grid[4 * w + 500], 3);
  EXPECT_EQ(grid[3 * w + 502], 3);
  // The id table holds the rectangle at its place.
  EXPECT_EQ(s().pickBuffers->ids[2 * w + 500], a);
  EXPECT_EQ(s().pickBuffers->ids[4 * w + 502], b);
}

TEST_F(RasterGizmoIds, WithoutATargetTheGridStaysAsItIs) {
  s().setViewportSize(16, 16);
  ZE::Table<int32_t, -1> grid;
  grid.setCount(16 * 16);
  for (int32_t& v : grid) v = 3;
  s().pickBuffers->mergeRasterGizmoIds(grid, 4, 4, 4, 4, 16);
  s().pickBuffers->mergeRasterGizmoIds(grid, 0, 15, 0, 15, 16);
  for (int32_t v : grid) EXPECT_EQ(v, 3);
}

}  // namespace
}  // namespace zedx
