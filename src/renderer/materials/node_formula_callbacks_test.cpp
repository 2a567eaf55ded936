/*
 * Checks the closed init formulas by making a node of a named type, writing its inputs, running
 * its init callback and reading the derived parameters back by name. Parameters a test does not
 * write keep the node's defaults, and several expectations rest on those. Some tests run init
 * twice on one node to see which results are replaced. Constants added to the graph stay there for
 * the rest of the test, so links to them are computed from the count taken beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "renderer/materials/affine_inverse.h"
#include "renderer/materials/node_test_fixture.h"

namespace {

class Formula : public ::testing::Test, public NodeBench {
 protected:
  // The copy reads twelve floats whatever the length of the list, so a shorter list would be read
  // past its end.
  static void setTransform(ShadingNodeParamValue& v, std::initializer_list<float> m) {
    std::memcpy(v.matrix(), std::data(m), 12 * sizeof(float));
  }
};

TEST_F(Formula, UVWGenChannelFastTransform) {
  ShadingNodeInstance& scaled = node("UVWGenChannel");
  setTransform(value(scaled, "uvw_transform"), {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5f, 0});
  init(scaled);
  EXPECT_TRUE(value(scaled, "fast_uvw_transform").asBool());
  const float* mult = value(scaled, "fast_uvw_mult").components();
  const float* offs = value(scaled, "fast_uvw_offs").components();
  EXPECT_EQ((std::vector<float>{mult[0], mult[1], mult[2]}), (std::vector<float>{2, 1, 0}));
  EXPECT_EQ((std::vector<float>{offs[0], offs[1], offs[2]}), (std::vector<float>{0, 0.5f, 0}));
  EXPECT_FALSE(value(scaled, "fast_mode").asBool());  // wrap_u, wrap_v 0, coverage (0, 0, 0)

  ShadingNodeInstance& rotated = node("UVWGenChannel");
  // A quarter turn about W: the off-diagonal 1 and -1 rule out the fast transform, yet the offset
  // (3, 4) is still stored.
  setTransform(value(rotated, "uvw_transform"), {0, 1, 0, -1, 0, 0, 0, 0, 1, 3, 4, 0});
  // With these and the coverage set, the remaining wrap and crop defaults of 0 are what fast_mode
  // asks for.
  for (const char* name : {"wrap_u", "wrap_v", "wrap_mode"}) value(rotated, name).setInt(1);
  value(rotated, "coverage").setComponents(1, 1, 1);
  init(rotated);
  EXPECT_FALSE(value(rotated, "fast_uvw_transform").asBool());
  EXPECT_EQ(value(rotated, "fast_uvw_offs").components()[1], 4);
  EXPECT_TRUE(value(rotated, "fast_mode").asBool());
}

TEST_F(Formula, HueOfTheTintInDegrees) {
  struct Case {
    // Yellow (1, 1, 0) ties red and green. The red formula gives 1 and the green one -1 + 2, so
    // both lead to 60 and the order of the branches does not matter.
    float r, g, b, hue;
  } cases[] = {{0, 0, 1, 240},        {1, 0, 0.5f, 330}, {0, 1, 0, 120},
               {0.5f, 0.5f, 0.5f, 0}, {1, 1, 0, 60},     {1, 0, 0, 0}};
  for (const Case& c : cases) {
    // A fresh node for each case, so no result of the previous one can pass for this one.
    ShadingNodeInstance& n = node("ColorCorrection");
    value(n, "hue_tint").setComponents(c.r, c.g, c.b, 1);
    init(n);
    EXPECT_FLOAT_EQ(value(n, "hue_tint_value").asFloat(), c.hue) << c.r << " " << c.g << " " << c.b;
  }
}

TEST_F(Formula, ExposureModes) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int32_t mode;
    // The mode 2 rows cover 3^2 = 9, a zero base with exponent 0 (refused) and with exponent 2
    // (kept), a negative base and an infinite one. Mode 5 is unknown and gives 0 despite its
    // brightness of 2.
    float brightness, per, base;
  } cases[] = {
      {0, 0.7f, 0, 0.7f}, {1, 3, 0, 8}, {1, inf, 0, -1}, {1, NAN, 0, -1}, {2, 2, 3, 9},
      {2, 0, 0, -1},      {2, 2, 0, 0}, {2, 1, -2, -1},  {2, 1, inf, -1}, {5, 2, 3, 0},
  };
  for (const Case& c : cases) {
    ShadingNodeInstance& n = node("ColorCorrection");
    value(n, "adv_exposure_mode").setInt(c.mode);
    value(n, "adv_brightness").setFloat(c.brightness);
    value(n, "adv_printer_lights_per").setFloat(c.per);
    init(n);
    EXPECT_FLOAT_EQ(value(n, "precomputed_base").asFloat(), c.base) << c.mode << " " << c.brightness;
  }
}

TEST_F(Formula, RandomizerStepSizes) {
  ShadingNodeInstance& n = node("UVWGenRandomizer");
  value(n, "variance_rot_steps").setFloat(4);
  value(n, "variance_u_step_size_inv").setFloat(7);  // packed, kept for 0 steps
  value(n, "variance_u_step_size").setFloat(7);
  // tile_blend itself is left at its default of 0, so the 5 must survive the call.
  value(n, "tile_blend_inv").setFloat(5);
  init(n);
  EXPECT_FLOAT_EQ(value(n, "variance_rot_step_size").asFloat(), 90);
  EXPECT_FLOAT_EQ(value(n, "variance_rot_step_size_inv").asFloat(), 1.0f / 90);
  // The step count for U is 0, so the size is cleared from 7 while its inverse stays.
  EXPECT_EQ(value(n, "variance_u_step_size").asFloat(), 0);
  EXPECT_EQ(value(n, "variance_u_step_size_inv").asFloat(), 7);
  EXPECT_EQ(value(n, "tile_blend_inv").asFloat(), 5);
}

TEST_F(Formula, SmallClosedFormulas) {
  ShadingNodeInstance& rock = node("TexRock");
  // One value on each side of the middle and the middle itself. The node can be reused because the
  // threshold is recomputed from mix_ratio on each call.
  for (auto [mix, threshold] : {std::pair{0.5f, 0.55f}, std::pair{0.15f, 0.22f}, std::pair{0.85f, 0.82f}}) {
    value(rock, "mix_ratio").setFloat(mix);
    init(rock);
    EXPECT_NEAR(value(rock, "threshold").asFloat(), threshold, 1e-6) << mix;
  }
  // grain_size was never written, so this is twice the lower bound of 1e-9.
  EXPECT_FLOAT_EQ(value(rock, "grain_size_mod").asFloat(), 2e-9f);

  ShadingNodeInstance& gradient = node("TexGradient");
  // Deliberately reversed, to see both inputs swapped.
  value(gradient, "noise_low").setFloat(0.8f);
  value(gradient, "noise_high").setFloat(0.2f);
  value(gradient, "noise_smooth").setFloat(2);
  value(gradient, "noise_size").setFloat(4);
  init(gradient);
  EXPECT_EQ(value(gradient, "noise_low").asFloat(), 0.2f);
  EXPECT_EQ(value(gradient, "noise_high").asFloat(), 0.8f);
  EXPECT_FLOAT_EQ(value(gradient, "noise_smooth_final").asFloat(), 0.6f);
  EXPECT_FLOAT_EQ(value(gradient, "noise_size_final").asFloat(), 5);

  ShadingNodeInstance& falloff = node("TexFalloff");
  value(falloff, "explicit_dir").setComponents(0, 3, 4);
  init(falloff);
  EXPECT_FLOAT_EQ(value(falloff, "explicit_dir_norm").components()[2], 0.8f);
  ShadingNodeInstance& zero = node("TexFalloff");
  init(zero);
  // The zero vector comes back as zeros; a plain division would give NaN, which compares unequal
  // to 0.
  EXPECT_EQ(value(zero, "explicit_dir_norm").components()[0], 0);

  // Both types go through the same callback, so this also shows that "size" is found in each.
  for (const char* name : {"TexSpeckle", "TexMarbleMax"}) {
    ShadingNodeInstance& n = node(name);
    init(n);
    EXPECT_EQ(value(n, "size").asFloat(), 1) << name;
  }
  ShadingNodeInstance& stucco = node("TexStucco");
  init(stucco);
  EXPECT_EQ(value(stucco, "size").asFloat(), 0.0001f);

  ShadingNodeInstance& noise = node("TexNoise");
  value(noise, "amplitude_ratio").setFloat(1);
  init(noise);
  EXPECT_TRUE(std::isinf(value(noise, "amplitude_ratio_final").asFloat()));  // persistence 0 is not guarded

  ShadingNodeInstance& place = node("UVWGenMayaPlace2dTexture");
  value(place, "rotate_uv").setFloat(0.5f);
  init(place);
  EXPECT_TRUE(value(place, "no_textures").asBool());
  EXPECT_EQ(value(place, "sin_rotate_uv").asFloat(), std::sin(0.5f));
  // noise_v_tex is the last entry in the callback's list of maps, so the whole list has to be
  // visited to notice it.
  value(place, "noise_v_tex").isSet = 1;
  init(place);
  EXPECT_FALSE(value(place, "no_textures").asBool());

  ShadingNodeInstance& object = node("UVWGenObject");
  init(object);
  EXPECT_FALSE(value(object, "apply_uvw_tm").asBool());
  // Element 9 is the U offset; a translation alone already makes the matrix differ from the
  // identity.
  value(object, "uvw_transform").matrix()[9] = 1;
  init(object);
  EXPECT_TRUE(value(object, "apply_uvw_tm").asBool());
}

TEST_F(Formula, TriPlanarAxesAndReferenceInverse) {
  // These graphs stay empty, since the callback only hands their addresses from axis to axis.
  ShadingGraph x(&manager()), z(&manager());
  ShadingNodeInstance& n = node("TexTriPlanar");
  value(n, "texture_x").value.subGraph = &x;
  value(n, "texture_z").value.subGraph = &z;
  value(n, "texture_mode").setInt(1);
  value(n, "random_axis").setBool(true);
  value(n, "texture_rotation").setComponents(180, 0, 90);
  value(n, "ref_space").setInt(1);
  setTransform(value(n, "node_ref_transform"), {2, 0, 0, 0, 4, 0, 0, 0, 1, 2, 4, 6});
  init(n);
  EXPECT_EQ(value(n, "texture_y").value.subGraph, &x);  // had none
  EXPECT_TRUE(value(n, "texture_y").isSet);
  EXPECT_EQ(value(n, "texture_z").value.subGraph, &z);
  EXPECT_TRUE(value(n, "hasRandomElements").asBool());
  EXPECT_FLOAT_EQ(value(n, "texture_rotation_rad").components()[0], 3.1415927f);
  const float* inv = value(n, "node_ref_transform_inv").matrix();
  // Scales of 2 and 4 invert to 0.5 and 0.25. The offset is negated and scaled by the inverse: -2
  // * 0.5 = -1, -4 * 0.25 = -1 and -6 * 1 = -6.
  EXPECT_EQ((std::vector<float>(inv, inv + 12)),
            (std::vector<float>{0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 1, -1, -1, -6}));

  // Same node again: the results of the first run must be replaced, not kept.
  value(n, "texture_mode").setInt(0);
  value(n, "ref_space").setInt(0);
  init(n);
  EXPECT_EQ(value(n, "texture_z").value.subGraph, &x);  // mode 0: every axis samples X
  EXPECT_EQ(value(n, "node_ref_transform_inv").matrix()[9], 0);

  // The second row is twice the first, so the determinant is 0. The function reports this and
  // clears all twelve elements, including the offset.
  float singular[12] = {1, 2, 3, 2, 4, 6, 0, 0, 1, 5, 5, 5};
  EXPECT_FALSE(invertAffineTransform(singular));
  for (float f : singular) EXPECT_EQ(f, 0);
}

TEST_F(Formula, PlusMinusAverageSharesOneZeroConstant) {
  ShadingNodeInstance& n = node("TexPlusMinusAverage");
  setLinks(value(n, "input1D"), {missing()});
  setLinks(value(n, "input2D"), {byNode(0), missing()});
  setLinks(value(n, "input3D"), {missing(), byNode(1)});
  int32_t before = graph().constantCount();
  init(n);
  ASSERT_EQ(graph().constantCount(), before + 1);
  // Constant i is linked as -(i + 1), and the new one has index "before". Links of 0 and up belong
  // to nodes, which is why byNode(0) still reads 0 below.
  int32_t zero = -(before + 1);
  EXPECT_EQ(value(n, "input2D").links()[1].link, zero);
  EXPECT_EQ(value(n, "input3D").links()[0].link, zero);
  EXPECT_EQ(value(n, "input2D").links()[0].link, 0);
  // Only the 2D and 3D lists are filled; a missing scalar entry keeps its marker.
  EXPECT_EQ(value(n, "input1D").links()[0].link, kNotLinked);
}

TEST_F(Formula, CommonTextureSkipsWhatItLeavesUntouched) {
  // Each row changes the colour, the alpha or neither. Output 4 still skips when only alpha
  // changes and output 3 when only colour does, while outputs -1 and 1 stop skipping for either
  // change tried here.
  struct Case {
    int32_t outputId;
    bool scaleColour, scaleAlpha, skip;
  } cases[] = {
      {0, false, false, true}, {-1, true, false, false}, {4, false, true, true},  {4, true, false, false},
      {3, true, false, true},  {2, false, true, false},  {1, false, true, false},
  };
  for (const Case& c : cases) {
    ShadingNodeInstance& n = node("CommonTexture");
    // Only red differs from 1, which is enough for the colour to count as changed.
    if (c.scaleColour) value(n, "color_mult").link = graph().addAColorConstant(2, 1, 1, 1);
    if (c.scaleAlpha) value(n, "alpha_offset").link = graph().addFloatConstant(0.5f);
    init(n, c.outputId);
    EXPECT_EQ(value(n, "skip_modifications").asBool(), c.skip) << c.outputId;
  }
  // Inverting the alpha changes it only when the colour is inverted too.
  ShadingNodeInstance& n = node("CommonTexture");
  value(n, "invert_alpha").setBool(true);
  init(n, 3);
  EXPECT_TRUE(value(n, "skip_modifications").asBool());
  value(n, "invert").setBool(true);
  init(n, 3);
  EXPECT_FALSE(value(n, "skip_modifications").asBool());
}

}  // namespace
