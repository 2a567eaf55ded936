#pragma once
// The shaders' record of one instance, derived from its transform, flag word and
// moving-instance slot.

#include "renderer/scene/tlas_wrapper.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx {

void writeInstanceData(const TLASInstance& instance, HLSLInstanceData& out);

}  // namespace zedx
