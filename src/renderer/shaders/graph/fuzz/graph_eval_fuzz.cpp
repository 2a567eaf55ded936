// Node tables from the input, walked for a path slot of a small results buffer: every
// read and write stays inside the table and the buffers, and the walk ends.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "renderer/scene/noise_tables.h"
#include "renderer/shaders/graph/graph_eval.h"

namespace {

class Stripes final : public zedx::graph::GraphTextures {
 public:
  swd::float4 fetch(int32_t slot, const swd::float2& uv) const override {
    return {uv.x - float(slot), uv.y, 0.5f, 1.0f};
  }
};

const uint32_t* noiseTable() {
  static zedx::NoiseTables* t = [] {
    auto* n = new zedx::NoiseTables;
    n->build();
    return n;
  }();
  return t->packed.items();
}

}  // namespace

// Input: 4 header bytes (first word, path slot, slots per path slot, context seed),
// then the node table as 32-bit words (with seed bit 1, its last 1,372 words are also
// the neighbour cubes).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t first = data[0];
  const int32_t path = data[1] % 64;
  const int32_t slots = 1 + data[2] % 64;
  const uint8_t seed = data[3];
  std::vector<int32_t> words((size - 4) / 4);
  if (!words.empty()) std::memcpy(words.data(), data + 4, words.size() * 4);
  // Our serialiser writes only known type ids; keep the walk on them.
  for (size_t at = 0; at < words.size();) {
    if (words[at] != -1) words[at] = int32_t(uint32_t(words[at]) % 96u);
    int32_t step = at + 1 < words.size() ? words[at + 1] : 1;
    at += step >= 1 ? size_t(step) : 1;
  }
  std::vector<uint32_t> results(size_t(slots) * 32 * 2, 0);
  zedx::graph::GraphResources r;
  r.nodes = words.data();
  r.nodeCount = int32_t(words.size());
  r.noise = (seed & 1) ? noiseTable() : nullptr;
  // With bit 2 the noise reads its prepared form.
  if (seed & 4) r.noiseLattice = zedx::graph::prepareNoiseLattice(r.noise);
  // With bit 1 the table's last words stand for the neighbour cubes the scene binds.
  std::vector<int32_t> cubes;
  if ((seed & 2) && words.size() >= size_t(4 * zedx::graph::kNeighbourCubes)) {
    cubes.assign(words.end() - 4 * zedx::graph::kNeighbourCubes, words.end());
    r.neighbours = cubes.data();
  }
  Stripes textures;
  r.textures = &textures;
  r.results = {results.data(), int32_t(results.size()), slots * 32};
  zedx::graph::ShadingContext c;
  float s = float(seed) / 17.0f;
  c.worldPos = {s, -s, 2 * s};
  c.objectPos = c.worldPos;
  c.uvw = {s, s * 0.5f, 0};
  c.normal = {0, 0, 1};
  c.gnormal = {0, 0, 1};
  c.viewDir = {0, 0, -1};
  zedx::graph::evalShadingGraph(r, c, path, first);
  return 0;
}
