#pragma once
// An orthonormal frame about a unit normal (the branchless construction of Duff et
// al.), for moving directions into and out of the shading frame (normal +z).
#include <swd/hlsl.h>

#include <algorithm>
#include <cmath>

namespace zedx {

// v made unit; `fallback` for a zero or non-finite v. Scaled by its largest component
// first, so that a normal's length (1e30 as well as 1e-30) carries no meaning.
inline swd::float3 unitOr(swd::float3 v, swd::float3 fallback) {
  const float m = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  if (!(m > 0.0f) || !std::isfinite(m)) return fallback;
  v = v * (1.0f / m);
  return v * (1.0f / std::sqrt(swd::dot(v, v)));
}

struct ShadingFrame {
  swd::float3 t, b, n;

  ShadingFrame() : t(1, 0, 0), b(0, 1, 0), n(0, 0, 1) {}
  explicit ShadingFrame(swd::float3 normal) : n(normal) {
    const float s = std::copysign(1.0f, n.z);
    const float a = -1.0f / (s + n.z);
    const float c = n.x * n.y * a;
    t = {1.0f + s * n.x * n.x * a, s * c, -s * n.x};
    b = {c, s + n.y * n.y * a, -n.y};
  }
  // A frame whose first axis follows a tangent (made orthogonal to the normal).
  ShadingFrame(swd::float3 normal, swd::float3 tangent) : n(normal) {
    const swd::float3 tt = tangent - normal * swd::dot(normal, tangent);
    const float len2 = swd::dot(tt, tt);
    if (!(len2 > 1e-20f)) {
      *this = ShadingFrame(normal);
      return;
    }
    t = tt * (1.0f / std::sqrt(len2));
    b = swd::cross(n, t);
  }

  swd::float3 toLocal(swd::float3 v) const { return {swd::dot(v, t), swd::dot(v, b), swd::dot(v, n)}; }
  swd::float3 toWorld(swd::float3 v) const { return t * v.x + b * v.y + n * v.z; }
};

}  // namespace zedx
