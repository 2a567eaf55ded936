#pragma once
// One raster pass around the path tracer: its root signature and pipeline, input
// textures, render targets, constant buffers, viewport and scissor, and the draws queued
// for the frame. Made by PipelineHelper::createFullScreenPass; `draw` records it all on
// the helper's direct command list.

#include <swd/d3d12.h>

#include <cstdint>

#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/pass_texture.h"

namespace zedx {

class PipelineHelper;

struct PassStaticSampler {
  D3D12_FILTER filter;
  D3D12_TEXTURE_ADDRESS_MODE addressMode;
};

// What a caller fills to make a pass.
struct FullScreenPassDesc {
  // One entry per render target.
  ZE::Table<DXGI_FORMAT> renderTargetFormats;
  // Static sampler i sits at register s<i>.
  ZE::Table<PassStaticSampler> staticSamplers;
  // Bytes of each constant buffer (b<i>, space 1).
  ZE::Table<uint32_t> constantBufferSizes;
  D3D12_SHADER_VISIBILITY shaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  D3D_PRIMITIVE_TOPOLOGY primitiveTopology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  D3D12_PRIMITIVE_TOPOLOGY_TYPE primitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  // Textures t0.. (space 0).
  uint32_t inputTextureCount = 0;
  // 32-bit constants at b0 (space 0).
  uint32_t rootConstantCount = 0;
  // The pipeline's input layout when set (borrowed while the pass is made); PassVertex
  // position and texture coordinate in slot 0 otherwise.
  const D3D12_INPUT_ELEMENT_DESC* inputElements = nullptr;
  uint32_t inputElementCount = 0;
};

// An upload buffer the caller fills (uploadToBuffer), with its unrounded size.
struct PassConstantBuffer {
  ComRef<ID3D12Resource> buffer;
  uint32_t size = 0;
};

// Flag bits of FullScreenDraw.
inline constexpr uint32_t kDrawSetsRootConstants = 1u;  // root constants 1 to 5 come from the draw
inline constexpr uint32_t kDrawRootConstant2 = 2u;      // the value of root constant 2
inline constexpr uint32_t kDrawRootConstant2Bit1 = 4u;  // adds 2 to root constant 2

struct FullScreenDraw {
  uint32_t vertexCount = 0;
  uint32_t firstVertex = 0;
  uint32_t firstInstance = 0;
  uint32_t flags = 0;
  int32_t rootConstant1 = 0;
  float rootConstants3To5[3] = {0, 0, 0};
  uint32_t instanceCount = 1;
};

class FullScreenPass {
 public:
  FullScreenPass() = default;
  // Makes one committed upload buffer per size, rounded up to 256 bytes; throws
  // HrException when one cannot be made.
  FullScreenPass(PipelineHelper* helper, const D3D12_VERTEX_BUFFER_VIEW* vertexBufferView,
                 uint32_t inputTextureCount, uint32_t rootConstantCount,
                 const ZE::Table<uint32_t>& constantBufferSizes, uint32_t renderTargetCount,
                 D3D_PRIMITIVE_TOPOLOGY topology);
  // A copy shares the pipeline, buffers and textures; it starts with no queued draws.
  FullScreenPass(const FullScreenPass& other);
  FullScreenPass& operator=(const FullScreenPass& other);
  FullScreenPass(FullScreenPass&&) noexcept = default;
  FullScreenPass& operator=(FullScreenPass&&) noexcept = default;

  // Records the pass and its queued draws, then empties the draw table; submits nothing.
  // A pass whose descriptors would not fit in what is left of the helper's heap this
  // frame records nothing and answers false (logged once per frame).
  bool draw();
  void release();

  PipelineHelper* helper = nullptr;
  // Borrowed from the caller.
  const D3D12_VERTEX_BUFFER_VIEW* vertexBufferView = nullptr;
  // Per-instance data in vertex slot 1, when the pass has any; borrowed likewise.
  const D3D12_VERTEX_BUFFER_VIEW* instanceBufferView = nullptr;
  ComRef<ID3D12RootSignature> rootSignature;
  ComRef<ID3D12PipelineState> pipelineState;
  ZE::Table<uint32_t> rootConstants;
  // Slots may be empty.
  ZE::Table<PassTexture*> inputTextures;
  ZE::Table<PassTexture*> renderTargets;
  ZE::Table<PassConstantBuffer> constantBuffers;
  ZE::Table<FullScreenDraw, 100> draws;
  D3D12_VIEWPORT viewport{};
  D3D12_RECT scissor{};
  D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;

 private:
  void copyFrom(const FullScreenPass& other);
};

}  // namespace zedx
