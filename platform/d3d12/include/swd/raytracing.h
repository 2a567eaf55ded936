// Ray-tracing shaders in C++: the contexts of ray generation, miss, hit, intersection and
// callable entries, TraceRay and CallShader, and the entries of a library built from them.
#pragma once

#include <cstring>
#include <type_traits>

#include "swd/shader.h"

namespace swd {

struct RayDesc {
  float3 Origin;
  float TMin = 0;
  float3 Direction;
  float TMax = 0;
};

struct BuiltInTriangleIntersectionAttributes {
  float2 barycentrics;
};

// An acceleration-structure SRV (table or root view): the structure's address; 0 is empty.
struct RaytracingAccelerationStructure {
  uint64_t address = 0;
  RaytracingAccelerationStructure() = default;
  explicit RaytracingAccelerationStructure(const Descriptor* d)
      : address(d ? uint64_t(uintptr_t(d->data)) : 0) {}
};

// Values of the HLSL ray flags and hit kinds.
enum : uint32_t {
  RAY_FLAG_NONE = 0,
  RAY_FLAG_FORCE_OPAQUE = 0x01,
  RAY_FLAG_FORCE_NON_OPAQUE = 0x02,
  RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH = 0x04,
  RAY_FLAG_SKIP_CLOSEST_HIT_SHADER = 0x08,
  RAY_FLAG_CULL_BACK_FACING_TRIANGLES = 0x10,
  RAY_FLAG_CULL_FRONT_FACING_TRIANGLES = 0x20,
  RAY_FLAG_CULL_OPAQUE = 0x40,
  RAY_FLAG_CULL_NON_OPAQUE = 0x80,
  RAY_FLAG_SKIP_TRIANGLES = 0x100,
  RAY_FLAG_SKIP_PROCEDURAL_PRIMITIVES = 0x200,
  HIT_KIND_TRIANGLE_FRONT_FACE = 0xFE,
  HIT_KIND_TRIANGLE_BACK_FACE = 0xFF,
};

struct RayDispatch;
struct RayQuery;

// Every ray-tracing entry: launch values, TraceRay and CallShader.
struct RayContext : ShaderContext {
  const RayDispatch* dispatch = nullptr;
  uint3 launchIndex;
  uint3 launchSize;
  uint32_t depth = 0;  // TraceRay nesting of the caller

  uint3 DispatchRaysIndex() const { return launchIndex; }
  uint3 DispatchRaysDimensions() const { return launchSize; }
  // A number no other dispatch of the process has (0 outside a dispatch): what a program
  // keys work on that every launch of a dispatch would repeat over the same bindings.
  uint64_t dispatchSerial() const;

  // A shader taking a larger payload (or parameter) than the caller passes is not run.
  template <class Payload>
  void TraceRay(const RaytracingAccelerationStructure& scene, uint32_t flags, uint32_t instanceMask,
                uint32_t contribution, uint32_t multiplier, uint32_t missIndex, const RayDesc& ray,
                Payload& payload) const {
    static_assert(std::is_trivially_copyable_v<Payload>);
    traceRay(scene.address, flags, instanceMask, contribution, multiplier, missIndex, ray, &payload,
             sizeof(Payload));
  }
  // A batch's before and after hooks behind the device's one plain hook.
  template <class Before, class After>
  struct RayHooks {
    Before& before;
    After& after;
    static void call(void* user, uint32_t i, bool done) {
      RayHooks& h = *static_cast<RayHooks*>(user);
      if (done)
        h.after(i);
      else
        h.before(i);
    }
  };
  // Rays of one kind traced one after another with one payload, as that many TraceRay
  // calls would be: before(i) runs just before ray i is traced (what its shaders read may
  // be set there), after(i) once its shaders have run. The device may look at the rays
  // ahead (its box tests): they must not change during the call.
  template <class Payload, class Before, class After>
  void TraceRays(const RaytracingAccelerationStructure& scene, uint32_t flags, uint32_t instanceMask,
                 uint32_t contribution, uint32_t multiplier, uint32_t missIndex, const RayDesc* rays,
                 uint32_t n, Payload& payload, Before&& before, After&& after) const {
    static_assert(std::is_trivially_copyable_v<Payload>);
    RayHooks<Before, After> hooks{before, after};
    traceRays(scene.address, flags, instanceMask, contribution, multiplier, missIndex, rays, n, &payload,
              sizeof(Payload), &RayHooks<Before, After>::call, &hooks);
  }
  // TraceRays over at most 64 rays, but a ray that passes outside everything the level
  // holds (the device's box test) runs neither its hooks nor a shader: its bit of the
  // answer is set and its miss is the caller's to take, as the miss shader would. Such a
  // ray still counts as traced (the ray observer sees it). Only rays whose miss record
  // has a shader are left to the caller; without a level every ray is traced as usual.
  template <class Payload, class Before, class After>
  uint64_t TraceRaysInside(const RaytracingAccelerationStructure& scene, uint32_t flags, uint32_t instanceMask,
                           uint32_t contribution, uint32_t multiplier, uint32_t missIndex, const RayDesc* rays,
                           uint32_t n, Payload& payload, Before&& before, After&& after) const {
    static_assert(std::is_trivially_copyable_v<Payload>);
    RayHooks<Before, After> hooks{before, after};
    return traceRaysInside(scene.address, flags, instanceMask, contribution, multiplier, missIndex, rays, n,
                           &payload, sizeof(Payload), &RayHooks<Before, After>::call, &hooks);
  }
  template <class Parameter>
  void CallShader(uint32_t index, Parameter& parameter) const {
    callShader(index, &parameter, sizeof(Parameter));
  }

  void traceRay(uint64_t scene, uint32_t flags, uint32_t instanceMask, uint32_t contribution,
                uint32_t multiplier, uint32_t missIndex, const RayDesc& ray, void* payload,
                uint32_t payloadSize) const;
  using RayHook = void (*)(void* user, uint32_t ray, bool done);
  void traceRays(uint64_t scene, uint32_t flags, uint32_t instanceMask, uint32_t contribution,
                 uint32_t multiplier, uint32_t missIndex, const RayDesc* rays, uint32_t n, void* payload,
                 uint32_t payloadSize, RayHook hook, void* user) const;
  uint64_t traceRaysInside(uint64_t scene, uint32_t flags, uint32_t instanceMask, uint32_t contribution,
                           uint32_t multiplier, uint32_t missIndex, const RayDesc* rays, uint32_t n,
                           void* payload, uint32_t payloadSize, RayHook hook, void* user) const;
  void callShader(uint32_t index, void* parameter, uint32_t parameterSize) const;
};

using RayGenContext = RayContext;
using CallableContext = RayContext;

struct MissContext : RayContext {
  float3 worldOrigin, worldDirection;
  float tMin = 0, tCurrent = 0;
  uint32_t rayFlags = 0;
  float3 WorldRayOrigin() const { return worldOrigin; }
  float3 WorldRayDirection() const { return worldDirection; }
  float RayTMin() const { return tMin; }
  float RayTCurrent() const { return tCurrent; }
  uint32_t RayFlags() const { return rayFlags; }
};

struct HitContext : MissContext {
  const float* objectToWorld = nullptr;  // 3x4 row-major
  const float* worldToObject = nullptr;
  uint32_t instanceID = 0, instanceIndex = 0, geometryIndex = 0, primitiveIndex = 0, hitKind = 0;
  // Object space on demand: most hit shaders never ask.
  float3 ObjectRayOrigin() const { return objectPoint(worldToObject, worldOrigin); }
  float3 ObjectRayDirection() const { return objectVector(worldToObject, worldDirection); }
  static float3 objectPoint(const float* m, const float3& p) {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
  }
  static float3 objectVector(const float* m, const float3& v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
            m[8] * v.x + m[9] * v.y + m[10] * v.z};
  }
  uint32_t InstanceID() const { return instanceID; }
  uint32_t InstanceIndex() const { return instanceIndex; }
  uint32_t GeometryIndex() const { return geometryIndex; }
  uint32_t PrimitiveIndex() const { return primitiveIndex; }
  uint32_t HitKind() const { return hitKind; }
  float ObjectToWorld3x4(uint32_t row, uint32_t column) const { return objectToWorld[row * 4 + column]; }
  float WorldToObject3x4(uint32_t row, uint32_t column) const { return worldToObject[row * 4 + column]; }
  float3x4 ObjectToWorld3x4() const { return matrixOf(objectToWorld); }
  float3x4 WorldToObject3x4() const { return matrixOf(worldToObject); }
  float4x3 ObjectToWorld4x3() const { return transpose(ObjectToWorld3x4()); }
  float4x3 WorldToObject4x3() const { return transpose(WorldToObject3x4()); }

 private:
  static float3x4 matrixOf(const float* m) {
    float3x4 r;
    for (int i = 0; i < 12; ++i) r[i / 4][i % 4] = m[i];
    return r;
  }
};

enum class AnyHitResult : uint32_t { Accept, Ignore, AcceptAndEnd };

// In HLSL, IgnoreHit and AcceptHitAndEndSearch end the any-hit shader; here the shader
// must return right after calling one. The first call decides, and the payload goes back
// to what it was at that call when the shader returns.
struct AnyHitContext : HitContext {
  AnyHitResult result = AnyHitResult::Accept;
  bool decided = false;
  bool decidedAgain = false;  // a later call, which changes nothing
  void* payload = nullptr;
  uint32_t payloadSize = 0;
  uint8_t* payloadAtDecision = nullptr;  // payloadSize bytes of the caller's

  void IgnoreHit() { decide(AnyHitResult::Ignore); }
  void AcceptHitAndEndSearch() { decide(AnyHitResult::AcceptAndEnd); }

 private:
  void decide(AnyHitResult r) {
    if (decided) {
      decidedAgain = true;
      return;
    }
    decided = true;
    result = r;
    if (payloadAtDecision) std::memcpy(payloadAtDecision, payload, payloadSize);
  }
};

struct IntersectionContext : HitContext {
  RayQuery* query = nullptr;
  // Offers a hit at `t`; true when it was accepted as the closest so far.
  template <class Attributes>
  bool ReportHit(float t, uint32_t kind, const Attributes& attributes) {
    static_assert(sizeof(Attributes) <= 32 && std::is_trivially_copyable_v<Attributes>);
    return reportHit(t, kind, &attributes, sizeof(Attributes));
  }
  bool reportHit(float t, uint32_t kind, const void* attributes, uint32_t size);
};

// The uniform signature the device calls: context, payload (or callable parameter), attributes.
using RayFunction = void (*)(RayContext&, void*, const void*);

// A ray generation over `count` launch indices of one row, from c.launchIndex on in x:
// the same effect as the per-index entry called at each of them in turn. It may move
// c.launchIndex along the row (so that the shaders it traces see theirs).
using RayRowFunction = void (*)(RayContext& c, uint32_t count);
// The row form over `rows` whole rows from c.launchIndex.y on (c.launchIndex.x is 0 and
// `count` the grid's width): the same effect as the row form called for each in turn.
// Programs whose rows are mostly cheap or empty pay one call a block, not one a row.
using RayBlockFunction = void (*)(RayContext& c, uint32_t count, uint32_t rows);
// Of a program with a block form: the rows [*first, *end) of the grid outside which every
// launch index does nothing, under the bindings of c (c.launchSize is the grid, the
// launch index 0). Rows it leaves out are not run; a passes' program whose work sits in a
// few rows, or none, then costs no call, nor the workers' wake-up.
using RayWorkRowsFunction = void (*)(RayContext& c, uint32_t* first, uint32_t* end);

namespace detail {
template <class F>
struct RayEntryTraits;
template <class C>
struct RayEntryTraits<void (*)(C&)> {
  using Context = C;
  using Payload = void;
  using Attributes = void;
};
template <class C, class P>
struct RayEntryTraits<void (*)(C&, P&)> {
  using Context = C;
  using Payload = P;
  using Attributes = void;
};
template <class C, class P, class A>
struct RayEntryTraits<void (*)(C&, P&, const A&)> {
  using Context = C;
  using Payload = P;
  using Attributes = A;
};

template <auto F>
void rayThunk(RayContext& c, void* payload, const void* attributes) {
  using T = RayEntryTraits<decltype(F)>;
  auto& ctx = static_cast<typename T::Context&>(c);
  if constexpr (std::is_void_v<typename T::Payload>) {
    F(ctx);
  } else if constexpr (std::is_void_v<typename T::Attributes>) {
    F(ctx, *static_cast<typename T::Payload*>(payload));
  } else {
    F(ctx, *static_cast<typename T::Payload*>(payload),
      *static_cast<const typename T::Attributes*>(attributes));
  }
  (void)payload;
  (void)attributes;
}

template <class T>
constexpr uint32_t sizeOrZero() {
  if constexpr (std::is_void_v<T>)
    return 0;
  else
    return sizeof(T);
}
}  // namespace detail

// An entry of kind `kind` for F: void(RayGenContext&), void(MissContext&, Payload&),
// void(HitContext&, Payload&, const Attributes&), void(AnyHitContext&, Payload&, const
// Attributes&), void(IntersectionContext&), void(CallableContext&, Parameter&).
// extra[0] holds the payload size, extra[1] the attribute size.
template <auto F>
ShaderEntry rayEntry(const char* name, ShaderKind kind) {
  using T = detail::RayEntryTraits<decltype(F)>;
  ShaderEntry e{name, kind, reinterpret_cast<AnyFunction>(&detail::rayThunk<F>), {}, 0, {}, nullptr};
  e.extra[0] = detail::sizeOrZero<typename T::Payload>();
  e.extra[1] = detail::sizeOrZero<typename T::Attributes>();
  return e;
}
template <auto F>
ShaderEntry rayGenerationEntry(const char* name) {
  return rayEntry<F>(name, ShaderKind::RayGeneration);
}
// With its row form: Rows is void(RayGenContext&, uint32_t count), see RayRowFunction.
template <auto F, auto Rows>
ShaderEntry rayGenerationEntry(const char* name) {
  static_assert(std::is_convertible_v<decltype(Rows), RayRowFunction>);
  ShaderEntry e = rayEntry<F>(name, ShaderKind::RayGeneration);
  e.rows = reinterpret_cast<AnyFunction>(RayRowFunction(Rows));
  return e;
}
// With its row and block forms: Blocks is void(RayGenContext&, uint32_t count, uint32_t
// rows), see RayBlockFunction.
template <auto F, auto Rows, auto Blocks>
ShaderEntry rayGenerationEntry(const char* name) {
  static_assert(std::is_convertible_v<decltype(Blocks), RayBlockFunction>);
  ShaderEntry e = rayGenerationEntry<F, Rows>(name);
  e.blocks = reinterpret_cast<AnyFunction>(RayBlockFunction(Blocks));
  return e;
}
// And with the rows that have work: WorkRows is void(RayGenContext&, uint32_t* first,
// uint32_t* end), see RayWorkRowsFunction.
template <auto F, auto Rows, auto Blocks, auto WorkRows>
ShaderEntry rayGenerationEntry(const char* name) {
  static_assert(std::is_convertible_v<decltype(WorkRows), RayWorkRowsFunction>);
  ShaderEntry e = rayGenerationEntry<F, Rows, Blocks>(name);
  e.workRows = reinterpret_cast<AnyFunction>(RayWorkRowsFunction(WorkRows));
  return e;
}
template <auto F>
ShaderEntry missEntry(const char* name) {
  return rayEntry<F>(name, ShaderKind::Miss);
}
template <auto F>
ShaderEntry closestHitEntry(const char* name) {
  return rayEntry<F>(name, ShaderKind::ClosestHit);
}
template <auto F>
ShaderEntry anyHitEntry(const char* name) {
  return rayEntry<F>(name, ShaderKind::AnyHit);
}
template <auto F>
ShaderEntry intersectionEntry(const char* name) {
  return rayEntry<F>(name, ShaderKind::Intersection);
}
template <auto F>
ShaderEntry callableEntry(const char* name) {
  return rayEntry<F>(name, ShaderKind::Callable);
}

}  // namespace swd
