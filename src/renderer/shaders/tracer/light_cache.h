#pragma once
// The light cache (path-space filtering). Paths deposit the outgoing radiance of their
// diffuse hits into map p, keyed by the world-space cell of the hit (cubes of
// `cacheCellSize`) and the octant of its normal; kernel 1 merges p into map c after
// the trace as a running mean whose count stops at `cacheSampleLimit`, and the next
// frames' paths end at cells of c that hold enough samples, reading their mean.
// Kernel 2 empties both maps and the cell counter on a cache reset.
//   u35 s_pathSpaceHashMap_p       RWStructuredBuffer<LightCacheEntry>, 4 × width × height
//   u36 s_pathSpaceHashMap_c       RWStructuredBuffer<LightCacheEntry>, same size
//   u37 s_pathSpaceHashMapCounter  one word: the occupied entries of c
//   u58 s_psfState                 RWStructuredBuffer<PsfState>, one per path slot
//   u63 s_counters                 word kCacheClaimsWord: the entries of p the frame claimed
// The maps are open-addressing tables probed linearly a bounded number of steps; key 0
// is an empty entry. A table with no free entry on the probe refuses the insert, and
// the path that asked traces on.
// A frame fills few of p's entries: each claim of an empty entry takes the next place
// of a list kept in p's spare words (the k-th claim's entry index in entry k's spare),
// so that the merge visits the claimed entries rather than the whole table.

#include <swd/shader.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {

enum LightCacheRegister : uint32_t {
  kRegCacheMapP = 35,     // u
  kRegCacheMapC = 36,     // u
  kRegCacheCounter = 37,  // u
  kRegPsfState = 58,      // u
};

// Map p: the frame's count and rgb sum. Map c: the merged count and rgb mean.
// In p, `spare` is a place of the frame's claim list, not a word of the entry itself.
struct LightCacheEntry {
  uint32_t key;
  uint32_t count;
  float rgb[3];
  uint32_t spare;
};
static_assert(sizeof(LightCacheEntry) == 24);

// A deposit waits for the end of its path: the throughput that reached the hit and the
// colour gathered before it, so that the radiance leaving the hit is what came after,
// divided by that throughput.
struct PendingDeposit {
  uint32_t key;
  float weight[3];
  float before[3];
};
struct PsfState {
  uint32_t count;
  PendingDeposit pending[2];
  uint32_t spare[2];
};
static_assert(sizeof(PsfState) == 68);

inline constexpr uint32_t kCacheProbeSteps = 16;
// The word of `s_counters` (zeroed before every trace) that counts the frame's claims.
inline constexpr uint32_t kCacheClaimsWord = 4;
// A cell is read once it holds this many samples.
inline constexpr uint32_t kCacheReadSamples = 16;

// The key of the cell holding position p with normal n; never 0. The cell coordinates
// are floor(v / cellSize) clamped to +-1e9 (far-away points share the outermost cells
// rather than overflow), taken in lanes: clamping first gives the same integers, as the
// bounds are whole numbers, and keeps the conversion in range; a NaN passes the clamp as
// it would one coordinate at a time. A cell size that is a power of two divides as a
// product by its reciprocal, which gives the quotient's bits.
inline uint32_t lightCacheKey(const swd::float3& p, const swd::float3& n, float cellSize) {
  const uint32_t octant = (n.x < 0.0f ? 1u : 0u) | (n.y < 0.0f ? 2u : 0u) | (n.z < 0.0f ? 4u : 0u);
  const __m128 v = _mm_set_ps(0.0f, p.z, p.y, p.x);
  const uint32_t bits = std::bit_cast<uint32_t>(cellSize), exponent = bits >> 23;
  // A positive power of two whose reciprocal is a normal float.
  const bool powerOfTwo = (bits & 0x7FFFFFu) == 0 && exponent >= 1 && exponent <= 253;
  const __m128 q = powerOfTwo ? _mm_mul_ps(v, _mm_set1_ps(std::bit_cast<float>((254u - exponent) << 23)))
                              : _mm_div_ps(v, _mm_set1_ps(cellSize));
  const __m128 clamped = _mm_min_ps(_mm_set1_ps(1.0e9f), _mm_max_ps(_mm_set1_ps(-1.0e9f), q));
  const __m128i truncated = _mm_cvttps_epi32(clamped);
  // Truncation rounds negative fractions up: one less there.
  const __m128i below = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), clamped));
  const __m128i c = _mm_add_epi32(truncated, below);
  const uint32_t cell =
      hashWords(uint32_t(_mm_cvtsi128_si32(c)), uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(c, 0x55))),
                uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(c, 0xAA))));
  const uint32_t key = hashWords(cell, octant, 0x9E3779B9u);
  return key ? key : 1u;
}

// The tracer's side: lookups in c, deposits into p through the slot's pending state.
class LightCache {
 public:
  LightCache(const swd::ShaderContext& c, const HLSLOptions& o, uint32_t slot);
  // The same maps and settings for another slot of the dispatch.
  LightCache forSlot(uint32_t slot) const;
  bool enabled() const { return enabled_; }
  float cellSize() const { return cellSize_; }
  // The cell's merged count and mean; count 0 when it is not in c.
  uint32_t lookup(uint32_t key, swd::float3& mean) const;
  // Whether a path at a cell of n samples ends there, for a uniform number u.
  bool endsAt(uint32_t n, float u) const;
  // A path's pending hits wait in the slot's state; a path without any touches none of it.
  void beginPath() { pending_ = 0; }
  void addPending(uint32_t key, const swd::float3& weight, const swd::float3& before);
  // Deposits every pending hit of the path that gathered `colour` in all.
  void endPath(const swd::float3& colour);

 private:
  bool enabled_ = false;
  bool configured_ = false;  // the options turn the cache on
  float cellSize_ = 1.0f;
  float retrace_ = 1.0f;
  uint32_t slot_ = 0;
  uint32_t pending_ = 0;
  Modulo homeInC_;
  swd::RWStructuredBuffer<LightCacheEntry> p_, c_;
  swd::RWStructuredBuffer<PsfState> state_;
  uint32_t* claims_ = nullptr;
};

// Adds one sample of radiance into a map's cell; false when the table refused it. An
// entry it claims goes on the list that `claims` counts (none without it).
bool depositSample(const swd::RWStructuredBuffer<LightCacheEntry>& map, uint32_t* claims, uint32_t key,
                   const swd::float3& radiance);
// Merges one frame entry of p into c, whose occupied entries `cells` counts (if any);
// false when c refused its key.
bool mergeEntry(const LightCacheEntry& in, const swd::RWStructuredBuffer<LightCacheEntry>& c, uint32_t* cells,
                uint32_t sampleLimit);

// Group `group` of `groups`'s share of kernel 1: the claims group, group + groups, ... of
// map p's list merged into c and cleared in p.
void mergeClaims(const swd::RWStructuredBuffer<LightCacheEntry>& p,
                 const swd::RWStructuredBuffer<LightCacheEntry>& c, uint32_t claims, uint32_t* cells,
                 uint32_t sampleLimit, uint32_t group, uint32_t groups);

// Kernel 2: both maps and the counter cleared, 64 entries a group of 16 threads.
void clearLightCache(swd::ComputeGroupContext& c);
// Kernel 1: the entries of map p the frame claimed merged into map c and cleared; group g
// of G takes the claims g, g + G, g + 2G and so on, so that a few claims still spread
// over the workers.
void mergeLightCache(swd::ComputeGroupContext& c);
inline constexpr uint32_t kCacheGroupThreads = 16, kCacheEntriesPerGroup = 64;

}  // namespace zedx::tracer
