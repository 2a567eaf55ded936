#pragma once
// The same geometry traced by Embree directly: the meshes' positions (transformed by their
// geometry transforms) and faces, one Embree geometry per mesh geometry in build order.
// What the device's traversal must agree with.

#include <vector>

#include "renderer/scene/blas_wrapper.h"
#include "renderer/scene/geom_mesh_data.h"
#include "renderer/scene/testing/probe_rays.h"
#include "zeth/math_types.h"

struct RTCDeviceTy;
struct RTCSceneTy;

namespace zedx::testing {

struct ReferenceGeometry {
  const GeomMeshData* mesh;
  const ZUtils::Transform* transform;  // null for none
};

class EmbreeReference {
 public:
  explicit EmbreeReference(const std::vector<ReferenceGeometry>& geometries);
  ~EmbreeReference();
  EmbreeReference(const EmbreeReference&) = delete;
  EmbreeReference& operator=(const EmbreeReference&) = delete;

  // Fills hit, t, geometry, primitive and the barycentrics.
  std::vector<ProbeHit> trace(const std::vector<ProbeRay>& rays) const;

 private:
  RTCDeviceTy* device_;
  RTCSceneTy* scene_;
};

// Rays on which probe and reference disagree: hit or miss, geometry, primitive, t beyond
// 1e-5 relative, or the probe's rebuilt point (moved by its geometry's transform) more
// than 1e-4 from where the ray reaches at t.
int countMismatches(const std::vector<ProbeRay>& rays, const std::vector<ProbeHit>& probe,
                    const std::vector<ProbeHit>& reference, const BLASWrapper& mesh);

}  // namespace zedx::testing
