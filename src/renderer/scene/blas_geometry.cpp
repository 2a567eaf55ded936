/*
 * Turns the interleaved arrays of one geometry into per-device upload chunks and fills the
 * constant record that goes with them. The vertices are stored untransformed: the transform is
 * kept beside them and shows up in the bounding box, and hasIdentityTransform tells the build
 * whether it matters. The record is uploaded last because its fields have to be complete when its
 * chunk is created.
 */
#include "renderer/scene/blas_geometry.h"

#include <cstring>

#include "foundation/string_append.h"

namespace zedx {
namespace {

ZUtils::RefString chunkName(const ZUtils::RefString& geometry, const char* suffix) {
  ZUtils::RefString name;
  ZUtils::appendSharedString(name, geometry);
  name.append(suffix);
  return name;
}

}  // namespace

bool BLASGeometry::hasIdentityTransform() const {
  static const ZUtils::Transform identity;
  // Exact comparison of every float: a NaN counts as different.
  const float* a = &transform.m.v[0].x;
  const float* b = &identity.m.v[0].x;
  // Matrix and offset are read as one run of twelve floats; the size assertion in upload guards
  // against padding between them.
  for (int i = 0; i < 12; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

bool BLASGeometry::upload(const ZE::Table<Device*>& devices, int32_t meshId, int32_t geometryIndex,
                          const GeomMeshData& mesh, const InterleavedMesh& arrays,
                          const ZUtils::Transform* tm) {
  static_assert(sizeof(ZUtils::Transform) == 12 * sizeof(float));
  name = mesh.name;
  vertexCount = arrays.vertexCount;
  triangleCount = arrays.triangleCount;
  transform = tm ? *tm : ZUtils::Transform();
  constData = {};
  constData.numFloatsPerVertex = arrays.numFloatsPerVertex;
  constData.hasNormals = arrays.hasNormals;
  constData.hasUVs = arrays.hasUVs;
  constData.numUVDims = arrays.numUVDims;
  vertexStride = 4 * arrays.numFloatsPerVertex;

  // A failed chunk does not stop the later ones; the result is gathered in complete and the caller
  // discards the geometry.
  bool complete = chunks[kVertices].create(devices, arrays.vertices.items(), arrays.vertices.count(), 4,
                                           chunkName(name, " - Interleaved Vertices"), false);
  complete &= chunks[kTriangles].create(devices, arrays.triangles.items(), arrays.triangles.count(), 4,
                                        chunkName(name, " - Interleaved Tris"), false);
  // An id of -1 marks faces that differ, such as 5 and 7. When they share one id the constant
  // record carries it and no array is needed.
  if (arrays.faceMtlID == -1 && arrays.faceIds.count() > 0)
    complete &= chunks[kFaceIds].create(devices, arrays.faceIds.items(), arrays.faceIds.count(), 4,
                                        chunkName(name, "- Face Mtl IDs"), false);
  else
    chunks[kFaceIds].makeEmpty(4);

  BoundingBox box;
  if (tm) {
    const GeomVertexChannel* positions = mesh.findVertexChannel(kChannelPositions);
    // The loop runs over the whole channel, so a position that no face uses still widens the box.
    for (int64_t i = 0; i < positions->elementCount; ++i) {
      const float* p = positions->data + 3 * i;
      box.add(transformPoint(*tm, {p[0], p[1], p[2]}));
    }
  } else {
    box = mesh.computeBounds();
  }
  constData.bboxMin = {box.min.x, box.min.y, box.min.z, 1.0f};
  constData.bboxMax = {box.max.x, box.max.y, box.max.z, 1.0f};
  constData.blasGeomID = geometryIndex;
  constData.blasID = meshId;
  constData.faceMtlID = arrays.faceMtlID;
  complete &= chunks[kConstData].create(devices, &constData, 1, int32_t(sizeof constData),
                                        chunkName(name, " - Const"), true);
  return complete;
}

}  // namespace zedx
