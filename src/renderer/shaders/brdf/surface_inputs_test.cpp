// A record's inputs at a hit: the roughness rules, IOR locking, the option switches,
// the graph seam and emission visibility.
#include "renderer/shaders/brdf/surface_inputs.h"

#include <gtest/gtest.h>

#include <map>

#include "renderer/materials/material_manager.h"
#include "renderer/shaders/brdf/microfacet.h"

namespace zedx {
namespace {

HLSLBRDFData glossyRecord() {
  HLSLBRDFData b;
  MaterialManager::writeDefaultBRDF(b);
  b.diffuseColor.color = {0.5f, 0.4f, 0.3f};
  b.diffuseAmount.color = {0.5f, 0, 0};
  b.refl1.enabled = 1;
  b.refl1.brdfType = kBeckmann;
  b.refl1.color.color = {1, 1, 1};
  b.refl1.glossiness.color = {0.7f, 0, 0};
  b.refl1.fresnelType = 2;
  b.refl1.fresnelIOR.color = {1.8f, 0, 0};
  b.refractIOR.color = {1.33f, 0, 0};
  return b;
}

TEST(SurfaceInputs, RoughnessRules) {
  struct Row {
    int isRoughness;
    float value;
    float minGlossiness;
    float roughness;
  };
  // The third row shows that the minimum is a floor, not a replacement: 0.9 is above 0.8 and keeps
  // roughness 0.1. The last row of inputs and the 1.5 before it lie outside 0 to 1 and check the
  // final clamp at both ends.
  const Row rows[] = {
      {0, 0.7f, 0.0f, 0.3f}, {0, 0.7f, 0.8f, 0.2f}, {0, 0.9f, 0.8f, 0.1f}, {0, 1.0f, 0.0f, 0.0f},
      {1, 0.3f, 0.0f, 0.3f}, {1, 0.3f, 0.8f, 0.2f}, {1, 0.1f, 0.8f, 0.1f}, {0, 1.5f, 0.0f, 0.0f},
      {0, -0.5f, 0.0f, 1.0f},
  };
  for (const Row& r : rows) {
    HLSLBRDFReflData l = glossyRecord().refl1;
    l.glossinessIsRoughness = r.isRoughness;
    EXPECT_NEAR(reflectionRoughness(l, r.value, r.minGlossiness), r.roughness, 1e-6f)
        << r.isRoughness << " " << r.value << " " << r.minGlossiness;
  }
}

TEST(SurfaceInputs, LayerFieldsAndSwitches) {
  HLSLBRDFData b = glossyRecord();
  ShadingOptions o;
  SurfaceInputs s = evalSurfaceInputs(b, o, {});
  EXPECT_NEAR(s.diffuse.x, 0.25f, 1e-6f);
  EXPECT_TRUE(s.reflection);
  EXPECT_NEAR(s.roughness, 0.3f, 1e-6f);
  EXPECT_EQ(s.brdfType, kBeckmann);
  EXPECT_TRUE(s.fresnel);
  // Exact comparison works because a positive IOR passes through without arithmetic.
  EXPECT_EQ(s.fresnelIOR, 1.8f);
  EXPECT_FALSE(s.refraction) << "no refraction in the record";

  // Refraction is still off at this point, so this covers the branch that reads the refraction IOR
  // straight from the record.
  b.refl1.lockIOR = 1;
  EXPECT_EQ(evalSurfaceInputs(b, o, {}).fresnelIOR, 1.33f) << "locked to the refraction IOR";
  b.refl1.lockIOR = 0;
  b.refl1.fresnelIOR.color = {0, 0, 0};
  EXPECT_EQ(evalSurfaceInputs(b, o, {}).fresnelIOR, 1.0f) << "an unset IOR counts as 1";

  b.hasRefr = 1;
  // One component lies above 1 and one below 0, so the checks on y and z below see both ends of
  // the saturation.
  b.refractionColor.color = {0.9f, 2.0f, -1};
  b.refractionGlossiness.color = {0.6f, 0, 0};
  EXPECT_FALSE(evalSurfaceInputs(b, o, {}).refraction) << "refractions are off by default";
  o.enableRefr = 1;
  s = evalSurfaceInputs(b, o, {});
  EXPECT_TRUE(s.refraction);
  EXPECT_EQ(s.refrColor.y, 1.0f);
  EXPECT_EQ(s.refrColor.z, 0.0f);
  EXPECT_NEAR(s.refrRoughness, 0.4f, 1e-6f);
  EXPECT_EQ(s.refrIOR, 1.33f);
  o.enableRefl = 0;
  EXPECT_FALSE(evalSurfaceInputs(b, o, {}).reflection);
  b.refl1.gtrGamma = 0;
  // The layer has to be on again for this check: gtrGamma is only assigned with the reflection
  // enabled, and its default of 2 would otherwise satisfy the test without reaching the fallback.
  o.enableRefl = 1;
  EXPECT_EQ(evalSurfaceInputs(b, o, {}).gtrGamma, 2.0f);
}

// A folded reflection weighs its colour's largest channel times its amount, tinted by the
// rest: a black one (a default ZethMtl's) leaves the diffuse whole.
TEST(SurfaceInputs, FoldedReflectionSplitsIntoAmountAndTint) {
  // In the third case the largest channel is 0.5, so the weight is 0.5 * 0.8 = 0.4 and the tint
  // doubles the colour. In the fourth the weight clamps from 2 to 1, while the tint keeps the 2:1
  // ratio of the channels.
  const struct {
    swd::float3 colour;
    float amount;
    float weight;
    swd::float3 tint;
  } cases[] = {
      {{0, 0, 0}, 1.0f, 0.0f, {0, 0, 0}},
      {{1, 1, 1}, 0.7f, 0.7f, {1, 1, 1}},
      {{0.5f, 0.25f, 0}, 0.8f, 0.4f, {1, 0.5f, 0}},
      {{2, 1, 0}, 1.0f, 1.0f, {1, 0.5f, 0}},
  };
  for (const auto& c : cases) {
    HLSLBRDFData b = glossyRecord();
    b.refl1.color.color = c.colour;
    b.refl1.amount.color = {c.amount, 0, 0};
    const SurfaceInputs s = evalSurfaceInputs(b, ShadingOptions{}, {});
    EXPECT_NEAR(s.reflAmount, c.weight, 1e-6f) << c.colour.x << " x " << c.amount;
    EXPECT_NEAR(s.reflTint.x, c.tint.x, 1e-6f);
    EXPECT_NEAR(s.reflTint.y, c.tint.y, 1e-6f);
    EXPECT_NEAR(s.reflTint.z, c.tint.z, 1e-6f);
  }
}

class FixedGraph final : public ShadingGraphValues {
 public:
  bool value(int slot, swd::float3& out) const override {
    const auto it = values.find(slot);
    if (it == values.end()) return false;
    out = it->second;
    return true;
  }
  std::map<int, swd::float3> values;
};

TEST(SurfaceInputs, GraphOutputsReplaceRecordsWhereTheOptionsSaySo) {
  HLSLBRDFData b = glossyRecord();
  b.graphData.firstNodeOffs = 0;
  // These slot numbers are the keys of the graph's map below and must agree with them.
  b.graphData.diffuseColor.outputSlot = 4;
  b.graphData.reflColor.outputSlot = 5;
  FixedGraph graph;
  graph.values[4] = {0.1f, 0.2f, 0.3f};
  graph.values[5] = {0.5f, 0.25f, 0.0f};
  struct Row {
    int use, glossyAndGI;
    int firstNode;
    HitKind kind;
    bool fromGraph;
  };
  // Rows two and three differ only in the hit kind, and rows three and four only in the glossy and
  // GI option, so each isolates one condition. The last row has every option on but no first node,
  // which alone keeps the graph out.
  const Row rows[] = {
      {0, 1, 0, HitKind::kCameraOrSpecular, false}, {1, 0, 0, HitKind::kCameraOrSpecular, true},
      {1, 0, 0, HitKind::kGlossyOrGI, false},       {1, 1, 0, HitKind::kGlossyOrGI, true},
      {1, 1, -1, HitKind::kCameraOrSpecular, false},
  };
  for (const Row& r : rows) {
    ShadingOptions o;
    o.useShadingGraphs = r.use;
    o.useShadingGraphsForGlossyAndGI = r.glossyAndGI;
    b.graphData.firstNodeOffs = r.firstNode;
    ShadingContext ctx;
    ctx.graph = &graph;
    ctx.kind = r.kind;
    const SurfaceInputs s = evalSurfaceInputs(b, o, ctx);
    SCOPED_TRACE(testing::Message() << r.use << r.glossyAndGI << r.firstNode << int(r.kind));
    // Comparing the two booleans checks both directions: the graph's 0.1 must appear when expected
    // and must not otherwise. It is copied unchanged, so equality is exact.
    EXPECT_EQ(s.diffuse.x == 0.1f, r.fromGraph);
    if (r.fromGraph) {
      EXPECT_EQ(s.reflAmount, 0.5f);
      // The graph's (0.5, 0.25, 0) has largest channel 0.5, so the y tint is 0.25 / 0.5 = 0.5,
      // exact in binary.
      EXPECT_EQ(s.reflTint.y, 0.5f);
    } else {
      EXPECT_NEAR(s.diffuse.x, 0.25f, 1e-6f);
      EXPECT_EQ(s.reflAmount, 1.0f);
    }
    // a slot the graph does not answer leaves the record in place
    EXPECT_NEAR(s.roughness, 0.3f, 1e-6f);
  }
}

TEST(SurfaceInputs, EmissionAndItsVisibility) {
  HLSLBRDFData b = glossyRecord();
  b.emissiveColor.color = {2, 4, 6};
  b.emissiveAmount.color = {0.5f, 0, 0};
  // The records hold plain colours, so no texture source is passed; halving (2, 4, 6) gives (1, 2,
  // 3) exactly.
  const swd::float3 e = brdfEmission(b, {0.5f, 0.5f}, nullptr);
  EXPECT_EQ(e.x, 1.0f);
  EXPECT_EQ(e.z, 3.0f);
  EXPECT_EQ(evalSurfaceInputs(b, {}, {}).emission.y, 2.0f);
  EXPECT_TRUE(emissionVisible(b, HitKind::kCameraOrSpecular));
  // Relies on the default record leaving `emissionAffectsGI` at 0.
  EXPECT_FALSE(emissionVisible(b, HitKind::kGlossyOrGI));
  b.emissionAffectsGI = 1;
  EXPECT_TRUE(emissionVisible(b, HitKind::kGlossyOrGI));
}

}  // namespace
}  // namespace zedx
