#include "renderer/shaders/post/raster_gizmo_shaders.h"

#include <swd/shader.h>

#include <cmath>

#include "renderer/shaders/hlsl_records.h"

namespace zedx::post {
namespace {

using swd::float3;
using swd::float4;

void markerVertex(swd::VertexContext& c) {
  const RasterGizmoConstants* k = c.cbuffer<RasterGizmoConstants>(0, 0).data;
  const HLSLCameraData* cam = c.cbuffer<HLSLCameraData>(0, 1).data;
  c.outputs[0] = float4{0, 0, 0, 0};
  // Off screen unless everything needed is there and the light is in front of the eye.
  c.position = float4{-2.0f, -2.0f, 0.0f, 1.0f};
  if (!k || !cam || cam->pxWidth <= 0 || cam->pxHeight <= 0) return;
  const float3 eye = cam->c2w_offs.xyz(), x = cam->c2w_x.xyz(), y = cam->c2w_y.xyz(), z = cam->c2w_z.xyz();
  const float3 centre{k->offsetX, k->offsetY, k->offsetZ};
  const float depth = swd::dot(centre - eye, z);
  if (!(depth > 1e-6f)) return;
  const float scale = std::tan(0.5f * cam->hfov);
  const float display = float(k->displayWidth > 0 ? k->displayWidth : uint32_t(cam->pxWidth));
  // World size of one display pixel at the light.
  const float pixel = 2.0f * depth * scale / display;
  const float3 p = centre + float3{c.inputs[0].x, c.inputs[0].y, c.inputs[0].z} * pixel;
  const float3 rel = p - eye;
  const float w = swd::dot(rel, z);
  if (!(w > 1e-6f)) return;
  const float aspect = float(cam->pxHeight) / float(cam->pxWidth);
  c.position = float4{swd::dot(rel, x) / scale, swd::dot(rel, y) / (scale * aspect), 0.0f, w};
}

void markerPixel(swd::PixelContext& c) {
  const RasterGizmoConstants* k = c.cbuffer<RasterGizmoConstants>(0, 0).data;
  if (!k) {
    c.discard();
    return;
  }
  const float* colour = (k->selectedFlag & kMarkerHighlightedBit) ? kMarkerHighlighted
                        : (k->selectedFlag & kMarkerSelectedBit)  ? kMarkerSelected
                                                                  : kMarkerUnselected;
  c.targets[0] = float4{colour[0], colour[1], colour[2], colour[3]};
  c.targets[1] = int32_t(k->rasterGizmoObjIdx);
}

const swd::ShaderEntry kEntries[] = {swd::vertexEntry("rasterGizmoVS", markerVertex, 1),
                                     swd::pixelEntry("rasterGizmoPS", markerPixel, 1)};

}  // namespace

const swd::ShaderLibrary kRasterGizmoVertexShader = swd::makeLibrary(kEntries, "rasterGizmoVS");
const swd::ShaderLibrary kRasterGizmoPixelShader = swd::makeLibrary(kEntries, "rasterGizmoPS");

}  // namespace zedx::post
