#pragma once
// Records shared between the CPU side and the C++ shaders. Their byte layout is the
// constant-buffer packing of HLSL (16-byte rows) and is checked field by field.

#include <swd/hlsl.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

// The physical camera block of the camera record.
struct HLSLPhysicalCameraData {
  int32_t cameraTypeAndFlags;  // bits 0-3: camera type
  float filmWidth;
  float apertureDist;
  float focalLength;
  float zoomFactor;
  float vertTilt_or_eyeDistance;
  float horTilt;
  float horShift_or_panoCamFovX;
  float vertShift_or_panoCamFovY;
  float apertureSize;
  float focusDist;
  float centerBias;
  float biasPower;
  int32_t numSides;
  float sidesRotationDeg;
  float sidesRotationRad;
  float aniso;
};
static_assert(sizeof(HLSLPhysicalCameraData) == 68);
static_assert(offsetof(HLSLPhysicalCameraData, vertTilt_or_eyeDistance) == 20);
static_assert(offsetof(HLSLPhysicalCameraData, centerBias) == 44);
static_assert(offsetof(HLSLPhysicalCameraData, numSides) == 52);
static_assert(offsetof(HLSLPhysicalCameraData, aniso) == 64);

// The view camera: camera-to-world axes and offset, their inverse, and the projection.
struct HLSLCameraData {
  swd::float4 c2w_x;
  swd::float4 c2w_y;
  swd::float4 c2w_z;
  swd::float4 c2w_offs;
  swd::float4 w2c_x;
  swd::float4 w2c_y;
  swd::float4 w2c_z;
  swd::float4 w2c_offs;
  float precalc;
  float hfov;
  int32_t pxWidth;
  int32_t pxHeight;
  int32_t upAxis;
  uint32_t pad0[3];
  HLSLPhysicalCameraData physProp;
  uint32_t pad1[3];  // the constant buffer is 240 bytes, 228 of them used
};
static_assert(offsetof(HLSLCameraData, c2w_y) == 16);
static_assert(offsetof(HLSLCameraData, c2w_offs) == 48);
static_assert(offsetof(HLSLCameraData, w2c_x) == 64);
static_assert(offsetof(HLSLCameraData, w2c_offs) == 112);
static_assert(offsetof(HLSLCameraData, precalc) == 128);
static_assert(offsetof(HLSLCameraData, hfov) == 132);
static_assert(offsetof(HLSLCameraData, pxWidth) == 136);
static_assert(offsetof(HLSLCameraData, pxHeight) == 140);
static_assert(offsetof(HLSLCameraData, upAxis) == 144);
static_assert(offsetof(HLSLCameraData, physProp) == 160);
static_assert(offsetof(HLSLCameraData, physProp) + sizeof(HLSLPhysicalCameraData) == 228);
static_assert(sizeof(HLSLCameraData) == 240);

// The constant record of one mesh geometry (`g_constdata`): its bounds, the layout of its
// interleaved vertices and the ids the hit shaders report. Uploaded as one 64-byte element
// in a 256-byte constant-buffer slot; the last 4 bytes carry nothing.
struct HLSLConstGeometryData {
  swd::float4 bboxMin;  // w = 1
  swd::float4 bboxMax;  // w = 1
  int32_t numFloatsPerVertex;
  int32_t hasNormals;
  int32_t hasUVs;
  int32_t numUVDims;
  int32_t blasGeomID;
  int32_t blasID;
  int32_t faceMtlID;  // -1: the faces differ, g_faceMtlIDs holds them
  int32_t pad0;
};
static_assert(offsetof(HLSLConstGeometryData, bboxMax) == 16);
static_assert(offsetof(HLSLConstGeometryData, numFloatsPerVertex) == 32);
static_assert(offsetof(HLSLConstGeometryData, hasNormals) == 36);
static_assert(offsetof(HLSLConstGeometryData, hasUVs) == 40);
static_assert(offsetof(HLSLConstGeometryData, numUVDims) == 44);
static_assert(offsetof(HLSLConstGeometryData, blasGeomID) == 48);
static_assert(offsetof(HLSLConstGeometryData, blasID) == 52);
static_assert(offsetof(HLSLConstGeometryData, faceMtlID) == 56);
static_assert(sizeof(HLSLConstGeometryData) == 64);

// The image options the tracer and the post passes read ("Image Options CB", 116 bytes
// used, uploaded as 128).
struct HLSLImageOptions {
  float exposure;     // stops
  float hilightBurn;  // 1: linear, 0: highlights fully compressed
  uint32_t pad0[2];
  swd::float4 cameraExposureAndColor;
  int32_t storeDenoisingRenderElements;
  int32_t numAASamplesPerFrame;
  int32_t applyLUT;
  float lutAmount;
  int32_t lutIs3D;
  int32_t lutSideSize;
  uint32_t pad1[2];
  swd::float4 lutDomainMin;
  swd::float4 lutCubeSideInv;  // per channel (side - 1) / (domain maximum - domain minimum)
  int32_t useOverlay;
  int32_t denoiserBlending;
  int32_t storeGBuffer;
  float noiseThreshold;
  int32_t activePixelsOverlay;
  uint32_t pad2[3];
};
static_assert(offsetof(HLSLImageOptions, hilightBurn) == 4);
static_assert(offsetof(HLSLImageOptions, cameraExposureAndColor) == 16);
static_assert(offsetof(HLSLImageOptions, storeDenoisingRenderElements) == 32);
static_assert(offsetof(HLSLImageOptions, numAASamplesPerFrame) == 36);
static_assert(offsetof(HLSLImageOptions, applyLUT) == 40);
static_assert(offsetof(HLSLImageOptions, lutAmount) == 44);
static_assert(offsetof(HLSLImageOptions, lutIs3D) == 48);
static_assert(offsetof(HLSLImageOptions, lutSideSize) == 52);
static_assert(offsetof(HLSLImageOptions, lutDomainMin) == 64);
static_assert(offsetof(HLSLImageOptions, lutCubeSideInv) == 80);
static_assert(offsetof(HLSLImageOptions, useOverlay) == 96);
static_assert(offsetof(HLSLImageOptions, denoiserBlending) == 100);
static_assert(offsetof(HLSLImageOptions, storeGBuffer) == 104);
static_assert(offsetof(HLSLImageOptions, noiseThreshold) == 108);
static_assert(offsetof(HLSLImageOptions, activePixelsOverlay) == 112);
static_assert(sizeof(HLSLImageOptions) == 128);

// The G-buffer the tracer writes for the denoisers and the post passes.
//
// "Rendered Normal & Depth" (R32G32B32A32_FLOAT): the shading normal octahedrally
// encoded in [-1, 1]^2, the view depth (distance along the view axis), and the instance
// id + 1 as a float (0: nothing hit, the background).
struct GBufferNormalDepth {
  swd::float2 octNormal;
  float viewDepth;
  float instanceIdPlusOne;
};
static_assert(sizeof(GBufferNormalDepth) == 16);
static_assert(offsetof(GBufferNormalDepth, viewDepth) == 8);
static_assert(offsetof(GBufferNormalDepth, instanceIdPlusOne) == 12);

// "Rendered Velocity" (R32G32_FLOAT): where the surface seen in a pixel was in the
// previous frame, in pixels, previous minus current.
struct GBufferVelocity {
  float dx, dy;
};
static_assert(sizeof(GBufferVelocity) == 8);

// "Rendered Albedo" (R32G32B32A32_FLOAT): the surface albedo, 1 in alpha.
// "Rendered Additional" (R32G32B32A32_FLOAT): light the denoiser must not blur (the
// directly seen background and emission), already contained in "Rendered RGB".
// "Noise Level" (R32_FLOAT): the relative standard error of the pixel's estimate.
// The checker set ("Rendered Checker ...") is the same with the colour of a disjoint
// half of the samples.

inline swd::float2 octEncodeNormal(swd::float3 n) {
  float l1 = std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z);
  if (!(l1 > 0.0f)) return {0.0f, 0.0f};
  float x = n.x / l1, y = n.y / l1;
  if (n.z < 0.0f) {
    float ox = (1.0f - std::fabs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
    float oy = (1.0f - std::fabs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
    x = ox;
    y = oy;
  }
  return {x, y};
}

inline swd::float3 octDecodeNormal(swd::float2 e) {
  swd::float3 n{e.x, e.y, 1.0f - std::fabs(e.x) - std::fabs(e.y)};
  float t = n.z < 0.0f ? -n.z : 0.0f;
  n.x += n.x >= 0.0f ? -t : t;
  n.y += n.y >= 0.0f ? -t : t;
  float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  return l > 0.0f ? swd::float3{n.x / l, n.y / l, n.z / l} : swd::float3{0.0f, 0.0f, 1.0f};
}

// One instance of a top-level structure as the shaders see it (`s_instances`), at
// offset id × 140: the object-to-world transform, its inverse, the normal transform (the
// cofactors, sign-corrected for mirroring), the shader link and the previous-frame slot.
struct HLSLInstanceData {
  swd::column_major<swd::float3x3> objToWorldTm;  // column i is axis i
  swd::float3 objToWorldOffs;
  swd::column_major<swd::float3x3> worldToObjTm;
  swd::float3 worldToObjOffs;
  swd::column_major<swd::float3x3> normalObjToWorldTm;
  int32_t shaderLink;
  int32_t movingInstanceIdx;  // -1 when the instance never moved
};
static_assert(offsetof(HLSLInstanceData, objToWorldOffs) == 36);
static_assert(offsetof(HLSLInstanceData, worldToObjTm) == 48);
static_assert(offsetof(HLSLInstanceData, worldToObjOffs) == 84);
static_assert(offsetof(HLSLInstanceData, normalObjToWorldTm) == 96);
static_assert(offsetof(HLSLInstanceData, shaderLink) == 132);
static_assert(offsetof(HLSLInstanceData, movingInstanceIdx) == 136);
static_assert(sizeof(HLSLInstanceData) == 140);

// The material tables (`s_mtls`, `s_brdfs`): structured buffers of tightly packed
// records, every field 32 bits, no padding. How the shaders read them (lookup and
// multi-material wrap, the order of a folded input's operations, the layered model and
// its distributions, refraction and fog, opacity, bump) is written beside each reader
// in shaders/brdf/.

// One BRDF input reduced to a bitmap lookup and a few operations on it.
struct HLSLTextureData {
  int32_t flagsAndColorspace;  // bits 0-1 colour space, then the kTex* flags
  swd::float3 color;
  float texMult;
  int32_t textureID;
  float resultMult;
  float ccBrightness;
  float ccContrast;
  float invGamma;
  swd::float2 repeatUV;
  swd::float2 offsetUV;
};
static_assert(offsetof(HLSLTextureData, color) == 4);
static_assert(offsetof(HLSLTextureData, texMult) == 16);
static_assert(offsetof(HLSLTextureData, textureID) == 20);
static_assert(offsetof(HLSLTextureData, resultMult) == 24);
static_assert(offsetof(HLSLTextureData, ccBrightness) == 28);
static_assert(offsetof(HLSLTextureData, ccContrast) == 32);
static_assert(offsetof(HLSLTextureData, invGamma) == 36);
static_assert(offsetof(HLSLTextureData, repeatUV) == 40);
static_assert(offsetof(HLSLTextureData, offsetUV) == 48);
static_assert(sizeof(HLSLTextureData) == 56);

inline constexpr int32_t kTexColorSpaceMask = 3;
inline constexpr int32_t kTexScalar = 4;
inline constexpr int32_t kTexInvert = 8;
inline constexpr int32_t kTexColorCorrect = 16;
inline constexpr int32_t kTexIntensity = 32;
inline constexpr int32_t kTexAlpha = 64;
inline constexpr int32_t kTexCropU = 128;
inline constexpr int32_t kTexCropV = 256;

// One output of a BRDF's shading graph: the constant, or the result slot of its node.
struct HLSLShadingGraphDst {
  swd::float3 color;
  int32_t outputSlot;
};
static_assert(offsetof(HLSLShadingGraphDst, outputSlot) == 12);
static_assert(sizeof(HLSLShadingGraphDst) == 16);

struct HLSLShadingGraphData {
  int32_t firstNodeOffs;  // word offset in the node table, -1 none
  HLSLShadingGraphDst emissiveColor;
  HLSLShadingGraphDst diffuseColor;
  HLSLShadingGraphDst reflColor;
  HLSLShadingGraphDst reflGlossiness;
  HLSLShadingGraphDst metalness;
  HLSLShadingGraphDst reflFresnelIOR;
  HLSLShadingGraphDst refractionColor;
  HLSLShadingGraphDst refractIOR;
  HLSLShadingGraphDst refractionGlossiness;
};
static_assert(offsetof(HLSLShadingGraphData, emissiveColor) == 4);
static_assert(offsetof(HLSLShadingGraphData, diffuseColor) == 20);
static_assert(offsetof(HLSLShadingGraphData, reflColor) == 36);
static_assert(offsetof(HLSLShadingGraphData, reflGlossiness) == 52);
static_assert(offsetof(HLSLShadingGraphData, metalness) == 68);
static_assert(offsetof(HLSLShadingGraphData, reflFresnelIOR) == 84);
static_assert(offsetof(HLSLShadingGraphData, refractionColor) == 100);
static_assert(offsetof(HLSLShadingGraphData, refractIOR) == 116);
static_assert(offsetof(HLSLShadingGraphData, refractionGlossiness) == 132);
static_assert(sizeof(HLSLShadingGraphData) == 148);

// The reflection layer.
struct HLSLBRDFReflData {
  HLSLTextureData color;
  HLSLTextureData amount;
  HLSLTextureData glossiness;
  HLSLTextureData metalness;
  HLSLTextureData fresnelIOR;
  int32_t enabled;
  int32_t brdfType;  // 0 Phong, 1 Blinn, 2 Ward, 3 the first BRDFAlSurface distribution, 4 GGX
  int32_t fresnelType;
  int32_t glossinessIsRoughness;
  int32_t amountIsIncidentMult;
  int32_t lockIOR;
  float gtrGamma;
};
static_assert(offsetof(HLSLBRDFReflData, amount) == 56);
static_assert(offsetof(HLSLBRDFReflData, glossiness) == 112);
static_assert(offsetof(HLSLBRDFReflData, metalness) == 168);
static_assert(offsetof(HLSLBRDFReflData, fresnelIOR) == 224);
static_assert(offsetof(HLSLBRDFReflData, enabled) == 280);
static_assert(offsetof(HLSLBRDFReflData, brdfType) == 284);
static_assert(offsetof(HLSLBRDFReflData, fresnelType) == 288);
static_assert(offsetof(HLSLBRDFReflData, glossinessIsRoughness) == 292);
static_assert(offsetof(HLSLBRDFReflData, amountIsIncidentMult) == 296);
static_assert(offsetof(HLSLBRDFReflData, lockIOR) == 300);
static_assert(offsetof(HLSLBRDFReflData, gtrGamma) == 304);
static_assert(sizeof(HLSLBRDFReflData) == 308);

struct HLSLBRDFData {
  HLSLShadingGraphData graphData;
  HLSLTextureData emissiveColor;
  HLSLTextureData emissiveAmount;
  HLSLTextureData diffuseColor;
  HLSLTextureData diffuseAmount;
  HLSLBRDFReflData refl1;
  HLSLTextureData refractionColor;
  HLSLTextureData refractIOR;
  HLSLTextureData refractionGlossiness;
  HLSLTextureData bump;
  HLSLTextureData opacity;
  float bumpMult;
  int32_t bumpFirstNodeOffs;
  int32_t bumpOutSlot0;
  int32_t bumpOutSlotU;
  int32_t bumpOutSlotV;
  int32_t bumpTexIsScalar;
  int32_t hasRefr;  // 0 none, 1 refraction, 2 refraction that lets shadow rays through
  int32_t emissionAffectsGI;
  int32_t hasFog;
  swd::float3 fogColor;
  float fogMult;
  float fogBias;
};
static_assert(offsetof(HLSLBRDFData, emissiveColor) == 148);
static_assert(offsetof(HLSLBRDFData, emissiveAmount) == 204);
static_assert(offsetof(HLSLBRDFData, diffuseColor) == 260);
static_assert(offsetof(HLSLBRDFData, diffuseAmount) == 316);
static_assert(offsetof(HLSLBRDFData, refl1) == 372);
static_assert(offsetof(HLSLBRDFData, refractionColor) == 680);
static_assert(offsetof(HLSLBRDFData, refractIOR) == 736);
static_assert(offsetof(HLSLBRDFData, refractionGlossiness) == 792);
static_assert(offsetof(HLSLBRDFData, bump) == 848);
static_assert(offsetof(HLSLBRDFData, opacity) == 904);
static_assert(offsetof(HLSLBRDFData, bumpMult) == 960);
static_assert(offsetof(HLSLBRDFData, bumpFirstNodeOffs) == 964);
static_assert(offsetof(HLSLBRDFData, bumpOutSlot0) == 968);
static_assert(offsetof(HLSLBRDFData, bumpOutSlotU) == 972);
static_assert(offsetof(HLSLBRDFData, bumpOutSlotV) == 976);
static_assert(offsetof(HLSLBRDFData, bumpTexIsScalar) == 980);
static_assert(offsetof(HLSLBRDFData, hasRefr) == 984);
static_assert(offsetof(HLSLBRDFData, emissionAffectsGI) == 988);
static_assert(offsetof(HLSLBRDFData, hasFog) == 992);
static_assert(offsetof(HLSLBRDFData, fogColor) == 996);
static_assert(offsetof(HLSLBRDFData, fogMult) == 1008);
static_assert(offsetof(HLSLBRDFData, fogBias) == 1012);
static_assert(sizeof(HLSLBRDFData) == 1016);

// A multi-material: face material ids 0 to 31 mapped to material ids.
struct HLSLMaterialData {
  int32_t flags;  // 1 multi, 2 wrap ids, 4 a part has an opacity texture, 8 a part refracts
  int32_t brdfID;
  int32_t maxMtlMultiID;
  int32_t mtlMultiIDs[32];
};
static_assert(offsetof(HLSLMaterialData, brdfID) == 4);
static_assert(offsetof(HLSLMaterialData, maxMtlMultiID) == 8);
static_assert(offsetof(HLSLMaterialData, mtlMultiIDs) == 12);
static_assert(sizeof(HLSLMaterialData) == 140);

// The control block of every ray dispatch ("Control Data CB", 144 bytes): the row split
// of a multi-device frame and the parameters of the queries and bakes.
struct HLSLControlData {
  int32_t aaSampleIdx;
  int32_t reserved;
  int32_t maxShadowRaysPerWarp;
  int32_t localResultsSizePerWarp;
  int32_t rowGroupSize;
  int32_t rowStrideOffset;
  int32_t rowStride;
  int32_t rowTotalForDevice;
  int32_t intersectionFlags;  // bit 0: the gizmo structure; bit 1: one instance id per pixel
  int32_t numMinDistSamples;
  int32_t findClosestHitPixelX;
  int32_t findClosestHitPixelY;
  swd::float4 findMinDistP1;
  swd::float4 findMinDistP2;
  swd::float4 findMinDistDir;
  struct {
    int32_t texID, resX, resY, stage, currPass, srcTexIdx, dstTexIdx, isLastPass;
  } createImpMap;
  struct {
    int32_t brdfID, isDisc, outResX, outResY;
  } bakeLightTex;
};
static_assert(offsetof(HLSLControlData, rowGroupSize) == 16);
static_assert(offsetof(HLSLControlData, rowTotalForDevice) == 28);
static_assert(offsetof(HLSLControlData, intersectionFlags) == 32);
static_assert(offsetof(HLSLControlData, findClosestHitPixelY) == 44);
static_assert(offsetof(HLSLControlData, findMinDistP1) == 48);
static_assert(offsetof(HLSLControlData, findMinDistP2) == 64);
static_assert(offsetof(HLSLControlData, findMinDistDir) == 80);
static_assert(offsetof(HLSLControlData, createImpMap) == 96);
static_assert(offsetof(HLSLControlData, bakeLightTex) == 128);
static_assert(sizeof(HLSLControlData) == 144);

// The per-frame block ("Per Frame Data CB", 512 bytes, 500 used).
struct HLSLPerFrameData {
  int32_t frameIdx;
  int32_t numLights;
  int32_t numImportantLights;
  int32_t sunLightIdx;
  float mcSampleOffset;
  uint32_t pad0[3];
  HLSLCameraData cam;
  HLSLCameraData camPrevFrame;
};
static_assert(offsetof(HLSLPerFrameData, mcSampleOffset) == 16);
static_assert(offsetof(HLSLPerFrameData, cam) == 32);
static_assert(offsetof(HLSLPerFrameData, camPrevFrame) == 272);
static_assert(offsetof(HLSLPerFrameData, camPrevFrame) + 228 == 500);
static_assert(sizeof(HLSLPerFrameData) == 512);

// The render options ("Options CB", 328 bytes used, uploaded as 336).
struct HLSLOptions {
  float ambientIntensity;
  int32_t enableLights;
  int32_t enableLightTree;
  float lightTreeEvenSplitCoeff;
  float lightTreeClampThreshold;
  int32_t lightTreeNumSamples;
  int32_t useShadingGraphs;
  int32_t useShadingGraphsForGlossyAndGI;
  int32_t useShadingGraphsForBumpAndNormalMaps;
  int32_t numTotalBounces;
  int32_t enableGI;
  int32_t adaptiveGI;
  int32_t numGIBounces;
  int32_t enableRefl;
  int32_t numReflBounces;
  float minRefGlossiness;
  int32_t enableRefr;
  int32_t numRefrBounces;
  int32_t enableBumpMapping;
  int32_t enableTranspShadows;
  int32_t enableClipOpacityMaps;
  float globalBumpMult;
  int32_t numAreaLightSamples;
  int32_t lightRectSamplingStrategy;
  swd::float4 envColor;
  float envIntensity;
  int32_t envMode;
  int32_t envClampTexToOne;
  int32_t envTexID;
  int32_t envUseImportanceSampling;
  int32_t envImpMapTexID;
  int32_t envImpMapResX;
  int32_t envImpMapResY;
  float envTexRotation;
  int32_t envFlipHorizontally;
  uint32_t pad0[2];
  swd::float4 backgroundColor;
  int32_t backgroundMode;
  int32_t backgroundColorspace;
  int32_t backgroundTexID;
  int32_t backgroundMapping;
  float backgroundRotation;
  int32_t backgroundFit;
  float backgroundIntensity;
  int32_t enableFog;
  int32_t enableFog2;
  float fogExponent;
  float fogExponent2;
  float fogHeight;
  float fogHeight2;
  float fogStartDist;
  float fogStartDist2;
  float fogMaxOpacity;
  float fogMaxOpacity2;
  uint32_t pad1[3];
  swd::float4 fogColor;
  swd::float4 fogColor2;
  float sceneEpsilon;
  int32_t shouldClampSecRayIntensity;
  float secRayIntensityClamp;
  float invMaxDepth;
  int32_t enablePathSpaceFiltering;
  int32_t filterPrimaryRays;
  float cacheCellSize;
  int32_t cacheSampleLimit;
  float cacheRetraceThreshold;
  int32_t aaFilter;
  uint32_t pad2[2];
};
static_assert(offsetof(HLSLOptions, enableLights) == 4);
static_assert(offsetof(HLSLOptions, enableLightTree) == 8);
static_assert(offsetof(HLSLOptions, lightTreeEvenSplitCoeff) == 12);
static_assert(offsetof(HLSLOptions, lightTreeClampThreshold) == 16);
static_assert(offsetof(HLSLOptions, lightTreeNumSamples) == 20);
static_assert(offsetof(HLSLOptions, useShadingGraphs) == 24);
static_assert(offsetof(HLSLOptions, useShadingGraphsForGlossyAndGI) == 28);
static_assert(offsetof(HLSLOptions, useShadingGraphsForBumpAndNormalMaps) == 32);
static_assert(offsetof(HLSLOptions, numTotalBounces) == 36);
static_assert(offsetof(HLSLOptions, enableGI) == 40);
static_assert(offsetof(HLSLOptions, adaptiveGI) == 44);
static_assert(offsetof(HLSLOptions, numGIBounces) == 48);
static_assert(offsetof(HLSLOptions, enableRefl) == 52);
static_assert(offsetof(HLSLOptions, numReflBounces) == 56);
static_assert(offsetof(HLSLOptions, minRefGlossiness) == 60);
static_assert(offsetof(HLSLOptions, enableRefr) == 64);
static_assert(offsetof(HLSLOptions, numRefrBounces) == 68);
static_assert(offsetof(HLSLOptions, enableBumpMapping) == 72);
static_assert(offsetof(HLSLOptions, enableTranspShadows) == 76);
static_assert(offsetof(HLSLOptions, enableClipOpacityMaps) == 80);
static_assert(offsetof(HLSLOptions, globalBumpMult) == 84);
static_assert(offsetof(HLSLOptions, numAreaLightSamples) == 88);
static_assert(offsetof(HLSLOptions, lightRectSamplingStrategy) == 92);
static_assert(offsetof(HLSLOptions, envColor) == 96);
static_assert(offsetof(HLSLOptions, envIntensity) == 112);
static_assert(offsetof(HLSLOptions, envMode) == 116);
static_assert(offsetof(HLSLOptions, envClampTexToOne) == 120);
static_assert(offsetof(HLSLOptions, envTexID) == 124);
static_assert(offsetof(HLSLOptions, envUseImportanceSampling) == 128);
static_assert(offsetof(HLSLOptions, envImpMapTexID) == 132);
static_assert(offsetof(HLSLOptions, envImpMapResX) == 136);
static_assert(offsetof(HLSLOptions, envImpMapResY) == 140);
static_assert(offsetof(HLSLOptions, envTexRotation) == 144);
static_assert(offsetof(HLSLOptions, envFlipHorizontally) == 148);
static_assert(offsetof(HLSLOptions, backgroundColor) == 160);
static_assert(offsetof(HLSLOptions, backgroundMode) == 176);
static_assert(offsetof(HLSLOptions, backgroundColorspace) == 180);
static_assert(offsetof(HLSLOptions, backgroundTexID) == 184);
static_assert(offsetof(HLSLOptions, backgroundMapping) == 188);
static_assert(offsetof(HLSLOptions, backgroundRotation) == 192);
static_assert(offsetof(HLSLOptions, backgroundFit) == 196);
static_assert(offsetof(HLSLOptions, backgroundIntensity) == 200);
static_assert(offsetof(HLSLOptions, enableFog) == 204);
static_assert(offsetof(HLSLOptions, enableFog2) == 208);
static_assert(offsetof(HLSLOptions, fogExponent) == 212);
static_assert(offsetof(HLSLOptions, fogExponent2) == 216);
static_assert(offsetof(HLSLOptions, fogHeight) == 220);
static_assert(offsetof(HLSLOptions, fogHeight2) == 224);
static_assert(offsetof(HLSLOptions, fogStartDist) == 228);
static_assert(offsetof(HLSLOptions, fogStartDist2) == 232);
static_assert(offsetof(HLSLOptions, fogMaxOpacity) == 236);
static_assert(offsetof(HLSLOptions, fogMaxOpacity2) == 240);
static_assert(offsetof(HLSLOptions, fogColor) == 256);
static_assert(offsetof(HLSLOptions, fogColor2) == 272);
static_assert(offsetof(HLSLOptions, sceneEpsilon) == 288);
static_assert(offsetof(HLSLOptions, shouldClampSecRayIntensity) == 292);
static_assert(offsetof(HLSLOptions, secRayIntensityClamp) == 296);
static_assert(offsetof(HLSLOptions, invMaxDepth) == 300);
static_assert(offsetof(HLSLOptions, enablePathSpaceFiltering) == 304);
static_assert(offsetof(HLSLOptions, filterPrimaryRays) == 308);
static_assert(offsetof(HLSLOptions, cacheCellSize) == 312);
static_assert(offsetof(HLSLOptions, cacheSampleLimit) == 316);
static_assert(offsetof(HLSLOptions, cacheRetraceThreshold) == 320);
static_assert(offsetof(HLSLOptions, aaFilter) == 324);
static_assert(sizeof(HLSLOptions) == 336);

// The ambient-occlusion record ("TexDirt Data CB", 72 bytes used, uploaded as 80).
struct HLSLTexDirtData {
  swd::float4 occludedColor;
  swd::float4 unoccludedColor;
  float radius;
  float distribution;
  float falloff;
  float biasX;
  float biasY;
  float biasZ;
  int32_t affectAlpha;
  int32_t invert;
  int32_t doubleSided;
  int32_t numSamples;
  uint32_t pad0[2];
};
static_assert(offsetof(HLSLTexDirtData, unoccludedColor) == 16);
static_assert(offsetof(HLSLTexDirtData, radius) == 32);
static_assert(offsetof(HLSLTexDirtData, distribution) == 36);
static_assert(offsetof(HLSLTexDirtData, falloff) == 40);
static_assert(offsetof(HLSLTexDirtData, biasX) == 44);
static_assert(offsetof(HLSLTexDirtData, biasY) == 48);
static_assert(offsetof(HLSLTexDirtData, biasZ) == 52);
static_assert(offsetof(HLSLTexDirtData, affectAlpha) == 56);
static_assert(offsetof(HLSLTexDirtData, invert) == 60);
static_assert(offsetof(HLSLTexDirtData, doubleSided) == 64);
static_assert(offsetof(HLSLTexDirtData, numSamples) == 68);
static_assert(sizeof(HLSLTexDirtData) == 80);

// The debug views' record ("Debug Data CB", 96 bytes).
struct HLSLDebugMonteCarlo {
  int32_t sampleRadius;
  int32_t drawPixelGrid;
  int32_t pixelX;
  int32_t pixelY;
  int32_t gridSize;
  int32_t showOnlyLast;
  int32_t numAASamples;
  int32_t numLevel1Samples;
  int32_t numLevel2Samples;
  int32_t numLevel3Samples;
  uint32_t pad0[2];
  swd::float4 clearColor;
};
static_assert(offsetof(HLSLDebugMonteCarlo, drawPixelGrid) == 4);
static_assert(offsetof(HLSLDebugMonteCarlo, pixelX) == 8);
static_assert(offsetof(HLSLDebugMonteCarlo, pixelY) == 12);
static_assert(offsetof(HLSLDebugMonteCarlo, gridSize) == 16);
static_assert(offsetof(HLSLDebugMonteCarlo, showOnlyLast) == 20);
static_assert(offsetof(HLSLDebugMonteCarlo, numAASamples) == 24);
static_assert(offsetof(HLSLDebugMonteCarlo, numLevel1Samples) == 28);
static_assert(offsetof(HLSLDebugMonteCarlo, numLevel2Samples) == 32);
static_assert(offsetof(HLSLDebugMonteCarlo, numLevel3Samples) == 36);
static_assert(offsetof(HLSLDebugMonteCarlo, clearColor) == 48);
static_assert(sizeof(HLSLDebugMonteCarlo) == 64);

struct HLSLDebugEnvImportance {
  int32_t showDiff;
  float diffMultiplier;
  int32_t drawSamples;
  int32_t numSamples;
};
static_assert(offsetof(HLSLDebugEnvImportance, diffMultiplier) == 4);
static_assert(offsetof(HLSLDebugEnvImportance, drawSamples) == 8);
static_assert(offsetof(HLSLDebugEnvImportance, numSamples) == 12);
static_assert(sizeof(HLSLDebugEnvImportance) == 16);

struct HLSLDebugData {
  int32_t mode;  // 0 off, 1 sample locations, 2 environment importance
  uint32_t pad0[3];
  HLSLDebugMonteCarlo mc;
  HLSLDebugEnvImportance envImp;
};
static_assert(offsetof(HLSLDebugData, mc) == 16);
static_assert(offsetof(HLSLDebugData, envImp) == 80);
static_assert(sizeof(HLSLDebugData) == 96);

// "Gizmo Globals CB" (`s_gizmoGlobals`): how the overlay draws handles, highlights and the
// rubber band.
struct HLSLGizmoGlobals {
  int32_t highlightMode;  // bit 0 outlining, 1 inner contours, 2 highlighting, 3 shadowing
  int32_t hoveredID;
  float rotatorStartAngle;
  float rotatorEndAngle;
  int32_t selectX0;
  int32_t selectX1;
  int32_t selectY0;
  int32_t selectY1;
  swd::float4 palette[18];
};
static_assert(offsetof(HLSLGizmoGlobals, hoveredID) == 4);
static_assert(offsetof(HLSLGizmoGlobals, rotatorStartAngle) == 8);
static_assert(offsetof(HLSLGizmoGlobals, rotatorEndAngle) == 12);
static_assert(offsetof(HLSLGizmoGlobals, selectX0) == 16);
static_assert(offsetof(HLSLGizmoGlobals, selectX1) == 20);
static_assert(offsetof(HLSLGizmoGlobals, selectY0) == 24);
static_assert(offsetof(HLSLGizmoGlobals, selectY1) == 28);
static_assert(offsetof(HLSLGizmoGlobals, palette) == 32);
static_assert(sizeof(HLSLGizmoGlobals) == 320);

// "Collision Data CB" of the walk's collision queries.
struct HLSLCollisionData {
  int32_t type;  // 2 ground query, 0 full query
  int32_t pad[3];
  swd::float4 top;
  swd::float4 bottom;
  swd::float4 up;
  swd::float4 down;
  swd::float4 direction;
  float minDistToWalls;
  float height;
  float step;
  float fallingSpeed;
};
static_assert(offsetof(HLSLCollisionData, top) == 16);
static_assert(offsetof(HLSLCollisionData, bottom) == 32);
static_assert(offsetof(HLSLCollisionData, up) == 48);
static_assert(offsetof(HLSLCollisionData, down) == 64);
static_assert(offsetof(HLSLCollisionData, direction) == 80);
static_assert(offsetof(HLSLCollisionData, minDistToWalls) == 96);
static_assert(offsetof(HLSLCollisionData, height) == 100);
static_assert(offsetof(HLSLCollisionData, step) == 104);
static_assert(offsetof(HLSLCollisionData, fallingSpeed) == 108);
static_assert(sizeof(HLSLCollisionData) == 112);

// One collision sample: the surface normal facing the ray (zero on a miss) and the distance.
struct HLSLCollisionResult {
  swd::float3 vector;
  float distance;
};
static_assert(sizeof(HLSLCollisionResult) == 16);
inline constexpr int kCollisionRows = 32;
inline constexpr int kCollisionColumns = 37;
