/*
 * Checks that a shared texture's rows can be read through its handle and that handles to other
 * things are refused. The first test writes a pattern, opens the rows, then gives up both the
 * handle and the texture before reading, so that the keeper reference alone holds the memory. The
 * second passes a buffer, a fence, an event and null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <swd/swd.h>

#include "test_device.h"

namespace swd::test {
namespace {

ID3D12Resource* sharedTexture(ID3D12Device* device, uint32_t width, uint32_t height, DXGI_FORMAT format) {
  CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_DEFAULT);
  CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(format, width, height, 1, 1);
  ID3D12Resource* r = nullptr;
  EXPECT_EQ(S_OK, device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_SHARED, &desc,
                                                  D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&r)));
  return r;
}

TEST(SharedTextureRows, RowsOutliveTheHandleAndTheResource) {
  TestDevice t;
  Ref<ID3D12Resource> texture;
  texture.p = sharedTexture(t.device, 70, 3, DXGI_FORMAT_R8G8B8A8_UNORM);
  std::vector<uint8_t> pixels(70 * 4 * 3);
  // Rows are 280 bytes, so they start with different values (0, 168 and 80), and a row read from
  // the wrong place shows.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
  ASSERT_EQ(S_OK, texture->WriteToSubresource(0, nullptr, pixels.data(), 70 * 4, 0));
  HANDLE h = nullptr;
  ASSERT_EQ(S_OK, t.device->CreateSharedHandle(texture, nullptr, GENERIC_ALL, nullptr, &h));

  SwdSharedTextureRows rows;
  ASSERT_TRUE(swdOpenSharedTextureRows(h, &rows));
  EXPECT_TRUE(swdCloseHandle(h));
  texture.reset();
  EXPECT_EQ(70u, rows.width);
  EXPECT_EQ(3u, rows.height);
  EXPECT_EQ(uint32_t(DXGI_FORMAT_R8G8B8A8_UNORM), rows.format);
  // The pitch may be larger than the 280 bytes of pixels, so the rows are compared one at a time
  // and padding is left out.
  ASSERT_GE(rows.rowPitch, 70u * 4);
  for (uint32_t y = 0; y < 3; ++y)
    EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(rows.pixels) + size_t(y) * rows.rowPitch,
                             pixels.data() + size_t(y) * 70 * 4, 70 * 4))
        << "row " << y;
  rows.keeper->Release();
}

TEST(SharedTextureRows, OtherHandlesAreRefused) {
  TestDevice t;
  Ref<ID3D12Resource> buffer;
  buffer.p = t.buffer(256, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON);
  HANDLE bufferHandle = nullptr, fenceHandle = nullptr;
  ASSERT_EQ(S_OK, t.device->CreateSharedHandle(buffer, nullptr, GENERIC_ALL, nullptr, &bufferHandle));
  ASSERT_EQ(S_OK, t.device->CreateSharedHandle(t.fence, nullptr, GENERIC_ALL, nullptr, &fenceHandle));
  HANDLE event = swdCreateEvent(FALSE, FALSE);
  for (HANDLE h : {bufferHandle, fenceHandle, event, static_cast<HANDLE>(nullptr)}) {
    SwdSharedTextureRows rows;
    // Filled with junk first, so the null checks show that the call itself cleared the struct.
    std::memset(&rows, 0xAB, sizeof(rows));
    EXPECT_FALSE(swdOpenSharedTextureRows(h, &rows));
    EXPECT_EQ(nullptr, rows.pixels);
    EXPECT_EQ(nullptr, rows.keeper);
  }
  swdCloseHandle(bufferHandle);
  swdCloseHandle(fenceHandle);
  swdCloseHandle(event);
}

}  // namespace
}  // namespace swd::test
