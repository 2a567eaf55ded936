/*
 * Draws a wireframe cube for each light into two textures of equal size, one with the visible
 * colour and one with the light's id for picking, where -1 means no marker. buildMarker supplies
 * the shared cube, createTargets the pipeline and both textures, and draw clears and refills them
 * for the current camera. All markers use the same vertices and camera buffer; what differs
 * between lights travels in root constants. If the textures can't be made, both are dropped and
 * draw returns early.
 */
#include "renderer/core/raster_gizmo_pass.h"

#include <directx/d3dx12.h>

#include <exception>
#include <span>

#include "foundation/log.h"
#include "renderer/core/command_wrapper.h"
#include "renderer/core/d3d_error.h"
#include "renderer/core/resources.h"
#include "renderer/core/view_params.h"
#include "renderer/shaders/post/raster_gizmo_shaders.h"

namespace zedx {

RasterGizmoPass::RasterGizmoPass(PipelineHelper* pipelineHelper) : helper(pipelineHelper) {}

void RasterGizmoPass::buildMarker() {
  constexpr float e = kMarkerHalfExtent;
  // Three edges from (+,+,+), three from (-,-,-), then the six that join the other corners.
  const float edges[12][2][3] = {
      {{e, e, e}, {-e, e, e}},    {{e, e, e}, {e, -e, e}},    {{e, e, e}, {e, e, -e}},
      {{-e, -e, -e}, {e, -e, -e}}, {{-e, -e, -e}, {-e, e, -e}}, {{-e, -e, -e}, {-e, -e, e}},
      {{e, -e, -e}, {e, -e, e}},  {{e, -e, -e}, {e, e, -e}},  {{-e, e, -e}, {e, e, -e}},
      {{-e, e, -e}, {-e, e, e}},  {{-e, -e, e}, {e, -e, e}},  {{-e, -e, e}, {-e, e, e}}};
  // Emptied first, so a second call doesn't add another cube. The 12 edges give 24 vertices, two
  // per line, and kMarkerVertices has to agree with that.
  vertices.setCount(0);
  for (const auto& edge : edges)
    for (const auto& p : edge) vertices.append(PassVertex{p[0], p[1], p[2], 0.0f, 0.0f});
  // With a null helper the vertex list is still built, but nothing is uploaded.
  if (helper)
    helper->createUploadVertexBuffer(std::span<const PassVertex>(vertices.items(), size_t(vertices.count())),
                                     vertexBuffer, vertexBufferView);
}

void RasterGizmoPass::createPipeline() {
  FullScreenPassDesc desc;
  // The order of the formats must match the renderTargets slots set in draw: colour in 0, ids in
  // 1.
  desc.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);
  desc.renderTargetFormats.append(DXGI_FORMAT_R32_SINT);
  desc.constantBufferSizes.append(uint32_t(sizeof(HLSLCameraData)));
  desc.shaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  desc.primitiveTopology = D3D_PRIMITIVE_TOPOLOGY_LINELIST;
  desc.primitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
  // draw fills them as follows: 0 the display width, 1 the light id, 2 the selected and
  // highlighted state, 3 to 5 the position.
  desc.rootConstantCount = 6;
  pass = helper->createFullScreenPass(post::kRasterGizmoVertexShader, post::kRasterGizmoPixelShader,
                                      &vertexBufferView, desc);
  pass.viewport = {0, 0, float(width), float(height), 0, 1};
  pass.scissor = {0, 0, LONG(width), LONG(height)};
}

bool RasterGizmoPass::createTargets(uint32_t w, uint32_t h, int32_t& slotCounter) {
  width = w;
  height = h;
  texRasterGizmos = PassTexture{};
  texRasterGizmosIds = PassTexture{};
  try {
    createPipeline();
    texRasterGizmos = helper->createTexture(w, h, 4, 1, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                            D3D12_RESOURCE_STATE_RENDER_TARGET, "texRasterGizmos");
    texRasterGizmosIds = helper->createTexture(w, h, 1, 4, -1.0f, 0, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                               D3D12_RESOURCE_STATE_RENDER_TARGET, "texRasterGizmosIds");
  } catch (const std::exception&) {
    texRasterGizmos = PassTexture{};
    texRasterGizmosIds = PassTexture{};
  }
  // An exception above also ends up here, because it leaves both textures empty. The slot counter
  // has not moved yet, so a failure uses up no view slots.
  if (!ready()) {
    logMessage("ERROR: Failed to allocate raster gizmo buffers");
    texRasterGizmos = PassTexture{};
    texRasterGizmosIds = PassTexture{};
    return false;
  }
  helper->createRenderTargetView(texRasterGizmos, slotCounter++);
  helper->createRenderTargetView(texRasterGizmosIds, slotCounter++);
  // Picks before the first draw must see no marker.
  const float clearColour[4] = {0, 0, 0, 0};
  const float clearIds[4] = {-1, -1, -1, -1};
  helper->clearRenderTarget(texRasterGizmos, clearColour);
  helper->clearRenderTarget(texRasterGizmosIds, clearIds);
  // The clears are only recorded until the list is executed; the wait makes sure they have
  // finished before anyone reads an id.
  helper->cmdWrapper->executeAndSignal();
  helper->cmdWrapper->waitForGpu();
  return true;
}

void RasterGizmoPass::draw(const ZE::Table<LightOverlayEntry>& entries, ViewParams& view,
                           const ZUtils::HashMap<int32_t>* highlighted) {
  if (!ready() || !pass.pipelineState) return;
  view.update(cameraParams);
  const float clearColour[4] = {0, 0, 0, 0};
  const float clearIds[4] = {-1, -1, -1, -1};
  // Cleared even when there are no entries, so markers of removed lights disappear.
  helper->clearRenderTarget(texRasterGizmos, clearColour);
  helper->clearRenderTarget(texRasterGizmosIds, clearIds);
  // A display width of 0 means it isn't set, and the render width is used.
  pass.rootConstants[0] = displayWidth ? displayWidth : width;
  pass.renderTargets[0] = &texRasterGizmos;
  pass.renderTargets[1] = &texRasterGizmosIds;
  // One upload serves all markers, as nothing in this buffer depends on the light.
  uploadToBuffer(pass.constantBuffers[0].buffer.get(), &cameraParams, sizeof cameraParams);
  pass.viewport = {0, 0, float(width), float(height), 0, 1};
  pass.scissor = {0, 0, LONG(width), LONG(height)};
  for (const LightOverlayEntry& e : entries) {
    FullScreenDraw d;
    d.vertexCount = kMarkerVertices;
    // A null set means that no light is highlighted. Highlight and selection are separate flags,
    // so a light can have both.
    const bool lit = highlighted && highlighted->contains(int32_t(e.lightId));
    d.flags = kDrawSetsRootConstants | (e.selected ? kDrawRootConstant2 : 0u) | (lit ? kDrawRootConstant2Bit1 : 0u);
    d.rootConstant1 = int32_t(e.lightId);
    // Only these three elements of the transform reach the shader.
    d.rootConstants3To5[0] = e.transform[9];
    d.rootConstants3To5[1] = e.transform[10];
    d.rootConstants3To5[2] = e.transform[11];
    pass.draws.append(d);
  }
  // A running total over all calls; draw doesn't reset it.
  markersDrawn += entries.count();
  pass.draw();
}

// Also drops the vertex buffer, which createTargets doesn't rebuild: buildMarker has to run again
// before the next draw.
void RasterGizmoPass::release() {
  pass.release();
  texRasterGizmos = PassTexture{};
  texRasterGizmosIds = PassTexture{};
  vertexBuffer.reset();
  vertexBufferView = {};
}

}  // namespace zedx
