/*
 * Traces rays through Embree as a reference for another tracer's hits and counts where the two
 * disagree. The constructor turns each mesh into an Embree scene and instances those scenes under
 * a top-level one, leaving out instances that the ray mask hides. Geometry and instance ids are
 * assigned in order, so trace can translate Embree's hit ids back into the caller's terms. The
 * comparison goes ray by ray, so both hit lists have to come from the same rays in the same order.
 */
#include "renderer/scene/testing/embree_instances.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zedx::testing {
namespace {

// Each geometry is attached under its index in the list, so the geomID of a hit is that index.
RTCScene meshScene(RTCDevice device, const std::vector<ReferenceGeometry>& geometries) {
  RTCScene scene = rtcNewScene(device);
  unsigned id = 0;
  for (const ReferenceGeometry& g : geometries) {
    const GeomMeshData& mesh = *g.mesh;
    const GeomVertexChannel* positions = mesh.findVertexChannel(kChannelPositions);
    const GeomFaceChannel* faceIds = mesh.findFaceChannel(kFaceChannelMaterialIds);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0,
                                                                 RTC_FORMAT_FLOAT3, 12, positions->elementCount));
    for (int i = 0; i < positions->elementCount; ++i) {
      const float* p = positions->data + 3 * i;
      ZUtils::Vector v{p[0], p[1], p[2]};
      // The geometry's own transform is applied to the vertices here, which leaves only the
      // instance transform for Embree to handle.
      if (g.transform) v = transformPoint(*g.transform, v);
      vertices[3 * i] = v.x;
      vertices[3 * i + 1] = v.y;
      vertices[3 * i + 2] = v.z;
    }
    int kept = 0;
    // Faces with material id -1 are left out. This count sizes the index buffer, so its test has
    // to stay the same as the one in the loop that fills it.
    for (int f = 0; f < mesh.faceCount; ++f) kept += !(faceIds && faceIds->data[f] == -1);
    auto* indices = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, size_t(kept)));
    int t = 0;
    for (int f = 0; f < mesh.faceCount; ++f) {
      if (faceIds && faceIds->data[f] == -1) continue;
      for (int k = 0; k < 3; ++k) indices[3 * t + k] = unsigned(positions->faceIndices[3 * f + k]);
      // Primitive ids count kept faces only: if face 1 of three is left out, face 2 becomes
      // primitive 1.
      ++t;
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometryByID(scene, geometry, id++);
    rtcReleaseGeometry(geometry);
  }
  rtcCommitScene(scene);
  return scene;
}

}  // namespace

EmbreeInstances::EmbreeInstances(const std::vector<std::vector<ReferenceGeometry>>& meshes,
                                 const std::vector<ReferenceInstance>& instances, uint32_t rayMask) {
  device_ = rtcNewDevice(nullptr);
  for (const auto& mesh : meshes) meshes_.push_back(meshScene(device_, mesh));
  scene_ = rtcNewScene(device_);
  unsigned id = 0;
  for (const ReferenceInstance& instance : instances) {
    // Masking happens here instead of during tracing, so an object serves a single ray mask. Only
    // the low 8 bits take part; for example, instance mask 2 with ray mask 1 gives 0, and the
    // instance is dropped.
    if (!(instance.mask & rayMask & 0xFF)) continue;
    RTCGeometry geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(geometry, meshes_[size_t(instance.mesh)]);
    float columns[12];
    // Relies on the transform beginning with 12 packed floats, its three matrix columns followed
    // by the offset, which is the column-major layout named below.
    std::memcpy(columns, &instance.transform, sizeof columns);
    rtcSetGeometryTransform(geometry, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, columns);
    rtcCommitGeometry(geometry);
    rtcAttachGeometryByID(scene_, geometry, id++);
    rtcReleaseGeometry(geometry);
    // Grows in step with the attached ids. If the second of three instances is masked out,
    // Embree's instance 1 is the third one, and ids_[1] holds its instanceId.
    ids_.push_back(instance.instanceId);
  }
  rtcCommitScene(scene_);
}

EmbreeInstances::~EmbreeInstances() {
  rtcReleaseScene(scene_);
  for (RTCScene s : meshes_) rtcReleaseScene(s);
  rtcReleaseDevice(device_);
}

std::vector<TLASProbeHit> EmbreeInstances::trace(const std::vector<ProbeRay>& rays) const {
  std::vector<TLASProbeHit> hits(rays.size());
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
    // All bits are set because hidden instances were already left out in the constructor.
    q.ray.mask = ~0u;
    q.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    q.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene_, &context, &q);
    TLASProbeHit& h = hits[i];
    h = {};
    // Embree leaves geomID untouched on a miss, so the value set before the call marks one, and
    // the hit record stays zeroed.
    if (q.hit.geomID == RTC_INVALID_GEOMETRY_ID) continue;
    h.hit = 1;
    // On a hit Embree shortens tfar to the hit distance.
    h.t = q.ray.tfar;
    // This index counts only the instances that passed the mask, so it can differ from the
    // position in the caller's list. The comparison below goes by instanceId instead.
    h.instanceIndex = q.hit.instID[0];
    h.instanceId = ids_[q.hit.instID[0]];
    h.geometry = q.hit.geomID;
    h.primitive = q.hit.primID;
  }
  return hits;
}

int countInstanceMismatches(const std::vector<TLASProbeHit>& probe, const std::vector<TLASProbeHit>& reference) {
  // Lists of different lengths cannot be paired, so the longer length is returned, which is never
  // zero here.
  if (probe.size() != reference.size()) return int(std::max(probe.size(), reference.size()));
  int mismatches = 0;
  for (size_t i = 0; i < probe.size(); ++i) {
    const TLASProbeHit& p = probe[i];
    const TLASProbeHit& r = reference[i];
    if (p.hit != r.hit) {
      // Two misses agree whatever their other fields hold. Two hits need equal ids and distances
      // within one part in 10000 of the reference: at t = 20 a difference of up to about 0.002
      // passes. The tiny floor keeps the tolerance above zero when the reference distance is 0.
      ++mismatches;
    } else if (p.hit && (p.instanceId != r.instanceId || p.geometry != r.geometry || p.primitive != r.primitive ||
                         std::fabs(p.t - r.t) > 1e-4f * std::max(std::fabs(r.t), 1e-30f))) {
      ++mismatches;
    }
  }
  return mismatches;
}

}  // namespace zedx::testing
