#pragma once
// The storage-independent view of a triangle mesh that subdivision reads and rewrites:
// positions, triangles (three indices each, arrays count indices), normals, material ids,
// edge visibility, creases and corners, velocities and map channels.
#include <cstdint>

#include "foundation/exception_msg.h"
#include "foundation/shared_array.h"
#include "foundation/vector_math.h"
#include "zeth/plugin.h"

namespace ZUtils {

struct PolygonRecord;

using VectorArray = SharedArray<Vector3f>;
using IndexArray = SharedArray<int32_t>;
using FloatArray = SharedArray<float>;

// An owned array of n value-initialised elements; an empty holder for n <= 0. Throws
// ExceptionMsg when memory is short.
template <class T>
void allocateArray(SharedArray<T>& array, int n) {
  array.release();
  if (n <= 0) return;
  if (!array.allocate(n)) throw ExceptionMsg("[SharedArray] Could not allocate %d elements", n);
}

// Edge visibility is packed ten triangles to a word: triangle i owns bits 3k to 3k + 2 of
// word i / 10 (k = i mod 10); bit e is the edge from corner e to corner (e + 1) mod 3.
constexpr int kTrianglesPerVisibilityWord = 10;
inline int visibilityWordCount(int triangles) {
  return triangles / kTrianglesPerVisibilityWord + 1;
}
inline uint32_t visibilityBits(const int32_t* words, int triangle) {
  return (static_cast<uint32_t>(words[triangle / kTrianglesPerVisibilityWord]) >>
          (3 * (triangle % kTrianglesPerVisibilityWord))) &
         7u;
}

// One map channel: its own values and triangles, triangle t belonging to mesh triangle t.
class MapChannelBase {
 public:
  virtual ~MapChannelBase() = default;
  virtual void setVertices(const VectorArray& values) = 0;
  virtual int getNumVertices() const = 0;
  virtual const Vector3f* getVertices() const = 0;
  virtual void setFaces(const IndexArray& faces) = 0;
  virtual int getNumFaces() const = 0;
  virtual const int32_t* getFaces() const = 0;
  virtual int getChannelIndex() const = 0;
  virtual int getExtraA() const = 0;
  virtual int getExtraB() const = 0;
};

class MeshInfoBase : public PluginBase {
 public:
  virtual int getNumVertices() const = 0;
  virtual int getNumFaces() const = 0;
  virtual int getNumNormals() const = 0;
  virtual const Vector3f* getVertices() const = 0;
  virtual const Vector3f* getNormals() const = 0;
  virtual const int32_t* getFaces() const = 0;
  virtual const int32_t* getNormalFaces() const = 0;
  virtual int getNumMapChannels() const = 0;
  virtual MapChannelBase* getMapChannel(int i) = 0;
};

// What subdivision adds: the polygons, the write operations, creases, corners, velocities.
// Getters of holders return copies that share the array; setters keep a copy.
class MeshInfoSubdiv : public MeshInfoBase {
 public:
  virtual int getNumPolygons() const = 0;
  virtual PolygonRecord* getPolygons() = 0;
  virtual void clearPolygons() = 0;
  virtual void setVertices(const VectorArray& vertices) = 0;
  virtual void setFaces(const IndexArray& faces) = 0;
  // Called last by a write-back.
  virtual void endUpdate() = 0;
  virtual void computeSmoothNormals() = 0;
  virtual void normalsChanged() = 0;
  virtual void releaseNormals() = 0;
  // Null when the mesh has no material ids.
  virtual const int32_t* getFaceMaterialIds() const = 0;
  virtual void setFaceMaterialIds(const IndexArray& ids) = 0;
  // Non-zero when the edge is visible; every edge is visible without visibility words.
  virtual int getEdgeVisibility(int face, int edge) const = 0;
  virtual void setEdgeVisibility(const IndexArray& words) = 0;
  virtual void releaseEdgeVisibility() = 0;
  virtual void clearMapChannels() = 0;

  virtual IndexArray getCreaseVertexPairs() const { return {}; }
  virtual FloatArray getCreaseValues() const { return {}; }
  virtual float getCreaseScalar() const { return 0; }
  virtual IndexArray getCornerVertices() const { return {}; }
  virtual FloatArray getCornerValues() const { return {}; }
  virtual float getCornerScalar() const { return 0; }
  virtual VectorArray getVelocities() const { return {}; }
  virtual void setVelocities(const VectorArray&) {}
  // One first vertex for each polygon of more than four vertices, in polygon order.
  virtual IndexArray getPolygonStartVertices() const { return {}; }

  virtual void setAuxIndices(const IndexArray& indices) = 0;
  virtual IndexArray getAuxIndices() const = 0;
};

}  // namespace ZUtils
