#pragma once
// A mesh voxel seen as an editable mesh: views of its channels, replaced through the
// write operations and stored back as a new channel list.
#include "foundation/table.h"
#include "import/meshfile/mesh_info.h"
#include "import/meshfile/polygon_list.h"

namespace ZUtils {

class MeshVoxel;

class MeshVoxelMapChannel final : public MapChannelBase {
 public:
  MeshVoxelMapChannel() = default;
  MeshVoxelMapChannel(VectorArray values, IndexArray faces, int channelIndex, bool sharesGeometryFaces);

  void setVertices(const VectorArray& values) override { values_ = values; }
  int getNumVertices() const override { return values_.count(); }
  const Vector3f* getVertices() const override { return values_.data(); }
  void setFaces(const IndexArray& faces) override { faces_ = faces; }
  int getNumFaces() const override { return faces_.count() / 3; }
  const int32_t* getFaces() const override { return faces_.data(); }
  int getChannelIndex() const override { return channelIndex_; }
  int getExtraA() const override { return 0; }
  int getExtraB() const override { return 0; }

  bool sharesGeometryFaces() const { return sharesGeometryFaces_; }

 private:
  VectorArray values_;
  IndexArray faces_;
  int32_t channelIndex_ = -1;
  bool sharesGeometryFaces_ = false;
};

class MeshVoxelMeshInfo final : public MeshInfoSubdiv {
 public:
  MeshVoxelMeshInfo() = default;
  ~MeshVoxelMeshInfo() override = default;

  // Fills an empty mesh info from the voxel's channels; it views their data, so the voxel
  // must keep them until the mesh info is stored back or destroyed. A voxel without
  // usable positions and triangles, or whose triangles index past the positions, gives
  // an empty mesh info. Throws ExceptionMsg when memory is short.
  void initFromVoxel(MeshVoxel& voxel);
  // Replaces the voxel's channel list with the current arrays, keeping the channels of
  // bytes it had. Throws (ExceptionMsg or std::bad_alloc) with the voxel unchanged.
  void storeToVoxel(MeshVoxel& voxel) const;
  // True once a write-back has ended.
  bool updated() const { return updated_; }

  int getNumVertices() const override { return vertices_.count(); }
  int getNumFaces() const override { return faces_.count() / 3; }
  int getNumNormals() const override { return vertices_.count(); }
  const Vector3f* getVertices() const override { return vertices_.data(); }
  const Vector3f* getNormals() const override { return normals_.data(); }
  const int32_t* getFaces() const override { return faces_.data(); }
  const int32_t* getNormalFaces() const override { return faces_.data(); }
  int getNumMapChannels() const override { return mapChannels_.count(); }
  MapChannelBase* getMapChannel(int i) override { return &mapChannels_[i]; }

  int getNumPolygons() const override { return polygons_.count(); }
  PolygonRecord* getPolygons() override { return polygons_.polygons(); }
  void clearPolygons() override { polygons_.clear(); }
  void setVertices(const VectorArray& vertices) override { vertices_ = vertices; }
  void setFaces(const IndexArray& faces) override { faces_ = faces; }
  void endUpdate() override { updated_ = true; }
  void computeSmoothNormals() override;
  void normalsChanged() override {}
  void releaseNormals() override { normals_.release(); }
  const int32_t* getFaceMaterialIds() const override { return materialIds_.data(); }
  void setFaceMaterialIds(const IndexArray& ids) override { materialIds_ = ids; }
  int getEdgeVisibility(int face, int edge) const override;
  void setEdgeVisibility(const IndexArray& words) override { visibility_ = words; }
  void releaseEdgeVisibility() override { visibility_.release(); }
  void clearMapChannels() override { mapChannels_.clear(); }

  IndexArray getCreaseVertexPairs() const override { return creaseVertices_; }
  FloatArray getCreaseValues() const override { return creaseValues_; }
  IndexArray getCornerVertices() const override { return cornerVertices_; }
  FloatArray getCornerValues() const override { return cornerValues_; }
  VectorArray getVelocities() const override { return velocities_; }
  void setVelocities(const VectorArray& velocities) override { velocities_ = velocities; }
  IndexArray getPolygonStartVertices() const override { return polygonStarts_; }
  void setAuxIndices(const IndexArray& indices) override { auxIndices_ = indices; }
  IndexArray getAuxIndices() const override { return auxIndices_; }

  const MeshVoxelMapChannel& mapChannel(int i) const { return mapChannels_[i]; }
  const IndexArray& edgeVisibilityWords() const { return visibility_; }

 private:
  void readFaceInfo(const MeshVoxel& voxel);
  void readMapChannels(MeshVoxel& voxel);

  VectorArray vertices_;
  IndexArray faces_;
  VectorArray normals_;
  VectorArray velocities_;
  IndexArray materialIds_;
  IndexArray visibility_;
  IndexArray auxIndices_;
  IndexArray creaseVertices_;
  FloatArray creaseValues_;
  IndexArray cornerVertices_;
  FloatArray cornerValues_;
  IndexArray polygonStarts_;
  ZE::Table<MeshVoxelMapChannel, -1> mapChannels_;
  PolygonList polygons_;
  bool updated_ = false;
};

}  // namespace ZUtils
