/*
 * Builds one Embree scene from the given meshes, traces rays through it one at a time, and
 * compares the hits with those of a probe. The constructor copies vertices and kept faces into
 * Embree's own buffers and commits the scene, and trace only queries it. Geometry ids follow the
 * input order and primitive ids count kept faces, so a comparison holds only if the probe numbers
 * both the same way.
 */
#include "renderer/scene/testing/embree_reference.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zedx::testing {

EmbreeReference::EmbreeReference(const std::vector<ReferenceGeometry>& geometries) {
  device_ = rtcNewDevice(nullptr);
  scene_ = rtcNewScene(device_);
  unsigned id = 0;
  for (const ReferenceGeometry& g : geometries) {
    const GeomMeshData& mesh = *g.mesh;
    const GeomVertexChannel* positions = mesh.findVertexChannel(kChannelPositions);
    const GeomFaceChannel* faceIds = mesh.findFaceChannel(kFaceChannelMaterialIds);
    RTCGeometry geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree may read 4 bytes past the last vertex.
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, positions->elementCount));
    // The transform is baked into the vertices, so rays need no change of space and t compares
    // directly.
    for (int i = 0; i < positions->elementCount; ++i) {
      const float* p = positions->data + 3 * i;
      ZUtils::Vector v{p[0], p[1], p[2]};
      if (g.transform) v = transformPoint(*g.transform, v);
      vertices[3 * i] = v.x;
      vertices[3 * i + 1] = v.y;
      vertices[3 * i + 2] = v.z;
    }
    int kept = 0;
    // Faces with material id -1 are left out, and the buffer needs their number beforehand. Ids 0,
    // -1, 2 keep two faces, and the third face becomes primitive 1.
    for (int f = 0; f < mesh.faceCount; ++f) kept += !(faceIds && faceIds->data[f] == -1);
    auto* indices = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, size_t(kept)));
    int t = 0;
    for (int f = 0; f < mesh.faceCount; ++f) {
      if (faceIds && faceIds->data[f] == -1) continue;
      for (int k = 0; k < 3; ++k) indices[3 * t + k] = unsigned(positions->faceIndices[3 * f + k]);
      ++t;
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometryByID(scene_, geometry, id++);
    // The scene holds its own reference once attached, so this drops only the local one.
    rtcReleaseGeometry(geometry);
  }
  rtcCommitScene(scene_);
}

EmbreeReference::~EmbreeReference() {
  rtcReleaseScene(scene_);
  rtcReleaseDevice(device_);
}

std::vector<ProbeHit> EmbreeReference::trace(const std::vector<ProbeRay>& rays) const {
  std::vector<ProbeHit> hits(rays.size());
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  for (size_t i = 0; i < rays.size(); ++i) {
    const ProbeRay& r = rays[i];
    RTCRayHit q{};
    q.ray.org_x = r.origin[0];
    q.ray.org_y = r.origin[1];
    q.ray.org_z = r.origin[2];
    q.ray.dir_x = r.direction[0];
    q.ray.dir_y = r.direction[1];
    q.ray.dir_z = r.direction[2];
    q.ray.tnear = r.tMin;
    q.ray.tfar = r.tMax;
    q.ray.mask = ~0u;
    // Embree leaves geomID alone on a miss, so this value is what tells a miss afterwards.
    q.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene_, &context, &q);
    ProbeHit& h = hits[i];
    h = {};
    if (q.hit.geomID == RTC_INVALID_GEOMETRY_ID) continue;
    h.hit = 1;
    // Embree shortens tfar to the nearest hit.
    h.t = q.ray.tfar;
    h.geometry = q.hit.geomID;
    h.primitive = q.hit.primID;
    h.u = q.hit.u;
    h.v = q.hit.v;
  }
  return hits;
}

int countMismatches(const std::vector<ProbeRay>& rays, const std::vector<ProbeHit>& probe,
                    const std::vector<ProbeHit>& reference, const BLASWrapper& mesh) {
  // A failed probe hands back an empty list, which must count as wrong on every ray.
  if (probe.size() != rays.size() || reference.size() != rays.size()) return int(rays.size());
  int mismatches = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    const ProbeHit& p = probe[i];
    const ProbeHit& r = reference[i];
    if (p.hit != r.hit) {
      ++mismatches;
      continue;
    }
    if (!p.hit) continue;
    // The tolerance on t is relative: at t = 10 it allows 1e-4. The range test also guards the
    // geometryOrder lookup below.
    if (p.geometry != r.geometry || p.primitive != r.primitive ||
        std::fabs(p.t - r.t) > 1e-5f * std::max(std::fabs(r.t), 1e-30f) ||
        int(p.geometry) >= mesh.geometryOrder().count()) {
      ++mismatches;
      continue;
    }
    const ZUtils::Vector local{p.point[0], p.point[1], p.point[2]};
    const ZUtils::Vector world = transformPoint(mesh.geometryOrder()[int(p.geometry)]->transform, local);
    const float reached[3] = {rays[i].origin[0] + p.t * rays[i].direction[0],
                              rays[i].origin[1] + p.t * rays[i].direction[1],
                              rays[i].origin[2] + p.t * rays[i].direction[2]};
    const float rebuilt[3] = {world.x, world.y, world.z};
    // The tolerance is 1e-4 up to coordinate 1 and grows beyond it, to 5e-3 at 50. The break keeps
    // a ray from counting once per axis.
    for (int k = 0; k < 3; ++k)
      if (std::fabs(rebuilt[k] - reached[k]) > 1e-4f * std::max(1.0f, std::fabs(reached[k]))) {
        ++mismatches;
        break;
      }
  }
  return mismatches;
}

}  // namespace zedx::testing
