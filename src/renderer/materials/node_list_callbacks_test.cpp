/*
 * Checks how list parameters are rewritten when a node is initialised, along with the curve
 * evaluation and the two key sorts behind that. The node tests fill parameters by name, call
 * init() and read the same parameters back, so they see the rewritten arrays and the values
 * derived from them. Links serve as labels: each colour, texture or mask points at a different
 * node number, and the order of those numbers afterwards shows where each entry went. Two tests
 * also compare storage pointers, to show that complete lists are not rewritten.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "renderer/materials/bezier_curve.h"
#include "renderer/materials/gradient_keys.h"
#include "renderer/materials/node_test_fixture.h"

namespace {

// The static helpers copy a parameter's array into a vector, so a whole list can be compared at
// once, its length included.
class Lists : public ::testing::Test, public NodeBench {
 protected:
  // A curve through (x0, 0) and (x1, 1) without tangents.
  ShadingNodeInstance& line(float x0, float x1, int32_t count) {
    // Returned by reference and not yet initialised, so a test can still change parameters before
    // it calls init().
    ShadingNodeInstance& n = node("TexBezierCurve");
    setFloats(value(n, "points"), {x0, 0, 0, 0, 0, 0, x1, 1, 0, 0, 0, 0});
    setInts(value(n, "types"), {0, 0});
    value(n, "num_bezier_points").setInt(count);
    return n;
  }
  static std::vector<float> floats(const ShadingNodeParamValue& v) {
    return std::vector<float>(v.floats(), v.floats() + v.count);
  }
  static std::vector<int32_t> ints(const ShadingNodeParamValue& v) {
    return std::vector<int32_t>(v.ints(), v.ints() + v.count);
  }
  // Only the link of each element is kept, enough to tell entries apart.
  static std::vector<int32_t> linkTargets(const ShadingNodeParamValue& v) {
    std::vector<int32_t> links;
    for (int32_t i = 0; i < v.count; ++i) links.push_back(v.links()[i].link);
    return links;
  }
};

// A count of 8 gives 3 * 8 = 24 entries. A span of 4 multiplies that by 4, a span of 100 by the
// cap of 50, and a span of 0.5 leaves it at 24.
TEST_F(Lists, BezierTableSizeFollowsTheSpan) {
  struct Case {
    float x1;
    int32_t count, size;
  } cases[] = {{1, 8, 24}, {4, 8, 96}, {100, 8, 1200}, {0.5f, 8, 24}};
  for (const Case& c : cases) {
    ShadingNodeInstance& n = line(0, c.x1, c.count);
    init(n);
    EXPECT_EQ(value(n, "precomputed").count, c.size) << c.x1;
    EXPECT_EQ(value(n, "numPoints").asInt(), 2);
    EXPECT_EQ(value(n, "maxx").asFloat(), c.x1);
  }
  // Both points lie at x = 2, so the span is 0. The 7 stored beforehand is a marker that must
  // survive.
  ShadingNodeInstance& flat = line(2, 2, 8);
  setFloats(value(flat, "precomputed"), {7});
  init(flat);
  EXPECT_EQ(floats(value(flat, "precomputed")), std::vector<float>{7});  // no span, no table
  EXPECT_EQ(value(flat, "minx").asFloat(), 2);
  EXPECT_EQ(value(flat, "maxx").asFloat(), 2);
}

// The count comes from the scene: a huge one would ask for a table of billions.
TEST_F(Lists, BezierCountIsClampedAndLoggedOnce) {
  // The warning flag belongs to the process, not to the node. A test that runs earlier in the same
  // process with a count outside [1, 1000] would use up the only message and make the size check
  // below fail.
  std::vector<std::string> lines;
  LogHandler saved = globalLogHandler();
  globalLogHandler() = {[](void* user, const char* text, int, int) {
                          static_cast<std::vector<std::string>*>(user)->push_back(text);
                        },
                        &lines};
  struct Case {
    int32_t count, size;
  } cases[] = {{2000000000, 150000}, {-5, 150}, {0, 150}, {1000, 150000}};
  // The span of 100 brings in the factor of 50, so clamped counts of 1000 and 1 give 150000 and
  // 150 entries.
  for (const Case& c : cases) {
    ShadingNodeInstance& n = line(0, 100, c.count);
    init(n);
    EXPECT_EQ(value(n, "precomputed").count, c.size) << c.count;
  }
  // Restored before the ASSERT, which leaves the function on failure; otherwise the global handler
  // would go on pointing at the local vector.
  globalLogHandler() = saved;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("num_bezier_points"), std::string::npos);
}

// The points are (0, 1), (2, 3) and (4, -1). At or before the first x, and within a tiny distance
// of either end, the result is exactly the end point's y.
TEST_F(Lists, BezierEvaluation) {
  const float points[] = {0, 1, 0, 0, 0, 0, 2, 3, 0, 0, 0, 0, 4, -1, 0, 0, 0, 0};
  const int32_t types[] = {0, 0, 0};
  EXPECT_EQ(evaluateBezierCurve(points, types, -5, 0, 4, 3), 1);
  EXPECT_EQ(evaluateBezierCurve(points, types, 0.0000005f, 0, 4, 3), 1);
  EXPECT_EQ(evaluateBezierCurve(points, types, 3.9999995f, 0, 4, 3), -1);
  // Without tangents each segment is the straight line between its points.
  for (auto [x, y] : {std::pair{1.0f, 2.0f}, std::pair{0.5f, 1.5f}, std::pair{3.0f, 1.0f}})
    EXPECT_NEAR(evaluateBezierCurve(points, types, x, 0, 4, 3), y, 1e-5) << x;
  // A tangent bends the segment: the first half rises faster than the line.
  const float bent[] = {0, 0, 0, 0, 0, 2, 1, 1, 0, 0, 0, 0};
  // Type 1 makes the first point's tangent (0, 2) count. The straight line would give 0.25 at x =
  // 0.25, so a result above 0.4 shows the bend.
  const int32_t bentTypes[] = {1, 0};
  EXPECT_GT(evaluateBezierCurve(bent, bentTypes, 0.25f, 0, 1, 2), 0.4f);
  // Unsorted points: the search stops at the last point instead of reading on.
  const float unsorted[] = {0, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0};
  // Only the range of the result is checked, since points out of order define no particular curve.
  float y = evaluateBezierCurve(unsorted, types, 4, 0, 5, 3);
  EXPECT_TRUE(y >= -10 && y <= 10);
  // A types list shorter than the points reads the missing entries as 0.
  ShadingNodeInstance& n = line(0, 1, 4);
  // Four points requested over a span of 1 make 12 entries, so entry 6 samples x = 6 / 11, where
  // the straight line has the same y.
  setInts(value(n, "types"), {});
  init(n);
  EXPECT_NEAR(value(n, "precomputed").floats()[6], 6.0f / 11, 1e-5);
}

TEST_F(Lists, GradientKeySortKeepsNearlyEqualKeysInGivenOrder) {
  // Each key's integer records its given index, so the returned list tells where every key came
  // from.
  auto sorted = [](std::vector<float> positions, bool quick) {
    std::vector<GradientKey> keys(positions.size());
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = {positions[i], {}, {}, static_cast<int32_t>(i)};
    int32_t last = static_cast<int32_t>(keys.size()) - 1;
    quick ? sortGradientKeys(keys.data(), 0, last) : selectionSortGradientKeys(keys.data(), 0, last);
    std::vector<int32_t> order;
    for (const GradientKey& k : keys) order.push_back(k.integer);
    return order;
  };
  // The second and third smallest positions differ by only 0.0000004; both sorts must leave the
  // first given one in front.
  for (bool quick : {false, true})
    EXPECT_EQ(sorted({0.5f, 0.1f, 0.5000004f, 0.9f}, quick), (std::vector<int32_t>{1, 0, 2, 3}));
  // Long ranges take the quicksort; the result is ordered all the same.
  std::vector<float> many;
  // 7919 shares no factor with 200, so the products modulo 200 run through 0 to 199 once each: a
  // fixed shuffle without duplicates.
  for (int i = 0; i < 200; ++i) many.push_back(static_cast<float>((i * 7919) % 200));
  std::vector<int32_t> order = sorted(many, true);
  for (size_t i = 1; i < order.size(); ++i) EXPECT_LE(many[order[i - 1]], many[order[i]]);
  // NaN has no place in an order, so this only asks that the quicksort comes to an end with such
  // keys.
  EXPECT_EQ(sorted({NAN, 0.3f, NAN, 0.1f, 0.2f, NAN, 0.7f, 0.5f, 0.4f, NAN, 0.6f, 0.0f}, true).size(), 12u);
}

// Three positions and five colours make three keys. Sorting 0.9, 0.1, 0.5 moves the colours to 1,
// 2, 0, and the single interpolation entry 4 spreads to all of them.
TEST_F(Lists, GradRampPadsAndSortsItsKeys) {
  ShadingNodeInstance& n = node("TexGradRamp");
  setFloats(value(n, "positions"), {0.9f, 0.1f, 0.5f});
  setLinks(value(n, "colors"), {byNode(0), byNode(1), byNode(2), byNode(3), byNode(4)});
  setInts(value(n, "interpolation"), {4});
  init(n);
  EXPECT_EQ(floats(value(n, "positions")), (std::vector<float>{0.1f, 0.5f, 0.9f}));
  EXPECT_EQ(linkTargets(value(n, "colors")), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(ints(value(n, "interpolation")), (std::vector<int32_t>{4, 4, 4}));

  // With no interpolation list the keys get 1. The low threshold of 1 lies above the high one, so
  // the two are swapped and high reads 1.
  ShadingNodeInstance& bare = node("TexGradRamp");
  setFloats(value(bare, "positions"), {0.3f, 0.2f});
  setLinks(value(bare, "colors"), {byNode(0), byNode(1)});
  value(bare, "noise_treshold_low").setFloat(1);
  init(bare);
  EXPECT_EQ(ints(value(bare, "interpolation")), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(value(bare, "noise_treshold_high").asFloat(), 1);
}

// Positions 0.8, 0.2, 0.4 would sort the colours to 1, 2, 0. Type 7, or a node feeding the middle
// position, leaves them at 0, 1, 2.
TEST_F(Lists, RampKeepsItsOrderWhenTexturedOrOfType7) {
  struct Case {
    int32_t type;
    bool textured;
    std::vector<int32_t> colours;
  } cases[] = {{0, false, {1, 2, 0}}, {7, false, {0, 1, 2}}, {0, true, {0, 1, 2}}};
  for (const Case& c : cases) {
    ShadingNodeInstance& n = node("TexRamp");
    setLinks(value(n, "positions"),
             {byConstant(0.8f), c.textured ? byNode(9) : byConstant(0.2f), byConstant(0.4f)});
    setLinks(value(n, "colors"), {byNode(0), byNode(1), byNode(2)});
    value(n, "type").setInt(c.type);
    value(n, "hue_noise_amount").setFloat(0.5f);
    init(n);
    EXPECT_EQ(linkTargets(value(n, "colors")), c.colours) << c.type << c.textured;
    EXPECT_EQ(value(n, "has_textured_positions").asBool(), c.textured);
    // 0.5 * 2 * 360; the result does not depend on whether the keys were sorted.
    EXPECT_EQ(value(n, "hue_noise_amount_mod").asFloat(), 360);
    EXPECT_TRUE(value(n, "do_hsv_noise").asBool());
  }
}

TEST_F(Lists, RemapSortsOnlyTheCurvesBeforeTheFirstTexturedOne) {
  ShadingNodeInstance& n = node("TexRemap");
  // The name of the value list is passed whole because it does not follow one pattern:
  // float_values, but color_colors. Four types for three positions also show that the surplus
  // entry is cut.
  auto curve = [&](const char* prefix, const char* values, ShadingLinkElement middle) {
    setLinks(value(n, (std::string(prefix) + "_positions").c_str()),
             {byConstant(0.9f), middle, byConstant(0.5f)});
    setLinks(value(n, values), {byNode(0), byNode(1), byNode(2)});
    setInts(value(n, (std::string(prefix) + "_types").c_str()), {10, 11, 12, 13});
  };
  curve("float", "float_values", byConstant(0.1f));
  curve("color", "color_colors", byNode(5));
  curve("red", "red_values", byConstant(0.1f));
  init(n);
  // Positions 0.9, 0.1, 0.5 put the second key first, so the types read 11, 12, 10.
  EXPECT_EQ(ints(value(n, "float_types")), (std::vector<int32_t>{11, 12, 10}));
  EXPECT_EQ(ints(value(n, "color_types")), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(ints(value(n, "red_types")), (std::vector<int32_t>{10, 11, 12}));  // after the textured curve
  // A curve that was given no keys stays empty.
  EXPECT_EQ(value(n, "green_positions").count, 0);
  EXPECT_TRUE(value(n, "has_textured_positions").asBool());
}

// The middle texture is absent and takes its opacity of 0.5 and its mask place with it. The first
// opacity is clamped from 1.5 to 1, and the last layer, beyond both lists, gets opacity 1 and no
// mask.
TEST_F(Lists, LayeredMaxDropsMissingLayersAndFillsMasksWithWhite) {
  ShadingNodeInstance& n = node("TexLayeredMax");
  setLinks(value(n, "textures"), {byNode(0), missing(), byNode(1)});
  setLinks(value(n, "masks"), {byNode(2), missing()});
  setFloats(value(n, "opacities"), {1.5f, 0.5f});
  init(n);
  EXPECT_EQ(linkTargets(value(n, "textures")), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(linkTargets(value(n, "masks")), (std::vector<int32_t>{2}));
  EXPECT_EQ(floats(value(n, "opacities")), (std::vector<float>{1, 1}));
  EXPECT_EQ(ints(value(n, "blend_modes")), (std::vector<int32_t>{1, 1}));

  ShadingNodeInstance& unmasked = node("TexLayeredMax");
  setLinks(value(unmasked, "textures"), {byNode(0), byNode(1)});
  setLinks(value(unmasked, "masks"), {missing(), missing()});
  setInts(value(unmasked, "blend_modes"), {3, 4});
  setFloats(value(unmasked, "opacities"), {NAN, -1});
  // Taken after the node is made, so that only constants added by init() are counted.
  int32_t before = graph().constantCount();
  init(unmasked);
  ASSERT_EQ(graph().constantCount(), before + 1);
  // The constant at index i has the link -(i + 1). Both masks show the same link, so one white
  // constant serves the two layers.
  EXPECT_EQ(linkTargets(value(unmasked, "masks")), (std::vector<int32_t>{-(before + 1), -(before + 1)}));
  EXPECT_EQ(graph().constant(before).v[3], 1);
  // NaN and -1 both become 0, while the blend modes, which were complete, keep their values
  // through the rebuild.
  EXPECT_EQ(floats(value(unmasked, "opacities")), (std::vector<float>{0, 0}));
  EXPECT_EQ(ints(value(unmasked, "blend_modes")), (std::vector<int32_t>{3, 4}));

  // Complete lists stay as they are, their storage included.
  ShadingNodeInstance& whole = node("TexLayeredMax");
  setLinks(value(whole, "textures"), {byNode(0)});
  setLinks(value(whole, "masks"), {byNode(1)});
  setInts(value(whole, "blend_modes"), {2});
  setFloats(value(whole, "opacities"), {0.5f});
  // Taken before init(), because an unchanged pointer shows that the early return was used and the
  // list was not assigned again.
  int32_t* blend = value(whole, "blend_modes").ints();
  init(whole);
  EXPECT_EQ(value(whole, "blend_modes").ints(), blend);
}

TEST_F(Lists, LayeredCompactsOnlyWhenSomethingIsMissing) {
  ShadingNodeInstance& whole = node("TexLayered");
  setLinks(value(whole, "textures"), {byNode(0), byNode(1)});
  // One mode more than there are textures; it stays, because surplus modes alone cause no rebuild.
  setInts(value(whole, "blend_modes"), {5, 6, 7});
  ShadingLinkElement* textures = value(whole, "textures").links();
  init(whole);
  EXPECT_EQ(value(whole, "textures").links(), textures);
  EXPECT_EQ(ints(value(whole, "blend_modes")), (std::vector<int32_t>{5, 6, 7}));

  // The first layer goes and its mode 5 with it. The second keeps its 6, and the third, which has
  // no mode of its own, gets 1.
  ShadingNodeInstance& gaps = node("TexLayered");
  setLinks(value(gaps, "textures"), {missing(), byNode(1), byNode(2)});
  setInts(value(gaps, "blend_modes"), {5, 6});
  init(gaps);
  EXPECT_EQ(linkTargets(value(gaps, "textures")), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(ints(value(gaps, "blend_modes")), (std::vector<int32_t>{6, 1}));
}

}  // namespace
