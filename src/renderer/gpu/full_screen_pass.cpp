/*
 * Builds a raster pass's constant buffers and records the pass with its queued draws on the
 * helper's direct command list. A draw call claims a run of descriptors in the helper's shared
 * heap, writes texture views and then constant buffer views into it, moves the resources to the
 * states they need, binds the pipeline and issues the queue. The helper's descriptorsUsed counter
 * is what keeps the passes of a frame apart, so the order of reading and advancing it matters.
 * Copies share the GPU objects and leave the queue behind.
 */
#include "renderer/gpu/full_screen_pass.h"

#include <directx/d3dx12.h>

#include <cstring>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/pipeline_helper.h"

namespace zedx {
namespace {

// Zeroes bytes, which suits the integers and raw pointers it is used for; the constant buffers
// hold ComRefs and are sized without it.
template <class T>
void setCountZeroed(ZE::Table<T>& table, int count) {
  table.setCount(count);
  if (count > 0) std::memset(static_cast<void*>(table.items()), 0, sizeof(T) * size_t(count));
}

}  // namespace

FullScreenPass::FullScreenPass(PipelineHelper* pipelineHelper, const D3D12_VERTEX_BUFFER_VIEW* view,
                               uint32_t inputTextureCount, uint32_t rootConstantCount,
                               const ZE::Table<uint32_t>& constantBufferSizes, uint32_t renderTargetCount,
                               D3D_PRIMITIVE_TOPOLOGY primitiveTopology)
    : helper(pipelineHelper), vertexBufferView(view), topology(primitiveTopology) {
  setCountZeroed(rootConstants, int(rootConstantCount));
  setCountZeroed(inputTextures, int(inputTextureCount));
  setCountZeroed(renderTargets, int(renderTargetCount));
  constantBuffers.setCount(constantBufferSizes.count());
  const uint32_t nodeMask = helper->cmdWrapper->getNodeMask();
  D3D12_HEAP_PROPERTIES heapProps = CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD, nodeMask, nodeMask);
  for (int i = 0; i < constantBufferSizes.count(); ++i) {
    const uint32_t size = constantBufferSizes[i];
    // Direct3D wants constant buffer views in multiples of 256 bytes: 300 becomes (300 + 255) &
    // ~255 = 512, while 256 stays 256. Widening to 64 bits first keeps a size near the 32-bit
    // limit from wrapping.
    CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer((uint64_t(size) + 255u) & ~uint64_t(255));
    HRESULT hr = helper->device.d3dDevice->CreateCommittedResource(
        &heapProps, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
        IID_PPV_ARGS(constantBuffers[i].buffer.put()));
    if (FAILED(hr)) throw HrException(hr);
    constantBuffers[i].size = size;
  }
}

FullScreenPass::FullScreenPass(const FullScreenPass& other) {
  copyFrom(other);
}

FullScreenPass& FullScreenPass::operator=(const FullScreenPass& other) {
  if (this != &other) {
    // Self-assignment skips this as well and keeps its queue.
    copyFrom(other);
    draws.setCount(0);
  }
  return *this;
}

// Leaves the draws to its callers. The copied ComRefs name the same buffers, so constants uploaded
// through one pass are seen by the other.
void FullScreenPass::copyFrom(const FullScreenPass& other) {
  helper = other.helper;
  vertexBufferView = other.vertexBufferView;
  instanceBufferView = other.instanceBufferView;
  topology = other.topology;
  rootSignature = other.rootSignature;
  pipelineState = other.pipelineState;
  viewport = other.viewport;
  scissor = other.scissor;
  rootConstants = other.rootConstants;
  inputTextures = other.inputTextures;
  renderTargets = other.renderTargets;
  constantBuffers = other.constantBuffers;
}

void FullScreenPass::release() {
  rootConstants.clear();
  inputTextures.clear();
  renderTargets.clear();
  constantBuffers.clear();
  draws.clear();
  pipelineState.reset();
  rootSignature.reset();
}

bool FullScreenPass::draw() {
  if (!helper || !pipelineState) {
    // Both refusals drop the queue, so that the draws do not pile up into a later frame.
    draws.setCount(0);
    return false;
  }
  PipelineHelper& h = *helper;
  // A texture slot counts whether it is filled or not, because the shader's table has a fixed
  // layout.
  const uint64_t needed = uint64_t(inputTextures.count()) + uint64_t(constantBuffers.count());
  if (!h.descriptorsFit(needed, "A full-screen pass")) {
    draws.setCount(0);
    return false;
  }
  ID3D12GraphicsCommandList4* list = h.cmdWrapper->cmdList.get();
  ID3D12DescriptorHeap* heap = h.shaderVisibleHeap();
  // Has to be computed before descriptorsUsed moves on, since it marks where this pass's table
  // starts.
  CD3DX12_GPU_DESCRIPTOR_HANDLE tableStart(heap->GetGPUDescriptorHandleForHeapStart(), int(h.descriptorsUsed),
                                           h.descriptorIncrement());

  // The slot is counted from descriptorsUsed, so the counter is raised after the loop. An empty
  // slot gets no view but keeps its place, and later textures stay at their registers.
  for (int i = 0; i < inputTextures.count(); ++i)
    if (inputTextures[i]) h.createTextureSRV(*inputTextures[i], uint32_t(i));
  h.transitionAll(inputTextures, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  h.descriptorsUsed += uint32_t(inputTextures.count());
  h.createConstantBufferViews(constantBuffers);
  h.setRenderTargets(renderTargets);

  list->SetPipelineState(pipelineState.get());
  // Setting a root signature discards earlier root arguments, and a descriptor table needs its
  // heap bound, so the table comes after both.
  list->SetGraphicsRootSignature(rootSignature.get());
  ID3D12DescriptorHeap* heaps[] = {heap};
  list->SetDescriptorHeaps(1, heaps);
  list->SetGraphicsRootDescriptorTable(0, tableStart);
  list->RSSetViewports(1, &viewport);
  list->RSSetScissorRects(1, &scissor);
  if (vertexBufferView) list->IASetVertexBuffers(0, 1, vertexBufferView);
  if (instanceBufferView) list->IASetVertexBuffers(1, 1, instanceBufferView);
  list->IASetPrimitiveTopology(topology);

  const int constantCount = rootConstants.count();
  for (const FullScreenDraw& d : draws) {
    if (d.flags & kDrawSetsRootConstants) {
      // A pass with fewer constants keeps the ones it has.
      uint32_t values[5];
      values[0] = uint32_t(d.rootConstant1);
      // The two flags add up: kDrawRootConstant2 alone gives 1, kDrawRootConstant2Bit1 alone 2,
      // both 3.
      values[1] = ((d.flags & kDrawRootConstant2) ? 1u : 0u) | ((d.flags & kDrawRootConstant2Bit1) ? 2u : 0u);
      // The floats travel as bit patterns, so 1.5f arrives as 0x3FC00000 and not as 1.
      std::memcpy(&values[2], d.rootConstants3To5, sizeof d.rootConstants3To5);
      // Starts at 1, so root constant 0 stays the caller's. The values are written into the pass's
      // own table and carry over to later unflagged draws.
      for (int k = 1; k <= 5 && k < constantCount; ++k) rootConstants[k] = values[k - 1];
    }
    if (constantCount > 0)
      list->SetGraphicsRoot32BitConstants(1, UINT(constantCount), rootConstants.items(), 0);
    list->DrawInstanced(d.vertexCount, d.instanceCount, d.firstVertex, d.firstInstance);
  }
  draws.setCount(0);
  return true;
}

}  // namespace zedx
