/*
 * Keeps mesh arrays in vectors and builds a view of raw pointers into them, which is valid only
 * until a vector changes or the owner goes away.
 */
#include "renderer/scene/testing/owned_mesh.h"

namespace zedx::testing {

OwnedMesh& OwnedMesh::operator=(const OwnedMesh& other) {
  channels = other.channels;
  faceIds = other.faceIds;
  withFaceIds = other.withFaceIds;
  faceCount = other.faceCount;
  mesh.clear();  // points into the other's vectors until published again
  return *this;
}

const GeomMeshData& OwnedMesh::publish(const char* name) {
  mesh.clear();
  mesh.name = ZUtils::RefString(name);
  mesh.faceCount = faceCount;
  // With elementCount -1, 24 floats give 8 elements; a count set by hand passes unchecked. Empty
  // or withheld arrays become null.
  for (const OwnedChannel& c : channels)
    mesh.vertexChannels.append({c.kind, c.elementCount >= 0 ? c.elementCount : int32_t(c.data.size() / 3),
                                c.withData && !c.data.empty() ? c.data.data() : nullptr,
                                c.withIndices && !c.indices.empty() ? c.indices.data() : nullptr});
  if (withFaceIds)
    mesh.faceChannels.append({kFaceChannelMaterialIds, faceIds.empty() ? nullptr : faceIds.data()});
  return mesh;
}

}  // namespace zedx::testing
