#pragma once

// One texture-valued material input compiled for the GPU: the network of texture
// and UVW-generator instances that feeds the input, as nodes of registered types
// linked output to parameter, with inline constants, sub-graphs and the bitmaps
// it uses. Built by the builders here, then finalised once (identities dropped,
// evaluation order, result slots) and serialised into the node table on every
// upload.
//
// Links of texture values: 0 or more the feeding node's index, a negative v
// constant -v - 1 of the graph, kNotLinked nothing.

#include <cstdint>

#include "foundation/asset_search_paths.h"
#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "renderer/materials/shading_graph_pool.h"
#include "renderer/textures/texture_handle.h"

namespace ZUtils {
class ZethPlugin;
}

class ShadingGraphManager;
class ShadingNodeInstance;
struct ShadingNodeType;

struct ShadingConstant {
  float v[4];
};

struct GraphBuildContext {
  ZUtils::AssetSearchPaths* resolver = nullptr;
  // 0 the plain network; 1 and 2 the copies sampled with an offset in U and in V.
  int32_t bumpMode = 0;
};

// The word table the graphs are serialised into.
using ShadingWords = ZE::Table<int32_t, -1>;

class ShadingGraph {
 public:
  // Local result slots a graph may use for its own nodes.
  static constexpr int32_t kMaxSlots = 1024;
  // Texture requests nested deeper than this are given up (the graph counts as cyclic).
  static constexpr int32_t kMaxNesting = 256;
  // aliases: the node stands for itself.
  static constexpr int32_t kNoAlias = INT32_MIN;

  explicit ShadingGraph(ShadingGraphManager* manager, ShadingGraph* parent = nullptr);
  ~ShadingGraph();
  // A graph in the manager's pool (on the heap without a manager), and its end.
  static ShadingGraph* make(ShadingGraphManager* manager, ShadingGraph* parent = nullptr);
  static void destroy(ShadingGraph* graph);
  ShadingGraph(const ShadingGraph&) = delete;
  ShadingGraph& operator=(const ShadingGraph&) = delete;

  // Nodes. createNode runs the type's prepareParams; addNode records a type name
  // it does not know (once) and answers null.
  ShadingNodeInstance* createNode(const ShadingNodeType* type);
  ShadingNodeInstance* addNode(const char* typeName);
  // Deletes the node only when it is the last one of the table, with the constants
  // added since it was made (they must be its own: nothing else may link them).
  void dropLastNode(ShadingNodeInstance* node);

  // Each appends one constant and answers the link that names it: minus the new
  // constant count.
  int32_t addFloatConstant(float f);
  int32_t addVectorConstant(float x, float y, float z);
  int32_t addAColorConstant(float r, float g, float b, float a);

  // The node yielding the named output (or the output of that type code) of a
  // texture or UVW-generator instance, shared per instance, output and bump mode.
  ShadingNodeInstance* addMappedTexture(ZUtils::ZethPlugin* instance, const char* outputName, int32_t typeCode,
                                        bool root, const GraphBuildContext& context);
  ShadingNodeInstance* addSubstituteNodes(ZUtils::ZethPlugin* instance, int32_t typeCode,
                                          const GraphBuildContext& context);
  ShadingNodeInstance* addPassThrough(ZUtils::ZethPlugin* instance, int32_t typeCode, bool root,
                                      const GraphBuildContext& context);
  ShadingGraph* getTextureSubGraph(ZUtils::ZethPlugin* instance, const char* outputName, int32_t typeCode,
                                   const GraphBuildContext& context);
  ShadingGraph* getParamSubGraph(ZUtils::ZethPlugin* instance, int32_t pluginParamIndex, int32_t typeCode,
                                 const GraphBuildContext& context);

  // Root builders of material inputs; each answers the root node or null.
  ShadingNodeInstance* addScaledTexture(ZUtils::ZethPlugin* instance, const char* textureParam,
                                        const char* amountParam, const GraphBuildContext& context,
                                        int32_t typeCode);
  ShadingNodeInstance* addOverallColorProduct(ZUtils::ZethPlugin* instance, const GraphBuildContext& context);
  ShadingNodeInstance* addSSSColorNodes(ZUtils::ZethPlugin* instance, const GraphBuildContext& context);
  ShadingNodeInstance* addSSSBlendNodes(ZUtils::ZethPlugin* instance, const GraphBuildContext& context);
  ShadingNodeInstance* addCombineNodes(ZUtils::ZethPlugin* instance, const char* textureParam,
                                       const char* valueParam, const char* multiplierParam, bool asFloat,
                                       const GraphBuildContext& context);
  ShadingNodeInstance* addRectTexAlphaNodes(ZUtils::ZethPlugin* instance, const GraphBuildContext& context);

  // Moves the graph's texture handles to the table, then appends its sub-graphs'
  // (one added reference each).
  void collectTextureHandles(ZE::Table<zedx::TextureHandle>& out);
  // Takes one reference of its own to the handle's slot.
  void addTexture(const zedx::TextureHandle& handle);

  // Once per graph; a null name is stored empty and logged as "unknown".
  void finalize(const char* name);
  // Appends the graph after its sub-graphs; false (nothing of this graph appended)
  // with a cycle, too many slots or no nodes.
  bool serialize(ShadingWords& words, bool asSubGraph);
  void serializeNode(const ShadingNodeInstance& node, ShadingWords& words) const;
  // What upload appends: serialize(words, false), from the words finalisation made
  // of a top graph while its nodes were in the cache (the nodes must not change
  // after finalisation), else serialised now.
  bool appendSerialized(ShadingWords& words);
  // The words serialize would append, sub-graphs included; as finalisation counted
  // them once it has.
  int32_t serializedWordCount(bool asSubGraph) const;

  // The constant a negative link names, null for any other link or a number
  // beyond the table.
  const ShadingConstant* constantOf(int32_t link) const;
  int32_t constantCount() const { return constants_.count(); }
  const ShadingConstant& constant(int32_t i) const { return constants_[i]; }

  ShadingGraphManager* manager() const { return manager_; }
  int32_t nodeCount() const { return nodes_.count(); }
  ShadingNodeInstance* node(int32_t i) const { return nodes_[i]; }
  const PoolArray<int32_t>& evalOrder() const { return evalOrder_; }
  int32_t alias(int32_t i) const { return i < aliases_.count() ? aliases_[i] : kNoAlias; }
  const ZE::Table<ZUtils::RefString>& unsupportedTypes() const { return unsupported_; }
  int32_t textureCount() const { return textures_.count(); }
  const zedx::TextureHandle& texture(int32_t i) const { return textures_[i]; }
  // Sub-graphs in map order.
  template <class F>
  void forEachSubGraph(F&& f) const {
    for (auto it = subGraphs_.begin(); it != subGraphs_.end(); ++it) f(it.key(), it.value());
  }
  int32_t subGraphCount() const { return static_cast<int32_t>(subGraphs_.size()); }
  const char* name() const { return name_.count() ? name_.items() : ""; }

  bool hasCycle() const { return hasCycle_; }
  bool doesNotFit() const { return doesNotFit_; }
  bool finalized() const { return finalized_; }
  int32_t localSlots() const { return localSlots_; }
  int32_t totalSlots() const { return totalSlots_; }
  int32_t serializedOffset() const { return serializedOffset_; }
  void invalidateOffset() { serializedOffset_ = -1; }
  bool callableAsSubGraph() const { return callableAsSubGraph_; }
  // A request met an output of its own network (or nested too deep) while building.
  bool buildCycle() const { return root()->buildCycle_; }

 private:
  struct Working;
  // Nodes are made by createNode only: each shares one allocation with its values.
  void destroyNode(ShadingNodeInstance* node);
  const ShadingGraph* root() const { return parent_ ? parent_->root() : this; }
  ShadingGraph* root() { return parent_ ? parent_->root() : this; }
  int32_t append(const ShadingConstant& c);
  ShadingGraph* newChild();
  ShadingNodeInstance* buildMappedTexture(ZUtils::ZethPlugin* instance, const char* outputName,
                                          int32_t typeCode, const GraphBuildContext& context);
  ShadingNodeInstance* passThroughConstant(ZUtils::ZethPlugin* instance, const char* param, int32_t element,
                                           const float* mean, int32_t typeCode);
  ShadingNodeInstance* bezierColor(ZUtils::ZethPlugin* instance, const GraphBuildContext& context);
  void repairLinks();
  void removeIdentities();
  bool orderNodes();
  void assignSlots(Working& w);
  // The records' and the sub-graphs' words, without this graph's own lead-in and end.
  int64_t bodyWordCount() const;
  // serialize(words, false) into block_, sub-graph offsets counted from its start.
  void prebuild();
  void logSerialized() const;
  void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  ShadingGraphManager* manager_;
  ShadingGraph* parent_;
  // The node and order tables and the name live in the manager's pool, as the
  // nodes do.
  PoolArray<char> name_;
  PoolArray<ShadingNodeInstance*> nodes_;
  // The shared nodes by texture key.
  ShadingKeyMap nodeMap_;
  ZUtils::HashMap<const char*, ShadingGraph*> subGraphs_{10, 0.8f, 0.25f};
  PoolArray<ShadingConstant> constants_;
  ZE::Table<zedx::TextureHandle> textures_;
  ZE::Table<ZUtils::RefString> unsupported_;

  // Building state of the whole tree, kept in the top graph: the nesting depth. The
  // keys of the outputs being built (a request for one of them is a cycle) are on a
  // stack of the thread.
  int32_t nesting_ = 0;
  bool buildCycle_ = false;

  PoolArray<int32_t> evalOrder_;
  PoolArray<int32_t> aliases_;
  bool hasCycle_ = false;
  bool doesNotFit_ = false;
  bool finalized_ = false;
  int32_t localSlots_ = 0;
  int32_t totalSlots_ = 0;
  int32_t serializedOffset_ = -1;
  // bodyWordCount() as finalisation left it, -1 before.
  int64_t bodyWords_ = -1;
  // A top graph's words as serialize appends them, with the places of the sub-graph
  // offsets in them; where each graph of the tree starts in its top graph's block
  // (-1: not in it); the words of its own part when last serialised.
  PoolArray<int32_t> block_;
  PoolArray<int32_t> blockFixups_;
  bool hasBlock_ = false;
  int32_t blockOffset_ = -1;
  int32_t ownWords_ = 0;
  bool callableAsSubGraph_ = false;
  // Where the manager's table holds the graph; -1 for a sub-graph.
  int32_t tablePosition_ = -1;
  friend class ShadingGraphManager;
};
