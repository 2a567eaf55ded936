#include "ray_dispatch.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <embree3/rtcore_ray.h>
#include <swd/swd.h>

#include "acceleration.h"
#include "device.h"
#include "log.h"
#include "state_object.h"
#include "worker_pool.h"

namespace swd {

// One TraceRay in flight; Embree hands its context back to the callbacks.
struct RayQuery {
  RTCIntersectContext rtc;  // first: the callbacks cast back from it
  const RayDispatch* dispatch;
  const BuiltStructure* tlas;
  const RayContext* caller;
  void* payload;
  uint32_t payloadSize;
  uint32_t flags, mask, contribution, multiplier;
  float3 worldOrigin, worldDirection;
  float tMin;
  bool ended;
  uint32_t committedKind;
  alignas(8) uint8_t committed[32];
  // The procedural candidate being tested.
  RTCRayHitN* rayHit;
  unsigned lanes;
  uint32_t instance, geometry, primitive;
  bool candidateOpaque;
  const ResolvedRecord* candidateRecord;
};

namespace {

std::atomic<bool> warnedRecursion{false};

struct Observer {
  SwdRayObserver function;
  void* user;
};
std::atomic<const Observer*> rayObserver{nullptr};

void observe(uint64_t scene, const RayDesc& ray, uint32_t flags, uint32_t mask) {
  if (const Observer* o = rayObserver.load(std::memory_order_acquire)) {
    const float origin[3] = {ray.Origin.x, ray.Origin.y, ray.Origin.z};
    const float direction[3] = {ray.Direction.x, ray.Direction.y, ray.Direction.z};
    o->function(o->user, scene, origin, ray.TMin, direction, ray.TMax, flags, mask);
  }
}

bool effectiveOpaque(bool geometryOpaque, uint32_t instanceFlags, uint32_t rayFlags) {
  bool opaque = geometryOpaque;
  if (instanceFlags & D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_OPAQUE) opaque = true;
  if (instanceFlags & D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_NON_OPAQUE) opaque = false;
  if (rayFlags & RAY_FLAG_FORCE_OPAQUE) opaque = true;
  if (rayFlags & RAY_FLAG_FORCE_NON_OPAQUE) opaque = false;
  return opaque;
}

// Clockwise seen from the ray origin is the front, unless the instance says otherwise.
// Embree's Ng is (v1 - v0) x (v2 - v0) in object space.
bool frontFacing(float nx, float ny, float nz, const float3& objectDirection, uint32_t instanceFlags) {
  bool front = nx * objectDirection.x + ny * objectDirection.y + nz * objectDirection.z < 0;
  if (instanceFlags & D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_FRONT_COUNTERCLOCKWISE) front = !front;
  return front;
}

const ResolvedRecord* hitRecord(const RayQuery& q, const InstanceInfo& inst, uint32_t geometry) {
  return q.dispatch->hit.at(uint64_t(q.contribution) + uint64_t(q.multiplier) * geometry + inst.contribution);
}

// The worker's cache for the shaders of `record`, a record of the hit table (base 0) or of
// the miss table (base: the hit table's count).
BindingCache* recordCache(const RayDispatch& d, uint32_t worker, const ResolvedRecord* record, uint64_t base) {
  const uint64_t i = base + record->index;
  if (i >= d.recordCachesPerWorker) return nullptr;
  RecordCache& c = d.recordCaches[uint64_t(worker) * d.recordCachesPerWorker + i];
  if (c.stamp != d.stamp) {
    c.cache = BindingCache{};
    c.stamp = d.stamp;
  }
  return &c.cache;
}

template <class Ctx>
void fillRayContext(Ctx& c, const RayContext& from, const ResolvedRecord* record, uint64_t cacheBase) {
  c.bindings = from.bindings;
  c.local = record && record->hasLocal ? &record->local : nullptr;
  c.cache = record ? recordCache(*from.dispatch, from.worker, record, cacheBase) : nullptr;
  c.worker = from.worker;
  c.dispatch = from.dispatch;
  c.launchIndex = from.launchIndex;
  c.launchSize = from.launchSize;
  c.depth = from.depth + 1;
}

// Object space is left to the accessors, which compute it from the matrix on demand.
void fillHitContext(HitContext& c, const RayContext& from, const ResolvedRecord* record, const InstanceInfo& inst,
                    const float3& origin, const float3& direction, float tMin, uint32_t flags, uint32_t geometry,
                    uint32_t primitive, float t) {
  fillRayContext(c, from, record, 0);
  c.worldOrigin = origin;
  c.worldDirection = direction;
  c.tMin = tMin;
  c.tCurrent = t;
  c.rayFlags = flags;
  c.objectToWorld = inst.objectToWorld;
  c.worldToObject = inst.worldToObject;
  c.instanceID = inst.id;
  c.instanceIndex = inst.index;
  c.geometryIndex = geometry;
  c.primitiveIndex = primitive;
}

void fillHitContext(HitContext& c, const RayQuery& q, const ResolvedRecord* record, uint32_t instance,
                    uint32_t geometry, uint32_t primitive, float t) {
  fillHitContext(c, *q.caller, record, q.tlas->instances[instance], q.worldOrigin, q.worldDirection, q.tMin,
                 q.flags, geometry, primitive, t);
}

// A shader of `record` that takes more than its caller passes: logged once for the export.
bool tooLarge(const ExportRecord& record, uint32_t takes, uint32_t passes, const char* what) {
  static std::mutex mutex;
  static std::set<const ExportRecord*> logged;
  std::lock_guard lock(mutex);
  if (logged.insert(&record).second)
    log("%s of export %ls takes %u bytes where its caller passes %u; it is not run", what,
        record.name.c_str(), takes, passes);
  return false;
}

// Whether a shader taking `takes` bytes may run on a caller's `passes` bytes.
inline bool fits(const ExportRecord& record, uint32_t takes, uint32_t passes, const char* what) {
  return takes <= passes || tooLarge(record, takes, passes, what);
}

// An any-hit shader that went on after deciding: told once per export in the debug mode.
void noteLateChange(const ExportRecord& record) {
  static std::mutex mutex;
  static std::set<const ExportRecord*> logged;
  std::lock_guard lock(mutex);
  if (logged.insert(&record).second)
    log("debug: the any-hit shader of %ls went on after IgnoreHit or AcceptHitAndEndSearch (it must return "
        "right after the call); what it did later is undone",
        record.name.c_str());
}

// Any hit on a non-opaque candidate; false when it ignores the hit.
bool runAnyHit(RayQuery& q, const ResolvedRecord* record, const HitContext& candidate,
               const void* attributes) {
  if (!record || !record->exp || !record->exp->anyHit) return true;
  const ExportRecord& exp = *record->exp;
  if (!fits(exp, exp.anyHitPayload, q.payloadSize, "the any-hit shader")) return true;
  AnyHitContext c;
  static_cast<HitContext&>(c) = candidate;
  // Room for the payload as it is when the shader decides.
  alignas(16) uint8_t local[256];
  thread_local std::vector<uint8_t> large;
  if (q.payloadSize > sizeof local) large.resize(q.payloadSize);
  c.payload = q.payload;
  c.payloadSize = q.payloadSize;
  c.payloadAtDecision = q.payloadSize > sizeof local ? large.data() : local;
  exp.anyHit(c, q.payload, attributes);
  if (c.decided) {
    if (debugLayerEnabled() &&
        (c.decidedAgain || std::memcmp(q.payload, c.payloadAtDecision, q.payloadSize) != 0))
      noteLateChange(exp);
    std::memcpy(q.payload, c.payloadAtDecision, q.payloadSize);
  }
  if (c.result == AnyHitResult::Ignore) return false;
  if (c.result == AnyHitResult::AcceptAndEnd) q.ended = true;
  return true;
}

// Triangle candidates, when the ray or the scene needs more than Embree's closest hit.
void triangleFilter(const RTCFilterFunctionNArguments* a) {
  if (!a->valid[0]) return;
  RayQuery& q = *reinterpret_cast<RayQuery*>(a->context);
  auto reject = [&] { a->valid[0] = 0; };
  if (q.ended || (q.flags & RAY_FLAG_SKIP_TRIANGLES)) return reject();
  uint32_t instance = RTCHitN_instID(a->hit, a->N, 0, 0);
  uint32_t geometry = RTCHitN_geomID(a->hit, a->N, 0);
  const InstanceInfo& inst = q.tlas->instances[instance];
  if (!q.dispatch->embreeMasks && !(inst.mask & q.mask)) return reject();
  const GeometryInfo& g = inst.blas->geometries[geometry];
  if (g.procedural) return;
  if ((q.flags & (RAY_FLAG_CULL_BACK_FACING_TRIANGLES | RAY_FLAG_CULL_FRONT_FACING_TRIANGLES)) &&
      !(inst.flags & D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE)) {
    float3 dir{RTCRayN_dir_x(a->ray, a->N, 0), RTCRayN_dir_y(a->ray, a->N, 0),
               RTCRayN_dir_z(a->ray, a->N, 0)};
    bool front = frontFacing(RTCHitN_Ng_x(a->hit, a->N, 0), RTCHitN_Ng_y(a->hit, a->N, 0),
                             RTCHitN_Ng_z(a->hit, a->N, 0), dir, inst.flags);
    if ((front && (q.flags & RAY_FLAG_CULL_FRONT_FACING_TRIANGLES)) ||
        (!front && (q.flags & RAY_FLAG_CULL_BACK_FACING_TRIANGLES)))
      return reject();
  }
  bool opaque = effectiveOpaque(g.opaque, inst.flags, q.flags);
  if ((opaque && (q.flags & RAY_FLAG_CULL_OPAQUE)) || (!opaque && (q.flags & RAY_FLAG_CULL_NON_OPAQUE)))
    return reject();
  if (!opaque) {
    const ResolvedRecord* record = hitRecord(q, inst, geometry);
    if (record && record->exp && record->exp->anyHit) {
      HitContext c;
      fillHitContext(c, q, record, instance, geometry, RTCHitN_primID(a->hit, a->N, 0),
                     RTCRayN_tfar(a->ray, a->N, 0));
      float3 dir{RTCRayN_dir_x(a->ray, a->N, 0), RTCRayN_dir_y(a->ray, a->N, 0),
                 RTCRayN_dir_z(a->ray, a->N, 0)};
      c.hitKind = frontFacing(RTCHitN_Ng_x(a->hit, a->N, 0), RTCHitN_Ng_y(a->hit, a->N, 0),
                              RTCHitN_Ng_z(a->hit, a->N, 0), dir, inst.flags)
                      ? HIT_KIND_TRIANGLE_FRONT_FACE
                      : HIT_KIND_TRIANGLE_BACK_FACE;
      BuiltInTriangleIntersectionAttributes attr{{RTCHitN_u(a->hit, a->N, 0), RTCHitN_v(a->hit, a->N, 0)}};
      if (!runAnyHit(q, record, c, &attr)) return reject();
    }
  }
  if (q.flags & RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH) q.ended = true;
}

}  // namespace

void proceduralIntersect(const RTCIntersectFunctionNArguments* a) {
  if (!a->valid[0]) return;
  RayQuery& q = *reinterpret_cast<RayQuery*>(a->context);
  if (q.ended || (q.flags & RAY_FLAG_SKIP_PROCEDURAL_PRIMITIVES)) return;
  uint32_t instance = a->context->instID[0];
  const InstanceInfo& inst = q.tlas->instances[instance];
  if (!q.dispatch->embreeMasks && !(inst.mask & q.mask)) return;
  const GeometryInfo& g = inst.blas->geometries[a->geomID];
  bool opaque = effectiveOpaque(g.opaque, inst.flags, q.flags);
  if ((opaque && (q.flags & RAY_FLAG_CULL_OPAQUE)) || (!opaque && (q.flags & RAY_FLAG_CULL_NON_OPAQUE)))
    return;
  const ResolvedRecord* record = hitRecord(q, inst, a->geomID);
  if (!record || !record->exp || !record->exp->intersection) return;
  RTCRayN* ray = RTCRayHitN_RayN(a->rayhit, a->N);
  IntersectionContext c;
  fillHitContext(c, q, record, instance, a->geomID, a->primID, RTCRayN_tfar(ray, a->N, 0));
  c.query = &q;
  q.rayHit = a->rayhit;
  q.lanes = a->N;
  q.instance = instance;
  q.geometry = a->geomID;
  q.primitive = a->primID;
  q.candidateOpaque = opaque;
  q.candidateRecord = record;
  reinterpret_cast<RayFunction>(record->exp->intersection->function)(c, nullptr, nullptr);
}

bool IntersectionContext::reportHit(float t, uint32_t kind, const void* attributes, uint32_t size) {
  RayQuery& q = *query;
  if (q.ended || size > 32) return false;
  RTCRayN* ray = RTCRayHitN_RayN(q.rayHit, q.lanes);
  RTCHitN* hit = RTCRayHitN_HitN(q.rayHit, q.lanes);
  float& tfar = RTCRayN_tfar(ray, q.lanes, 0);
  if (!(t >= q.tMin && t <= tfar)) return false;
  if (!q.candidateOpaque) {
    HitContext candidate = *this;
    candidate.tCurrent = t;
    candidate.hitKind = kind;
    if (!runAnyHit(q, q.candidateRecord, candidate, attributes)) return false;
  }
  tfar = t;
  tCurrent = t;
  RTCHitN_geomID(hit, q.lanes, 0) = q.geometry;
  RTCHitN_primID(hit, q.lanes, 0) = q.primitive;
  RTCHitN_instID(hit, q.lanes, 0, 0) = q.instance;
  RTCHitN_u(hit, q.lanes, 0) = 0;
  RTCHitN_v(hit, q.lanes, 0) = 0;
  RTCHitN_Ng_x(hit, q.lanes, 0) = RTCHitN_Ng_y(hit, q.lanes, 0) = RTCHitN_Ng_z(hit, q.lanes, 0) = 0;
  std::memset(q.committed, 0, sizeof q.committed);  // a closest hit may read more than was reported
  std::memcpy(q.committed, attributes, size);
  q.committedKind = kind;
  if (q.flags & RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH) q.ended = true;
  return true;
}

namespace {

// Whether a TraceRay from `c` may run (within the pipeline's recursion); the top level of
// `scene` it traces into (null: none).
bool traceAllowed(const RayContext& c) {
  if (c.depth < c.dispatch->maxRecursion) return true;
  if (!warnedRecursion.exchange(true)) log("TraceRay beyond the pipeline's recursion depth; dropped");
  return false;
}
const BuiltStructure* topLevel(const RayContext& c, uint64_t scene) {
  const BuiltStructure* tlas = scene ? c.dispatch->structures[c.worker].find(scene) : nullptr;
  return tlas && tlas->top ? tlas : nullptr;
}

// The miss record a ray from `self` runs with a payload of `payloadSize` bytes (null: none).
const ResolvedRecord* missRecord(const RayContext& self, uint32_t missIndex, uint32_t payloadSize) {
  const ResolvedRecord* miss = self.dispatch->miss.at(missIndex & 0xFFFF);
  if (!miss || !miss->exp || !miss->exp->function) return nullptr;
  if (!fits(*miss->exp, miss->exp->payloadSize, payloadSize, "the miss shader")) return nullptr;
  return miss;
}

// Runs the miss record's shader for a ray from `self`.
[[gnu::always_inline]] inline void runMiss(const RayContext& self, const ResolvedRecord* miss, uint32_t flags,
                                           const RayDesc& ray, void* payload) {
  const RayDispatch& d = *self.dispatch;
  const uint64_t k = (uint64_t(self.worker) * d.maxRecursion + self.depth) * 2 + 1;
  MissContext& c = d.hitContexts[k];
  if (d.contextRecords[k] == miss) {
    c.launchIndex = self.launchIndex;
  } else {
    fillRayContext(c, self, miss, d.hit.count);
    d.contextRecords[k] = miss;
  }
  c.worldOrigin = ray.Origin;
  c.worldDirection = ray.Direction;
  c.tMin = ray.TMin;
  c.tCurrent = ray.TMax;
  c.rayFlags = flags;
  miss->exp->function(c, payload, nullptr);
}

// A ray Embree must not be given: a non-finite origin, a non-finite or zero direction, a
// NaN or reversed interval. It misses everything.
bool unusableRay(const RayDesc& r) {
  const float parts[6] = {r.Origin.x, r.Origin.y, r.Origin.z, r.Direction.x, r.Direction.y, r.Direction.z};
  for (float v : parts)
    if (!std::isfinite(v)) return true;
  if (r.Direction.x == 0 && r.Direction.y == 0 && r.Direction.z == 0) return true;
  return !(r.TMin <= r.TMax);
}

// One TraceRay from `self` into `tlas`; `outside`: the ray misses the level's box (its
// test already made), else Embree decides.
void traceFrom(const RayContext& self, const BuiltStructure* tlas, uint64_t scene, uint32_t flags,
               uint32_t instanceMask, uint32_t contribution, uint32_t multiplier, uint32_t missIndex,
               const RayDesc& ray, void* payload, uint32_t payloadSize, bool outside) {
  const RayDispatch& d = *self.dispatch;
  const uint32_t worker = self.worker, depth = self.depth;
  RayQuery q;
  q.dispatch = &d;
  q.tlas = tlas;
  q.mask = instanceMask & 0xFF;
  q.contribution = contribution & 0xF;
  q.multiplier = multiplier & 0xF;
  RTCRayHit rh;
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  if (tlas && q.mask) observe(scene, ray, flags, q.mask);
  // A ray that passes outside everything the level holds misses without asking Embree.
  if (tlas && q.mask && !outside && !unusableRay(ray)) {
    // A ray that ends on its first hit and runs no closest hit needs no hit record:
    // Embree's occlusion query stops at the first hit it accepts.
    constexpr uint32_t kShadow = RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | RAY_FLAG_SKIP_CLOSEST_HIT_SHADER;
    bool occlusion = (flags & kShadow) == kShadow && !tlas->hasProcedural;
    bool filter = (flags & (RAY_FLAG_CULL_BACK_FACING_TRIANGLES | RAY_FLAG_CULL_FRONT_FACING_TRIANGLES |
                            RAY_FLAG_CULL_OPAQUE | RAY_FLAG_CULL_NON_OPAQUE | RAY_FLAG_SKIP_TRIANGLES |
                            RAY_FLAG_FORCE_NON_OPAQUE)) ||
                  ((flags & RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH) && !occlusion) ||
                  (tlas->needsFilter && !(flags & RAY_FLAG_FORCE_OPAQUE)) ||
                  (!d.embreeMasks && q.mask != 0xFF);
    rtcInitIntersectContext(&q.rtc);
    q.rtc.filter = filter ? triangleFilter : nullptr;
    if (filter || tlas->hasProcedural) {
      // What the filter and intersection callbacks read; a plain closest-hit ray has none.
      q.caller = &self;
      q.payload = payload;
      q.payloadSize = payloadSize;
      q.flags = flags;
      q.worldOrigin = ray.Origin;
      q.worldDirection = ray.Direction;
      q.tMin = ray.TMin;
      q.ended = false;
    }
    rh.ray = {ray.Origin.x,
              ray.Origin.y,
              ray.Origin.z,
              ray.TMin,
              ray.Direction.x,
              ray.Direction.y,
              ray.Direction.z,
              0,
              ray.TMax,
              d.embreeMasks ? q.mask : ~0u,
              0,
              0};
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    if (occlusion) {
      rtcOccluded1(tlas->scene, &q.rtc, &rh.ray);
      if (rh.ray.tfar < 0) return;  // occluded: no closest hit to run, and no miss
    } else {
      rtcIntersect1(tlas->scene, &q.rtc, &rh);
    }
  }
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
    if (const ResolvedRecord* miss = missRecord(self, missIndex, payloadSize))
      runMiss(self, miss, flags, ray, payload);
    return;
  }
  if (flags & RAY_FLAG_SKIP_CLOSEST_HIT_SHADER) return;
  uint32_t instance = rh.hit.instID[0];
  const InstanceInfo& inst = tlas->instances[instance];
  const ResolvedRecord* hit = hitRecord(q, inst, rh.hit.geomID);
  if (!hit || !hit->exp || !hit->exp->closestHit) return;
  if (!fits(*hit->exp, hit->exp->closestHitPayload, payloadSize, "the closest-hit shader")) return;
  const uint64_t k = (uint64_t(worker) * d.maxRecursion + depth) * 2;
  HitContext& c = d.hitContexts[k];
  if (d.contextRecords[k] == hit) {
    // The record's fields as the last hit left them: the ray's and the hit's own.
    c.launchIndex = self.launchIndex;
    c.worldOrigin = ray.Origin;
    c.worldDirection = ray.Direction;
    c.tMin = ray.TMin;
    c.tCurrent = rh.ray.tfar;
    c.rayFlags = flags;
    c.objectToWorld = inst.objectToWorld;
    c.worldToObject = inst.worldToObject;
    c.instanceID = inst.id;
    c.instanceIndex = inst.index;
    c.geometryIndex = rh.hit.geomID;
    c.primitiveIndex = rh.hit.primID;
  } else {
    fillHitContext(c, self, hit, inst, ray.Origin, ray.Direction, ray.TMin, flags, rh.hit.geomID,
                   rh.hit.primID, rh.ray.tfar);
    d.contextRecords[k] = hit;
  }
  if (tlas->hasProcedural && inst.blas->geometries[rh.hit.geomID].procedural) {
    c.hitKind = q.committedKind;
    hit->exp->closestHit(c, payload, q.committed);
  } else {
    c.hitKind = frontFacing(rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z,
                            HitContext::objectVector(inst.worldToObject, ray.Direction), inst.flags)
                    ? HIT_KIND_TRIANGLE_FRONT_FACE
                    : HIT_KIND_TRIANGLE_BACK_FACE;
    BuiltInTriangleIntersectionAttributes attr{{rh.hit.u, rh.hit.v}};
    hit->exp->closestHit(c, payload, &attr);
  }
}

}  // namespace

void RayContext::traceRay(uint64_t scene, uint32_t flags, uint32_t instanceMask, uint32_t contribution,
                          uint32_t multiplier, uint32_t missIndex, const RayDesc& ray, void* payload,
                          uint32_t payloadSize) const {
  if (!traceAllowed(*this)) return;
  const BuiltStructure* tlas = topLevel(*this, scene);
  const float origin[3] = {ray.Origin.x, ray.Origin.y, ray.Origin.z};
  const float direction[3] = {ray.Direction.x, ray.Direction.y, ray.Direction.z};
  const bool outside = tlas && missesTopBounds(*tlas, origin, direction, ray.TMin, ray.TMax);
  traceFrom(*this, tlas, scene, flags, instanceMask, contribution, multiplier, missIndex, ray, payload,
            payloadSize, outside);
}

void RayContext::traceRays(uint64_t scene, uint32_t flags, uint32_t instanceMask, uint32_t contribution,
                           uint32_t multiplier, uint32_t missIndex, const RayDesc* rays, uint32_t n,
                           void* payload, uint32_t payloadSize, RayHook hook, void* user) const {
  const bool allowed = traceAllowed(*this);
  const BuiltStructure* tlas = allowed ? topLevel(*this, scene) : nullptr;
  // The rays outside the box all run the one miss record.
  const ResolvedRecord* miss = allowed ? missRecord(*this, missIndex, payloadSize) : nullptr;
  // The box tests of a chunk first, four rays at a time: they read only the rays.
  constexpr uint32_t kChunk = 64;
  bool outside[kChunk];
  for (uint32_t begin = 0; begin < n; begin += kChunk) {
    const uint32_t m = std::min(kChunk, n - begin);
    if (tlas)
      missesTopBoundsOfRays(*tlas, rays + begin, m, outside);
    else
      std::fill(outside, outside + m, false);
    for (uint32_t k = 0; k < m; ++k) {
      hook(user, begin + k, false);
      const RayDesc& ray = rays[begin + k];
      if (!allowed) {
      } else if (outside[k]) {
        // As traceFrom goes for it: seen, and missed.
        if (instanceMask & 0xFF) observe(scene, ray, flags, instanceMask & 0xFF);
        if (miss) runMiss(*this, miss, flags, ray, payload);
      } else {
        traceFrom(*this, tlas, scene, flags, instanceMask, contribution, multiplier, missIndex, ray, payload,
                  payloadSize, false);
      }
      hook(user, begin + k, true);
    }
  }
}

uint64_t RayContext::traceRaysInside(uint64_t scene, uint32_t flags, uint32_t instanceMask, uint32_t contribution,
                                     uint32_t multiplier, uint32_t missIndex, const RayDesc* rays, uint32_t n,
                                     void* payload, uint32_t payloadSize, RayHook hook, void* user) const {
  constexpr uint32_t kMost = 64;
  const bool allowed = traceAllowed(*this);
  const BuiltStructure* tlas = allowed ? topLevel(*this, scene) : nullptr;
  const ResolvedRecord* miss = allowed ? missRecord(*this, missIndex, payloadSize) : nullptr;
  if (!tlas || !miss || n > kMost) {
    traceRays(scene, flags, instanceMask, contribution, multiplier, missIndex, rays, n, payload, payloadSize, hook,
              user);
    return 0;
  }
  bool outside[kMost];
  missesTopBoundsOfRays(*tlas, rays, n, outside);
  uint64_t left = 0;
  const bool seen = (instanceMask & 0xFF) && rayObserver.load(std::memory_order_relaxed);
  for (uint32_t k = 0; k < n; ++k) {
    const RayDesc& ray = rays[k];
    if (outside[k]) {
      // As traceFrom goes for it: seen, and missed.
      if (seen) observe(scene, ray, flags, instanceMask & 0xFF);
      left |= uint64_t(1) << k;
      continue;
    }
    hook(user, k, false);
    traceFrom(*this, tlas, scene, flags, instanceMask, contribution, multiplier, missIndex, ray, payload,
              payloadSize, false);
    hook(user, k, true);
  }
  return left;
}

uint64_t RayContext::dispatchSerial() const { return dispatch ? dispatch->serial : 0; }

void RayContext::callShader(uint32_t index, void* parameter, uint32_t parameterSize) const {
  const ResolvedRecord* r = dispatch->callable.at(index);
  if (!r || !r->exp || !r->exp->function) return;
  if (!fits(*r->exp, r->exp->payloadSize, parameterSize, "the callable shader")) return;
  RayContext c = *this;
  c.local = r->hasLocal ? &r->local : nullptr;
  c.cache = nullptr;  // another record's bindings
  r->exp->function(c, parameter, nullptr);
}

const BuiltStructure* StructureCache::findSlow(uint64_t scene) {
  std::shared_ptr<const BuiltStructure> b = structureAt(scene);
  address[next] = scene;
  built[next] = b.get();
  next = (next + 1) % kRecent;
  if (b) pinned.push_back(std::move(b));
  return built[(next + kRecent - 1) % kRecent];
}

void StructureCache::clear() {
  for (int i = 0; i < kRecent; ++i) {
    address[i] = 0;
    built[i] = nullptr;
  }
  pinned.clear();
}

const ResolvedRecord* RecordTable::resolveAt(ResolvedRecord& r, uint64_t i) const {
  uint64_t busy = ready - 1;
  uint64_t seen = r.stamp.load(std::memory_order_acquire);
  while (seen != ready) {
    if (seen != busy && r.stamp.compare_exchange_weak(seen, busy, std::memory_order_acquire)) {
      resolver->resolve(r, reinterpret_cast<const uint8_t*>(start + i * stride), stride);
      r.index = uint32_t(i);
      r.stamp.store(ready, std::memory_order_release);
      break;
    }
    if (seen == busy) std::this_thread::yield();  // another ray is resolving it
    seen = r.stamp.load(std::memory_order_acquire);
  }
  return &r;
}

void RecordResolver::begin(const StateObject* pipeline, uint64_t stamp) {
  pipeline_ = pipeline;
  stamp_ = stamp;
  current_ = used_ = 0;  // the blocks are kept for the next dispatch
}

void RecordResolver::resolve(ResolvedRecord& r, const uint8_t* record, uint64_t stride) {
  r.exp = pipeline_->resolve(record);
  r.hasLocal = false;
  if (!r.exp || !r.exp->local) return;
  const RootLayout& layout = r.exp->local->layout();
  if (stride && stride < D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES + layout.argumentSize) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
      log("DispatchRays: a shader record is smaller than its local root arguments; arguments ignored");
    return;
  }
  const uint8_t* arguments = record + D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES;
  Descriptor* synthesized = nullptr;
  if (uint32_t n = layout.synthesizedCount) {
    {
      std::lock_guard lock(mutex_);
      while (current_ < blocks_.size() && used_ + n > blocks_[current_].size) {
        ++current_;
        used_ = 0;
      }
      if (current_ == blocks_.size())
        blocks_.push_back({std::make_unique<Descriptor[]>(std::max(n, kBlock)), std::max(n, kBlock)});
      synthesized = blocks_[current_].descriptors.get() + used_;
      used_ += n;
    }
    synthesizeRootDescriptors(layout, arguments, synthesized);
  }
  r.local = {&layout.index(D3D12_SHADER_VISIBILITY_ALL), arguments, synthesized};
  r.hasLocal = true;
}

ResolvedRecord* RayDispatcher::Slots::reserve(uint64_t count) {
  if (count > capacity) {
    capacity = std::max<uint64_t>(count, capacity * 2);
    slots = std::make_unique<ResolvedRecord[]>(capacity);
  }
  return slots.get();
}

bool takesWorkRows(const ExportRecord& exp, uint32_t width, uint32_t depth) {
  // A program with work rows has the block form, which takes whole rows up to a run long.
  return exp.workRows && width <= kRowRun && depth == 1;
}

void RayDispatcher::run(WorkerPool& pool, const StateObject* pipeline, const Bindings* global,
                        const D3D12_DISPATCH_RAYS_DESC& desc) {
  auto table = [&](const D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE& t, Slots& slots) {
    RecordTable out;
    out.start = t.StartAddress;
    out.stride = t.StrideInBytes;
    if (!t.StartAddress || t.SizeInBytes < D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES)
      out.count = 0;
    else if (t.StrideInBytes == 0)
      out.count = 1;
    else if (t.StrideInBytes >= D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES)
      out.count = t.SizeInBytes / t.StrideInBytes;
    out.slots = slots.reserve(out.count);
    out.resolver = &resolver_;
    out.ready = 2 * resolver_.stamp() + 1;
    return out;
  };
  resolver_.begin(pipeline, ++stamp_);
  static std::atomic<uint64_t> serials{0};
  RayDispatch d;
  d.serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  d.pipeline = pipeline;
  d.global = global;
  d.maxRecursion = pipeline->maxRecursion();
  d.embreeMasks = embreeRayMask();
  RecordTable rayGen = table(
      {desc.RayGenerationShaderRecord.StartAddress, desc.RayGenerationShaderRecord.SizeInBytes, 0}, rayGen_);
  d.rayGen = rayGen.at(0);
  d.miss = table(desc.MissShaderTable, miss_);
  d.hit = table(desc.HitGroupTable, hit_);
  d.callable = table(desc.CallableShaderTable, callable_);
  if (!d.rayGen || !d.rayGen->exp || d.rayGen->exp->kind != ShaderKind::RayGeneration) {
    log("DispatchRays without a ray-generation record of the pipeline; skipped");
    return;
  }
  uint32_t w = desc.Width, h = desc.Height, depth = desc.Depth;
  if (!w || !h || !depth) return;
  // Square tiles keep neighbouring rays on one worker for coherent traversal. A program
  // with a row form takes runs of a row instead: one call per run, not per index.
  const RayRowFunction rowFunction = d.rayGen->exp->rows;
  const RayBlockFunction blockFunction = d.rayGen->exp->blocks;
  // A small grid takes smaller tiles, so that every thread of the pool gets a share at once
  // and a late thread's last tile is short.
  constexpr uint32_t kTile = 8;
  uint32_t tile = kTile;
  const uint64_t enough = uint64_t(pool.concurrency()) * 4;
  auto tilesOf = [&](uint32_t t) { return uint64_t((w + t - 1) / t) * ((h + t - 1) / t) * depth; };
  while (!rowFunction && tile > 2 && tilesOf(tile) < enough) tile /= 2;
  const uint32_t tileW = rowFunction ? std::min(w, kRowRun) : tile, tileH = rowFunction ? 1 : tile;
  uint64_t tx = (w + tileW - 1) / tileW, ty = (h + tileH - 1) / tileH;
  uint64_t tiles = tx * ty * depth;
  RayFunction rayGenFunction = d.rayGen->exp->function;
  const Bindings* rayGenLocal = d.rayGen->hasLocal ? &d.rayGen->local : nullptr;
  if (structures_.size() < pool.indexLimit()) structures_.resize(pool.indexLimit());
  d.structures = structures_.data();
  // Two by worker and depth: the hits' and the misses'.
  uint64_t contexts = uint64_t(pool.indexLimit()) * d.maxRecursion * 2;
  if (hitContexts_.size() < contexts) hitContexts_.resize(contexts);
  d.hitContexts = hitContexts_.data();
  contextRecords_.assign(contexts, nullptr);
  d.contextRecords = contextRecords_.data();
  // Hit and miss shaders look their registers up once per worker and record, not per ray.
  constexpr uint64_t kMostCachedRecords = 4096;
  const uint64_t records = d.hit.count + d.miss.count;
  if (records <= kMostCachedRecords) {
    if (recordCaches_.size() < records * pool.indexLimit()) recordCaches_.resize(records * pool.indexLimit());
    d.recordCaches = recordCaches_.data();
    d.recordCachesPerWorker = records;
  }
  d.stamp = stamp_;
  // A program with a block form takes whole rows, a block of them a call.
  const bool rowBlocks = blockFunction && tx == 1;
  // Of a one-layer grid, only the rows the program says have work are handed out.
  uint32_t rowsFrom = 0, rowsTaken = uint32_t(ty);
  auto context = [&](RayContext& c, BindingCache& cache, uint32_t worker) {
    c.bindings = global;
    c.local = rayGenLocal;
    c.cache = &cache;
    c.worker = worker;
    c.dispatch = &d;
    c.launchSize = {w, h, depth};
    c.depth = 0;
  };
  if (takesWorkRows(*d.rayGen->exp, w, depth)) {
    BindingCache cache;
    RayContext c;
    context(c, cache, 0);
    c.launchIndex = {0, 0, 0};
    uint32_t first = 0, end = h;
    d.rayGen->exp->workRows(c, &first, &end);
    end = std::min(end, h);
    if (first >= end) return;
    rowsFrom = first;
    rowsTaken = end - first;
    tiles = rowsTaken;
  }
  if (rowBlocks) {
    // Stripes of whole rows, two for each thread of the pool (so that a worker that comes up
    // late still finds one), taken a block of rows a call: a stripe's blocks follow each
    // other, so that a program reading a block's neighbouring rows finds them just read.
    const uint32_t count = uint32_t(std::min<uint64_t>(2 * pool.concurrency(), tiles));
    const uint64_t block = tiles / (uint64_t(pool.concurrency()) * 16);
    stripes_.reset(tiles, count, uint32_t(std::clamp<uint64_t>(block, 1, 64)));
    pool.run(count, 1, [&](uint64_t first, uint64_t last, uint32_t worker) {
      BindingCache cache;  // every launch index looks up the same registers
      RayContext c;
      context(c, cache, worker);
      for (uint64_t stripe = first; stripe < last; ++stripe)
        for (uint64_t begin, end; stripes_.next(uint32_t(stripe), &begin, &end);) {
          // One call for each block of whole rows within a layer.
          for (uint64_t t = begin; t < end;) {
            const uint32_t y = uint32_t(t % rowsTaken), z = uint32_t(t / rowsTaken);
            const uint32_t rows = uint32_t(std::min<uint64_t>(end - t, rowsTaken - y));
            c.launchIndex = {0, rowsFrom + y, z};
            blockFunction(c, w, rows);
            t += rows;
          }
        }
    });
    for (StructureCache& s : structures_) s.clear();
    return;
  }
  // Many chunks a worker: the last ones taken are short, so the workers finish together.
  uint64_t grain = std::max<uint64_t>(1, tiles / (uint64_t(pool.concurrency()) * 64));
  pool.run(tiles, grain, [&](uint64_t begin, uint64_t end, uint32_t worker) {
    BindingCache cache;  // every launch index looks up the same registers
    RayContext c;
    context(c, cache, worker);
    for (uint64_t t = begin; t < end; ++t) {
      uint32_t x0 = uint32_t(t % tx) * tileW, y0 = uint32_t(t / tx % ty) * tileH, z = uint32_t(t / tx / ty);
      if (rowFunction) {
        for (uint32_t y = y0; y < std::min(h, y0 + tileH); ++y) {
          c.launchIndex = {x0, y, z};
          rowFunction(c, std::min(w, x0 + tileW) - x0);
        }
        continue;
      }
      for (uint32_t y = y0; y < std::min(h, y0 + tileH); ++y)
        for (uint32_t x = x0; x < std::min(w, x0 + tileW); ++x) {
          c.launchIndex = {x, y, z};
          rayGenFunction(c, nullptr, nullptr);
        }
    }
  });
  for (StructureCache& c : structures_) c.clear();
}

}  // namespace swd

// Observers live as long as the process: a tracing thread may still hold the one just
// replaced.
extern "C" void swdSetRayObserver(SwdRayObserver observer, void* user) {
  static std::mutex lock;
  static std::vector<std::unique_ptr<swd::Observer>> kept;
  std::lock_guard<std::mutex> hold(lock);
  const swd::Observer* o = nullptr;
  if (observer) {
    kept.push_back(std::make_unique<swd::Observer>(swd::Observer{observer, user}));
    o = kept.back().get();
  }
  swd::rayObserver.store(o, std::memory_order_release);
}
