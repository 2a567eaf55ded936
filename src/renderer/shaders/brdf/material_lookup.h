#pragma once
// From an instance's shader link and a triangle's face material id to the BRDF record
// that shades the hit.
//
// Choices:
// - a link of kind 2 names a BRDF, kind 4 a material record; every other kind (the unset
//   kinds 3 and 5 included) or a record past the table is "none";
// - a material without bit 0 uses `brdfID`; a multi-material takes the face id: with the
//   wrap bit, modulo `maxMtlMultiID` + 1 (32 when it is -1), as a non-negative remainder;
//   without it, the id only when it is 0 to 31 and at most `maxMtlMultiID` (any of 0 to
//   31 when -1). A wrapped id past 31 (`maxMtlMultiID` may be up to any listed value)
//   names no entry;
// - an entry that is itself a material record is resolved with the same face id, at
//   most kMaxMaterialNesting deep (the manager cannot make a cycle, but a bad table must
//   not hang a shader);
// - "none" shades as grey diffuse 0.5 (greyDiffuseBRDF).
#include <cstddef>
#include <cstdint>

#include "renderer/shaders/hlsl_records.h"

namespace zedx {

inline constexpr int32_t kNoBRDF = -1;
inline constexpr int kMaxMaterialNesting = 4;

// The material and BRDF tables as the shaders bind them (`s_mtls`, `s_brdfs`).
struct MaterialTables {
  const HLSLMaterialData* mtls = nullptr;
  uint32_t numMtls = 0;
  const HLSLBRDFData* brdfs = nullptr;
  uint32_t numBRDFs = 0;
};

// The entry of a multi-material for a face id, or -1 when the face id selects none.
int32_t multiMaterialSlot(const HLSLMaterialData& mtl, int32_t faceMtlID);

// The BRDF index for a hit, or kNoBRDF.
int32_t lookupBRDFIndex(const MaterialTables& tables, uint32_t shaderLink, int32_t faceMtlID);

// The BRDF index a material id (the CPU encoding: >= 0 material, ~i BRDF i) names for
// a face id, or kNoBRDF.
int32_t lookupMaterialId(const MaterialTables& tables, int32_t materialId, int32_t faceMtlID);

// The record a hit shades with: the looked-up BRDF, or grey diffuse.
const HLSLBRDFData& lookupBRDF(const MaterialTables& tables, uint32_t shaderLink, int32_t faceMtlID);

// Diffuse (0.5, 0.5, 0.5), opaque, nothing else; the record defaults elsewhere.
const HLSLBRDFData& greyDiffuseBRDF();

}  // namespace zedx
