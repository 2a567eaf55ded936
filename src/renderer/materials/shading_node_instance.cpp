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
      for (int32_t i = 0; i < n; ++i) params[i].init(type->paramTemplates[i].typeCode);
    } catch (...) {
      delete[] params;
      throw;
    }
  }
}

ShadingNodeInstance::~ShadingNodeInstance() {
  delete[] params;
}

int32_t ShadingNodeInstance::findParam(const char* name) const {
  return type->findParam(name);
}
