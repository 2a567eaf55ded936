#pragma once
// The timed loop of a compiled graph through the evaluator: every uv of the set once per
// iteration, the root's result summed so that nothing is optimised away. The noise
// table's prepared form is bound as the tracer binds it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "renderer/shaders/graph/graph_noise.h"
#include "renderer/shaders/graph/testing/eval_bed.h"

inline void evaluateAtEveryUv(benchmark::State& state, zedx::graph::testing::EvalBed& bed,
                              const zedx::graph::testing::CompiledGraph& graph,
                              const std::vector<swd::float2>& uvs) {
  using namespace zedx::graph;
  testing::ResultBuffer buffer(graph.totalSlots, 1);
  GraphResources r = bed.resources(graph, buffer.view);
  // Bound once per dispatch, as the tracer binds it.
  r.noiseLattice = prepareNoiseLattice(r.noise);
  float sum = 0;
  for (auto _ : state) {
    for (const swd::float2& p : uvs) {
      evalShadingGraph(r, testing::planeContext(p.x, p.y), 0, graph.first);
      sum += localResult(buffer.view, 0, graph.rootSlot);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(uvs.size()));
}
