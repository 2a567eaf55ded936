// Fog transmittance, the opacity hash and the any-hit rules, and bump normals from
// three height samples with tangents from positions and uvs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "renderer/materials/material_manager.h"
#include "renderer/shaders/brdf/bump.h"
#include "renderer/shaders/brdf/fog.h"
#include "renderer/shaders/brdf/opacity.h"
#include "renderer/shaders/brdf/testing/image_source.h"

namespace zedx {
namespace {

// At d = 1 / mult the product is 1, and 1 to any bias is 1, so the colour comes back to the power
// 1.
TEST(Fog, SlabTransmitsFogColorAtOneOverFogMultForAnyBias) {
  const swd::float3 colour = {0.2f, 0.5f, 0.9f};
  for (float mult : {0.01f, 1.0f, 3.0f, 250.0f}) {
    for (float bias : {0.1f, 0.5f, 1.0f, 2.0f, 7.0f}) {
      const swd::float3 t = fogTransmittance(colour, mult, bias, 1.0f / mult);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], colour[i], 2e-6f) << mult << " " << bias;
      // Distance 0 gives depth 0, and pow(x, 0) is exactly 1, which allows the exact comparison.
      const swd::float3 none = fogTransmittance(colour, mult, bias, 0);
      EXPECT_EQ(none.x, 1.0f);
      // deeper is darker, and bias 1 is Beer's law
      EXPECT_LT(fogTransmittance(colour, mult, bias, 2.0f / mult).x, t.x);
    }
  }
  // Depth is 2 * 1.5 = 3, so the 0.5 component falls to 0.125.
  EXPECT_NEAR(fogTransmittance(colour, 2, 1, 1.5f).y, std::pow(0.5f, 3.0f), 1e-6f);
  EXPECT_EQ(fogTransmittance(colour, 2, 1, -1).x, 1.0f);

  HLSLBRDFData b;
  MaterialManager::writeDefaultBRDF(b);
  b.fogColor = colour;
  b.fogMult = 2;
  // Both hasFog and hasRefr have to be set before the medium absorbs; here fog is still off.
  EXPECT_EQ(mediumTransmittance(b, 5).x, 1.0f) << "no fog";
  b.hasFog = 1;
  b.hasRefr = 1;
  // 2 * 0.5 = 1, so the result is the fog colour whatever bias the defaults hold.
  EXPECT_NEAR(mediumTransmittance(b, 0.5f).x, 0.2f, 1e-6f);
}

TEST(Opacity, HashedHitsCoverTheOpacityFraction) {
  ShadingOptions o;
  for (float opacity : {0.0f, 0.3f, 0.5f, 0.9f, 1.0f}) {
    // 64 * 64 * 8 = 32768 decisions per opacity. For independent uniform hashes the standard error
    // is at most about 0.003, well inside the 0.01 tolerance.
    int kept = 0, total = 0;
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        for (uint32_t s = 0; s < 8; ++s) {
          kept += !forwardHitIgnored(opacity, opacityHash({x, y}, s, 1), o);
          ++total;
        }
      }
    }
    EXPECT_NEAR(double(kept) / total, opacity, 0.01) << opacity;
  }
  // the same pixel, sample and depth decide the same way; the depth changes it
  EXPECT_EQ(opacityHash({3, 4}, 5, 6), opacityHash({3, 4}, 5, 6));
  int differ = 0;
  // Neighbouring depths may share a hash by chance, so up to 4 matches in 100 are tolerated.
  for (uint32_t d = 0; d < 100; ++d) differ += opacityHash({3, 4}, 5, d) != opacityHash({3, 4}, 5, d + 1);
  EXPECT_GT(differ, 95);
  for (uint32_t i = 0; i < 1000; ++i) {
    const float h = opacityHash({i, i * 7}, i * 13, i % 5);
    ASSERT_GE(h, 0.0f);
    ASSERT_LT(h, 1.0f);
  }
  // Clipping cuts at opacity 0.5, with 0.5 itself kept. The hashes sit at opposite ends of their
  // range to show that they do not sway the decision.
  o.enableClipOpacityMaps = 1;
  EXPECT_TRUE(forwardHitIgnored(0.49f, 0.0f, o));
  EXPECT_FALSE(forwardHitIgnored(0.5f, 0.99f, o));
}

TEST(Opacity, ShadowRaysPassWhatIsNotOpaque) {
  HLSLBRDFData b;
  MaterialManager::writeDefaultBRDF(b);
  b.opacity.color = {0.3f, 0, 0};
  b.refractionColor.color = {0.5f, 1, 0.25f};
  // hasRefr takes the values 0, 1 and 2 in the rows, and only 2 together with transparent shadows
  // lets the refraction colour through.
  struct Row {
    int hasRefr, transparentShadows, clip;
    swd::float3 through;
  };
  // Opacity 0.3 passes 1 - 0.3 = 0.7. In the fourth row the covered part also passes the
  // refraction colour: 0.7 + 0.3 * (0.5, 1, 0.25) = (0.85, 1, 0.775). With clipping, 0.3 lies
  // below the cut and the ray passes whole.
  const Row rows[] = {
      {0, 0, 0, {0.7f, 0.7f, 0.7f}},    {2, 0, 0, {0.7f, 0.7f, 0.7f}},     {1, 1, 0, {0.7f, 0.7f, 0.7f}},
      {2, 1, 0, {0.85f, 1.0f, 0.775f}}, {2, 1, 1, {1, 1, 1}},              {0, 0, 1, {1, 1, 1}},
  };
  for (const Row& r : rows) {
    b.hasRefr = r.hasRefr;
    ShadingOptions o;
    o.enableTranspShadows = r.transparentShadows;
    o.enableClipOpacityMaps = r.clip;
    const swd::float3 t = shadowTransmittance(b, {0, 0}, nullptr, o);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], r.through[i], 1e-6f) << r.hasRefr << r.transparentShadows << r.clip;
  }
  // Above the cut the surface counts as fully opaque, so nothing of the remaining 0.2 gets
  // through.
  b.opacity.color = {0.8f, 0, 0};
  ShadingOptions clip;
  clip.enableClipOpacityMaps = 1;
  EXPECT_EQ(shadowTransmittance(b, {0, 0}, nullptr, clip).x, 0.0f);
}

TEST(Bump, TangentsFollowTheUVs) {
  // uv = (x / 2, y / 4) on the plane z = 1, and the same triangle mirrored in u
  SurfaceTangents t = triangleTangents({0, 0, 1}, {2, 0, 1}, {0, 4, 1}, {0, 0}, {1, 0}, {0, 1});
  EXPECT_TRUE(t.fromUVs);
  EXPECT_NEAR(t.dpdu.x, 2, 1e-6f);
  EXPECT_NEAR(t.dpdv.y, 4, 1e-6f);
  t = triangleTangents({0, 0, 1}, {2, 0, 1}, {0, 4, 1}, {1, 0}, {0, 0}, {1, 1});
  // Here u = 1 - x / 2, so a unit step in u moves by -2 in x; the uv determinant is negative and
  // must not be taken for a degenerate one.
  EXPECT_NEAR(t.dpdu.x, -2, 1e-6f);
  // degenerate uvs: an orthonormal frame of the triangle
  t = triangleTangents({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f});
  // Three equal uvs make the determinant 0. The frame that stands in has to lie in the triangle's
  // plane, here z = 0.
  EXPECT_FALSE(t.fromUVs);
  EXPECT_NEAR(swd::dot(t.dpdu, t.dpdv), 0, 1e-6f);
  EXPECT_NEAR(swd::length(t.dpdu), 1, 1e-6f);
  EXPECT_NEAR(t.dpdu.z, 0, 1e-6f);
}

TEST(Bump, HeightRampTiltsTheNormalByItsSlope) {
  // height = k u on a plane with u = x / 2: the world slope is k strength / 2
  testing::ImageSource source;
  testing::ImageSource::Image ramp{1024, 1, {}};
  // Texel i holds i / 1024, so one bump step of 1 / 1024 in u raises the height by 1 / 1024: a
  // slope of 1 per unit u.
  for (int i = 0; i < 1024; ++i) ramp.texels.push_back({i / 1024.0f, 0, 0, 1});
  source.add(0, ramp);
  HLSLBRDFData b;
  MaterialManager::writeDefaultBRDF(b);
  b.bump.textureID = 0;
  b.bump.texMult = 1;
  b.bumpMult = 0.5f;
  ShadingOptions o;
  const SurfaceTangents flip = triangleTangents({0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {1, 0}, {0, 0}, {1, 1});
  const SurfaceTangents t = triangleTangents({0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {0, 0}, {1, 0}, {0, 1});
  const swd::float3 n = {0, 0, 1};
  EXPECT_EQ(bumpedNormal(b, o, n, t, {0.3f, 0.5f}, &source).x, 0.0f) << "bump mapping is off by default";
  o.enableBumpMapping = 1;
  o.globalBumpMult = 2;
  // strength 1, height per u 1, u per x 1/2: slope 1/2
  const swd::float3 bent = bumpedNormal(b, o, n, t, {0.3f, 0.5f}, &source);
  // The height rises towards +x, so the normal leans towards -x.
  EXPECT_NEAR(bent.x / bent.z, -0.5f, 1e-3f);
  EXPECT_NEAR(bent.y, 0, 1e-6f);
  EXPECT_NEAR(swd::length(bent), 1, 1e-6f);
  // uvs mirrored: the ramp rises towards -x
  const swd::float3 mirrored = bumpedNormal(b, o, n, flip, {0.3f, 0.5f}, &source);
  EXPECT_NEAR(mirrored.x / mirrored.z, 0.5f, 1e-3f);
  // the normal on the other side of the surface bends the same way in the world
  const swd::float3 back = bumpedNormal(b, o, {0, 0, -1}, t, {0.3f, 0.5f}, &source);
  // The normal leans towards -x here as well; the ratio turns positive only because z is negative.
  EXPECT_NEAR(back.x / back.z, 0.5f, 1e-3f);
  b.bumpMult = 0;
  EXPECT_EQ(bumpedNormal(b, o, n, t, {0.3f, 0.5f}, &source).x, 0.0f);
}

TEST(Bump, OnlyATextureOrAGraphBends) {
  HLSLBRDFData b;
  MaterialManager::writeDefaultBRDF(b);
  b.bumpMult = 0.5f;
  b.bump.color = swd::float3(0.7f);  // a constant height, however high, has no slope
  ShadingOptions o;
  o.enableBumpMapping = 1;
  const SurfaceTangents t = triangleTangents({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0}, {1, 0}, {0, 1});
  // A tilted unit normal, compared exactly below: when nothing bends, n must come back as it was,
  // without being normalised again.
  const swd::float3 n = {0.6f, 0, 0.8f};
  EXPECT_FALSE(bumpBends(b, o));
  // The null texture source is never used, since bumpBends returns false first.
  const swd::float3 kept = bumpedNormal(b, o, n, t, {0.3f, 0.5f}, nullptr);
  EXPECT_EQ(kept.x, n.x);
  EXPECT_EQ(kept.z, n.z);
  b.bump.textureID = 0;
  b.bump.texMult = 1;
  EXPECT_TRUE(bumpBends(b, o));
  b.bump.texMult = 0;
  EXPECT_FALSE(bumpBends(b, o)) << "a texture mixed in at 0 adds nothing";
  // Offset 0 is a valid graph start; a negative one means there is no graph.
  b.bumpFirstNodeOffs = 0;
  EXPECT_FALSE(bumpBends(b, o)) << "graphs for bump are off";
  o.useShadingGraphsForBumpAndNormalMaps = 1;
  EXPECT_TRUE(bumpBends(b, o));
  // The main switch overrides a graph that would otherwise bend.
  o.enableBumpMapping = 0;
  EXPECT_FALSE(bumpBends(b, o));
}

class Heights final : public ShadingGraphValues {
 public:
  bool value(int slot, swd::float3& out) const override {
    if (slot < 1 || slot > 3) return false;
    // Entry 0 only fills the array so that slots index it directly; slot 0 is refused above.
    const float h[] = {0, 0.0f, 0.0f, 1.0f / 1024};
    out = swd::float3(h[slot]);
    return true;
  }
};

TEST(Bump, GraphHeightsWhenTheOptionAllows) {
  HLSLBRDFData b;
  MaterialManager::writeDefaultBRDF(b);
  b.bumpFirstNodeOffs = 0;
  b.bumpOutSlot0 = 1;
  b.bumpOutSlotU = 2;
  b.bumpOutSlotV = 3;
  ShadingOptions o;
  o.enableBumpMapping = 1;
  const SurfaceTangents t = triangleTangents({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0}, {1, 0}, {0, 1});
  const Heights graph;
  // The graph is passed in but must be ignored, which leaves the normal exactly unbent.
  EXPECT_EQ(bumpedNormal(b, o, {0, 0, 1}, t, {0, 0}, nullptr, &graph).y, 0.0f) << "graphs for bump are off";
  o.useShadingGraphsForBumpAndNormalMaps = 1;
  const swd::float3 n = bumpedNormal(b, o, {0, 0, 1}, t, {0, 0}, nullptr, &graph);
  // The tangents are unit vectors, so a slope of 1 gives the ratio -1, provided the default
  // bumpMult and globalBumpMult multiply to 1.
  EXPECT_NEAR(n.y / n.z, -1.0f, 1e-5f);
  EXPECT_NEAR(n.x, 0, 1e-6f);
}

}  // namespace
}  // namespace zedx
