#pragma once
// Graphs built by the real builder from .zescene texts, serialised into one node table
// and evaluated on the CPU: the graph tests', fuzzer's and benchmark's bed.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "renderer/materials/shading_graph.h"
#include "renderer/materials/shading_node_instance.h"
#include "renderer/materials/testing/graph_bed.h"
#include "renderer/scene/noise_tables.h"
#include "renderer/shaders/graph/graph_eval.h"

namespace zedx::graph::testing {

// A texture fetch the test answers: slot and uv to colour.
class FunctionTextures final : public GraphTextures {
 public:
  std::function<swd::float4(int32_t, const swd::float2&)> f;
  swd::float4 fetch(int32_t slot, const swd::float2& uv) const override {
    return f ? f(slot, uv) : swd::float4(0.0f);
  }
};

// The noise table the scene uploads.
inline const uint32_t* sceneNoiseTable() {
  static NoiseTables* tables = [] {
    auto* t = new NoiseTables;
    t->build();
    return t;
  }();
  return tables->packed.items();
}

// One compiled graph: its words in a table of their own, where it starts, its root
// result's slot and width, and the slots per path slot it needs.
struct CompiledGraph {
  std::vector<int32_t> words;
  int32_t first = -1;
  int32_t rootSlot = -1;
  int32_t rootWidth = 0;
  int32_t totalSlots = 0;
};

inline int32_t widthOfCode(int32_t code) {
  return code == 9 ? 1 : code == 10 ? 3 : 4;
}

inline CompiledGraph compileGraph(ShadingGraph* g, int32_t code) {
  CompiledGraph c;
  g->finalize("test");
  ShadingWords table;
  if (!g->serialize(table, false)) return c;
  c.words.assign(table.begin(), table.end());
  c.first = g->serializedOffset();
  c.totalSlots = g->totalSlots();
  for (int32_t i = 0; i < g->nodeCount(); ++i) {
    const ShadingNodeInstance* n = g->node(i);
    if (n->isRoot && g->alias(i) == ShadingGraph::kNoAlias) c.rootSlot = n->slot;
  }
  c.rootWidth = widthOfCode(code);
  return c;
}

// Local results for `paths` path slots of `slots` slots each, laid out as the GPU's.
struct ResultBuffer {
  std::vector<uint32_t> words;
  LocalResults view;
  ResultBuffer(int32_t slots, int32_t paths) {
    if (slots < 1) slots = 1;
    int32_t warps = (paths + 31) / 32;
    words.assign(size_t(slots) * 32 * warps, 0xDEADBEEFu);
    view = {words.data(), int32_t(words.size()), slots * 32};
  }
};

class EvalBed {
 public:
  explicit EvalBed(zedx::TextureManager* textures = nullptr) : bed_(PROSKET_SHELLDESCS_LIB, textures) {}

  int parse(const std::string& text) { return bed_.parse(text); }
  GraphBed& graphs() { return bed_; }

  // The named instance's output as a graph of its own, compiled.
  CompiledGraph compile(const char* name, const char* output = nullptr, int32_t code = 11, int32_t bump = 0) {
    ShadingGraph* g = bed_.build(name, output, code, bump);
    return compileGraph(g, code);
  }

  // Evaluates a compiled graph for one path slot; the root's result (unused components 0).
  swd::float4 eval(const CompiledGraph& c, const ShadingContext& context, int32_t pathSlot = 0) {
    ResultBuffer buffer(c.totalSlots, pathSlot + 1);
    GraphResources r = resources(c, buffer.view);
    evalShadingGraph(r, context, pathSlot, c.first);
    swd::float4 v(0.0f);
    for (int k = 0; k < c.rootWidth; ++k) v[k] = localResult(buffer.view, pathSlot, c.rootSlot + k);
    return v;
  }

  swd::float4 eval(const char* name, const char* output, int32_t code, const ShadingContext& context) {
    CompiledGraph c = compile(name, output, code);
    if (c.first < 0) return swd::float4(-12345.0f);
    return eval(c, context);
  }

  GraphResources resources(const CompiledGraph& c, const LocalResults& results) const {
    GraphResources r;
    r.nodes = c.words.data();
    r.nodeCount = int32_t(c.words.size());
    r.noise = sceneNoiseTable();
    r.neighbours = neighbours;
    r.textures = &textures;
    r.results = results;
    return r;
  }

  FunctionTextures textures;
  // The neighbour cubes bound for the cellular search (null: the built-in table).
  const int32_t* neighbours = nullptr;

 private:
  GraphBed bed_;
};

// A context at uv (u, v) on the z = 0 plane seen from above.
inline ShadingContext planeContext(float u, float v) {
  ShadingContext c;
  c.worldPos = {u, v, 0.0f};
  c.objectPos = {u, v, 0.0f};
  c.normal = {0.0f, 0.0f, 1.0f};
  c.gnormal = {0.0f, 0.0f, 1.0f};
  c.uvw = {u, v, 0.0f};
  c.viewDir = {0.0f, 0.0f, -1.0f};
  return c;
}

}  // namespace zedx::graph::testing
