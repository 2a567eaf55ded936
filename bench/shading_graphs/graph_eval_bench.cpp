// A 20-node texture network through the graph evaluator, against a hand-written C++
// function computing the same network, called directly. Both shade the same 1,024 uvs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "renderer/shaders/graph/graph_color.h"
#include "renderer/shaders/graph/testing/eval_bed.h"

#include "graph_eval_loop.h"

namespace {

using swd::float3;
using swd::float4;
using namespace zedx::graph;

// Each node is reachable from "top", and several, such as uv, lum and mix, feed more than one
// reader. A change here needs the same change in handWritten(), or Network aborts.
const char* kNetwork =
    "UVWGenChannel ch { uvw_channel = 1; uvw_transform = Transform(Matrix(Vector(2, 0, 0), Vector(0, 3, 0), "
    "Vector(0, 0, 1)), Vector(0.5, 0.25, 0)); }\n"
    "TexUVW uv { uvwgen = ch; }\n"
    "TexAColorOp a1 { color_a = uv; color_b = AColor(0.25, 0.25, 0.25, 1); mult_a = 0.5; mult_b = 1; mode = "
    "3; }\n"
    "TexInvert inv { texture = a1; }\n"
    "TexMix mix { color1 = inv; color2 = uv; mix_amount = 0.3; }\n"
    "ColorCorrection cc { texture_map = mix; brightness = 0.1; contrast = 1.2; }\n"
    "TexAColorOp m1 { color_a = cc; color_b = uv; mult_a = 1; mult_b = 1; mode = 2; }\n"
    "TexLuminance lum { input = m1; }\n"
    "TexCondition cond { operation = 2; op_a = lum; op_b = 0.3; result_true = m1; result_false = cc; }\n"
    "TexMaxGamma g { input = cond; color_space = 1; gamma = 2.2; multiplier = 1; }\n"
    "TexClamp cl { texture = g; }\n"
    "TexFloatOp fo { float_a = lum; float_b = 0.5; mode = 2; }\n"
    "TexFloatToColor fc { input = fo; }\n"
    "TexBlend bl { color_a = cl; color_b = fc; blend_amount = 0.4; }\n"
    "TexRGBMultiplyMax rm { color_a = bl; color_b = mix; alpha_mode = 2; }\n"
    "TexHSVToRGB hs { inHsv = rm; }\n"
    "TexCompMax cm { sourceA = hs; sourceB = a1; operator = 5; }\n"
    "TexSetRange sr { value = cm; oldMin = AColor(0, 0, 0, 0); oldMax = AColor(1, 1, 1, 1); "
    "newMin = AColor(0.1, 0.1, 0.1, 0); newMax = AColor(0.9, 0.8, 0.7, 1); }\n"
    "Float3ToAColor f3 { float1 = fo; float2 = lum; float3 = 0.5; alpha = 1; }\n"
    "TexAColorOp top { color_a = sr; color_b = f3; mult_a = 1; mult_b = 1; mode = 3; }\n";

// Blends alpha along with the colour: t = 0.3 takes 0.7 of a and 0.3 of b.
float4 lerp4(const float4& a, const float4& b, float t) {
  return a + (b - a) * t;
}

// The same network written out.
float4 handWritten(float u, float v) {
  // The channel's scale and offset: (0.5, 0.5) becomes (1.5, 1.75).
  const float4 uv(2 * u + 0.5f, 3 * v + 0.25f, 0.0f, 1.0f);
  const float4 a1(uv.xyz() * 0.5f + float3(0.25f), uv.w);
  const float4 inv(float3(1.0f) - a1.xyz(), a1.w);
  const float4 mix = lerp4(inv, uv, 0.3f);
  // Contrast scales about 0.5 and brightness is added after, so 0.6 is 0.5 + 0.1: an input of 0.7
  // gives 0.2 * 1.2 + 0.6 = 0.84.
  const float4 cc((mix.xyz() - float3(0.5f)) * 1.2f + float3(0.6f), mix.w);
  const float4 m1(cc.xyz() * uv.xyz(), cc.w);
  const float lum = luminance(m1.xyz());
  const float4 cond = lum > 0.3f ? m1 : cc;
  float4 g = cond;
  // Negative values are raised to 0 first, since pow of a negative base with a fractional exponent
  // is NaN. Alpha keeps its value.
  for (int k = 0; k < 3; ++k) g[k] = std::pow(std::fmax(cond[k], 0.0f), 1.0f / 2.2f);
  const float4 cl = clamp01(g);
  const float fo = lum + 0.5f;
  const float4 bl = lerp4(cl, float4(fo, fo, fo, 1.0f), 0.4f);
  const float4 rm(bl.xyz() * mix.xyz(), bl.w * mix.w);
  const float4 hs(hsvToRgb(rm.xyz()), rm.w);
  // Operator 5 takes the smaller of each component, alpha included, whatever the node's name
  // suggests.
  const float4 cm = swd::min(hs, a1);
  float4 sr = cm;
  const float3 lo(0.1f, 0.1f, 0.1f), hi(0.9f, 0.8f, 0.7f);
  // The input is clamped to 0..1 before it is mapped: a green of 0.5 gives 0.1 + 0.5 * 0.7 = 0.45.
  for (int k = 0; k < 3; ++k) sr[k] = lo[k] + clamp01(cm[k]) * (hi[k] - lo[k]);
  return float4(sr.xyz() + float3(fo, lum, 0.5f), sr.w);
}

// Parses and compiles the network, then proves it equal to handWritten() at every uv before
// anything is timed. Any mismatch ends the process, so no figures come from two different
// computations.
struct Network {
  testing::EvalBed bed;
  testing::CompiledGraph graph;
  std::vector<swd::float2> uvs;
  Network() {
    if (bed.parse(kNetwork) != 0) std::abort();
    graph = bed.compile("top");
    int records = 0;
    // Walks the compiled words: a record starts with its type, the next word is the distance to
    // the following record, and -1 ends the list. A negative start means no records.
    for (int32_t at = graph.first; at >= 0 && graph.words[size_t(at)] != -1;
         at += graph.words[size_t(at + 1)])
      ++records;
    // Twenty records for twenty nodes: a shared node is evaluated once, and none has been dropped.
    if (records != 20) {
      std::fprintf(stderr, "the network has %d records, not 20\n", records);
      std::abort();
    }
    // A 32 x 32 grid over 0 to 31/32: i = 33 gives (1/32, 1/32).
    for (int i = 0; i < 1024; ++i) uvs.push_back({float(i % 32) / 32.0f, float(i / 32) / 32.0f});
    for (const swd::float2& p : uvs) {
      float4 a = bed.eval(graph, testing::planeContext(p.x, p.y)), b = handWritten(p.x, p.y);
      for (int k = 0; k < 4; ++k)
        if (!(std::fabs(a[k] - b[k]) <= 1e-5f)) {
          std::fprintf(stderr, "evaluator and function differ at (%g, %g): %g against %g\n", p.x, p.y, a[k],
                       b[k]);
          std::abort();
        }
    }
  }
};

// Built on first use, which both benchmarks do ahead of their loops, so the checks stay out of the
// timing.
Network& network() {
  static Network* n = new Network;
  return *n;
}

void BM_EvalGraph(benchmark::State& state) {
  auto& n = network();
  evaluateAtEveryUv(state, n.bed, n.graph, n.uvs);
}
BENCHMARK(BM_EvalGraph);

// The anchor.
void BM_HandWritten(benchmark::State& state) {
  Network& n = network();
  float sum = 0;
  for (auto _ : state) {
    for (const swd::float2& p : n.uvs) {
      // The uv goes through a shading context here too, and DoNotOptimize makes the compiler
      // reload it, so the work cannot be folded or moved out of the loop.
      ShadingContext c = testing::planeContext(p.x, p.y);
      benchmark::DoNotOptimize(c);
      sum += handWritten(c.uvw.x, c.uvw.y).x;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Counted in uvs, as in evaluateAtEveryUv, so the two rates compare directly.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n.uvs.size()));
}
BENCHMARK(BM_HandWritten);

}  // namespace

BENCHMARK_MAIN();
