/*
 * Resolves a shader link or a material id, together with a hit's face id, to an index in the BRDF
 * table, and builds the grey record used when there is none. The two lookups differ in how they
 * decode their input; both then go to brdfIndex for a direct BRDF or to resolveMaterial for a
 * material record. resolveMaterial asks multiMaterialSlot for the entry at each multi-material
 * level, and a failed step returns kNoBRDF. Only lookupBRDF turns that into the grey record.
 */
#include "renderer/shaders/brdf/material_lookup.h"

#include <cstring>

namespace zedx {
namespace {

constexpr int32_t kUnset = 2147483647;
constexpr uint32_t kLinkKindShift = 24;
constexpr uint32_t kLinkKindMask = 7;
constexpr uint32_t kLinkIndexMask = 0xFFFFFF;

HLSLTextureData input(bool scalar, float first) {
  HLSLTextureData t{};
  t.flagsAndColorspace = scalar ? kTexScalar : 0;
  t.color = {first, scalar ? 0.0f : first, scalar ? 0.0f : first};
  t.textureID = -1;
  t.resultMult = 1;
  t.ccContrast = 1;
  t.invGamma = 1;
  t.repeatUV = {1, 1};
  return t;
}

HLSLBRDFData makeGreyDiffuse() {
  HLSLBRDFData r;
  // Clears the padding as well as the fields, so that the record can be compared byte by byte.
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  HLSLShadingGraphData& g = r.graphData;
  g.firstNodeOffs = -1;
  HLSLShadingGraphDst* outputs[] = {&g.emissiveColor,   &g.diffuseColor, &g.reflColor,
                                    &g.reflGlossiness,  &g.metalness,    &g.reflFresnelIOR,
                                    &g.refractionColor, &g.refractIOR,   &g.refractionGlossiness};
  for (HLSLShadingGraphDst* o : outputs) *o = {{0, 0, 0}, -1};
  g.reflGlossiness.color = {1, 0, 0};
  g.reflFresnelIOR.color = {1.6f, 0, 0};
  g.refractIOR.color = {1, 0, 0};
  g.refractionGlossiness.color = {1, 0, 0};
  r.emissiveColor = input(false, 0);
  r.emissiveAmount = input(true, 1);
  r.diffuseColor = input(false, 0.5f);
  r.diffuseAmount = input(true, 1);
  r.refl1.color = input(false, 0);
  r.refl1.amount = input(true, 1);
  r.refl1.glossiness = input(true, 1);
  r.refl1.metalness = input(true, 0);
  r.refl1.fresnelIOR = input(true, 0);
  r.refl1.gtrGamma = 2;
  r.refractionColor = input(false, 0);
  r.refractIOR = input(true, 0);
  r.refractionGlossiness = input(true, 0);
  r.bump = input(true, 0);
  // The record default is 0, which only non-opaque instances read; the fallback
  // must stay solid wherever it lands.
  r.opacity = input(true, 1);
  r.bumpMult = 1;
  r.bumpFirstNodeOffs = -1;
  r.bumpOutSlot0 = r.bumpOutSlotU = r.bumpOutSlotV = -1;
  r.fogColor = {1, 1, 1};
  r.fogMult = 1;
  r.fogBias = 1;
  return r;
}

int32_t brdfIndex(const MaterialTables& t, uint32_t index) {
  return index < t.numBRDFs ? int32_t(index) : kNoBRDF;
}

int32_t resolveMaterial(const MaterialTables& t, uint32_t index, int32_t faceMtlID, int depth) {
  // Depths 0 to 4 are read, so a record that points at itself ends as "none" after five reads.
  if (index >= t.numMtls || depth > kMaxMaterialNesting) return kNoBRDF;
  const HLSLMaterialData& m = t.mtls[index];
  if (!(m.flags & 1)) return m.brdfID == kUnset || m.brdfID < 0 ? kNoBRDF : brdfIndex(t, uint32_t(m.brdfID));
  const int32_t slot = multiMaterialSlot(m, faceMtlID);
  if (slot < 0) return kNoBRDF;
  const int32_t id = m.mtlMultiIDs[slot];
  if (id == kUnset) return kNoBRDF;
  // BRDF i is stored as ~i, which is negative for each i from 0: -2 gives back 1.
  if (id < 0) return brdfIndex(t, ~uint32_t(id));
  return resolveMaterial(t, uint32_t(id), faceMtlID, depth + 1);
}

}  // namespace

int32_t multiMaterialSlot(const HLSLMaterialData& mtl, int32_t faceMtlID) {
  const int32_t maxId = mtl.maxMtlMultiID;
  if (mtl.flags & 2) {
    // 64 bits keep maxId + 1 from overflowing at the largest int32_t.
    const int64_t n = maxId < 0 ? 32 : int64_t(maxId) + 1;
    int64_t v = int64_t(faceMtlID) % n;
    // The remainder takes the sign of the face id: with maxId 40, face -6 gives -6, then 35, which
    // is past the 32 entries.
    if (v < 0) v += n;
    return v <= 31 ? int32_t(v) : -1;
  }
  if (faceMtlID < 0 || faceMtlID > 31) return -1;
  if (maxId >= 0 && faceMtlID > maxId) return -1;
  return faceMtlID;
}

int32_t lookupBRDFIndex(const MaterialTables& tables, uint32_t shaderLink, int32_t faceMtlID) {
  const uint32_t index = shaderLink & kLinkIndexMask;
  // The mask drops bits 27 and up, so 0x1A000001 is still kind 2, index 1.
  switch ((shaderLink >> kLinkKindShift) & kLinkKindMask) {
    case 2:
      return brdfIndex(tables, index);
    case 4:
      return resolveMaterial(tables, index, faceMtlID, 0);
    default:
      return kNoBRDF;
  }
}

int32_t lookupMaterialId(const MaterialTables& tables, int32_t materialId, int32_t faceMtlID) {
  if (materialId == kUnset) return kNoBRDF;
  if (materialId < 0) return brdfIndex(tables, ~uint32_t(materialId));
  return resolveMaterial(tables, uint32_t(materialId), faceMtlID, 0);
}

const HLSLBRDFData& lookupBRDF(const MaterialTables& tables, uint32_t shaderLink, int32_t faceMtlID) {
  const int32_t i = lookupBRDFIndex(tables, shaderLink, faceMtlID);
  return i == kNoBRDF ? greyDiffuseBRDF() : tables.brdfs[i];
}

const HLSLBRDFData& greyDiffuseBRDF() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid and
  // its address identifies the fallback.
  static const HLSLBRDFData grey = makeGreyDiffuse();
  return grey;
}

}  // namespace zedx
