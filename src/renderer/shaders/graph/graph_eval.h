#pragma once
// The shading-graph evaluator: walks the node records of `s_nodes` from a graph's
// first word to its end word (-1), dispatching on each record's type id (word 0) and
// advancing by its size (word 1). A node's result goes to its slots in the path
// slot's own local results (`s_nodes_localResults`), laid out per group of 32 path
// slots as the GPU's lanes: result slot k of path slot p is the word
//   (p / 32) * localResultsSizePerWarp + k * 32 + p % 32.
// Node semantics: node_semantics.md beside this file.
#include <swd/hlsl.h>

#include <bit>
#include <cstdint>

#include "renderer/shaders/graph/graph_context.h"
#include "renderer/shaders/graph/graph_noise.h"
#include "renderer/shaders/graph/graph_textures.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx::graph {

// Deepest chain of sub-graph calls a walk follows; deeper calls answer 0.
inline constexpr int32_t kMaxCallDepth = 8;
// Records one evaluation walks at most over all its call levels: far more than a graph
// of 1,024 slots holds, and a bound on tables whose sub-graph calls fan out.
inline constexpr int32_t kMaxRecordsPerEvaluation = 1 << 16;
// Slots one call level costs beyond the caller's own (the serialiser sizes for it).
inline constexpr int32_t kCallLevelSlots = 10;

struct LocalResults {
  uint32_t* words = nullptr;
  int32_t count = 0;              // words in the buffer
  int32_t sizePerWarp = 0;        // localResultsSizePerWarp: slots per path slot x 32
};

// Everything a dispatch binds for the graphs.
struct GraphResources {
  const int32_t* nodes = nullptr;  // s_nodes
  int32_t nodeCount = 0;           // words
  const uint32_t* noise = nullptr; // s_perlinNoiseArrs, kNoiseTableWords words, or null
  // prepareNoiseLattice(noise), or null: the noise then reads the table itself, to the
  // same values.
  const NoiseLattice* noiseLattice = nullptr;
  // s_closestNeighCubes, kNeighbourCubes x 4 words; null: the built-in table (the same).
  const int32_t* neighbours = nullptr;
  const GraphTextures* textures = nullptr;
  LocalResults results;
};

// Evaluates the graph whose first record is at word `firstNode` for path slot
// `pathSlot`. Reads outside the table or the results read 0; writes outside are
// dropped; a record of size below 1 ends the walk.
void evalShadingGraph(const GraphResources& r, const ShadingContext& context, int32_t pathSlot,
                      int32_t firstNode);

// The payload of ray type 2: the graph's first word.
struct EvalShadingGraphPayload {
  int32_t firstNodeOffs;
};
static_assert(sizeof(EvalShadingGraphPayload) == 4);

// The miss program of ray type 2, which the tracer calls directly once per hit for the
// material's main graph; -1 evaluates nothing.
void miss_EvalShadingGraph(const GraphResources& r, const ShadingContext& context, int32_t pathSlot,
                           EvalShadingGraphPayload& payload);

// One word of a path slot's local results (0 outside the buffer).
inline float localResult(const LocalResults& l, int32_t pathSlot, int32_t slot) {
  if (!l.words || pathSlot < 0 || slot < 0 || int64_t(slot) * 32 >= l.sizePerWarp) return 0.0f;
  const int64_t at = int64_t(pathSlot / 32) * l.sizePerWarp + int64_t(slot) * 32 + pathSlot % 32;
  return at < l.count ? std::bit_cast<float>(l.words[at]) : 0.0f;
}

// A material channel after the walk: its constant when its slot is -1, else its slot's
// colour (three words) or value (one word).
swd::float3 readGraphColor(const LocalResults& results, int32_t pathSlot, const HLSLShadingGraphDst& dst);
float readGraphFloat(const LocalResults& results, int32_t pathSlot, const HLSLShadingGraphDst& dst);

}  // namespace zedx::graph
