#pragma once
// One node record during a walk: its words, its parameters read by their layout (a fed
// parameter reads the slot its link bit names, else its inline constant) and its result.
#include <swd/hlsl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "renderer/shaders/graph/graph_eval.h"
#include "renderer/shaders/graph/graph_word.h"
#include "renderer/shaders/graph/graph_layout.h"

// The record and lane reads are the evaluator's inner loop: always inlined.
#define GRAPH_HOT __attribute__((always_inline))

namespace zedx::graph {

using swd::float2;
using swd::float3;
using swd::float4;

// A 3 x 3 matrix and offset as a node record holds them: row r, column c at 3r + c.
struct Xform {
  float m[9];
  float3 offset;
  GRAPH_HOT float3 dir(const float3& v) const {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
  }
  GRAPH_HOT float3 point(const float3& v) const { return dir(v) + offset; }
};

class Walk;

// The word of 1.0f.
inline constexpr int32_t kOneWord = 0x3f800000;

// Where one call level's results live for one path slot: slot k at base + 32 k, for k
// below the limit (the path slot's slots past the level's base, and the buffer's end).
struct LaneView {
  uint32_t* words = nullptr;
  int32_t base = 0;
  int32_t limit = 0;
  // Slots as 64-bit values: a slot word plus a component never wraps.
  GRAPH_HOT float read(int64_t k) const {
    return uint64_t(k) < uint64_t(limit) ? std::bit_cast<float>(words[base + 32 * k]) : 0.0f;
  }
  GRAPH_HOT void write(int64_t k, float v) const {
    if (uint64_t(k) < uint64_t(limit)) words[base + 32 * k] = std::bit_cast<uint32_t>(v);
  }
  // Slots k to k + n - 1 as read() and write() take them, with one bounds test where
  // they all lie inside. The fields are read once, one by one: a store of a slot could
  // otherwise be taken to change them.
  template <int kN>
  GRAPH_HOT void readN(int64_t k, float (&v)[kN]) const {
    const uint32_t* w = words;
    const int32_t b = base, l = limit;
    if (k >= 0 && k + kN <= l) {
#pragma GCC unroll 4
      for (int i = 0; i < kN; ++i) v[i] = std::bit_cast<float>(w[b + 32 * (k + i)]);
    } else {
#pragma GCC unroll 4
      for (int i = 0; i < kN; ++i)
        v[i] = uint64_t(k + i) < uint64_t(l) ? std::bit_cast<float>(w[b + 32 * (k + i)]) : 0.0f;
    }
  }
  template <int kN>
  GRAPH_HOT void writeN(int64_t k, const float (&v)[kN]) const {
    uint32_t* w = words;
    const int32_t b = base, l = limit;
    if (k >= 0 && k + kN <= l) {
#pragma GCC unroll 4
      for (int i = 0; i < kN; ++i) w[b + 32 * (k + i)] = std::bit_cast<uint32_t>(v[i]);
    } else {
#pragma GCC unroll 4
      for (int i = 0; i < kN; ++i)
        if (uint64_t(k + i) < uint64_t(l)) w[b + 32 * (k + i)] = std::bit_cast<uint32_t>(v[i]);
    }
  }
};

// A node record during a walk. Reads of a parameter's own words check them against the
// record's size; kWhole: the record is known to hold its type's whole layout (the walk
// checked it once), and they need not. Reads at offsets the record's data gives (list
// elements) are always checked.
template <bool kWhole>
class BasicNode {
 public:
  // `words` is the record, `size` words long, inside the table.
  BasicNode(const Walk& walk, const ShadingContext& context, const GradientNoise& noise, const int32_t* words,
            int32_t size, const LaneView& lane, int32_t depth)
      : walk_(walk), context_(context), noise_(noise), w_(words), size_(size), lane_(lane), depth_(depth) {}

  GRAPH_HOT const ShadingContext& context() const { return context_; }
  GRAPH_HOT const GradientNoise& noise() const { return noise_; }
  // The neighbour cubes the cellular search walks (null: the built-in table).
  const int32_t* neighbourCubes() const;
  float4 fetch(int32_t slot, const float2& uv) const;

  // Whether the record holds at least `words` words; whole() is the same record read
  // without the checks, for a record that holds its type's layout.
  GRAPH_HOT bool holds(int32_t words) const { return size_ >= words; }
  GRAPH_HOT BasicNode<true> whole() const { return {walk_, context_, noise_, w_, size_, lane_, depth_}; }

  GRAPH_HOT int32_t word(int64_t k) const { return uint64_t(k) < uint64_t(size_) ? w_[k] : 0; }
  int32_t typeId() const { return w_[0]; }
  GRAPH_HOT int32_t slot() const { return param(2); }
  GRAPH_HOT int32_t outputId() const { return param(3); }
  int32_t callerSlots() const { return param(5); }

  GRAPH_HOT float f(ParamWord p) const { return fp(p.at); }
  GRAPH_HOT int32_t i(ParamWord p) const { return param(p.at); }
  GRAPH_HOT bool b(ParamWord p) const { return param(p.at) != 0; }
  GRAPH_HOT float3 vec(ParamWord p) const { return {fp(p.at), fp(p.at + 1), fp(p.at + 2)}; }
  GRAPH_HOT float4 acolor(ParamWord p) const { return {fp(p.at), fp(p.at + 1), fp(p.at + 2), fp(p.at + 3)}; }
  GRAPH_HOT Xform xform(ParamWord p) const {
    const int32_t a = p.at;
    return {{fp(a), fp(a + 1), fp(a + 2), fp(a + 3), fp(a + 4), fp(a + 5), fp(a + 6), fp(a + 7), fp(a + 8)},
            {fp(a + 9), fp(a + 10), fp(a + 11)}};
  }
  // Whether the record's words from `at` on are `expected`, word for word.
  template <int kN>
  GRAPH_HOT bool wordsAre(int32_t at, const int32_t (&expected)[kN]) const {
#if defined(__SSE2__)
    if constexpr (kWhole && kN % 4 == 0) {
      __m128i same = _mm_set1_epi32(-1);
      for (int g = 0; g < kN / 4; ++g)
        same = _mm_and_si128(
            same, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w_ + at + 4 * g)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(expected + 4 * g))));
      return _mm_movemask_epi8(same) == 0xffff;
    }
#endif
    int32_t differ = 0;
    for (int k = 0; k < kN; ++k) differ |= param(at + k) ^ expected[k];
    return differ == 0;
  }
  // Whether the transform at p is the identity, word for word (1 and +0).
  GRAPH_HOT bool identityXform(ParamWord p) const {
    static constexpr int32_t kIdentity[12] = {kOneWord, 0, 0, 0, kOneWord, 0, 0, 0, kOneWord, 0, 0, 0};
    return wordsAre(p.at, kIdentity);
  }
  // xform(p).point(v) for an identity transform, without the products: each component
  // plus 0, as the products' zero terms leave it (-0 becomes +0), while v is finite (a
  // finite sum of the components tells; an overflowing one takes the products).
  GRAPH_HOT float3 transformPoint(ParamWord p, const float3& v) const {
    if (identityXform(p) && std::isfinite(v.x + v.y + v.z)) return {v.x + 0.0f, v.y + 0.0f, v.z + 0.0f};
    return xform(p).point(v);
  }
  GRAPH_HOT bool linked(ParamWord p) const { return p.linkMask != 0 && (param(p.linkWord) & p.linkMask) != 0; }
  // Whether a parameter with an is-set flag was given; true for one without.
  GRAPH_HOT bool given(ParamWord p) const { return p.setMask == 0 || (param(p.setWord) & p.setMask) != 0; }
  GRAPH_HOT float texF(ParamWord p) const { return linked(p) ? result(param(p.at)) : f(p); }
  GRAPH_HOT float3 texV(ParamWord p) const {
    if (!linked(p)) return vec(p);
    float v[3];
    lane_.readN(param(p.at), v);
    return {v[0], v[1], v[2]};
  }
  GRAPH_HOT float4 texA(ParamWord p) const {
    if (!linked(p)) return acolor(p);
    float v[4];
    lane_.readN(param(p.at), v);
    return {v[0], v[1], v[2], v[3]};
  }

  // Lists: count, data block, bit block (fed lists only). Every element takes a word of
  // the record at least, so no list counts more than the record's size.
  int32_t count(ParamWord p) const { return std::min(std::max(param(p.at), 0), size_); }
  int32_t arrI(ParamWord p, int32_t e) const { return word(int64_t(param(p.at + 1)) + e); }
  float arrF(ParamWord p, int32_t e) const { return fw(int64_t(param(p.at + 1)) + e); }
  float3 arrV(ParamWord p, int32_t e) const {
    const int64_t d = int64_t(param(p.at + 1)) + 3 * int64_t(e);
    return {fw(d), fw(d + 1), fw(d + 2)};
  }
  float arrTexF(ParamWord p, int32_t e) const {
    const int64_t d = int64_t(param(p.at + 1)) + e;
    return fedElement(p, e) ? result(word(d)) : fw(d);
  }
  float4 arrTexA(ParamWord p, int32_t e) const {
    const int64_t d = int64_t(param(p.at + 1)) + 4 * int64_t(e);
    if (!fedElement(p, e)) return {fw(d), fw(d + 1), fw(d + 2), fw(d + 3)};
    const int64_t s = word(d);
    return {result(s), result(s + 1), result(s + 2), result(s + 3)};
  }

  GRAPH_HOT float result(int64_t k) const { return lane_.read(k); }
  GRAPH_HOT void out(float v) const { lane_.write(slot(), v); }
  GRAPH_HOT void out(const float3& v) const {
    lane_.writeN(slot(), {v.x, v.y, v.z});
  }
  GRAPH_HOT void out(const float4& v) const {
    lane_.writeN(slot(), {v.x, v.y, v.z, v.w});
  }

  // The sub-graph whose lead-in is at word `offset`, evaluated with `context`; its
  // root's colour, or 0 for -1, a missing lead-in or too deep a call.
  float4 callSubGraph(int32_t offset, const ShadingContext& context) const;

 private:
  // A word of the record's fixed layout.
  GRAPH_HOT int32_t param(int32_t k) const {
    if constexpr (kWhole)
      return w_[k];
    else
      return word(k);
  }
  GRAPH_HOT float fp(int32_t k) const { return std::bit_cast<float>(param(k)); }
  GRAPH_HOT float fw(int64_t k) const { return std::bit_cast<float>(word(k)); }
  bool fedElement(ParamWord p, int32_t e) const {
    if (e < 0) return false;
    return (uint32_t(word(int64_t(param(p.at + 2)) + e / 32)) >> (e % 32)) & 1u;
  }
  const Walk& walk_;
  const ShadingContext& context_;
  const GradientNoise& noise_;
  const int32_t* w_;
  int32_t size_;
  // The walk's own (a copy read back whole just after the walk wrote it field by field
  // would stall the load).
  const LaneView& lane_;
  int32_t depth_;
};

using Node = BasicNode<false>;
using WholeNode = BasicNode<true>;

// The semantics of each node type, by group.
void evalUVWNode(const Node& n);     // 0, 9, 10, 17, 32, 83, 90, 91, 95
void evalBitmapNode(const Node& n);  // 1, 7, 31
void evalColorNode(const Node& n);   // combine, maths and colour
void evalCurveNode(const Node& n);   // 3, 16, 66, 78
void evalViewNode(const Node& n);    // 4, 49, 61, 89
void evalPatternNode(const Node& n); // the 23 pattern types
// The most common kinds, which the walk calls directly (a whole record: no checks).
void evalUVWGenChannel(const Node& n);
void evalUVWGenChannel(const WholeNode& n);
void evalTexNoise(const Node& n);
void evalTexNoise(const WholeNode& n);
bool isColorNodeType(int32_t id);
bool isUVWNodeType(int32_t id);

}  // namespace zedx::graph
