/*
 * Fixes the byte layout in which the passes' parameters reach the kernels. The records are built
 * from 4-byte words, and constantsOf in the entries copies one whole out of the bound buffer.
 * Fields are found by offset alone, so adding, moving or resizing one has to be matched by
 * whatever fills the buffer, and by the layout check beside the record where there is one.
 */
#pragma once
// Root-constant records of the post passes and the denoisers, as the pixel shaders read
// them at b0 (HLSL packing, checked field by field).

#include <swd/hlsl.h>

#include <cstddef>
#include <cstdint>

struct CombineConstants {
  int32_t denoiserEnabled;
  float denoiserBlend;
};
SWD_CBUFFER_LAYOUT(CombineConstants, denoiserEnabled, denoiserBlend);

struct TAAConstants {
  int32_t enabled;
  int32_t sampleIdx;
};
SWD_CBUFFER_LAYOUT(TAAConstants, enabled, sampleIdx);

struct BloomDownConstants {
  int32_t iteration;
  float threshold;
};
SWD_CBUFFER_LAYOUT(BloomDownConstants, iteration, threshold);

struct BloomUpConstants {
  float intensity;
};
SWD_CBUFFER_LAYOUT(BloomUpConstants, intensity);

struct TileMaxConstants {
  uint32_t tileSize;
};
SWD_CBUFFER_LAYOUT(TileMaxConstants, tileSize);

struct NeighbourMaxConstants {
  uint32_t unused;
};

struct MotionBlurConstants {
  // motionBlurLanes multiplies this by frameRate and clamps the product to 0 to 4: 0.01 at 50
  // scales the velocities by 0.5.
  float exposureTime;
  float frameRate;
  // Divides pixel positions to find their tile; motionBlurLanes takes 0 as 1.
  uint32_t tileSize;
};
SWD_CBUFFER_LAYOUT(MotionBlurConstants, exposureTime, frameRate, tileSize);

struct ComposeConstants {
  int32_t doBlend;
  int32_t displayActivePixels;
  int32_t renderRasterGizmos;
  float noiseThreshold;
};
SWD_CBUFFER_LAYOUT(ComposeConstants, doBlend, displayActivePixels, renderRasterGizmos, noiseThreshold);

// 22 dwords of the final pass ("Constants").
struct FinalConstants {
  // Two adjacent words, as an HLSL uint2 packs; an HLSL array would start its second element in a
  // new 16-byte register.
  uint32_t overscan[2];
  int32_t denoiserEnabled;
  float hilightBurn;
  int32_t shouldApplyLUT;
  float lutAmount;
  int32_t lutIs3D;
  int32_t lutSideSize;
  swd::float4 lutDomainMin;
  swd::float4 lutCubeSideInv;
  swd::float4 exposure;
  int32_t debugTextureId;
  float denoiserBlend;
};
static_assert(offsetof(FinalConstants, denoiserEnabled) == 8);
static_assert(offsetof(FinalConstants, hilightBurn) == 12);
static_assert(offsetof(FinalConstants, shouldApplyLUT) == 16);
static_assert(offsetof(FinalConstants, lutAmount) == 20);
static_assert(offsetof(FinalConstants, lutIs3D) == 24);
static_assert(offsetof(FinalConstants, lutSideSize) == 28);
static_assert(offsetof(FinalConstants, lutDomainMin) == 32);
static_assert(offsetof(FinalConstants, lutCubeSideInv) == 48);
static_assert(offsetof(FinalConstants, exposure) == 64);
static_assert(offsetof(FinalConstants, debugTextureId) == 80);
static_assert(offsetof(FinalConstants, denoiserBlend) == 84);
// Holds only while float4 is not 16-byte aligned, which would pad these 88 bytes to 96.
static_assert(sizeof(FinalConstants) == 22 * 4);

struct TemporalConstants {
  int32_t enabled;
  int32_t isCheckerboard;
  uint32_t aaSampleIdx;
};
SWD_CBUFFER_LAYOUT(TemporalConstants, enabled, isCheckerboard, aaSampleIdx);

struct SpatialConstants {
  int32_t enabled;
  int32_t waveletIteration;
  int32_t numIterations;
  float strength;
  int32_t isCheckerboard;
  int32_t frameIdx;
};
SWD_CBUFFER_LAYOUT(SpatialConstants, enabled, waveletIteration, numIterations, strength, isCheckerboard, frameIdx);

// Debug views of the final pass (`debugTextureId`); 0 is the normal image.
enum FinalDebugView : int32_t {
  kDebugNone = 0,
  // Numbered by position, up to 13 for kDebugNoiseLevel, so an insertion renumbers what follows
  // it.
  kDebugRawColour,
  kDebugAlbedo,
  kDebugColourHistory,
  kDebugHistoryLength,
  kDebugFiltered,
  kDebugVariance,
  kDebugNormal,
  kDebugDepth,
  kDebugVelocity,
  kDebugAdditional,
  kDebugCheckerRaw,
  kDebugCheckerFiltered,
  kDebugNoiseLevel,
};
