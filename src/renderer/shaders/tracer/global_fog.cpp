/*
 * The constructor turns the two sets of fog options into layers once. segment() then folds the
 * layers that are on, front to back, into one transmittance and one inscatter, with lengthBelow()
 * giving the distance a layer absorbs over. With no layer on it returns the defaults, which leave
 * the path unchanged.
 */
#include "renderer/shaders/tracer/global_fog.h"

#include <algorithm>
#include <cmath>

namespace zedx::tracer {

using swd::float3;

float lengthBelow(float oz, float dz, float t0, float t1, float h) {
  // Negated so that a NaN bound also yields 0.
  if (!(t1 > t0)) return 0.0f;
  if (dz == 0.0f) return oz < h ? t1 - t0 : 0.0f;
  const float cross = (h - oz) / dz;  // where the ray meets the layer's top
  float a = t0, b = t1;
  // A rising ray is inside until the crossing, a falling one from it on: oz 6, dz -1, h 5 cross at
  // 1, so [0, 4] keeps 3.
  if (dz > 0.0f)
    b = std::min(b, cross);
  else
    a = std::max(a, cross);
  return b > a ? b - a : 0.0f;
}

GlobalFog::GlobalFog(const HLSLOptions& o) {
  const int32_t on[2] = {o.enableFog, o.enableFog2};
  const float density[2] = {o.fogExponent, o.fogExponent2}, height[2] = {o.fogHeight, o.fogHeight2},
              start[2] = {o.fogStartDist, o.fogStartDist2}, opacity[2] = {o.fogMaxOpacity, o.fogMaxOpacity2};
  const swd::float4 colour[2] = {o.fogColor, o.fogColor2};
  for (int i = 0; i < 2; ++i) {
    Layer& l = layers_[i];
    l.on = on[i] != 0 && density[i] > 0.0f && std::isfinite(density[i]);
    l.density = density[i];
    l.height = height[i];
    l.start = std::max(start[i], 0.0f);
    l.minTransmittance = 1.0f - std::clamp(opacity[i], 0.0f, 1.0f);
    l.colour = colour[i].xyz();
    active_ |= l.on;
  }
}

FogSegment GlobalFog::segment(const float3& origin, const float3& direction, float t, bool camera) const {
  FogSegment s;
  if (!active_) return s;
  for (const Layer& l : layers_) {
    if (!l.on) continue;
    const float length = lengthBelow(origin.z, direction.z, camera ? l.start : 0.0f, t, l.height);
    const float tr = std::max(length > 0.0f ? std::exp(-l.density * length) : 1.0f, l.minTransmittance);
    // This layer behind the ones before it.
    s.inscatter = s.inscatter + s.transmittance * l.colour * (1.0f - tr);
    // Updated last, since the inscatter above needs the transmittance of the layers in front only.
    s.transmittance = s.transmittance * tr;
  }
  return s;
}

}  // namespace zedx::tracer
