#pragma once
// The scene's global fog: two height layers of `HLSLOptions`, each a uniform medium below
// its `fogHeight` (world z) of density `fogExponent`, that scatters its own colour
// `fogColor` (already divided by the exposure) towards the viewer. Along a ray segment a
// layer lets through T = exp(-density × length in the layer), never less than
// 1 - `fogMaxOpacity`; camera rays cross no fog over their first `fogStartDist`. Layer 1
// lies in front of layer 2: what is seen is T1 T2 L + (1 - T1) C1 + T1 (1 - T2) C2.

#include <swd/shader.h>

#include "renderer/shaders/hlsl_records.h"

namespace zedx::tracer {

struct FogSegment {
  swd::float3 transmittance{1, 1, 1};
  swd::float3 inscatter{0, 0, 0};  // radiance the fog adds, before the path's weight
};

class GlobalFog {
 public:
  explicit GlobalFog(const HLSLOptions& o);
  bool active() const { return active_; }
  // The ray from origin along the unit direction up to distance t (infinity for an
  // escaping ray); `camera` for the camera's own rays.
  FogSegment segment(const swd::float3& origin, const swd::float3& direction, float t, bool camera) const;

 private:
  struct Layer {
    bool on = false;
    float density = 0, height = 0, start = 0, minTransmittance = 0;
    swd::float3 colour{0, 0, 0};
  };
  Layer layers_[2];
  bool active_ = false;
};

// The length of [t0, t1] of the ray below height h.
float lengthBelow(float oz, float dz, float t0, float t1, float h);

}  // namespace zedx::tracer
