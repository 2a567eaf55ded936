/*
 * These tests pin down how a Direct3D 11 device must behave for an encoder that reads textures
 * shared by a Direct3D 12 renderer. The first covers device creation: the argument set that works
 * and several that are refused. The second follows one texture from the Direct3D 12 resource
 * through a shared handle to the Direct3D 11 side and compares the bytes. Both take their adapter
 * from one helper and use the return values of Release to check who still holds a reference.
 */
#include <gtest/gtest.h>

#include <nvenc/d3d11.h>
#include <swd/d3d12.h>

#include <directx/d3dx12.h>

#include <cstring>
#include <vector>

namespace {

// The caller owns the one reference returned and must release it; the factory is needed only for
// the enumeration.
IDXGIAdapter1* firstAdapter() {
  IDXGIFactory4* factory = nullptr;
  EXPECT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(&factory)));
  IDXGIAdapter1* adapter = nullptr;
  EXPECT_EQ(S_OK, factory->EnumAdapters1(0, &adapter));
  factory->Release();
  return adapter;
}

const D3D_FEATURE_LEVEL kLevel111 = D3D_FEATURE_LEVEL_11_1;

TEST(D3D11Device, CreationTakesTheEncodersArguments) {
  IDXGIAdapter1* adapter = firstAdapter();
  ID3D11Device* device = nullptr;
  D3D_FEATURE_LEVEL level{};
  ASSERT_EQ(S_OK, D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, &kLevel111, 1,
                                    D3D11_SDK_VERSION, &device, &level, nullptr));
  EXPECT_EQ(D3D_FEATURE_LEVEL_11_1, level);
  EXPECT_EQ(D3D_FEATURE_LEVEL_11_1, device->GetFeatureLevel());
  ID3D11Device1* device1 = nullptr;
  // Both interface pointers belong to one object with one count, so the first Release leaves 1 and
  // the second leaves 0.
  ASSERT_EQ(S_OK, device->QueryInterface(IID_PPV_ARGS(&device1)));
  EXPECT_EQ(1u, device->Release());
  EXPECT_EQ(0u, device1->Release());

  struct Refusal {
    IDXGIAdapter* adapter;
    D3D_DRIVER_TYPE type;
    D3D_FEATURE_LEVEL level;
    bool context;
    HRESULT expected;
  };
  ID3D11DeviceContext* context = nullptr;
  // Rows differ from the accepted call in one argument each: an explicit adapter with a driver
  // type other than UNKNOWN, UNKNOWN without an adapter, a feature level above 11_1, and a request
  // for an immediate context.
  const Refusal refusals[] = {
      {adapter, D3D_DRIVER_TYPE_HARDWARE, D3D_FEATURE_LEVEL_11_1, false, E_INVALIDARG},
      {nullptr, D3D_DRIVER_TYPE_UNKNOWN, D3D_FEATURE_LEVEL_11_1, false, E_INVALIDARG},
      {adapter, D3D_DRIVER_TYPE_UNKNOWN, D3D_FEATURE_LEVEL_12_0, false, E_INVALIDARG},
      {adapter, D3D_DRIVER_TYPE_UNKNOWN, D3D_FEATURE_LEVEL_11_1, true, E_NOTIMPL},
  };
  for (const Refusal& r : refusals) {
    // A non-null start value proves that a refused call itself clears the output pointer.
    device = reinterpret_cast<ID3D11Device*>(1);
    EXPECT_EQ(r.expected, D3D11CreateDevice(r.adapter, r.type, nullptr, 0, &r.level, 1, D3D11_SDK_VERSION,
                                            &device, nullptr, r.context ? &context : nullptr));
    EXPECT_EQ(nullptr, device);
  }
  adapter->Release();
}

TEST(D3D11Device, SharedTextureSeesTheRenderersMemoryAfterTheHandleCloses) {
  IDXGIAdapter1* adapter = firstAdapter();
  ID3D12Device* d3d12 = nullptr;
  ASSERT_EQ(S_OK, D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&d3d12)));
  ID3D11Device* created = nullptr;
  ASSERT_EQ(S_OK, D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, &kLevel111, 1,
                                    D3D11_SDK_VERSION, &created, nullptr, nullptr));
  ID3D11Device1* device = nullptr;
  ASSERT_EQ(S_OK, created->QueryInterface(IID_PPV_ARGS(&device)));
  created->Release();
  adapter->Release();

  CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_DEFAULT);
  // At four bytes a pixel, a row is 40 * 4 = 160 bytes.
  CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, 40, 20, 1, 1);
  ID3D12Resource* resource = nullptr;
  ASSERT_EQ(S_OK,
            d3d12->CreateCommittedResource(&props, D3D12_HEAP_FLAG_SHARED, &desc, D3D12_RESOURCE_STATE_COMMON,
                                           nullptr, IID_PPV_ARGS(&resource)));
  HANDLE handle = nullptr;
  ASSERT_EQ(S_OK, d3d12->CreateSharedHandle(resource, nullptr, GENERIC_ALL, nullptr, &handle));
  ID3D11Texture2D* texture = nullptr;
  ASSERT_EQ(S_OK, device->OpenSharedResource1(handle, IID_PPV_ARGS(&texture)));
  // Closed before the texture is used, so everything below must work without the handle.
  EXPECT_TRUE(swdCloseHandle(handle));

  D3D11_TEXTURE2D_DESC d;
  texture->GetDesc(&d);
  EXPECT_EQ(40u, d.Width);
  EXPECT_EQ(20u, d.Height);
  EXPECT_EQ(DXGI_FORMAT_R8G8B8A8_UNORM, d.Format);
  EXPECT_EQ(1u, d.MipLevels);

  // What the renderer writes later is what the texture holds.
  std::vector<uint8_t> pixels(40 * 20 * 4);
  // Values wrap at 256, so row 1 starts at 160 and row 2 at 320 - 256 = 64; a wrong row offset
  // would show up in the comparison.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
  ASSERT_EQ(S_OK, resource->WriteToSubresource(0, nullptr, pixels.data(), 40 * 4, 0));
  // With this reference gone, the texture alone has to keep the shared memory alive.
  resource->Release();
  ISwdTextureRows* rows = nullptr;
  ASSERT_EQ(S_OK, texture->QueryInterface(IID_PPV_ARGS(&rows)));
  SwdImage image;
  rows->GetRows(&image);
  // Rows are compared one by one because the image's pitch may be larger than the 160 bytes of
  // pixels.
  for (uint32_t y = 0; y < 20; ++y)
    EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(image.pixels) + size_t(y) * image.rowPitch,
                             pixels.data() + y * 160, 160));
  EXPECT_EQ(1u, rows->Release());  // one count for all of its interfaces
  ID3D11Device* owner = nullptr;
  // GetDevice adds a reference, which has to be given back before the counts below are checked.
  texture->GetDevice(&owner);
  EXPECT_EQ(static_cast<ID3D11Device*>(device), owner);
  owner->Release();

  // The texture holds its device.
  EXPECT_EQ(1u, device->Release());
  EXPECT_EQ(0u, texture->Release());

  // A handle that is no texture is refused.
  ID3D12Fence* fence = nullptr;
  ASSERT_EQ(S_OK, d3d12->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(&fence)));
  ASSERT_EQ(S_OK, d3d12->CreateSharedHandle(fence, nullptr, GENERIC_ALL, nullptr, &handle));
  ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &kLevel111, 1,
                                    D3D11_SDK_VERSION, &created, nullptr, nullptr));
  int notATexture = 0;
  void* opened = &notATexture;
  EXPECT_EQ(E_INVALIDARG, created->OpenSharedResource(handle, __uuidof(ID3D11Texture2D), &opened));
  EXPECT_EQ(nullptr, opened);
  created->Release();
  swdCloseHandle(handle);
  fence->Release();
  d3d12->Release();
}

}  // namespace
