/*
 * Draws Dear ImGui's triangles over the back buffer with shaders written as C++ functions. The
 * constructor builds the command wrapper, root signature, pipeline and one-slot descriptor heap in
 * turn, and a failure at any step leaves valid() false, which turns uploadFont and draw into
 * no-ops. uploadFont has to run before the first draw, since the pixel shader samples the view it
 * creates. draw copies the geometry into the current frame resource, records and submits it, then
 * switches to the other one, so the CPU does not write the buffers it has just submitted.
 */
#include "app/imgui_renderer.h"

#include <directx/d3dx12.h>
#include <swd/bytecode.h>
#include <swd/shader.h>

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"

namespace {

using swd::float2;
using swd::float4;

// Filled by the two root constants that draw sets at register 0; its size has to stay equal to the
// count given there and in createRootSignature.
struct PerFrameCB {
  float scale[2];
};

// Pixels to clip space: (position x scale) + (-1, +1).
void overlayVs(swd::VertexContext& c) {
  // Inputs follow the order of the input layout: 0 position, 1 texture coordinate, 2 colour. On a
  // 1920 x 1080 display the scale is (2/1920, -2/1080), so pixel (0, 0) goes to (-1, +1) and (960,
  // 540) to (0, 0); the negative y scale turns ImGui's downward y into clip space's upward one.
  const PerFrameCB& cb = *c.cbuffer<PerFrameCB>(0).data;
  c.position = {c.inputs[0].x * cb.scale[0] - 1.0f, c.inputs[0].y * cb.scale[1] + 1.0f, 0.0f, 1.0f};
  // The pixel shaders read these by position: input 0 is the texture coordinate, input 1 the
  // colour.
  c.outputs[0] = c.inputs[1];
  c.outputs[1] = c.inputs[2];
}

// The vertex colour times the font texture's coverage.
void overlayPs(swd::PixelContext& c) {
  const float coverage =
      c.srv<swd::Texture2D<float4>>(0).SampleLevel(c.sampler(0), float2(c.inputs[0].x, c.inputs[0].y), 0).x;
  c.targets[0] = c.inputs[1] * coverage;
}

// The same over a run of a row. Most of what the overlay draws is flat fills, whose
// texture coordinate (the atlas's white texel) is the same at both ends of a run, so
// along the whole run: the texel is then read once.
void overlaySpanPs(swd::PixelSpanContext& c) {
  const auto font = c.srv<swd::Texture2D<float4>>(0);
  const swd::SamplerState sampler = c.sampler(0);
  const uint32_t n = c.count, v = c.varyings;
  const float4& first = c.inputs[0];
  // The inputs hold v values per pixel, one pixel after another: with n = 8 and v = 2 the last
  // pixel starts at index 14. The run must have at least one pixel, or n - 1 wraps round.
  const float4& last = c.inputs[size_t(n - 1) * v];
  // Comparing the two ends is enough because the vertex shader gives every vertex w = 1, which
  // makes the coordinate change linearly along the row.
  const bool flat = first.x == last.x && first.y == last.y;
  const float flatCoverage = flat ? font.SampleLevel(sampler, float2(first.x, first.y), 0).x : 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float4* in = c.inputs + size_t(i) * v;
    const float coverage = flat ? flatCoverage : font.SampleLevel(sampler, float2(in[0].x, in[0].y), 0).x;
    c.targetsOf(i)[0] = in[1] * coverage;
  }
}

// The pixel entry carries both the per-pixel and the span function. They have to compute the same
// colour, so a change to one belongs in the other too.
const swd::ShaderEntry kShaders[] = {swd::vertexEntry("overlayVs", overlayVs, 2),
                                     swd::pixelEntry("overlayPs", overlayPs, overlaySpanPs, 2)};
// Both libraries are made from kShaders, which has to stay above them: objects in one source file
// are initialised in the order they are written.
const swd::ShaderLibrary kVertexShader = swd::makeLibrary(kShaders, "overlayVs");
const swd::ShaderLibrary kPixelShader = swd::makeLibrary(kShaders, "overlayPs");

// Callers keep the result in a local, because the resource creation calls take its address.
D3D12_HEAP_PROPERTIES heapOf(D3D12_HEAP_TYPE type) {
  return CD3DX12_HEAP_PROPERTIES(type);
}

}  // namespace

// The descriptor heap is created last and valid() asks for it, so an early return from any step
// above leaves the renderer invalid.
ImGuiRenderer::ImGuiRenderer(ID3D12Device5* device, ID3D12CommandQueue* queue)
    : device_(zedx::ComRef<ID3D12Device5>::retain(device)) {
  if (!device) return;
  commands_ = std::make_unique<zedx::CommandWrapper>(device, 0, queue, kFrameResources,
                                                     D3D12_COMMAND_LIST_TYPE_DIRECT);
  if (!commands_->isValid()) return;
  commands_->cmdList->SetName(L"TesmorGUI Command List");
  if (!createRootSignature() || !createPipeline()) return;
  // One descriptor is enough, as the font atlas is the one texture drawn with. The heap is shader
  // visible because the draw binds its GPU handle directly.
  D3D12_DESCRIPTOR_HEAP_DESC srvDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1,
                                     D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  if (!zedx::checkD3D(device->CreateDescriptorHeap(&srvDesc, IID_PPV_ARGS(heap_.put())),
                      "device->CreateDescriptorHeap(&srvDesc, IID_PPV_ARGS(&srvDescHeap))"))
    return;
  fontCpuHandle_ = heap_->GetCPUDescriptorHandleForHeapStart();
  fontGpuHandle_ = heap_->GetGPUDescriptorHandleForHeapStart();
}

// The wait comes first because submitted commands may still use the buffers, texture and pipeline,
// and Direct3D 12 does not keep them alive for the GPU. commands_ is null when the constructor was
// given no device.
ImGuiRenderer::~ImGuiRenderer() {
  if (commands_) commands_->waitForGpu();
  for (FrameResource& frame : frames_) {
    frame.indexBuffer.reset();
    frame.vertexBuffer.reset();
  }
  fontTexture_.reset();
  heap_.reset();
  pipelineState_.reset();
  rootSignature_.reset();
  commands_.reset();
}

// The parameter order is a contract with draw: index 0 is the two scale constants for the vertex
// shader, index 1 the table with the font view for the pixel shader. The sampler is static, so it
// takes no descriptor and draw does not bind it.
bool ImGuiRenderer::createRootSignature() {
  D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
  D3D12_ROOT_PARAMETER params[2]{};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  params[0].Constants = {0, 0, 2};
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[1].DescriptorTable = {1, &range};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;

  D3D12_STATIC_SAMPLER_DESC sampler{};
  sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  sampler.ComparisonFunc = D3D12_COMPARISON_FUNC_ALWAYS;
  sampler.BorderColor = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
  sampler.MinLOD = 0.0f;
  // Both LOD limits are 0, matching the atlas, which has a single mip level.
  sampler.MaxLOD = 0.0f;
  sampler.ShaderRegister = 0;
  sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;

  D3D12_ROOT_SIGNATURE_DESC desc{2, params, 1, &sampler,
                                 D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT |
                                     D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS |
                                     D3D12_ROOT_SIGNATURE_FLAG_DENY_DOMAIN_SHADER_ROOT_ACCESS |
                                     D3D12_ROOT_SIGNATURE_FLAG_DENY_GEOMETRY_SHADER_ROOT_ACCESS};
  zedx::ComRef<ID3DBlob> blob;
  if (!zedx::checkD3D(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), nullptr),
                      "D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, NULL)"))
    return false;
  return zedx::checkD3D(device_->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                     IID_PPV_ARGS(rootSignature_.put())),
                        "device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), "
                        "IID_PPV_ARGS(&rootSig))");
}

bool ImGuiRenderer::createPipeline() {
  // The offsets 0, 8 and 16 plus four colour bytes make the 20 bytes of kVertexBytes. The UNORM
  // colour format turns each byte into 0 to 1, so 255 reaches the shader as 1.0.
  const D3D12_INPUT_ELEMENT_DESC layout[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};
  D3D12_GRAPHICS_PIPELINE_STATE_DESC psoDesc{};
  psoDesc.pRootSignature = rootSignature_.get();
  psoDesc.VS = swd::bytecode(kVertexShader);
  psoDesc.PS = swd::bytecode(kPixelShader);
  psoDesc.InputLayout = {layout, 3};
  psoDesc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  psoDesc.NumRenderTargets = 1;
  psoDesc.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  psoDesc.SampleDesc.Count = 1;
  psoDesc.SampleMask = UINT_MAX;
  psoDesc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  // Without culling, triangles are drawn whichever way they wind.
  psoDesc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  psoDesc.RasterizerState.DepthClipEnable = TRUE;
  psoDesc.DepthStencilState.DepthEnable = FALSE;
  psoDesc.DepthStencilState.StencilEnable = FALSE;
  // Colour is mixed by source alpha: at alpha 0.25 the result is 0.25 of the source plus 0.75 of
  // what was there. The alpha channel follows its own rule, source alpha x (1 - source alpha) with
  // nothing kept from the target, so the same pixel stores 0.1875.
  D3D12_RENDER_TARGET_BLEND_DESC& blend = psoDesc.BlendState.RenderTarget[0];
  blend.BlendEnable = TRUE;
  blend.SrcBlend = D3D12_BLEND_SRC_ALPHA;
  blend.DestBlend = D3D12_BLEND_INV_SRC_ALPHA;
  blend.BlendOp = D3D12_BLEND_OP_ADD;
  blend.SrcBlendAlpha = D3D12_BLEND_INV_SRC_ALPHA;
  blend.DestBlendAlpha = D3D12_BLEND_ZERO;
  blend.BlendOpAlpha = D3D12_BLEND_OP_ADD;
  blend.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  return zedx::checkD3D(device_->CreateGraphicsPipelineState(&psoDesc, IID_PPV_ARGS(pipelineState_.put())),
                        "device->CreateGraphicsPipelineState(&psoDesc, IID_PPV_ARGS(&pipelineState))");
}

// Goes through an upload buffer, because the CPU cannot write a default-heap texture directly. The
// copy is recorded on the command list that draw also uses and submitted at once, so call this
// between draws. It blocks until the GPU has finished.
uint64_t ImGuiRenderer::uploadFont(const unsigned char* pixels, int width, int height) {
  if (!valid() || !pixels || width <= 0 || height <= 0) return 0;
  const D3D12_HEAP_PROPERTIES defaultHeap = heapOf(D3D12_HEAP_TYPE_DEFAULT);
  const D3D12_RESOURCE_DESC desc =
      CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8_UNORM, UINT64(width), UINT(height), 1, 1);
  {
    const D3D12_HEAP_PROPERTIES& props = defaultHeap;
    if (!zedx::checkD3D(device_->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                                         D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                         IID_PPV_ARGS(fontTexture_.put())),
                        "device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, "
                        "D3D12_RESOURCE_STATE_COPY_DEST, NULL, IID_PPV_ARGS(&fontTextureResource))"))
      return 0;
  }
  // Direct3D 12 wants each row of a texture copy to start on a multiple of 256 bytes, so the width
  // is rounded up: 300 gives 555 & ~255 = 512, while 512 stays 512.
  const uint32_t pitch = (uint32_t(width) + D3D12_TEXTURE_DATA_PITCH_ALIGNMENT - 1) &
                         ~uint32_t(D3D12_TEXTURE_DATA_PITCH_ALIGNMENT - 1);
  const uint64_t uploadSize = uint64_t(height) * pitch;
  zedx::ComRef<ID3D12Resource> uploadBuffer;
  {
    const D3D12_HEAP_PROPERTIES props = heapOf(D3D12_HEAP_TYPE_UPLOAD);
    const D3D12_RESOURCE_DESC bufferDesc = CD3DX12_RESOURCE_DESC::Buffer(uploadSize);
    if (!zedx::checkD3D(device_->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                                                         D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                         IID_PPV_ARGS(uploadBuffer.put())),
                        "device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, "
                        "D3D12_RESOURCE_STATE_GENERIC_READ, NULL, IID_PPV_ARGS(&uploadBuffer))"))
      return 0;
  }
  void* mapped = nullptr;
  const D3D12_RANGE range{0, SIZE_T(uploadSize)};
  if (!zedx::checkD3D(uploadBuffer->Map(0, &range, &mapped), "uploadBuffer->Map(0, &range, &mapped)"))
    return 0;
  // The source rows are packed tightly and the upload rows are padded, so they are copied one by
  // one: at width 300, row 2 is read from byte 600 and written at byte 1024.
  for (int y = 0; y < height; ++y)
    std::memcpy(static_cast<uint8_t*>(mapped) + size_t(y) * pitch, pixels + size_t(y) * size_t(width),
                size_t(width));
  uploadBuffer->Unmap(0, &range);

  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  // The footprint must use the same pitch as the copy loop, or the rows would come out sheared.
  // Its offset stays 0, the start of the buffer.
  footprint.Footprint = {DXGI_FORMAT_R8_UNORM, UINT(width), UINT(height), 1, pitch};
  const CD3DX12_TEXTURE_COPY_LOCATION source(uploadBuffer.get(), footprint);
  const CD3DX12_TEXTURE_COPY_LOCATION destination(fontTexture_.get(), 0);
  ID3D12GraphicsCommandList4* list = commands_->cmdList.get();
  list->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
  // The texture was created as a copy destination; the pixel shader may sample it only after this
  // change of state.
  commands_->transitionBarrier(fontTexture_.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                               D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  commands_->executeAndSignal();
  // uploadBuffer is released when this function returns, so the GPU must have finished reading it
  // by then.
  commands_->waitForGpu();

  // The single R8 channel arrives in red, which is why the shaders take .x of the sample.
  D3D12_SHADER_RESOURCE_VIEW_DESC view{};
  view.Format = DXGI_FORMAT_R8_UNORM;
  view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  view.Texture2D.MipLevels = 1;
  device_->CreateShaderResourceView(fontTexture_.get(), &view, fontCpuHandle_);
  return fontGpuHandle_.ptr;
}

// The buffer is tested as well as the capacity, since a new frame resource states a capacity of
// 5000 or 10000 before it has any buffer. A first request for 1200 vertices therefore allocates
// 6200, and the next allocation comes at 6201 vertices, for 11201. The old buffer is released at
// once, so the GPU must be done with this frame resource.
bool ImGuiRenderer::grow(zedx::ComRef<ID3D12Resource>& buffer, uint32_t& capacity, uint32_t needed,
                         uint32_t margin, uint32_t elementBytes, const char* callText) {
  if (buffer && capacity >= needed) return true;
  buffer.reset();
  // Set before the creation is known to succeed; after a failure the empty buffer makes the next
  // call try again.
  capacity = needed + margin;
  const D3D12_HEAP_PROPERTIES props = heapOf(D3D12_HEAP_TYPE_UPLOAD);
  const D3D12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(uint64_t(capacity) * elementBytes);
  return zedx::checkD3D(
      device_->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ,
                                       nullptr, IID_PPV_ARGS(buffer.put())),
      callText);
}

bool ImGuiRenderer::reserve(FrameResource& frame, uint32_t vertices, uint32_t indices) {
  return grow(frame.vertexBuffer, frame.vertexCapacity, vertices, kVertexMargin, kVertexBytes,
              "device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, "
              "D3D12_RESOURCE_STATE_GENERIC_READ, NULL, IID_PPV_ARGS(&fr->VertexBuffer))") &&
         grow(frame.indexBuffer, frame.indexCapacity, indices, kIndexMargin, uint32_t(sizeof(ImDrawIdx)),
              "device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, "
              "D3D12_RESOURCE_STATE_GENERIC_READ, NULL, IID_PPV_ARGS(&fr->IndexBuffer))");
}

// Records and submits one overlay frame. With no vertices, or when the buffers cannot be reserved
// or mapped, the geometry is skipped but the barriers and the submission still happen, so the back
// buffer returns to the present state and the frame advances. The display size is a divisor and
// must not be zero.
void ImGuiRenderer::draw(const ImDrawData& data, ID3D12Resource* backBuffer,
                         D3D12_CPU_DESCRIPTOR_HANDLE renderTarget, float displayWidth, float displayHeight) {
  // The copies below are raw memory copies, so ImGui's structures must match the input layout and
  // the 16-bit index format exactly.
  static_assert(sizeof(ImDrawVert) == kVertexBytes && sizeof(ImDrawIdx) == 2);
  if (!valid() || !backBuffer) return;
  FrameResource& frame = frames_[current_];
  commands_->transitionBarrier(backBuffer, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
  ID3D12GraphicsCommandList4* list = commands_->cmdList.get();
  if (data.TotalVtxCount > 0 && reserve(frame, uint32_t(data.TotalVtxCount), uint32_t(data.TotalIdxCount))) {
    void* vertices = nullptr;
    void* indices = nullptr;
    // An empty range tells the driver that the CPU will read nothing back.
    const D3D12_RANGE nothingRead{0, 0};
    const bool mapped = zedx::checkD3D(frame.vertexBuffer->Map(0, &nothingRead, &vertices),
                                       "fr->VertexBuffer->Map(0, &range, &vtx_resource)") &&
                        zedx::checkD3D(frame.indexBuffer->Map(0, &nothingRead, &indices),
                                       "fr->IndexBuffer->Map(0, &range, &idx_resource)");
    if (mapped) {
      auto* vertexOut = static_cast<ImDrawVert*>(vertices);
      auto* indexOut = static_cast<ImDrawIdx*>(indices);
      // The draw lists are packed end to end into one vertex and one index buffer. Indices are
      // copied unchanged and still count from their own list's first vertex; the draw loop makes
      // up for that with a base vertex.
      for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList* drawList = data.CmdLists[n];
        std::memcpy(vertexOut, drawList->VtxBuffer.Data,
                    size_t(drawList->VtxBuffer.Size) * sizeof(ImDrawVert));
        std::memcpy(indexOut, drawList->IdxBuffer.Data, size_t(drawList->IdxBuffer.Size) * sizeof(ImDrawIdx));
        vertexOut += drawList->VtxBuffer.Size;
        indexOut += drawList->IdxBuffer.Size;
      }
    }
    // The pointers are tested separately because the index buffer's Map can fail after the vertex
    // buffer's has succeeded.
    if (vertices) frame.vertexBuffer->Unmap(0, nullptr);
    if (indices) frame.indexBuffer->Unmap(0, nullptr);

    if (mapped) {
      // The views cover the whole capacity rather than the part filled this frame; the draw calls'
      // counts and offsets select what is read.
      const D3D12_VERTEX_BUFFER_VIEW vertexView{frame.vertexBuffer->GetGPUVirtualAddress(),
                                                frame.vertexCapacity * kVertexBytes, kVertexBytes};
      const D3D12_INDEX_BUFFER_VIEW indexView{frame.indexBuffer->GetGPUVirtualAddress(),
                                              UINT(frame.indexCapacity * sizeof(ImDrawIdx)),
                                              DXGI_FORMAT_R16_UINT};
      list->IASetVertexBuffers(0, 1, &vertexView);
      list->IASetIndexBuffer(&indexView);
      list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      list->SetPipelineState(pipelineState_.get());
      list->SetGraphicsRootSignature(rootSignature_.get());
      const float scale[2] = {2.0f / displayWidth, -2.0f / displayHeight};
      list->SetGraphicsRoot32BitConstants(0, 2, scale, 0);
      ID3D12DescriptorHeap* heaps[] = {heap_.get()};
      // The heap must be set before the table, whose handle points into it.
      list->SetDescriptorHeaps(1, heaps);
      list->SetGraphicsRootDescriptorTable(1, fontGpuHandle_);
      const D3D12_VIEWPORT viewport{0.0f, 0.0f, displayWidth, displayHeight, 0.0f, 1.0f};
      list->RSSetViewports(1, &viewport);
      list->OMSetRenderTargets(1, &renderTarget, FALSE, nullptr);

      // These hold the start of the current list in the shared buffers. If list 0 has 400 vertices
      // and 600 indices, a command of list 1 with IdxOffset 30 and VtxOffset 0 starts at index 630
      // with base vertex 400.
      int vertexOffset = 0;
      UINT indexOffset = 0;
      for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList* drawList = data.CmdLists[n];
        for (int c = 0; c < drawList->CmdBuffer.Size; ++c) {
          const ImDrawCmd& command = drawList->CmdBuffer[c];
          // Draw callbacks are not used: every command draws with the font texture.
          if (!command.UserCallback && command.ElemCount > 0) {
            // ClipRect holds left, top, right and bottom. It is used without subtracting a display
            // position, as are the vertices, so the display's origin has to be (0, 0). The casts
            // drop fractions, so a clip from 10.2 to 10.9 becomes 10 to 10 and is skipped as
            // empty.
            const D3D12_RECT scissor{LONG(command.ClipRect.x), LONG(command.ClipRect.y),
                                     LONG(command.ClipRect.z), LONG(command.ClipRect.w)};
            if (scissor.right > scissor.left && scissor.bottom > scissor.top) {
              list->RSSetScissorRects(1, &scissor);
              list->DrawIndexedInstanced(command.ElemCount, 1, indexOffset + command.IdxOffset,
                                         vertexOffset + INT(command.VtxOffset), 0);
            }
          }
        }
        // Advances by the whole list and outside the command loop, so skipped commands do not
        // shift the lists that follow.
        indexOffset += UINT(drawList->IdxBuffer.Size);
        vertexOffset += drawList->VtxBuffer.Size;
      }
    }
  }
  commands_->transitionBarrier(backBuffer, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
  commands_->executeAndSignal();
  commands_->nextFrame();
  // Flips between 0 and 1, which relies on kFrameResources being 2. It has to move together with
  // nextFrame.
  current_ = 1 - current_;
}
