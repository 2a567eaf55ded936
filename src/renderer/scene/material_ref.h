#pragma once
// The material reference: the 32-bit shader link of an instance. Bits 24-26 give the
// kind (2 BRDF, 3 unset BRDF, 4 material, 5 unset material), bits 0-23 the record.
// A material index on the CPU side is signed: >= 0 a material, ~i the BRDF i, INT_MAX unset.

#include <cstdint>

namespace zedx {

inline constexpr int32_t kUnsetMaterialIndex = 2147483647;
inline constexpr uint32_t kMaterialRefBRDF = 0x2000000;
inline constexpr uint32_t kMaterialRefUnsetBRDF = 0x3000000;
inline constexpr uint32_t kMaterialRefMaterial = 0x4000000;
inline constexpr uint32_t kMaterialRefUnsetMaterial = 0x5000000;

uint32_t encodeMaterialRef(int32_t index);

}  // namespace zedx
