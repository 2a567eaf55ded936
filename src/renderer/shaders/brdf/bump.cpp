/*
 * Turns height differences into a tilted shading normal. triangleTangents gives the derivatives of
 * position by u and v; bumpedNormal collects three heights, from the graph's slots or else through
 * bumpHeight, and bumpNormal converts them to slopes and bends n. bumpBends stands in front, so a
 * record without a usable bump returns before any texture is read. No state is kept between calls.
 */
#include "renderer/shaders/brdf/bump.h"

#include <cmath>

#include "renderer/shaders/brdf/shading_frame.h"

namespace zedx {

SurfaceTangents triangleTangents(swd::float3 p0, swd::float3 p1, swd::float3 p2, swd::float2 uv0, swd::float2 uv1,
                                 swd::float2 uv2) {
  const swd::float3 e1 = p1 - p0, e2 = p2 - p0;
  const swd::float2 d1 = uv1 - uv0, d2 = uv2 - uv0;
  const float det = d1.x * d2.y - d1.y * d2.x;
  SurfaceTangents t;
  const swd::float3 ng = swd::cross(e1, e2);
  if (std::fabs(det) > 1e-12f && std::isfinite(1.0f / det)) {
    const float r = 1.0f / det;
    // Solves e1 = dpdu * d1.x + dpdv * d1.y, and the same for e2, by Cramer's rule. Edges (2, 0,
    // 0) and (0, 4, 0) with uv steps (1, 0) and (0, 1) give dpdu = (2, 0, 0) and dpdv = (0, 4, 0).
    t.dpdu = (e1 * d2.y - e2 * d1.y) * r;
    t.dpdv = (e2 * d1.x - e1 * d2.x) * r;
    // Good uvs on a triangle without area still give parallel tangents, whose cross product is 0;
    // these take the fallback too.
    t.fromUVs = swd::dot(swd::cross(t.dpdu, t.dpdv), swd::cross(t.dpdu, t.dpdv)) > 0.0f;
  }
  if (!t.fromUVs) {
    // A triangle without area has no normal to scale, so +z is used instead of dividing by 0.
    const float len = swd::length(ng);
    const ShadingFrame f(len > 0.0f ? ng * (1.0f / len) : swd::float3(0, 0, 1));
    t.dpdu = f.t;
    t.dpdv = f.b;
  }
  return t;
}

swd::float3 bumpNormal(swd::float3 n, const SurfaceTangents& t, float h0, float hu, float hv, float strength) {
  const swd::float3 nb = swd::cross(t.dpdu, t.dpdv);
  const float area = swd::length(nb);
  // Written as a negation so that a NaN area also returns n.
  if (!(area > 0.0f) || strength == 0.0f) return n;
  const float dhdu = (hu - h0) / kBumpDelta, dhdv = (hv - h0) / kBumpDelta;
  // uv handedness: the tangents may span the surface mirrored against n
  const float side = swd::dot(nb, n) < 0.0f ? -1.0f : 1.0f;
  // With n = +z, dpdu = (2, 0, 0), dpdv = (0, 4, 0), strength 1 and dhdu = 1, the area is 8 and
  // cross(n, dpdv) = (-4, 0, 0), so n gains -0.5 in x: it leans away from the rise.
  const swd::float3 bent =
      n + (swd::cross(n, t.dpdv) * dhdu + swd::cross(t.dpdu, n) * dhdv) * (side * strength / area);
  const float len = swd::length(bent);
  return len > 0.0f && std::isfinite(len) ? bent * (1.0f / len) : n;
}

float bumpHeight(const HLSLBRDFData& brdf, swd::float2 uv, const TextureSource* textures) {
  const swd::float3 v = evalTextureInput(brdf.bump, uv, textures);
  if (brdf.bumpTexIsScalar || (brdf.bump.flagsAndColorspace & kTexScalar)) return v.x;
  return (v.x + v.y + v.z) * (1.0f / 3.0f);
}

bool bumpBends(const HLSLBRDFData& brdf, const ShadingOptions& options) {
  if (!options.enableBumpMapping || brdf.bumpMult * options.globalBumpMult == 0.0f) return false;
  const bool graph = options.useShadingGraphsForBumpAndNormalMaps && brdf.bumpFirstNodeOffs >= 0;
  const bool texture = brdf.bump.textureID >= 0 && brdf.bump.texMult != 0.0f;
  return graph || texture;
}

swd::float3 bumpedNormal(const HLSLBRDFData& brdf, const ShadingOptions& options, swd::float3 n,
                         const SurfaceTangents& t, swd::float2 uv, const TextureSource* textures,
                         const ShadingGraphValues* bumpGraph) {
  if (!bumpBends(brdf, options)) return n;
  const float strength = brdf.bumpMult * options.globalBumpMult;
  // Any slot that is unset or fails to deliver drops through to the texture heights below, so a
  // partly filled graph is never mixed with them.
  if (bumpGraph && options.useShadingGraphsForBumpAndNormalMaps && brdf.bumpFirstNodeOffs >= 0 &&
      brdf.bumpOutSlot0 >= 0 && brdf.bumpOutSlotU >= 0 && brdf.bumpOutSlotV >= 0) {
    swd::float3 h0, hu, hv;
    if (bumpGraph->value(brdf.bumpOutSlot0, h0) && bumpGraph->value(brdf.bumpOutSlotU, hu) &&
        bumpGraph->value(brdf.bumpOutSlotV, hv)) {
      return bumpNormal(n, t, h0.x, hu.x, hv.x, strength);
    }
  }
  const float h0 = bumpHeight(brdf, uv, textures);
  // The step must be the kBumpDelta that bumpNormal divides by, or the slopes come out scaled.
  const float hu = bumpHeight(brdf, {uv.x + kBumpDelta, uv.y}, textures);
  const float hv = bumpHeight(brdf, {uv.x, uv.y + kBumpDelta}, textures);
  return bumpNormal(n, t, h0, hu, hv, strength);
}

}  // namespace zedx
