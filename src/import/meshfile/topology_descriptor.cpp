/*
 * Finds the edges shared by a mesh's polygons and splits the vertices at which the surface is not
 * manifold, carrying values, triangles, corners and creases over to the new numbering. Each
 * polygon corner yields one edge use; the sorted uses give the boundary counts and the edge runs,
 * and these decide which vertices are split. The tables are built on demand and cached, so they
 * describe the topology as it was when first asked for, until a split clears them. Border corners
 * are to be added before the split, which renumbers the corner list along with the rest.
 */
#include "import/meshfile/topology_descriptor.h"

#include <algorithm>
#include <utility>

namespace ZUtils {

namespace {

// Plain table elements are not initialised by the table itself.
template <class T>
void resizeFilled(ZE::Table<T>& table, int n, T value) {
  table.setCount(n);
  std::fill(table.begin(), table.end(), value);
}

bool indicesInRange(const IndexArray& indices, int vertexCount) {
  for (int i = 0; i < indices.count(); ++i)
    if (indices[i] < 0 || indices[i] >= vertexCount) return false;
  return true;
}

}  // namespace

// The polygons are read from the mesh because the virtual accessors cannot reach a derived class
// during base construction. A split renumbers corners but leaves polygon sizes alone, so the total
// stays valid afterwards.
TopologyDescriptor::TopologyDescriptor(MeshInfoSubdiv* mesh) : mesh_(mesh) {
  const PolygonRecord* polygons = mesh->getPolygons();
  for (int p = 0; p < mesh->getNumPolygons(); ++p) cornerTotal_ += polygons[p].vertexCount;
}

// The range check calls the virtual vertexCount(), so this may run from a derived constructor's
// body but not from the base constructor.
void TopologyDescriptor::setCorners(const IndexArray& vertices, const FloatArray& values) {
  if (vertices.count() == values.count() && indicesInRange(vertices, vertexCount())) {
    cornerVertices_ = vertices;
    cornerValues_ = values;
  } else {
    replaceCorners({}, {});
  }
}

void TopologyDescriptor::setCreases(const IndexArray& vertices, const FloatArray& values) {
  if (vertices.count() == 2 * values.count() && indicesInRange(vertices, vertexCount())) {
    creaseVertices_ = vertices;
    creaseValues_ = values;
  } else {
    replaceCreases({}, {});
  }
}

// Takes the lists without checking them, so callers must pass matching counts and valid indices.
void TopologyDescriptor::replaceCorners(IndexArray vertices, FloatArray values) {
  cornerVertices_ = std::move(vertices);
  cornerValues_ = std::move(values);
}

void TopologyDescriptor::replaceCreases(IndexArray vertices, FloatArray values) {
  creaseVertices_ = std::move(vertices);
  creaseValues_ = std::move(values);
}

void TopologyDescriptor::cornersFromSharpness(const CheckedVector<float>& sharpness) {
  int n = 0;
  for (float s : sharpness) n += s > 1e-6f;
  IndexArray vertices;
  FloatArray values;
  allocateArray(vertices, n);
  allocateArray(values, n);
  int k = 0;
  for (size_t v = 0; v < sharpness.size(); ++v) {
    // This has to be the exact negation of the counting test above, so that the arrays are filled
    // to their end. A NaN sharpness fails both comparisons and makes no corner.
    if (!(sharpness[v] > 1e-6f)) continue;
    vertices[k] = static_cast<int32_t>(v);
    values[k++] = sharpness[v];
  }
  replaceCorners(std::move(vertices), std::move(values));
}

// Existing corners stay in front and nothing is merged, so a vertex that is already a corner is
// listed a second time with the held sharpness.
void TopologyDescriptor::appendHeldCorners(const CheckedVector<int32_t>& added) {
  if (added.empty()) return;
  const int old = cornerVertices_.count();
  const int n = old + static_cast<int>(added.size());
  IndexArray vertices;
  FloatArray values;
  allocateArray(vertices, n);
  allocateArray(values, n);
  std::copy(cornerVertices_.data(), cornerVertices_.data() + old, vertices.data());
  std::copy(cornerValues_.data(), cornerValues_.data() + old, values.data());
  for (size_t i = 0; i < added.size(); ++i) {
    vertices[old + static_cast<int>(i)] = added[i];
    values[old + static_cast<int>(i)] = kHeldSharpness;
  }
  replaceCorners(std::move(vertices), std::move(values));
}

// A counting sort on the smaller vertex, followed by a small sort within each group, brings all
// uses of one edge together. For the single quad (0, 1, 2, 3) the smaller vertices are 0, 1, 2, 0,
// so start becomes 0, 2, 3, 4, 4.
void TopologyDescriptor::buildEdgeUses() {
  if (edgeUsesBuilt_) return;
  const int n = cornerTotal_;
  const int vertices = vertexCount();
  const PolygonRecord* polygon = polygons();
  CheckedVector<EdgeUse> uses(n);
  CheckedVector<int32_t> start(size_t(vertices) + 1, 0);
  int k = 0;
  for (int p = 0; p < polygonCount(); ++p) {
    const int m = polygon[p].vertexCount;
    for (int j = 0; j < m; ++j) {
      int32_t a = polygon[p].vertices[j], b = polygon[p].vertices[(j + 1) % m];
      if (a > b) std::swap(a, b);
      uses[k++] = {a, b, p, j};
      // Counts are stored one slot ahead, so that the running sum turns start[v] into the first
      // position of group v and start[v + 1] into its end.
      ++start[a + 1];
    }
  }
  // Grouped by the smaller vertex in list order, then each group by the larger one.
  for (int v = 0; v < vertices; ++v) start[v + 1] += start[v];
  edgeUses_.setCount(n);
  CheckedVector<int32_t> next(start.begin(), start.end() - 1);
  for (const EdgeUse& use : uses) edgeUses_[next[use.minVertex]++] = use;
  for (int v = 0; v < vertices; ++v) {
    // Uses of the same edge compare equal, so their order among themselves is unspecified.
    std::sort(edgeUses_.begin() + start[v], edgeUses_.begin() + start[v + 1],
              [](const EdgeUse& a, const EdgeUse& b) { return a.maxVertex < b.maxVertex; });
  }
  edgeUsesBuilt_ = true;
}

void TopologyDescriptor::buildBoundaryCounts() {
  if (boundaryCountsBuilt_) return;
  buildEdgeUses();
  resizeFilled(boundaryCounts_, vertexCount(), 0);
  const int n = edgeUses_.count();
  for (int i = 0; i < n;) {
    int end = i + 1;
    while (end < n && edgeUses_[end].minVertex == edgeUses_[i].minVertex &&
           edgeUses_[end].maxVertex == edgeUses_[i].maxVertex)
      ++end;
    // An edge with a single use is a boundary edge and counts once at each end. Edges with two or
    // more uses add nothing, so an inner vertex of a closed surface has count 0.
    if (end - i == 1) {
      ++boundaryCounts_[edgeUses_[i].minVertex];
      ++boundaryCounts_[edgeUses_[i].maxVertex];
    }
    i = end;
  }
  boundaryCountsBuilt_ = true;
}

// Each run points into edgeUses_, so the runs are valid only as long as that table is neither
// resized nor cleared.
void TopologyDescriptor::buildEdgeRuns() {
  if (edgeRuns_.count() != 0) return;
  buildEdgeUses();
  const int n = edgeUses_.count();
  int runs = 0;
  for (int i = 0; i < n; ++i)
    runs += i == 0 || edgeUses_[i].minVertex != edgeUses_[i - 1].minVertex ||
            edgeUses_[i].maxVertex != edgeUses_[i - 1].maxVertex;
  edgeRuns_.setCount(runs);
  int r = -1;
  for (int i = 0; i < n; ++i) {
    // The test on r comes first because there is no previous use to compare with at i = 0.
    if (r < 0 || edgeUses_[i].minVertex != edgeUses_[i - 1].minVertex ||
        edgeUses_[i].maxVertex != edgeUses_[i - 1].maxVertex)
      edgeRuns_[++r] = {0, &edgeUses_[i]};
    ++edgeRuns_[r].useCount;
  }
}

void TopologyDescriptor::clearEdgeTables() {
  edgeUses_.clear();
  edgeRuns_.clear();
  boundaryCounts_.clear();
  edgeUsesBuilt_ = boundaryCountsBuilt_ = false;
}

void TopologyDescriptor::addBorderCorners() {
  buildBoundaryCounts();
  CheckedVector<int32_t> border;
  // Two boundary edges mark an ordinary border vertex. Vertices with more are left to
  // splitNonManifold, which holds their copies itself; after a split those copies would have two
  // boundary edges and be listed again.
  for (int v = 0; v < boundaryCounts_.count(); ++v)
    if (boundaryCounts_[v] == 2) border.push_back(v);
  appendHeldCorners(border);
}

void TopologyDescriptor::splitNonManifold() {
  buildBoundaryCounts();
  const int vertices = vertexCount();
  bool nonManifold = false;
  for (int v = 0; v < vertices && !nonManifold; ++v) nonManifold = boundaryCounts_[v] > 2;
  const int uses = edgeUses_.count();
  // The uses are sorted by edge, so equal entries two places apart mean that at least three
  // polygon corners use the edge.
  for (int i = 2; i < uses && !nonManifold; ++i)
    nonManifold = edgeUses_[i].minVertex == edgeUses_[i - 2].minVertex &&
                  edgeUses_[i].maxVertex == edgeUses_[i - 2].maxVertex;
  // A manifold topology leaves here with the mesh, the corners and the creases untouched and the
  // edge tables still built.
  if (!nonManifold) return;
  buildEdgeRuns();

  resizeFilled(splitFlags_, vertices, 0);
  for (const EdgeRun& run : edgeRuns_) {
    if (run.useCount <= 2) continue;
    splitFlags_[run.firstUse->minVertex] = 1;
    splitFlags_[run.firstUse->maxVertex] = 1;
  }
  for (int v = 0; v < vertices; ++v)
    if (boundaryCounts_[v] > 2) splitFlags_[v] = 1;

  // A split vertex turns each manifold edge at it into two boundary edges of the vertex
  // at the other end, which may make that vertex non-manifold in turn.
  const int runCount = edgeRuns_.count();
  // Lists the runs at each vertex in one flat array: those of v occupy runsAt from runStart[v] up
  // to runStart[v + 1]. Each run is entered at both of its ends.
  CheckedVector<int32_t> runStart(size_t(vertices) + 1, 0);
  for (const EdgeRun& run : edgeRuns_) {
    ++runStart[run.firstUse->minVertex + 1];
    ++runStart[run.firstUse->maxVertex + 1];
  }
  for (int v = 0; v < vertices; ++v) runStart[v + 1] += runStart[v];
  CheckedVector<int32_t> runsAt(runStart[vertices]);
  {
    CheckedVector<int32_t> next(runStart.begin(), runStart.end() - 1);
    for (int r = 0; r < runCount; ++r) {
      runsAt[next[edgeRuns_[r].firstUse->minVertex]++] = r;
      runsAt[next[edgeRuns_[r].firstUse->maxVertex]++] = r;
    }
  }
  CheckedVector<int32_t> boundary(boundaryCounts_.begin(), boundaryCounts_.end());
  CheckedVector<int32_t> queue;
  for (int v = 0; v < vertices; ++v)
    if (splitFlags_[v]) queue.push_back(v);
  // The queue grows while it is walked, hence the index. A vertex is flagged before it is pushed,
  // so it enters at most once and the loop ends.
  for (size_t head = 0; head < queue.size(); ++head) {
    const int32_t v = queue[head];
    for (int32_t i = runStart[v]; i < runStart[v + 1]; ++i) {
      const EdgeRun& run = edgeRuns_[runsAt[i]];
      // Boundary edges are already counted, and an edge with more than two uses has both ends
      // flagged from the start.
      if (run.useCount != 2) continue;
      const int32_t w = run.firstUse->minVertex == v ? run.firstUse->maxVertex : run.firstUse->minVertex;
      if (splitFlags_[w]) continue;
      // A border vertex with count 2 reaches 4 after one split neighbour and is split too. An
      // inner vertex starts at 0 and withstands one such neighbour, but not a second.
      boundary[w] += 2;
      if (boundary[w] > 2) {
        splitFlags_[w] = 1;
        queue.push_back(w);
      }
    }
  }

  PolygonRecord* polygon = polygons();
  const int polygonTotal = polygonCount();
  resizeFilled(useCounts_, vertices, 0);
  for (int p = 0; p < polygonTotal; ++p)
    for (int j = 0; j < polygon[p].vertexCount; ++j) ++useCounts_[polygon[p].vertices[j]];
  // Running sum of copies per old vertex: a split vertex gets one per polygon corner, any other
  // exactly one. If only vertex 2 of 7 is split and two corners use it, the sum is 0, 1, 2, 4, 5,
  // 6, 7, 8, so old vertex 3 becomes 4 and there are 8 new vertices.
  resizeFilled(firstNewIndex_, vertices + 1, 0);
  for (int v = 0; v < vertices; ++v)
    firstNewIndex_[v + 1] = firstNewIndex_[v] + (splitFlags_[v] ? std::max(useCounts_[v], 1) : 1);
  const int newCount = firstNewIndex_[vertices];

  const Vector3f* values = vertexValues();
  const int32_t* oldTriangles = triangles();
  const bool withVelocities = velocityCount() == vertices && velocities();
  allocateArray(splitValues_, newCount);
  allocateArray(splitTriangles_, 3 * triangleCount());
  if (withVelocities) allocateArray(splitVelocities_, newCount);
  // Next copy to hand out for each old vertex. It advances only for split vertices, so corners at
  // an unsplit vertex keep sharing one index.
  CheckedVector<int32_t> counter(firstNewIndex_.begin(), firstNewIndex_.end() - 1);
  for (int v = 0; v < vertices; ++v) {
    // Unused vertices keep their values too; the refinement leaves them out.
    splitValues_[firstNewIndex_[v]] = values[v];
    if (withVelocities) splitVelocities_[firstNewIndex_[v]] = velocities()[v];
  }
  // A triangle corner takes the copy of the polygon's own corner at that vertex; a vertex
  // of the triangles that is none of the polygon's corners keeps its first copy.
  CheckedVector<int32_t> copyInPolygon(vertices, -1);
  CheckedVector<int32_t> oldCorners;
  for (int p = 0; p < polygonTotal; ++p) {
    PolygonRecord& record = polygon[p];
    // The record is overwritten in place below, while the old indices are still needed to look up
    // values and to reset copyInPolygon.
    oldCorners.assign(record.vertices, record.vertices + record.vertexCount);
    for (int j = 0; j < record.vertexCount; ++j) {
      const int32_t w = oldCorners[j];
      const int32_t index = counter[w];
      if (splitFlags_[w]) ++counter[w];
      splitValues_[index] = values[w];
      if (withVelocities) splitVelocities_[index] = velocities()[w];
      if (copyInPolygon[w] < 0) copyInPolygon[w] = index;
      record.vertices[j] = index;
    }
    // A polygon of n corners is covered by n - 2 triangles.
    for (int k = 0; k < record.vertexCount - 2; ++k) {
      const int64_t t = record.triangles[k];
      for (int c = 0; c < 3; ++c) {
        const int32_t w = oldTriangles[3 * t + c];
        splitTriangles_[3 * t + c] = copyInPolygon[w] >= 0 ? copyInPolygon[w] : firstNewIndex_[w];
      }
    }
    // Resetting only the entries this polygon touched avoids clearing the whole table for each
    // polygon.
    for (int32_t w : oldCorners) copyInPolygon[w] = -1;
  }

  int heldCopies = 0;
  for (int v = 0; v < vertices; ++v)
    if (splitFlags_[v]) heldCopies += firstNewIndex_[v + 1] - firstNewIndex_[v];
  {
    const int old = cornerVertices_.count();
    IndexArray cornerVertices;
    FloatArray cornerValues;
    allocateArray(cornerVertices, old + heldCopies);
    allocateArray(cornerValues, old + heldCopies);
    for (int i = 0; i < old; ++i) {
      // A given corner moves to the first copy with its own sharpness. If its vertex was split,
      // that copy is listed again below as held.
      cornerVertices[i] = firstNewIndex_[cornerVertices_[i]];
      cornerValues[i] = cornerValues_[i];
    }
    int k = old;
    for (int v = 0; v < vertices; ++v) {
      if (!splitFlags_[v]) continue;
      for (int32_t c = firstNewIndex_[v]; c < firstNewIndex_[v + 1]; ++c) {
        cornerVertices[k] = c;
        cornerValues[k++] = kHeldSharpness;
      }
    }
    replaceCorners(std::move(cornerVertices), std::move(cornerValues));
  }
  {
    auto copies = [&](int32_t v) { return splitFlags_[v] ? firstNewIndex_[v + 1] - firstNewIndex_[v] : 1; };
    const int creases = creaseValues_.count();
    int n = 0;
    for (int e = 0; e < creases; ++e) {
      const int32_t a = creaseVertices_[2 * e], b = creaseVertices_[2 * e + 1];
      // A crease with one split end is repeated for each copy of that end. With both ends split it
      // is dropped; all copies of both ends are already held as corners.
      if (!(splitFlags_[a] && splitFlags_[b])) n += splitFlags_[a] ? copies(a) : copies(b);
    }
    IndexArray creaseVertices;
    FloatArray creaseValues;
    allocateArray(creaseVertices, 2 * n);
    allocateArray(creaseValues, n);
    int k = 0;
    for (int e = 0; e < creases; ++e) {
      int32_t a = creaseVertices_[2 * e], b = creaseVertices_[2 * e + 1];
      if (splitFlags_[a] && splitFlags_[b]) continue;
      if (splitFlags_[a]) std::swap(a, b);  // b is the split end, if any
      for (int32_t c = firstNewIndex_[b]; c < firstNewIndex_[b] + copies(b); ++c) {
        creaseVertices[2 * k] = firstNewIndex_[a];
        creaseVertices[2 * k + 1] = c;
        creaseValues[k++] = creaseValues_[e];
      }
    }
    replaceCreases(std::move(creaseVertices), std::move(creaseValues));
  }
  // Comes after the lists are rebuilt and before the tables are cleared: from here on the mesh has
  // the new numbering, and the cached edges still name old vertices.
  writeBackTopology();
  clearEdgeTables();
}

GeometryDescriptor::GeometryDescriptor(MeshInfoSubdiv* mesh) : TopologyDescriptor(mesh) {
  setCorners(mesh->getCornerVertices(), mesh->getCornerValues());
  setCreases(mesh->getCreaseVertexPairs(), mesh->getCreaseValues());
  velocities_ = mesh->getVelocities();
}

void GeometryDescriptor::writeBackTopology() {
  mesh()->setVertices(splitValues_);
  if (splitVelocities_.count()) {
    mesh()->setVelocities(splitVelocities_);
    // Keeps velocityCount() equal to the new vertex count, which a later split requires before it
    // carries velocities along.
    velocities_ = splitVelocities_;
  }
  mesh()->setFaces(splitTriangles_);
  // The stored normals belong to the topology before the split.
  mesh()->releaseNormals();
}

}  // namespace ZUtils
