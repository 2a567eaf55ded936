#include "renderer/shaders/lightsampling/light_tree_sampling.h"

#include <algorithm>

namespace zedx {
namespace {

float importance(const HLSLLightTreeNode& n, const swd::float3& p, float clampThreshold) {
  const swd::float3 d = n.pos - p;
  // A point on a point light's leaf: the smallest positive distance, not a division by 0.
  return 1.0f / std::max({swd::dot(d, d), clampThreshold * n.sizeSqr, 1e-20f});
}

}  // namespace

float firstChildProbability(const HLSLLightTreeNode* nodes, int32_t node, const swd::float3& p,
                            const LightTreeParams& params) {
  const int32_t c = ~nodes[node].lightIdx;
  const float i1 = importance(nodes[c], p, params.clampThreshold);
  const float i2 = importance(nodes[c + 1], p, params.clampThreshold);
  const float e = std::clamp(params.evenSplit, 0.0f, 1.0f);
  const float share = i1 + i2 > 0 ? i1 / (i1 + i2) : 0.5f;
  return e * 0.5f + (1.0f - e) * share;
}

LightTreeChoice chooseLightFromTree(const HLSLLightTreeNode* nodes, int32_t nodeCount, const swd::float3& p,
                                    float u, const LightTreeParams& params) {
  LightTreeChoice choice;
  if (nodeCount <= 0) return choice;
  int32_t node = 0;
  float prob = 1.0f;
  while (nodes[node].lightIdx < 0) {
    const float p1 = firstChildProbability(nodes, node, p, params);
    const int32_t c = ~nodes[node].lightIdx;
    if (u < p1) {
      u = p1 > 0 ? u / p1 : 0.0f;
      prob *= p1;
      node = c;
    } else {
      u = p1 < 1 ? (u - p1) / (1.0f - p1) : 0.0f;
      prob *= 1.0f - p1;
      node = c + 1;
    }
    u = std::min(u, 0.99999994f);
  }
  choice.lightIdx = nodes[node].lightIdx;
  choice.probability = prob;
  return choice;
}

float lightTreeProbability(const HLSLLightTreeNode* nodes, int32_t nodeCount, int32_t leaf, const swd::float3& p,
                           const LightTreeParams& params) {
  if (leaf < 0 || leaf >= nodeCount) return 0.0f;
  float prob = 1.0f;
  for (int32_t node = leaf; nodes[node].parentIdx >= 0;) {
    const int32_t parent = nodes[node].parentIdx;
    const float p1 = firstChildProbability(nodes, parent, p, params);
    prob *= node == ~nodes[parent].lightIdx ? p1 : 1.0f - p1;
    node = parent;
  }
  return prob;
}

}  // namespace zedx
