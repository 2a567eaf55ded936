#pragma once
// What entry 0 draws into the overlay target: the gizmo structure's handles and markers in
// their palette colours (s_gizmoGlobals), the outline of the rubber band, and the
// highlight of objects whose main-structure mask carries the highlight bit: the hovered
// object in the highlight colour (palette 9), the others in the selection colour (13).

#include <swd/raytracing.h>
#include <swd/shader.h>

#include "renderer/shaders/hlsl_records.h"

namespace zedx::tracer {

inline constexpr uint32_t kRegGizmoInstances = 44;  // t, s_gizmoInst
inline constexpr uint32_t kHighlightMaskBit = 0x20;

swd::float4 overlayColour(swd::RayGenContext& c, const HLSLPerFrameData& frame, const swd::uint2& pixel);

}  // namespace zedx::tracer
