/*
 * Packs a signed index into kind bits plus a 24-bit record number; unset or oversized indices get
 * their kind's unset code.
 */
#include "renderer/scene/material_ref.h"

namespace zedx {

uint32_t encodeMaterialRef(int32_t index) {
  if (index < 0) {
    // -1 gives BRDF 0 and -3 gives BRDF 2.
    const uint32_t brdf = ~uint32_t(index);
    if (brdf == uint32_t(kUnsetMaterialIndex) || brdf > 0xFFFFFF) return kMaterialRefUnsetBRDF;
    return brdf | kMaterialRefBRDF;
  }
  if (index == kUnsetMaterialIndex || index > 0xFFFFFF) return kMaterialRefUnsetMaterial;
  return uint32_t(index) | kMaterialRefMaterial;
}

}  // namespace zedx
