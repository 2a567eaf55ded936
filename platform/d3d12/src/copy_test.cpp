// Uploads through UpdateSubresources and copies between textures and buffers must move
// every byte unchanged, whatever the format, pitch and region.
#include <gtest/gtest.h>

#include <numeric>

#include "test_device.h"

namespace swd::test {
namespace {

// Texel sizes here run from 1 to 16 bytes, so the same widths give many different row lengths. A
// format added to this list also needs the right size in bytesOf.
const DXGI_FORMAT kFormats[] = {
    DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_UINT,  DXGI_FORMAT_R32G32B32_FLOAT,
    DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UINT,
    DXGI_FORMAT_R16G16B16A16_SINT,  DXGI_FORMAT_R32G32_FLOAT,       DXGI_FORMAT_R32G32_UINT,
    DXGI_FORMAT_R32G32_SINT,        DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_B8G8R8A8_UNORM,
    DXGI_FORMAT_R16G16_FLOAT,       DXGI_FORMAT_R16G16_UNORM,       DXGI_FORMAT_R16G16_UINT,
    DXGI_FORMAT_R16G16_SINT,        DXGI_FORMAT_R32_FLOAT,          DXGI_FORMAT_R32_UINT,
    DXGI_FORMAT_R32_SINT,           DXGI_FORMAT_R8G8_UNORM,         DXGI_FORMAT_R16_FLOAT,
    DXGI_FORMAT_R16_UNORM,          DXGI_FORMAT_R16_UINT,           DXGI_FORMAT_R16_SINT,
    DXGI_FORMAT_R8_UNORM,           DXGI_FORMAT_R32G32B32A32_SINT,  DXGI_FORMAT_R10G10B10A2_UNORM,
};

// The default covers the 32-bit formats of kFormats, from R8G8B8A8 to R10G10B10A2. A new format
// that is not four bytes wide needs its own case, or the round trip test works out wrong pitches
// and sizes for it.
uint32_t bytesOf(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_UINT:
    case DXGI_FORMAT_R32G32B32A32_SINT:
      return 16;
    case DXGI_FORMAT_R32G32B32_FLOAT:
      return 12;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UINT:
    case DXGI_FORMAT_R16G16B16A16_SINT:
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32G32_UINT:
    case DXGI_FORMAT_R32G32_SINT:
      return 8;
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R16_FLOAT:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_R16_SINT:
      return 2;
    case DXGI_FORMAT_R8_UNORM:
      return 1;
    default:
      return 4;
  }
}

// The bytes come from a 32-bit xorshift generator, so the same length and seed give the same data
// on every run and a failure can be repeated. A state of zero would stay zero for good. The + 1
// makes seed 0 start from 1, whose first step gives 0x42021 and so the byte 0x21.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

// Widths chosen so that rows are shorter than, equal to and longer than one 256-byte
// pitch step, and odd sizes whose rows need padding.
struct Size {
  uint32_t width, height;
};
// With four-byte texels, 64 wide is exactly 256 bytes. The second mip halves and rounds down, but
// not below 1: 67 x 9 becomes 33 x 4, and 1 x 1 stays as it is.
const Size kSizes[] = {{1, 1}, {3, 5}, {64, 2}, {67, 9}};

// For each format and size, two mips go up from rows with one pitch and come back through
// readTexture with tightly packed rows, so an error in either pitch conversion shows up as a row
// mismatch.
TEST(Copy, UpdateSubresourcesRoundTripsEveryFormatAndPitch) {
  TestDevice t;
  for (DXGI_FORMAT format : kFormats) {
    for (Size size : kSizes) {
      // The assertions sit deep inside loops; without the trace a failure would not tell which
      // format and size it belongs to.
      SCOPED_TRACE(testing::Message() << "format " << format << " size " << size.width << "x" << size.height);
      Ref<ID3D12Resource> tex;
      tex.p = t.texture(format, size.width, size.height, 2);
      uint32_t bpp = bytesOf(format);
      std::vector<std::vector<uint8_t>> mips;
      D3D12_SUBRESOURCE_DATA data[2];
      for (uint32_t m = 0; m < 2; ++m) {
        uint32_t w = std::max(1u, size.width >> m), h = std::max(1u, size.height >> m);
        // Source rows with a pitch of their own, wider than the data.
        uint32_t pitch = w * bpp + 12;
        // The 12 extra bytes per row hold pattern data too, so a copy that took them for texels
        // would be noticed. Three RGBA8 texels, for example, make 12 bytes of data in a pitch of
        // 24.
        mips.push_back(pattern(size_t(pitch) * h, format * 31 + m + size.width));
        // The pointer stays valid when mips grows, because moving the inner vectors keeps their
        // heap buffers where they are.
        data[m] = {mips.back().data(), LONG_PTR(pitch), LONG_PTR(pitch) * h};
      }
      UINT64 uploadSize = GetRequiredIntermediateSize(tex, 0, 2);
      Ref<ID3D12Resource> upload;
      upload.p = t.buffer(uploadSize, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
      // UpdateSubresources returns the bytes it needed, or 0 when it refuses, so the comparison
      // also proves that the copies were recorded. They only read from upload when the list runs,
      // which is why upload has to live past run().
      ASSERT_EQ(uploadSize, UpdateSubresources(t.list, tex, upload, 0, 0, 2, data));
      t.run();
      for (uint32_t m = 0; m < 2; ++m) {
        uint32_t w = std::max(1u, size.width >> m), h = std::max(1u, size.height >> m);
        std::vector<uint8_t> got = t.readTexture(tex, m);
        // The exact size shows that the rows come back without padding, which the indexing below
        // depends on.
        ASSERT_EQ(got.size(), size_t(w) * bpp * h);
        // Rows are compared one at a time because the two sides step differently: w * bpp in the
        // data read back, RowPitch in the source.
        for (uint32_t y = 0; y < h; ++y)
          ASSERT_EQ(0, std::memcmp(&got[size_t(y) * w * bpp], mips[m].data() + size_t(y) * data[m].RowPitch,
                                   size_t(w) * bpp))
              << "mip " << m << " row " << y;
      }
    }
  }
}

// Copies a box out of the middle of one texture to another position in a second one, then checks
// all 256 texels of the target, so that stray writes are caught as well as missing ones.
TEST(Copy, TextureRegionWithBoxLandsAtTheOffset) {
  TestDevice t;
  Ref<ID3D12Resource> a, b;
  a.p = t.texture(DXGI_FORMAT_R32_UINT, 16, 16);
  b.p = t.texture(DXGI_FORMAT_R32_UINT, 16, 16);
  std::vector<uint32_t> values(256);
  // Counting from 1 makes every source texel unique and nonzero, so a zero in the target can only
  // mean that the copy did not write there.
  std::iota(values.begin(), values.end(), 1);
  // 16 texels of four bytes make a row pitch of 64, and 16 such rows make the slice pitch of 1024.
  D3D12_SUBRESOURCE_DATA data{values.data(), 64, 1024};
  Ref<ID3D12Resource> upload;
  upload.p = t.buffer(GetRequiredIntermediateSize(a, 0, 1), D3D12_HEAP_TYPE_UPLOAD,
                      D3D12_RESOURCE_STATE_GENERIC_READ);
  UpdateSubresources(t.list, a, upload, 0, 0, 1, &data);
  D3D12_BOX box{2, 3, 0, 6, 5, 1};  // 4 x 2 texels from (2, 3)
  CD3DX12_TEXTURE_COPY_LOCATION dst(b, 0), src(a, 0);
  t.list->CopyTextureRegion(&dst, 10, 12, 0, &src, &box);
  t.run();
  std::vector<uint8_t> got = t.readTexture(b);
  auto* texels = reinterpret_cast<const uint32_t*>(got.data());
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      bool inside = x >= 10 && x < 14 && y >= 12 && y < 14;
      // Maps a target texel back to its source by undoing the target offset and adding the box
      // origin. Texel (10, 12) expects values[3 * 16 + 2], which is values[50] and holds 51.
      uint32_t expected = inside ? values[(y - 12 + 3) * 16 + (x - 10 + 2)] : 0;
      ASSERT_EQ(expected, texels[y * 16 + x]) << x << "," << y;
    }
}

// Runs region copies of different sizes and alignments, chosen around the thresholds at which the
// copy changes its method. The result must not depend on the method taken.
TEST(Copy, LargeTextureRegionsSplitOverTheWorkersLandRowForRow) {
  TestDevice t;
  constexpr uint32_t kW = 1280, kH = 1024;
  Ref<ID3D12Resource> a;
  a.p = t.texture(DXGI_FORMAT_R32_UINT, kW, kH);
  std::vector<uint32_t> values(size_t(kW) * kH);
  std::iota(values.begin(), values.end(), 1);
  D3D12_SUBRESOURCE_DATA data{values.data(), kW * 4, LONG_PTR(kW) * 4 * kH};
  Ref<ID3D12Resource> upload;
  upload.p = t.buffer(GetRequiredIntermediateSize(a, 0, 1), D3D12_HEAP_TYPE_UPLOAD,
                      D3D12_RESOURCE_STATE_GENERIC_READ);
  UpdateSubresources(t.list, a, upload, 0, 0, 1, &data);
  struct Case {
    D3D12_BOX box;
    uint32_t x, y;
  };
  // Each box fits both textures at its target offset: the first ends at 100 + 1100 = 1200 of 1280
  // columns and 20 + 1000 = 1020 of 1024 rows. Column 100 starts 400 bytes into a row, a multiple
  // of 16, while column 101 starts at 404. The last box holds 511 x 512 texels, 2048 bytes short
  // of 1 MiB.
  const Case cases[] = {
      {{5, 7, 0, 1105, 1007, 1}, 100, 20},  // 1100 x 1000 texels, over 4 MiB: streamed
      {{5, 7, 0, 1105, 1007, 1}, 101, 20},  // the same, rows off 16-byte boundaries
      {{3, 1, 0, 515, 513, 1}, 700, 400},   // 512 x 512 texels: 1 MiB, split
      {{3, 1, 0, 514, 513, 1}, 9, 11},      // a row of texels less: copied whole
  };
  for (const Case& c : cases) {
    const D3D12_BOX& box = c.box;
    SCOPED_TRACE(testing::Message() << (box.right - box.left) << " x " << (box.bottom - box.top));
    // A new target for each case, so that texels written by an earlier case cannot hide a missing
    // write or look like a stray one.
    Ref<ID3D12Resource> b;
    b.p = t.texture(DXGI_FORMAT_R32_UINT, kW, kH);
    CD3DX12_TEXTURE_COPY_LOCATION dst(b, 0), src(a, 0);
    t.list->CopyTextureRegion(&dst, c.x, c.y, 0, &src, &box);
    // The first pass also executes the upload into a, recorded before the loop. Later passes
    // record into the same list again, so run() has to leave it open.
    t.run();
    std::vector<uint8_t> got = t.readTexture(b);
    auto* texels = reinterpret_cast<const uint32_t*>(got.data());
    const uint32_t w = box.right - box.left, h = box.bottom - box.top;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        bool inside = x >= c.x && x < c.x + w && y >= c.y && y < c.y + h;
        // For the first case, target texel (100, 20) expects values[7 * 1280 + 5], which is
        // values[8965] and holds 8966.
        uint32_t expected = inside ? values[size_t(y - c.y + box.top) * kW + (x - c.x + box.left)] : 0;
        ASSERT_EQ(expected, texels[size_t(y) * kW + x]) << x << "," << y;
      }
  }
}

// Sends bytes from an upload buffer to an offset inside a second buffer, then copies that buffer
// whole into a third. Reading the third one checks both kinds of copy at once.
TEST(Copy, BufferRegionsAndWholeResources) {
  TestDevice t;
  // Large enough for the parallel path; then for the streaming one, whose destination
  // (100 bytes in) is not aligned and whose length is no multiple of its stores.
  for (uint64_t size : {uint64_t(1) << 22, (uint64_t(9) << 20) + 37}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes = pattern(size, 7);
    Ref<ID3D12Resource> upload, gpu, copy;
    upload.p = t.buffer(bytes.size(), D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
    // Both buffers are 100 bytes longer than the data: the region copy leaves room in front, and
    // CopyResource needs source and destination of equal size.
    gpu.p = t.buffer(bytes.size() + 100, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COPY_DEST);
    copy.p = t.buffer(bytes.size() + 100, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COPY_DEST);
    void* p;
    ASSERT_EQ(S_OK, upload->Map(0, nullptr, &p));
    std::memcpy(p, bytes.data(), bytes.size());
    upload->Unmap(0, nullptr);
    t.list->CopyBufferRegion(gpu, 100, upload, 0, bytes.size());
    t.list->CopyResource(copy, gpu);
    t.run();
    std::vector<uint8_t> got = t.readBuffer(copy, bytes.size() + 100);
    // The first 100 bytes are never written by the region copy, so they must still hold the zeros
    // a new buffer starts with, here seen through the second copy.
    EXPECT_EQ(std::vector<uint8_t>(100, 0), std::vector<uint8_t>(got.begin(), got.begin() + 100));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin() + 100));
  }
}

TEST(Copy, RangesOutsideTheBuffersAreDropped) {
  TestDevice t;
  Ref<ID3D12Resource> a, b;
  a.p = t.buffer(64, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COPY_DEST);
  b.p = t.buffer(64, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COPY_DEST);
  // 32 + 64 = 96 bytes against a size of 64. The recording call returns nothing, so the test looks
  // at the contents of a after the run.
  t.list->CopyBufferRegion(a, 32, b, 0, 64);  // would write past the end of a
  t.run();
  EXPECT_EQ(std::vector<uint8_t>(64, 0), t.readBuffer(a, 64));
}

// A clear fills its rectangles (clipped to the target) in every slice of the view and
// leaves the rest: on an array target large enough that its rows are shared out over the
// workers, and on a small one.
TEST(Copy, ClearsFillTheirRectanglesInEverySliceAndNothingElse) {
  TestDevice t;
  // One slot for each of the two cases below, so the views do not overwrite each other.
  D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  Ref<ID3D12DescriptorHeap> heap;
  ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&heap.p)));
  const UINT step = t.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  struct Case {
    uint32_t width, height;
    uint16_t slices;
  };
  for (const Case& k : {Case{700, 400, 3}, Case{5, 3, 1}}) {
    Ref<ID3D12Resource> target;
    target.p = t.texture(DXGI_FORMAT_R16G16B16A16_FLOAT, k.width, k.height, 1,
                         D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, k.slices);
    // The zeroed view starts at mip 0 and slice 0; with ArraySize set to the slice count it spans
    // the whole target.
    D3D12_RENDER_TARGET_VIEW_DESC view{};
    view.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
    view.Texture2DArray.ArraySize = k.slices;
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv =
        CD3DX12_CPU_DESCRIPTOR_HANDLE(heap->GetCPUDescriptorHandleForHeapStart(), k.slices > 1 ? 0 : 1, step);
    t.device->CreateRenderTargetView(target, &view, rtv);
    // All eight values can be held exactly as half floats, so the comparison with floatToHalf
    // needs no tolerance.
    const float first[4] = {0.5f, -1.0f, 2.0f, 1.0f}, second[4] = {0.25f, 3.0f, -0.125f, 0.0f};
    // On 700 x 400 the first two rectangles are clipped to columns 0 to 299 and 650 to 699. On 5 x
    // 3 both lie outside, the first because it starts at row 5, and only the single texel (2, 1)
    // is left to change.
    const D3D12_RECT rects[] = {{-10, 5, 300, 90}, {650, 350, 900, 500}, {2, 1, 3, 2}};
    // No rectangles means the whole view. This clear comes first, so that the second one leaves a
    // known colour around its rectangles.
    t.list->ClearRenderTargetView(rtv, first, 0, nullptr);
    t.list->ClearRenderTargetView(rtv, second, 3, rects);
    t.run();
    // The coordinates are cast to LONG because a rectangle may start at -10; in an unsigned
    // comparison that edge would become a huge number.
    auto inRect = [&](uint32_t x, uint32_t y) {
      for (const D3D12_RECT& r : rects)
        if (LONG(x) >= r.left && LONG(x) < r.right && LONG(y) >= r.top && LONG(y) < r.bottom) return true;
      return false;
    };
    for (uint32_t s = 0; s < k.slices; ++s) {
      // With one mip per slice the subresource index is the slice number.
      const std::vector<uint8_t> texels = t.readTexture(target, s);
      ASSERT_EQ(texels.size(), size_t(k.width) * k.height * 8);
      for (uint32_t y = 0; y < k.height; ++y)
        for (uint32_t x = 0; x < k.width; ++x) {
          const float* want = inRect(x, y) ? second : first;
          uint16_t got[4];
          std::memcpy(got, &texels[(size_t(y) * k.width + x) * 8], 8);
          for (int c = 0; c < 4; ++c)
            ASSERT_EQ(got[c], floatToHalf(want[c])) << "slice " << s << " texel " << x << ", " << y;
        }
    }
  }
}

// Asks for the layout of three mips starting at byte 1024 and checks the figures that an upload
// depends on: offsets, padded pitches, unpadded row sizes and the total.
TEST(Copy, FootprintsFollowThePlacementRules) {
  TestDevice t;
  D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R32G32B32_FLOAT, 67, 9, 1, 3);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp[3];
  UINT rows[3];
  UINT64 rowSizes[3], total;
  t.device->GetCopyableFootprints(&desc, 0, 3, 1024, fp, rows, rowSizes, &total);
  EXPECT_EQ(1024u, fp[0].Offset);
  EXPECT_EQ(1024u, fp[0].Footprint.RowPitch);  // 67 * 12 = 804, to 256
  EXPECT_EQ(804u, rowSizes[0]);
  EXPECT_EQ(9u, rows[0]);
  EXPECT_EQ(33u, fp[1].Footprint.Width);
  EXPECT_EQ(0u, fp[1].Offset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
  // The total leaves out the base offset and the padding of the last row. Mip 2 is 16 x 2, so it
  // adds one pitch of 256 and one row of 192 bytes to its own offset.
  EXPECT_EQ(fp[2].Offset - 1024 + fp[2].Footprint.RowPitch * (rows[2] - 1) + rowSizes[2], total);
  D3D12_RESOURCE_DESC bad = desc;
  bad.Format = DXGI_FORMAT_BC1_UNORM;
  // A refused description has no error code to return, so the maximum value in the total is the
  // sign of failure.
  t.device->GetCopyableFootprints(&bad, 0, 1, 0, fp, rows, rowSizes, &total);
  EXPECT_EQ(UINT64_MAX, total);
}

}  // namespace
}  // namespace swd::test
