#include "renderer/materials/shading_graph.h"

int32_t ShadingGraph::append(const ShadingConstant& c) {
  constants_.append(c);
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

const ShadingConstant* ShadingGraph::constantOf(int32_t link) const {
  if (link >= 0) return nullptr;
  int32_t i = -(link + 1);
  return i < constants_.count() ? &constants_[i] : nullptr;
}
