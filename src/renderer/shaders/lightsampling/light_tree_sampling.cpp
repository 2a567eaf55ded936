/*
 * Picks one leaf of a binary light tree by a random descent and recomputes the chance of that pick
 * from a known leaf. Both directions multiply the same splits from firstChildProbability, so they
 * agree only for the same nodes, point and parameters.
 */
#include "renderer/shaders/lightsampling/light_tree_sampling.h"

#include <algorithm>

namespace zedx {
namespace {

// The inverse of a child's importance: its clamped squared distance. A point on a point
// light's leaf takes the smallest positive distance, not 0.
float inverseImportance(const HLSLLightTreeNode& n, const swd::float3& p, float clampThreshold) {
  const swd::float3 d = n.pos - p;
  return std::max({swd::dot(d, d), clampThreshold * n.sizeSqr, 1e-20f});
}

}  // namespace

float firstChildProbability(const HLSLLightTreeNode* nodes, int32_t node, const swd::float3& p,
                            const LightTreeParams& params) {
  // A negative lightIdx marks an inner node and holds the complement of its first child's index,
  // with the second child right after it: -6 gives children 5 and 6.
  const int32_t c = ~nodes[node].lightIdx;
  // I1 / (I1 + I2) with I = 1 / m is m2 / (m1 + m2): one division a level.
  const float m1 = inverseImportance(nodes[c], p, params.clampThreshold);
  const float m2 = inverseImportance(nodes[c + 1], p, params.clampThreshold);
  const float e = std::clamp(params.evenSplit, 0.0f, 1.0f);
  float share = m2 / (m1 + m2);
  // Infinity over infinity is NaN, which fails both comparisons; the nearer child then takes the
  // whole share, or each takes half on a tie.
  if (!(share >= 0.0f && share <= 1.0f)) share = m1 < m2 ? 1.0f : m2 < m1 ? 0.0f : 0.5f;  // an infinite distance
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
      // Stretches the chosen part back over the unit range for the next level: with p1 = 0.6, a u
      // of 0.3 becomes 0.5 and 0.9 becomes 0.75.
      u = p1 > 0 ? u / p1 : 0.0f;
      prob *= p1;
      node = c;
    } else {
      u = p1 < 1 ? (u - p1) / (1.0f - p1) : 0.0f;
      prob *= 1.0f - p1;
      node = c + 1;
    }
    // Rounding can reach 1; held below it, u still takes the first child where p1 is 1.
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
