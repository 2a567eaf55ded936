#pragma once
// What the ray-tracing programs exchange: the payload of each ray type (its size is the
// pipeline's contract), the callable parameter, the box attributes, and the records the
// programs write into the scene's work and query buffers. Every program that runs leaves
// a signature word saying which program it was and for which ray type.

#include <swd/hlsl.h>

#include <cstddef>
#include <cstdint>

namespace zedx::shaders {

inline constexpr uint32_t kRayTypeCount = 10;
inline constexpr uint32_t kHitGroupsPerGeometry = 10;

enum class ProgramKind : uint32_t {
  None = 0,
  Miss = 1,
  TriangleHit = 2,
  BoxHit = 3,
  Callable = 4,
};

// Bits 0-7 the ray type (or callable index), bits 8-11 the kind, bits 12-15 a fixed mark.
inline constexpr uint32_t signature(ProgramKind kind, uint32_t rayType) {
  return 0xA000u | uint32_t(kind) << 8 | (rayType & 0xFFu);
}
inline constexpr ProgramKind signatureKind(uint32_t word) {
  return (word & 0xF000u) == 0xA000u ? ProgramKind((word >> 8) & 0xFu) : ProgramKind::None;
}
inline constexpr uint32_t signatureRayType(uint32_t word) { return word & 0xFFu; }

// Ray type 0: shadow rays. The signature's upper half holds the mesh id (bits 16-23) and
// the geometry index (bits 24-31) of a hit.
struct ShadowPayload {
  uint32_t signature;
  float t;
  uint32_t instanceId;
  uint32_t primitive;
};

// Ray type 1: find-distance rays (queries, the tracer's primary rays).
struct IntersectionPayload {
  uint32_t signature;
  float t;
  uint32_t instanceId;
  uint32_t primitive;
  int32_t blasID;
  int32_t blasGeomID;
  swd::float3 normal;  // world space, facing the ray; only with kWantNormal
  uint32_t request;    // kWantNormal, kSkipMeshIds
  uint32_t geometryIndex;
  uint32_t instanceIndex;
  uint32_t pad;
};

inline constexpr uint32_t kWantNormal = 1;
inline constexpr uint32_t kSkipMeshIds = 2;

// Ray types 2, 6 to 9 (and callables): one word.
struct WordPayload {
  uint32_t signature;
};

// Ray type 3: ambient-occlusion rays.
struct OcclusionPayload {
  uint32_t signature;
  float t;
  uint32_t instanceId;
};

// Ray type 4: gizmo rays.
struct GizmoPayload {
  uint32_t signature;
  float t;
  uint32_t instanceId;
  uint32_t primitive;
  int32_t blasID;
  int32_t blasGeomID;
  uint32_t pad[2];
};

// Ray type 5: forward rays of the wavefront tracer; the answer goes to the path slot's
// intersection result.
struct ForwardPayload {
  uint32_t pathSlot;
};

struct CallableParameter {
  uint32_t signature;
};

// The box programs' attributes: the object-space normal of the face entered.
struct BoxAttributes {
  swd::float3 normal;
};

inline constexpr uint32_t kPayloadSizes[kRayTypeCount] = {16, 52, 4, 12, 32, 4, 4, 4, 4, 4};
static_assert(sizeof(ShadowPayload) == 16);
static_assert(sizeof(IntersectionPayload) == 52);
static_assert(sizeof(WordPayload) == 4);
static_assert(sizeof(OcclusionPayload) == 12);
static_assert(sizeof(GizmoPayload) == 32);
static_assert(sizeof(ForwardPayload) == 4);
static_assert(sizeof(CallableParameter) == 4);
static_assert(sizeof(BoxAttributes) <= 12);
static_assert(sizeof(swd::float2) <= 12);  // triangle barycentrics

// `s_intersectionResult` (stride 80): one per path slot. The hit also brings the world
// normals facing the ray (shading: interpolated from the vertices when they have normals),
// the face's material id and the instance's shader link.
struct HLSLIntersectionResult {
  uint32_t signature;
  float t;
  uint32_t instanceId;
  uint32_t primitive;
  int32_t blasID;
  int32_t blasGeomID;
  swd::float3 normal;
  swd::float3 geomNormal;
  int32_t faceMtlID;
  uint32_t shaderLink;
  swd::float2 barycentrics;
  uint32_t pad[4];
};
static_assert(offsetof(HLSLIntersectionResult, normal) == 24);
static_assert(offsetof(HLSLIntersectionResult, geomNormal) == 36);
static_assert(offsetof(HLSLIntersectionResult, faceMtlID) == 48);
static_assert(offsetof(HLSLIntersectionResult, shaderLink) == 52);
static_assert(offsetof(HLSLIntersectionResult, barycentrics) == 56);
static_assert(sizeof(HLSLIntersectionResult) == 80);

// `s_findClosestHitResult` (stride 48, 32 elements). The first three words carry nothing;
// the second vector is the world normal facing the ray, the second id the geometry index.
struct HLSLClosestHitResult {
  uint32_t reserved[3];
  swd::float3 direction;
  swd::float3 normal;
  float t;           // 1e27 for a miss
  int32_t objectId;  // instance id, -1 for none
  int32_t secondId;  // geometry index, -1 for none
};
static_assert(sizeof(HLSLClosestHitResult) == 48);
static_assert(offsetof(HLSLClosestHitResult, direction) == 12);
static_assert(offsetof(HLSLClosestHitResult, normal) == 24);
static_assert(offsetof(HLSLClosestHitResult, t) == 36);
static_assert(offsetof(HLSLClosestHitResult, objectId) == 40);
static_assert(offsetof(HLSLClosestHitResult, secondId) == 44);

// `s_counters`: one 20-byte element.
struct HLSLCounters {
  uint32_t words[5];
};
static_assert(sizeof(HLSLCounters) == 20);

}  // namespace zedx::shaders
