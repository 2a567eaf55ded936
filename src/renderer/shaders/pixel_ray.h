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

// v of the pixels of row y, which the pixels of a row share.
inline float pixelRayRow(const HLSLCameraData& camera, uint32_t y, float scale) {
  const float width = float(camera.pxWidth), height = float(camera.pxHeight);
  return (1.0f - (float(y) + 0.5f) / height * 2.0f) * scale * height / width;
}

// u of the pixels of column x.
inline float pixelRayColumn(const HLSLCameraData& camera, uint32_t x, float scale) {
  const float width = float(camera.pxWidth);
  return ((float(x) + 0.5f) / width * 2.0f - 1.0f) * scale;
}

inline PixelRay pixelRayAt(const HLSLCameraData& camera, float u, float v) {
  float d[3];
  for (int i = 0; i < 3; ++i) d[i] = camera.c2w_z[i] + u * camera.c2w_x[i] + v * camera.c2w_y[i];
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // One division for the three components: each lane rounds as its own division does.
  typedef float Lanes __attribute__((vector_size(16)));
  const Lanes unit = Lanes{d[0], d[1], d[2], 1.0f} / Lanes{length, length, length, length};
  return {{camera.c2w_offs.x, camera.c2w_offs.y, camera.c2w_offs.z}, {unit[0], unit[1], unit[2]}};
}

inline PixelRay pixelRay(const HLSLCameraData& camera, uint32_t x, uint32_t y, float scale) {
  return pixelRayAt(camera, pixelRayColumn(camera, x, scale), pixelRayRow(camera, y, scale));
}

// The tangent costs more than the rest of a ray, and the pixels of a row (a column)
// share v (u): each thread keeps the last camera's (same bits of hfov), the last row's
// and the last columns' of a few (a tile's width).
struct PixelRayMemo {
  static constexpr uint32_t kColumns = 16;
  uint32_t hfov = 0;
  float scale = 0.0f;
  bool valid = false;
  int32_t width = 0, height = 0;
  uint32_t row = 0;
  float v = 0.0f;
  bool rowValid = false;
  int32_t columnsWidth = 0;
  uint32_t column[kColumns] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  float u[kColumns] = {};
};

inline PixelRayMemo& pixelRayMemo(const HLSLCameraData& camera) {
  static thread_local PixelRayMemo last;
  const uint32_t hfov = std::bit_cast<uint32_t>(camera.hfov);
  if (!last.valid || last.hfov != hfov) {
    last.hfov = hfov;
    last.scale = pixelRayScale(camera);
    last.valid = true;
    last.rowValid = false;
    last.columnsWidth = 0;
  }
  return last;
}

inline float lastPixelRayScale(const HLSLCameraData& camera) { return pixelRayMemo(camera).scale; }

inline PixelRay pixelRay(const HLSLCameraData& camera, uint32_t x, uint32_t y) {
  PixelRayMemo& m = pixelRayMemo(camera);
  if (!m.rowValid || m.row != y || m.width != camera.pxWidth || m.height != camera.pxHeight) {
    m.row = y;
    m.width = camera.pxWidth;
    m.height = camera.pxHeight;
    m.v = pixelRayRow(camera, y, m.scale);
    m.rowValid = true;
  }
  if (m.columnsWidth != camera.pxWidth) {
    for (uint32_t& c : m.column) c = ~0u;
    m.columnsWidth = camera.pxWidth;
  }
  const uint32_t slot = x % PixelRayMemo::kColumns;
  if (m.column[slot] != x) {
    m.column[slot] = x;
    m.u[slot] = pixelRayColumn(camera, x, m.scale);
  }
  return pixelRayAt(camera, m.u[slot], m.v);
}

}  // namespace zedx::shaders
