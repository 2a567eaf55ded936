#include "renderer/shaders/post/raster_gizmo_shaders.h"

#include <swd/shader.h>

namespace zedx::post {
namespace {

using swd::float3;
using swd::float4;

// The colour and the id (as two exact 16-bit halves) go out as varyings equal at every
// vertex: the rasteriser passes them through, and the pixel program only copies them.
void markerVertex(swd::VertexContext& c) {
  const RasterGizmoConstants* k = c.cbuffer<RasterGizmoConstants>(0, 0).data;
  const HLSLCameraData* cam = c.cbuffer<HLSLCameraData>(0, 1).data;
  c.outputs[0] = float4{0, 0, 0, 0};
  c.outputs[1] = float4{0, 0, 0, 0};
  c.position = float4{-2.0f, -2.0f, 0.0f, 1.0f};
  if (!k || !cam) return;
  // The instance's id and flags arrive as an R32G32_UINT element.
  const uint32_t id = c.inputBits(2).x, flags = c.inputBits(2).y;
  const float* colour = (flags & kMarkerHighlightedBit) ? kMarkerHighlighted
                        : (flags & kMarkerSelectedBit)  ? kMarkerSelected
                                                        : kMarkerUnselected;
  c.outputs[0] = float4{colour[0], colour[1], colour[2], colour[3]};
  c.outputs[1] = float4{float(id & 0xFFFFu), float(id >> 16), 0, 0};
  c.position = markerClipPosition(*cam, float3{c.inputs[1].x, c.inputs[1].y, c.inputs[1].z}, k->displayWidth,
                                  float3{c.inputs[0].x, c.inputs[0].y, c.inputs[0].z});
}

void markerPixel(swd::PixelContext& c) {
  c.targets[0] = c.inputs[0];
  c.targets[1] = int32_t(uint32_t(c.inputs[1].x) | uint32_t(c.inputs[1].y) << 16);
}

const swd::ShaderEntry kEntries[] = {swd::vertexEntry("rasterGizmoVS", markerVertex, 2),
                                     swd::pixelEntryOfVaryings("rasterGizmoPS", markerPixel, 2)};

}  // namespace

const swd::ShaderLibrary kRasterGizmoVertexShader = swd::makeLibrary(kEntries, "rasterGizmoVS");
const swd::ShaderLibrary kRasterGizmoPixelShader = swd::makeLibrary(kEntries, "rasterGizmoPS");

}  // namespace zedx::post
