// Builds the shading graph of one output of a texture instance of a .zescene
// file, finalises and serialises it, and prints what the graph code logs.
//   shadinggraph FILE.zescene TEXTURE [--output NAME] [--code 9|10|11] [--bump] [--words] [--eval U V]
// --code picks the value type asked for (9 float, 10 vector, 11 colour; 11 when
// not given), --bump builds the three copies a bump map samples into the one
// graph, --words prints the node table after the log, one record a line as
// "OFFSET: WORD...", sub-graph lead-ins and end words on lines of their own.
// --eval runs the evaluator on the serialised graph at uv (U, V) on the z = 0 plane seen
// from above (no textures, the scene's noise table) and prints "value R G B A" of the
// root's result, four decimals, unused components 0.
// Exit status 1 when the scene has errors or the graph cannot be serialised.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "foundation/exception_msg.h"
#include "foundation/log.h"
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
#include "renderer/materials/shading_graph.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/materials/shading_node_instance.h"
#include "renderer/materials/texture_pass_through.h"
#include "renderer/scene/noise_tables.h"
#include "renderer/shaders/graph/graph_eval.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: shadinggraph FILE.zescene TEXTURE [--output NAME] [--code 9|10|11] [--bump] [--words] "
               "[--eval U V]\n");
  return 2;
}

void printLine(void*, const char* text, int, int) {
  std::fputs(text, stdout);
  size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stdout);
}

// One line per record of the table: the graphs' words from their start on.
void printWords(const ShadingWords& w) {
  int32_t at = 0;
  while (at < w.count()) {
    int32_t size = w[at] == -1 ? 1 : at + 1 < w.count() ? w[at + 1] : 1;
    if (size < 1 || size > w.count() - at) size = w.count() - at;
    std::printf("%d:", at);
    for (int32_t k = 0; k < size; ++k) std::printf(" %d", w[at + k]);
    std::printf("\n");
    at += size;
  }
}

// The root's result at (u, v): the first root node that stands for itself.
void printEval(ShadingGraph* graph, const ShadingWords& table, int32_t code, float u, float v) {
  int32_t slot = -1;
  for (int32_t i = 0; i < graph->nodeCount() && slot < 0; ++i)
    if (graph->node(i)->isRoot && graph->alias(i) == ShadingGraph::kNoAlias) slot = graph->node(i)->slot;
  const int32_t width = code == 9 ? 1 : code == 10 ? 3 : 4;
  std::vector<uint32_t> results(size_t(std::max(graph->totalSlots(), 1)) * 32, 0);
  zedx::graph::GraphResources r;
  r.nodes = table.begin();
  r.nodeCount = table.count();
  zedx::NoiseTables noise;
  noise.build();
  r.noise = noise.packed.items();
  r.results = {results.data(), int32_t(results.size()), std::max(graph->totalSlots(), 1) * 32};
  zedx::graph::ShadingContext c;
  c.worldPos = c.objectPos = {u, v, 0.0f};
  c.normal = c.gnormal = {0.0f, 0.0f, 1.0f};
  c.uvw = {u, v, 0.0f};
  c.viewDir = {0.0f, 0.0f, -1.0f};
  zedx::graph::evalShadingGraph(r, c, 0, graph->serializedOffset());
  float out[4] = {0, 0, 0, 0};
  for (int32_t k = 0; k < width && slot >= 0; ++k) out[k] = zedx::graph::localResult(r.results, 0, slot + k);
  std::printf("value %.4f %.4f %.4f %.4f\n", out[0], out[1], out[2], out[3]);
}

int run(DefaultPluginManager* plugins, const char* file, const char* texture, const char* output, int32_t code,
        bool bump, bool words, const float* eval) {
  ZUtils::ZethScene scene(plugins, nullptr, ZUtils::ZethScene::modeParsing);
  ZUtils::ErrorCode error;
  int errors = scene.parseFile(&error, file, nullptr, 1, 0);
  if (errors) {
    for (const ZUtils::ZethParseError& e : scene.errors()) std::fprintf(stderr, "%s\n", e.text().c_str());
    std::fprintf(stderr, "shadinggraph: %d error(s) in %s\n", errors, file);
    return 1;
  }
  ZUtils::ZethPlugin* instance = ZUtils::zethPluginOf(scene.findInstanceByName(texture));
  if (!instance) {
    std::fprintf(stderr, "shadinggraph: no instance %s in %s\n", texture, file);
    return 1;
  }
  buildTexturePassThroughTable();
  ShadingGraphManager manager(plugins);
  manager.registerAllNodeTypes();
  manager.resolveCommonParamIndices();
  ShadingGraph* graph = manager.createGraph();
  bool built = true;
  for (int32_t mode = 0; mode < (bump ? 3 : 1); ++mode) {
    GraphBuildContext context;
    context.bumpMode = mode;
    built = graph->addMappedTexture(instance, output, code, true, context) != nullptr && built;
  }
  std::string name = output ? std::string(texture) + "::" + output : texture;
  graph->finalize(name.c_str());
  ShadingWords table;
  bool serialized = graph->serialize(table, false);
  if (words) printWords(table);
  if (eval && serialized) printEval(graph, table, code, eval[0], eval[1]);
  if (!built) std::fprintf(stderr, "shadinggraph: %s gives no node\n", name.c_str());
  if (!serialized) std::fprintf(stderr, "shadinggraph: the graph of %s is not serialised\n", name.c_str());
  return serialized ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  const char* texture = nullptr;
  const char* output = nullptr;
  int32_t code = 11;
  bool codeGiven = false, bump = false, words = false, evalGiven = false;
  float eval[2] = {0, 0};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--output") == 0 && i + 1 < argc && !output) {
      output = argv[++i];
    } else if (std::strcmp(a, "--code") == 0 && i + 1 < argc && !codeGiven) {
      const char* c = argv[++i];
      if (std::strcmp(c, "9") != 0 && std::strcmp(c, "10") != 0 && std::strcmp(c, "11") != 0) return usage();
      code = std::atoi(c);
      codeGiven = true;
    } else if (std::strcmp(a, "--bump") == 0 && !bump) {
      bump = true;
    } else if (std::strcmp(a, "--words") == 0 && !words) {
      words = true;
    } else if (std::strcmp(a, "--eval") == 0 && i + 2 < argc && !evalGiven) {
      char* end = nullptr;
      eval[0] = std::strtof(argv[++i], &end);
      if (!end || *end) return usage();
      eval[1] = std::strtof(argv[++i], &end);
      if (!end || *end) return usage();
      evalGiven = true;
    } else if (a[0] == '-' && a[1] == '-') {
      return usage();
    } else if (!file) {
      file = a;
    } else if (!texture) {
      texture = a;
    } else {
      return usage();
    }
  }
  if (!file || !texture) return usage();
  DefaultPluginManager* plugins = newDefaultPluginManager();
  if (!plugins) {
    std::fprintf(stderr, "shadinggraph: out of memory\n");
    return 1;
  }
  if (!loadPluginsBesideProgram(plugins, nullptr))
    std::fprintf(stderr, "shadinggraph: warning: no plug-in library loaded beside the program\n");
  globalLogHandler() = {&printLine, nullptr};
  int status = 1;
  try {
    status = run(plugins, file, texture, output, code, bump, words, evalGiven ? eval : nullptr);
  } catch (const ZUtils::ExceptionMsg& e) {
    std::fprintf(stderr, "shadinggraph: %s\n", e.getMessage());
  }
  std::fflush(stdout);
  globalLogHandler() = {nullptr, nullptr};
  plugins->release();
  return status;
}
