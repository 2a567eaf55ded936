/*
 * Checks the helpers that write descriptors, copy bytes to and from buffers, name objects and give
 * the byte size of a pixel format. The view tests share a fixture that makes a heap, a buffer and
 * a texture on a software device, then let the helpers write through a moving cursor and read the
 * descriptors back as plain structs. The other tests stand alone: one captures the log to see
 * failed maps, one uses a stub object that records its name, and one walks a table of formats.
 */
#include "renderer/gpu/resources.h"

#include <gtest/gtest.h>
#include <swd/d3d12.h>
#include <swd/descriptor.h>

#include <directx/d3dx12.h>

#include <numeric>
#include <string>
#include <vector>

#include "renderer/gpu/device.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/faulty_device.h"

namespace zedx {
namespace {

// Every test starts with a fresh heap at `start`, so slot numbers count from 0. The tests copy
// `start` into a cursor of their own and leave it unchanged, because descriptor() measures from
// it.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sixteen slots are more than any test here touches; the highest one read is slot 5. The heap
    // is not shader visible, since nothing is dispatched and the descriptors are read by the CPU.
    D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 16,
                                    D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    ASSERT_EQ(S_OK, d3d->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())));
    start = heap->GetCPUDescriptorHandleForHeapStart();
    increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    // Unordered access must be allowed when the resource is made, or D3D12 permits no UAV on it.
    // The same holds for the texture below.
    buffer = createBuffer(device, 4096, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                          D3D12_RESOURCE_STATE_COMMON, CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_DEFAULT));
    texture = createTexture2D(device, 32, 16, DXGI_FORMAT_R32G32B32A32_FLOAT,
                              D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON,
                              CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_DEFAULT));
    ASSERT_TRUE(buffer && texture);
  }
  // Reads the descriptor in place by treating its CPU handle as an address, which works because
  // the software device keeps a swd::Descriptor there. With an increment of 64, say, index 3 would
  // be read at start.ptr + 192.
  const swd::Descriptor& descriptor(int index) const {
    return *reinterpret_cast<const swd::Descriptor*>(start.ptr + size_t(index) * increment);
  }

  // The order of these members matters: `device` is taken from `devices`, and `d3d` from `device`.
  // Destruction runs backwards, so the buffer, texture and heap are released before the devices
  // go.
  SoftwareDevices devices;
  Device& device = devices[0];
  ID3D12Device* d3d = device.d3dDevice.get();
  ComRef<ID3D12DescriptorHeap> heap;
  D3D12_CPU_DESCRIPTOR_HANDLE start{};
  uint32_t increment = 0;
  ComRef<ID3D12Resource> buffer, texture;
};

TEST_F(ViewTest, ViewsInARowFillConsecutiveDescriptors) {
  D3D12_CPU_DESCRIPTOR_HANDLE cursor = start;
  // 100 elements of 16 bytes, starting at element 2. The view's data therefore begins 2 * 16 = 32
  // bytes into the buffer.
  createBufferSRV(d3d, cursor, increment, buffer.get(), 100, 16, 2);
  createTexture2DSRV(d3d, cursor, increment, texture.get());
  createBufferUAV(d3d, cursor, increment, buffer.get(), 64, 8);
  createTexture2DUAV(d3d, cursor, increment, texture.get());
  // D3D12 wants constant buffer addresses in multiples of 256, so 256 is the smallest offset that
  // can show the address is passed on.
  createConstantBufferView(d3d, cursor, increment, buffer->GetGPUVirtualAddress() + 256, 100);
  // Five views were made, so the cursor must have moved five increments, whatever the kind of
  // view.
  EXPECT_EQ(cursor.ptr, start.ptr + 5 * size_t(increment));

  // The software device's GPU addresses are compared with the data pointers in its descriptors,
  // hence the cast to a byte pointer.
  auto* base = reinterpret_cast<uint8_t*>(buffer->GetGPUVirtualAddress());
  const swd::Descriptor& srv = descriptor(0);
  EXPECT_EQ(srv.kind, swd::DescriptorKind::Srv);
  EXPECT_EQ(srv.dimension, swd::ViewDimension::Buffer);
  EXPECT_EQ(srv.stride, 16u);
  EXPECT_EQ(srv.count, 100u);
  EXPECT_EQ(srv.data, base + 32) << "the first element is the caller's";
  const swd::Descriptor& textureSrv = descriptor(1);
  EXPECT_EQ(textureSrv.kind, swd::DescriptorKind::Srv);
  EXPECT_EQ(textureSrv.dimension, swd::ViewDimension::Texture2D);
  EXPECT_EQ(textureSrv.format, DXGI_FORMAT_R32G32B32A32_FLOAT) << "format UNKNOWN takes the resource's";
  EXPECT_EQ(textureSrv.firstMip, 0u);
  EXPECT_EQ(textureSrv.mipCount, 1u) << "all mips";
  // Slot 3 holds the UAV of the same texture, so both views must name one resource.
  EXPECT_EQ(textureSrv.resource, descriptor(3).resource);
  const swd::Descriptor& uav = descriptor(2);
  EXPECT_EQ(uav.kind, swd::DescriptorKind::Uav);
  EXPECT_EQ(uav.dimension, swd::ViewDimension::Buffer);
  EXPECT_EQ(uav.stride, 8u);
  EXPECT_EQ(uav.count, 64u);
  EXPECT_EQ(uav.data, base) << "buffer UAVs start at element 0";
  EXPECT_EQ(uav.counter, nullptr);
  const swd::Descriptor& textureUav = descriptor(3);
  EXPECT_EQ(textureUav.kind, swd::DescriptorKind::Uav);
  EXPECT_EQ(textureUav.dimension, swd::ViewDimension::Texture2D);
  EXPECT_EQ(textureUav.format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  const swd::Descriptor& cbv = descriptor(4);
  EXPECT_EQ(cbv.kind, swd::DescriptorKind::Cbv);
  EXPECT_EQ(cbv.data, base + 256);
  // The 100 bytes asked for are rounded up to the next multiple of 256.
  EXPECT_EQ(cbv.count, 256u);
  EXPECT_EQ(descriptor(5).kind, swd::DescriptorKind::None) << "nothing written past the cursor";
}

TEST_F(ViewTest, ConstantBufferSizesRoundUpTo256) {
  // Pairs of requested and expected size. Zero stays zero, an exact multiple is kept, and 257 goes
  // to 512. The last pair ends at 65536 bytes, the largest constant buffer view D3D12 allows.
  const uint32_t sizes[][2] = {{0, 0}, {1, 256}, {256, 256}, {257, 512}, {65535, 65536}};
  D3D12_CPU_DESCRIPTOR_HANDLE cursor = start;
  for (const auto& s : sizes)
    createConstantBufferView(d3d, cursor, increment, buffer->GetGPUVirtualAddress(), s[0]);
  // The views were written in table order, so slot i belongs to sizes[i]; a failure prints the
  // requested size.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(descriptor(i).count, sizes[i][1]) << sizes[i][0];
}

TEST_F(ViewTest, ATextureUavOfNoResourceIsRgba8) {
  // The device keeps no format for a null view; a recording device shows what was asked.
  struct Recorder : testing::FaultyDevice {
    using FaultyDevice::FaultyDevice;
    // Starts as UNKNOWN, so a call that did not reach the override would fail the format checks
    // below.
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    void STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D12Resource* r, ID3D12Resource* c,
                                                     const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                     D3D12_CPU_DESCRIPTOR_HANDLE dst) override {
      format = desc->Format;
      // The call is passed on so that the descriptor is really written; the checks on slot 0
      // depend on it.
      FaultyDevice::CreateUnorderedAccessView(r, c, desc, dst);
    }
  };
  auto recorder = ComRef<Recorder>::adopt(new Recorder(device.d3dDevice.get()));
  D3D12_CPU_DESCRIPTOR_HANDLE cursor = start;
  createTexture2DUAV(recorder.get(), cursor, increment, nullptr);
  EXPECT_EQ(recorder->format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(descriptor(0).kind, swd::DescriptorKind::Uav);
  EXPECT_EQ(descriptor(0).resource, nullptr);
  // With a resource present the format comes from the resource instead of the RGBA8 fallback.
  createTexture2DUAV(recorder.get(), cursor, increment, texture.get());
  EXPECT_EQ(recorder->format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  // The null view takes up a slot like the other one, so the cursor has moved twice.
  EXPECT_EQ(cursor.ptr, start.ptr + 2 * size_t(increment));
}

TEST(BufferAccess, UploadAndReadBackAtTheStart) {
  SoftwareDevices devices;
  Device& device = devices[0];
  ComRef<ID3D12Resource> upload =
      createBuffer(device, 1000, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                   CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD));
  ASSERT_TRUE(upload);
  std::vector<uint8_t> bytes(600), back(600);
  // The bytes count up from 3 and wrap after 255, so element 253 is 0. A shifted copy would not
  // compare equal.
  std::iota(bytes.begin(), bytes.end(), uint8_t(3));
  uploadToBuffer(upload.get(), bytes.data(), bytes.size());
  readFromBuffer(back.data(), upload.get(), back.size());
  EXPECT_EQ(back, bytes);

  // Default memory cannot be mapped: the map is reported and nothing is copied.
  ComRef<ID3D12Resource> local =
      createBuffer(device, 1000, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                   CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_DEFAULT));
  testing::CapturedLog log;
  // The filler differs from the uploaded pattern, so bytes written by a failed read would show.
  std::vector<uint8_t> untouched(600, 0xEE);
  uploadToBuffer(local.get(), bytes.data(), bytes.size());
  readFromBuffer(untouched.data(), local.get(), untouched.size());
  EXPECT_EQ(untouched, std::vector<uint8_t>(600, 0xEE));
  // One report for the upload and one for the read, in call order. This is an ASSERT because the
  // next lines index the reports.
  ASSERT_EQ(log.reports().size(), 2u);
  EXPECT_NE(log.reports()[0].find("calling buffer->Map(0, &readRangeEmpty, (void**)&bufMapped)"),
            std::string::npos);
  EXPECT_NE(log.reports()[1].find("calling bufferSrc->Map(0, NULL, &bufMapped)"), std::string::npos);
}

// An object that keeps the name it is given.
class NamedObject final : public ID3D12Object {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The test keeps the object on the stack, so the counts are constant and Release must not delete
  // anything.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetName(LPCWSTR text) override {
    name = text;
    // Counting the calls lets the test tell a single complete name from one set in several steps.
    ++names;
    return S_OK;
  }
  std::wstring name;
  int names = 0;
};

TEST(SetDebugName, JoinsPrefixAndText) {
  struct Case {
    const char* prefix;
    const char* text;
    std::wstring name;
  } cases[] = {
      {"Mesh", " - Const", L"Mesh - Const"},
      {nullptr, "Rendered RGB [0]", L"Rendered RGB [0]"},
      {"Gizmo TLAS", nullptr, L"Gizmo TLAS"},
      {"Gizmo TLAS", "", L"Gizmo TLAS"},
      {"Żółw", " – ščř", L"Żółw – ščř"},  // UTF-8 becomes one wide character per code point
      {"\xF0\x9F\x90\xA2", nullptr, L"\U0001F422"},
  };
  for (const Case& c : cases) {
    // A new object for each case starts the call count at 0 and the name empty.
    NamedObject object;
    setDebugName(&object, ZUtils::RefString(c.prefix), c.text);
    // The parts are joined before naming: SetName runs once, even when the prefix or the text is
    // null or empty.
    EXPECT_EQ(object.names, 1);
    EXPECT_EQ(object.name, c.name) << (c.prefix ? c.prefix : "") << (c.text ? c.text : "");
  }
  setDebugName(nullptr, ZUtils::RefString("x"), "y");  // nothing to name
}

// Formats outside the helper's table give 0. BC1 is one: it stores blocks of 4 by 4 pixels in 8
// bytes, so a pixel has no whole number of bytes.
TEST(FormatBytesPerPixel, TheTableAndNothingElse) {
  struct Case {
    DXGI_FORMAT format;
    uint32_t bytes;
  } cases[] = {
      {DXGI_FORMAT_R32G32B32A32_FLOAT, 16},
      {DXGI_FORMAT_R32G32B32_FLOAT, 12},
      {DXGI_FORMAT_R16G16B16A16_UNORM, 8},
      {DXGI_FORMAT_R32G32_FLOAT, 8},
      {DXGI_FORMAT_R8G8B8A8_UNORM, 4},
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4},
      {DXGI_FORMAT_R16G16_UNORM, 4},
      {DXGI_FORMAT_R32_FLOAT, 4},
      {DXGI_FORMAT_B8G8R8A8_UNORM, 4},
      {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4},
      {DXGI_FORMAT_R8G8_UNORM, 2},
      {DXGI_FORMAT_R16_UNORM, 2},
      {DXGI_FORMAT_R8_UNORM, 1},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, 8},
      {DXGI_FORMAT_R16G16_FLOAT, 4},
      {DXGI_FORMAT_R16_FLOAT, 2},
      {DXGI_FORMAT_BC1_UNORM, 0},
      {DXGI_FORMAT_UNKNOWN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(formatBytesPerPixel(c.format), c.bytes) << c.format;
}

}  // namespace
}  // namespace zedx
