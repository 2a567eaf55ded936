#pragma once
// The first path tracer: the programs of ray-generation entries 0 ("updateOverlay") and 1
// ("pathTracing") and the closest hits of the forward rays (ray type 5) that fill a path
// slot's intersection result, and the any-hits that let transparent surfaces through.
// Surfaces shade with their material records (surface_shading.h); the slots walk the
// pixels adaptive sampling keeps active (adaptive_sampling.h), paths end in the light
// cache's cells (light_cache.h) and cross the scene's fog layers (global_fog.h).
//
// Accumulation: `s_aaSum` holds the colour sum and the sample count of a pixel,
// `s_aaSqrDiff` the sum over the odd samples (the checker half) and the sum of squared
// luminance; both restart when the frame's first sample index is 0.

#include <swd/raytracing.h>
#include <swd/shader.h>

#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/rt/rt_records.h"

namespace zedx::tracer {

// Registers of the scene table (space 0) the tracer reads and writes.
enum TracerRegister : uint32_t {
  kRegOutput = 2,                // u, colour
  kRegAASum = 3,                 // u
  kRegNormalDepthId = 25,        // u
  kRegVelocity = 26,             // u
  kRegAlbedo = 27,               // u
  kRegAdditional = 28,           // u
  kRegCheckerNormalDepthId = 29, // u
  kRegCheckerVelocity = 30,      // u
  kRegCheckerOutput = 31,        // u
  kRegNoiseLevel = 32,           // u
  kRegOverlay = 41,              // u
  kRegIntersectionResult = 56,   // u
  kRegAASqrDiff = 64,            // u
  kRegTlas = 0,                  // t
  kRegHaltonPrimes = 12,         // t
  kRegHaltonPerm = 13,           // t
  kRegInstances = 18,            // t
  kRegMaterials = 21,            // t
  kRegBRDFs = 22,                // t
  kRegTlasGizmos = 43,           // t
  kRegLutData = 38,              // t
  kRegImageOptions = 4,          // b
  kRegOptions = 5,               // b
  kRegPerFrame = 6,              // b
  kRegControl = 7,               // b
  kRegGizmoGlobals = 45,         // b
};
// Geometry table (space 1).
enum TracerGeometryRegister : uint32_t {
  kRegGeometryConstants = 0,  // b
  kRegFaceMaterialIds = 1,    // t
  kRegVertices = 2,           // t
  kRegTriangles = 3,          // t
};

void updateOverlay(swd::RayGenContext& c);
void pathTracing(swd::RayGenContext& c);
void closestHitForwardTriangle(swd::HitContext& c, shaders::ForwardPayload& p,
                               const swd::BuiltInTriangleIntersectionAttributes& a);
void anyHitForwardTriangle(swd::AnyHitContext& c, shaders::ForwardPayload& p,
                           const swd::BuiltInTriangleIntersectionAttributes& a);
void anyHitShadowTriangle(swd::AnyHitContext& c, shaders::ShadowPayload& p,
                          const swd::BuiltInTriangleIntersectionAttributes& a);
void closestHitForwardBox(swd::HitContext& c, shaders::ForwardPayload& p, const shaders::BoxAttributes& a);
void missForward(swd::MissContext& c, shaders::ForwardPayload& p);

// The image row of the device's r-th row (the split of `s_control`).
uint32_t imageRow(const HLSLControlData& control, uint32_t r);

}  // namespace zedx::tracer
