#pragma once
// What a shading graph knows of the point it shades. The tracer fills one per hit;
// a sub-graph call hands its callee a copy with the coordinates of the call.
#include <swd/hlsl.h>

#include <cstdint>

namespace zedx::graph {

struct ShadingContext;

// What hides a shading point from its surroundings, for the dirt texture: the tracer's
// ray generation lends one; a context without it sees nothing hidden.
class OcclusionSource {
 public:
  // The dirt texture's colour at the point; `unoccluded` is the node's own colour.
  virtual swd::float4 dirtColor(const ShadingContext& c, const swd::float4& unoccluded) const = 0;

 protected:
  ~OcclusionSource() = default;
};

struct ShadingContext {
  // Not constexpr on purpose: GCC folds a constant default initialisation into one
  // clearing of the whole object, a rep stos that costs several nanoseconds per hit;
  // member by member it is a few vector stores.
  ShadingContext() noexcept {}

  swd::float3 worldPos;
  swd::float3 objectPos;
  swd::float3 normal;   // shading normal, world space, unit length
  swd::float3 gnormal;  // geometric normal, world space, unit length
  swd::float3 uvw;      // map channel 0
  // Object to world: rows of a 3 x 4 matrix (the last column is the offset).
  float objectToWorld[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  swd::float3 viewDir;  // unit direction of the ray that hit, from the eye to the point
  swd::float3 barycentrics;
  int32_t rayDepth = 0;
  int32_t pathLength = 0;
  int32_t instanceId = 0;
  float frameTime = 0;
  const OcclusionSource* occlusion = nullptr;
};

// The context's object-to-world transform applied to a direction, and its inverse
// (the transforms the scene hands over are rigid or scaled, never singular here).
swd::float3 objectToWorldDir(const ShadingContext& c, const swd::float3& d);
swd::float3 worldToObjectDir(const ShadingContext& c, const swd::float3& d);

}  // namespace zedx::graph
