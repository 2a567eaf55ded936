/*
 * Manages the one block of storage a value may own. init gives matrices and transforms an identity
 * block from the heap or a pool, assignElements replaces a list's block, and reset releases what
 * is held. reset relies on typeCode and pooled alone to choose how, so both must agree with the
 * union at all times.
 */
#include "renderer/materials/shading_node_param_value.h"

#include <cstring>

#include "foundation/exception_msg.h"
#include "renderer/materials/shading_graph_pool.h"
#include "renderer/materials/shading_node_type.h"
#include "zeth/valloc.h"

namespace {

void* allocateOrThrow(size_t bytes) {
  void* block = vmalloc(bytes);
  if (!block) throw ZUtils::ExceptionMsg("[ShadingNodeParamValue] Could not allocate %zu bytes", bytes);
  return block;
}

// Must match the size newIdentity takes, 36 or 48 bytes, because the pool gets the block back by
// this size.
size_t blockBytes(uint32_t code) {
  return sizeof(float) * (code == ShadingCode::Matrix ? 9 : 12);
}

float* newIdentity(int32_t code, ShadingGraphPool* pool) {
  int floats = code == ShadingCode::Matrix ? 9 : 12;
  auto* m = static_cast<float*>(pool ? pool->take(sizeof(float) * floats) : allocateOrThrow(sizeof(float) * floats));
  std::memset(m, 0, sizeof(float) * floats);
  // Elements 0, 4 and 8 are the diagonal; a transform's offset in 9 to 11 stays zero.
  m[0] = m[4] = m[8] = 1.0f;
  return m;
}

}  // namespace

void ShadingNodeParamValue::init(int32_t code, ShadingGraphPool* pool) {
  if (typeCode != 0) reset();  // a fresh value holds no storage: nodes init every value once
  count = 0;
  isSet = 0;
  link = kNotLinked;
  value.v[0] = value.v[1] = value.v[2] = value.v[3] = 0;
  if (code == ShadingCode::AColor) {
    value.v[3] = 1;
  } else if (code == ShadingCode::Matrix || code == ShadingCode::Transform) {
    value.block = newIdentity(code, pool);
    pooled = pool != nullptr;
  }
  // Set last: if the allocation throws, the code is still 0 and the destructor frees nothing.
  typeCode = static_cast<uint32_t>(code);
}

void ShadingNodeParamValue::reset() {
  if (typeCode == ShadingCode::Matrix || typeCode == ShadingCode::Transform) {
    if (pooled)
      ShadingGraphPool::giveBack(value.block, blockBytes(typeCode));
    else
      vfree(value.block);
  } else if (ShadingCode::isList(static_cast<int32_t>(typeCode))) {
    vfree(value.array);
  }
  typeCode = 0;
  count = 0;
  isSet = 0;
  pooled = 0;
  link = kNotLinked;
  std::memset(&value, 0, sizeof value);
}

bool ShadingNodeParamValue::isConstant() const {
  auto code = static_cast<int32_t>(typeCode);
  // kNotLinked is positive, so a value without a link is not constant.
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
    // Widened before multiplying, so a large count does not overflow 32 bits.
    size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(elementSize);
    block = allocateOrThrow(bytes);
    std::memcpy(block, data, bytes);
  }
  vfree(value.array);
  value.array = block;
  count = n;
}
