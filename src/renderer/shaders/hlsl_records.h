#pragma once
// Records shared between the CPU side and the C++ shaders. Their byte layout is the
// constant-buffer packing of HLSL (16-byte rows) and is checked field by field.

#include <swd/hlsl.h>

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
