// Node types evaluated on words the builder made from .zescene networks: per group a
// table of inputs and the outputs the semantics give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "renderer/shaders/graph/testing/eval_bed.h"
#include "renderer/textures/testing/texture_files.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx::graph {
namespace {

using testing::EvalBed;
using testing::planeContext;

struct Case {
  const char* scene;
  const char* instance;
  const char* output;  // nullptr: output 0
  int32_t code;
  swd::float4 expected;
};

void expectNear(const swd::float4& got, const swd::float4& want, int width, const std::string& what) {
  for (int k = 0; k < width; ++k)
    EXPECT_NEAR(got[k], want[k], 1e-5f) << what << " component " << k;
}

void runCases(EvalBed& bed, const std::vector<Case>& cases, float u = 0.3f, float v = 0.6f) {
  for (const Case& c : cases) {
    ASSERT_EQ(bed.parse(c.scene), 0) << c.scene;
    std::string what = std::string(c.instance) + "::" + (c.output ? c.output : "-") + " of " + c.scene;
    swd::float4 got = bed.eval(c.instance, c.output, c.code, planeContext(u, v));
    expectNear(got, c.expected, testing::widthOfCode(c.code), what);
  }
}

const char* kAB =
    "TexAColor ca { texture = AColor(0.2, 0.4, 0.5, 0.8); }\n"
    "TexAColor cb { texture = AColor(0.5, 0.25, 2, 0.5); }\n";

std::string ops(const std::string& body) {
  return std::string(kAB) + "TexAColorOp op { color_a = ca; color_b = cb; mult_a = 2; mult_b = 1; " + body + " }\n";
}

TEST(GraphTypes, AColorOpEveryOutput) {
  EvalBed bed;
  const std::string s = ops("");
  const std::string withAlpha = ops("result_alpha = 0.25;");
  // a = (0.4, 0.8, 1, 1.6), b = (0.5, 0.25, 2, 0.5)
  std::vector<Case> cases = {
      {s.c_str(), "op", "product", 11, {0.2f, 0.2f, 2.0f, 0.8f}},
      {s.c_str(), "op", "division", 11, {0.8f, 3.2f, 0.5f, 3.2f}},
      {s.c_str(), "op", "minimum", 11, {0.4f, 0.25f, 1.0f, 0.5f}},
      {s.c_str(), "op", "maximum", 11, {0.5f, 0.8f, 2.0f, 1.6f}},
      {s.c_str(), "op", "sum", 11, {0.9f, 1.05f, 3.0f, 2.1f}},
      {s.c_str(), "op", "difference", 11, {-0.1f, 0.55f, -1.0f, 1.1f}},
      {s.c_str(), "op", "result_a", 11, {0.4f, 0.8f, 1.0f, 1.6f}},
      {s.c_str(), "op", "result_b", 11, {0.5f, 0.25f, 2.0f, 0.5f}},
      {s.c_str(), "op", "red", 9, {0.4f, 0, 0, 0}},
      {s.c_str(), "op", "green", 9, {0.8f, 0, 0, 0}},
      {s.c_str(), "op", "blue", 9, {1.0f, 0, 0, 0}},
      {s.c_str(), "op", "alpha", 9, {1.6f, 0, 0, 0}},
      {s.c_str(), "op", "intensity", 9, {(0.4f + 0.8f + 1.0f) / 3, 0, 0, 0}},
      {s.c_str(), "op", "power", 11,
       {std::pow(0.4f, 0.5f), std::pow(0.8f, 0.25f), 1.0f, std::pow(1.6f, 0.5f)}},
      {withAlpha.c_str(), "op", "sum", 11, {0.9f, 1.05f, 3.0f, 0.25f}},
  };
  runCases(bed, cases);
}

TEST(GraphTypes, FloatOpEveryOutput) {
  EvalBed bed;
  const std::string s = "TexFloat fa { input = 0.6; }\nTexFloatOp op { float_a = fa; float_b = 0.25; }\n";
  const float a = 0.6f, b = 0.25f;
  struct Row {
    const char* output;
    float value;
  };
  const Row rows[] = {{"product", a * b},      {"ratio", a / b},           {"sum", a + b},
                      {"difference", a - b},   {"power", std::pow(a, b)},  {"sin", std::sin(a)},
                      {"cos", std::cos(a)},    {"asin", std::asin(a)},     {"acos", std::acos(a)},
                      {"atan", std::atan(a)},  {"atan2", std::atan2(a, b)}, {"min", b},
                      {"max", a},              {"abs", a},                 {"ceil", 1.0f},
                      {"exp", std::exp(a)},    {"floor", 0.0f},            {"log", std::log(a)},
                      {"log10", std::log10(a)}, {"sqrt", std::sqrt(a)},    {"fmod", std::fmod(a, b)},
                      {"average", 0.5f * (a + b)}, {"tan", std::tan(a)}};
  std::vector<Case> cases;
  for (const Row& r : rows) cases.push_back({s.c_str(), "op", r.output, 9, {r.value, 0, 0, 0}});
  runCases(bed, cases);
  // Guarded edges: no NaN from a zero divisor or a negative logarithm.
  const std::string edge = "TexFloatOp op { float_a = -2; float_b = 0; }\n";
  std::vector<Case> edges = {{edge.c_str(), "op", "ratio", 9, {0, 0, 0, 0}},
                             {edge.c_str(), "op", "log", 9, {0, 0, 0, 0}},
                             {edge.c_str(), "op", "sqrt", 9, {0, 0, 0, 0}},
                             {edge.c_str(), "op", "fmod", 9, {0, 0, 0, 0}},
                             {edge.c_str(), "op", "acos", 9, {std::acos(-1.0f), 0, 0, 0}}};
  runCases(bed, edges);
}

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
  const std::string inverted = base + "TexOutput o { texmap = ca; invert = 1; alpha_from_intensity = 1; }\n";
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
  zedx::testing::TextureBed textures(0);
  EvalBed bed(textures.manager.get());
  std::string png = zedx::testing::writePng("graph_eval.png", 2, 2, [](unsigned, unsigned) { return 0xFF808080u; });
  bed.textures.f = [](int32_t slot, const swd::float2& uv) {
    return slot >= 0 ? swd::float4(uv.x, uv.y, 0.5f, 0.75f) : swd::float4(0.0f);
  };
  const std::string buf = "BitmapBuffer buf { file = \"" + png + "\"; color_space = 0; }\n"
                        "UVWGenChannel ch { uvw_channel = 1; }\n";
  const std::string plain = buf + "TexBitmap t { bitmap = buf; uvwgen = ch; color_mult = AColor(2, 2, 2, 1); "
                                  "color_offset = AColor(0, 0.1, 0, 0); alpha_mult = 0.5; alpha_offset = 0.1; }\n";
  const std::string inverted = buf + "TexBitmap t { bitmap = buf; uvwgen = ch; invert = 1; alpha_from_intensity = 1; }\n";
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

}  // namespace
}  // namespace zedx::graph
