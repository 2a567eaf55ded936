/*
 * Refines a polygon mesh uniformly with OpenSubdiv and reads back its values, triangles and
 * material ids. buildRefiner has to succeed first: it numbers the used vertices without gaps,
 * refines, and leaves the levels in refiner_ and the way back to the caller's vertices in
 * usedVertices_. The other methods read the last level and give nothing without a refinement.
 * buildTriangles and buildMaterialIds walk its faces in the same order, so id i belongs to
 * triangle i.
 */
#include "import/meshfile/subdiv_work.h"

#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyRefinerFactory.h>

#include <algorithm>

#include "import/meshfile/opensubdiv_messages.h"

namespace ZUtils {

namespace {

namespace Far = OpenSubdiv::Far;
namespace Sdc = OpenSubdiv::Sdc;

// Kept in double, like the counts, because they grow about fourfold per level and would overflow
// an int.
constexpr double kChannelLimit = 2147483648.0;  // bytes of one channel
constexpr double kVectorBytes = 12;

// The refiner's view of a value array: one vertex, cleared and summed with weights.
struct PointRef {
  // Not owned. Copies of a PointRef write to the same vertex, which lets PointSpan hand them out
  // by value.
  Vector3f* p;
  void Clear() { *p = Vector3f{}; }
  void AddWithWeight(const PointRef& source, float weight) {
    p->x += weight * source.p->x;
    p->y += weight * source.p->y;
    p->z += weight * source.p->z;
  }
};

struct PointSpan {
  Vector3f* data;
  PointRef operator[](int i) const { return {data + i}; }
};

// Any type other than Loop and bilinear is treated as Catmull-Clark.
Sdc::SchemeType schemeOf(int type) {
  switch (type) {
    case kSubdivLoop:
      return Sdc::SCHEME_LOOP;
    case kSubdivBilinear:
      return Sdc::SCHEME_BILINEAR;
    default:
      return Sdc::SCHEME_CATMARK;
  }
}

}  // namespace

// Predicts the next level's size without building it. A cube with 8 vertices, 12 edges, 6 faces
// and 24 face vertices becomes 26, 48, 24 and 96. The Loop branch assumes that every face is a
// triangle.
LevelCounts LevelCounts::refined(int type) const {
  LevelCounts next;
  if (type == kSubdivLoop) {
    next.vertices = vertices + edges;
    next.edges = 2 * edges + 3 * faces;
    next.faces = 4 * faces;
    next.faceVertices = 3 * next.faces;
  } else {
    // Every face splits into quads, one per corner, around a new face point.
    next.vertices = vertices + edges + faces;
    next.edges = 2 * edges + faceVertices;
    next.faces = faceVertices;
    next.faceVertices = 4 * next.faces;
  }
  return next;
}

// `spare` is the room for vertices appended after the refined ones. At 12 bytes each, 178956970
// elements still fit and one more does not.
bool fitsInChannels(const LevelCounts& counts, int spare) {
  return kVectorBytes * (counts.vertices + spare) < kChannelLimit &&
         kVectorBytes * counts.triangles() < kChannelLimit;
}

// UniformOptions has no default constructor; level 0 stands in until buildRefiner sets the real
// one.
SubdivWork::SubdivWork() : options_(0) {}

SubdivWork::~SubdivWork() = default;

// Answers false for an empty mesh, a topology the factory refuses or a level too large for the
// channels. refiner_ is empty in each case, so no earlier refinement survives a failure.
bool SubdivWork::buildRefiner(const TopologyDescriptor& topology, int type, int level,
                              ProgressCallback* sink) {
  refiner_.reset();
  const int polygons = topology.polygonCount();
  const int vertices = topology.vertexCount();
  const PolygonRecord* polygon = topology.polygons();
  if (polygons <= 0 || vertices <= 0) return false;

  // Faces over the used vertices only, numbered in index order.
  CheckedVector<int32_t> newIndex(vertices, -1);
  faceSizes_.resize(polygons);
  faceVertices_.resize(topology.cornerTotal());
  size_t k = 0;
  // Marks each vertex a polygon uses with 0; the others stay at -1. Polygon vertices index
  // newIndex directly, so they must lie below the vertex count.
  for (int p = 0; p < polygons; ++p) {
    faceSizes_[p] = polygon[p].vertexCount;
    for (int j = 0; j < polygon[p].vertexCount; ++j) {
      faceVertices_[k++] = polygon[p].vertices[j];
      newIndex[polygon[p].vertices[j]] = 0;
    }
  }
  int used = 0;
  // Each mark is tested before its number replaces it, so the vertex that becomes 0 is not counted
  // twice. If only 0, 2 and 4 of five vertices are used, they become 0, 1 and 2, and usedVertices_
  // holds 0, 2, 4.
  for (int v = 0; v < vertices; ++v)
    if (newIndex[v] == 0) newIndex[v] = used++;
  // Left empty when every vertex is used; refineValues then reads the caller's values in place.
  usedVertices_.clear();
  if (used != vertices) {
    usedVertices_.resize(used);
    for (int v = 0; v < vertices; ++v)
      if (newIndex[v] >= 0) usedVertices_[newIndex[v]] = v;
    for (int32_t& v : faceVertices_) v = newIndex[v];
  }

  // Creases and corners on used vertices, renumbered like the faces.
  creaseVertices_.clear();
  creaseWeights_.clear();
  const IndexArray& creases = topology.creaseVertices();
  // Stops at the shorter of the two arrays, so a weight without a full vertex pair is ignored.
  for (int e = 0; e < topology.creaseValues().count() && 2 * e + 1 < creases.count(); ++e) {
    const int32_t a = creases[2 * e], b = creases[2 * e + 1];
    // The range tests come first because they guard the lookups in newIndex. A crease that touches
    // an unused vertex has no face to act on and is dropped.
    if (a < 0 || b < 0 || a >= vertices || b >= vertices || newIndex[a] < 0 || newIndex[b] < 0) continue;
    creaseVertices_.push_back(newIndex[a]);
    creaseVertices_.push_back(newIndex[b]);
    creaseWeights_.push_back(topology.creaseValues()[e]);
  }
  cornerVertices_.clear();
  cornerWeights_.clear();
  const IndexArray& corners = topology.cornerVertices();
  for (int i = 0; i < corners.count() && i < topology.cornerValues().count(); ++i) {
    const int32_t v = corners[i];
    if (v < 0 || v >= vertices || newIndex[v] < 0) continue;
    cornerVertices_.push_back(newIndex[v]);
    cornerWeights_.push_back(topology.cornerValues()[i]);
  }

  descriptor_ = Far::TopologyDescriptor();
  descriptor_.numVertices = used;
  descriptor_.numFaces = polygons;
  // The descriptor only borrows these arrays, so they must be complete by now and stay unchanged
  // until Create has read them.
  descriptor_.numVertsPerFace = faceSizes_.data();
  descriptor_.vertIndicesPerFace = faceVertices_.data();
  descriptor_.numCreases = static_cast<int>(creaseWeights_.size());
  descriptor_.creaseVertexIndexPairs = creaseVertices_.data();
  descriptor_.creaseWeights = creaseWeights_.data();
  descriptor_.numCorners = static_cast<int>(cornerWeights_.size());
  descriptor_.cornerVertexIndices = cornerVertices_.data();
  descriptor_.cornerWeights = cornerWeights_.data();

  Sdc::Options options;
  // Boundary edges stay sharp, but boundary corners are rounded along the boundary curve rather
  // than pinned.
  options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
  options.SetFVarLinearInterpolation(Sdc::Options::FVAR_LINEAR_ALL);
  options.SetCreasingMethod(Sdc::Options::CREASE_UNIFORM);
  options.SetTriangleSubdivision(Sdc::Options::TRI_SUB_CATMARK);
  using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
  refiner_.reset(Factory::Create(descriptor_, Factory::Options(schemeOf(type), options)));
  if (!refiner_) return false;

  // Counted before refining: the level asked for may not fit in channels at all.
  const Far::TopologyLevel& base = refiner_->GetLevel(0);
  LevelCounts counts{double(base.GetNumVertices()), double(base.GetNumEdges()), double(base.GetNumFaces()),
                     double(base.GetNumFaceVertices())};
  // Stops at the first level that is too large, so a huge `level` costs little. The test after the
  // loop also catches a base mesh that does not fit.
  for (int l = 0; l < level && fitsInChannels(counts, topology.spareValueCount()); ++l)
    counts = counts.refined(type);
  if (!fitsInChannels(counts, topology.spareValueCount())) {
    refiner_.reset();
    return false;
  }

  options_ = Far::TopologyRefiner::UniformOptions(level);
  // Vertices descended from vertices come first, so a used vertex keeps its number through every
  // level.
  options_.orderVerticesFromFacesFirst = false;
  // The last level then carries little beyond its face vertices, which is what the methods below
  // read from it.
  options_.fullTopologyInLastLevel = false;
  refiner_->RefineUniform(options_);
  clearOpenSubdivMessageTarget(sink);
  return true;
}

int SubdivWork::refinedVertexCount() const {
  return hasRefinement() ? refiner_->GetLevel(refiner_->GetMaxLevel()).GetNumVertices() : 0;
}

// `values` needs an entry for every vertex of the topology, used or not. The `spare` entries at
// the end of `out` are not filled here.
void SubdivWork::refineValues(const Vector3f* values, int spare, VectorArray& out) const {
  out.release();
  if (!hasRefinement() || !values) return;
  const int last = refiner_->GetMaxLevel();
  VectorArray base;
  // Picks the values of the used vertices in the refiner's numbering.
  if (!usedVertices_.empty()) {
    allocateArray(base, static_cast<int>(usedVertices_.size()));
    for (size_t i = 0; i < usedVertices_.size(); ++i) base[static_cast<int>(i)] = values[usedVertices_[i]];
    values = base.data();
  }
  // Levels 1 to last - 1 one after the other in one scratch buffer.
  int64_t scratchSize = 0;
  // For three levels the scratch holds levels 1 and 2, and level 3 goes straight into the result.
  for (int l = 1; l < last; ++l) scratchSize += refiner_->GetLevel(l).GetNumVertices();
  VectorArray scratch;
  allocateArray(scratch, static_cast<int>(scratchSize));
  VectorArray result;
  allocateArray(result, refinedVertexCount() + spare);

  Far::PrimvarRefiner primvar(*refiner_);
  // PointRef holds a mutable pointer, hence the cast; Interpolate only reads from its source.
  Vector3f* source = const_cast<Vector3f*>(values);
  int64_t offset = 0;
  for (int l = 1; l <= last; ++l) {
    Vector3f* target = l == last ? result.data() : scratch.data() + offset;
    PointSpan dst{target};
    primvar.Interpolate(l, PointSpan{source}, dst);
    offset += l == last ? 0 : refiner_->GetLevel(l).GetNumVertices();
    // Each level is computed from the one just written, so the levels must run in ascending order.
    source = target;
  }
  out = std::move(result);
}

void SubdivWork::buildTriangles(IndexArray& out) const {
  out.release();
  if (!hasRefinement()) return;
  const Far::TopologyLevel& last = refiner_->GetLevel(refiner_->GetMaxLevel());
  const int faces = last.GetNumFaces();
  // A face with n corners gives n - 2 triangles, so 24 quads with 96 face vertices give 48.
  const int triangles = last.GetNumFaceVertices() - 2 * faces;
  IndexArray result;
  allocateArray(result, 3 * triangles);
  int32_t* at = result.data();
  for (int f = 0; f < faces; ++f) {
    Far::ConstIndexArray v = last.GetFaceVertices(f);
    // Fans each face from its first corner: a quad 0 1 2 3 becomes 0 1 2 and 0 2 3.
    for (int i = 1; i + 1 < v.size(); ++i) {
      *at++ = v[0];
      *at++ = v[i];
      *at++ = v[i + 1];
    }
  }
  out = std::move(result);
}

void SubdivWork::buildMaterialIds(const PolygonRecord* polygons, const int32_t* triangleIds,
                                  IndexArray& out) const {
  out.release();
  if (!hasRefinement()) return;
  const int last = refiner_->GetMaxLevel();
  const Far::TopologyLevel& top = refiner_->GetLevel(last);
  IndexArray result;
  allocateArray(result, top.GetNumFaceVertices() - 2 * top.GetNumFaces());
  int k = 0;
  for (int f = 0; f < top.GetNumFaces(); ++f) {
    int face = f;
    // Climbs one level per step until `face` is a base face. Base faces were listed in polygon
    // order, so it is also an index into `polygons`.
    for (int l = last; l > 0; --l) face = refiner_->GetLevel(l).GetFaceParentFace(face);
    // The polygon's first triangle speaks for the whole polygon.
    const int32_t id = triangleIds[polygons[face].triangles[0]];
    // Writes n - 2 ids per face, matching the fan in buildTriangles.
    for (int i = 2; i < top.GetFaceVertices(f).size(); ++i) result[k++] = id;
  }
  out = std::move(result);
}

}  // namespace ZUtils
