// A small fixture for the device's tests: a device, a direct queue, a list and a fence,
// and helpers to make buffers and run recorded work to completion.
#pragma once

#include <gtest/gtest.h>

#include <swd/d3d12.h>

#include <directx/d3dx12.h>

#include <climits>
#include <cstring>
#include <vector>

#include "test_vectors.h"

namespace swd::test {

// Owns one COM reference: it takes over the pointer it is given without AddRef and releases it
// once. Copying is deleted because two owners of one reference would release it twice.
template <class T>
struct Ref {
  // Public so that a function's raw result, which already carries a reference, can be stored
  // directly, as readTexture does with buffer().
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T* operator->() const { return p; }
  T* get() const { return p; }
  // For out-parameters. What was held is released first, so a Ref can be filled again without
  // leaking.
  T** put() {
    reset();
    return &p;
  }
  // Lets a Ref be passed where a raw pointer is expected or tested for null; the reference stays
  // with the Ref.
  operator T*() const { return p; }
};

struct TestDevice {
  // Declared first and so released last, after everything created from it.
  Ref<ID3D12Device5> device;
  Ref<ID3D12CommandQueue> queue;
  Ref<ID3D12CommandAllocator> allocator;
  Ref<ID3D12GraphicsCommandList4> list;
  Ref<ID3D12Fence> fence;
  // The last value signalled on fence. It has to keep growing, so a test that signals by itself
  // also uses ++fenceValue; a reused value would count as reached at once.
  uint64_t fenceValue = 0;

  explicit TestDevice(IUnknown* adapter = nullptr,
                      D3D12_COMMAND_LIST_TYPE type = D3D12_COMMAND_LIST_TYPE_DIRECT) {
    EXPECT_EQ(S_OK, D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())));
    D3D12_COMMAND_QUEUE_DESC q{type, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    // Queue, allocator and list share one type, since a queue executes only lists of its own type
    // and a list records only into an allocator of its type.
    EXPECT_EQ(S_OK, device->CreateCommandQueue(&q, IID_PPV_ARGS(queue.put())));
    EXPECT_EQ(S_OK, device->CreateCommandAllocator(type, IID_PPV_ARGS(allocator.put())));
    // CreateCommandList returns an open list, so a test can record at once and run() can begin by
    // closing it.
    EXPECT_EQ(S_OK, device->CreateCommandList(0, type, allocator, nullptr, IID_PPV_ARGS(list.put())));
    EXPECT_EQ(S_OK, device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put())));
  }

  // Viewport and scissor rectangle over a whole w x h target.
  void viewport(uint32_t w, uint32_t h) {
    // Depth covers 0 to 1. Both settings belong to the list's state, which the Reset in run()
    // clears, so call this again after each run().
    const D3D12_VIEWPORT vp{0, 0, float(w), float(h), 0, 1};
    const D3D12_RECT sc{0, 0, LONG(w), LONG(h)};
    list->RSSetViewports(1, &vp);
    list->RSSetScissorRects(1, &sc);
  }

  // Closes the list, runs it, waits, and reopens it for the next commands.
  void run() {
    // A failed ASSERT leaves only this function: the test goes on, with the failure recorded.
    ASSERT_EQ(S_OK, list->Close());
    ID3D12CommandList* lists[] = {list.get()};
    queue->ExecuteCommandLists(1, lists);
    ASSERT_EQ(S_OK, queue->Signal(fence, ++fenceValue));
    // The null event makes this call block. The allocator's memory may be reused only once the
    // queue has finished the list, so the wait must come before the resets.
    ASSERT_EQ(S_OK, fence->SetEventOnCompletion(fenceValue, nullptr));
    ASSERT_EQ(S_OK, allocator->Reset());
    ASSERT_EQ(S_OK, list->Reset(allocator, nullptr));
  }

  // Returns a reference the caller must release, or null after a recorded failure. Upload and
  // read-back heaps each demand a fixed starting state, so state has to suit heap.
  ID3D12Resource* buffer(uint64_t size, D3D12_HEAP_TYPE heap, D3D12_RESOURCE_STATES state,
                         D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE) {
    CD3DX12_HEAP_PROPERTIES props(heap);
    CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(size, flags);
    ID3D12Resource* r = nullptr;
    EXPECT_EQ(S_OK, device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                                    IID_PPV_ARGS(&r)));
    return r;
  }

  // The texture starts as a copy destination, ready for an upload; other uses need a transition
  // first. The caller owns the result.
  ID3D12Resource* texture(DXGI_FORMAT format, uint32_t width, uint32_t height, uint16_t mips = 1,
                          D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE, uint16_t slices = 1) {
    CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_DEFAULT);
    CD3DX12_RESOURCE_DESC desc =
        CD3DX12_RESOURCE_DESC::Tex2D(format, width, height, slices, mips, 1, 0, flags);
    ID3D12Resource* r = nullptr;
    EXPECT_EQ(S_OK,
              device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                              D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&r)));
    return r;
  }

  // Copies subresource `sub` of a texture out through a read-back buffer, rows tight.
  std::vector<uint8_t> readTexture(ID3D12Resource* texture, uint32_t sub = 0) {
    // Records no barrier, so the caller brings the texture into a state that can be copied from.
    // Commands recorded earlier run along with the copy.
    D3D12_RESOURCE_DESC desc = texture->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp;
    UINT rows;
    UINT64 rowSize, total;
    // rowSize is the bytes a row really uses, while the footprint's RowPitch is rounded up to a
    // multiple of 256. An 8 x 4 RGBA8 texture has rows of 32 bytes at a pitch of 256, so row 1
    // moves from byte 256 to out[32] and out holds 128 bytes. For block-compressed formats, rows
    // counts rows of blocks.
    device->GetCopyableFootprints(&desc, sub, 1, 0, &fp, &rows, &rowSize, &total);
    Ref<ID3D12Resource> rb;
    rb.p = buffer(total, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
    CD3DX12_TEXTURE_COPY_LOCATION dst(rb.get(), fp), src(texture, sub);
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    run();
    std::vector<uint8_t> out(rowSize * rows * fp.Footprint.Depth);
    uint8_t* p = nullptr;
    EXPECT_EQ(S_OK, rb->Map(0, nullptr, reinterpret_cast<void**>(&p)));
    for (UINT z = 0; z < fp.Footprint.Depth; ++z)
      for (UINT y = 0; y < rows; ++y)
        std::memcpy(&out[(z * rows + y) * rowSize], p + fp.Offset + (z * rows + y) * fp.Footprint.RowPitch,
                    rowSize);
    rb->Unmap(0, nullptr);
    return out;
  }

  // Like readTexture, this runs all that was recorded so far and leaves the source's state to the
  // caller. Buffers have no row padding, so one memcpy is enough.
  std::vector<uint8_t> readBuffer(ID3D12Resource* source, uint64_t size) {
    Ref<ID3D12Resource> rb;
    rb.p = buffer(size, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
    list->CopyBufferRegion(rb, 0, source, 0, size);
    run();
    std::vector<uint8_t> out(size);
    void* p = nullptr;
    EXPECT_EQ(S_OK, rb->Map(0, nullptr, &p));
    std::memcpy(out.data(), p, size);
    rb->Unmap(0, nullptr);
    return out;
  }

  // Builds an acceleration structure into a new device-local buffer the caller owns, or
  // updates `updateOf` in place; the scratch buffer goes as soon as the build has run.
  ID3D12Resource* accelerationStructure(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in,
                                        ID3D12Resource* updateOf = nullptr, uint64_t* maxSize = nullptr) {
    // The inputs are passed on as they are: for an update the caller sets the update flag in them,
    // and the buffers they point to must live until this returns.
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
    device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &info);
    EXPECT_GT(info.ResultDataMaxSizeInBytes, 0u);
    if (maxSize) *maxSize = info.ResultDataMaxSizeInBytes;
    // On an update the result is updateOf itself with no reference added, so it must not be
    // released a second time.
    ID3D12Resource* dst = updateOf ? updateOf
                                   : buffer(info.ResultDataMaxSizeInBytes, D3D12_HEAP_TYPE_DEFAULT,
                                            D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE,
                                            D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    Ref<ID3D12Resource> scratch;
    scratch.p = buffer(info.ScratchDataSizeInBytes, D3D12_HEAP_TYPE_DEFAULT,
                       D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC b{};
    b.DestAccelerationStructureData = dst->GetGPUVirtualAddress();
    b.Inputs = in;
    // Source and destination are the same address, which makes the update happen in place.
    if (updateOf) b.SourceAccelerationStructureData = dst->GetGPUVirtualAddress();
    b.ScratchAccelerationStructureData = scratch->GetGPUVirtualAddress();
    list->BuildRaytracingAccelerationStructure(&b, 0, nullptr);
    // Waits for the build, since scratch is released on return.
    run();
    return dst;
  }

  // The caller owns the pipeline returned, which is null if creation failed.
  ID3D12PipelineState* computePipeline(ID3D12RootSignature* signature, const D3D12_SHADER_BYTECODE& cs) {
    D3D12_COMPUTE_PIPELINE_STATE_DESC pd{};
    pd.pRootSignature = signature;
    pd.CS = cs;
    ID3D12PipelineState* p = nullptr;
    EXPECT_EQ(S_OK, device->CreateComputePipelineState(&pd, IID_PPV_ARGS(&p)));
    return p;
  }

  // Serialises and creates a root signature.
  ID3D12RootSignature* rootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc) {
    ID3DBlob* blob = nullptr;
    ID3DBlob* error = nullptr;
    EXPECT_EQ(S_OK, D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob, &error));
    ID3D12RootSignature* sig = nullptr;
    // blob is null when serialising failed; the failure is already recorded and the caller gets
    // null.
    if (blob) {
      EXPECT_EQ(S_OK, device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                  IID_PPV_ARGS(&sig)));
      blob->Release();
    }
    if (error) error->Release();
    return sig;
  }
};

// A draw's pipeline in the default states, blending additively or not; the caller sets
// input layout, topology, targets and what else differs.
inline D3D12_GRAPHICS_PIPELINE_STATE_DESC drawPipelineDesc(ID3D12RootSignature* sig, D3D12_SHADER_BYTECODE vs,
                                                           D3D12_SHADER_BYTECODE ps, bool additive) {
  // Zeroed, so depth and stencil tests are off and there are no targets until the caller sets
  // them.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pd{};
  pd.pRootSignature = sig;
  pd.VS = vs;
  pd.PS = ps;
  pd.BlendState = CD3DX12_BLEND_DESC(D3D12_DEFAULT);
  // Colour becomes source + destination, so 0.25 drawn over 0.5 gives 0.75; alpha keeps the
  // default and is replaced. Independent blending is off by default, so target 0's settings hold
  // for all targets.
  if (additive) {
    pd.BlendState.RenderTarget[0].BlendEnable = TRUE;
    pd.BlendState.RenderTarget[0].SrcBlend = D3D12_BLEND_ONE;
    pd.BlendState.RenderTarget[0].DestBlend = D3D12_BLEND_ONE;
  }
  // A mask of 0 would discard every sample and nothing would be drawn.
  pd.SampleMask = UINT_MAX;
  pd.RasterizerState = CD3DX12_RASTERIZER_DESC(D3D12_DEFAULT);
  pd.SampleDesc = {1, 0};
  return pd;
}

}  // namespace swd::test
