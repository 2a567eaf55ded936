/*
 * Keeps the shading graphs and node types, and copies the finalised graphs to each device as one
 * table of words. Types are registered first and looked up by name when nodes are made; those
 * backed by a plug-in also learn where their parameters sit in the plug-in's own list. An upload
 * joins the graphs' words, replaces the node buffers and resizes the local results buffer for the
 * graph with the most slots. Devices have to be set before an upload for it to reach them.
 * Replaced buffers are handed to the device's command wrapper for a deferred release.
 */
#include "renderer/materials/shading_graph_manager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "foundation/exception_msg.h"
#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/materials/shading_graph.h"

#include <directx/d3dx12.h>
#include "zeth/plugin_manager.h"
#include "zeth/zeth_plugin.h"

// A plug-in type counts as having the common parameters only if its list defines every one of
// these names; the same goes for the mapped names below.
const char* const kCommonTextureParamNames[12] = {
    "compatibility_with", "alpha_from_intensity", "invert",       "invert_alpha", "color_mult",
    "color_offset",       "alpha_mult",           "alpha_offset", "color",        "out_transparency",
    "out_alpha",          "out_intensity"};

const char* const kMappedTextureParamNames[14] = {"placement_type",
                                                  "u",
                                                  "v",
                                                  "w",
                                                  "h",
                                                  "jitter",
                                                  "tile_u",
                                                  "tile_v",
                                                  "uv_noise_on",
                                                  "uv_noise_animate",
                                                  "uv_noise_amount",
                                                  "uv_noise_levels",
                                                  "uv_noise_size",
                                                  "un_noise_phase"};

namespace {

const ZUtils::ZethParameterListDesc* paramListOf(PluginManager* manager, const char* typeName) {
  if (!manager) return nullptr;
  // The cast gives null both for an unknown type and for a descriptor of another kind, so callers
  // have a single case to handle.
  auto* desc = dynamic_cast<ZUtils::ZethPluginDesc*>(manager->findPluginDesc(typeName));
  return desc ? desc->paramListDesc : nullptr;
}

template <size_t N>
bool hasAll(const ZUtils::ZethParameterListDesc* list, const char* const (&names)[N]) {
  if (!list) return false;
  for (const char* name : names)
    if (!list->findParamDef(name)) return false;
  return true;
}

// n indices, each -1 until found.
int32_t* newIndexArray(int32_t n) {
  // At least one element is allocated, so a type without parameters still gets an array of its
  // own.
  auto* indices = new (std::nothrow) int32_t[n > 0 ? n : 1];
  if (!indices) throw ZUtils::ExceptionMsg("[ShadingGraphManager] Could not allocate %d indices", n);
  for (int32_t i = 0; i < n; ++i) indices[i] = -1;
  return indices;
}

// For each template of the wrapper, the index of the same-named parameter of the plug-in type.
int32_t* newWrapperIndices(const ShadingNodeType& wrapper, const ZUtils::ZethParameterListDesc* list) {
  int32_t* indices = newIndexArray(wrapper.paramCount);
  // Without a list each index stays at -1. With one, a wrapper template 2 whose name is the
  // plug-in's parameter 5 gives indices[2] = 5.
  if (list)
    for (int32_t j = 0; j < wrapper.paramCount; ++j)
      indices[j] = list->findParamIndex(wrapper.paramTemplates[j].name);
  return indices;
}

}  // namespace

ShadingGraphManager::ShadingGraphManager(PluginManager* pluginManager, zedx::TextureManager* textureManager)
    : pluginManager_(pluginManager), textureManager_(textureManager) {}

ShadingGraphManager::~ShadingGraphManager() {
  // Graphs go before the types because their nodes point to them. Buffers still held are retired
  // through their devices, so those must still exist here.
  clear();
  for (ShadingNodeType* type : nodeTypes_) delete type;
  releaseDeviceBuffers();
}

ShadingGraph* ShadingGraphManager::createGraph() {
  ShadingGraph* graph = ShadingGraph::make(this);
  try {
    graphs_.append(graph);
  } catch (...) {
    // The table did not take the graph, so nothing else would free it.
    ShadingGraph::destroy(graph);
    throw;
  }
  // The stored position lets deleteGraph find the entry without searching the table.
  graph->tablePosition_ = graphs_.count() - 1;
  return graph;
}

void ShadingGraphManager::deleteGraph(ShadingGraph* graph) {
  if (!graph) return;
  int32_t at = graph->tablePosition_;
  // The entry must really be this graph; otherwise the table is left alone and only the graph is
  // destroyed.
  if (at >= 0 && at < graphs_.count() && graphs_[at] == graph) {
    // A hole is left instead of moving the later entries, so their stored positions stay right
    // until closeGraphHoles rewrites them.
    graphs_[at] = nullptr;
    ++graphHoles_;
    firstHole_ = std::min(firstHole_, at);
  }
  ShadingGraph::destroy(graph);
}

void ShadingGraphManager::closeGraphHoles() const {
  // The entries before the first hole stay where they are: a graph deleted right
  // after it was made (a failed conversion) costs one step, not a pass.
  int32_t kept = std::min(firstHole_, graphs_.count());
  // Survivors move down in their old order. From A, hole, B, hole, C with the first hole at 1, B
  // goes to 1, C to 2 and the count becomes 3.
  for (int32_t i = kept; i < graphs_.count(); ++i) {
    ++tableSteps_;
    ShadingGraph* g = graphs_[i];
    if (!g) continue;
    g->tablePosition_ = kept;
    graphs_[kept++] = g;
  }
  graphs_.setCount(kept);
  graphHoles_ = 0;
  // With no hole the minimum above is the table's count, so the next pass has nothing to do.
  firstHole_ = INT32_MAX;
}

namespace {

void nameAllocation(const zedx::GpuAllocationHandle& allocation, const char* name) {
  if (!allocation.get()) return;
  zedx::ComRef<ID3D12Object> object;
  if (SUCCEEDED(allocation.get()->QueryInterface(IID_PPV_ARGS(object.put()))))
    zedx::setDebugName(object.get(), ZUtils::RefString(), name);
}

// A replaced buffer may still be read by work the GPU has not finished.
void retire(zedx::GpuAllocationHandle& allocation, zedx::Device* device) {
  // The release is deferred before the handle is reset, as the reset gives up the reference held
  // here. Without a command wrapper the handle is simply reset.
  if (allocation && device && device->cmdWrapper) device->cmdWrapper->deferRelease(allocation, 0);
  allocation.reset();
}

}  // namespace

bool ShadingGraphManager::upload() {
  // The loops below use each entry without a null check, so holes have to be closed first.
  compactGraphs();
  ShadingWords& words = words_;
  words.setCount(0);
  // Starting at 1 gives the devices a local results buffer even when no graph needs a slot.
  int32_t slots = 1;
  // One allocation of the whole table: growing it copies and first-touches it again
  // at every doubling.
  int64_t total = 0;
  for (ShadingGraph* graph : graphs_)
    if (graph->finalized()) total += graph->serializedWordCount(false);
  if (total > 0 && total <= INT32_MAX) words.reserve(static_cast<int32_t>(total), true);
  for (ShadingGraph* graph : graphs_) {
    graph->invalidateOffset();
    if (graph->finalized()) graph->appendSerialized(words);
    // The maximum is taken, not the sum: the buffer is sized for the graph that needs the most
    // slots per thread.
    slots = std::max(slots, graph->totalSlots());
  }
  logMessage("Memory for all shading graphs : %.2f KBytes.", words.count() * 4 / 1024.0);
  nodesWordCount_ = words.count();
  for (DeviceBuffers& entry : deviceBuffers_) {
    zedx::Device* device = entry.device;
    if (!device) continue;
    // An empty table gets no buffers, and those of an earlier upload are let go.
    if (words.count() <= 0) {
      retire(entry.nodesCPU, device);
      retire(entry.nodesGPU, device);
    } else {
      uint64_t size = uint64_t(words.count()) * 4;
      zedx::GpuAllocationHandle cpu = device->uploadMemory.allocate(
          zedx::kTierForever, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
      // Either buffer may be refused when memory runs short; the copy needs both.
      if (!cpu.get()) return false;
      // An old buffer is retired only once its replacement exists, so a refusal leaves it in
      // place. Devices handled earlier in the loop keep their new buffers even if the upload then
      // fails.
      retire(entry.nodesCPU, device);
      entry.nodesCPU = std::move(cpu);
      nameAllocation(entry.nodesCPU, "ShadingGraphManager::NodesData::CPU");
      zedx::GpuAllocationHandle gpu = device->defaultMemory.allocate(
          zedx::kTierForever, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
      if (!gpu.get()) return false;
      retire(entry.nodesGPU, device);
      entry.nodesGPU = std::move(gpu);
      nameAllocation(entry.nodesGPU, "ShadingGraphManager::NodesData::GPU");
      zedx::uploadToBuffer(entry.nodesCPU.get(), words.items(), size_t(size));
      // The copy is recorded rather than run at once, so it needs an open command list.
      if (!device->cmdWrapper || !device->cmdWrapper->cmdList) throw zedx::HrException(E_POINTER);
      // CopyResource requires both buffers to have the same size, which is why they are allocated
      // with the same value. The target was created as a copy destination and becomes readable
      // through the barrier that follows.
      device->cmdWrapper->cmdList->CopyResource(entry.nodesGPU.get(), entry.nodesCPU.get());
      device->cmdWrapper->transitionBarrier(entry.nodesGPU.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                                            D3D12_RESOURCE_STATE_GENERIC_READ);
    }
    int64_t need = int64_t(slots) * int64_t(device->rayDispatchWidth);
    // Grows as soon as the buffer is too short but shrinks only when it has at least twice the
    // need, so small changes don't reallocate. At a width of 43008 and 4 slots the need is 172032:
    // a buffer made for 7 slots stays, one made for 8 is replaced.
    if (entry.localResultsCount < need || entry.localResultsCount / 2 >= need) {
      logMessage("Shading graph local result slots per thread changed to %d.", slots);
      // The limit keeps the count, and also its size in bytes, within 32 signed bits.
      if (need > INT32_MAX / 4) return false;
      CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT, device->nodeMask, device->nodeMask);
      zedx::ComRef<ID3D12Resource> buffer =
          zedx::createBuffer(*device, uint64_t(need) * 4, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                             D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heap);
      // A refused buffer keeps the previous one and its size: the shaders must never
      // be told of slots that do not exist.
      if (!buffer) return false;
      if (entry.localResults && device->cmdWrapper) device->cmdWrapper->deferRelease(entry.localResults.get(), 0);
      entry.localResults = std::move(buffer);
      entry.localResultsCount = int32_t(need);
      entry.localResultsSizePerWarp = slots * 32;
    }
  }
  return true;
}

void ShadingGraphManager::clear() {
  for (ShadingGraph* graph : graphs_) ShadingGraph::destroy(graph);  // a hole is null
  graphs_.setCount(0);
  graphHoles_ = 0;
  firstHole_ = INT32_MAX;
  // Only the node buffers are dropped below. The local results stay with their size, so a later
  // upload can use them again.
  nodesWordCount_ = 0;
  for (DeviceBuffers& entry : deviceBuffers_) {
    retire(entry.nodesCPU, entry.device);
    retire(entry.nodesGPU, entry.device);
  }
}

void ShadingGraphManager::reserveDeviceBuffers(int32_t count) {
  deviceBuffers_.setCount(count > 0 ? count : 0);
}

void ShadingGraphManager::releaseDeviceBuffers() {
  // Nothing is deferred here, so GPU work that reads these buffers should be finished before the
  // call.
  deviceBuffers_.clear();
}

void ShadingGraphManager::setDevices(const ZE::Table<zedx::Device*>& devices) {
  reserveDeviceBuffers(devices.count());
  // Only the pointer is kept, so the devices must outlive their entries. A null device is passed
  // over by upload.
  for (int32_t i = 0; i < devices.count(); ++i) deviceBuffers_[i].device = devices[i];
}

void ShadingGraphManager::registerAllNodeTypes() {
  for (int32_t i = 0; i < kShadingNodeTypeEntryCount; ++i) {
    const ShadingNodeTypeEntry& e = kShadingNodeTypeEntries[i];
    registerShadingNodeType(e.typeId, e.kind, e.name, e.staticSize, e.prepareParams, e.initAdditionalParams,
                            e.isIdentity, e.paramCount, e.paramTemplates, e.outputCount, e.outputTemplates);
  }
}

ShadingNodeType* ShadingGraphManager::registerShadingNodeType(
    int32_t typeId, int32_t kind, const char* name, int32_t staticSize, PrepareParamsFn prepareParams,
    InitAdditionalParamsFn initAdditionalParams, IsIdentityFn isIdentity, int32_t paramCount,
    const ShadingNodeParamTemplate* paramTemplates, int32_t outputCount,
    const ShadingNodeOutputTemplate* outputTemplates) {
  auto* type = new (std::nothrow) ShadingNodeType;
  if (!type) throw ZUtils::ExceptionMsg("[ShadingGraphManager] Could not allocate the node type %s", name);
  type->typeId = typeId;
  type->kind = kind;
  type->name = name;
  type->staticSize = staticSize;
  type->prepareParams = prepareParams;
  type->initAdditionalParams = initAdditionalParams;
  type->isIdentity = isIdentity;
  type->paramCount = paramCount;
  type->paramTemplates = paramTemplates;
  type->outputCount = outputCount;
  type->outputTemplates = outputTemplates;
  // Comparing neighbours is enough, since widths that are not all equal must differ somewhere
  // between two adjacent outputs. With the flag set, the record also carries the node's result
  // size.
  for (int32_t i = 1; i < outputCount; ++i)
    if (outputTemplates[i].width != outputTemplates[i - 1].width) type->outputsDifferInWidth = 1;
  type->hasListParams = 0;
  for (int32_t i = 0; i < paramCount; ++i) {
    if (paramTemplates[i].isSubGraph) type->hasSubGraphParams = 1;
    if (ShadingCode::isList(paramTemplates[i].typeCode)) type->hasListParams = 1;
  }
  bool inserted = false;
  try {
    // The array has room for each parameter, but only the first linkParamCount entries are filled,
    // in template order. forEachLink relies on sub-graph parameters being left out.
    type->linkParams = newIndexArray(paramCount);
    for (int32_t i = 0; i < paramCount; ++i) {
      const ShadingNodeParamTemplate& t = paramTemplates[i];
      if (!t.isSubGraph && (ShadingCode::isTexture(t.typeCode) || ShadingCode::isTextureList(t.typeCode)))
        type->linkParams[type->linkParamCount++] = i;
    }
    // A type whose plug-in type is missing keeps -1 everywhere: no template index
    // may pass for parameter 0 of a list it never saw.
    type->pluginParamIndices = newIndexArray(paramCount);
    nodeTypesByName_.insert(name, type, &inserted);
    nodeTypes_.append(type);
    // A type with a name already registered still joins nodeTypes_, which frees it in the end, but
    // it doesn't take over these shortcuts.
    if (inserted) {
      if (std::strcmp(name, "CommonTexture") == 0) commonTextureType_ = type;
      if (std::strcmp(name, "MappedTexture") == 0) mappedTextureType_ = type;
      if (std::strcmp(name, "TexAColorOp") == 0) colorOpType_ = type;
    }
  } catch (...) {
    // Only an entry made by this call is removed; otherwise a failed duplicate would take an
    // earlier type out of the lookup.
    if (inserted) nodeTypesByName_.erase(name);
    delete type;
    throw;
  }
  if (kind == 2) readPluginDescriptor(*type);
  return type;
}

void ShadingGraphManager::readPluginDescriptor(ShadingNodeType& type) {
  auto* desc = pluginManager_ ? pluginManager_->findPluginDesc(type.name) : nullptr;
  auto* zethDesc = dynamic_cast<ZUtils::ZethPluginDesc*>(desc);
  const ZUtils::ZethParameterListDesc* list = zethDesc ? zethDesc->paramListDesc : nullptr;
  // Without a list the indices and flags keep the values they had.
  if (!list) return;
  for (int32_t i = 0; i < type.paramCount; ++i)
    type.pluginParamIndices[i] = list->findParamIndex(type.paramTemplates[i].name);
  type.hasCommonParams = hasAll(list, kCommonTextureParamNames) && std::strcmp(desc->getName(), "TexOutput") != 0;
  type.hasMappedParams = hasAll(list, kMappedTextureParamNames);
}

void ShadingGraphManager::rereadPluginDescriptors() {
  for (ShadingNodeType* type : nodeTypes_)
    if (type->kind == 2) readPluginDescriptor(*type);
  // This has to come after the loop, because it depends on the hasCommonParams and hasMappedParams
  // flags set there.
  resolveCommonParamIndices();
}

void ShadingGraphManager::resolveCommonParamIndices() {
  const ShadingNodeType* common = nullptr;
  const ShadingNodeType* mapped = nullptr;
  for (const ShadingNodeType* type : nodeTypes_) {
    // The wrappers are types of kind 1, and the first one registered under each name is used.
    if (type->kind != 1) continue;
    if (!common && std::strcmp(type->name, "CommonTexture") == 0) common = type;
    if (!mapped && std::strcmp(type->name, "MappedTexture") == 0) mapped = type;
  }
  for (ShadingNodeType* type : nodeTypes_) {
    if (common && type->hasCommonParams) {
      // The new array is complete before the old one is deleted, so an exception leaves the type
      // with its former indices.
      int32_t* indices = newWrapperIndices(*common, paramListOf(pluginManager_, type->name));
      delete[] type->commonParamIndices;
      type->commonParamIndices = indices;
    }
    if (mapped && type->hasMappedParams) {
      int32_t* indices = newWrapperIndices(*mapped, paramListOf(pluginManager_, type->name));
      delete[] type->mappedParamIndices;
      type->mappedParamIndices = indices;
    }
  }
}

// A null or unknown name gives null, so the caller has to check the result before creating a node
// from it.
ShadingNodeType* ShadingGraphManager::findNodeType(const char* name) const {
  if (!name) return nullptr;
  auto it = nodeTypesByName_.find(name);
  return it.atEnd() ? nullptr : it.value();
}
