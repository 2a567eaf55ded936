#pragma once
// The first sample's camera rays through pixels along a row, eight at a time: the same
// operations as the tracer's one-pixel path, in the same order, so the same bits (the
// lanes use no fused multiply-add, and the one-pixel path is built without them too).

#include <cstdint>

#include <swd/raytracing.h>

#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {

// A pixel's rotation of the Halton positions: randomFloat(pixel, 0xFFFFFFFF, 0 and 1).
inline float2 pixelRotation(uint32_t pixelIndex) {
  return float2{randomFloat(pixelIndex, 0xFFFFFFFFu, 0), randomFloat(pixelIndex, 0xFFFFFFFFu, 1)};
}

// The camera ray through pixel (x, y) at the sample position `shifted` (its Halton
// position with the frame's offset) turned by `rotation`; `lens` the lens numbers where
// the camera has a lens.
inline CameraRay pixelCameraRay(const HLSLCameraData& cam, const CameraRaySetup& camera, int32_t aaFilter,
                                uint32_t x, uint32_t y, const float shifted[2], float2 rotation,
                                float2 lens) {
  float2 u;
  for (int dim = 0; dim < 2; ++dim) u[dim] = wrap01(shifted[dim] + rotation[dim]);
  const float2 offset = filterOffset(aaFilter, u);
  return cameraRay(cam, camera, float(x) + 0.5f + offset.x, float(y) + 0.5f + offset.y, lens);
}

// Whether rowCameraRays has its lanes on this processor.
bool cameraLanes();

// The rotations and camera rays of pixels (x + i, y), i < n, whose indices are index + i,
// as pixelRotation and pixelCameraRay give them, for a camera without a lens. Only where
// cameraLanes().
void rowCameraRays(const CameraRaySetup& camera, int32_t aaFilter, const float shifted[2], uint32_t x,
                   uint32_t y, uint32_t index, uint32_t n, float2* rotations, CameraRay* rays);
// The same rays as the tracer traces them: from 0 to kForwardRayLength, every forward
// ray's reach.
inline constexpr float kForwardRayLength = 1e30f;
void rowCameraRays(const CameraRaySetup& camera, int32_t aaFilter, const float shifted[2], uint32_t x,
                   uint32_t y, uint32_t index, uint32_t n, float2* rotations, swd::RayDesc* rays);

}  // namespace zedx::tracer
