// A four-octave TexNoise through the graph evaluator, per shaded point, against one
// rtcIntersect1 of the built-in "bench" scene (eight instances of the 256-segment sphere)
// per primary ray of its camera, both on one thread: the noise's cost in rays.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "renderer/scene/testing/embree_bench_scene.h"
#include "renderer/shaders/graph/graph_layout.h"
#include "renderer/shaders/graph/testing/eval_bed.h"

#include "graph_eval_loop.h"

namespace {

using namespace zedx::graph;

// 9,216 points, used both as noise uvs and as camera pixels, so each iteration of either benchmark
// handles the same number of items.
constexpr int kWidth = 128, kHeight = 72;

const char* kNoise =
    "UVWGenChannel ch { uvw_channel = 0; }\n"
    "TexNoise t { uvwgen = ch; color1 = Color(0.1, 0.2, 0.3); color2 = Color(0.9, 0.7, 0.5); octaves = 4; "
    "frequency1 = 3; amplitude1 = 1; frequency_ratio = 2; amplitude_ratio = 0.5; }\n";

// Compiles the noise graph and confirms, before any timing, that the octave count survived into
// the compiled words.
struct Noise {
  testing::EvalBed bed;
  testing::CompiledGraph graph;
  std::vector<swd::float2> uvs;
  Noise() {
    if (bed.parse(kNoise) != 0) std::abort();
    graph = bed.compile("t");
    bool found = false;
    // Steps from record to record by the length in each one's second word, until the -1 that ends
    // the list.
    for (int32_t at = graph.first; at >= 0 && graph.words[size_t(at)] != -1;
         at += graph.words[size_t(at + 1)])
      if (graph.words[size_t(at)] == GraphLayout::TexNoise::kTypeId &&
          graph.words[size_t(at + GraphLayout::TexNoise::octaves.at)] == 4)
        found = true;
    if (!found) {
      std::fprintf(stderr, "the graph holds no four-octave TexNoise\n");
      std::abort();
    }
    // Spreads the points over 0..4 in both directions: i = 129 is column 1, row 1, so about
    // (0.031, 0.056).
    for (int i = 0; i < kWidth * kHeight; ++i)
      uvs.push_back({float(i % kWidth) / kWidth * 4.0f, float(i / kWidth) / kHeight * 4.0f});
  }
};

Noise& noise() {
  static Noise* n = new Noise;
  return *n;
}

struct Rays {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  std::vector<RTCRay> rays;
  Rays() {
    device = rtcNewDevice(nullptr);
    scene = zedx::testing::makeEmbreeBenchScene(device);
    // The bench camera: at (0, -12, 1) looking along +y, 60 degrees across, 16:9.
    const float half = std::tan(30.0f * 3.14159265f / 180.0f);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Through the pixel's centre: column 0 gives -0.992 * 0.577, about -0.573, and column 127
        // the same with a plus sign.
        const float sx = ((float(x) + 0.5f) / kWidth * 2.0f - 1.0f) * half;
        // Row 0 is the top, so sy starts positive and falls; the factor 72/128 keeps pixels
        // square.
        const float sy = (1.0f - (float(y) + 0.5f) / kHeight * 2.0f) * half * kHeight / kWidth;
        const float len = std::sqrt(sx * sx + sy * sy + 1.0f);
        // In RTCRay's field order: origin, tnear, direction, time, tfar, mask, id, flags. The
        // direction is unit length with z up.
        rays.push_back({0.0f, -12.0f, 1.0f, 0.0f, sx / len, 1.0f / len, sy / len, 0.0f, 1e30f, ~0u, 0, 0});
      }
  }
};

Rays& rays() {
  static Rays* r = new Rays;
  return *r;
}

void BM_TexNoiseFourOctaves(benchmark::State& state) {
  auto& n = noise();
  evaluateAtEveryUv(state, n.bed, n.graph, n.uvs);
}
BENCHMARK(BM_TexNoiseFourOctaves);

// The anchor: one closest-hit query per primary ray of the bench view.
void BM_Intersect1BenchScene(benchmark::State& state) {
  Rays& r = rays();
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  uint64_t hits = 0;
  for (auto _ : state) {
    for (const RTCRay& ray : r.rays) {
      // A fresh copy for every query, because rtcIntersect1 shortens tfar to the hit distance and
      // would spoil the stored ray for the next iteration.
      RTCRayHit rh;
      rh.ray = ray;
      // Embree leaves the hit untouched on a miss, so geomID has to start invalid for the test
      // below to work.
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(r.scene, &context, &rh);
      hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(r.rays.size()));
  // Share of rays that hit, over all iterations: 46,080 hits in 10 iterations of 9,216 rays is
  // 0.5. The max keeps the divisor from being zero.
  state.counters["hit_fraction"] =
      double(hits) / double(std::max<int64_t>(1, int64_t(state.iterations()) * int64_t(r.rays.size())));
}
BENCHMARK(BM_Intersect1BenchScene);

}  // namespace

BENCHMARK_MAIN();
