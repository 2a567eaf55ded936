#pragma once
// The subdivider's view of one topology (the geometry, or a map channel): polygons,
// triangles, values, corners and creases, with the repairs the refiner needs first.
#include <cstdint>

#include "foundation/table.h"
#include "import/meshfile/mesh_info.h"
#include "import/meshfile/polygon_list.h"

namespace ZUtils {

// Holds a vertex or an edge in place during subdivision.
constexpr float kHeldSharpness = 100.0f;

// One polygon corner, for the edge from that corner to the next.
struct EdgeUse {
  int32_t minVertex;
  int32_t maxVertex;
  int32_t polygon;
  int32_t corner;
};

// The uses of one distinct edge, consecutive in the ordered edge-use list.
struct EdgeRun {
  int32_t useCount;
  const EdgeUse* firstUse;
};

class TopologyDescriptor {
 public:
  explicit TopologyDescriptor(MeshInfoSubdiv* mesh);
  virtual ~TopologyDescriptor() = default;
  TopologyDescriptor(const TopologyDescriptor&) = delete;
  TopologyDescriptor& operator=(const TopologyDescriptor&) = delete;

  PolygonRecord* polygons() { return polygonArray(); }
  const PolygonRecord* polygons() const { return const_cast<TopologyDescriptor*>(this)->polygonArray(); }
  virtual PolygonRecord* polygonArray() = 0;
  virtual const int32_t* triangles() const = 0;
  virtual const Vector3f* vertexValues() const = 0;
  virtual int polygonCount() const = 0;
  virtual int vertexCount() const = 0;
  virtual int triangleCount() const = 0;
  virtual int velocityCount() const { return 0; }
  virtual const Vector3f* velocities() const { return nullptr; }
  // Trailing values the refinement appends after the refined ones.
  virtual int spareValueCount() const = 0;
  virtual void writeBackTopology() = 0;

  // Each builds once; the split clears them, so that later builds see the split topology.
  void buildEdgeUses();
  void buildBoundaryCounts();
  void buildEdgeRuns();
  // Every vertex with exactly two boundary edges becomes a held corner.
  void addBorderCorners();
  // Splits vertices where polygons meet other than along manifold edges into one vertex
  // per polygon corner, each held as a corner, and writes the topology back.
  void splitNonManifold();

  const IndexArray& cornerVertices() const { return cornerVertices_; }
  const FloatArray& cornerValues() const { return cornerValues_; }
  const IndexArray& creaseVertices() const { return creaseVertices_; }
  const FloatArray& creaseValues() const { return creaseValues_; }
  int cornerTotal() const { return cornerTotal_; }
  const ZE::Table<EdgeUse>& edgeUses() const { return edgeUses_; }
  const ZE::Table<EdgeRun>& edgeRuns() const { return edgeRuns_; }
  const ZE::Table<int32_t>& boundaryCounts() const { return boundaryCounts_; }
  MeshInfoSubdiv* mesh() const { return mesh_; }

 protected:
  // Keeps the lists when their counts agree and every index names a vertex; empties a
  // list otherwise.
  void setCorners(const IndexArray& vertices, const FloatArray& values);
  void setCreases(const IndexArray& vertices, const FloatArray& values);
  void replaceCorners(IndexArray vertices, FloatArray values);
  void replaceCreases(IndexArray vertices, FloatArray values);
  // Corners from per-vertex sharpness, in vertex order, where it is above the threshold.
  void cornersFromSharpness(const CheckedVector<float>& sharpness);
  void appendHeldCorners(const CheckedVector<int32_t>& vertices);

  IndexArray cornerVertices_;
  FloatArray cornerValues_;
  IndexArray creaseVertices_;
  FloatArray creaseValues_;
  VectorArray splitValues_;
  IndexArray splitTriangles_;
  VectorArray splitVelocities_;

 private:
  void clearEdgeTables();

  int cornerTotal_ = 0;
  bool edgeUsesBuilt_ = false;
  bool boundaryCountsBuilt_ = false;
  ZE::Table<EdgeUse> edgeUses_;
  ZE::Table<EdgeRun> edgeRuns_;
  ZE::Table<int32_t> boundaryCounts_;
  ZE::Table<int32_t> splitFlags_;
  ZE::Table<int32_t> firstNewIndex_;
  ZE::Table<int32_t> useCounts_;
  MeshInfoSubdiv* mesh_;
};

// The geometry of the mesh, answered from the mesh access object.
class GeometryDescriptor final : public TopologyDescriptor {
 public:
  explicit GeometryDescriptor(MeshInfoSubdiv* mesh);

  PolygonRecord* polygonArray() override { return mesh()->getPolygons(); }
  const int32_t* triangles() const override { return mesh()->getFaces(); }
  const Vector3f* vertexValues() const override { return mesh()->getVertices(); }
  int polygonCount() const override { return mesh()->getNumPolygons(); }
  int vertexCount() const override { return mesh()->getNumVertices(); }
  int triangleCount() const override { return mesh()->getNumFaces(); }
  int velocityCount() const override { return velocities_.count(); }
  const Vector3f* velocities() const override { return velocities_.data(); }
  int spareValueCount() const override { return 0; }
  void writeBackTopology() override;

 private:
  VectorArray velocities_;
};

}  // namespace ZUtils
