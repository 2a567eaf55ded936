#include "import/meshfile/polygon_list.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "foundation/hash_map.h"
#include "import/meshfile/mesh_info.h"

namespace ZUtils {

namespace {

uint64_t edgeKey(int32_t a, int32_t b) {
  if (a > b) std::swap(a, b);
  return (uint64_t(uint32_t(a)) << 32) | uint32_t(b);
}

// Union of triangles across hidden edges. A group is named by its smallest triangle,
// which each set's representative keeps; joining by size keeps the finds short even on
// long strips of joined triangles.
class TriangleGroups {
 public:
  explicit TriangleGroups(int n) : parent_(n), smallest_(n), size_(n, 1) {
    std::iota(parent_.begin(), parent_.end(), 0);
    std::iota(smallest_.begin(), smallest_.end(), 0);
  }
  void join(int a, int b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (size_[a] < size_[b]) std::swap(a, b);
    parent_[b] = a;
    size_[a] += size_[b];
    smallest_[a] = std::min(smallest_[a], smallest_[b]);
  }
  int root(int t) { return smallest_[find(t)]; }

 private:
  int find(int t) {
    while (parent_[t] != t) {
      parent_[t] = parent_[parent_[t]];
      t = parent_[t];
    }
    return t;
  }
  CheckedVector<int32_t> parent_, smallest_, size_;
};

// Builds the polygons of the groups into storage sized for the worst case, one
// triangle per polygon.
class PolygonBuilder {
 public:
  PolygonBuilder(const MeshInfoSubdiv& mesh, CheckedVector<PolygonRecord>& polygons,
                 CheckedVector<int32_t>& vertices)
      : mesh_(mesh),
        faces_(mesh.getFaces()),
        vertexCount_(mesh.getNumVertices()),
        startVertices_(mesh.getPolygonStartVertices()),
        polygons_(polygons),
        vertices_(vertices) {}

  void addGroup(int32_t* members, int j) {
    if (j == 1) {
      addTriangle(members);
    } else if (j == 2) {
      addPair(members);
    } else {
      addOutline(members, j);
    }
  }

 private:
  int32_t* add(int vertexCount, int32_t* triangles) {
    PolygonRecord record;
    record.vertexCount = vertexCount;
    record.vertices = vertices_.data() + used_;
    record.triangles = triangles;
    used_ += vertexCount;
    polygons_.push_back(record);
    return record.vertices;
  }

  void addTriangle(int32_t* triangle) {
    const int32_t* f = faces_ + 3 * int64_t(*triangle);
    std::copy(f, f + 3, add(3, triangle));
  }

  void addTriangles(int32_t* members, int j) {
    for (int k = 0; k < j; ++k) addTriangle(members + k);
  }

  // The quad of two triangles: the second triangle's own vertex goes on the edge the two
  // share, so that the loop follows the outline whichever edge that is.
  void addPair(int32_t* members) {
    const int32_t* a = faces_ + 3 * int64_t(members[0]);
    const int32_t* b = faces_ + 3 * int64_t(members[1]);
    auto inB = [&](int32_t v) { return v == b[0] || v == b[1] || v == b[2]; };
    int32_t x = -1;
    for (int c = 0; c < 3 && x < 0; ++c)
      if (b[c] != a[0] && b[c] != a[1] && b[c] != a[2]) x = b[c];
    int shared = -1;
    for (int e = 0; e < 3 && shared < 0; ++e)
      if (a[e] != a[(e + 1) % 3] && inB(a[e]) && inB(a[(e + 1) % 3])) shared = e;
    if (x < 0 || shared < 0) return addTriangles(members, 2);
    int32_t* out = add(4, members);
    int n = 0;
    for (int e = 0; e < 3; ++e) {
      out[n++] = a[e];
      if (e == shared) out[n++] = x;
    }
  }

  // A group of three or more triangles is one polygon when its visible edges form one
  // simple loop of j + 2 edges; any other outline falls back to its triangles.
  void addOutline(int32_t* members, int j) {
    int32_t start = -1;
    if (nextStart_ < startVertices_.count()) start = startVertices_[nextStart_];
    ++nextStart_;  // consumed whatever becomes of the group

    outline_.clear();
    for (int k = 0; k < j; ++k) {
      const int32_t* f = faces_ + 3 * int64_t(members[k]);
      for (int e = 0; e < 3; ++e) {
        if (!visible(members[k], e)) continue;
        outline_.push_back({f[e], f[(e + 1) % 3]});
      }
    }
    const int n = j + 2;
    bool simple = static_cast<int>(outline_.size()) == n && markEnds();
    int32_t* loop = nullptr;
    if (simple) {
      loop = vertices_.data() + used_;
      simple = walk(loop, n);
    }
    clearEnds();
    if (!simple) return addTriangles(members, j);
    add(n, members);
    int32_t* at = std::find(loop, loop + n, start);
    if (at != loop + n) std::rotate(loop, at, loop + n);
  }

  bool visible(int32_t triangle, int edge) const { return mesh_.getEdgeVisibility(triangle, edge) != 0; }

  // Notes the outline edges at each end; false when a vertex has more than two.
  bool markEnds() {
    if (slots_.empty()) slots_.assign(2 * size_t(vertexCount_), -1);
    bool ok = true;
    for (int k = 0; k < static_cast<int>(outline_.size()); ++k) {
      for (int32_t v : {outline_[k].first, outline_[k].second}) {
        int32_t* s = &slots_[2 * size_t(v)];
        if (s[0] < 0)
          s[0] = k;
        else if (s[1] < 0)
          s[1] = k;
        else
          ok = false;
      }
    }
    return ok;
  }

  void clearEnds() {
    if (slots_.empty()) return;
    for (const auto& edge : outline_) {
      slots_[2 * size_t(edge.first)] = slots_[2 * size_t(edge.first) + 1] = -1;
      slots_[2 * size_t(edge.second)] = slots_[2 * size_t(edge.second) + 1] = -1;
    }
  }

  // Follows the outline from the first edge's start, at most n steps; true when it
  // closes after exactly n vertices.
  bool walk(int32_t* loop, int n) {
    const int32_t first = outline_[0].first;
    int32_t edge = 0;
    int32_t at = outline_[0].second;
    int count = 0;
    loop[count++] = first;
    while (at != first) {
      if (count >= n) return false;
      loop[count++] = at;
      const int32_t* s = &slots_[2 * size_t(at)];
      edge = s[0] == edge ? s[1] : s[0];
      if (edge < 0) return false;
      at = outline_[edge].first == at ? outline_[edge].second : outline_[edge].first;
    }
    return count == n;
  }

  const MeshInfoSubdiv& mesh_;
  const int32_t* faces_;
  int vertexCount_;
  IndexArray startVertices_;
  int nextStart_ = 0;
  CheckedVector<PolygonRecord>& polygons_;
  CheckedVector<int32_t>& vertices_;
  int64_t used_ = 0;
  CheckedVector<std::pair<int32_t, int32_t>> outline_;
  CheckedVector<int32_t> slots_;
};

}  // namespace

void PolygonList::clear() {
  count_ = 0;
  polygons_ = {};
  vertexStorage_ = {};
  triangleStorage_ = {};
}

void PolygonList::build(const MeshInfoSubdiv& mesh) {
  clear();
  const int triangles = mesh.getNumFaces();
  const int vertexCount = mesh.getNumVertices();
  const int32_t* faces = mesh.getFaces();
  if (triangles <= 0 || vertexCount <= 0 || !faces) return;
  for (int64_t i = 0; i < 3 * int64_t(triangles); ++i)
    if (faces[i] < 0 || faces[i] >= vertexCount) return;

  // Step 1: join the triangles across their hidden edges. A hidden edge stays open until
  // its second triangle arrives; a third one opens it again.
  TriangleGroups groups(triangles);
  HashMap<uint64_t, int32_t> open(10, 0.8f, 0.25f);
  for (int t = 0; t < triangles; ++t) {
    uint64_t remembered[3];
    int n = 0;
    const int32_t* f = faces + 3 * int64_t(t);
    for (int e = 0; e < 3; ++e) {
      if (mesh.getEdgeVisibility(t, e)) continue;
      uint64_t key = edgeKey(f[e], f[(e + 1) % 3]);
      auto found = open.find(key);
      if (!found.atEnd()) {
        int32_t other = found.value();
        open.erase(key);
        groups.join(other, t);
      } else {
        remembered[n++] = key;
      }
    }
    for (int k = 0; k < n; ++k) open.insert(remembered[k], t);
  }

  // Step 2: the members of each group in increasing order, the groups in the order of
  // their smallest triangles.
  CheckedVector<int32_t> rootOf(triangles), start(triangles, 0);
  for (int t = 0; t < triangles; ++t) {
    rootOf[t] = groups.root(t);
    ++start[rootOf[t]];
  }
  int32_t offset = 0;
  for (int t = 0; t < triangles; ++t) {
    if (rootOf[t] != t) continue;
    int32_t size = start[t];
    start[t] = offset;
    offset += size;
  }
  CheckedVector<int32_t> members(triangles);
  CheckedVector<int32_t> filled(triangles, 0);
  for (int t = 0; t < triangles; ++t) {
    int32_t r = rootOf[t];
    members[start[r] + filled[r]++] = t;
  }

  CheckedVector<PolygonRecord> polygons;
  polygons.reserve(triangles);
  CheckedVector<int32_t> vertices(3 * size_t(triangles));
  PolygonBuilder builder(mesh, polygons, vertices);
  for (int t = 0; t < triangles; ++t)
    if (rootOf[t] == t) builder.addGroup(members.data() + start[t], filled[t]);

  polygons_ = std::move(polygons);
  vertexStorage_ = std::move(vertices);
  triangleStorage_ = std::move(members);
  count_ = static_cast<int>(polygons_.size());
}

}  // namespace ZUtils
