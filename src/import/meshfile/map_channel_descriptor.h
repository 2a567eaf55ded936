#pragma once
// A map channel as a topology of its own: the mesh's polygons over the channel's values,
// with the geometry's corners and creases carried over and the seams held as asked.
#include "import/meshfile/topology_descriptor.h"

namespace ZUtils {

enum MapBorderMode : int { kMapBordersNone = 0, kMapBordersInternal = 1, kMapBordersAll = 2 };

class MapChannelDescriptor final : public TopologyDescriptor {
 public:
  MapChannelDescriptor(MeshInfoSubdiv* mesh, MapChannelBase* channel, int channelIndex);

  PolygonRecord* polygonArray() override { return polygons_.items(); }
  const int32_t* triangles() const override { return channel_->getFaces(); }
  const Vector3f* vertexValues() const override { return channel_->getVertices(); }
  int polygonCount() const override { return polygons_.count(); }
  int vertexCount() const override { return channel_->getNumVertices(); }
  int triangleCount() const override { return channel_->getNumFaces(); }
  int spareValueCount() const override { return 1; }
  void writeBackTopology() override;

  // One channel polygon per mesh polygon, with the channel's vertices at its corners.
  void buildChannelPolygons();
  // Every existing value is kept unchanged at every level.
  void holdAllChannelVertices();
  void transferCorners(const GeometryDescriptor& geometry);
  void transferCreases(const GeometryDescriptor& geometry);
  void applyMapBorderMode(const GeometryDescriptor& geometry, int mode);

  MapChannelBase* channel() const { return channel_; }
  int channelIndex() const { return channelIndex_; }

 private:
  ZE::Table<PolygonRecord> polygons_;
  ZE::Table<int32_t> vertexStorage_;
  MapChannelBase* channel_;
  int channelIndex_;
};

}  // namespace ZUtils
