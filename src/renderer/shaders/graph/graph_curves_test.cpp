// TexBezierCurve, TexRemap and the layer types against evaluations written here from
// the lists the builder's callbacks leave in the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "renderer/materials/bezier_curve.h"
#include "renderer/shaders/graph/graph_layout.h"
#include "renderer/shaders/graph/testing/eval_bed.h"

namespace zedx::graph {
namespace {

using swd::float4;
using testing::CompiledGraph;
using testing::EvalBed;
using testing::planeContext;

// A float fed by the context: u.
const char* kU = "UVWGenChannel ch { uvw_channel = 1; }\n"
                 "TexUVW uvw { uvwgen = ch; component = 1; }\n"
                 "TexColorToFloat u { input = uvw; }\n";

// The first record of a type in a compiled graph, -1 when none.
int32_t findRecord(const CompiledGraph& g, int32_t typeId) {
  // A record starts with its type id and its length in words, and a type id of -1 ends the list. A
  // negative start, as from a graph without a first record, skips the loop and gives -1.
  int32_t at = g.first;
  while (at >= 0 && at < int32_t(g.words.size()) && g.words[size_t(at)] != -1) {
    if (g.words[size_t(at)] == typeId) return at;
    // The length leads from one record to the next, so it has to be positive for the walk to end.
    at += g.words[size_t(at + 1)];
  }
  return -1;
}

// Floats are stored in the integer words by their bits, so a numeric cast would give a wrong
// value.
float wordF(const CompiledGraph& g, int32_t at) {
  return std::bit_cast<float>(g.words[size_t(at)]);
}

// Reads the precomputed table out of the compiled record, interpolates it here and compares that
// with the node's own answer, inside and outside the curve's range. A last pass compares the node
// with the curve itself, since the first check would accept a wrong table read correctly.
TEST(Curves, BezierFollowsItsTable) {
  EvalBed bed;
  struct Row {
    const char* params;
    float lo, hi;  // the range of x tried
  };
  // The rows cover no end tangents and then each out-of-range mode, 0 to 2, with tangents on. Each
  // range of x reaches past both ends of the keys.
  const Row rows[] = {
      {"points = List(0, 0, 0, 0, 0.3, 0.6, 1, 1, -0.3, 0, 0, 0); types = List(1, 1); use_end_tangents = 0;", -0.5f, 1.5f},
      {"points = List(0, 0.2, 0, 0, 0.2, 0.4, 0.5, 0.9, -0.1, 0, 0.1, 0, 2, 0.1, -0.5, 0.2, 0, 0); "
       "types = List(1, 2, 1); num_bezier_points = 64; use_end_tangents = 1; out_of_range_type = 0;", -1.0f, 3.0f},
      {"points = List(0, 0, 0, 0, 0, 0, 1, 0.5, 0, 0, 0, 0); types = List(0, 0); use_end_tangents = 1; "
       "out_of_range_type = 1;", -1.0f, 2.0f},
      {"points = List(0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0); types = List(0, 0); use_end_tangents = 1; "
       "out_of_range_type = 2;", -1.0f, 2.0f},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(bed.parse(std::string(kU) + "TexBezierCurve bc { input_float = u; " + row.params + " }\n"), 0)
        << row.params;
    CompiledGraph g = bed.compile("bc", nullptr, 9);
    const int32_t at = findRecord(g, GraphLayout::TexBezierCurve::kTypeId);
    ASSERT_GE(at, 0) << row.params;
    namespace L = GraphLayout::TexBezierCurve;
    const int32_t count = g.words[size_t(at + L::precomputed.at)];
    // The second word of the pair is an offset from the start of the record, not from the start of
    // the graph's words.
    const int32_t table = at + g.words[size_t(at + L::precomputed.at + 1)];
    const float minX = wordF(g, at + L::minx.at), maxX = wordF(g, at + L::maxx.at);
    const bool tangents = g.words[size_t(at + L::use_end_tangents.at)] != 0;
    // Without end tangents the record's mode is ignored and the ends are held, which is what mode
    // 2 does.
    const int32_t mode = tangents ? g.words[size_t(at + L::out_of_range_type.at)] : 2;
    ASSERT_GT(count, 2) << row.params;
    std::vector<float> t(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) t[size_t(i)] = wordF(g, table + i);
    // count samples enclose count - 1 intervals: 64 samples over a width of 2 lie 2 / 63, about
    // 0.032, apart.
    const float d = maxX - minX, step = d / float(count - 1);
    for (int s = 0; s <= 200; ++s) {
      const float x = row.lo + (row.hi - row.lo) * float(s) / 200.0f;
      float want;
      // Mode 0 goes on with the slope of the two samples at that end. Mode 1 uses the slope from
      // the first sample to the last: a table rising from 0 to 0.5 over a width of 1 gives -0.5
      // one unit before its start. Other cases fall through to the clamped lookup.
      if (x < minX && mode == 0) want = t[0] + (t[1] - t[0]) / step * (x - minX);
      else if (x > maxX && mode == 0) want = t.back() + (t.back() - t[t.size() - 2]) / step * (x - maxX);
      else if (x < minX && mode == 1) want = t[0] + (t.back() - t[0]) / d * (x - minX);
      else if (x > maxX && mode == 1) want = t.back() + (t.back() - t[0]) / d * (x - maxX);
      else {
        float pos = std::clamp((x - minX) / d * float(count - 1), 0.0f, float(count - 1));
        // At the right end pos is count - 1, so i and j are both the last sample and nothing is
        // read past the table.
        size_t i = std::min(size_t(pos), t.size() - 1), j = std::min(i + 1, t.size() - 1);
        want = t[i] + (t[j] - t[i]) * (pos - float(i));
      }
      float got = bed.eval(g, planeContext(x, 0.5f)).x;
      EXPECT_NEAR(got, want, 1e-5f) << row.params << " x " << x;
    }
  }
  // The table itself follows the curve.
  ASSERT_EQ(bed.parse(std::string(kU) + "TexBezierCurve bc { input_float = u; " + rows[0].params + " }\n"), 0);
  CompiledGraph g = bed.compile("bc", nullptr, 9);
  // These repeat the numbers of rows[0], which the graph above was built from; change both
  // together.
  const float points[] = {0, 0, 0, 0, 0.3f, 0.6f, 1, 1, -0.3f, 0, 0, 0};
  const int32_t types[] = {1, 1};
  // The tolerance is wider than the 1e-5 above because straight lines between samples only
  // approximate the curve.
  for (float x = 0.0f; x <= 1.0f; x += 0.05f)
    EXPECT_NEAR(bed.eval(g, planeContext(x, 0.5f)).x, evaluateBezierCurve(points, types, x, 0, 1, 2), 2e-3f) << x;
}

// Piecewise keys as the test reads them: sorted by position, segment shape by the
// left key's type (0 none, 1 linear, other smooth).
float keyCurve(std::vector<std::pair<float, float>> keys, const std::vector<int>& typesByKey, float x) {
  // Indices are sorted instead of the keys, so that typesByKey can still be looked up by a key's
  // place in the list. The stable sort keeps keys at equal positions in list order.
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a].first < keys[b].first; });
  if (x <= keys[order[0]].first) return keys[order[0]].second;
  for (size_t k = 0; k + 1 < order.size(); ++k) {
    auto [a, va] = keys[order[k]];
    auto [b, vb] = keys[order[k + 1]];
    // Earlier segments have ruled out x below a, so x < b also means b > a and the division is
    // never by zero, even with two keys at one position.
    if (x < b) {
      float t = (x - a) / (b - a);
      int type = typesByKey[order[k]];
      // Type 0 holds the left key's value until the next key; types other than 0 and 1 ease in and
      // out.
      float s = type == 0 ? 0.0f : type == 1 ? t : t * t * (3 - 2 * t);
      return va + (vb - va) * s;
    }
  }
  return keys[order.back()].second;
}

TEST(Curves, RemapValueColourAndChannels) {
  EvalBed bed;
  // Unsorted keys: the builder sorts them with their values and types.
  const std::string floatCurve =
      "float_positions = List(0.8, 0.1, 0.5); float_values = List(0.2, 0.9, 0.4); float_types = List(1, 2, 0);";
  ASSERT_EQ(bed.parse(std::string(kU) + "TexRemap r { type = 0; input_value = u; " + floatCurve +
                      " output_min = 0.5; output_max = 2.5; }\n"),
            0);
  CompiledGraph value = bed.compile("r", "out_value", 9);
  ASSERT_GE(value.first, 0);
  const std::vector<std::pair<float, float>> keys = {{0.8f, 0.2f}, {0.1f, 0.9f}, {0.5f, 0.4f}};
  const std::vector<int> types = {1, 2, 0};
  for (float x = -0.2f; x <= 1.2f; x += 0.03f) {
    // Sorted, the keys are 0.1, 0.5 and 0.8 with types 2, 0 and 1. At x = 0.3 the smooth segment
    // is halfway from 0.9 to 0.4, so 0.65, and the output range makes it 0.5 + 2 * 0.65 = 1.8.
    float want = 0.5f + 2.0f * keyCurve(keys, types, x);
    EXPECT_NEAR(bed.eval(value, planeContext(x, 0.5f)).x, want, 1e-5f) << x;
  }
  // Input range and bias: x' = ((x - min) / (max - min))^((1 - b) / (1 + b)).
  ASSERT_EQ(bed.parse(std::string(kU) + "TexRemap r { type = 0; input_value = u; " + floatCurve +
                      " input_min = 0.2; input_max = 0.6; input_bias = 0.25; }\n"),
            0);
  // The new parse needs a new compile, as value still holds the graph with the earlier output
  // range.
  value = bed.compile("r", "out_value", 9);
  for (float x = 0.25f; x <= 0.6f; x += 0.05f) {
    // With bias 0.25 the exponent is 0.6, so x = 0.4 gives 0.5^0.6, about 0.66, which falls in the
    // step segment and yields 0.4. The loop starts above input_min, which keeps the base positive.
    float t = std::pow((x - 0.2f) / 0.4f, 0.75f / 1.25f);
    EXPECT_NEAR(bed.eval(value, planeContext(x, 0.5f)).x, keyCurve(keys, types, t), 1e-5f) << x;
  }
  // Per channel (type 1): each channel through its own curve.
  ASSERT_EQ(bed.parse("TexColorConstant c { color = AColor(0.3, 0.6, 0.9, 0.5); alpha = 0.5; }\n"
                      "TexRemap r { type = 1; input_color = c; "
                      "red_positions = List(0, 1); red_values = List(1, 0); red_types = List(1, 1); "
                      "green_positions = List(0, 1); green_values = List(0, 0.5); green_types = List(2, 2); "
                      "blue_positions = List(0.5, 0); blue_values = List(1, 0); blue_types = List(0, 0); }\n"),
            0);
  float4 c = bed.eval("r", "out_color", 11, planeContext(0.5f, 0.5f));
  // Red 0.3 on the falling line gives 0.7. Green 0.6 is eased to 0.648 and halved to 0.324. Blue
  // 0.9 is past its last key at 0.5 and holds 1. Alpha has no curve and comes through as 0.5.
  EXPECT_NEAR(c.x, 0.7f, 1e-5f);
  EXPECT_NEAR(c.y, 0.5f * (0.36f * (3 - 1.2f)), 1e-5f);
  EXPECT_NEAR(c.z, 1.0f, 1e-5f);
  EXPECT_NEAR(c.w, 0.5f, 1e-5f);
  // Colour keys over the value (type 0's colour output).
  ASSERT_EQ(bed.parse(std::string(kU) + "TexAColor k0 { texture = AColor(1, 0, 0, 1); }\n"
                      "TexAColor k1 { texture = AColor(0, 0, 1, 1); }\n"
                      "TexRemap r { type = 0; input_value = u; color_positions = List(0.75, 0.25); "
                      "color_colors = List(k1, k0); color_types = List(1, 1); }\n"),
            0);
  CompiledGraph colour = bed.compile("r", "out_color", 11);
  for (float x : {0.0f, 0.25f, 0.4f, 0.5f, 0.75f, 1.0f}) {
    // The colour keys are listed out of order as well: red belongs to 0.25 and blue to 0.75, so x
    // = 0.4 gives t = 0.3, red 0.7 and blue 0.3.
    float t = std::clamp((x - 0.25f) / 0.5f, 0.0f, 1.0f);
    float4 got = bed.eval(colour, planeContext(x, 0.5f));
    EXPECT_NEAR(got.x, 1 - t, 1e-5f) << x;
    EXPECT_NEAR(got.z, t, 1e-5f) << x;
  }
}

// The layer's alpha weighs both its colour and how much of the remaining transparency it covers.
float4 over(const float4& b, const float4& f) {
  return float4(b.xyz() + (f.xyz() - b.xyz()) * f.w, b.w + (1 - b.w) * f.w);
}

TEST(Curves, LayeredTopFirstWithItsBlendModes) {
  EvalBed bed;
  ASSERT_EQ(bed.parse("TexColorConstant a { color = AColor(0.2, 0.4, 0.6, 1); alpha = 0.5; }\n"
                      "TexColorConstant b { color = AColor(0.5, 0.5, 0.5, 1); alpha = 1; }\n"
                      "TexColorConstant c { color = AColor(1, 0.2, 0, 1); alpha = 1; }\n"
                      "TexLayered l { textures = List(a, b, c); blend_modes = List(1, 6, 1); }\n"
                      "TexLayered two { textures = List(a, c); blend_modes = List(4); }\n"),
            0);
  // A's fourth value is the node's alpha of 0.5, not the 1 in its colour list.
  const float4 A(0.2f, 0.4f, 0.6f, 0.5f), B(0.5f, 0.5f, 0.5f, 1), C(1, 0.2f, 0, 1);
  // c at the bottom, b multiplied onto it, a over that.
  float4 mid(C.x * B.x, C.y * B.y, C.z * B.z, 1);
  // The product of b and c is (0.5, 0.1, 0); a at half weight turns it into (0.35, 0.25, 0.3).
  float4 want = over(mid, A);
  float4 got = bed.eval("l", nullptr, 11, planeContext(0, 0));
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << k;
  // A missing blend mode is over; mode 4 adds the layer by its alpha.
  want = float4(C.xyz() + A.xyz() * A.w, 1);
  // Red comes to 1 + 0.2 * 0.5 = 1.1, so this also requires that the sum is not clamped to 1.
  got = bed.eval("two", nullptr, 11, planeContext(0, 0));
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << k;
}

// The list order is the reverse of TexLayered: the first texture is the bottom layer, composited
// onto transparent black.
TEST(Curves, LayeredMaxBottomFirstWithMasksAndOpacities) {
  EvalBed bed;
  ASSERT_EQ(bed.parse("TexColorConstant a { color = AColor(0.2, 0.4, 0.6, 1); alpha = 1; }\n"
                      "TexColorConstant b { color = AColor(0.5, 0.5, 0.5, 1); alpha = 1; }\n"
                      "TexColorConstant m { color = AColor(0.5, 0.5, 0.5, 1); alpha = 1; }\n"
                      "TexLayeredMax l { textures = List(a, b); masks = List(m, m); blend_modes = List(0, 5); "
                      "opacities = List(1, 0.5); }\n"
                      "TexLayeredMax n { textures = List(a, b); blend_modes = List(0, 2); opacities = List(0.25, 2); }\n"),
            0);
  const float4 A(0.2f, 0.4f, 0.6f, 1), B(0.5f, 0.5f, 0.5f, 1);
  // From transparent black: a normal with weight 0.5 (mask), then b multiplied with 0.25.
  float4 r = over(float4(0.0f), float4(A.xyz(), 0.5f));
  // The first layer leaves (0.1, 0.2, 0.3) with alpha 0.5. The second weighs mask 0.5 times
  // opacity 0.5 = 0.25, which moves red from 0.1 a quarter of the way to its product 0.05, so
  // 0.0875, and alpha to 0.625.
  float4 mult(r.x * B.x, r.y * B.y, r.z * B.z, 0.25f);
  float4 want = float4(r.xyz() + (mult.xyz() - r.xyz()) * 0.25f, r.w + (1 - r.w) * 0.25f);
  float4 got = bed.eval("l", nullptr, 11, planeContext(0, 0));
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << k;
  // No masks; opacities kept to [0, 1]; mode 2 adds.
  r = over(float4(0.0f), float4(A.xyz(), 0.25f));
  // Opacity 2 counts as 1, so red is 0.05 + 0.5 = 0.55 and alpha reaches 1; unclamped, red would
  // be 1.05.
  want = float4(r.xyz() + (r.xyz() + B.xyz() - r.xyz()) * 1.0f, r.w + (1 - r.w));
  got = bed.eval("n", nullptr, 11, planeContext(0, 0));
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << k;
}

}  // namespace
}  // namespace zedx::graph
