#include "renderer/materials/shading_graph_manager.h"

#include <cstring>
#include <new>

#include "foundation/exception_msg.h"
#include "zeth/plugin_manager.h"
#include "zeth/zeth_plugin.h"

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
  auto* indices = new (std::nothrow) int32_t[n > 0 ? n : 1];
  if (!indices) throw ZUtils::ExceptionMsg("[ShadingGraphManager] Could not allocate %d indices", n);
  for (int32_t i = 0; i < n; ++i) indices[i] = -1;
  return indices;
}

// For each template of the wrapper, the index of the same-named parameter of the plug-in type.
int32_t* newWrapperIndices(const ShadingNodeType& wrapper, const ZUtils::ZethParameterListDesc* list) {
  int32_t* indices = newIndexArray(wrapper.paramCount);
  if (list)
    for (int32_t j = 0; j < wrapper.paramCount; ++j)
      indices[j] = list->findParamIndex(wrapper.paramTemplates[j].name);
  return indices;
}

}  // namespace

ShadingGraphManager::ShadingGraphManager(PluginManager* pluginManager) : pluginManager_(pluginManager) {}

ShadingGraphManager::~ShadingGraphManager() {
  for (ShadingNodeType* type : nodeTypes_) delete type;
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
  for (int32_t i = 1; i < outputCount; ++i)
    if (outputTemplates[i].width != outputTemplates[i - 1].width) type->outputsDifferInWidth = 1;
  for (int32_t i = 0; i < paramCount; ++i)
    if (paramTemplates[i].isSubGraph) type->hasSubGraphParams = 1;
  bool inserted = false;
  try {
    // A type whose plug-in type is missing keeps -1 everywhere: no template index
    // may pass for parameter 0 of a list it never saw.
    type->pluginParamIndices = newIndexArray(paramCount);
    nodeTypesByName_.insert(name, type, &inserted);
    nodeTypes_.append(type);
  } catch (...) {
    if (inserted) nodeTypesByName_.erase(name);
    delete type;
    throw;
  }
  if (kind == 2) {
    auto* desc = pluginManager_ ? pluginManager_->findPluginDesc(name) : nullptr;
    auto* zethDesc = dynamic_cast<ZUtils::ZethPluginDesc*>(desc);
    const ZUtils::ZethParameterListDesc* list = zethDesc ? zethDesc->paramListDesc : nullptr;
    if (list) {
      for (int32_t i = 0; i < paramCount; ++i)
        type->pluginParamIndices[i] = list->findParamIndex(paramTemplates[i].name);
      type->hasCommonParams =
          hasAll(list, kCommonTextureParamNames) && std::strcmp(desc->getName(), "TexOutput") != 0;
      type->hasMappedParams = hasAll(list, kMappedTextureParamNames);
    }
  }
  return type;
}

void ShadingGraphManager::resolveCommonParamIndices() {
  const ShadingNodeType* common = nullptr;
  const ShadingNodeType* mapped = nullptr;
  for (const ShadingNodeType* type : nodeTypes_) {
    if (type->kind != 1) continue;
    if (!common && std::strcmp(type->name, "CommonTexture") == 0) common = type;
    if (!mapped && std::strcmp(type->name, "MappedTexture") == 0) mapped = type;
  }
  for (ShadingNodeType* type : nodeTypes_) {
    if (common && type->hasCommonParams) {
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

ShadingNodeType* ShadingGraphManager::findNodeType(const char* name) const {
  if (!name) return nullptr;
  auto it = nodeTypesByName_.find(name);
  return it.atEnd() ? nullptr : it.value();
}
