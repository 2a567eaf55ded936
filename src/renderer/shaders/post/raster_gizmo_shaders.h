#pragma once
// The light markers of the raster gizmo pass: a wire cube of 24 line vertices modelled in
// display pixels (half-extent 25), placed at the light and scaled so one unit covers one
// pixel of the viewport widget there; the colour into target 0, the marker's id into the
// R32_SINT target 1.
//   b0 space 1: the view camera (HLSLCameraData)
//   b0 space 0, root constants: displayWidth, rasterGizmoObjIdx, selectedFlag, offsetX/Y/Z

#include <swd/bytecode.h>

#include <cstdint>

namespace zedx::post {

struct RasterGizmoConstants {
  uint32_t displayWidth;
  uint32_t rasterGizmoObjIdx;
  uint32_t selectedFlag;
  float offsetX, offsetY, offsetZ;
};
static_assert(sizeof(RasterGizmoConstants) == 24);

// selectedFlag bits: the light is selected; it is highlighted (the pre-selection under the
// cursor or band, or the selection's highlight), which shows over the selected colour.
inline constexpr uint32_t kMarkerSelectedBit = 1u;
inline constexpr uint32_t kMarkerHighlightedBit = 2u;

// Marker colours: selected, not, and highlighted (the gizmo's default highlight colour, opaque).
inline constexpr float kMarkerSelected[4] = {1.0f, 0.8f, 0.1f, 1.0f};
inline constexpr float kMarkerUnselected[4] = {0.9f, 0.9f, 0.9f, 1.0f};
inline constexpr float kMarkerHighlighted[4] = {0.0f, 1.0f, 1.0f, 1.0f};

extern const swd::ShaderLibrary kRasterGizmoVertexShader;
extern const swd::ShaderLibrary kRasterGizmoPixelShader;

}  // namespace zedx::post
