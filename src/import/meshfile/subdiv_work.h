#pragma once
// One topology handed to OpenSubdiv: the refiner built from a descriptor, its values
// refined level by level, and the triangles and material ids of the last level.
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefiner.h>

#include <memory>

#include "foundation/checked_allocator.h"
#include "import/meshfile/mesh_info.h"
#include "import/meshfile/topology_descriptor.h"

namespace ZUtils {

class ProgressCallback;

enum SubdivType : int { kSubdivCatmullClark = 0, kSubdivLoop = 1, kSubdivBilinear = 2 };
constexpr int kMaxSubdivLevel = 15;

// Counts of a topology level, and of the level that uniform refinement makes from it.
struct LevelCounts {
  double vertices = 0, edges = 0, faces = 0, faceVertices = 0;
  LevelCounts refined(int type) const;
  double triangles() const { return faceVertices - 2 * faces; }
};

// True when a refined topology of `counts` fits in channels: element size x count below
// 2^31 for positions (with `spare` more) and triangles.
bool fitsInChannels(const LevelCounts& counts, int spare);

class SubdivWork {
 public:
  SubdivWork();
  ~SubdivWork();
  SubdivWork(const SubdivWork&) = delete;
  SubdivWork& operator=(const SubdivWork&) = delete;

  // Builds the refiner over the descriptor's used vertices and refines it uniformly to
  // `level`. False, with no refinement, when OpenSubdiv rejects the topology or the last
  // level would not fit in channels. The message target `sink` is cleared once refined.
  bool buildRefiner(const TopologyDescriptor& topology, int type, int level, ProgressCallback* sink);
  bool hasRefinement() const { return refiner_ && refiner_->GetMaxLevel() > 0; }
  int refinedVertexCount() const;

  // Values given per descriptor vertex, refined to the last level, followed by `spare`
  // zero values.
  void refineValues(const Vector3f* values, int spare, VectorArray& out) const;
  // The last level's faces as triangles: a triangle each, a quad (a, b, c, d) as (a, b, c)
  // and (a, c, d).
  void buildTriangles(IndexArray& out) const;
  // Per output triangle, the material id of the first triangle of its base polygon.
  void buildMaterialIds(const PolygonRecord* polygons, const int32_t* triangleIds, IndexArray& out) const;

  const OpenSubdiv::Far::TopologyRefiner* refiner() const { return refiner_.get(); }

  VectorArray positions;
  VectorArray velocities;

 private:
  CheckedVector<int32_t> faceVertices_;
  CheckedVector<int32_t> faceSizes_;
  // Descriptor vertex of each refiner vertex, when some vertices are unused.
  CheckedVector<int32_t> usedVertices_;
  CheckedVector<int32_t> creaseVertices_, cornerVertices_;
  CheckedVector<float> creaseWeights_, cornerWeights_;
  OpenSubdiv::Far::TopologyDescriptor descriptor_;
  std::unique_ptr<OpenSubdiv::Far::TopologyRefiner> refiner_;
  OpenSubdiv::Far::TopologyRefiner::UniformOptions options_;
};

}  // namespace ZUtils
