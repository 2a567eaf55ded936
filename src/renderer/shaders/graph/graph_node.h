#pragma once
// One node record during a walk: its words, its parameters read by their layout (a fed
// parameter reads the slot its link bit names, else its inline constant) and its result.
#include <swd/hlsl.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "renderer/shaders/graph/graph_eval.h"
#include "renderer/shaders/graph/graph_word.h"
#include "renderer/shaders/graph/graph_layout.h"

namespace zedx::graph {

using swd::float2;
using swd::float3;
using swd::float4;

// A 3 x 3 matrix and offset as a node record holds them: row r, column c at 3r + c.
struct Xform {
  float m[9];
  float3 offset;
  float3 dir(const float3& v) const {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
  }
  float3 point(const float3& v) const { return dir(v) + offset; }
};

class Walk;

class Node {
 public:
  Node(const Walk& walk, int32_t at, int32_t size, int32_t depth) : walk_(walk), at_(at), size_(size), depth_(depth) {}

  const ShadingContext& context() const;
  const GradientNoise& noise() const;
  float4 fetch(int32_t slot, const float2& uv) const;

  int32_t word(int32_t k) const;
  int32_t typeId() const { return word(0); }
  int32_t slot() const { return word(2); }
  int32_t outputId() const { return word(3); }
  int32_t callerSlots() const { return word(5); }

  float f(ParamWord p) const { return std::bit_cast<float>(word(p.at)); }
  int32_t i(ParamWord p) const { return word(p.at); }
  bool b(ParamWord p) const { return word(p.at) != 0; }
  float3 vec(ParamWord p) const { return {fw(p.at), fw(p.at + 1), fw(p.at + 2)}; }
  float4 acolor(ParamWord p) const { return {fw(p.at), fw(p.at + 1), fw(p.at + 2), fw(p.at + 3)}; }
  Xform xform(ParamWord p) const;
  bool linked(ParamWord p) const { return p.linkMask != 0 && (word(p.linkWord) & p.linkMask) != 0; }
  // Whether a parameter with an is-set flag was given; true for one without.
  bool given(ParamWord p) const { return p.setMask == 0 || (word(p.setWord) & p.setMask) != 0; }
  float texF(ParamWord p) const { return linked(p) ? result(word(p.at)) : f(p); }
  float3 texV(ParamWord p) const;
  float4 texA(ParamWord p) const;

  // Lists: count, data block, bit block (fed lists only).
  int32_t count(ParamWord p) const;
  int32_t arrI(ParamWord p, int32_t e) const { return word(word(p.at + 1) + e); }
  float arrF(ParamWord p, int32_t e) const { return fw(word(p.at + 1) + e); }
  float3 arrV(ParamWord p, int32_t e) const;
  float arrTexF(ParamWord p, int32_t e) const;
  float4 arrTexA(ParamWord p, int32_t e) const;

  float result(int32_t k) const;
  void out(float v) const;
  void out(const float3& v) const;
  void out(const float4& v) const;

  // The sub-graph whose lead-in is at word `offset`, evaluated with `context`; its
  // root's colour, or 0 for -1, a missing lead-in or too deep a call.
  float4 callSubGraph(int32_t offset, const ShadingContext& context) const;

 private:
  float fw(int32_t k) const { return std::bit_cast<float>(word(k)); }
  const Walk& walk_;
  int32_t at_;
  int32_t size_;
  int32_t depth_;
};

// The semantics of each node type, by group.
void evalUVWNode(const Node& n);     // 0, 9, 10, 17, 32, 83, 90, 91, 95
void evalBitmapNode(const Node& n);  // 1, 7, 31
void evalColorNode(const Node& n);   // combine, maths and colour
void evalCurveNode(const Node& n);   // 3, 16, 66, 78
void evalViewNode(const Node& n);    // 4, 49, 61, 89
void evalPatternNode(const Node& n); // the 23 pattern types
bool isColorNodeType(int32_t id);
bool isUVWNodeType(int32_t id);

}  // namespace zedx::graph
