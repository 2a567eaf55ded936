/*
 * Grows and merges axis-aligned boxes, and looks up a mesh record's channels by a linear scan,
 * which is why the first channel of a kind wins. The bounds come straight from the position
 * elements, so they need no face indices, and a mesh without position data yields the empty box.
 */
#include "renderer/scene/geom_mesh_data.h"

#include <algorithm>

namespace zedx {

void BoundingBox::add(const ZUtils::Vector& p) {
  min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
  max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

void BoundingBox::merge(const BoundingBox& other) {
  min = {std::min(min.x, other.min.x), std::min(min.y, other.min.y), std::min(min.z, other.min.z)};
  max = {std::max(max.x, other.max.x), std::max(max.y, other.max.y), std::max(max.z, other.max.z)};
}

const GeomVertexChannel* GeomMeshData::findVertexChannel(int32_t kind) const {
  for (const GeomVertexChannel& channel : vertexChannels)
    if (channel.kind == kind) return &channel;
  return nullptr;
}

const GeomFaceChannel* GeomMeshData::findFaceChannel(int32_t kind) const {
  for (const GeomFaceChannel& channel : faceChannels)
    if (channel.kind == kind) return &channel;
  return nullptr;
}

BoundingBox GeomMeshData::computeBounds() const {
  BoundingBox box;
  const GeomVertexChannel* positions = findVertexChannel(kChannelPositions);
  if (!positions || !positions->data) return box;
  for (int32_t i = 0; i < positions->elementCount; ++i) {
    // Widened to 64 bits because 3 * i no longer fits an int32_t once i passes 715,827,882.
    const float* p = positions->data + 3 * int64_t(i);
    box.add({p[0], p[1], p[2]});
  }
  return box;
}

void GeomMeshData::clear() {
  vertexChannels.clear();
  faceChannels.clear();
  name.release();
  faceCount = 0;
}

}  // namespace zedx
