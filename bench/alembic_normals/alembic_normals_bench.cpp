// Smoothed normals of a generated 10^6-triangle height-field grid, through the mesh
// voxel's adapters: plain area-weighted normals against their anchor, a plain loop over
// the same arrays, and the angle-limited split (30 degrees) alongside.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "import/alembic/triangulate_faces.h"

namespace {

// The channels' data is released by explicit freeData calls, here in the destructor and in the
// benchmarks after each iteration.
struct Grid {
  ZUtils::MeshChannel points, triangles;
  Grid() {
    // 708 x 708 quads: 1,002,528 triangles.
    const uint32_t n = 709;
    std::vector<float> p;
    p.reserve(3ull * n * n);
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x)
        p.insert(p.end(), {float(x), float(y), 0.25f * std::sin(0.05f * x) * std::cos(0.07f * y)});
    std::vector<uint32_t> t;
    t.reserve(6ull * (n - 1) * (n - 1));
    for (uint32_t y = 0; y + 1 < n; ++y)
      for (uint32_t x = 0; x + 1 < n; ++x) {
        // a and b are neighbours along x, c and d lie one row further in y. The first quad has a
        // 0, b 1, c 709, d 710 and gives triangles 0 1 710 and 0 710 709, sharing the diagonal
        // a-d. Both wind anticlockwise seen from +z, so their cross products point up.
        const uint32_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
        t.insert(t.end(), {a, b, d, a, d, c});
      }
    // An element is 12 bytes in both channels: three floats for a point, three 32-bit indices for
    // a triangle.
    points.initCopy(12, n * n, ZUtils::kChannelVertices, 1, 1, p.data());
    triangles.initCopy(12, static_cast<uint32_t>(t.size() / 3), ZUtils::kChannelFaces, 0, 2, t.data());
  }
  ~Grid() {
    points.freeData();
    triangles.freeData();
  }
};

// Built on the first call and shared read-only, so every benchmark works on the same arrays.
const Grid& grid() {
  static const Grid g;
  return g;
}

void smoothed(benchmark::State& state, float angle) {
  const Grid& g = grid();
  // Made once, outside the timing. Only the creator and its two output channels are fresh in each
  // iteration.
  const ZUtils::SmoothMeshInfoBuffer info(g.points, g.triangles, angle);
  uint32_t made = 0;
  for (auto _ : state) {
    ZUtils::MeshChannel normals, faces;
    ZUtils::MeshVoxelSmoothMeshCreator creator(&normals, &faces);
    ZUtils::computeSmoothNormals(creator, info);
    benchmark::DoNotOptimize(normals.data);
    // Read before freeData and reported as a counter, to be compared with the grid's 709 x 709 =
    // 502,681 vertices.
    made = normals.elementCount;
    // Both outputs are freed inside the loop, so their release is timed, as it is in the anchor.
    normals.freeData();
    faces.freeData();
  }
  state.counters["triangles"] = g.triangles.elementCount;
  state.counters["normals"] = made;
}

void BM_SmoothNormalsPlain(benchmark::State& state) { smoothed(state, 180); }
void BM_SmoothNormalsAngle30(benchmark::State& state) { smoothed(state, 30); }

// The anchor: the same zeroed channel, unnormalised cross products summed per corner,
// then every normal scaled to unit length.
void BM_PlainAreaWeightedLoop(benchmark::State& state) {
  const Grid& g = grid();
  const float* p = g.points.as<float>();
  const uint32_t* t = g.triangles.as<uint32_t>();
  for (auto _ : state) {
    ZUtils::MeshChannel normals;
    // The final true asks for zeroed memory, which the += below depends on.
    normals.init(12, g.points.elementCount, ZUtils::kChannelNormals, 1, 1, true);
    float* n = normals.as<float>();
    for (uint32_t i = 0; i < g.triangles.elementCount; ++i) {
      const float* p0 = p + 3 * t[3 * i];
      const float* p1 = p + 3 * t[3 * i + 1];
      const float* p2 = p + 3 * t[3 * i + 2];
      const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
      // The length of this product is twice the triangle's area, so leaving it unnormalised gives
      // the area weighting. A flat half-quad of area 0.5 yields (0, 0, 1).
      const float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      for (int k = 0; k < 3; ++k) {
        float* v = n + 3 * t[3 * i + k];
        v[0] += c[0], v[1] += c[1], v[2] += c[2];
      }
    }
    for (uint32_t i = 0; i < g.points.elementCount; ++i) {
      float* v = n + 3 * i;
      const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // A zero sum, as at a vertex no triangle uses, stays zero instead of being divided by zero.
      if (l > 0) v[0] /= l, v[1] /= l, v[2] /= l;
    }
    benchmark::DoNotOptimize(n);
    normals.freeData();
  }
  state.counters["triangles"] = g.triangles.elementCount;
}

BENCHMARK(BM_PlainAreaWeightedLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothNormalsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothNormalsAngle30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
