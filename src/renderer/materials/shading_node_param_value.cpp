#include "renderer/materials/shading_node_param_value.h"

#include <cstring>

#include "foundation/exception_msg.h"
#include "renderer/materials/shading_node_type.h"
#include "zeth/valloc.h"

namespace {

void* allocateOrThrow(size_t bytes) {
  void* block = vmalloc(bytes);
  if (!block) throw ZUtils::ExceptionMsg("[ShadingNodeParamValue] Could not allocate %zu bytes", bytes);
  return block;
}

float* newIdentity(int floats) {
  auto* m = static_cast<float*>(allocateOrThrow(sizeof(float) * floats));
  std::memset(m, 0, sizeof(float) * floats);
  m[0] = m[4] = m[8] = 1.0f;
  return m;
}

}  // namespace

void ShadingNodeParamValue::init(int32_t code) {
  reset();
  switch (code) {
    case ShadingCode::AColor:
      setComponents(0, 0, 0, 1);
      break;
    case ShadingCode::Matrix:
      value.block = newIdentity(9);
      break;
    case ShadingCode::Transform:
      value.block = newIdentity(12);
      break;
    default:
      break;
  }
  typeCode = static_cast<uint32_t>(code);
}

void ShadingNodeParamValue::reset() {
  if (typeCode == ShadingCode::Matrix || typeCode == ShadingCode::Transform) {
    vfree(value.block);
  } else if (ShadingCode::isList(static_cast<int32_t>(typeCode))) {
    vfree(value.array);
  }
  typeCode = 0;
  count = 0;
  isSet = 0;
  link = kNotLinked;
  std::memset(&value, 0, sizeof value);
}

bool ShadingNodeParamValue::isConstant() const {
  auto code = static_cast<int32_t>(typeCode);
  if (ShadingCode::isTexture(code)) return link < 0;
  if (ShadingCode::isTextureList(code)) {
    for (int32_t i = 0; i < count; ++i)
      if (links()[i].link >= 0) return false;
  }
  return true;
}

void ShadingNodeParamValue::assignElements(const void* data, int32_t n, int32_t elementSize) {
  if (!ShadingCode::isList(static_cast<int32_t>(typeCode)))
    throw ZUtils::ExceptionMsg("[ShadingNodeParamValue] A list was assigned to a value of type %u", typeCode);
  if (n < 0 || !data) n = 0;
  void* block = nullptr;
  if (n > 0) {
    size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(elementSize);
    block = allocateOrThrow(bytes);
    std::memcpy(block, data, bytes);
  }
  vfree(value.array);
  value.array = block;
  count = n;
}
