#pragma once

// The description of one shading node type the GPU evaluator knows: its id, the
// size of its node record, where every parameter value lives in that record, its
// outputs and the callbacks that prepare, complete or short-circuit its nodes.
// The templates are static data generated from node_types.txt; a type record of
// the registry points at them and keeps what depends on the loaded plug-ins.

#include <cstdint>

class ShadingGraph;
class ShadingNodeInstance;
struct ShadingNodeParamValue;

// Value type codes of parameter templates, output templates and parameter values.
namespace ShadingCode {
constexpr int32_t Int = 1;
constexpr int32_t Float = 2;
constexpr int32_t Bool = 3;
constexpr int32_t Color = 4;
constexpr int32_t Vector = 5;
constexpr int32_t AColor = 6;
constexpr int32_t Matrix = 7;
constexpr int32_t Transform = 8;
constexpr int32_t TexFloat = 9;
constexpr int32_t TexVector = 10;
constexpr int32_t TexAColor = 11;
constexpr int32_t ArrInt = 12;
constexpr int32_t ArrFloat = 13;
constexpr int32_t ArrColor = 14;
constexpr int32_t ArrVector = 15;
constexpr int32_t ArrTexFloat = 16;
constexpr int32_t ArrTexAColor = 17;

inline bool isTexture(int32_t code) {
  return code >= TexFloat && code <= TexAColor;
}
inline bool isTextureList(int32_t code) {
  return code == ArrTexFloat || code == ArrTexAColor;
}
inline bool isList(int32_t code) {
  return code >= ArrInt && code <= ArrTexAColor;
}
}  // namespace ShadingCode

// Bytes of one element of a value of that code (a list payload element, a
// matrix or a transform); 0 outside 1 to 17.
int32_t shadingValueElementSize(int32_t code);
// Words a value of that code takes in the fixed part of a node record; 0 outside 1 to 17.
int32_t shadingValueWords(int32_t code);

struct ShadingNodeParamTemplate {
  const char* name;
  int32_t typeCode;
  int32_t valueOffset;
  int32_t linkFlagWord;
  int32_t linkFlagMask;
  int32_t isSetFlagWord;
  int32_t isSetFlagMask;
  uint8_t isSubGraph;
};

struct ShadingNodeOutputTemplate {
  const char* name;  // "" for an unnamed output
  int32_t outputIndex;
  int32_t width;
  int32_t typeCode;
};

using PrepareParamsFn = void (*)(ShadingGraph* graph, ShadingNodeParamValue* values);
using InitAdditionalParamsFn = void (*)(ShadingGraph* graph, ShadingNodeParamValue* values, int32_t outputId);
// Must not change any value; writes *paramIndex only when it answers true.
using IsIdentityFn = bool (*)(ShadingGraph* graph, const ShadingNodeInstance* node,
                              const ShadingNodeParamValue* values, int32_t outputId, int32_t* paramIndex);

// One registered type, owned by its ShadingGraphManager.
struct ShadingNodeType {
  ShadingNodeType() = default;
  ShadingNodeType(const ShadingNodeType&) = delete;
  ShadingNodeType& operator=(const ShadingNodeType&) = delete;
  ~ShadingNodeType();

  int32_t typeId = -1;
  int32_t kind = 2;  // 2: stands for the plug-in type of its name; 1: internal wrapper
  const char* name = nullptr;
  int32_t staticSize = 0;
  PrepareParamsFn prepareParams = nullptr;
  InitAdditionalParamsFn initAdditionalParams = nullptr;
  IsIdentityFn isIdentity = nullptr;
  int32_t paramCount = 0;
  const ShadingNodeParamTemplate* paramTemplates = nullptr;
  int32_t outputCount = 0;
  const ShadingNodeOutputTemplate* outputTemplates = nullptr;
  uint8_t outputsDifferInWidth = 0;
  uint8_t hasSubGraphParams = 0;
  uint8_t hasCommonParams = 0;
  int32_t* commonParamIndices = nullptr;  // one per CommonTexture template
  uint8_t hasMappedParams = 0;
  int32_t* mappedParamIndices = nullptr;  // one per MappedTexture template
  // Per parameter template, the index of the same-named parameter in the plug-in
  // type's list (-1 when it has none). Kept here rather than in the shared
  // templates, so that managers over different plug-in sets never meet.
  int32_t* pluginParamIndices = nullptr;
  // Filled at registration: the templates whose values link nodes of the same graph
  // (texture values and lists, sub-graphs not), in order, and whether any value is a
  // list. Without them (linkParams null) every template is looked at.
  int32_t* linkParams = nullptr;
  int32_t linkParamCount = 0;
  uint8_t hasListParams = 1;

  // pluginParamIndices[i], -1 when there is none.
  int32_t pluginParamIndex(int32_t i) const {
    return pluginParamIndices && i >= 0 && i < paramCount ? pluginParamIndices[i] : -1;
  }
  // The first parameter template of that name, -1 when none.
  int32_t findParam(const char* paramName) const;
  // The first output template of that name, -1 when none.
  int32_t findOutput(const char* outputName) const;
};

// A type's fixed description as the generator writes it (node_types.txt).
struct ShadingNodeTypeEntry {
  int32_t typeId;
  int32_t kind;
  const char* name;
  int32_t staticSize;
  PrepareParamsFn prepareParams;
  InitAdditionalParamsFn initAdditionalParams;
  IsIdentityFn isIdentity;
  int32_t paramCount;
  const ShadingNodeParamTemplate* paramTemplates;
  int32_t outputCount;
  const ShadingNodeOutputTemplate* outputTemplates;
};

// The generated table: every type in id order.
extern const ShadingNodeTypeEntry kShadingNodeTypeEntries[];
extern const int32_t kShadingNodeTypeEntryCount;
