// Node types evaluated on words the builder made from .zescene networks: per group a
// table of inputs and the outputs the semantics give.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "renderer/shaders/graph/graph_layout.h"
#include "renderer/shaders/graph/graph_node.h"
#include "renderer/shaders/graph/testing/eval_bed.h"
#include "renderer/textures/testing/texture_files.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx::graph {
namespace {

using testing::EvalBed;
using testing::planeContext;

// Checks node outputs against values worked out by hand or with the standard maths functions.
// Small scene texts are joined from shared input nodes and one node under test; runCases() parses
// each text, evaluates the named instance and output at one uv point, and hands the result to
// expectNear(). The code of a case fixes how many components are compared: 9 one, 10 three and 11
// four. The last test leaves this path and compares a coordinate generator bit by bit with
// transforms read from its own compiled record.
struct Case {
  const char* scene;
  const char* instance;
  const char* output;  // nullptr: output 0
  int32_t code;
  swd::float4 expected;
};

// Compares only the first width components, so the zeros that fill up the expected value of a
// scalar or vector case are not checked. The message carries the whole scene text, because many
// cases share one source line.
void expectNear(const swd::float4& got, const swd::float4& want, int width, const std::string& what) {
  for (int k = 0; k < width; ++k)
    EXPECT_NEAR(got[k], want[k], 1e-5f) << what << " component " << k;
}

// Parses the scene again for each case, even when several in a row share it, so no case relies on
// the one before. A scene that does not parse ends this call and skips its remaining cases, but
// the calling test goes on. The default point (0.3, 0.6) matters only to nodes that read uv; its
// two coordinates differ, so swapping them would show.
void runCases(EvalBed& bed, const std::vector<Case>& cases, float u = 0.3f, float v = 0.6f) {
  for (const Case& c : cases) {
    ASSERT_EQ(bed.parse(c.scene), 0) << c.scene;
    std::string what = std::string(c.instance) + "::" + (c.output ? c.output : "-") + " of " + c.scene;
    swd::float4 got = bed.eval(c.instance, c.output, c.code, planeContext(u, v));
    expectNear(got, c.expected, testing::widthOfCode(c.code), what);
  }
}

// The two colours have different alphas, 0.8 and 0.5, so a result tells whose alpha it took. The
// blue of 2 in cb shows whether an output clamps.
const char* kAB =
    "TexAColor ca { texture = AColor(0.2, 0.4, 0.5, 0.8); }\n"
    "TexAColor cb { texture = AColor(0.5, 0.25, 2, 0.5); }\n";

// The factors apply to the colour and not to alpha: ca becomes (0.4, 0.8, 1) and keeps 0.8. The
// body comes last in the node, so a test can add a mode or an alpha of its own.
std::string ops(const std::string& body) {
  return std::string(kAB) + "TexAColorOp op { color_a = ca; color_b = cb; mult_a = 2; mult_b = 1; " + body + " }\n";
}

// Takes each output by name, then the default output under several modes. The colour outputs carry
// the alpha of a, except result_b, which carries that of b, and result_alpha replaces it when set.
// As an example, division gives 0.4 / 0.5 = 0.8, 0.8 / 0.25 = 3.2 and 1 / 2 = 0.5.
TEST(GraphTypes, AColorOpEveryOutput) {
  EvalBed bed;
  // The cases keep bare pointers into these strings, so the strings must be named variables that
  // live until runCases() returns.
  const std::string s = ops("");
  const std::string withAlpha = ops("result_alpha = 0.25;");
  // With no output named, the mode picks the result: 0 gives a, 3 the sum, 9 the absolute
  // difference, so -0.1 becomes 0.1 and -1 becomes 1, and 11 gives the colour of b with the alpha
  // of a.
  const std::string mode0 = ops("mode = 0;"), mode3 = ops("mode = 3;"), mode9 = ops("mode = 9;"), mode11 = ops("mode = 11;");
  // a = (0.4, 0.8, 1) with ca's alpha 0.8, b = (0.5, 0.25, 2) with 0.5
  std::vector<Case> cases = {
      {s.c_str(), "op", "product", 11, {0.2f, 0.2f, 2.0f, 0.8f}},
      {s.c_str(), "op", "division", 11, {0.8f, 3.2f, 0.5f, 0.8f}},
      {s.c_str(), "op", "minimum", 11, {0.4f, 0.25f, 1.0f, 0.8f}},
      {s.c_str(), "op", "maximum", 11, {0.5f, 0.8f, 2.0f, 0.8f}},
      {s.c_str(), "op", "sum", 11, {0.9f, 1.05f, 3.0f, 0.8f}},
      {s.c_str(), "op", "difference", 11, {-0.1f, 0.55f, -1.0f, 0.8f}},
      {s.c_str(), "op", "result_a", 11, {0.4f, 0.8f, 1.0f, 0.8f}},
      {s.c_str(), "op", "result_b", 11, {0.5f, 0.25f, 2.0f, 0.5f}},
      {s.c_str(), "op", "red", 9, {0.4f, 0, 0, 0}},
      {s.c_str(), "op", "green", 9, {0.8f, 0, 0, 0}},
      {s.c_str(), "op", "blue", 9, {1.0f, 0, 0, 0}},
      {s.c_str(), "op", "alpha", 9, {0.8f, 0, 0, 0}},
      {s.c_str(), "op", "intensity", 9, {(0.4f + 0.8f + 1.0f) / 3, 0, 0, 0}},
      {s.c_str(), "op", "power", 11, {std::pow(0.4f, 0.5f), std::pow(0.8f, 0.25f), 1.0f, 0.8f}},
      {withAlpha.c_str(), "op", "sum", 11, {0.9f, 1.05f, 3.0f, 0.25f}},
      // The default output by mode.
      {mode0.c_str(), "op", nullptr, 11, {0.4f, 0.8f, 1.0f, 0.8f}},
      {mode3.c_str(), "op", nullptr, 11, {0.9f, 1.05f, 3.0f, 0.8f}},
      {mode9.c_str(), "op", nullptr, 11, {0.1f, 0.55f, 1.0f, 0.8f}},
      {mode11.c_str(), "op", nullptr, 11, {0.5f, 0.25f, 2.0f, 0.8f}},
  };
  runCases(bed, cases);
}

// The expected values come from the same formulas in standard maths functions, so the table tests
// that each output name leads to its own operation. The inputs 0.6 and 0.25 lie within the domain
// of all of them, asin, acos and the logarithms included. Further scenes then cover the default
// output, a missing divisor and the guarded edges.
TEST(GraphTypes, FloatOpEveryOutput) {
  EvalBed bed;
  // One operand comes through a node and the other is an inline constant, so both ways of reading
  // an input are used.
  const std::string s = "TexFloat fa { input = 0.6; }\nTexFloatOp op { float_a = fa; float_b = 0.25; }\n";
  const float a = 0.6f, b = 0.25f;
  struct Row {
    const char* output;
    float value;
  };
  // The two inputs differ, so outputs that depend on the order, such as ratio, power, atan2 and
  // fmod, would show swapped operands: 0.6 / 0.25 is 2.4, the other way about 0.417.
  const Row rows[] = {{"product", a * b},      {"ratio", a / b},           {"sum", a + b},
                      {"difference", a - b},   {"power", std::pow(a, b)},  {"sin", std::sin(a)},
                      {"cos", std::cos(a)},    {"asin", std::asin(a)},     {"acos", std::acos(a)},
                      {"atan", std::atan(a)},  {"atan2", std::atan2(a, b)}, {"min", b},
                      {"max", a},              {"abs", a},                 {"ceil", 1.0f},
                      {"exp", std::exp(a)},    {"floor", 0.0f},            {"log", std::log(a)},
                      {"log10", std::log10(a)}, {"sqrt", std::sqrt(a)},    {"fmod", std::fmod(a, b)},
                      {"average", 0.5f * (a + b)}, {"tan", std::tan(a)}};
  std::vector<Case> cases;
  // All rows share the one scene text, and only the output's name and the expected value change. A
  // scalar fills the first component, the only one compared for code 9.
  for (const Row& r : rows) cases.push_back({s.c_str(), "op", r.output, 9, {r.value, 0, 0, 0}});
  runCases(bed, cases);
  // The default output by mode; a ratio without a divisor divides by 1.
  const std::string mode4 = "TexFloat fa { input = 0.6; }\nTexFloatOp op { float_a = fa; float_b = 0.25; mode = 4; }\n";
  const std::string mode22 = "TexFloat fa { input = 0.6; }\nTexFloatOp op { float_a = fa; float_b = 0.25; mode = 22; }\n";
  // Leaves float_b out altogether, which is different from setting it to 0: a missing divisor
  // counts as 1 and gives 0.6, while an explicit 0 gives a ratio of 0 in the edge cases below.
  const std::string noB = "TexFloat fa { input = 0.6; }\nTexFloatOp op { float_a = fa; }\n";
  runCases(bed, {{mode4.c_str(), "op", nullptr, 9, {std::pow(a, b), 0, 0, 0}},
                 {mode22.c_str(), "op", nullptr, 9, {std::atan2(a, b), 0, 0, 0}},
                 {noB.c_str(), "op", "ratio", 9, {0.6f, 0, 0, 0}},
                 {noB.c_str(), "op", nullptr, 9, {0.6f, 0, 0, 0}}});
  // Guarded edges: no NaN from a zero divisor or a negative logarithm.
  const std::string edge = "TexFloatOp op { float_a = -2; float_b = 0; }\n";
  // With a = -2 and b = 0 the ratio, logarithm, square root and fmod all answer 0. acos instead
  // clamps its argument to -1 and answers pi, so the guards are not the same for each output.
  std::vector<Case> edges = {{edge.c_str(), "op", "ratio", 9, {0, 0, 0, 0}},
                             {edge.c_str(), "op", "log", 9, {0, 0, 0, 0}},
                             {edge.c_str(), "op", "sqrt", 9, {0, 0, 0, 0}},
                             {edge.c_str(), "op", "fmod", 9, {0, 0, 0, 0}},
                             {edge.c_str(), "op", "acos", 9, {std::acos(-1.0f), 0, 0, 0}}};
  runCases(bed, edges);
}

// Both inputs are scaled before use, and x, y and z read the scaled first vector, not the one
// written in the scene. The cross product is (4 * 2 - 6 * 0.5, 6 * -1 - 2 * 2, 2 * 0.5 - 4 * -1) =
// (5, -10, 5); swapped operands would flip its signs.
TEST(GraphTypes, VectorOpEveryOutput) {
  EvalBed bed;
  const std::string s = "TexVectorOp op { vector_a = Vector(1, 2, 3); vector_b = Vector(-1, 0.5, 2); "
                        "mult_a = 2; mult_b = 1; }\n";
  // a = (2, 4, 6), b = (-1, 0.5, 2)
  std::vector<Case> cases = {
      {s.c_str(), "op", "dot_product", 9, {-2 + 2 + 12.0f, 0, 0, 0}},
      {s.c_str(), "op", "cross_product", 10, {4 * 2 - 6 * 0.5f, 6 * -1 - 2 * 2.0f, 2 * 0.5f - 4 * -1, 0}},
      {s.c_str(), "op", "sum", 10, {1, 4.5f, 8, 0}},
      {s.c_str(), "op", "difference", 10, {3, 3.5f, 4, 0}},
      {s.c_str(), "op", "result_a", 10, {2, 4, 6, 0}},
      {s.c_str(), "op", "result_b", 10, {-1, 0.5f, 2, 0}},
      {s.c_str(), "op", "x", 9, {2, 0, 0, 0}},
      {s.c_str(), "op", "y", 9, {4, 0, 0, 0}},
      {s.c_str(), "op", "z", 9, {6, 0, 0, 0}},
  };
  runCases(bed, cases);
}

TEST(GraphTypes, TexOutputEveryOutput) {
  EvalBed bed;
  const std::string base = std::string(kAB);
  const std::string plain = base + "TexOutput o { texmap = ca; color_mult = AColor(2, 1, 0.5, 1); "
                                   "color_offset = AColor(0.1, 0, 0, 0); }\n";
  // The alpha is the mean of the colour after inversion: (0.8 + 0.6 + 0.5) / 3, about 0.633. Taken
  // before inversion it would be 1.1 / 3, about 0.367, so the case fixes the order of the two
  // steps.
  const std::string inverted = base + "TexOutput o { texmap = ca; invert = 1; alpha_from_intensity = 1; }\n";
  // Uses cb because its blue of 2 is the one channel above 1; the clamp brings it to 1 and leaves
  // the others alone.
  const std::string clamped = base + "TexOutput o { texmap = cb; output_clamp = 1; }\n";
  // plain: (0.2*2+0.1, 0.4, 0.25, 0.8)
  std::vector<Case> cases = {
      {plain.c_str(), "o", nullptr, 11, {0.5f, 0.4f, 0.25f, 0.8f}},
      {plain.c_str(), "o", "color", 11, {0.5f, 0.4f, 0.25f, 0.8f}},
      {plain.c_str(), "o", "out_transparency", 11, {0.2f, 0.2f, 0.2f, 1.0f}},
      {plain.c_str(), "o", "out_alpha", 9, {0.8f, 0, 0, 0}},
      {plain.c_str(), "o", "out_intensity", 9, {(0.5f + 0.4f + 0.25f) / 3, 0, 0, 0}},
      {inverted.c_str(), "o", "color", 11, {0.8f, 0.6f, 0.5f, (0.8f + 0.6f + 0.5f) / 3}},
      {clamped.c_str(), "o", "color", 11, {0.5f, 0.25f, 1.0f, 0.5f}},
  };
  runCases(bed, cases);
}

// CommonTexture wraps a bitmap: its colour is what the fetch answers at the uv.
TEST(GraphTypes, CommonTextureEveryOutput) {
  // Declared before the bed, which is given a pointer to its manager, so that the manager is
  // destroyed after the bed.
  zedx::testing::TextureBed textures(0);
  EvalBed bed(textures.manager.get());
  // The scene needs an image file to refer to, but the fetch below supplies the colours, so the
  // grey texels do not appear in any expected value.
  std::string png = zedx::testing::writePng("graph_eval.png", 2, 2, [](unsigned, unsigned) { return 0xFF808080u; });
  // Answers with the uv it is asked for, so the red and green of a result show which coordinates
  // reached the fetch. A negative slot gives zero, which fails the cases if the bitmap got no
  // slot.
  bed.textures.f = [](int32_t slot, const swd::float2& uv) {
    return slot >= 0 ? swd::float4(uv.x, uv.y, 0.5f, 0.75f) : swd::float4(0.0f);
  };
  const std::string buf = "BitmapBuffer buf { file = \"" + png + "\"; color_space = 0; }\n"
                        "UVWGenChannel ch { uvw_channel = 1; }\n";
  // At (0.3, 0.6) this gives red 0.3 * 2 = 0.6, green 0.6 * 2 + 0.1 = 1.3 and blue 0.5 * 2 = 1.
  // Alpha has its own factor and offset, 0.75 * 0.5 + 0.1 = 0.475, and green above 1 shows that
  // nothing clamps by default.
  const std::string plain = buf + "TexBitmap t { bitmap = buf; uvwgen = ch; color_mult = AColor(2, 2, 2, 1); "
                                  "color_offset = AColor(0, 0.1, 0, 0); alpha_mult = 0.5; alpha_offset = 0.1; }\n";
  const std::string inverted = buf + "TexBitmap t { bitmap = buf; uvwgen = ch; invert = 1; alpha_from_intensity = 1; }\n";
  // Setting 2 makes the alpha 1 whatever the texel holds; without it the 0.75 of the fetch would
  // come through.
  const std::string opaque = buf + "TexBitmap t { bitmap = buf; uvwgen = ch; alpha_from_intensity = 2; }\n";
  // at (0.3, 0.6): texel (0.3, 0.6, 0.5, 0.75)
  const float a = 0.75f * 0.5f + 0.1f;
  std::vector<Case> cases = {
      {plain.c_str(), "t", nullptr, 11, {0.6f, 1.3f, 1.0f, a}},
      {plain.c_str(), "t", "color", 11, {0.6f, 1.3f, 1.0f, a}},
      {plain.c_str(), "t", "out_transparency", 11, {1 - a, 1 - a, 1 - a, 1}},
      {plain.c_str(), "t", "out_alpha", 9, {a, 0, 0, 0}},
      {plain.c_str(), "t", "out_intensity", 9, {(0.6f + 1.3f + 1.0f) / 3, 0, 0, 0}},
      // invert_alpha is on by default: the alpha from intensity is inverted too.
      {inverted.c_str(), "t", "color", 11, {0.7f, 0.4f, 0.5f, 1 - (0.3f + 0.6f + 0.5f) / 3}},
      {opaque.c_str(), "t", "out_alpha", 9, {1, 0, 0, 0}},
  };
  runCases(bed, cases);
}

// Inputs for the groups below: two colours, one through a node of its own so that the
// link path is read as well as the inline constant.
const char* kInputs =
    "TexColorConstant ka { color = AColor(0.2, 0.4, 0.5, 1); alpha = 0.8; }\n"
    "TexAColor kb { texture = AColor(0.5, 0.25, 2, 0.5); }\n"
    "TexFloat f6 { input = 0.6; }\n";

// Puts the shared inputs ahead of the body, so a row may refer to ka, kb and f6. A row can also
// declare further nodes before the one it tests, which by custom of this table is named t.
std::string with(const std::string& body) {
  return std::string(kInputs) + body + "\n";
}

// Each row is a scene and what its node t must answer. TexCombineFloat, for one, takes the mean of
// kb, 2.75 / 3 or about 0.917, goes halfway to it from 0.5, giving 0.708, and doubles that to
// 1.417. TexSetRange maps red 0.2 from 0..1 to 1..3, which is 1.4, while blue 0.5 lies past its
// old maximum of 0.25 and stops at the new maximum of 2. TexMaxGamma raises 0.2 * 2 to 1 / 0.5,
// giving 0.16, and ignores gamma when color_space is 0.
TEST(GraphTypes, CombineAndMathsTable) {
  // One bed serves the whole table, since runCases() parses a fresh scene for each row.
  EvalBed bed;
  // ka = (0.2, 0.4, 0.5, 0.8) through a node, kb = (0.5, 0.25, 2, 0.5) inline
  const std::vector<std::pair<std::string, Case>> rows = {
      {with("TexCombineColor t { color = Color(1, 0, 0); texture = ka; texture_multiplier = 0.5; }"),
       {nullptr, "t", nullptr, 11, {0.6f, 0.2f, 0.25f, 0.9f}}},
      {with("TexCombineColor t { color = Color(1, 0, 0); texture = ka; texture_multiplier = 1; result_invert = 1; "
            "result_multiplier = 2; }"),
       {nullptr, "t", nullptr, 11, {1.6f, 1.2f, 1.0f, 0.8f}}},
      {with("TexCombineFloat t { value = 0.5; texture = kb; texture_multiplier = 0.5; result_multiplier = 2; }"),
       {nullptr, "t", nullptr, 9, {(0.5f + (2.75f / 3 - 0.5f) * 0.5f) * 2, 0, 0, 0}}},
      {with("TexColorConstant big { color = AColor(2, 2, 2, 1); }\n"
            "TexCombineFloat t { value = 0.5; texture = big; texture_multiplier = 1; texture_clamp = 1; }"),
       {nullptr, "t", nullptr, 9, {1.0f, 0, 0, 0}}},
      {with("TexFloatToColor t { input = f6; }"), {nullptr, "t", nullptr, 11, {0.6f, 0.6f, 0.6f, 1}}},
      {with("TexFloatToColor t { input = f6; invert = 1; }"), {nullptr, "t", nullptr, 11, {0.4f, 0.4f, 0.4f, 1}}},
      {with("Float3ToAColor t { float1 = 0.1; float2 = f6; float3 = 0.3; alpha = 0.5; }"),
       {nullptr, "t", nullptr, 11, {0.1f, 0.6f, 0.3f, 0.5f}}},
      {with("Float3ToAColor t { float1 = 0.1; float2 = f6; float3 = 0.3; alpha = 0.5; invert = 1; }"),
       {nullptr, "t", "color", 11, {0.9f, 0.4f, 0.7f, 0.5f}}},
      {with("TexMix t { color1 = ka; color2 = kb; mix_amount = 0.25; }"),
       {nullptr, "t", nullptr, 11, {0.275f, 0.3625f, 0.875f, 0.725f}}},
      {with("TexInvert t { texture = ka; }"), {nullptr, "t", nullptr, 11, {0.8f, 0.6f, 0.5f, 0.8f}}},
      {with("TexInvert t { texture = ka; invert_alpha = 1; }"), {nullptr, "t", "color", 11, {0.8f, 0.6f, 0.5f, 0.2f}}},
      {with("TexMaxGamma t { input = ka; multiplier = 2; color_space = 1; gamma = 0.5; }"),
       {nullptr, "t", nullptr, 11, {0.16f, 0.64f, 1.0f, 0.8f}}},
      {with("TexMaxGamma t { input = ka; multiplier = 1; color_space = 0; gamma = 2; }"),
       {nullptr, "t", nullptr, 11, {0.2f, 0.4f, 0.5f, 0.8f}}},
      {with("TexCompMax t { sourceA = ka; sourceB = kb; operator = 2; }"),
       {nullptr, "t", nullptr, 11, {0.3f, 0.15f, 1.5f, 0.3f}}},
      {with("TexCompMax t { sourceA = ka; sourceB = kb; operator = 4; }"),
       {nullptr, "t", nullptr, 11, {0.4f, 1.6f, 0.25f, 1.6f}}},
      {with("MayaMultiplyDivide t { color1 = ka; color2 = kb; operation = 1; }"),
       {nullptr, "t", nullptr, 11, {0.1f, 0.1f, 1.0f, 0.8f}}},
      {with("MayaMultiplyDivide t { color1 = ka; color2 = kb; operation = 3; }"),
       {nullptr, "t", "color", 11, {std::pow(0.2f, 0.5f), std::pow(0.4f, 0.25f), 0.25f, 0.8f}}},
      {with("MayaGamma t { input = ka; gamma = AColor(2, 1, 0.5, 1); }"),
       {nullptr, "t", nullptr, 11, {std::sqrt(0.2f), 0.4f, 0.25f, 0.8f}}},
      {with("TexBlend t { color_a = ka; color_b = kb; blend_amount = 0.5; }"),
       {nullptr, "t", nullptr, 11, {0.35f, 0.325f, 1.25f, 0.65f}}},
      {with("TexBlend t { color_a = ka; color_b = kb; blend_amount = 0.5; composite = 1; }"),
       {nullptr, "t", nullptr, 11, {0.275f, 0.3625f, 0.875f, 0.725f}}},
      {with("TexClamp t { texture = kb; min_color = AColor(0.3, 0.3, 0.3, 0.3); max_color = AColor(1, 1, 1, 1); }"),
       {nullptr, "t", nullptr, 11, {0.5f, 0.3f, 1.0f, 0.5f}}},
      {with("TexColorAndAlpha t { color_input = ka; alpha_input = f6; }"),
       {nullptr, "t", nullptr, 11, {0.2f, 0.4f, 0.5f, 0.6f}}},
      {with("TexColorCondition t { color_a = ka; alpha_a = 0.1; color_b = kb; alpha_b = 0.2; condition = 1; }"),
       {nullptr, "t", nullptr, 11, {0.2f, 0.4f, 0.5f, 0.1f}}},
      {with("TexColorCondition t { color_a = ka; alpha_a = 0.1; color_b = kb; alpha_b = 0.2; condition = 0; }"),
       {nullptr, "t", nullptr, 11, {0.5f, 0.25f, 2.0f, 0.2f}}},
      {with("TexColorConstant t { color = kb; alpha = f6; }"), {nullptr, "t", nullptr, 11, {0.5f, 0.25f, 2.0f, 0.6f}}},
      {with("TexColorLogic t { color_a = ka; color_b = ka; operation = 0; }"), {nullptr, "t", nullptr, 9, {1, 0, 0, 0}}},
      {with("TexColorLogic t { color_a = ka; color_b = kb; operation = 0; }"), {nullptr, "t", nullptr, 9, {0, 0, 0, 0}}},
      {with("TexColorToFloat t { input = kb; }"), {nullptr, "t", nullptr, 9, {2.75f / 3, 0, 0, 0}}},
      {with("TexComposite t { color_a = ka; alpha_a = 0.5; color_b = kb; alpha_b = 1; operation = 1; factor = 1; }"),
       {nullptr, "t", nullptr, 11, {0.7f, 0.65f, 2.5f, 1.5f}}},
      {with("TexComposite t { color_a = ka; alpha_a = 0.5; color_b = kb; alpha_b = 1; operation = 3; factor = 0.5; }"),
       {nullptr, "t", nullptr, 11, {0.15f, 0.25f, 0.75f, 0.5f}}},
      {with("TexCondition t { operation = 2; op_a = f6; op_b = 0.5; result_true = ka; result_false = kb; }"),
       {nullptr, "t", nullptr, 11, {0.2f, 0.4f, 0.5f, 0.8f}}},
      {with("TexCondition t { operation = 4; op_a = f6; op_b = 0.5; result_true = ka; result_false = kb; }"),
       {nullptr, "t", "color", 11, {0.5f, 0.25f, 2.0f, 0.5f}}},
      {with("TexCondition2 t { operation = 5; first_term = 0.5; second_term = f6; color_if_true = ka; color_if_false = kb; }"),
       {nullptr, "t", nullptr, 11, {0.2f, 0.4f, 0.5f, 0.8f}}},
      {with("TexFloatComposite t { float_a = f6; float_b = 0.2; operation = 2; factor = 1; }"),
       {nullptr, "t", nullptr, 9, {0.12f, 0, 0, 0}}},
      {with("TexFloatComposite t { float_a = f6; float_b = 0.2; operation = 0; factor = 0.5; }"),
       {nullptr, "t", nullptr, 9, {0.7f, 0, 0, 0}}},
      {with("TexFloatCondition t { float_a = f6; float_b = 0.2; condition = 0; }"), {nullptr, "t", nullptr, 9, {0.2f, 0, 0, 0}}},
      {with("TexFloatCorrect t { in_float = f6; gain = 2; offset = 0.1; }"), {nullptr, "t", nullptr, 9, {1.3f, 0, 0, 0}}},
      {with("TexFloatCorrect t { in_float = f6; gain = 2; clamp = 1; clamp_min = 0; clamp_max = 1; }"),
       {nullptr, "t", nullptr, 9, {1.0f, 0, 0, 0}}},
      {with("TexFloatCorrect t { in_float = f6; gamma = 2; }"), {nullptr, "t", nullptr, 9, {std::sqrt(0.6f), 0, 0, 0}}},
      {with("TexFloatLogic t { float_a = f6; float_b = 0; operation = 0; }"), {nullptr, "t", nullptr, 9, {0, 0, 0, 0}}},
      {with("TexFloatLogic t { float_a = f6; float_b = 0; operation = 1; }"), {nullptr, "t", nullptr, 9, {1, 0, 0, 0}}},
      {with("TexFloatMask t { in_float = f6; mask = 0.5; }"), {nullptr, "t", nullptr, 9, {0.3f, 0, 0, 0}}},
      {with("TexInvertFloat t { texture = f6; }"), {nullptr, "t", nullptr, 9, {0.4f, 0, 0, 0}}},
      {with("TexLuminance t { input = kb; }"), {nullptr, "t", nullptr, 9, {0.3f * 0.5f + 0.59f * 0.25f + 0.11f * 2, 0, 0, 0}}},
      {with("TexMaskMax t { texture = ka; mask = kb; }"),
       {nullptr, "t", nullptr, 11, {0.2f * 2.75f / 3, 0.4f * 2.75f / 3, 0.5f * 2.75f / 3, 0.8f * 2.75f / 3}}},
      {with("TexMayaConversion t { input = f6; conversion_factor = 3; }"), {nullptr, "t", nullptr, 9, {1.8f, 0, 0, 0}}},
      {with("TexNormalMapFlip t { texmap = ka; flip_red = 1; swap_redgreen = 1; }"),
       {nullptr, "t", nullptr, 11, {0.4f, 0.8f, 0.5f, 0.8f}}},
      {with("TexRGBMultiplyMax t { color_a = ka; color_b = kb; alpha_mode = 2; }"),
       {nullptr, "t", nullptr, 11, {0.1f, 0.1f, 1.0f, 0.4f}}},
      {with("TexRGBMultiplyMax t { color_a = ka; color_b = kb; alpha_mode = 1; }"),
       {nullptr, "t", nullptr, 11, {0.1f, 0.1f, 1.0f, 0.5f}}},
      {with("TexRGBTintMax t { texture = ka; red = Color(0, 1, 0); green = Color(0, 0, 1); blue = Color(1, 0, 0); }"),
       {nullptr, "t", nullptr, 11, {0.5f, 0.2f, 0.4f, 0.8f}}},
      {with("TexSetRange t { value = ka; oldMin = AColor(0, 0, 0, 0); oldMax = AColor(1, 1, 0.25, 1); "
            "newMin = AColor(1, 1, 1, 1); newMax = AColor(3, 2, 2, 1); }"),
       {nullptr, "t", nullptr, 11, {1.4f, 1.4f, 2.0f, 0.8f}}},
      {with("TexVectorProduct t { operation = 2; input1 = AColor(1, 0, 0, 1); input2 = AColor(0, 1, 0, 1); }"),
       {nullptr, "t", nullptr, 11, {0, 0, 1, 1}}},
      {with("TexVectorProduct t { operation = 1; input1 = AColor(3, 0, 0, 1); input2 = AColor(2, 2, 0, 1); normalize = 1; }"),
       {nullptr, "t", nullptr, 11, {std::sqrt(0.5f), std::sqrt(0.5f), std::sqrt(0.5f), 1}}},
      {with("TexVectorToColor t { input = Vector(1, 2, 3); }"), {nullptr, "t", nullptr, 11, {1, 2, 3, 1}}},
      {with("TexHSVToRGB t { inHsv = AColor(0.5, 1, 0.5, 0.7); }"), {nullptr, "t", nullptr, 11, {0, 0.5f, 0.5f, 0.7f}}},
      {with("TexRGBToHSV t { inRgb = AColor(0, 0.5, 0.5, 0.7); }"), {nullptr, "t", nullptr, 11, {0.5f, 1, 0.5f, 0.7f}}},
      {with("TexMayaContrast t { value = AColor(0.25, 0.5, 0.75, 1); contrast = AColor(2, 2, 2, 1); "
            "bias = AColor(0.5, 0.5, 0.5, 1); }"),
       {nullptr, "t", nullptr, 11, {0.125f, 0.5f, 0.875f, 1}}},
      {with("TexPlusMinusAverage t { operation = 3; input3D = List(ka, kb); }"),
       {nullptr, "t", "output3D", 11, {0.35f, 0.325f, 1.25f, 1}}},
      {with("TexFloat f2 { input = 0.25; }\nTexPlusMinusAverage t { operation = 2; input1D = List(f6, f2); }"),
       {nullptr, "t", "output1D", 9, {0.35f, 0, 0, 0}}},
      {with("ColorCorrection t { texture_map = ka; rewire_red = 2; rewire_green = 8; rewire_blue = 10; }"),
       {nullptr, "t", nullptr, 11, {0.5f, 1.1f / 3, 0, 0.8f}}},
      {with("ColorCorrection t { texture_map = ka; brightness = 0.1; contrast = 2; }"),
       {nullptr, "t", nullptr, 11, {0.0f, 0.4f, 0.6f, 0.8f}}},
      {with("ColorCorrect t { texture_map = ka; rgba_on = 1; red_channel = 1; green_channel = 4; blue_channel = 8; "
            "alpha_channel = 0; }"),
       {nullptr, "t", nullptr, 11, {0.4f, 1.1f / 3, 0.8f, 0.2f}}},
      {with("ColorCorrect t { texture_map = ka; postprocess = 1; post_invert = 1; }"),
       {nullptr, "t", nullptr, 11, {0.8f, 0.6f, 0.5f, 0.8f}}},
      {with("TexColorCorrect t { in_color = ka; in_alpha = 0.5; col_gain = AColor(2, 2, 2, 1); "
            "col_offset = AColor(0.1, 0, 0, 0); alpha_gain = 2; }"),
       {nullptr, "t", nullptr, 11, {0.5f, 0.8f, 1.0f, 1.0f}}},
      {with("TexCombineColorLightMtl t { color = Color(1, 1, 1); texture = ka; result_multiplier = 2; }"),
       {nullptr, "t", nullptr, 11, {0.4f, 0.8f, 1.0f, 0.8f}}},
      {with("ColorTextureToMono t { color_texture = kb; }"), {nullptr, "t", nullptr, 9, {2.75f / 3, 0, 0, 0}}},
      {with("TexColorMask t { in_color = ka; in_alpha = 1; mask = kb; mask_alpha = 0.5; }"),
       {nullptr, "t", nullptr, 11, {0.1f, 0.2f, 0.25f, 0.5f}}},
  };
  // Runs the rows one at a time, so a scene that fails to parse stops only its own row and the
  // rest are still checked.
  for (const auto& [scene, c] : rows) {
    // The rows are constant and their cases hold a null scene, so a copy is completed here.
    Case k = c;
    // The pointer is taken only now, from the string at its final place in the vector; one taken
    // while the table was being built could point into a temporary that is gone.
    k.scene = scene.c_str();
    runCases(bed, {k});
  }
}

// UVWGenChannel's coordinates are its record's transforms applied as products, for
// identity transforms too (which skip the products): zero signs, infinities, NaN, huge
// and denormal coordinates, through the fast transform, a full one and the texture one.
// Each record is also taken with its fast flag cleared, so that its full transform (the
// identity for the first) meets the coordinates as they come.
TEST(GraphTypes, UVWGenChannelTransformsAsTheirProducts) {
  namespace L = GraphLayout::UVWGenChannel;
  // These travel through the products in ways a shortcut can miss: an infinity times a zero matrix
  // entry is NaN, so one infinite coordinate can spoil the other components of a full transform.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Each point is aimed at an edge: negative zeros, infinities, a NaN, values near the float
  // maximum that overflow when doubled, denormals, and last an ordinary point with a negative
  // coordinate.
  const std::vector<swd::float3> points = {
      {-0.0f, 0.5f, 0.0f},   {0.25f, -0.0f, -0.0f},   {0.0f, 0.0f, 0.0f},
      {inf, 1.0f, 0.0f},     {1.0f, -inf, 0.0f},      {nan, 0.0f, 0.0f},
      {3e38f, 3e38f, 3e38f}, {1e-40f, -1e-40f, 0.0f}, {-7.5f, 2.25f, 1.0f}};
  // Three transforms: the identity, one that swaps u and v, and one that scales and shifts. The
  // swap has its entries off the diagonal, so a factor and an offset per axis cannot express it
  // and the full matrix is needed.
  const char* channels[] = {
      "UVWGenChannel ch { uvw_channel = 1; }",
      "UVWGenChannel ch { uvw_channel = 1; uvw_transform = Transform(Matrix(Vector(0, 1, 0), "
      "Vector(1, 0, 0), Vector(0, 0, 1)), Vector(0, 0, 0)); }",
      "UVWGenChannel ch { uvw_channel = 1; uvw_transform = Transform(Matrix(Vector(2, 0, 0), "
      "Vector(0, 3, 0), Vector(0, 0, 1)), Vector(0.25, -0.5, 0)); }",
  };
  for (const char* channel : channels) {
    EvalBed bed;
    ASSERT_EQ(bed.parse(std::string(channel) + "\nTexUVW t { uvwgen = ch; }\n"), 0) << channel;
    // Compiled once for each channel text; the two passes below work on copies of this graph.
    const testing::CompiledGraph built = bed.compile("t");
    ASSERT_GE(built.first, 0);
    // The first pass takes the record as built, the second has its fast flag cleared.
    for (bool full : {false, true}) {
      testing::CompiledGraph g = built;
      // Clearing the flag makes both the node and the expectation below read the full matrix, so a
      // scaling record is checked through either form. The change goes into the copy and leaves
      // the built graph for the other pass.
      if (full) g.words[size_t(g.first + L::fast_uvw_transform.at)] = 0;
      // Points into the words of this pass's copy, which must not be resized while w is in use. It
      // also takes the generator's record to be the first one in the graph, and the next line
      // checks that.
      const int32_t* w = g.words.data() + g.first;
      ASSERT_EQ(w[0], L::kTypeId);
      // Parameters are addressed in words from the start of the record, and a float is stored as
      // the bits of its word.
      auto f = [&](int32_t k) { return std::bit_cast<float>(w[k]); };
      // Reads a transform as twelve words in a row, nine for the matrix and then three for the
      // offset.
      auto xform = [&](ParamWord p) {
        Xform x;
        for (int k = 0; k < 9; ++k) x.m[k] = f(p.at + k);
        x.offset = {f(p.at + 9), f(p.at + 10), f(p.at + 11)};
        return x;
      };
      // The records hold no wrap nor crop, a whole coverage and an identity texture transform.
      ASSERT_EQ(w[L::fast_mode.at], 0) << channel;
      // With wrapping, cropping and partial coverage ruled out, the two transforms are all that
      // acts on the coordinates. If the builder's defaults changed, these checks would fail before
      // the comparison could mislead.
      for (ParamWord p : {L::wrap_u, L::wrap_v, L::wrap_w, L::crop_u, L::crop_v, L::crop_w})
        ASSERT_EQ(w[p.at], 0);
      for (int k = 0; k < 3; ++k) ASSERT_EQ(f(L::coverage.at + k), 1.0f);
      for (const swd::float3& uvw : points) {
        swd::float3 p = uvw;
        // The fast form scales and shifts u and v and passes w through untouched. For the third
        // channel (-7.5, 2.25, 1) becomes (-7.5 * 2 + 0.25, 2.25 * 3 - 0.5, 1) = (-14.75, 6.25,
        // 1).
        if (w[L::fast_uvw_transform.at] != 0)
          p = {p.x * f(L::fast_uvw_mult.at) + f(L::fast_uvw_offs.at),
               p.y * f(L::fast_uvw_mult.at + 1) + f(L::fast_uvw_offs.at + 1), p.z};
        else
          p = xform(L::uvw_transform).point(p);
        // Applied after the channel's own transform, and multiplied out though it is the identity:
        // an infinite u then makes the other components NaN through 0 * inf. A node that skips the
        // products must still answer the same.
        p = xform(L::tex_transform).point(p);
        ShadingContext c = planeContext(0, 0);
        // Replaces the coordinates directly, so the special values reach the node exactly as
        // listed.
        c.uvw = uvw;
        const swd::float4 got = bed.eval(g, c);
        for (int k = 0; k < 3; ++k) {
          // Any NaN will do, since its bits can differ between two ways of computing it. All other
          // values are compared by their bits, which tells -0 from 0 where an ordinary comparison
          // would call them equal.
          if (std::isnan(p[k]))
            EXPECT_TRUE(std::isnan(got[k])) << channel << " at " << uvw.x << " " << uvw.y << " " << uvw.z;
          else
            EXPECT_EQ(std::bit_cast<uint32_t>(got[k]), std::bit_cast<uint32_t>(p[k]))
                << channel << (full ? " (full)" : "") << " component " << k << " at " << uvw.x << " " << uvw.y
                << " " << uvw.z << ": " << got[k] << " for " << p[k];
        }
      }
    }
  }
}

}  // namespace
}  // namespace zedx::graph
