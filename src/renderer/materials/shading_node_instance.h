#pragma once

// One node of a shading graph: an instance of a registered node type with one
// parameter value per template of the type, in template order.

#include <cstdint>

#include "renderer/materials/shading_node_param_value.h"

class ShadingGraph;
struct ShadingNodeType;

class ShadingNodeInstance {
 public:
  // The values start as their codes' initial values. Throws ZUtils::ExceptionMsg
  // when memory is short.
  ShadingNodeInstance(ShadingGraph* graph, const ShadingNodeType* type, int32_t index);
  ShadingNodeInstance(const ShadingNodeInstance&) = delete;
  ShadingNodeInstance& operator=(const ShadingNodeInstance&) = delete;
  ~ShadingNodeInstance();

  // The first parameter template of that name, -1 when none.
  int32_t findParam(const char* name) const;

  ShadingGraph* graph;
  const ShadingNodeType* type;
  int32_t index;
  ShadingNodeParamValue* params = nullptr;
  uint8_t isRoot = 0;
  int32_t slot = -1;
  int32_t outputId = -1;
  int32_t resultSize = -1;
  // CommonTexture nodes: the wrapped texture is a TexBitmap node.
  uint8_t sourceIsBitmap = 0;
};
