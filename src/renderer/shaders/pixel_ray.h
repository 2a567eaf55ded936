#pragma once
// The primary ray of a pixel for a pinhole camera: from the camera's position through the
// centre of pixel (x, y), row 0 at the top, the horizontal field of view across the width.

#include <bit>
#include <cmath>
#include <cstdint>

#include "renderer/shaders/hlsl_records.h"

namespace zedx::shaders {

struct PixelRay {
  swd::float3 origin;
  swd::float3 direction;  // unit length
};

// tan(hfov / 2), which a caller tracing many pixels of one camera may compute once.
inline float pixelRayScale(const HLSLCameraData& camera) {
  return std::tan(0.5f * camera.hfov);
}

inline PixelRay pixelRay(const HLSLCameraData& camera, uint32_t x, uint32_t y, float scale) {
  const float width = float(camera.pxWidth), height = float(camera.pxHeight);
  const float u = ((float(x) + 0.5f) / width * 2.0f - 1.0f) * scale;
  const float v = (1.0f - (float(y) + 0.5f) / height * 2.0f) * scale * height / width;
  float d[3];
  for (int i = 0; i < 3; ++i) d[i] = camera.c2w_z[i] + u * camera.c2w_x[i] + v * camera.c2w_y[i];
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return {{camera.c2w_offs.x, camera.c2w_offs.y, camera.c2w_offs.z},
          {d[0] / length, d[1] / length, d[2] / length}};
}

// The tangent costs more than the rest of a ray: each thread keeps the last camera's
// (same bits of hfov, same scale), so a program tracing every pixel pays it once.
inline float lastPixelRayScale(const HLSLCameraData& camera) {
  struct Last {
    uint32_t hfov;
    float scale;
    bool valid;
  };
  static thread_local Last last{0, 0.0f, false};
  const uint32_t hfov = std::bit_cast<uint32_t>(camera.hfov);
  if (!last.valid || last.hfov != hfov) last = {hfov, pixelRayScale(camera), true};
  return last.scale;
}

inline PixelRay pixelRay(const HLSLCameraData& camera, uint32_t x, uint32_t y) {
  return pixelRay(camera, x, y, lastPixelRayScale(camera));
}

}  // namespace zedx::shaders
