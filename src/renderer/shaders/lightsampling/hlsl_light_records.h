#pragma once
// The two light records the path tracer reads: `HLSLLightData` (`s_lights`, 204 bytes)
// and `HLSLLightTreeNode` (`s_lightTree`, 24 bytes), tightly packed, shared by the CPU
// side that fills them and the sampling programs.
//
// How the programs read the per-type fields (c0..c3, uSize, vSize, distribution):
// - omni (0), IES (6): pos; IES c0 = half extents of the emitting shape (class in bits
//   24-26: 0 point/rectangle, 1 disc, 2 sphere/box, 3 cylinder, 4 ellipsoid), uSize =
//   the profile texture index as an int32.
// - spot (1): tmZ the cone axis (the light looks down -tmZ), distribution/coeff the
//   smooth-step or linear penumbra, c0 = (drop-off, decay, left door), c1 = doors,
//   c2/c3 = squared decay-region distances, uSize = shadow radius.
// - directional (2, 5): -tmZ the direction of travel; type 2 keeps its shadow radius
//   (the half-angle of its cone of soft shadows) in uSize.
// - 3ds Max (3-5): near/far attenuation in c0/c1, hotspot/falloff in uSize/vSize/c0.x.
// - rectangle, disc (7): c0..c3 the corners, tmZ the emitting normal, distributionCoeff
//   the exponent n of the cos^n lobe (0: diffuse); a disc has bit 24 set.
// - sphere (8): pos, uSize the radius.
// - sun (10): uSize = cos of the angular radius, vSize = 1 / (1 - uSize) (the uniform
//   cone pdf), -1 for a point sun; c0..c2 rows of the (t, b, s) frame; color the
//   normal irradiance / pi, c3 the disc's radiance.
// Types 9 and 11 are never produced by import: the programs give them no light.

#include <swd/hlsl.h>

#include <cstddef>
#include <cstdint>

namespace zedx {

struct HLSLLightData {
  int32_t typeAndFlags;
  float diffuseContribution;
  float specularContribution;
  float shadowBias;
  int32_t lightTreeNodeIdx;
  int32_t texID;
  swd::float3 color;
  swd::float3 tmX;
  swd::float3 tmY;
  swd::float3 tmZ;
  swd::float3 pos;
  swd::float3 invTmX;
  swd::float3 invTmY;
  swd::float3 invTmZ;
  swd::float3 invPos;
  float uSize;
  float vSize;
  float distribution;
  float distributionCoeff;
  swd::float3 c0;
  swd::float3 c1;
  swd::float3 c2;
  swd::float3 c3;
  int32_t impMapTexID;
  int32_t impMapResolution;
};
static_assert(offsetof(HLSLLightData, diffuseContribution) == 4);
static_assert(offsetof(HLSLLightData, shadowBias) == 12);
static_assert(offsetof(HLSLLightData, lightTreeNodeIdx) == 16);
static_assert(offsetof(HLSLLightData, texID) == 20);
static_assert(offsetof(HLSLLightData, color) == 24);
static_assert(offsetof(HLSLLightData, tmX) == 36);
static_assert(offsetof(HLSLLightData, tmY) == 48);
static_assert(offsetof(HLSLLightData, tmZ) == 60);
static_assert(offsetof(HLSLLightData, pos) == 72);
static_assert(offsetof(HLSLLightData, invTmX) == 84);
static_assert(offsetof(HLSLLightData, invTmY) == 96);
static_assert(offsetof(HLSLLightData, invTmZ) == 108);
static_assert(offsetof(HLSLLightData, invPos) == 120);
static_assert(offsetof(HLSLLightData, uSize) == 132);
static_assert(offsetof(HLSLLightData, vSize) == 136);
static_assert(offsetof(HLSLLightData, distribution) == 140);
static_assert(offsetof(HLSLLightData, distributionCoeff) == 144);
static_assert(offsetof(HLSLLightData, c0) == 148);
static_assert(offsetof(HLSLLightData, c1) == 160);
static_assert(offsetof(HLSLLightData, c2) == 172);
static_assert(offsetof(HLSLLightData, c3) == 184);
static_assert(offsetof(HLSLLightData, impMapTexID) == 196);
static_assert(offsetof(HLSLLightData, impMapResolution) == 200);
static_assert(sizeof(HLSLLightData) == 204);

struct HLSLLightTreeNode {
  int32_t lightIdx;  // leaf: record index; inner node: ~(first child)
  int32_t parentIdx;
  swd::float3 pos;
  float sizeSqr;
};
static_assert(offsetof(HLSLLightTreeNode, parentIdx) == 4);
static_assert(offsetof(HLSLLightTreeNode, pos) == 8);
static_assert(offsetof(HLSLLightTreeNode, sizeSqr) == 20);
static_assert(sizeof(HLSLLightTreeNode) == 24);

// `typeAndFlags`: the type in bits 0-3, these above.
enum LightDataFlags : int32_t {
  kLightTypeMask = 0xF,
  kLightFlagShape = 0x10,
  kLightFlagDiffuse = 0x20,
  kLightFlagSpecular = 0x40,
  kLightFlagShadows = 0x80,
  kLightFlagInvisible = 0x100,
  kLightFlagReflections = 0x200,
  kLightFlagNoDecay = 0x400,
  kLightFlagDoubleSided = 0x800,
  kLightFlagPortal = 0x1000,
  kLightFlagIgnoreNormals = 0x2000,
  kLightFlagAreaShadows = 0x4000,
  kLightFlagShapeShadows = 0x8000,
  kLightFlagAreaSpeculars = 0x10000,
  kLightFlagDirectional = 0x20000,
  kLightFlagTextureSRGB = 0x40000,
  kLightFlagType0 = 0x80000,
  kLightFlagType1 = 0x100000,
  kLightFlagType2 = 0x200000,
  kLightFlagScaledZ = 0x400000,
  // Type 7 only: a disc (bits 24-28 are otherwise only 3ds Max and IES fields).
  kLightFlagDisc = 0x1000000,
};

// The instance word of an emitting shape: this bit marks a light, the low bits its record.
inline constexpr uint32_t kLightInstanceBit = 0x08000000;
inline constexpr uint32_t kLightInstanceNoRecord = 0x09000000;
inline constexpr uint32_t kLightInstanceHidden = 0x10000000;

}  // namespace zedx
