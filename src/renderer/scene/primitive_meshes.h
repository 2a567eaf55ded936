#pragma once
// Triangle meshes made in code (gizmo handles, the unit shapes of area lights), each
// handed to a mesh as one geometry. Shapes are built around the origin with Z as the
// axis of revolution. The make* functions give the mesh data the create* builders hand
// over, with the arrays it points into.

#include <cstdint>

#include "foundation/table.h"
#include "renderer/scene/blas_wrapper.h"
#include "renderer/scene/geom_mesh_data.h"
#include "zeth/math_types.h"

namespace zedx {

// Mesh data with its own arrays: one element array and one face-index array per channel
// (positions, normals, texture coordinates, in that order of kind).
struct PrimitiveMeshData {
  GeomMeshData mesh;
  ZE::Table<float, 0> elements[3];
  ZE::Table<int32_t, 0> faceIndices[3];

  PrimitiveMeshData() = default;
  PrimitiveMeshData(const PrimitiveMeshData&) = delete;
  PrimitiveMeshData& operator=(const PrimitiveMeshData&) = delete;

  // Points the mesh's channels at the arrays that hold elements.
  void publish(const char* name, int32_t faceCount);
};

// Sphere segment counts are clamped to this range. At 256 a unit sphere's 130,560 faces
// lie within 1e-4 of the true surface; each doubling quadruples the faces (a sphere of
// n segments has 2n(n - 1)), and 4096 would take gigabytes to build.
inline constexpr int32_t kMinSphereSegments = 3;
inline constexpr int32_t kMaxSphereSegments = 256;
// The segment count a sphere is built with (scene files give it); logs a clamp from above.
int32_t clampSphereSegments(int32_t n);
// The faces of a sphere of n segments (n already clamped).
inline int64_t sphereFaceCount(int32_t n) {
  return 2 * int64_t(n) * (n - 1);
}

void makeTorusMesh(PrimitiveMeshData& out, int32_t segments, float ringRadius, float thickness);
void makeCylinderMesh(PrimitiveMeshData& out, float radius, float height, bool topCap, bool bottomCap);
void makeConeMesh(PrimitiveMeshData& out, float radius, float height);
void makeCircleMesh(PrimitiveMeshData& out, float radius);
void makeCubeMesh(PrimitiveMeshData& out, float edge);
void makeRectangleMesh(PrimitiveMeshData& out, float width, float height, int32_t withUVs, int32_t reversed);
void makeSphereMesh(PrimitiveMeshData& out, float radius, int32_t segments);

void createTorusMesh(BLASWrapper& target, int32_t segments, float ringRadius, float thickness);
void createCylinderMesh(BLASWrapper& target, float radius, float height, bool topCap, bool bottomCap,
                        const ZUtils::Transform* transform = nullptr);
void createConeMesh(BLASWrapper& target, float radius, float height,
                    const ZUtils::Transform* transform = nullptr);
void createCircleMesh(BLASWrapper& target, float radius);
void createCubeMesh(BLASWrapper& target, float edge, const ZUtils::Transform* transform = nullptr);
void createRectangleMesh(BLASWrapper& target, float width, float height, int32_t withUVs, int32_t reversed,
                         const ZUtils::Transform* transform = nullptr);
void createSphereMesh(BLASWrapper& target, float radius, int32_t segments);

}  // namespace zedx
