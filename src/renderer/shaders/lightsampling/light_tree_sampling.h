#pragma once
// Choosing a bounded light through the light tree (`s_lightTree`) at a shading point, and
// the probability of a given light by walking its leaf's parents to the root: the two
// agree, so a BRDF ray that hits an emitter weighs it as the light sample would have.
//
// At an inner node the first child is taken with probability
//   e / 2 + (1 - e) I1 / (I1 + I2),  I = 1 / max(d^2, clamp x sizeSqr),
// with e = `lightTreeEvenSplitCoeff` and clamp = `lightTreeClampThreshold`, d the
// distance from the point to the child's centre.

#include <swd/hlsl.h>

#include <cstdint>

#include "renderer/shaders/lightsampling/hlsl_light_records.h"

namespace zedx {

struct LightTreeParams {
  float evenSplit = 0.5f;
  float clampThreshold = 0.1f;
};

// The probability of taking the first child of the inner node.
float firstChildProbability(const HLSLLightTreeNode* nodes, int32_t node, const swd::float3& p,
                            const LightTreeParams& params);

struct LightTreeChoice {
  int32_t lightIdx = -1;  // record index, -1 for an empty tree
  float probability = 0;
};

// Descends from the root with one uniform number, rescaled at each level.
LightTreeChoice chooseLightFromTree(const HLSLLightTreeNode* nodes, int32_t nodeCount, const swd::float3& p,
                                    float u, const LightTreeParams& params);

// The probability that the descent ends at the leaf (`lightTreeNodeIdx` of a record).
float lightTreeProbability(const HLSLLightTreeNode* nodes, int32_t nodeCount, int32_t leaf, const swd::float3& p,
                           const LightTreeParams& params);

}  // namespace zedx
