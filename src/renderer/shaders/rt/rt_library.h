#pragma once
// The ray-tracing shader library of the renderer's state object: 37 exports (callables,
// ray generation, miss, closest-hit, any-hit and intersection programs) reaching the
// scene only through the registers of the scene and geometry tables.

#include <swd/bytecode.h>

#include <cstdint>

namespace zedx::shaders {

// Scene table registers (space 0) the programs read.
enum SceneRegister : uint32_t {
  kRegOutput = 2,             // u
  kRegOverlay = 41,           // u
  kRegTlas = 0,               // t
  kRegTlasEmpty = 1,          // t
  kRegTlasGizmos = 43,        // t
  kRegPerFrame = 6,           // b
  kRegControl = 7,            // b
  kRegClosestHitResult = 15,  // u
  kRegClosestHitIds = 46,     // u
  kRegIntersectionResult = 56,  // u
  kRegCounters = 63,          // u
};
// Geometry table registers (space 1).
enum GeometryRegister : uint32_t {
  kRegGeometryConstants = 0,  // b
  kRegFaceMaterialIds = 1,    // t
  kRegVertices = 2,           // t
  kRegTriangles = 3,          // t
};

// intersectionFlags of the control block.
inline constexpr int32_t kFindGizmos = 1;
inline constexpr int32_t kFindIds = 2;
inline constexpr uint32_t kClosestHitResults = 32;

const swd::ShaderLibrary& rayTracingLibrary();

}  // namespace zedx::shaders
