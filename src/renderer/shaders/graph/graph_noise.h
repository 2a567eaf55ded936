#pragma once
// Gradient noise over the uploaded noise table ("Perlin Noise Data", s_perlinNoiseArrs):
// words 0-255 a permutation of 0..255, words 256-1023 the 256 unit gradients as x, y, z.
// Noise repeats every 256 units on each axis and is 0 on the integer lattice.
#include <swd/hlsl.h>

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zedx::graph {

inline constexpr int32_t kNoiseTableWords = 1024;

// The table rearranged for the lattice lookups, to the same values: the permutation
// repeated to 512 entries, so that a permutation value plus a coordinate (at most 511)
// needs no wrap, and each corner hash's gradient as four floats (the fourth 0) with the
// last permutation step taken already, so that a corner costs one aligned read.
struct NoiseLattice {
  alignas(64) int32_t perm[512];
  alignas(64) float grad[512][4];  // the gradient of perm[i]
  // The byte offset of grad[perm[i]]: the second lookup and the gradient's address in one.
  alignas(64) uint32_t gradOffset[512];
  alignas(64) uint8_t perm8[256];  // the permutation as bytes, for in-register lookups
  // Every gradient component below 2^64 in size: no corner value can overflow.
  bool tame = false;
};

// The prepared form of a table of kNoiseTableWords words, built once per distinct
// contents and kept for the process (null for a null table, or past a few dozen
// distinct tables, where the plain reads serve). A lookup takes a lock and compares the
// whole table: once per dispatch, not per shader invocation.
const NoiseLattice* prepareNoiseLattice(const uint32_t* table);

// The prepared table's lookups take the processor's widest lanes where it has them
// (byte permutes and gathers), and the octave sums AVX2's encoding, to the same values as
// the SSE2 lanes. Tests turn the wide lanes off to compare; false when the processor has
// none.
bool noiseWideLanes();
void setNoiseWideLanes(bool on);

class GradientNoise {
 public:
  // A null table gives noise 0 everywhere. `lattice`, when given, is the table's
  // prepared form (prepareNoiseLattice of the same table).
  explicit GradientNoise(const uint32_t* table = nullptr, const NoiseLattice* lattice = nullptr)
      : table_(table), lattice_(table ? lattice : nullptr) {}

  bool valid() const { return table_ != nullptr; }
  // In about [-1, 1]; NaN and infinite coordinates give 0.
  float noise(const swd::float3& p) const;
  // noise() of four points at once (the octaves of one sum), to the same values.
  void noise4(const swd::float3 p[4], float out[4]) const;
  // noise(p * f_l) for the four lanes l: the octaves of one sum. The frequencies come
  // one by one in registers (a vector read of values the caller has just stored one by
  // one would wait for the stores to leave the store queue).
  void octaves4(const swd::float3& p, float f0, float f1, float f2, float f3, float out[4]) const;
  // TexNoise's octaves: for k below `octaves` (1 to 16), the noise v_k at p = (px, py, pz)
  // times f_k weighed by a_k, f_0 = frequency and a_0 = amplitude and each next one the
  // one before times its ratio; v counts as 2|v| - 1 when `inflect`. `sum` adds a_k v_k
  // and `norm` adds |a_k|, both from 0 in octave order. (The point comes as three floats:
  // they stay in registers across the call.)
  struct Octaves {
    float sum = 0.0f, norm = 0.0f;
  };
  Octaves weightedOctaves(float px, float py, float pz, int32_t octaves, float frequency,
                          float frequencyRatio, float amplitude, float amplitudeRatio, bool inflect) const;
  // Sum of `octaves` noises, each at twice the frequency and half the amplitude of the
  // one before; a fractional last octave counts by its fraction. At most 16 octaves.
  float fbm(const swd::float3& p, float octaves, float lacunarity = 2.0f, float gain = 0.5f) const;
  // The same sum of absolute noises.
  float turbulence(const swd::float3& p, float octaves, float lacunarity = 2.0f, float gain = 0.5f) const;
  // Simplex noise over the same permutation and gradients: in [-1, 1], continuous,
  // repeating every 256 units on the unskewed lattice; NaN and infinite coordinates give 0.
  float simplex(const swd::float3& p) const;

 private:
  uint32_t perm(uint32_t i) const { return table_[i & 255u] & 255u; }
  swd::float3 gradient(uint32_t h) const;
  void plainNoise4(const swd::float3 p[4], float out[4]) const;
#if defined(__SSE2__)
  __m128 octaveLanes(float px, float py, float pz, float f0, float f1, float f2, float f3) const;
  // The next octave's frequency and weight, and their ratios.
  struct OctaveSteps {
    float frequency, frequencyRatio, amplitude, amplitudeRatio;
  };
  void octaveGroup(float px, float py, float pz, int32_t lanes, OctaveSteps& at, bool inflect,
                   Octaves& r) const;
  Octaves octaveGroups(float px, float py, float pz, int32_t octaves, OctaveSteps at, bool inflect) const;
  Octaves fourOctaves(float px, float py, float pz, OctaveSteps at, bool inflect) const;
  Octaves fourOctavesAvx2(float px, float py, float pz, OctaveSteps at, bool inflect) const;
#endif
  const uint32_t* table_;
  const NoiseLattice* lattice_;
};

// Cellular (Worley) noise: feature points scattered per unit cell, their number drawn
// from a cumulative Poisson table. Distances are in cell units.
struct CellularHit {
  float f1 = 0.0f;   // distance to the nearest feature point
  float f2 = 0.0f;   // distance to the second nearest
  float f3 = 0.0f;   // distance to the third nearest (cellular3 only)
  uint32_t id = 0;   // a hash naming the nearest feature point (its cell and index)
};

inline constexpr int32_t kNeighbourCubes = 343;
// The 343 cells within 3 of a cell as (dx, dy, dz, m) words, m the least squared distance
// between the two unit cells, in increasing m ("Closest Neighbours Cubes").
const int32_t* builtinNeighbourCubes();

// Feature points in cell (x, y, z): the first k with u < cumulative[k], u the cell's own
// draw, at most count - 1; one point when the table is empty.
int32_t cellPointCount(int32_t x, int32_t y, int32_t z, const float* cumulative, int32_t count);
// Point k of a cell, inside it.
swd::float3 cellPoint(int32_t x, int32_t y, int32_t z, int32_t k);
uint32_t cellPointId(int32_t x, int32_t y, int32_t z, int32_t k);

// F1, F2 and the nearest point's id, searching `cubes` (null: the built-in table) in
// order and stopping at the first cube whose m exceeds the squared F2 found so far.
// Without any point within the 343 cubes both distances are 4 (beyond every cube).
// `cubesSearched`, when given, receives how many cubes were visited. A table entry
// whose offset lies outside -3..3 on an axis is passed over.
CellularHit cellular(const swd::float3& p, const float* cumulative, int32_t count, const int32_t* cubes = nullptr,
                     int32_t* cubesSearched = nullptr);
// The same with F3, the search stopping once m exceeds the squared F3.
CellularHit cellular3(const swd::float3& p, const float* cumulative, int32_t count, const int32_t* cubes = nullptr,
                      int32_t* cubesSearched = nullptr);

}  // namespace zedx::graph
