#pragma once

// The scene's owner of what turns texture networks into GPU node graphs. Its
// registry of node types is filled once, right after construction, from the
// generated templates and the plug-in types the plug-in manager knows.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "renderer/materials/shading_node_type.h"

class PluginManager;

class ShadingGraphManager {
 public:
  // The plug-in libraries must be loaded: kind-2 types read their descriptors.
  explicit ShadingGraphManager(PluginManager* pluginManager);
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

  // By exact name, null when none.
  ShadingNodeType* findNodeType(const char* name) const;
  int32_t nodeTypeCount() const { return nodeTypes_.count(); }
  const ShadingNodeType* nodeType(int32_t i) const { return nodeTypes_[i]; }
  PluginManager* pluginManager() const { return pluginManager_; }

 private:
  PluginManager* pluginManager_;
  ZE::Table<ShadingNodeType*> nodeTypes_;
  ZUtils::HashMap<const char*, ShadingNodeType*> nodeTypesByName_{10, 0.8f, 0.25f};
};

// The parameters a plug-in type must have for the wrappers to stand in for them.
extern const char* const kCommonTextureParamNames[12];
extern const char* const kMappedTextureParamNames[14];
