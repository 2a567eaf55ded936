/*
 * Turns a value type code into its element size and its word count in a node record, and gives the
 * type record its clean-up and its lookups by name.
 */
#include "renderer/materials/shading_node_type.h"

#include <cstring>

int32_t shadingValueElementSize(int32_t code) {
  switch (code) {
    case ShadingCode::Int:
    case ShadingCode::Float:
    case ShadingCode::Bool:
    case ShadingCode::TexFloat:
    case ShadingCode::ArrInt:
    case ShadingCode::ArrFloat:
    case ShadingCode::ArrTexFloat:
      return 4;
    case ShadingCode::Color:
    case ShadingCode::Vector:
    case ShadingCode::TexVector:
    case ShadingCode::ArrColor:
    case ShadingCode::ArrVector:
      return 12;
    case ShadingCode::AColor:
    case ShadingCode::TexAColor:
    case ShadingCode::ArrTexAColor:
      return 16;
    case ShadingCode::Matrix:
      return 36;
    case ShadingCode::Transform:
      return 48;
    default:
      return 0;
  }
}

int32_t shadingValueWords(int32_t code) {
  switch (code) {
    case ShadingCode::ArrInt:
    case ShadingCode::ArrFloat:
    case ShadingCode::ArrColor:
    case ShadingCode::ArrVector:
      return 2;  // count, payload offset
    case ShadingCode::ArrTexFloat:
    case ShadingCode::ArrTexAColor:
      return 3;  // count, payload offset, fed-by-node bit block offset
    default:
      // Values other than lists sit in the record whole, so the words follow from the bytes: a
      // Transform takes 48 / 4 = 12, an unknown code 0.
      return shadingValueElementSize(code) / 4;
  }
}

ShadingNodeType::~ShadingNodeType() {
  // Only these index arrays are owned; the templates are static data and must not be freed here.
  // An array that was never filled is null, which delete[] accepts.
  delete[] commonParamIndices;
  delete[] mappedParamIndices;
  delete[] pluginParamIndices;
  delete[] linkParams;
}

int32_t ShadingNodeType::findParam(const char* paramName) const {
  if (!paramName) return -1;
  for (int32_t i = 0; i < paramCount; ++i)
    if (std::strcmp(paramTemplates[i].name, paramName) == 0) return i;
  return -1;
}

int32_t ShadingNodeType::findOutput(const char* outputName) const {
  if (!outputName) return -1;
  // Unnamed outputs are stored as "", so asking for an empty name finds the first of those.
  for (int32_t i = 0; i < outputCount; ++i)
    if (std::strcmp(outputTemplates[i].name, outputName) == 0) return i;
  return -1;
}
