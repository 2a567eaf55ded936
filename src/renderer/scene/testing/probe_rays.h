#pragma once
// The rays of a probe and what they hit, shared by the ray probe, the direct Embree
// reference and their comparison.

#include <cstdint>
#include <vector>

#include "renderer/scene/geom_mesh_data.h"

namespace zedx::testing {

struct ProbeRay {
  float origin[3];
  float tMin;
  float direction[3];
  float tMax;
};

struct ProbeHit {
  uint32_t hit;
  float t;
  uint32_t instance;
  uint32_t geometry;
  uint32_t primitive;
  float u, v;  // barycentric weights of the second and third vertex
  int32_t blasID;
  int32_t blasGeomID;
  int32_t faceMtlID;  // the shared id, or the triangle's own from g_faceMtlIDs
  float point[3];     // rebuilt from the interleaved vertices, in geometry space
  uint32_t pad;
};

// An n × n grid of parallel rays over the box, from above it, slightly slanted so that
// upright faces are hit too; the cells are sampled off-centre to keep clear of edges.
std::vector<ProbeRay> probeGrid(const BoundingBox& box, int n);

}  // namespace zedx::testing
