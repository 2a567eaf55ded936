#pragma once
// The light markers of the raster gizmo pass: a wire cube of 24 line vertices modelled in
// display pixels (half-extent 25), placed at the light and scaled so one unit covers one
// pixel of the viewport widget there; the colour into target 0, the marker's id into the
// R32_SINT target 1.
//   b0 space 1: the view camera (HLSLCameraData)
//   b0 space 0, root constants: displayWidth, rasterGizmoObjIdx, selectedFlag, offsetX/Y/Z
// All markers of a frame are one instanced draw: each instance's position, id and flags
// come from its MarkerInstance in vertex slot 1 (inputs 1 and 2, after the position), so of the root
// constants the programs read only displayWidth.

#include <swd/bytecode.h>
#include <swd/hlsl.h>

#include <cmath>
#include <cstdint>

#include "renderer/shaders/hlsl_records.h"

namespace zedx::post {

struct RasterGizmoConstants {
  uint32_t displayWidth;
  uint32_t rasterGizmoObjIdx;
  uint32_t selectedFlag;
  float offsetX, offsetY, offsetZ;
};
static_assert(sizeof(RasterGizmoConstants) == 24);

// One marker of the instanced draw: its light's position, then its id and selectedFlag.
struct MarkerInstance {
  float offsetX, offsetY, offsetZ;
  uint32_t rasterGizmoObjIdx;
  uint32_t selectedFlag;
};
static_assert(sizeof(MarkerInstance) == 20);

// selectedFlag bits: the light is selected; it is highlighted (the pre-selection under the
// cursor or band, or the selection's highlight), which shows over the selected colour.
inline constexpr uint32_t kMarkerSelectedBit = 1u;
inline constexpr uint32_t kMarkerHighlightedBit = 2u;

// Marker colours: selected, not, and highlighted (the gizmo's default highlight colour, opaque).
inline constexpr float kMarkerSelected[4] = {1.0f, 0.8f, 0.1f, 1.0f};
inline constexpr float kMarkerUnselected[4] = {0.9f, 0.9f, 0.9f, 1.0f};
inline constexpr float kMarkerHighlighted[4] = {0.0f, 1.0f, 1.0f, 1.0f};

// Where the vertex program puts a vertex it does not place: every edge collapses to it.
inline constexpr float kMarkerOffScreen[4] = {-2.0f, -2.0f, 0.0f, 1.0f};

// Where the marker of a light at `centre` puts its vertex at `local` (display pixels from
// the centre), in clip space; w <= 0 (off screen) when the light is not in front of the eye
// or the camera is unset. `display` is the viewport widget's width, 0 for the camera's.
// The pass culls markers by it as the vertex program places them.
inline swd::float4 markerClipPosition(const HLSLCameraData& cam, const swd::float3& centre, uint32_t display,
                                      const swd::float3& local) {
  const swd::float4 offScreen{kMarkerOffScreen[0], kMarkerOffScreen[1], kMarkerOffScreen[2], kMarkerOffScreen[3]};
  if (cam.pxWidth <= 0 || cam.pxHeight <= 0) return offScreen;
  const swd::float3 eye = cam.c2w_offs.xyz(), x = cam.c2w_x.xyz(), y = cam.c2w_y.xyz(), z = cam.c2w_z.xyz();
  const float depth = swd::dot(centre - eye, z);
  if (!(depth > 1e-6f)) return offScreen;
  const float scale = std::tan(0.5f * cam.hfov);
  // World size of one display pixel at the light.
  const float pixel = 2.0f * depth * scale / float(display > 0 ? display : uint32_t(cam.pxWidth));
  const swd::float3 rel = centre + local * pixel - eye;
  const float w = swd::dot(rel, z);
  if (!(w > 1e-6f)) return offScreen;
  const float aspect = float(cam.pxHeight) / float(cam.pxWidth);
  return {swd::dot(rel, x) / scale, swd::dot(rel, y) / (scale * aspect), 0.0f, w};
}

extern const swd::ShaderLibrary kRasterGizmoVertexShader;
extern const swd::ShaderLibrary kRasterGizmoPixelShader;

}  // namespace zedx::post
