#pragma once

// One node of a shading graph: an instance of a registered node type with one
// parameter value per template of the type, in template order.

#include <cstdint>

#include "renderer/materials/shading_node_param_value.h"

class ShadingGraph;
class ShadingGraphPool;
struct GraphBuildContext;
struct ShadingNodeType;
namespace ZUtils {
class ZethPlugin;
class ZethPluginParameter;
struct ZethParameterDef;
}

class ShadingNodeInstance {
 public:
  // The values start as their codes' initial values. Throws ZUtils::ExceptionMsg
  // when memory is short.
  ShadingNodeInstance(ShadingGraph* graph, const ShadingNodeType* type, int32_t index);
  // The same with the values built in storage the caller owns (room for the
  // type's paramCount values), which outlives the node; with a pool, matrices and
  // transforms take their storage from it.
  ShadingNodeInstance(ShadingGraph* graph, const ShadingNodeType* type, int32_t index,
                      ShadingNodeParamValue* storage, ShadingGraphPool* pool = nullptr);
  ShadingNodeInstance(const ShadingNodeInstance&) = delete;
  ShadingNodeInstance& operator=(const ShadingNodeInstance&) = delete;
  ~ShadingNodeInstance();

  // The first parameter template of that name, -1 when none.
  int32_t findParam(const char* name) const;
  // Output 0, then the first output of that name; without a name the first unnamed
  // output of that type code. No match leaves output 0.
  void selectOutput(const char* name, int32_t typeCode);

  // Parameter packing: value i from the instance's parameter p.
  void packParameter(int32_t i, ZUtils::ZethPlugin* instance, int32_t p, const GraphBuildContext& context);
  bool packParameterByIndex(const char* name, ZUtils::ZethPlugin* instance, int32_t p,
                            const GraphBuildContext& context);
  bool packParameterByName(const char* name, ZUtils::ZethPlugin* instance, const char* pluginParam,
                           const GraphBuildContext& context);
  // packParameter(j, instance, indices[j]) for every j of the type whose index is not negative.
  void packParameters(ZUtils::ZethPlugin* instance, const int32_t* indices, const GraphBuildContext& context);
  // Every value from the instance; TexBitmap nodes also resolve their bitmap.
  void readPluginParameters(ZUtils::ZethPlugin* instance, const GraphBuildContext& context);
  // Links parameter `name` to a node or a constant link; false when there is no such parameter.
  bool linkParam(const char* name, int32_t link);

 private:
  // packParameter with the instance's value (null when none) and definition of p.
  void packValue(int32_t i, ZUtils::ZethPlugin* instance, int32_t p, ZUtils::ZethPluginParameter* object,
                 const ZUtils::ZethParameterDef* def, const GraphBuildContext& context);

 public:

  // Pointers first and the bytes last: a node head of 48 bytes, its values following.
  ShadingGraph* graph;
  const ShadingNodeType* type;
  ShadingNodeParamValue* params = nullptr;
  int32_t index;
  int32_t slot = -1;
  int32_t outputId = -1;
  int32_t resultSize = -1;
  // The graph's constant count when the node was made.
  int32_t firstConstant = 0;
  uint8_t isRoot = 0;
  // CommonTexture nodes: the wrapped texture is a TexBitmap node.
  uint8_t sourceIsBitmap = 0;

 private:
  void initParams(ShadingGraphPool* pool = nullptr);
  uint8_t ownsParams_ = 1;
};
