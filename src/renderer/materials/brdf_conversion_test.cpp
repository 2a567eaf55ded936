// BRDF plug-ins turned into BRDF records: one row per converting type (layer fields,
// channels, constants in both the folded records and the graph outputs), then the
// hand-ons, refraction and fog, the IOR lock, bumps and textured rectangle lights.
#include "renderer/materials/testing/material_bed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/materials/shading_graph.h"

namespace {

// Writes small scenes as text, converts named plug-ins through a MaterialBed and compares the
// resulting records with values worked out by hand. A test calls parse, which must report no
// errors, and then usually convert, which returns the record to inspect. A record holds folded
// constants, in several types with colour and amount kept apart, beside graphData, whose colours
// already have the amounts multiplied in, so one input is often checked on both sides. Tests that
// parse a second scene clear the manager before converting from it, so that index 0 and the BRDF
// count refer to the new scene.
constexpr int32_t kNone = MaterialManager::kUnassigned;

// The tolerance of 1e-5 leaves room for float rounding, since many expected values are products or
// mixes. The label tells apart the colours checked within one row.
void expectColor(const swd::float3& c, float r, float g, float b, const std::string& what) {
  EXPECT_NEAR(c.x, r, 1e-5f) << what;
  EXPECT_NEAR(c.y, g, 1e-5f) << what;
  EXPECT_NEAR(c.z, b, 1e-5f) << what;
}

// GoogleTest constructs a new fixture for each test, so tests share no records. Within one test
// the bed and its manager live on through several parses.
class BRDFs : public ::testing::Test {
 protected:
  // Has to return void because ASSERT_EQ returns from the function it stands in. A failure
  // therefore ends parse, not the calling test. The scene text and the collected messages go into
  // the failure output, as the count alone would not show which parameter was refused.
  void parse(const std::string& text) {
    int errors = bed_.parse(text);
    std::string all;
    for (const auto& e : bed_.scene()->errors()) all += e.text().c_str() + std::string("\n");
    ASSERT_EQ(errors, 0) << text << all;
  }
  // BRDFs get negative ids and layered materials non-negative ones, so a non-negative id here
  // means that the plug-in did not become a BRDF. The expectation does not stop the test, hence
  // the fallback to -1, the id of the first BRDF. The tests finish with one returned record before
  // they convert the next plug-in, so none relies on the reference outliving another conversion.
  HLSLBRDFData& convert(const char* name) {
    int32_t id = bed_.materialId(name);
    EXPECT_LT(id, 0) << name;
    return bed_.brdfOf(id < 0 ? id : -1);
  }
  MaterialManager& m() { return bed_.manager(); }
  MaterialBed bed_{PROSKET_SHELLDESCS_LIB};
};

// One scene to convert: body is the text between the braces, and an empty body tests what the type
// yields from its defaults. The check receives the record by const reference and may look at
// whichever fields matter for that type.
struct TypeRow {
  const char* type;
  const char* body;
  std::function<void(const HLSLBRDFData&)> check;
};

TEST_F(BRDFs, EachConvertingTypeFillsItsLayerAndChannels) {
  const TypeRow rows[] = {
      {"BRDFAlSurface",
       "diffuse = AColor(0.5, 0.5, 0.5, 1); diffuse_strength = 0.5; reflect1 = AColor(1, 1, 1, 1); "
       "reflect1_strength = 0.25; reflect1_roughness = 0.3; reflect1_ior = 1.8; reflect1_distribution = 1;",
       [](const HLSLBRDFData& r) {
         EXPECT_EQ(r.refl1.enabled, 1);
         // The type is a fixed property of the plug-in here, as the body has no parameter for it.
         // BRDFGGX yields the same 4, while BRDFZethMtl reaches it through its own brdf_type.
         EXPECT_EQ(r.refl1.brdfType, 4);
         EXPECT_EQ(r.refl1.fresnelType, 2);
         EXPECT_EQ(r.refl1.gtrGamma, 2);
         EXPECT_EQ(r.refl1.glossinessIsRoughness, 1);
         EXPECT_EQ(r.refl1.lockIOR, 1);
         expectColor(r.diffuseColor.color, 0.5f, 0.5f, 0.5f, "diffuse");
         // The record keeps colour and strength apart, so the colour above stays 0.5 and the
         // strength is found here.
         EXPECT_NEAR(r.diffuseAmount.color.x, 0.5f, 1e-6f);
         // The graph output has the strength multiplied in: 0.5 x 0.5 = 0.25 for diffuse, and 1 x
         // 0.25 = 0.25 for the reflection below.
         expectColor(r.graphData.diffuseColor.color, 0.25f, 0.25f, 0.25f, "diffuse output");
         expectColor(r.graphData.reflColor.color, 0.25f, 0.25f, 0.25f, "reflection output");
         EXPECT_NEAR(r.refl1.glossiness.color.x, 0.3f, 1e-6f);
         EXPECT_NEAR(r.graphData.reflGlossiness.color.x, 0.3f, 1e-6f);
         // With lockIOR at 1 the reflection has no IOR of its own, so reflect1_ior is expected in
         // the refraction IOR, in the record and in the output.
         EXPECT_NEAR(r.refractIOR.color.x, 1.8f, 1e-6f);
         EXPECT_NEAR(r.graphData.refractIOR.color.x, 1.8f, 1e-6f);
       }},
      {"BRDFBlinn",
       "color = Color(0.2, 0.2, 0.2); color_tex = AColor(1, 0, 0, 1); color_tex_mult = 0.5; "
       "reflectionGlossiness = 0.4;",
       [](const HLSLBRDFData& r) {
         EXPECT_EQ(r.refl1.enabled, 1);
         EXPECT_EQ(r.refl1.brdfType, 1);
         EXPECT_EQ(r.refl1.fresnelType, 0);
         // base x (1 - alpha x k) + texture x k, folded and as the constant output alike.
         expectColor(r.graphData.reflColor.color, 0.6f, 0.1f, 0.1f, "reflection output");
         // Red is 0.2 x (1 - 1 x 0.5) + 1 x 0.5 = 0.6; green and blue are 0.2 x 0.5 + 0 = 0.1.
         expectColor(r.refl1.color.color, 0.6f, 0.1f, 0.1f, "reflection record");
         // The texture is a constant already mixed into the colour, so its multiplier must be 0 or
         // it would be applied a second time.
         EXPECT_EQ(r.refl1.color.texMult, 0);
         // A slot of -1 marks an output that is a plain constant and not the result of a graph
         // node.
         EXPECT_EQ(r.graphData.reflColor.outputSlot, -1);
         EXPECT_NEAR(r.graphData.reflGlossiness.color.x, 0.4f, 1e-6f);
       }},
      {"BRDFCookTorrance", "", [](const HLSLBRDFData& r) { EXPECT_EQ(r.refl1.brdfType, 1); }},
      {"BRDFMirror", "color = Color(0.5, 0.5, 0.5);",
       [](const HLSLBRDFData& r) {
         EXPECT_EQ(r.refl1.brdfType, 1);
         // No glossiness channel: the defaults stay.
         EXPECT_EQ(r.refl1.glossiness.color.x, 1);
         EXPECT_EQ(r.graphData.reflGlossiness.color.x, 1);
       }},
      {"BRDFGGX", "gtr_gamma = 3.5;",
       [](const HLSLBRDFData& r) {
         EXPECT_EQ(r.refl1.brdfType, 4);
         // An exact comparison works because 3.5 has an exact binary form.
         EXPECT_EQ(r.refl1.gtrGamma, 3.5f);
       }},
      {"BRDFPhong", "", [](const HLSLBRDFData& r) { EXPECT_EQ(r.refl1.brdfType, 0); }},
      {"BRDFWard", "", [](const HLSLBRDFData& r) { EXPECT_EQ(r.refl1.brdfType, 2); }},
      {"BRDFCarPaint", "base_color = AColor(0.4, 0.2, 0.1, 1); base_reflection = 0.5; base_glossiness = 0.7;",
       [](const HLSLBRDFData& r) {
         EXPECT_EQ(r.refl1.enabled, 1);
         EXPECT_EQ(r.refl1.brdfType, 2);
         expectColor(r.diffuseColor.color, 0.4f, 0.2f, 0.1f, "diffuse");
         // base_color feeds the diffuse and the reflection alike; base_reflection scales the
         // reflection alone.
         expectColor(r.refl1.color.color, 0.4f, 0.2f, 0.1f, "reflection");
         EXPECT_NEAR(r.refl1.amount.color.x, 0.5f, 1e-6f);
         // 0.4 x 0.5 = 0.2, 0.2 x 0.5 = 0.1 and 0.1 x 0.5 = 0.05.
         expectColor(r.graphData.reflColor.color, 0.2f, 0.1f, 0.05f, "reflection output");
         EXPECT_NEAR(r.refl1.glossiness.color.x, 0.7f, 1e-6f);
       }},
      {"BRDFDiffuse", "color = Color(0.3, 0.4, 0.5);",
       [](const HLSLBRDFData& r) {
         // A purely diffuse type must leave the reflection layer off.
         EXPECT_EQ(r.refl1.enabled, 0);
         expectColor(r.diffuseColor.color, 0.3f, 0.4f, 0.5f, "diffuse");
         expectColor(r.graphData.diffuseColor.color, 0.3f, 0.4f, 0.5f, "diffuse output");
       }},
      {"BRDFSSS", "color = Color(0.3, 0.4, 0.5);",
       [](const HLSLBRDFData& r) { expectColor(r.diffuseColor.color, 0.3f, 0.4f, 0.5f, "diffuse"); }},
      {"BRDFGlass", "color = Color(0.9, 0.9, 0.9); ior = 1.5; affect_shadows = 1;",
       [](const HLSLBRDFData& r) {
         // hasRefr has three states: 0 for no refraction, 1 for refraction that leaves shadows
         // alone and 2 for refraction that affects them. The glossy glass row below, with
         // affect_shadows at 0, expects 1.
         EXPECT_EQ(r.hasRefr, 2);
         expectColor(r.refractionColor.color, 0.9f, 0.9f, 0.9f, "refraction");
         EXPECT_NEAR(r.refractIOR.color.x, 1.5f, 1e-6f);
       }},
      {"BRDFGlassGlossy", "affect_shadows = 0;", [](const HLSLBRDFData& r) { EXPECT_EQ(r.hasRefr, 1); }},
      {"BRDFLight", "color = AColor(1, 0.5, 0.25, 1); colorMultiplier = 2; affect_gi = 1;",
       [](const HLSLBRDFData& r) {
         EXPECT_EQ(r.emissionAffectsGI, 1);
         expectColor(r.emissiveColor.color, 1, 0.5f, 0.25f, "emissive");
         EXPECT_EQ(r.emissiveAmount.color.x, 2);
         // The multiplier of 2 stays apart in emissiveAmount and appears in the output: 1 x 2, 0.5
         // x 2 and 0.25 x 2. Emission may therefore exceed 1.
         expectColor(r.graphData.emissiveColor.color, 2, 1, 0.5f, "emissive output");
       }},
      {"BRDFScatterVolume", "color = AColor(0.5, 0.5, 1, 1); overall_color = AColor(0.5, 1, 1, 1);",
       [](const HLSLBRDFData& r) {
         // Here the record itself holds the product of the two colours, as there is no separate
         // amount: 0.5 x 0.5 = 0.25, 0.5 x 1 = 0.5 and 1 x 1 = 1.
         expectColor(r.diffuseColor.color, 0.25f, 0.5f, 1, "diffuse");
         expectColor(r.graphData.diffuseColor.color, 0.25f, 0.5f, 1, "diffuse output");
       }},
      {"BRDFSkinComplex",
       "diffuse_color = AColor(1, 0, 0, 1); diffuse_amount = 1; shallow_color = AColor(0, 1, 0, 1); "
       "shallow_amount = 0.5; medium_color = AColor(0, 0, 1, 1); medium_amount = 1; deep_color = AColor(1, 1, 1, 1); "
       "deep_amount = 0; primary_reflecton_color = AColor(1, 1, 1, 1); primary_reflection_amount = 0.5; "
       "primary_reflection_glossiness = 0.6; primary_reflection_fresnel_ior = 1.4;",
       [](const HLSLBRDFData& r) {
         EXPECT_EQ(r.refl1.brdfType, 0);
         EXPECT_EQ(r.refl1.fresnelType, 2);
         EXPECT_EQ(r.refl1.lockIOR, 1);
         // The four layers are weighted by their amounts and averaged. Red is 1 x 1 / 4 = 0.25,
         // green 1 x 0.5 / 4 = 0.125 and blue 1 x 1 / 4 = 0.25; the white deep layer has amount 0
         // and adds nothing.
         expectColor(r.diffuseColor.color, 0.25f, 0.125f, 0.25f, "diffuse");
         expectColor(r.graphData.diffuseColor.color, 0.25f, 0.125f, 0.25f, "diffuse output");
         expectColor(r.graphData.reflColor.color, 0.5f, 0.5f, 0.5f, "reflection output");
         EXPECT_NEAR(r.refl1.glossiness.color.x, 0.6f, 1e-6f);
         EXPECT_NEAR(r.refractIOR.color.x, 1.4f, 1e-6f);
       }},
      {"BRDFSSS2", "diffuse_reflectance = AColor(0.1, 0.2, 0.3, 1);",
       [](const HLSLBRDFData& r) { expectColor(r.diffuseColor.color, 0.1f, 0.2f, 0.3f, "diffuse"); }},
      {"BRDFSSS2Complex",
       "sub_surface_color = AColor(1, 0, 0, 1); diffuse_color = AColor(0, 1, 0, 1); diffuse_amount = 0.25; "
       "overall_color = AColor(1, 1, 0.5, 1); specular_color = AColor(1, 1, 1, 1); specular_amount = 0.5; "
       "specular_glossiness = 0.8; ior = 1.3;",
       [](const HLSLBRDFData& r) {
         EXPECT_EQ(r.refl1.lockIOR, 1);
         // diffuse_amount mixes from sub_surface_color to diffuse_color: red is 1 x 0.75 and green
         // 1 x 0.25. The overall colour then multiplies red and green by 1, and blue is 0 before
         // it is applied.
         expectColor(r.diffuseColor.color, 0.75f, 0.25f, 0, "diffuse");
         EXPECT_NEAR(r.refl1.glossiness.color.x, 0.8f, 1e-6f);
         EXPECT_NEAR(r.refractIOR.color.x, 1.3f, 1e-6f);
       }},
      {"BRDFStochasticFlakes", "reflect_filter = AColor(0.5, 0.6, 0.7, 1); hilight_glossiness = 0.9;",
       [](const HLSLBRDFData& r) {
         EXPECT_EQ(r.refl1.brdfType, 4);
         EXPECT_EQ(r.refl1.fresnelType, 0);
         expectColor(r.refl1.color.color, 0.5f, 0.6f, 0.7f, "reflection");
         EXPECT_NEAR(r.refl1.glossiness.color.x, 0.9f, 1e-6f);
       }},
      {"BRDFZethMtl",
       "diffuse = AColor(0.5, 0.25, 0.125, 1); reflect = AColor(1, 1, 1, 1); reflect_glossiness = 0.75; "
       "brdf_type = 4; fresnel = 1; gtr_gamma = 2.5; option_use_roughness = 1; self_illumination = AColor(0.1, 0, 0, 1); "
       "self_illumination_gi = 1; metalness = 0.3; fresnel_ior_lock = 0; fresnel_ior = 2.2; refract_ior = 1.33;",
       [](const HLSLBRDFData& r) {
         EXPECT_EQ(r.refl1.enabled, 1);
         EXPECT_EQ(r.refl1.brdfType, 4);
         // The parameter is a switch but the field is a kind: fresnel = 1 arrives as 2, the value
         // that the BRDFAlSurface and BRDFSkinComplex rows get without such a parameter.
         EXPECT_EQ(r.refl1.fresnelType, 2);
         EXPECT_EQ(r.refl1.gtrGamma, 2.5f);
         EXPECT_EQ(r.refl1.glossinessIsRoughness, 1);
         // With the lock off the two IORs are independent, so the Fresnel IOR must be 2.2 while
         // the refraction IOR is 1.33.
         EXPECT_EQ(r.refl1.lockIOR, 0);
         EXPECT_EQ(r.emissionAffectsGI, 1);
         expectColor(r.diffuseColor.color, 0.5f, 0.25f, 0.125f, "diffuse");
         expectColor(r.emissiveColor.color, 0.1f, 0, 0, "emissive");
         EXPECT_NEAR(r.refl1.metalness.color.x, 0.3f, 1e-6f);
         EXPECT_NEAR(r.refl1.fresnelIOR.color.x, 2.2f, 1e-6f);
         EXPECT_NEAR(r.graphData.reflFresnelIOR.color.x, 2.2f, 1e-6f);
         EXPECT_NEAR(r.refractIOR.color.x, 1.33f, 1e-6f);
         // The body sets refract_ior but no refract colour. The IOR is still recorded, yet it does
         // not switch refraction on.
         EXPECT_EQ(r.hasRefr, 0);
         // Masking tests the one flag and ignores the other flag and colourspace bits stored in
         // the same word.
         EXPECT_EQ(r.opacity.flagsAndColorspace & kTexScalar, kTexScalar);
       }},
      {"BRDFToonMtl", "brdf_type = 1; diffuse = AColor(0.5, 0.5, 0.5, 1);",
       [](const HLSLBRDFData& r) {
         EXPECT_EQ(r.refl1.brdfType, 1);
         expectColor(r.diffuseColor.color, 0.5f, 0.5f, 0.5f, "diffuse");
       }},
      {"BSDFPointParticle", "diffuse_color = AColor(0.2, 0.4, 0.6, 1);",
       [](const HLSLBRDFData& r) { expectColor(r.diffuseColor.color, 0.2f, 0.4f, 0.6f, "diffuse"); }},
  };
  for (const TypeRow& row : rows) {
    SCOPED_TRACE(row.type);
    parse(std::string(row.type) + " b { " + row.body + " }\n");
    // The rows reuse the name b, so the table is emptied to make sure that the check sees the
    // record of this row.
    m().clear();
    row.check(convert("b"));
  }
}

TEST_F(BRDFs, UnsupportedTypeIsLoggedWithTheBRDFItStartedFrom) {
  // The capture starts before the parse and lasts to the end of the test, so the count below also
  // shows that the line is not logged twice.
  zedx::testing::CapturedLog log;
  parse("BRDFHair h { }\nBRDFBump bump { base_brdf = h; }\nMtlSingleBRDF m { brdf = bump; }\n");
  int32_t index = kNone;
  // Conversion starts at h itself, which is why the expected line names h both as the plug-in and
  // as the BRDF being loaded. The index goes in as kNone and must come back unchanged.
  m().getBRDFIndex(index, bed_.instance("h"), {});
  EXPECT_EQ(index, kNone);
  EXPECT_EQ(log.count("Unsupported or unexpected plug-in type BRDFHair (plug-in h), while loading BRDF h."), 1);
  // A refused type must not leave a half-filled record in the table.
  EXPECT_EQ(m().brdfCount(), 0);
}

TEST_F(BRDFs, BumpOverBlinnSharesOneSlotAndLayeredTakesTheLastLayer) {
  parse("BitmapBuffer buf { file = \"/nonexistent/bump.png\"; filter_type = 1; filter_blur = 1; }\n"
        "TexBitmap bmp { bitmap = buf; }\n"
        "BRDFBlinn blinn { color = Color(0.5, 0.5, 0.5); color_tex_mult = 0; }\n"
        "BRDFBump bump { base_brdf = blinn; bump_tex_color = bmp; bump_tex_mult = 2; }\n"
        "BRDFDiffuse l1 { color = Color(1, 0, 0); }\nBRDFDiffuse l2 { color = Color(0, 1, 0); }\n"
        "BRDFDiffuse l3 { color = Color(0, 0, 1); }\nBRDFLayered layered { brdfs = List(l1, l2, l3); }\n"
        "BRDFLayered empty { }\n");
  HLSLBRDFData& r = convert("bump");
  // The bump is written into the record of its base BRDF, so the pair takes one entry and not two.
  // The checks that follow find the Blinn reflection and the bump fields side by side.
  EXPECT_EQ(m().brdfCount(), 1);
  EXPECT_EQ(r.refl1.brdfType, 1);
  expectColor(r.refl1.color.color, 0.5f, 0.5f, 0.5f, "reflection");
  // The file does not exist, but a texture index is still handed out at conversion.
  EXPECT_GE(r.bump.textureID, 0);
  EXPECT_EQ(r.bump.flagsAndColorspace & kTexScalar, kTexScalar);
  EXPECT_EQ(r.bumpTexIsScalar, 0);
  // bump_tex_mult is scaled by 0.01, so 2 becomes 0.02. A filter_blur of 1 leaves that unchanged;
  // BumpKindsAndBlurFactors covers other blurs.
  EXPECT_NEAR(r.bumpMult, 0.02f, 1e-7f);
  // An ASSERT and not an EXPECT: the output slots below mean nothing without the graph that fills
  // them.
  ASSERT_NE(m().brdfSide(0)->bumpGraph, nullptr);
  EXPECT_GE(r.bumpOutSlot0, 0);
  EXPECT_GE(r.bumpOutSlotU, 0);
  EXPECT_GE(r.bumpOutSlotV, 0);

  HLSLBRDFData& layered = convert("layered");
  expectColor(layered.diffuseColor.color, 0, 0, 1, "last layer");
  // Three layers add one record, the blue one of l3, which takes the count from 1 to 2.
  EXPECT_EQ(m().brdfCount(), 2);
  // An empty list converts nothing, without a line.
  zedx::testing::CapturedLog log;
  EXPECT_EQ(bed_.materialId("empty"), kNone);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(BRDFs, RefractionBelowTheThresholdHasNoneAndFogIsClampedAndBiased) {
  // A parameter text with the values it must give. The fog values of a row without fog are the
  // neutral ones: white, bias 1 and, through the check on fogMult, multiplier 1.
  struct Row {
    const char* body;
    int hasRefr;
    int hasFog;
    float fog[3];
    float bias;
  };
  const Row rows[] = {
      {"refract = AColor(0.05, 0.05, 0.05, 1); fog_color = Color(0.5, 0.5, 0.5);", 0, 0, {1, 1, 1}, 1},
      {"refract = AColor(0.5, 0.5, 0.5, 1); fog_color = Color(1, 1, 1);", 1, 0, {1, 1, 1}, 1},
      {"refract = AColor(0.5, 0.5, 0.5, 1); fog_color = Color(2, 0.5, 1); fog_bias = 1;", 1, 1, {1, 0.5f, 1}, 0.5f},
      {"refract = AColor(0.5, 0.5, 0.5, 1); fog_color = Color(0.5, 0.5, 0.5); fog_bias = -1; "
       "refract_affect_shadows = 1;",
       2, 1, {0.5f, 0.5f, 0.5f}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    // Fog multiplier and unit scale are the same for all rows, so that differences come from the
    // row's own text. The scale is off here and tested by itself after the loop.
    parse(std::string("BRDFZethMtl z { ") + row.body + " fog_mult = 0.5; fog_unit_scale_on = 0; }\n");
    m().clear();
    HLSLBRDFData& r = convert("z");
    EXPECT_EQ(r.hasRefr, row.hasRefr);
    EXPECT_EQ(r.hasFog, row.hasFog);
    // Fog channels are cut at 1, so Color(2, 0.5, 1) gives (1, 0.5, 1). It still counts as fog
    // because green stays below 1, while pure white absorbs nothing and gives hasFog 0.
    expectColor(r.fogColor, row.fog[0], row.fog[1], row.fog[2], "fog");
    // A fog_bias of 0 maps to 1, 1 maps to 0.5 and -1 maps to 2.
    EXPECT_NEAR(r.fogBias, row.bias, 1e-6f);
    EXPECT_EQ(r.fogMult, row.hasFog ? 0.5f : 1.0f);
    // Id -1 is the first BRDF, as the table index is ~id and ~(-1) = 0. Both refracting states, 1
    // and 2, must give the same flag.
    EXPECT_EQ(m().getMaterialFlags(-1), row.hasRefr ? kSideRefraction : 0);
  }
  // The unit scale multiplies the fog by metres per unit x 100.
  parse("BRDFZethMtl z { refract = AColor(1, 1, 1, 1); fog_color = Color(0.5, 0.5, 0.5); fog_mult = 0.5; "
        "fog_unit_scale_on = 1; }\n");
  m().clear();
  // Set before the conversion, which reads it: 0.01 x 100 = 1, so the fog multiplier stays at 0.5.
  m().metersScale = 0.01f;
  EXPECT_NEAR(convert("z").fogMult, 0.5f, 1e-6f);
}

TEST_F(BRDFs, LockedIORKeepsTheFresnelDefaultAndGlassReadsTheIORTexture) {
  parse("BRDFZethMtl z { fresnel_ior_lock = 1; fresnel_ior = 2.5; }\n");
  HLSLBRDFData& z = convert("z");
  EXPECT_EQ(z.refl1.lockIOR, 1);
  // The 2.5 from the scene must reach neither field while the lock is on: the record stays at 0
  // and the output shows 1.6, a value the text does not set.
  EXPECT_EQ(z.refl1.fresnelIOR.color.x, 0);
  EXPECT_NEAR(z.graphData.reflFresnelIOR.color.x, 1.6f, 1e-6f);

  // A texture multiplier of 0 and a result multiplier of 1 make this node yield its plain value,
  // 1.33, which differs from the 1.6 in ior and so shows which of the two was used.
  parse("TexCombineFloat it { value = 1.33; texture_multiplier = 0; result_multiplier = 1; }\n"
        "BRDFGlass g { ior = 1.6; ior_tex = it; }\nBRDFGlass plain { ior = 1.6; }\n");
  m().clear();
  HLSLBRDFData& g = convert("g");
  EXPECT_NEAR(g.refractIOR.color.x, 1.33f, 1e-6f);
  // Although the value is constant and could be folded into the record, the output still comes
  // from a graph node and so has a slot. Without a texture, as in plain, it stays at -1.
  EXPECT_GE(g.graphData.refractIOR.outputSlot, 0);
  HLSLBRDFData& plain = convert("plain");
  EXPECT_NEAR(plain.refractIOR.color.x, 1.6f, 1e-6f);
  EXPECT_EQ(plain.graphData.refractIOR.outputSlot, -1);
}

TEST_F(BRDFs, BumpKindsAndBlurFactors) {
  const char* bitmaps =
      "BitmapBuffer sharp { file = \"/nonexistent/sharp.png\"; filter_type = 1; filter_blur = 2; }\n"
      "BitmapBuffer soft { file = \"/nonexistent/soft.png\"; filter_type = 1; filter_blur = 0.5; }\n"
      "TexBitmap tsharp { bitmap = sharp; }\nTexBitmap tsoft { bitmap = soft; }\n"
      "BRDFDiffuse base { }\n";
  parse(std::string(bitmaps) +
        "BRDFBump normal { base_brdf = base; bump_tex_color = tsharp; map_type = 1; }\n"
        "TexNormalBump nb { bump_tex_color = tsoft; map_type = 0; bump_tex_mult = 1; }\n"
        "BRDFBump explicit { base_brdf = base; bump_tex_color = nb; map_type = 6; }\n"
        "BRDFBump blurred { base_brdf = base; bump_tex_color = tsharp; bump_tex_mult = 1; }\n"
        "BRDFBump softened { base_brdf = base; bump_tex_color = tsoft; bump_tex_mult = 1; }\n");
  HLSLBRDFData& normal = convert("normal");
  // map_type 1 over a bitmap leaves the bump fields at their unset values and builds no bump
  // graph.
  EXPECT_EQ(normal.bump.textureID, -1);
  EXPECT_EQ(normal.bumpOutSlot0, -1);
  // Index 0 belongs to this BRDF because it was the first one converted in the test.
  EXPECT_EQ(m().brdfSide(0)->bumpGraph, nullptr);

  HLSLBRDFData& explicitBump = convert("explicit");
  // Copied by value, since it is compared after further conversions.
  int32_t softSlot = explicitBump.bump.textureID;
  EXPECT_GE(softSlot, 0);
  // Texture, blur and multiplier come from the TexNormalBump behind map_type 6. Its blur of 0.5
  // gives a factor of 1.25, not the 2 that a plain reciprocal would give: 0.01 x 1 x 1.25 =
  // 0.0125.
  EXPECT_NEAR(explicitBump.bumpMult, 0.01f * 1.25f, 1e-7f);

  // Above 1 the factor is the reciprocal of the blur: 2 gives 0.01 / 2 = 0.005.
  EXPECT_NEAR(convert("blurred").bumpMult, 0.01f / 2, 1e-7f);
  HLSLBRDFData& softened = convert("softened");
  EXPECT_NEAR(softened.bumpMult, 0.01f * 1.25f, 1e-7f);
  // The same bitmap reached directly and through the TexNormalBump must resolve to one texture
  // index.
  EXPECT_EQ(softened.bump.textureID, softSlot);
}

TEST_F(BRDFs, RectangleLightsOfOneTextureShareOneBRDF) {
  parse("BitmapBuffer buf { file = \"/nonexistent/light.png\"; }\nTexBitmap tex { bitmap = buf; }\n"
        "LightRectangle a { rect_tex = tex; }\nLightRectangle b { rect_tex = tex; }\nLightRectangle c { }\n");
  PluginLoadContext context;
  // ic starts at 0, a valid index, so that finding kNone afterwards proves the call wrote it. The
  // other two start unassigned and must both receive 0. These are plain table indexes, not the
  // negative ids that convert works with.
  int32_t ia = kNone, ib = kNone, ic = 0;
  m().createLightMaterial(ia, bed_.instance("a"), context);
  m().createLightMaterial(ib, bed_.instance("b"), context);
  m().createLightMaterial(ic, bed_.instance("c"), context);
  EXPECT_EQ(ia, 0);
  EXPECT_EQ(ib, 0);
  EXPECT_EQ(ic, kNone);
  EXPECT_EQ(m().brdfCount(), 1);
  const HLSLBRDFData& r = m().brdf(0);
  EXPECT_GE(r.emissiveColor.textureID, 0);
  ASSERT_NE(m().brdfSide(0)->graph, nullptr);
  // The light texture drives the emissive and the diffuse output alike, so both need a slot in the
  // graph.
  EXPECT_GE(r.graphData.emissiveColor.outputSlot, 0);
  EXPECT_GE(r.graphData.diffuseColor.outputSlot, 0);
}

}  // namespace
