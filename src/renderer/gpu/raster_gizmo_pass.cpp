/*
 * Draws light markers as instanced wireframe cubes into a colour target and a target of light ids
 * that picks read. Each draw refreshes the camera, culls the lights into an instance list and
 * compares camera, sizes and instances with those of the last recorded draw; if nothing differs,
 * the targets are left as they are. Rebuilding the marker, the pipeline or the targets calls
 * forgetShown(), so the next draw is recorded again. Instance buffers are tracked by the direct
 * wrapper's fence values, so one that recorded work still reads is set aside rather than
 * overwritten.
 */
#include "renderer/gpu/raster_gizmo_pass.h"

#include <directx/d3dx12.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <span>

#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/view_params.h"
#include "renderer/shaders/post/raster_gizmo_shaders.h"

namespace zedx {
namespace {

// The marker's vertices in slot 0 (their texture coordinates unread), each marker's
// position, id and flags in slot 1.
const D3D12_INPUT_ELEMENT_DESC kMarkerInputLayout[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 1, DXGI_FORMAT_R32G32B32_FLOAT, 1, 0, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 1},
    {"TEXCOORD", 2, DXGI_FORMAT_R32G32_UINT, 1, 12, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 1}};

}  // namespace

// Works out once what mayShow needs for each marker. The scale is half the view's width at depth 1
// (a field of view of pi/2 gives 1), and the aspect is height over width, 0.5625 for 1920 by 1080.
// A display width of 0 falls back to the camera's.
MarkerCull::MarkerCull(const HLSLCameraData& cam, uint32_t displayWidth, uint32_t targetWidth,
                       uint32_t targetHeight)
    : width(targetWidth), height(targetHeight) {
  valid = cam.pxWidth > 0 && cam.pxHeight > 0 && width > 0 && height > 0;
  // The remaining fields are not computed here, so mayShow has to test valid before it reads them.
  if (!valid) return;
  eye = cam.c2w_offs.xyz(), x = cam.c2w_x.xyz(), y = cam.c2w_y.xyz(), z = cam.c2w_z.xyz();
  scale = std::tan(0.5f * cam.hfov);
  aspect = float(cam.pxHeight) / float(cam.pxWidth);
  display = float(displayWidth > 0 ? displayWidth : uint32_t(cam.pxWidth));
}

// False only when no pixel of the marker can fall inside the target: the light behind the
// eye (the vertex program collapses the marker to one point), or every corner of its cube
// in front of the eye and all of them beyond one edge of the view (with a margin). The
// edges lie within the corners' hull on screen, so a culled marker draws nothing. The
// corners are placed by post::markerClipPosition's arithmetic, its tangent taken once.
bool MarkerCull::mayShow(const swd::float3& centre) const {
  constexpr float e = RasterGizmoPass::kMarkerHalfExtent;
  if (!valid) return false;
  const float depth = swd::dot(centre - eye, z);
  // Written as a negated comparison so that a NaN depth is rejected as well.
  if (!(depth > 1e-6f)) return false;
  // The world size of one display pixel at this depth, which keeps markers equally large on
  // screen. At depth 10 with scale 1 and a display of 2000 pixels it is 0.01.
  const float pixel = 2.0f * depth * scale / display;
  // Clip space is 2 wide, so 4 / width is two pixels of the target; this leaves room for lines
  // that touch the edge.
  const float marginX = 4.0f / float(width), marginY = 4.0f / float(height);
  bool left = true, right = true, below = true, above = true;
  for (int corner = 0; corner < 8; ++corner) {
    // The three low bits of the index pick the sign on each axis, so 0 to 7 visits all eight
    // corners.
    const swd::float3 local{corner & 1 ? e : -e, corner & 2 ? e : -e, corner & 4 ? e : -e};
    const swd::float3 rel = centre + local * pixel - eye;
    const float w = swd::dot(rel, z);
    if (!(w > 1e-6f)) return true;  // clipped at the eye: drawn as the rasteriser clips it
    const float px = swd::dot(rel, x) / scale / w, py = swd::dot(rel, y) / (scale * aspect) / w;
    // Coordinates that overflowed cannot be compared with the edges, so the marker is kept.
    if (!std::isfinite(px) || !std::isfinite(py)) return true;
    // Each flag survives only while all corners so far lie beyond that same edge. A cube with
    // corners past different edges may still cross the view, so it ends with no flag set and is
    // drawn.
    left = left && px < -1.0f - marginX;
    right = right && px > 1.0f + marginX;
    below = below && py < -1.0f - marginY;
    above = above && py > 1.0f + marginY;
  }
  return !(left || right || below || above);
}

RasterGizmoPass::RasterGizmoPass(PipelineHelper* pipelineHelper) : helper(pipelineHelper) {}

void RasterGizmoPass::buildMarker() {
  constexpr float e = kMarkerHalfExtent;
  // Three edges from (+,+,+), three from (-,-,-), then the six that join the other corners.
  const float edges[12][2][3] = {
      {{e, e, e}, {-e, e, e}},    {{e, e, e}, {e, -e, e}},    {{e, e, e}, {e, e, -e}},
      {{-e, -e, -e}, {e, -e, -e}}, {{-e, -e, -e}, {-e, e, -e}}, {{-e, -e, -e}, {-e, -e, e}},
      {{e, -e, -e}, {e, -e, e}},  {{e, -e, -e}, {e, e, -e}},  {{-e, e, -e}, {e, e, -e}},
      {{-e, e, -e}, {-e, e, e}},  {{-e, -e, e}, {e, -e, e}},  {{-e, -e, e}, {-e, e, e}}};
  forgetShown();
  // Starts from an empty list so that a second call does not append another 24 vertices (12 edges
  // with two ends each).
  vertices.setCount(0);
  for (const auto& edge : edges)
    for (const auto& p : edge) vertices.append(PassVertex{p[0], p[1], p[2], 0.0f, 0.0f});
  // Without a helper the vertices are still built, but no buffer is made.
  if (helper)
    helper->createUploadVertexBuffer(std::span<const PassVertex>(vertices.items(), size_t(vertices.count())),
                                     vertexBuffer, vertexBufferView);
}

void RasterGizmoPass::createPipeline() {
  FullScreenPassDesc desc;
  // The formats and their order must match the textures made in createTargets: 4 channels of 1
  // byte give RGBA8, and 1 channel of 4 bytes with kind 0 gives R32_SINT.
  desc.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);
  desc.renderTargetFormats.append(DXGI_FORMAT_R32_SINT);
  desc.constantBufferSizes.append(uint32_t(sizeof(HLSLCameraData)));
  desc.shaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  desc.primitiveTopology = D3D_PRIMITIVE_TOPOLOGY_LINELIST;
  desc.primitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
  desc.rootConstantCount = 6;
  desc.inputElements = kMarkerInputLayout;
  desc.inputElementCount = uint32_t(std::size(kMarkerInputLayout));
  forgetShown();
  pass = helper->createFullScreenPass(post::kRasterGizmoVertexShader, post::kRasterGizmoPixelShader,
                                      &vertexBufferView, desc);
  // The pass keeps the address of this member, so a later change made by uploadInstances is seen
  // without setting it again. This object must therefore stay where it is while the pass is in
  // use.
  pass.instanceBufferView = &instanceBufferView;
  pass.viewport = {0, 0, float(width), float(height), 0, 1};
  pass.scissor = {0, 0, LONG(width), LONG(height)};
}

bool RasterGizmoPass::createTargets(uint32_t w, uint32_t h, int32_t& slotCounter) {
  width = w;
  height = h;
  forgetShown();
  // Drops the old textures before new ones are requested, and leaves empty records if pipeline
  // creation throws.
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
  // Failures meet here, whether a call threw or createTexture returned an empty record because of
  // the memory budget.
  if (!ready()) {
    logMessage("ERROR: Failed to allocate raster gizmo buffers");
    texRasterGizmos = PassTexture{};
    texRasterGizmosIds = PassTexture{};
    return false;
  }
  // The counter moves only on success: from 5, the targets get slots 5 and 6 and it ends at 7.
  helper->createRenderTargetView(texRasterGizmos, slotCounter++);
  helper->createRenderTargetView(texRasterGizmosIds, slotCounter++);
  // Picks before the first draw must see no marker.
  const float clearColour[4] = {0, 0, 0, 0};
  const float clearIds[4] = {-1, -1, -1, -1};
  helper->clearRenderTarget(texRasterGizmos, clearColour);
  helper->clearRenderTarget(texRasterGizmosIds, clearIds);
  // Submits and waits, so the cleared ids are in place before the function returns.
  helper->cmdWrapper->executeAndSignal();
  helper->cmdWrapper->waitForGpu();
  return true;
}

void RasterGizmoPass::draw(const ZE::Table<LightOverlayEntry>& entries, ViewParams& view,
                           const ZUtils::HashMap<int32_t>* highlighted) {
  if (!ready() || !pass.pipelineState) return;
  // Has to come first, since both the culling and the comparison with the last draw read the
  // refreshed camera.
  view.update(cameraParams);
  const uint32_t display = displayWidth ? displayWidth : width;
  const MarkerCull cull(cameraParams, display, width, height);
  instances.setCount(0);
  for (const LightOverlayEntry& e : entries) {
    // Elements 9 to 11 hold the light's position. Culled lights never enter the instance list, so
    // one that moves about outside the view does not cause a redraw.
    if (!cull.mayShow({e.transform[9], e.transform[10], e.transform[11]})) continue;
    const bool lit = highlighted && highlighted->contains(int32_t(e.lightId));
    const uint32_t flags =
        (e.selected ? post::kMarkerSelectedBit : 0u) | (lit ? post::kMarkerHighlightedBit : 0u);
    instances.append(
        post::MarkerInstance{e.transform[9], e.transform[10], e.transform[11], e.lightId, flags});
  }
  if (showsAlready()) {
    ++drawsKept;
    // A kept frame still shows its markers, so they are counted as if drawn.
    markersDrawn += instances.count();
    return;
  }
  const float clearColour[4] = {0, 0, 0, 0};
  const float clearIds[4] = {-1, -1, -1, -1};
  helper->clearRenderTarget(texRasterGizmos, clearColour);
  helper->clearRenderTarget(texRasterGizmosIds, clearIds);
  pass.rootConstants[0] = display;
  pass.renderTargets[0] = &texRasterGizmos;
  pass.renderTargets[1] = &texRasterGizmosIds;
  uploadToBuffer(pass.constantBuffers[0].buffer.get(), &cameraParams, sizeof cameraParams);
  pass.viewport = {0, 0, float(width), float(height), 0, 1};
  pass.scissor = {0, 0, LONG(width), LONG(height)};
  bool recorded = true;
  // With no markers left the pass is still drawn and the targets stay cleared, which removes
  // markers from an earlier frame.
  if (instances.count() > 0) {
    recorded = uploadInstances();
    if (recorded) {
      FullScreenDraw d;
      d.vertexCount = kMarkerVertices;
      d.instanceCount = uint32_t(instances.count());
      pass.draws.append(d);
      markersDrawn += instances.count();
    }
  }
  // pass.draw() stands on the left so that it runs even when the upload failed.
  recorded = pass.draw() && recorded;
  ++drawsRecorded;
  // A frame whose markers could not be uploaded or drawn shows none: the next one tries again.
  shownValid_ = recorded;
  // The comparison data is replaced only when the targets really hold this frame; after a failure
  // shownValid_ alone already forces a redraw.
  if (recorded) {
    shownInstances_.setCount(instances.count());
    if (instances.count() > 0)
      std::memcpy(static_cast<void*>(shownInstances_.items()), instances.items(),
                  sizeof(post::MarkerInstance) * size_t(instances.count()));
    shownCamera_ = cameraParams;
    shownDisplay_ = display;
    shownWidth_ = width;
    shownHeight_ = height;
  }
}

// Compares raw bytes, so 0.0 and -0.0 count as different, which costs no more than an extra draw.
// The instance counts are compared before the contents, so memcmp reads the same length from both
// lists.
bool RasterGizmoPass::showsAlready() const {
  const uint32_t display = displayWidth ? displayWidth : width;
  return shownValid_ && shownDisplay_ == display && shownWidth_ == width && shownHeight_ == height &&
         std::memcmp(&shownCamera_, &cameraParams, sizeof cameraParams) == 0 &&
         shownInstances_.count() == instances.count() &&
         (instances.count() == 0 ||
          std::memcmp(shownInstances_.items(), instances.items(),
                      sizeof(post::MarkerInstance) * size_t(instances.count())) == 0);
}

bool RasterGizmoPass::uploadInstances() {
  // Without a fence nothing counts as completed, so buffers with a positive fence value are held.
  const uint64_t completed = helper->cmdWrapper->fence() ? helper->cmdWrapper->fence()->GetCompletedValue() : 0;
  int kept = 0;
  for (int i = 0; i < retired_.count(); ++i)
    if (retired_[i].fenceValue > completed) {
      // Moves the buffers still in use to the front in their old order; the test avoids moving an
      // entry onto itself.
      if (kept != i) retired_[kept] = std::move(retired_[i]);
      ++kept;
    }
  // Releases what is left behind the kept entries before the count is cut.
  for (int i = kept; i < retired_.count(); ++i) retired_[i].buffer.reset();
  retired_.setCount(kept);

  const uint32_t n = uint32_t(instances.count());
  // Work recorded before and not yet run (a beauty read-back after the frame) still reads
  // the buffer: the markers then go through a new one.
  const bool busy = instanceBuffer && completed < instanceBufferFence;
  if (n > instanceCapacity || !instanceBuffer || busy) {
    // Growth at least doubles: with room for 64, 65 markers give 128 and 200 give 200. A buffer
    // replaced only because it is busy keeps its capacity, and the first one holds at least 64.
    const uint32_t capacity = std::max({n, n > instanceCapacity ? 2 * instanceCapacity : instanceCapacity, 64u});
    // The old buffer keeps its fence value, so a later call can tell when its last draw has
    // finished.
    if (instanceBuffer) retired_.append(Retired{std::move(instanceBuffer), instanceBufferFence});
    instanceBuffer.reset();
    // Cleared before the new buffer is requested, so a failure leaves no stale view or capacity
    // and the next call allocates again.
    instanceCapacity = 0;
    instanceBufferView = {};
    const uint32_t nodeMask = helper->cmdWrapper->getNodeMask();
    D3D12_HEAP_PROPERTIES heapProps = CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD, nodeMask, nodeMask);
    CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(uint64_t(capacity) * sizeof(post::MarkerInstance));
    const HRESULT hr = helper->device.d3dDevice->CreateCommittedResource(
        &heapProps, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
        IID_PPV_ARGS(instanceBuffer.put()));
    if (FAILED(hr) || !instanceBuffer) {
      instanceBuffer.reset();
      logMessage("ERROR: Failed to allocate the light marker buffer");
      return false;
    }
    instanceCapacity = capacity;
  }
  const size_t bytes = size_t(n) * sizeof(post::MarkerInstance);
  uploadToBuffer(instanceBuffer.get(), instances.items(), bytes);
  // The draw runs with the direct wrapper's next submission.
  instanceBufferFence = helper->cmdWrapper->lastSignalled() + 1;
  instanceBufferView.BufferLocation = instanceBuffer->GetGPUVirtualAddress();
  // Covers the markers of this frame, not the buffer's whole capacity.
  instanceBufferView.SizeInBytes = UINT(bytes);
  instanceBufferView.StrideInBytes = UINT(sizeof(post::MarkerInstance));
  return true;
}

// No fence is consulted here, not even for the retired buffers, so submitted draws must have
// finished before this is called.
void RasterGizmoPass::release() {
  pass.release();
  texRasterGizmos = PassTexture{};
  texRasterGizmosIds = PassTexture{};
  vertexBuffer.reset();
  vertexBufferView = {};
  instanceBuffer.reset();
  instanceCapacity = 0;
  instanceBufferFence = 0;
  instanceBufferView = {};
  retired_.clear();
  forgetShown();
}

}  // namespace zedx
