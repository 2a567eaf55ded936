// Acceleration structures on Embree scenes. A structure lives at an address in a buffer:
// the layer keeps the build made there, by address, until the buffer is destroyed or a
// later build or copy overwrites its bytes; copies, compactions and top levels that
// instance it share the build.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <embree3/rtcore.h>
#include <xmmintrin.h>

#include <swd/d3d12.h>
#include <swd/raytracing.h>

namespace swd {

struct AdapterRecord;
class WorkerPool;

// One geometry of a bottom-level structure, as traversal needs it.
struct GeometryInfo {
  bool procedural = false;
  bool opaque = true;
  const float* aabbs = nullptr;  // procedural: 6 floats per primitive, owned by the level
};

struct InstanceInfo {
  float objectToWorld[12];
  float worldToObject[12];  // zero for a singular transform, as the shaders read it
  // What Embree instances with (a singular transform made usable), and whether it may.
  float embreeTransform[12];
  bool drawable = true;
  uint32_t index = 0;  // of the description (InstanceIndex)
  uint32_t id = 0, mask = 0, contribution = 0, flags = 0;
  const struct BuiltStructure* blas = nullptr;  // null: inactive
  uint32_t blasRevision = 0;                    // the refit of `blas` its geometry was committed for
};

// A built structure, bottom or top. Its memory (Embree's and the copies it keeps) counts
// towards its adapter's local usage while it lives.
struct BuiltStructure {
  BuiltStructure(AdapterRecord* adapter, bool top);
  ~BuiltStructure();
  BuiltStructure(const BuiltStructure&) = delete;
  BuiltStructure& operator=(const BuiltStructure&) = delete;

  // Counts `bytes` more (or fewer) of the copies towards the adapter.
  void charge(int64_t bytes);

  AdapterRecord* const adapter;
  const bool top;
  RTCScene scene = nullptr;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS flags{};
  uint32_t primitiveCount = 0;  // triangles and AABBs, or active instances
  uint64_t compactedSize = 0;
  // Bottom: per geometry; the vertex, index and AABB copies Embree reads.
  std::vector<GeometryInfo> geometries;
  std::vector<std::vector<float>> vertexData;
  std::vector<std::vector<uint32_t>> indexData;
  std::vector<std::vector<float>> aabbData;
  // Bottom: what an instance of it asks of traversal; the refits done in place so far.
  bool anyNonOpaqueTriangles = false;
  bool anyProcedural = false;
  std::atomic<uint32_t> revision{0};
  // Top: per instance by its Embree geometry id (which follows space, not the order of
  // the descriptions), the geometry id of each description, and the bottom levels the
  // instances name, each once, kept alive.
  std::vector<InstanceInfo> instances;
  std::vector<uint32_t> geometryOf;
  std::vector<std::shared_ptr<const BuiltStructure>> referenced;
  // Top: a filter is needed for non-opaque geometry or instance flags; some instance has
  // procedural geometry.
  bool needsFilter = false;
  bool hasProcedural = false;
  // Top: a box round everything a ray can meet in it, widened far past the rounding of
  // Embree's instance transforms and of the test; `bounded` when it is known (set at each
  // commit). `reach`: how far from the origin a ray may start for the test to hold.
  bool bounded = false;
  float lower[3] = {0, 0, 0}, upper[3] = {0, 0, 0};
  float reach = 0;
  // Addresses that hold this build, kept by the registry under its lock.
  mutable uint32_t homes = 0;

 private:
  int64_t charged_ = 0;
};

// The Embree device of an adapter, made on first use; its allocations count towards the
// adapter's local usage (counted, never refused) and its errors are logged.
RTCDevice embreeDevice(AdapterRecord* adapter);

// Whether a ray from `origin` along `direction` over [tMin, tMax] certainly meets nothing
// of the top level `b`: it passes outside its widened box. False when that is not certain
// (no box, an origin far away, values that are not finite, a direction component too
// small to invert): Embree then decides. The slabs are in floats: each bound's distance
// is off by a few roundings of the origin's and the box's size, a ten-thousandth of the
// widening.
bool missesTopBoundsAxisByAxis(const BuiltStructure& b, const float origin[3], const float direction[3],
                               float tMin, float tMax);
inline bool missesTopBounds(const BuiltStructure& b, const float origin[3], const float direction[3],
                            float tMin, float tMax) {
  if (!b.bounded || !(tMin <= tMax)) return false;
  // The three slabs at once where every component of the direction can be inverted.
  const __m128 o = _mm_setr_ps(origin[0], origin[1], origin[2], 0.0f);
  const __m128 d = _mm_setr_ps(direction[0], direction[1], direction[2], 1.0f);
  const __m128 sign = _mm_set1_ps(-0.0f), magnitude = _mm_andnot_ps(sign, d);
  const bool near = _mm_movemask_ps(_mm_cmple_ps(_mm_andnot_ps(sign, o), _mm_set1_ps(b.reach))) == 0xF;
  const bool invertible = _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(magnitude, _mm_set1_ps(1e-20f)),
                                                     _mm_cmple_ps(magnitude, _mm_set1_ps(3e38f)))) == 0xF;
  if (!near) return false;
  if (!invertible) return missesTopBoundsAxisByAxis(b, origin, direction, tMin, tMax);
  const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), d);
  const __m128 lo = _mm_sub_ps(_mm_setr_ps(b.lower[0], b.lower[1], b.lower[2], -INFINITY), o);
  const __m128 hi = _mm_sub_ps(_mm_setr_ps(b.upper[0], b.upper[1], b.upper[2], INFINITY), o);
  const __m128 a = _mm_mul_ps(lo, inverse), c = _mm_mul_ps(hi, inverse);
  __m128 enter = _mm_min_ps(a, c), leave = _mm_max_ps(a, c);
  enter = _mm_max_ps(enter, _mm_shuffle_ps(enter, enter, _MM_SHUFFLE(2, 3, 0, 1)));
  enter = _mm_max_ps(enter, _mm_shuffle_ps(enter, enter, _MM_SHUFFLE(1, 0, 3, 2)));
  leave = _mm_min_ps(leave, _mm_shuffle_ps(leave, leave, _MM_SHUFFLE(2, 3, 0, 1)));
  leave = _mm_min_ps(leave, _mm_shuffle_ps(leave, leave, _MM_SHUFFLE(1, 0, 3, 2)));
  const float t0 = std::max(tMin, _mm_cvtss_f32(enter)), t1 = std::min(tMax, _mm_cvtss_f32(leave));
  return t0 > t1;
}
// missesTopBounds of each of rays [0, n) into out: four rays at a time, each lane taking
// the single ray's operations (those the lanes cannot take go one by one).
void missesTopBoundsOfRays(const BuiltStructure& b, const RayDesc* rays, uint32_t n, bool* out);
// Embree honours ray masks (else instance masks are tested in the filter).
bool embreeRayMask();
// For tests: while set, Embree's allocations fail as if memory had run out.
void failEmbreeAllocations(bool fail);

// The build at `address`: null for 0, for an address holding none, or for an empty one.
std::shared_ptr<const BuiltStructure> structureAt(uint64_t address);
// A buffer [begin, end) made to hold structures: builds in it end where it ends.
void holdStructuresIn(uint64_t begin, uint64_t end);
// Forgets the builds of addresses in [begin, end), as a destroyed buffer takes them along.
void forgetStructures(uint64_t begin, uint64_t end);
// Addresses holding a structure (empty ones included), for tests.
size_t structureCount();

void prebuildInfo(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& inputs,
                  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* info);
// Builds or updates on `adapter`'s Embree device; false (with a log line) on inputs it
// refuses or a build Embree fails, which leaves the destination empty. A top level
// built where a top level of the same flags lives, held by no other address, keeps its
// Embree instances and passes on only what changed; the result is that of a fresh
// build. `workers` (may be null) read the instance descriptions in parallel.
bool buildStructure(AdapterRecord* adapter, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC& desc,
                    const D3D12_RAYTRACING_GEOMETRY_DESC* geometries, WorkerPool* workers = nullptr);
void emitPostbuildInfo(const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC& desc,
                       uint32_t count, const D3D12_GPU_VIRTUAL_ADDRESS* sources);
// Intersection programs of procedural geometries (the ray dispatch's own).
void proceduralIntersect(const RTCIntersectFunctionNArguments* args);

bool copyStructure(uint64_t dst, uint64_t src, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE mode);

}  // namespace swd
