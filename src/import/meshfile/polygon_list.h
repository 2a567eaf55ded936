#pragma once
// The source polygons of a triangle mesh, rebuilt from triangles joined across hidden edges.
#include <cstdint>

#include "foundation/checked_allocator.h"

namespace ZUtils {

class MeshInfoSubdiv;

// A polygon of j triangles has j + 2 vertices; its triangles are the first
// vertexCount - 2 entries of `triangles`.
struct PolygonRecord {
  int32_t vertexCount = 0;
  int32_t* vertices = nullptr;
  int32_t* triangles = nullptr;
};

class PolygonList {
 public:
  int count() const { return count_; }
  PolygonRecord* polygons() { return count_ ? polygons_.data() : nullptr; }
  const PolygonRecord* polygons() const { return count_ ? polygons_.data() : nullptr; }
  void clear();

  // Builds the list from the mesh's triangles, edge visibility and polygon start vertices.
  // A triangle that indexes outside the vertices leaves the list empty. Throws
  // ExceptionMsg when memory is short, with the list empty.
  void build(const MeshInfoSubdiv& mesh);

 private:
  int count_ = 0;
  CheckedVector<PolygonRecord> polygons_;
  CheckedVector<int32_t> vertexStorage_;
  CheckedVector<int32_t> triangleStorage_;
};

inline void buildPolygons(PolygonList& list, const MeshInfoSubdiv& mesh) {
  list.build(mesh);
}

}  // namespace ZUtils
