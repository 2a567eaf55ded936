#pragma once

// The scene's owner of what turns texture networks into GPU node graphs. Its
// registry of node types is filled once, right after construction, from the
// generated templates and the plug-in types the plug-in manager knows.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "plugin/param_index_cache.h"
#include "renderer/materials/shading_graph_pool.h"
#include "renderer/materials/shading_node_type.h"

// The plug-in headers come before the Direct3D ones, whose COM definitions make
// `interface` a macro.
#include "zeth/plugin_manager.h"
#include "zeth/zeth_plugin.h"

#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/gpu_allocation.h"

class PluginManager;
class ShadingGraph;
namespace zedx {
class Device;
class TextureManager;
}  // namespace zedx

class ShadingGraphManager {
 public:
  // The plug-in libraries must be loaded: kind-2 types read their descriptors.
  explicit ShadingGraphManager(PluginManager* pluginManager, zedx::TextureManager* textureManager = nullptr);
  ShadingGraphManager(const ShadingGraphManager&) = delete;
  ShadingGraphManager& operator=(const ShadingGraphManager&) = delete;
  ~ShadingGraphManager();

  // Registers the generated types in id order.
  void registerAllNodeTypes();
  // Creates, records and resolves one type; answers its record.
  ShadingNodeType* registerShadingNodeType(int32_t typeId, int32_t kind, const char* name, int32_t staticSize,
                                           PrepareParamsFn prepareParams,
                                           InitAdditionalParamsFn initAdditionalParams,
                                           IsIdentityFn isIdentity, int32_t paramCount,
                                           const ShadingNodeParamTemplate* paramTemplates,
                                           int32_t outputCount,
                                           const ShadingNodeOutputTemplate* outputTemplates);
  // The common and mapped parameter index maps of every type that has them.
  void resolveCommonParamIndices();
  // After plug-in libraries were loaded late: every plug-in type's parameter indices read
  // again from its descriptor, then the common maps (a type registered before its
  // descriptor arrived would read none of its parameters).
  void rereadPluginDescriptors();

  // By exact name, null when none.
  ShadingNodeType* findNodeType(const char* name) const;
  // findNodeType of the types every texture network asks for, found once.
  const ShadingNodeType* commonTextureType() const { return commonTextureType_; }
  const ShadingNodeType* mappedTextureType() const { return mappedTextureType_; }
  const ShadingNodeType* colorOpType() const { return colorOpType_; }
  int32_t nodeTypeCount() const { return nodeTypes_.count(); }
  const ShadingNodeType* nodeType(int32_t i) const { return nodeTypes_[i]; }
  PluginManager* pluginManager() const { return pluginManager_; }
  zedx::TextureManager* textureManager() const { return textureManager_; }

  // Graphs, owned here, in creation order.
  ShadingGraph* createGraph();
  // Removes the graph from the table (keeping the others' order) and destroys it;
  // a graph of createGraph or ShadingGraph::make.
  // Removals leave holes that the next read of the table closes in one pass, so
  // deleting many graphs costs one pass, not one per graph.
  void deleteGraph(ShadingGraph* graph);
  int32_t graphCount() const {
    compactGraphs();
    return graphs_.count();
  }
  ShadingGraph* graph(int32_t i) const {
    compactGraphs();
    return graphs_[i];
  }
  // Entries the closing of holes has visited so far: what deletions cost.
  int64_t tableSteps() const { return tableSteps_; }

  // Serialises every graph into the node table and brings every device's buffers up
  // to date, recording the copies on each device's direct list. False when a device
  // refuses a node buffer or its local results; that device's local results stay as
  // they were.
  bool upload();
  // Deletes every graph and the node buffers; local results stay.
  void clear();
  // Room for count device entries, the existing ones kept.
  void reserveDeviceBuffers(int32_t count);
  void releaseDeviceBuffers();
  // One entry per device, in order.
  void setDevices(const ZE::Table<zedx::Device*>& devices);

  struct DeviceBuffers {
    zedx::Device* device = nullptr;
    zedx::GpuAllocationHandle nodesCPU;  // "ShadingGraphManager::NodesData::CPU"
    zedx::GpuAllocationHandle nodesGPU;  // "ShadingGraphManager::NodesData::GPU"
    zedx::ComRef<ID3D12Resource> localResults;
    int32_t localResultsCount = 0;        // 32-bit words
    int32_t localResultsSizePerWarp = 0;  // slots per thread x 32
  };
  int32_t deviceCount() const { return deviceBuffers_.count(); }
  DeviceBuffers& deviceBuffers(int32_t i) { return deviceBuffers_[i]; }
  int32_t nodesWordCount() const { return nodesWordCount_; }
  // The node table of the last upload.
  const ZE::Table<int32_t, -1>& nodeWords() const { return words_; }
  // Where the nodes of this manager's graphs live.
  ShadingGraphPool& nodePool() { return nodePool_; }
  // Where the graphs' serialised words wait for the upload: graphs finalised one
  // after another lie one after another, so the upload reads them in one stream.
  ShadingGraphPool& wordPool() { return wordPool_; }
  // The parameter indices the builders of this manager's graphs look names up in.
  zedx::ParamIndexCache& paramIndices() { return paramIndices_; }

 private:
  // A plug-in type's parameter indices and wrapper flags from its descriptor; none without.
  void readPluginDescriptor(ShadingNodeType& type);
  PluginManager* pluginManager_;
  zedx::TextureManager* textureManager_;
  void compactGraphs() const {
    if (graphHoles_) closeGraphHoles();
  }
  void closeGraphHoles() const;

  // Null where a graph was deleted since the last compaction.
  mutable ZE::Table<ShadingGraph*, -1> graphs_;
  mutable int32_t graphHoles_ = 0;
  mutable int32_t firstHole_ = INT32_MAX;
  mutable int64_t tableSteps_ = 0;
  ZE::Table<DeviceBuffers, -1> deviceBuffers_;
  int32_t nodesWordCount_ = 0;
  // The node table as last serialised. Its storage stays for the next upload, after
  // a clear too: a new table of megabytes would be first-touched page by page.
  ZE::Table<int32_t, -1> words_;
  ShadingGraphPool nodePool_;
  ShadingGraphPool wordPool_;
  ZE::Table<ShadingNodeType*> nodeTypes_;
  ZUtils::HashMap<const char*, ShadingNodeType*> nodeTypesByName_{10, 0.8f, 0.25f};
  zedx::ParamIndexCache paramIndices_;
  const ShadingNodeType* commonTextureType_ = nullptr;
  const ShadingNodeType* mappedTextureType_ = nullptr;
  const ShadingNodeType* colorOpType_ = nullptr;
};

// The parameters a plug-in type must have for the wrappers to stand in for them.
extern const char* const kCommonTextureParamNames[12];
extern const char* const kMappedTextureParamNames[14];
