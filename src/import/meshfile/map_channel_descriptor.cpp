/*
 * Gives one map channel the mesh's polygons over its own vertices, then carries the geometry's
 * corners and creases over to them and holds the seams. buildChannelPolygons has to run before the
 * crease transfer and the internal border mode, since both look up channel vertices through its
 * records. They do so by polygon and corner number, which name the same place in the mesh and in
 * the channel.
 */
#include "import/meshfile/map_channel_descriptor.h"

#include <algorithm>
#include <utility>

namespace ZUtils {

namespace {

// Polygon and corner number take no part, so all uses of one edge compare equal and equal_range
// returns them together.
bool byEdge(const EdgeUse& a, const EdgeUse& b) {
  return a.minVertex != b.minVertex ? a.minVertex < b.minVertex : a.maxVertex < b.maxVertex;
}

}  // namespace

MapChannelDescriptor::MapChannelDescriptor(MeshInfoSubdiv* mesh, MapChannelBase* channel, int channelIndex)
    : TopologyDescriptor(mesh), channel_(channel), channelIndex_(channelIndex) {}

void MapChannelDescriptor::writeBackTopology() {
  channel_->setVertices(splitValues_);
  channel_->setFaces(splitTriangles_);
}

void MapChannelDescriptor::buildChannelPolygons() {
  const int count = mesh()->getNumPolygons();
  const PolygonRecord* meshPolygons = mesh()->getPolygons();
  const int32_t* meshTriangles = mesh()->getFaces();
  const int32_t* channelTriangles = channel_->getFaces();
  polygons_.setCount(count, true);
  vertexStorage_.setCount(cornerTotal(), true);
  // Channel vertex at each mesh vertex of the polygon at hand; within one polygon the
  // last triangle wins.
  CheckedVector<int32_t> map(mesh()->getNumVertices(), 0);
  // Offset of the current polygon's corners in the shared storage, which is sized before a record
  // points into it. Two quads start at 0 and 4.
  int32_t used = 0;
  for (int p = 0; p < count; ++p) {
    const PolygonRecord& source = meshPolygons[p];
    PolygonRecord& record = polygons_[p];
    record.vertexCount = source.vertexCount;
    record.triangles = source.triangles;
    record.vertices = vertexStorage_.items() + used;
    used += source.vertexCount;
    // A polygon of n corners has n - 2 triangles. The map is not cleared between polygons, so
    // these triangles have to cover each corner before it is read below.
    for (int k = 0; k < source.vertexCount - 2; ++k) {
      const int64_t t = source.triangles[k];
      for (int c = 0; c < 3; ++c) map[meshTriangles[3 * t + c]] = channelTriangles[3 * t + c];
    }
    for (int k = 0; k < source.vertexCount; ++k) record.vertices[k] = map[source.vertices[k]];
  }
}

void MapChannelDescriptor::holdAllChannelVertices() {
  const int n = vertexCount();
  IndexArray vertices;
  FloatArray values;
  allocateArray(vertices, n);
  allocateArray(values, n);
  for (int v = 0; v < n; ++v) {
    vertices[v] = v;
    values[v] = kHeldSharpness;
  }
  replaceCorners(std::move(vertices), std::move(values));
}

void MapChannelDescriptor::transferCorners(const GeometryDescriptor& geometry) {
  const IndexArray& geometryCorners = geometry.cornerVertices();
  if (geometry.cornerValues().count() == 0) return;
  const int n = vertexCount();
  CheckedVector<float> sharpness(n, 0.0f);
  for (int i = 0; i < cornerVertices_.count(); ++i) sharpness[cornerVertices_[i]] = cornerValues_[i];
  CheckedVector<float> meshSharpness(mesh()->getNumVertices(), 0.0f);
  for (int i = 0; i < geometryCorners.count(); ++i)
    meshSharpness[geometryCorners[i]] = geometry.cornerValues()[i];
  const int32_t* meshTriangles = mesh()->getFaces();
  const int32_t* channelTriangles = triangles();
  for (int64_t i = 0; i < 3 * int64_t(triangleCount()); ++i) {
    float& s = sharpness[channelTriangles[i]];
    // Entry i of both triangle lists is the same corner, so a channel vertex ends with the largest
    // of its own sharpness and those of the mesh vertices it meets. A mesh corner on a seam thus
    // reaches the channel vertices on both sides.
    s = std::max(s, meshSharpness[meshTriangles[i]]);
  }
  cornersFromSharpness(sharpness);
}

void MapChannelDescriptor::transferCreases(const GeometryDescriptor& geometry) {
  const IndexArray& pairs = geometry.creaseVertices();
  const FloatArray& values = geometry.creaseValues();
  if (values.count() == 0 || pairs.count() != 2 * values.count()) return;
  // The mesh's polygon edges ordered by (smaller, larger) vertex: the geometry's own edge
  // uses when it has built them.
  CheckedVector<EdgeUse> local;
  const EdgeUse* begin = geometry.edgeUses().items();
  const EdgeUse* end = begin + geometry.edgeUses().count();
  // One use per polygon corner means the geometry's list is complete. Otherwise a local one is
  // built and sorted, as equal_range needs the order.
  if (geometry.edgeUses().count() != geometry.cornerTotal()) {
    const PolygonRecord* meshPolygons = mesh()->getPolygons();
    for (int p = 0; p < mesh()->getNumPolygons(); ++p) {
      const int m = meshPolygons[p].vertexCount;
      for (int j = 0; j < m; ++j) {
        int32_t a = meshPolygons[p].vertices[j], b = meshPolygons[p].vertices[(j + 1) % m];
        local.push_back({std::min(a, b), std::max(a, b), p, j});
      }
    }
    std::sort(local.begin(), local.end(), byEdge);
    begin = local.data();
    end = begin + local.size();
  }
  CheckedVector<int32_t> edges;
  CheckedVector<float> sharpness;
  for (int e = 0; e < values.count(); ++e) {
    const EdgeUse key{std::min(pairs[2 * e], pairs[2 * e + 1]), std::max(pairs[2 * e], pairs[2 * e + 1]), 0,
                      0};
    // A crease that is no polygon edge finds an empty range and is dropped. An edge between two
    // polygons yields one crease for each, in that polygon's own direction.
    auto [first, last] = std::equal_range(begin, end, key, byEdge);
    for (const EdgeUse* use = first; use != last; ++use) {
      const PolygonRecord& polygon = polygons_[use->polygon];
      edges.push_back(polygon.vertices[use->corner]);
      edges.push_back(polygon.vertices[(use->corner + 1) % polygon.vertexCount]);
      sharpness.push_back(values[e]);
    }
  }
  IndexArray creaseVertices;
  FloatArray creaseValues;
  allocateArray(creaseVertices, static_cast<int>(edges.size()));
  allocateArray(creaseValues, static_cast<int>(sharpness.size()));
  std::copy(edges.begin(), edges.end(), creaseVertices.data());
  std::copy(sharpness.begin(), sharpness.end(), creaseValues.data());
  replaceCreases(std::move(creaseVertices), std::move(creaseValues));
}

void MapChannelDescriptor::applyMapBorderMode(const GeometryDescriptor& geometry, int mode) {
  CheckedVector<int32_t> held;
  if (mode == kMapBordersInternal) {
    // A geometry edge between two polygons is a seam where the channel's vertices on its
    // two sides differ.
    CheckedVector<uint8_t> marked(vertexCount(), 0);
    for (const EdgeRun& run : geometry.edgeRuns()) {
      if (run.useCount != 2) continue;
      const EdgeUse& a = run.firstUse[0];
      const EdgeUse& b = run.firstUse[1];
      const PolygonRecord& pa = polygons_[a.polygon];
      const PolygonRecord& pb = polygons_[b.polygon];
      const int32_t ends[4] = {pa.vertices[a.corner], pa.vertices[(a.corner + 1) % pa.vertexCount],
                               pb.vertices[b.corner], pb.vertices[(b.corner + 1) % pb.vertexCount]};
      // Neighbours run their common edge in opposite directions, so the first end of one belongs
      // with the second end of the other. With ends 5, 0, 4, 9 the pairs 5 and 9, and 0 and 4,
      // differ, so all four vertices are held.
      if (ends[0] != ends[3] || ends[1] != ends[2])
        for (int32_t v : ends) marked[v] = 1;
    }
    for (int v = 0; v < vertexCount(); ++v)
      if (marked[v]) held.push_back(v);
  } else if (mode == kMapBordersAll) {
    // This mode works on the channel's own edges. Where the vertices differ across a seam, each
    // side is an edge used once, just like the outer rim. A vertex on two such edges is listed
    // twice.
    buildEdgeRuns();
    for (const EdgeRun& run : edgeRuns()) {
      if (run.useCount != 1) continue;
      held.push_back(run.firstUse->minVertex);
      held.push_back(run.firstUse->maxVertex);
    }
  }
  // Modes other than these two arrive here with an empty list.
  appendHeldCorners(held);
}

}  // namespace ZUtils
