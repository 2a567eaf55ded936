// Boxes of hair voxels: cached answers over 10^6 distinct (time, interval) keys against
// an unordered_map of the same keys hashed with the same FarmHash, and the exact box of a
// 10^6-vertex curves object against a plain min/max loop over its points.
#include <benchmark/benchmark.h>

#include <farmhash.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <memory>
#include <unordered_map>
#include <vector>

#include "import/alembic/alembic_hair.h"
#include "import/alembic/alembic_mesh_file.h"
#include "import/alembic/format/memory/memory_archive.h"

namespace {

using namespace Alembic::AbcGeom;
namespace AbcA = Alembic::AbcCoreAbstract;
using Alembic::AbcCoreMemory::MemoryArchive;
using Alembic::AbcCoreMemory::MemoryCompound;

constexpr int kKeys = 1000000;

AbcA::MetaData schemaMeta() {
  AbcA::MetaData m;
  m.set("schema", "AbcGeom_Curve_v2");
  m.set("schemaObjTitle", "AbcGeom_Curve_v2:.geom");
  return m;
}

// One static curves object of `strands` strands of `per` vertices.
struct Hair {
  // Builds the archive in memory, then opens it through file, so the voxel reads a real curves
  // object with no disk involved. The same points stay in the member, where BM_ExactBoundsAnchor
  // loops over them directly.
  Hair(int strands, int per) {
    auto& object = builder.top().addChild("hair", schemaMeta());
    AbcA::MetaData m;
    m.set("schema", "AbcGeom_Curve_v2");
    MemoryCompound geom = object.properties().addCompound(".geom", m);
    points.reserve(static_cast<std::size_t>(strands) * per);
    // Strands stand on a grid 977 wide in x that grows in z, and v raises y by 0.01 a step. Strand
    // 976 is at x 976, z 0; strand 977 wraps to x 0, z 1.
    for (int s = 0; s < strands; ++s)
      for (int v = 0; v < per; ++v) points.emplace_back(float(s % 977), float(v) * 0.01f, float(s / 977));
    Box3d box;
    for (const V3f& p : points) box.extendBy(V3d(p));
    geom.addArray<P3fTPTraits>("P").addSample(points);
    // One count per strand: the counts must add up to points.size(), since P holds the strands end
    // to end.
    geom.addArray<Int32TPTraits>("nVertices").addSample(std::vector<int32_t>(static_cast<std::size_t>(strands), per));
    geom.addScalar<Box3dTPTraits>(".selfBnds").addValue(box);
    geom.addScalar("curveBasisAndType", AbcA::DataType(Alembic::Util::kUint8POD, 4))
        .addSample(std::vector<uint8_t>{1, 0, 0, 0});
    geom.addCompound(".arbGeomParams");
    // Opened last, once every property has been added to the builder.
    file.initArchive(builder.open(), "bench.abc");
  }
  // The cast is unchecked. It relies on voxel 0 being the curves object, the one child the
  // constructor adds.
  ZUtils::AlembicHair& voxel() { return *static_cast<ZUtils::AlembicHair*>(file.voxel(0)); }
  MemoryArchive builder;
  ZUtils::AlembicMeshFile file;
  std::vector<V3f> points;
};

struct Key {
  double t;
  float s;
  bool operator==(const Key& o) const { return t == o.t && s == o.s; }
};
struct KeyHash {
  // Hashes the bytes of t and s separately and xors the low 32 bits of each fingerprint. Equality
  // compares numbers, not bytes, so the two agree only without negative zeros, and keys() makes
  // none.
  std::size_t operator()(const Key& k) const {
    unsigned char tb[8], sb[4];
    std::memcpy(tb, &k.t, 8);
    std::memcpy(sb, &k.s, 4);
    return static_cast<uint32_t>(util::Fingerprint64(reinterpret_cast<const char*>(tb), 8)) ^
           static_cast<uint32_t>(util::Fingerprint64(reinterpret_cast<const char*>(sb), 4));
  }
};

std::vector<Key> keys() {
  std::vector<Key> k(kKeys);
  // t grows with i, so no two keys are equal although s cycles through seven values. For i = 240,
  // t is about 1.0 and s is 1/24 + 0.002, as 240 % 7 is 2.
  for (int i = 0; i < kKeys; ++i) k[i] = {i * (1.0 / 240), 1.0f / 24 + float(i % 7) * 0.001f};
  return k;
}

// The keys in a fixed shuffled order: map nodes allocated in key order would otherwise be
// visited in memory order, which no real request pattern gives.
std::vector<Key> queries() {
  // The seed is fixed, so each call returns the same order and both cached benchmarks ask for the
  // keys in one sequence.
  std::vector<Key> k = keys();
  std::mt19937_64 random(7);
  std::shuffle(k.begin(), k.end(), random);
  return k;
}

// Built on first use and kept until exit. Every key is asked for once here, so the timed loop of
// BM_CachedBounds only repeats earlier requests.
Hair& small() {
  static Hair* h = [] {
    auto* hair = new Hair(3, 4);
    hair->file.setExactMotionBounds(2);
    for (const Key& k : keys()) hair->voxel().bbox(k.t, k.s);
    return hair;
  }();
  return *h;
}

// Times the lookup alone, as the map holds default boxes. The result of find is used without a
// test against end(), which holds because queries() is a permutation of the keys inserted.
void BM_CachedBoundsAnchor(benchmark::State& state) {
  const std::vector<Key> k = keys();
  std::unordered_map<Key, ZUtils::MeshBox, KeyHash> map;
  map.reserve(k.size());
  for (const Key& key : k) map.emplace(key, ZUtils::MeshBox());
  const std::vector<Key> q = queries();
  for (auto _ : state)
    for (const Key& key : q) benchmark::DoNotOptimize(map.find(key)->second);
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_CachedBounds(benchmark::State& state) {
  const std::vector<Key> k = queries();
  // Fetched before the loop, so filling the million answers stays out of the timing.
  ZUtils::AlembicHair& v = small().voxel();
  for (auto _ : state)
    for (const Key& key : k) benchmark::DoNotOptimize(v.bbox(key.t, key.s));
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// 1000 strands of 1000 vertices give the 10^6 points, built once for both exact-box benchmarks.
Hair& large() {
  static Hair* h = new Hair(1000, 1000);
  return *h;
}

void BM_ExactBoundsAnchor(benchmark::State& state) {
  const std::vector<V3f>& p = large().points;
  for (auto _ : state) {
    ZUtils::MeshBox box;
    // Passes the address of x as the start of three consecutive floats.
    for (const V3f& q : p) box.extend(&q.x);
    benchmark::DoNotOptimize(box);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.size()));
}

void BM_ExactBounds(benchmark::State& state) {
  ZUtils::AlembicHair& v = large().voxel();
  for (auto _ : state) benchmark::DoNotOptimize(v.computeMotionBounds(1.0 / 24, 1.0f / 24));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(large().points.size()));
}

BENCHMARK(BM_CachedBoundsAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedBounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExactBoundsAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExactBounds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
