/*
 * Builds a two-level Embree scene: one sphere mesh, and over it an instance for each object of the
 * bench scene. Only the objects' centres are used, so every instance is the same sphere of radius
 * 1. The mesh scene is committed before the scene that instances it, as Embree requires, and the
 * caller receives the committed top-level scene.
 */
#include "renderer/scene/testing/embree_bench_scene.h"

#include <algorithm>
#include <cstdint>

#include "renderer/scene/primitive_meshes.h"
#include "renderer/scene/testing/builtin_importer.h"

namespace zedx::testing {

RTCScene makeEmbreeBenchScene(RTCDevice device) {
  constexpr int kSphereSegments = 256;  // the built-in scene's bench sphere
  PrimitiveMeshData sphere;
  makeSphereMesh(sphere, 1.0f, kSphereSegments);
  const GeomVertexChannel* positions = sphere.mesh.findVertexChannel(kChannelPositions);
  RTCScene mesh = rtcNewScene(device);
  rtcSetSceneBuildQuality(mesh, RTC_BUILD_QUALITY_HIGH);
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  // Embree may read one float past the last vertex.
  auto* v =
      static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                  3 * sizeof(float), size_t(positions->elementCount) + 1));
  std::copy(positions->data, positions->data + 3 * positions->elementCount, v);
  auto* t = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(
      g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), size_t(sphere.mesh.faceCount)));
  // Triangles use the position channel's own indices, which match the vertices copied above.
  for (int i = 0; i < 3 * sphere.mesh.faceCount; ++i) t[i] = uint32_t(positions->faceIndices[i]);
  rtcCommitGeometry(g);
  rtcAttachGeometry(mesh, g);
  // Attaching took a reference of its own, so this one can be dropped; the instances below do the
  // same.
  rtcReleaseGeometry(g);
  rtcCommitScene(mesh);
  RTCScene scene = rtcNewScene(device);
  for (const BuiltinObject& o : builtinObjects("bench")) {
    RTCGeometry inst = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(inst, mesh);
    // Column-major: three identity columns, then the translation, so the sphere is moved but
    // neither turned nor scaled.
    const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, o.center.x, o.center.y, o.center.z};
    rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, m);
    rtcCommitGeometry(inst);
    rtcAttachGeometry(scene, inst);
    rtcReleaseGeometry(inst);
  }
  rtcCommitScene(scene);
  return scene;
}

}  // namespace zedx::testing
