#pragma once
// A scene of instances traced by Embree directly: each mesh its own Embree scene of its
// geometries (in build order), each instance entry an Embree instance with its transform
// (instances whose mask misses the ray mask are left out, so the reference needs no mask
// support of Embree's). What the device's top-level traversal must agree with.

#include <cstdint>
#include <vector>

#include "renderer/scene/testing/embree_reference.h"
#include "renderer/scene/testing/tlas_probe.h"
#include "zeth/math_types.h"

namespace zedx::testing {

struct ReferenceInstance {
  int mesh;  // index into the meshes
  ZUtils::Transform transform;
  uint32_t mask = 0xFF;
  uint32_t instanceId = 0;
};

class EmbreeInstances {
 public:
  EmbreeInstances(const std::vector<std::vector<ReferenceGeometry>>& meshes,
                  const std::vector<ReferenceInstance>& instances, uint32_t rayMask = 0xFF);
  ~EmbreeInstances();
  EmbreeInstances(const EmbreeInstances&) = delete;
  EmbreeInstances& operator=(const EmbreeInstances&) = delete;

  // Fills hit, t, instanceId (of the hit instance), geometry and primitive.
  std::vector<TLASProbeHit> trace(const std::vector<ProbeRay>& rays) const;

 private:
  RTCDeviceTy* device_;
  std::vector<RTCSceneTy*> meshes_;
  RTCSceneTy* scene_;
  std::vector<uint32_t> ids_;
};

// Rays on which the two disagree: hit or miss, instance id, geometry, primitive, or t
// beyond 1e-4 relative.
int countInstanceMismatches(const std::vector<TLASProbeHit>& probe, const std::vector<TLASProbeHit>& reference);

}  // namespace zedx::testing
