// The Direct3D 11 subset the video encoder's path uses, on the software device: a device
// created on an adapter, textures opened from the device's shared handles, their
// descriptions. The project's own declarations: interfaces carry the documented ids and
// only the methods that are called (the tables are not the full interfaces'), so this
// header and libd3d11 go together. Link `d3d11`.
#pragma once

#include <wsl/winadapter.h>

#include <directx/d3dcommon.h>
#include <directx/dxgicommon.h>
#include <directx/dxgiformat.h>

#include <swd/d3d12.h>  // before any other include of dxguids.h, which names the D3D12 ids
#include <swd/swd.h>

#define D3D11_SDK_VERSION 7

typedef enum D3D11_USAGE {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
} D3D11_USAGE;

typedef enum D3D11_RESOURCE_DIMENSION {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
} D3D11_RESOURCE_DIMENSION;

typedef struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
} D3D11_TEXTURE2D_DESC;

struct ID3D11Device;
struct ID3D11DeviceContext;

MIDL_INTERFACE("1841e5c8-16b0-489b-bcc8-44cfb0d5deae")
ID3D11DeviceChild : public IUnknown {
 public:
  virtual void STDMETHODCALLTYPE GetDevice(ID3D11Device * *ppDevice) = 0;
};

MIDL_INTERFACE("dc8e63f3-d12b-4952-b47b-5e45026a862d")
ID3D11Resource : public ID3D11DeviceChild {
 public:
  virtual void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION * pResourceDimension) = 0;
};

MIDL_INTERFACE("6f15aaf2-d208-4e89-9ab4-489535d34f9c")
ID3D11Texture2D : public ID3D11Resource {
 public:
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC * pDesc) = 0;
};

MIDL_INTERFACE("db6f6ddb-ac77-4e88-8253-819df9bbf140")
ID3D11Device : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface,
                                                       void** ppResource) = 0;
  virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;
};

MIDL_INTERFACE("a04bfb29-08ef-43d6-a49c-a9bdbdcbe686")
ID3D11Device1 : public ID3D11Device {
 public:
  virtual HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource, REFIID returnedInterface,
                                                        void** ppResource) = 0;
};

// The software device's own access to a texture's memory, which the encoder stand-in
// reads the pictures from: the rows of its first subresource, valid while the texture
// lives.
MIDL_INTERFACE("5f0c2a91-7b3e-4d6a-9c1e-2b8d4e6f0a17")
ISwdTextureRows : public IUnknown {
 public:
  virtual void STDMETHODCALLTYPE GetRows(SwdImage * pRows) = 0;
};

WINADAPTER_IID(ID3D11DeviceChild, 0x1841e5c8, 0x16b0, 0x489b, 0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae);
WINADAPTER_IID(ID3D11Resource, 0xdc8e63f3, 0xd12b, 0x4952, 0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d);
WINADAPTER_IID(ID3D11Texture2D, 0x6f15aaf2, 0xd208, 0x4e89, 0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c);
WINADAPTER_IID(ID3D11Device, 0xdb6f6ddb, 0xac77, 0x4e88, 0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40);
WINADAPTER_IID(ID3D11Device1, 0xa04bfb29, 0x08ef, 0x43d6, 0xa4, 0x9c, 0xa9, 0xbd, 0xbd, 0xcb, 0xe6, 0x86);
WINADAPTER_IID(ISwdTextureRows, 0x5f0c2a91, 0x7b3e, 0x4d6a, 0x9c, 0x1e, 0x2b, 0x8d, 0x4e, 0x6f, 0x0a, 0x17);

extern "C" {
// A device on `adapter` (an IDXGIAdapter of the software device; null: the first) of the
// first feature level asked for that is 11.0 or 11.1. `driverType` must be
// D3D_DRIVER_TYPE_UNKNOWN with an adapter. No immediate context is offered: pass null.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, void* Software,
                                 UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                                 UINT SDKVersion, ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext);
}
