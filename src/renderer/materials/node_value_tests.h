#pragma once

// Tests on parameter values that the node callbacks share.

#include <cmath>
#include <cstdint>

#include "renderer/materials/shading_graph.h"
#include "renderer/materials/shading_node_param_value.h"

namespace NodeValueTests {

// |x - c| < 1e-6, strictly; NaN is within nothing.
inline bool within(float x, float c) {
  return std::fabs(x - c) < 1e-6;
}

// The constant a constant value's link names; null when the value is not
// constant or names no constant of the graph.
inline const ShadingConstant* constantOf(const ShadingGraph* graph, const ShadingNodeParamValue& value) {
  return value.isConstant() ? graph->constantOf(value.link) : nullptr;
}

inline bool constantEquals(const ShadingGraph* graph, const ShadingNodeParamValue& value, float f) {
  const ShadingConstant* c = constantOf(graph, value);
  return c && c->v[0] == f;
}

inline bool constantRGBEquals(const ShadingGraph* graph, const ShadingNodeParamValue& value, float r, float g,
                              float b) {
  const ShadingConstant* c = constantOf(graph, value);
  return c && c->v[0] == r && c->v[1] == g && c->v[2] == b;
}

inline bool componentsEqual(const ShadingNodeParamValue& value, float x, float y, float z) {
  const float* v = value.components();
  return v[0] == x && v[1] == y && v[2] == z;
}

// The 12 floats 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, exactly.
inline bool isIdentityTransform(const float* m) {
  for (int i = 0; i < 12; ++i)
    if (m[i] != (i == 0 || i == 4 || i == 8 ? 1.0f : 0.0f)) return false;
  return true;
}

// The value a list element stands for when it names a constant: the constant's
// first float (0 when the constant does not exist).
inline float elementConstant(const ShadingGraph* graph, const ShadingLinkElement& e) {
  const ShadingConstant* c = graph->constantOf(e.link);
  return c ? c->v[0] : 0.0f;
}

}  // namespace NodeValueTests
