/*
 * Builds a node's parameter values and destroys them again, under two kinds of ownership. One
 * constructor allocates the array; the other constructs the values in the caller's storage and
 * clears ownsParams_, which the destructor reads to choose between delete[] and plain destructor
 * calls. Both run initParams, which gives each value the code of its template, so later packing
 * finds matrix storage and list codes in place.
 */
#include "renderer/materials/shading_node_instance.h"

#include <new>

#include "foundation/exception_msg.h"
#include "renderer/materials/shading_node_type.h"

ShadingNodeInstance::ShadingNodeInstance(ShadingGraph* owner, const ShadingNodeType* nodeType,
                                         int32_t position)
    : graph(owner), type(nodeType), index(position) {
  int32_t n = type->paramCount;
  if (n > 0) {
    params = new (std::nothrow) ShadingNodeParamValue[n];
    if (!params)
      throw ZUtils::ExceptionMsg("[ShadingNodeInstance] Could not allocate %d parameter values", n);
    try {
      initParams();
    } catch (...) {
      delete[] params;
      throw;
    }
  }
}

ShadingNodeInstance::ShadingNodeInstance(ShadingGraph* owner, const ShadingNodeType* nodeType, int32_t position,
                                         ShadingNodeParamValue* storage, ShadingGraphPool* pool)
    : graph(owner), type(nodeType), index(position), ownsParams_(0) {
  int32_t n = type->paramCount;
  if (n <= 0) return;
  params = storage;
  for (int32_t i = 0; i < n; ++i) new (&params[i]) ShadingNodeParamValue;
  try {
    initParams(pool);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the values are destroyed here; their
    // memory stays with the caller.
    for (int32_t i = 0; i < n; ++i) params[i].~ShadingNodeParamValue();
    throw;
  }
}

void ShadingNodeInstance::initParams(ShadingGraphPool* pool) {
  const ShadingNodeParamTemplate* templates = type->paramTemplates;
  for (int32_t i = 0, n = type->paramCount; i < n; ++i) params[i].init(templates[i].typeCode, pool);
}

ShadingNodeInstance::~ShadingNodeInstance() {
  if (ownsParams_) {
    delete[] params;
  } else if (params) {
    for (int32_t i = 0; i < type->paramCount; ++i) params[i].~ShadingNodeParamValue();
  }
}

int32_t ShadingNodeInstance::findParam(const char* name) const {
  return type->findParam(name);
}
