/*
 * Turns a network of texture plug-ins into nodes and constants that refer to each other by one
 * integer link: zero and up is a node's index, negative a constant. addMappedTexture looks an
 * output up by key, refuses cycles, then tries a substitute, a registered node type and a
 * pass-through, in that order; a pass-through calls it again for the plug-in it leads to.
 * Sub-graphs are cached by key in their parent and share its manager, while cycle state is kept on
 * the top graph. The root builders at the end assemble fixed arrangements of nodes and mark the
 * last one as root.
 */
#include "renderer/materials/shading_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/exception_msg.h"
#include "plugin/parameter_readers.h"
#include "renderer/materials/node_params.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/materials/shading_node_instance.h"
#include "renderer/materials/shading_node_type.h"
#include "renderer/materials/texture_pass_through.h"
#include "zeth/zeth_plugin.h"

using ZUtils::ZethPlugin;
namespace Z = ZUtils;

namespace {

// buildMappedTexture compares typeId with these two, so they must agree with the ids in the
// registry.
constexpr int32_t kUVWGenChannelTypeId = 0;
constexpr int32_t kTexBitmapTypeId = 1;

// The first room of a graph's node and constant tables: growing from one by
// doubling would take four allocations for a typical graph of six nodes.
constexpr int kFirstRoom = 8;

// Keeps the bump variants of one output apart in the maps. For an instance "wood" with no output
// name, modes 0, 1 and 2 give the keys "wood:", "wood::bumpU" and "wood::bumpV".
const char* bumpSuffix(int32_t bumpMode) {
  return bumpMode == 1 ? ":bumpU" : bumpMode == 2 ? ":bumpV" : "";
}

std::string instanceName(ZethPlugin* instance) {
  const char* name = instance ? instance->getInstanceName() : nullptr;
  // A null name becomes an empty string, because std::string cannot be built from null.
  return name ? name : "";
}

// "name:output" and the bump suffix, on the stack unless it is long: one is made
// for every texture request.
class TextureKey {
 public:
  TextureKey(ZethPlugin* instance, const char* output, int32_t bumpMode) {
    const char* name = instance ? instance->getInstanceName() : nullptr;
    if (!name) name = "";
    if (!output) output = "";
    const char* suffix = bumpSuffix(bumpMode);
    size_t a = std::strlen(name), b = std::strlen(output), c = std::strlen(suffix);
    size_t n = a + 1 + b + c;
    char* d = small_;
    // n leaves out the terminator. A name of 90 characters with an output of 4 gives n = 95 and
    // just fits the 96 bytes; one character more goes to the heap.
    if (n >= sizeof small_) {
      big_ = std::make_unique<char[]>(n + 1);
      d = big_.get();
    }
    std::memcpy(d, name, a);
    d[a] = ':';
    std::memcpy(d + a + 1, output, b);
    std::memcpy(d + a + 1 + b, suffix, c);
    d[n] = 0;
    text_ = d;
  }
  // text_ may point into the object's own small_, so a copy would keep pointing into the original.
  TextureKey(const TextureKey&) = delete;
  TextureKey& operator=(const TextureKey&) = delete;
  const char* c_str() const { return text_; }

 private:
  char small_[96];
  std::unique_ptr<char[]> big_;
  const char* text_;
};

// The keys of the outputs being built on this thread, innermost last, with the top
// graph each belongs to: one stack for every graph, its storage kept from graph to
// graph.
struct BuildingEntry {
  const ShadingGraph* top;
  // Borrowed from the TextureKey of the request, which must outlive the entry. addMappedTexture
  // ensures this by declaring its key before the scope.
  const char* key;
};
thread_local std::vector<BuildingEntry> building;

// The scope of one texture request: its key counts as being built.
class BuildingScope {
 public:
  BuildingScope(const ShadingGraph* top, int32_t& nesting, const char* key) : nesting_(nesting) {
    // Pushed before the count is raised: if the push throws, no destructor runs and the count is
    // still right.
    building.push_back({top, key});
    ++nesting_;
  }
  ~BuildingScope() {
    --nesting_;
    // Removes the last entry without looking at it, which is correct only while scopes end in the
    // reverse order of their start, as nested locals do.
    building.pop_back();
  }
  BuildingScope(const BuildingScope&) = delete;
  BuildingScope& operator=(const BuildingScope&) = delete;

 private:
  int32_t& nesting_;
};

// Keys are compared by text, since each request makes its own copy. The top graph is compared too,
// so an unrelated graph being built on the same thread is not taken for a cycle.
bool isBeingBuilt(const ShadingGraph* top, const char* key) {
  for (const BuildingEntry& e : building)
    if (e.top == top && std::strcmp(e.key, key) == 0) return true;
  return false;
}

}  // namespace

namespace {
ShadingGraphPool* poolOf(ShadingGraphManager* manager) {
  return manager ? &manager->nodePool() : nullptr;
}
}  // namespace

ShadingGraph::ShadingGraph(ShadingGraphManager* manager, ShadingGraph* parent)
    : manager_(manager),
      parent_(parent),
      name_(poolOf(manager)),
      nodes_(poolOf(manager)),
      nodeMap_(poolOf(manager)),
      constants_(poolOf(manager)),
      evalOrder_(poolOf(manager)),
      aliases_(poolOf(manager)),
      block_(manager ? &manager->wordPool() : nullptr),
      blockFixups_(poolOf(manager)) {}

// The tables hold plain pointers, so nodes and sub-graphs must be ended by hand. The manager has
// to outlive the graph, because the pool that the rooms return to belongs to it.
ShadingGraph::~ShadingGraph() {
  for (ShadingNodeInstance* node : nodes_) destroyNode(node);
  for (auto it = subGraphs_.begin(); it != subGraphs_.end(); ++it) destroy(it.value());
}

ShadingGraph* ShadingGraph::make(ShadingGraphManager* manager, ShadingGraph* parent) {
  ShadingGraphPool* pool = poolOf(manager);
  void* room = shadingPoolAllocate(pool, sizeof(ShadingGraph));
  try {
    return new (room) ShadingGraph(manager, parent);
  } catch (...) {
    // Placement new does not free the room when the constructor throws, so it goes back to the
    // pool here.
    shadingPoolRelease(pool, room, sizeof(ShadingGraph));
    throw;
  }
}

void ShadingGraph::destroy(ShadingGraph* graph) {
  if (!graph) return;
  // Fetched first, because manager_ can no longer be read once the destructor has run.
  ShadingGraphPool* pool = poolOf(graph->manager_);
  graph->~ShadingGraph();
  shadingPoolRelease(pool, graph, sizeof(ShadingGraph));
}

namespace {

// A node and its values share one room (of the manager's pool, or of the heap
// for a graph without a manager): the values follow the node.
constexpr size_t kNodeHead = (sizeof(ShadingNodeInstance) + alignof(ShadingNodeParamValue) - 1) /
                             alignof(ShadingNodeParamValue) * alignof(ShadingNodeParamValue);

// Used both to take a node's room and to give it back, so the two sizes always agree. A negative
// parameter count is treated as none.
size_t nodeBytes(const ShadingNodeType* type) {
  size_t n = type->paramCount > 0 ? static_cast<size_t>(type->paramCount) : 0;
  return kNodeHead + n * sizeof(ShadingNodeParamValue);
}

}  // namespace

void ShadingGraph::destroyNode(ShadingNodeInstance* node) {
  // The size comes from the node's type and must be read while the node still exists.
  size_t bytes = nodeBytes(node->type);
  node->~ShadingNodeInstance();
  if (manager_)
    ShadingGraphPool::giveBack(node, bytes);
  else
    ::operator delete(static_cast<void*>(node));
}

int32_t ShadingGraph::append(const ShadingConstant& c) {
  constants_.reserve(kFirstRoom);
  constants_.append(c);
  // The link is minus the new count: the first constant is -1, the third -3. constantOf undoes
  // this with -(link + 1), which gives indices 0 and 2.
  return -constants_.count();
}

int32_t ShadingGraph::addFloatConstant(float f) {
  return append({{f, 0, 0, 0}});
}

int32_t ShadingGraph::addVectorConstant(float x, float y, float z) {
  return append({{x, y, z, 0}});
}

int32_t ShadingGraph::addAColorConstant(float r, float g, float b, float a) {
  return append({{r, g, b, a}});
}

// Null for the link of a node and for a constant beyond the table. The pointer leads into the
// table itself, which may move as it grows, so do not hold it while adding constants.
const ShadingConstant* ShadingGraph::constantOf(int32_t link) const {
  if (link >= 0) return nullptr;
  int32_t i = -(link + 1);
  return i < constants_.count() ? &constants_[i] : nullptr;
}

ShadingNodeInstance* ShadingGraph::createNode(const ShadingNodeType* type) {
  size_t bytes = nodeBytes(type);
  // The nothrow form reports failure as null, which the check below turns into an ExceptionMsg.
  void* room = manager_ ? manager_->nodePool().take(bytes) : ::operator new(bytes, std::nothrow);
  if (!room) throw Z::ExceptionMsg("[ShadingGraph] Could not allocate a node of %zu bytes", bytes);
  ShadingNodeInstance* node;
  try {
    auto* values = type->paramCount > 0
                       ? reinterpret_cast<ShadingNodeParamValue*>(static_cast<char*>(room) + kNodeHead)
                       : nullptr;
    // The index is the current node count, so the node must be appended before another one is
    // created; links rely on index and position being equal.
    node = new (room) ShadingNodeInstance(this, type, nodes_.count(), values, poolOf(manager_));
  } catch (...) {
    if (manager_)
      ShadingGraphPool::giveBack(room, bytes);
    else
      ::operator delete(room);
    throw;
  }
  // Recorded before prepareParams and any packing add constants, so that dropLastNode knows where
  // this node's constants begin.
  node->firstConstant = constants_.count();
  try {
    nodes_.reserve(kFirstRoom);
    nodes_.append(node);
  } catch (...) {
    // The table does not own the node yet, so a failed append has to destroy it here.
    destroyNode(node);
    throw;
  }
  // Runs once the node is in the table: if it throws, the graph's destructor still finds the node
  // and frees it.
  if (type->prepareParams) type->prepareParams(this, node->params);
  return node;
}

// Null for an empty name, an unknown type or a graph without a manager. Each unknown name is
// recorded once: three plug-ins of the same unknown type leave one entry in unsupported_.
ShadingNodeInstance* ShadingGraph::addNode(const char* typeName) {
  if (!typeName || !typeName[0]) return nullptr;
  if (const ShadingNodeType* type = manager_ ? manager_->findNodeType(typeName) : nullptr)
    return createNode(type);
  for (const Z::RefString& name : unsupported_)
    if (std::strcmp(name.text(), typeName) == 0) return nullptr;
  unsupported_.append(Z::RefString(typeName));
  return nullptr;
}

void ShadingGraph::dropLastNode(ShadingNodeInstance* node) {
  // Removing any node but the last would shift the indices that links name. If packing added
  // further nodes after this one, it is no longer last and simply stays in the table.
  if (!node || nodes_.count() == 0 || nodes_[nodes_.count() - 1] != node) return;
  int32_t firstConstant = node->firstConstant;
  destroyNode(node);
  nodes_.setCount(nodes_.count() - 1);
  // The wrappers dropped as identities leave a dozen constants of their packing behind.
  if (firstConstant >= 0 && firstConstant < constants_.count()) constants_.setCount(firstConstant);
}

void ShadingGraph::addTexture(const zedx::TextureHandle& handle) {
  textures_.append(handle);
}

// Moves the handles out, this graph's own first and then those of its sub-graphs, recursively. The
// list is cleared on the way, so a second call does not hand out the same handles again.
void ShadingGraph::collectTextureHandles(ZE::Table<zedx::TextureHandle>& out) {
  for (const zedx::TextureHandle& h : textures_) out.append(h);
  textures_.clear();
  for (auto it = subGraphs_.begin(); it != subGraphs_.end(); ++it) it.value()->collectTextureHandles(out);
}

namespace {
zedx::ParamIndexCache* lookupsOf(ShadingGraphManager* manager) {
  return manager ? &manager->paramIndices() : nullptr;
}
}  // namespace

ShadingGraph* ShadingGraph::newChild() {
  return make(manager_, this);
}

// Returns the node of a plug-in's output, building it on the first request. Null means no
// instance, a cycle, or a plug-in with neither a node type nor a usable pass-through. typeCode is
// not part of the key, so the first request decides the output type of the shared node.
ShadingNodeInstance* ShadingGraph::addMappedTexture(ZethPlugin* instance, const char* outputName, int32_t typeCode,
                                                    bool root, const GraphBuildContext& context) {
  zedx::ParamIndexCache::Scope lookups(lookupsOf(manager_));
  if (!instance) return nullptr;
  TextureKey key(instance, outputName, context.bumpMode);
  if (auto* found = static_cast<ShadingNodeInstance*>(nodeMap_.find(key.c_str()))) {
    // A node first built as an input of another can later be asked for as root; a lookup raises
    // the flag but does not clear it.
    if (root) found->isRoot = 1;
    return found;
  }
  // A node enters the map only once complete, so a request for an output still being
  // built is a cycle of the network.
  ShadingGraph* top = this->root();
  // Both the depth and the keys belong to the top graph, so a loop that runs through sub-graphs is
  // noticed too. A chain deeper than kMaxNesting is handled like a cycle, which bounds the
  // recursion.
  if (top->nesting_ >= kMaxNesting || isBeingBuilt(top, key.c_str())) {
    top->buildCycle_ = true;
    return nullptr;
  }
  ShadingNodeInstance* node;
  {
    // The scope covers the pass-through as well. If A passes through to B and B back to A, the
    // second request for A finds its key on the stack and returns null, and so both B and A end as
    // null.
    BuildingScope scope(top, top->nesting_, key.c_str());
    node = buildMappedTexture(instance, outputName, typeCode, context);
    if (!node) node = addPassThrough(instance, typeCode, root, context);
  }
  if (!node) return nullptr;
  node->isRoot = root ? 1 : 0;
  // For a pass-through this adds another key for the node of the linked plug-in, so one node may
  // be found under several keys.
  nodeMap_.insert(key.c_str(), node);
  return node;
}

ShadingNodeInstance* ShadingGraph::buildMappedTexture(ZethPlugin* instance, const char* outputName,
                                                      int32_t typeCode, const GraphBuildContext& context) {
  // Substitutes come first: their plug-in types are built from nodes of other types, and addNode
  // would look for a type of the plug-in's own name.
  if (ShadingNodeInstance* substitute = addSubstituteNodes(instance, typeCode, context)) return substitute;
  ShadingNodeInstance* texture = addNode(getPluginTypeName(instance));
  if (!texture) return nullptr;
  texture->readPluginParameters(instance, context);
  const ShadingNodeType* type = texture->type;
  // Written after readPluginParameters, so that packing cannot replace the bump values.
  if (context.bumpMode != 0 && type->typeId == kUVWGenChannelTypeId) {
    namespace P = NodeParam::UVWGenChannel;
    texture->params[P::bump_flags__].setInt(context.bumpMode);
    texture->params[P::bump_sampling_offset__].setFloat(0.0009765625f);
  }
  if (type->hasMappedParams && type->mappedParamIndices) {
    if (const ShadingNodeType* mappedType = manager_->mappedTextureType()) {
      // The mapping wrapper reads the same plug-in through the index list of the texture's type.
      // It must be created and packed before isIdentity can judge its values; an identity is then
      // dropped, and otherwise the texture takes its coordinates from the wrapper.
      ShadingNodeInstance* mapped = createNode(mappedType);
      mapped->packParameters(instance, type->mappedParamIndices, context);
      mapped->selectOutput("", ShadingCode::TexVector);
      int32_t pass = -1;
      if (mappedType->isIdentity && mappedType->isIdentity(this, mapped, mapped->params, mapped->outputId, &pass))
        dropLastNode(mapped);
      else
        texture->linkParam("uvwgen", mapped->index);
    }
  }
  ShadingNodeInstance* result = texture;
  const ShadingNodeType* commonType =
      type->hasCommonParams && type->commonParamIndices ? manager_->commonTextureType() : nullptr;
  bool named = outputName && outputName[0];
  // A named output that the common wrapper lacks cannot be served through it, so in that case the
  // texture node itself is the result.
  if (commonType && !(named && commonType->findOutput(outputName) < 0)) {
    ShadingNodeInstance* common = createNode(commonType);
    common->packParameters(instance, type->commonParamIndices, context);
    common->selectOutput(outputName, typeCode);
    // Set before isIdentity is called, as that test is given the node.
    common->sourceIsBitmap = type->typeId == kTexBitmapTypeId ? 1 : 0;
    int32_t pass = -1;
    if (commonType->isIdentity && commonType->isIdentity(this, common, common->params, common->outputId, &pass)) {
      dropLastNode(common);
    } else {
      namespace C = NodeParam::CommonTexture;
      // Once wrapped, the texture has to deliver a colour for the wrapper's input, whatever the
      // caller asked for; the requested output is then selected on the wrapper.
      texture->selectOutput("", ShadingCode::TexAColor);
      common->params[C::input__].link = texture->index;
      int32_t uvwgen = texture->findParam("uvwgen");
      // Takes over the texture's own coordinate link, which may be the mapping wrapper linked
      // above, so that step has to come first. A type without mapping gets a zero constant
      // instead.
      common->params[C::uvwgen__].link = type->hasMappedParams && uvwgen >= 0 ? texture->params[uvwgen].link
                                                                               : addAColorConstant(0, 0, 0, 0);
      result = common;
    }
  }
  result->selectOutput(outputName, typeCode);
  return result;
}

// Returns null when the type has no substitute, which sends buildMappedTexture on to the ordinary
// lookup.
ShadingNodeInstance* ShadingGraph::addSubstituteNodes(ZethPlugin* instance, int32_t typeCode,
                                                      const GraphBuildContext& context) {
  zedx::ParamIndexCache::Scope lookups(lookupsOf(manager_));
  const char* typeName = getPluginTypeName(instance);
  if (!typeName || !manager_) return nullptr;
  if (std::strcmp(typeName, "UVWGenPlanarWorld") == 0) {
    const ShadingNodeType* type = manager_->findNodeType("UVWGenChannel");
    if (!type) return nullptr;
    ShadingNodeInstance* node = createNode(type);
    node->selectOutput(nullptr, typeCode);
    // By name: the indices of the registry are those of UVWGenChannel's own list.
    for (int32_t i = 0; i < type->paramCount; ++i) {
      const char* name = type->paramTemplates[i].name;
      // A parameter with no counterpart in the plug-in keeps its default from prepareParams and is
      // only marked as set.
      if (type->pluginParamIndex(i) < 0)
        node->params[i].isSet = 1;
      else
        node->packParameterByName(name, instance, name, context);
    }
    // Comes after the loop, so packing cannot overwrite the flag.
    node->params[NodeParam::UVWGenChannel::is_UVWGenPlanarWorld].setBool(true);
    return node;
  }
  if (std::strcmp(typeName, "TexBezierCurveColor") == 0) return bezierColor(instance, context);
  return nullptr;
}

// Splits the input colour into channels, sends red, green and blue through a TexBezierCurve node
// each, and joins them in a Float3ToAColor node; alpha is linked past the curves. All three types
// are looked up before any node is created, so a missing one leaves the graph unchanged.
ShadingNodeInstance* ShadingGraph::bezierColor(ZethPlugin* instance, const GraphBuildContext& context) {
  const ShadingNodeType* toColor = manager_->findNodeType("Float3ToAColor");
  const ShadingNodeType* op = manager_->findNodeType("TexAColorOp");
  const ShadingNodeType* curve = manager_->findNodeType("TexBezierCurve");
  if (!toColor || !op || !curve) return nullptr;
  ShadingNodeInstance* result = createNode(toColor);
  result->selectOutput(nullptr, ShadingCode::TexAColor);
  // Both constants are shared by all four channel nodes, as any number of parameters may name the
  // same link.
  int32_t one = addFloatConstant(1.0f);
  int32_t white = addAColorConstant(1, 1, 1, 1);
  auto channelOp = [&](const char* output) {
    ShadingNodeInstance* n = createNode(op);
    n->selectOutput(output, 0);
    n->packParameterByName("color_a", instance, "input_color", context);
    n->linkParam("mult_a", one);
    n->linkParam("mult_b", one);
    n->linkParam("color_b", white);
    n->linkParam("result_alpha", one);
    return n;
  };
  const char* channels[3] = {"red", "green", "blue"};
  const char* suffixes[3] = {"_r", "_g", "_b"};
  const char* targets[3] = {"float1", "float2", "float3"};
  for (int c = 0; c < 3; ++c) {
    ShadingNodeInstance* split = channelOp(channels[c]);
    ShadingNodeInstance* bezier = createNode(curve);
    bezier->selectOutput(nullptr, ShadingCode::TexFloat);
    bezier->linkParam("input_float", split->index);
    const char* suffix = suffixes[c];
    Z::ZethPluginParameter* points = zedx::findParameter(instance, (std::string("points") + suffix).c_str());
    int n = 0;
    // When the array cannot be read, the parameter's count decides instead.
    if (points && !points->getFloatArray(&n, 0)) n = std::abs(points->getCount(0));
    // A channel with fewer than six floats of points borrows the red curve. All five parameters
    // below switch together: with 4 floats in points_g, green also uses types_r and the rest, so
    // curves are not mixed.
    if (!points || n < 6) suffix = "_r";
    for (const char* name : {"points", "types", "num_bezier_points", "use_end_tangents", "out_of_range_type"})
      bezier->packParameterByName(name, instance, (std::string(name) + suffix).c_str(), context);
    result->linkParam(targets[c], bezier->index);
  }
  ShadingNodeInstance* alpha = channelOp("alpha");
  result->linkParam("alpha", alpha->index);
  result->params[result->findParam("invert")].setBool(false);
  return result;
}

// Makes a node that yields a fixed value, either the mean handed in or the given element of the
// parameter. Null when the needed node type is not registered.
ShadingNodeInstance* ShadingGraph::passThroughConstant(ZethPlugin* instance, const char* param, int32_t element,
                                                       const float* mean, int32_t typeCode) {
  if (typeCode == ShadingCode::TexFloat) {
    const ShadingNodeType* type = manager_->findNodeType("TexFloat");
    if (!type) return nullptr;
    ShadingNodeInstance* n = createNode(type);
    n->selectOutput("", ShadingCode::TexFloat);
    n->linkParam("input", addFloatConstant(mean ? mean[0] : zedx::getFloatParam(instance, param, element)));
    return n;
  }
  if (typeCode == ShadingCode::TexAColor) {
    const ShadingNodeType* type = manager_->findNodeType("TexAColor");
    if (!type) return nullptr;
    ShadingNodeInstance* n = createNode(type);
    n->selectOutput(nullptr, ShadingCode::TexAColor);
    Z::AColor c = mean ? Z::AColor{mean[0], mean[1], mean[2], mean[3]} : zedx::getAColorParam(instance, param, element);
    n->linkParam("texture", addAColorConstant(c.r, c.g, c.b, c.a));
    return n;
  }
  // Every type code other than float and colour ends here and is treated as a vector.
  const ShadingNodeType* type = manager_->findNodeType("TexVectorOp");
  if (!type) return nullptr;
  ShadingNodeInstance* n = createNode(type);
  n->selectOutput("result_a", ShadingCode::TexVector);
  Z::Vector v = mean ? Z::Vector{mean[0], mean[1], mean[2]} : zedx::getVectorParam(instance, param, element);
  int32_t vector = addVectorConstant(v.x, v.y, v.z);
  int32_t one = addFloatConstant(1.0f);
  n->linkParam("vector_a", vector);
  n->linkParam("vector_b", vector);
  n->linkParam("mult_a", one);
  n->linkParam("mult_b", one);
  return n;
}

// Handles plug-in types that merely lead on to one of their parameters. The table entry takes one
// of three forms: two parameters to average, an element of a list, or a single parameter.
ShadingNodeInstance* ShadingGraph::addPassThrough(ZethPlugin* instance, int32_t typeCode, bool root,
                                                  const GraphBuildContext& context) {
  zedx::ParamIndexCache::Scope lookups(lookupsOf(manager_));
  TexturePassThrough entry = findTexturePassThrough(getPluginTypeName(instance));
  if (!entry.firstParam || !manager_) return nullptr;
  // The mean is taken from the parameters' plain values without following textures linked to them:
  // 0.2 and 0.6 give the constant 0.4.
  if (entry.secondParam) {
    float mean[4];
    if (typeCode == ShadingCode::TexFloat) {
      mean[0] = (zedx::getFloatParam(instance, entry.firstParam) + zedx::getFloatParam(instance, entry.secondParam)) *
                0.5f;
      // The float case of passThroughConstant reads mean[0] alone; the others are filled so that
      // nothing is left uninitialised.
      mean[1] = mean[2] = mean[3] = 0;
    } else {
      Z::AColor a = zedx::getAColorParam(instance, entry.firstParam);
      Z::AColor b = zedx::getAColorParam(instance, entry.secondParam);
      mean[0] = (a.r + b.r) * 0.5f, mean[1] = (a.g + b.g) * 0.5f;
      mean[2] = (a.b + b.b) * 0.5f, mean[3] = (a.a + b.a) * 0.5f;
    }
    return passThroughConstant(instance, entry.firstParam, 0, mean, typeCode);
  }
  const char* param = entry.firstParam;
  const char* output = nullptr;
  ZethPlugin* linked = nullptr;
  // A negative list index marks a plain parameter rather than a list.
  if (entry.listIndex < 0) {
    linked = zedx::getPluginParam(instance, param, &output);
  } else {
    ZE::Table<ZethPlugin*> list;
    zedx::appendPluginListParam(list, zedx::findParameter(instance, param));
    if (entry.listIndex < list.count() && list[entry.listIndex]) {
      linked = list[entry.listIndex];
    } else if (entry.fallbackParam) {
      // param changes along with the source, so that if the fallback has no link either, the
      // constant below is read from it and not from the list.
      param = entry.fallbackParam;
      linked = zedx::getPluginParam(instance, param, &output);
    }
  }
  if (linked) return addMappedTexture(linked, output, typeCode, root, context);
  // With nothing linked, the value itself is used; the negative index of a plain parameter becomes
  // element 0.
  return passThroughConstant(instance, param, entry.listIndex > 0 ? entry.listIndex : 0, nullptr, typeCode);
}

// Returns a separate graph for one texture output, cached under the same kind of key as nodes. The
// child is cached even when no node could be built, so a failing texture is not tried again on
// each request.
ShadingGraph* ShadingGraph::getTextureSubGraph(ZethPlugin* instance, const char* outputName, int32_t typeCode,
                                               const GraphBuildContext& context) {
  zedx::ParamIndexCache::Scope lookups(lookupsOf(manager_));
  TextureKey key(instance, outputName, context.bumpMode);
  auto found = subGraphs_.find(key.c_str());
  if (!found.atEnd()) return found.value();
  ShadingGraph* child = newChild();
  try {
    child->addMappedTexture(instance, outputName, typeCode, true, context);
    subGraphs_.insert(key.c_str(), child);
  } catch (...) {
    // Until insert succeeds no table owns the child, so it must be destroyed here.
    destroy(child);
    throw;
  }
  return child;
}

// A linked parameter shares the sub-graph of its texture. An unlinked one gets a graph with a
// single constant-type node, keyed by parameter index: parameter 3 of "mat" in bump mode 1 is
// "mat:3:bumpU".
ShadingGraph* ShadingGraph::getParamSubGraph(ZethPlugin* instance, int32_t p, int32_t typeCode,
                                             const GraphBuildContext& context) {
  zedx::ParamIndexCache::Scope lookups(lookupsOf(manager_));
  Z::ZethPluginParameter* object = instance && instance->paramList && p >= 0 ? instance->paramList->getParam(p) : nullptr;
  const char* output = nullptr;
  ZethPlugin* linked = object ? Z::zethPluginOf(object->getPlugin(0, 0, &output)) : nullptr;
  if (linked) return getTextureSubGraph(linked, output, typeCode, context);
  // The longest case, ":-2147483648", takes 13 bytes with its terminator and fits.
  char index[16];
  std::snprintf(index, sizeof index, ":%d", p);
  std::string key = instanceName(instance) + index + bumpSuffix(context.bumpMode);
  auto found = subGraphs_.find(key.c_str());
  if (!found.atEnd()) return found.value();
  ShadingGraph* child = newChild();
  try {
    const char* typeName = typeCode == ShadingCode::TexAColor ? "TexAColor"
                           : typeCode == ShadingCode::TexFloat ? "TexFloat"
                                                               : nullptr;
    // A type code other than colour or float finds no type; the child then stays empty and is
    // cached all the same.
    const ShadingNodeType* type = typeName && manager_ ? manager_->findNodeType(typeName) : nullptr;
    if (type) {
      ShadingNodeInstance* n = child->createNode(type);
      n->selectOutput(nullptr, typeCode);
      if (p >= 0) n->packParameterByIndex(typeCode == ShadingCode::TexAColor ? "texture" : "input", instance, p, context);
      n->isRoot = 1;
    }
    subGraphs_.insert(key.c_str(), child);
  } catch (...) {
    destroy(child);
    throw;
  }
  return child;
}

// Root builders.

namespace {

// Derives the type code from the declared kind of the parameter, preferring the instance's own
// parameter list over the plug-in's description. 0 means that it is unknown or not a texture.
int32_t textureCodeOfKind(ZethPlugin* instance, const char* param) {
  const Z::ZethParameterListDesc* desc = instance->paramList ? instance->paramList->getDesc() : nullptr;
  if (!desc && instance->pluginDesc) desc = instance->pluginDesc->paramListDesc;
  const Z::ZethParameterDef* def = desc ? zedx::findParamDef(desc, param) : nullptr;
  if (!def) return 0;
  switch (def->type) {
    case Z::paramTexture:
      return ShadingCode::TexAColor;
    case Z::paramTextureFloat:
      return ShadingCode::TexFloat;
    case Z::paramTextureVector:
      return ShadingCode::TexVector;
    default:
      return 0;
  }
}

}  // namespace

// Builds a texture with an optional factor. Null when neither parameter is linked, since plain
// values need no nodes here.
ShadingNodeInstance* ShadingGraph::addScaledTexture(ZethPlugin* instance, const char* textureParam,
                                                    const char* amountParam, const GraphBuildContext& context,
                                                    int32_t typeCode) {
  zedx::ParamIndexCache::Scope lookups(lookupsOf(manager_));
  if (!instance) return nullptr;
  const char* output = nullptr;
  ZethPlugin* texture = zedx::getPluginParam(instance, textureParam, &output);
  ZethPlugin* amount = amountParam ? zedx::getPluginParam(instance, amountParam) : nullptr;
  if (!texture && !amount) return nullptr;
  if (typeCode == 0 && textureParam) typeCode = textureCodeOfKind(instance, textureParam);
  // An unlinked amount within 1e-6 of 1 changes nothing, so the texture becomes the root without
  // an extra node. An amount of 0.5 or a linked one takes the longer path, whose result is a
  // colour whatever typeCode says.
  if (!amountParam || (!amount && std::fabs(zedx::getFloatParam(instance, amountParam) - 1.0f) <= 1e-6f))
    return addMappedTexture(texture, output, typeCode, true, context);
  const ShadingNodeType* op = manager_->colorOpType();
  if (!op) return nullptr;
  ShadingNodeInstance* n = createNode(op);
  n->selectOutput("result_a", ShadingCode::TexAColor);
  // Packed by parameter rather than linked to the texture, because only the amount may have a
  // link.
  n->packParameterByName("color_a", instance, textureParam, context);
  n->packParameterByName("mult_a", instance, amountParam, context);
  n->linkParam("color_b", addAColorConstant(1, 1, 1, 1));
  int32_t one = addFloatConstant(1.0f);
  n->linkParam("mult_b", one);
  n->linkParam("result_alpha", one);
  n->isRoot = 1;
  return n;
}

namespace {

// A TexAColorOp node with its output chosen by name.
ShadingNodeInstance* colorOp(ShadingGraph* graph, const char* output) {
  const ShadingNodeType* type = graph->manager()->findNodeType("TexAColorOp");
  if (!type) return nullptr;
  ShadingNodeInstance* n = graph->createNode(type);
  n->selectOutput(output, 0);
  return n;
}

ShadingNodeInstance* unnamedNode(ShadingGraph* graph, const char* typeName, int32_t typeCode) {
  const ShadingNodeType* type = graph->manager()->findNodeType(typeName);
  if (!type) return nullptr;
  ShadingNodeInstance* n = graph->createNode(type);
  n->selectOutput(nullptr, typeCode);
  return n;
}

// A type without the named parameter is passed over. The argument's type picks the overload, so
// write false or 1.0f: a plain 1 or 1.0 converts equally well to both and does not compile.
void setPlain(ShadingNodeInstance* n, const char* name, bool b) {
  int32_t i = n->findParam(name);
  if (i >= 0) n->params[i].setBool(b);
}

void setPlain(ShadingNodeInstance* n, const char* name, float f) {
  int32_t i = n->findParam(name);
  if (i >= 0) n->params[i].setFloat(f);
}

// Passes null through, so builders can return its result directly.
ShadingNodeInstance* markRoot(ShadingNodeInstance* n) {
  if (n) n->isRoot = 1;
  return n;
}

}  // namespace

// Feeds overall_color and color to a single op node with both factors 1 and selects its product
// output.
ShadingNodeInstance* ShadingGraph::addOverallColorProduct(ZethPlugin* instance, const GraphBuildContext& context) {
  zedx::ParamIndexCache::Scope lookups(lookupsOf(manager_));
  ShadingNodeInstance* n = colorOp(this, "product");
  if (!n) return nullptr;
  n->packParameterByName("color_a", instance, "overall_color", context);
  n->packParameterByName("color_b", instance, "color", context);
  int32_t one = addFloatConstant(1.0f);
  n->linkParam("mult_a", one);
  n->linkParam("mult_b", one);
  n->linkParam("result_alpha", one);
  return markRoot(n);
}

// Combines four layers in two steps, because one op node takes only two colours: diffuse with
// shallow, medium with deep, then the two results.
ShadingNodeInstance* ShadingGraph::addSSSColorNodes(ZethPlugin* instance, const GraphBuildContext& context) {
  zedx::ParamIndexCache::Scope lookups(lookupsOf(manager_));
  int32_t one = addFloatConstant(1.0f);
  auto sum = [&](const char* colorA, const char* multA, const char* colorB, const char* multB) {
    ShadingNodeInstance* n = colorOp(this, "sum");
    n->packParameterByName("color_a", instance, colorA, context);
    n->packParameterByName("mult_a", instance, multA, context);
    n->packParameterByName("color_b", instance, colorB, context);
    n->packParameterByName("mult_b", instance, multB, context);
    n->linkParam("result_alpha", one);
    return n;
  };
  ShadingNodeInstance* a = sum("diffuse_color", "diffuse_amount", "shallow_color", "shallow_amount");
  ShadingNodeInstance* b = sum("medium_color", "medium_amount", "deep_color", "deep_amount");
  ShadingNodeInstance* result = colorOp(this, "sum");
  result->linkParam("color_a", a->index);
  result->linkParam("color_b", b->index);
  // Both halves enter the last node with the factor 0.25; the amounts of the layers were already
  // applied to the first two nodes.
  int32_t quarter = addFloatConstant(0.25f);
  result->linkParam("mult_a", quarter);
  result->linkParam("mult_b", quarter);
  result->linkParam("result_alpha", one);
  // Only the last node is marked; a and b are reached through its links.
  return markRoot(result);
}

// Blends sub_surface_color and diffuse_color by diffuse_amount, then feeds the blend and
// overall_color to a product node, which becomes the root.
ShadingNodeInstance* ShadingGraph::addSSSBlendNodes(ZethPlugin* instance, const GraphBuildContext& context) {
  zedx::ParamIndexCache::Scope lookups(lookupsOf(manager_));
  ShadingNodeInstance* blend = unnamedNode(this, "TexBlend", ShadingCode::TexAColor);
  if (!blend) return nullptr;
  blend->packParameterByName("color_a", instance, "sub_surface_color", context);
  blend->packParameterByName("color_b", instance, "diffuse_color", context);
  blend->packParameterByName("blend_amount", instance, "diffuse_amount", context);
  setPlain(blend, "composite", false);
  ShadingNodeInstance* result = colorOp(this, "product");
  int32_t one = addFloatConstant(1.0f);
  result->linkParam("color_a", blend->index);
  result->linkParam("mult_a", one);
  result->packParameterByName("color_b", instance, "overall_color", context);
  result->linkParam("mult_b", one);
  result->linkParam("result_alpha", one);
  return markRoot(result);
}

// Combines a texture, a value and a multiplier in one node, in a float or a colour form. Both
// return null if a node type they need is missing.
ShadingNodeInstance* ShadingGraph::addCombineNodes(ZethPlugin* instance, const char* textureParam,
                                                   const char* valueParam, const char* multiplierParam, bool asFloat,
                                                   const GraphBuildContext& context) {
  zedx::ParamIndexCache::Scope lookups(lookupsOf(manager_));
  if (asFloat) {
    // In the float form the texture goes through this converter first, and its colour result is
    // what TexCombineFloat receives. The colour form packs the texture directly.
    ShadingNodeInstance* toColor = unnamedNode(this, "TexFloatToColor", ShadingCode::TexAColor);
    ShadingNodeInstance* result = unnamedNode(this, "TexCombineFloat", ShadingCode::TexFloat);
    if (!toColor || !result) return nullptr;
    toColor->packParameterByName("input", instance, textureParam, context);
    setPlain(toColor, "invert", false);
    int32_t texture = result->findParam("texture");
    result->params[texture].link = toColor->index;
    result->params[texture].isSet = 1;
    result->packParameterByName("value", instance, valueParam, context);
    result->packParameterByName("texture_multiplier", instance, multiplierParam, context);
    setPlain(result, "texture_clamp", false);
    setPlain(result, "result_multiplier", 1.0f);
    return markRoot(result);
  }
  ShadingNodeInstance* result = unnamedNode(this, "TexCombineColor", ShadingCode::TexAColor);
  if (!result) return nullptr;
  result->packParameterByName("color", instance, valueParam, context);
  result->packParameterByName("texture", instance, textureParam, context);
  result->packParameterByName("texture_multiplier", instance, multiplierParam, context);
  setPlain(result, "result_invert", false);
  setPlain(result, "result_multiplier", 1.0f);
  return markRoot(result);
}

// Takes the alpha of rect_tex and hands it on as a colour: the op's alpha output is a float, so a
// TexFloatToColor node follows and becomes the root.
ShadingNodeInstance* ShadingGraph::addRectTexAlphaNodes(ZethPlugin* instance, const GraphBuildContext& context) {
  zedx::ParamIndexCache::Scope lookups(lookupsOf(manager_));
  ShadingNodeInstance* a = colorOp(this, "alpha");
  if (!a) return nullptr;
  a->packParameterByName("color_a", instance, "rect_tex", context);
  int32_t one = addFloatConstant(1.0f);
  a->linkParam("mult_a", one);
  a->linkParam("color_b", addAColorConstant(1, 1, 1, 1));
  a->linkParam("mult_b", one);
  a->linkParam("result_alpha", one);
  ShadingNodeInstance* result = unnamedNode(this, "TexFloatToColor", ShadingCode::TexAColor);
  result->linkParam("input", a->index);
  setPlain(result, "invert", false);
  return markRoot(result);
}
