/*
 * Checks which nodes report that they only pass a parameter through, and which parameter they
 * name. Each test makes a node by its type name through NodeBench, sets parameters by name and
 * compares identity() with the expected parameter index, or with -1 when the callback answers
 * false. Most tests run a table in which a row departs from a passing node in one setting, so a
 * failure points at one condition. The last test looks at the defaults themselves, on which the
 * untouched nodes of the other tests rest.
 */
#include <gtest/gtest.h>

#include "renderer/materials/node_test_fixture.h"

namespace {

// NodeBench supplies the graph and the node helpers. gtest builds a new fixture for each test, so
// constants and nodes do not carry over from one test to the next.
class Identity : public ::testing::Test, public NodeBench {
 protected:
  // Adds a new constant to the graph and links the parameter to it, because the callbacks look
  // these colours up through the graph and not in the parameter itself.
  void acolor(ShadingNodeInstance& n, const char* name, float r, float g, float b, float a) {
    value(n, name).link = graph().addAColorConstant(r, g, b, a);
  }
};

// No parameter is set here, so the answers rest on the callback and the defaults alone.
TEST_F(Identity, WrappersAndPlainTypesStartAsIdentities) {
  for (const char* name : {"TexAColor", "TexDirt", "FloatToTex", "TexFloat", "TexFloatConstant"})
    EXPECT_EQ(identity(node(name)), 0) << name;
  // prepareParams leaves both wrappers passing their input through.
  EXPECT_EQ(identity(node("CommonTexture"), 0), 0);
  // This passes only because wrap starts as true; isIdentityMappedTexture refuses a node with wrap
  // off.
  EXPECT_EQ(identity(node("MappedTexture")), 0);
  // The remap callback answers false without reading a value.
  EXPECT_EQ(identity(node("TexRemap")), -1);
}

TEST_F(Identity, BezierCurveOfTheStraightDiagonal) {
  struct Case {
    // The arrays behind these lists live as long as cases because Case is an aggregate. Giving it
    // a constructor would end their lives with the initialiser and leave the loop reading dangling
    // memory.
    std::initializer_list<float> points;
    bool endTangents;
    int32_t outOfRange;
    std::initializer_list<int32_t> types;
    int32_t expected;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, true, 0, {0, 0}, 0},
      {{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, false, 0, {0, 0}, -1},
      {{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, true, 1, {0, 0}, -1},
      {{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, true, 0, {1, 0}, -1},
      {{0, 0, 0, 0, 0, 0, 1, 0.5f, 0, 0, 0, 0}, true, 0, {0, 0}, -1},
      {{0, 0, 0, 0, 0}, false, 3, {1}, 0},  // fewer than one point
      {{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0}, true, 0, {0, 0, 0}, -1},  // 18 values
      {{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, true, 0, {}, 0},  // no types given: no tangents
  };
  // The row of five floats passes although its end tangents are off, its range type is 3 and its
  // first type is 1: the count is tested before all of them.
  for (const Case& c : cases) {
    // A new node for each row keeps values of an earlier row from deciding a later one.
    ShadingNodeInstance& n = node("TexBezierCurve");
    setFloats(value(n, "points"), c.points);
    setInts(value(n, "types"), c.types);
    value(n, "use_end_tangents").setBool(c.endTangents);
    value(n, "out_of_range_type").setInt(c.outOfRange);
    EXPECT_EQ(identity(n), c.expected) << c.points.size() << " " << c.endTangents;
  }
}

// A color_mult alpha of 0.5 still gives index 4, the texmap parameter, while the same alpha in
// output_mult gives -1.
TEST_F(Identity, TexOutputIgnoresTheAlphaOfItsColourMultiplier) {
  struct Case {
    float multAlpha, outputAlpha;
    bool invert;
    int32_t expected;
  } cases[] = {{0.5f, 1, false, 4}, {1, 0.5f, false, -1}, {1, 1, true, -1}};
  for (const Case& c : cases) {
    ShadingNodeInstance& n = node("TexOutput");
    acolor(n, "color_mult", 1, 1, 1, c.multAlpha);
    // The offset's alpha of 0.25 is ignored as well, in all three rows.
    acolor(n, "color_offset", 0, 0, 0, 0.25f);
    acolor(n, "output_mult", 1, 1, 1, c.outputAlpha);
    value(n, "invert").setBool(c.invert);
    EXPECT_EQ(identity(n), c.expected);
  }
  // Both colours are neutral here, so the absent output_mult constant alone decides the answer.
  ShadingNodeInstance& unlinked = node("TexOutput");
  acolor(unlinked, "color_mult", 1, 1, 1, 1);
  acolor(unlinked, "color_offset", 0, 0, 0, 0);
  EXPECT_EQ(identity(unlinked), -1);  // output_mult names no constant
}

// Outputs 0 and 1 pass and -1, 3 and 4 do not. The last three rows show that alpha_from_intensity
// 2 needs a bitmap source and that 1 fails even with one.
TEST_F(Identity, CommonTextureByOutputAndAlphaSource) {
  struct Case {
    int32_t outputId, alphaFromIntensity;
    bool bitmap;
    int32_t expected;
  } cases[] = {
      {0, 0, false, 0},  {1, 0, false, 0}, {-1, 0, false, -1}, {3, 0, false, -1},
      {4, 0, false, -1}, {0, 2, true, 0},  {0, 2, false, -1},  {0, 1, true, -1},
  };
  for (const Case& c : cases) {
    ShadingNodeInstance& n = node("CommonTexture");
    value(n, "alpha_from_intensity").setInt(c.alphaFromIntensity);
    // This flag sits on the node itself, not among its parameters.
    n.sourceIsBitmap = c.bitmap;
    EXPECT_EQ(identity(n, c.outputId), c.expected) << c.outputId << " " << c.alphaFromIntensity;
  }
  // The colour is untouched; halving alpha alone ends the identity.
  ShadingNodeInstance& scaled = node("CommonTexture");
  value(scaled, "alpha_mult").link = graph().addFloatConstant(0.5f);
  EXPECT_EQ(identity(scaled, 0), -1);
  ShadingNodeInstance& fed = node("CommonTexture");
  // Links of 0 and above name nodes, and constants have negative links. A colour fed by a node is
  // not known in advance, so it cannot count as neutral.
  value(fed, "color_mult").link = 3;  // a node
  EXPECT_EQ(identity(fed, 0), -1);
}

// An offset of 0.0000005 is within tolerance and a width of 1.00001 is not. The row with u and w
// at 5 passes because placement 0 does not read the rectangle.
TEST_F(Identity, MappedTexturePlacementWithinTolerance) {
  struct Case {
    int32_t placement;
    float u, w;
    bool wrap, noise;
    int32_t expected;
  } cases[] = {
      {1, 0.0000005f, 1, true, false, 0}, {1, 0, 1.00001f, true, false, -1}, {0, 5, 5, true, false, 0},
      {2, 0, 1, true, false, -1},         {0, 0, 1, false, false, -1},       {0, 0, 1, true, true, -1},
  };
  for (const Case& c : cases) {
    ShadingNodeInstance& n = node("MappedTexture");
    value(n, "placement_type").setInt(c.placement);
    value(n, "u").setFloat(c.u);
    value(n, "w").setFloat(c.w);
    // Set in every row so that the height never decides the result.
    value(n, "h").setFloat(1);
    value(n, "wrap").setBool(c.wrap);
    value(n, "uv_noise_on").setBool(c.noise);
    EXPECT_EQ(identity(n), c.expected) << c.placement << " " << c.u << " " << c.w;
  }
}

TEST_F(Identity, RandomizerWithoutVariance) {
  ShadingNodeInstance& off = node("UVWGenRandomizer");
  EXPECT_EQ(identity(off), 0);  // mode 0
  // Builds a randomizer in mode 1, where the ranges count, with u offset and u scale within
  // tolerance. The v scale and its lock are then the only things that differ between calls.
  auto still = [&](bool unlocked, float vscale) {
    ShadingNodeInstance& n = node("UVWGenRandomizer");
    value(n, "mode").setInt(1);
    value(n, "variance_u_max").setFloat(0.0000009f);
    value(n, "variance_uscale_min").setFloat(100);
    value(n, "variance_uscale_max").setFloat(100.000001f);
    value(n, "variance_vscale_unlocked").setInt(unlocked);
    value(n, "variance_vscale_min").setFloat(vscale);
    value(n, "variance_vscale_max").setFloat(100);
    return identity(n);
  };
  // Locked, so the v scale of 0 is not looked at; unlocked, 50 is compared with 100 and fails.
  EXPECT_EQ(still(false, 0), 0);
  EXPECT_EQ(still(true, 100), 0);
  EXPECT_EQ(still(true, 50), -1);
}

// The ColorCorrect steps build on one node, so their order matters: each expectation depends on
// the values set before it.
TEST_F(Identity, CorrectionTypesThatChangeNothing) {
  ShadingNodeInstance& cc = node("ColorCorrect");
  EXPECT_EQ(identity(cc), -1);  // texture_map not set
  // Marking the parameter as set is enough; the callback does not follow its link.
  value(cc, "texture_map").isSet = 1;
  EXPECT_EQ(identity(cc), 1);
  value(cc, "preprocess").setBool(true);
  EXPECT_EQ(identity(cc), -1);  // pre_gamma and pre_contrast are 0
  value(cc, "pre_gamma").setFloat(1);
  value(cc, "pre_contrast").setFloat(1);
  EXPECT_EQ(identity(cc), 1);

  // Gain 1 and offset 0 stay neutral, which leaves gamma and clamp to decide: gamma 1 and 0 pass,
  // 2 fails, and clamp 1 fails even with gamma 1.
  auto floatCorrect = [&](float gamma, int32_t clamp) {
    ShadingNodeInstance& n = node("TexFloatCorrect");
    value(n, "gain").link = graph().addFloatConstant(1);
    value(n, "offset").link = graph().addFloatConstant(0);
    value(n, "gamma").link = graph().addFloatConstant(gamma);
    value(n, "clamp").setInt(clamp);
    return identity(n);
  };
  EXPECT_EQ(floatCorrect(1, 0), 0);
  EXPECT_EQ(floatCorrect(0, 0), 0);
  EXPECT_EQ(floatCorrect(2, 0), -1);
  EXPECT_EQ(floatCorrect(1, 1), -1);

  // The first mask is exactly the limit and passes, because the callback compares with <=.
  for (auto [mask, expected] : {std::pair{1e-10f, 0}, std::pair{2e-10f, -1}}) {
    ShadingNodeInstance& n = node("TexFloatMask");
    value(n, "mask").link = graph().addFloatConstant(mask);
    EXPECT_EQ(identity(n), expected);
  }
  ShadingNodeInstance& flip = node("TexNormalMapFlip");
  EXPECT_EQ(identity(flip), 0);
  value(flip, "swap_redgreen").setBool(true);
  EXPECT_EQ(identity(flip), -1);

  // The three tints have to be set first, since the node passes only when each is its own axis.
  ShadingNodeInstance& tint = node("TexRGBTintMax");
  value(tint, "red").setComponents(1, 0, 0);
  value(tint, "green").setComponents(0, 1, 0);
  value(tint, "blue").setComponents(0, 0, 1);
  EXPECT_EQ(identity(tint), 0);
  value(tint, "blue").setComponents(0, 0, 0.5f);
  EXPECT_EQ(identity(tint), -1);
}

TEST_F(Identity, PrepareDefaults) {
  ShadingNodeInstance& common = node("CommonTexture");
  // The count covers the whole graph, so CommonTexture must be the first node made in this test.
  // Its alpha_offset is the last of the four constants, index 3.
  EXPECT_EQ(graph().constantCount(), 4);
  const ShadingConstant* mult = graph().constantOf(value(common, "color_mult").link);
  // Stops the test on null, because the next line reads through the pointer.
  ASSERT_NE(mult, nullptr);
  EXPECT_EQ(mult->v[3], 1);
  EXPECT_EQ(graph().constantOf(value(common, "alpha_offset").link), &graph().constant(3));
  ShadingNodeInstance& mapped = node("MappedTexture");
  EXPECT_TRUE(value(mapped, "wrap").asBool());
  ShadingNodeInstance& channel = node("UVWGenChannel");
  EXPECT_FALSE(value(channel, "is_UVWGenPlanarWorld").asBool());
  // Matrices start as identities, colours with alpha 1.
  EXPECT_EQ(value(channel, "uvw_transform").matrix()[8], 1);
  // Component 3 is alpha.
  EXPECT_EQ(value(node("ColorCorrection"), "source_color").components()[3], 1);
}

}  // namespace
