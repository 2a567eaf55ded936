#include "renderer/shaders/rt/query_programs.h"

#include <swd/raytracing.h>

#include <algorithm>
#include <cmath>

#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/pixel_ray.h"
#include "renderer/shaders/rt/rt_library.h"
#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/texture_fetch.h"

namespace zedx::shaders {
namespace {

using swd::float3;
using swd::uint2;

constexpr float kNoHit = 1e27f;

struct Traced {
  bool hit = false;
  IntersectionPayload payload{};
};

Traced trace(swd::RayGenContext& c, const HLSLControlData& control, const float3& origin, const float3& direction,
             uint32_t request) {
  auto scene = c.srv<swd::RaytracingAccelerationStructure>((control.intersectionFlags & kFindGizmos) ? kRegTlasGizmos
                                                                                                    : kRegTlas);
  Traced out;
  out.payload.request = request;
  c.TraceRay(scene, swd::RAY_FLAG_NONE, 0xFF, 1, kHitGroupsPerGeometry, 1,
             swd::RayDesc{origin, 0.0f, direction, 1e30f}, out.payload);
  const ProgramKind kind = signatureKind(out.payload.signature);
  out.hit = kind == ProgramKind::TriangleHit || kind == ProgramKind::BoxHit;
  return out;
}

HLSLClosestHitResult record(const Traced& t, const float3& direction) {
  HLSLClosestHitResult r{};
  r.direction = direction;
  r.normal = t.hit ? t.payload.normal : float3{0, 0, 0};
  r.t = t.hit ? t.payload.t : kNoHit;
  r.objectId = t.hit ? int32_t(t.payload.instanceId) : -1;
  r.secondId = t.hit ? int32_t(t.payload.geometryIndex) : -1;
  return r;
}

float3 xyz(const swd::float4& v) { return {v.x, v.y, v.z}; }

}  // namespace

void rayGenFindDist(swd::RayGenContext& c) {
  const HLSLPerFrameData* frame = c.cbuffer<HLSLPerFrameData>(kRegPerFrame).data;
  const HLSLControlData* controlData = c.cbuffer<HLSLControlData>(kRegControl).data;
  if (!frame || !controlData) return;
  const HLSLControlData& control = *controlData;
  const swd::uint3 i = c.DispatchRaysIndex(), n = c.DispatchRaysDimensions();
  const uint32_t index = i.y * n.x + i.x;

  if (!(control.intersectionFlags & kFindIds) && control.numMinDistSamples >= 0) {
    if (index >= kClosestHitResults) return;
    auto results = c.uav<swd::RWStructuredBuffer<HLSLClosestHitResult>>(kRegClosestHitResult);
    const int32_t samples = control.numMinDistSamples;
    float3 direction = xyz(control.findMinDistDir);
    const float length = std::sqrt(swd::dot(direction, direction));
    if (length > 0) direction = direction * (1.0f / length);
    if (int32_t(index) >= samples || !(length > 0)) {
      HLSLClosestHitResult none{};
      none.direction = direction;
      none.t = kNoHit;
      none.objectId = none.secondId = -1;
      results.store(index, none);
      return;
    }
    const float3 p1 = xyz(control.findMinDistP1), p2 = xyz(control.findMinDistP2);
    const float f = samples > 1 ? float(index) / float(samples - 1) : 0.0f;
    const float3 origin = p1 + (p2 - p1) * f;
    results.store(index, record(trace(c, control, origin, direction, kWantNormal), direction));
    return;
  }

  const uint32_t x = uint32_t(control.findClosestHitPixelX) + i.x, y = uint32_t(control.findClosestHitPixelY) + i.y;
  const PixelRay r = pixelRay(frame->cam, x, y);
  if (control.intersectionFlags & kFindIds) {
    const Traced t = trace(c, control, r.origin, r.direction, kSkipMeshIds);
    auto ids = c.uav<swd::RWStructuredBuffer<int32_t>>(kRegClosestHitIds);
    ids.store(index, t.hit ? int32_t(t.payload.instanceId) : -1);
    return;
  }
  if (index >= kClosestHitResults) return;
  auto results = c.uav<swd::RWStructuredBuffer<HLSLClosestHitResult>>(kRegClosestHitResult);
  results.store(index, record(trace(c, control, r.origin, r.direction, kWantNormal), r.direction));
}

void rayGenCreateImportanceMap(swd::RayGenContext& c) {
  const HLSLControlData* controlData = c.cbuffer<HLSLControlData>(kRegControl).data;
  if (!controlData) return;
  const auto& m = controlData->createImpMap;
  if (m.resX <= 0 || m.resY <= 0) return;
  const uint32_t w = uint32_t(m.resX), h = uint32_t(m.resY);
  auto tex = [&](int32_t slot) {
    return c.uav<swd::RWTexture2D<float>>(kRegSummedArea + uint32_t(slot & 1));
  };
  const swd::uint3 i = c.DispatchRaysIndex();
  const uint32_t x = i.x, y = i.y;
  switch (m.stage) {
    case 0: {  // weights
      if (x >= w || y >= h) return;
      const TextureTable textures(c);
      const swd::SamplerState sampler = c.sampler(0);
      // The brightest of the texel and its eight neighbours (columns wrap, rows clamp):
      // a bilinear lookup between a bright texel and a dim one never falls where the map
      // is dim, as the environment's sampling requires.
      float weight = 0.0f;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const uint32_t xx = (x + w + uint32_t(dx)) % w;
          const uint32_t yy = uint32_t(std::clamp(int(y) + dy, 0, int(h) - 1));
          const swd::float4 texel = textures.fetch(
              m.texID, sampler, swd::float2{(float(xx) + 0.5f) / float(w), (float(yy) + 0.5f) / float(h)});
          const float l = 0.2126f * texel.x + 0.7152f * texel.y + 0.0722f * texel.z;
          if (l > weight && std::isfinite(l)) weight = l;
        }
      if (m.currPass == 0) weight *= std::sin(3.14159265358979f * (float(y) + 0.5f) / float(h));
      tex(m.dstTexIdx)[uint2{x, y}] = weight;
      return;
    }
    case 1: {  // row prefix sums, one doubling step per pass
      if (x >= w || y >= h) return;
      auto src = tex(m.srcTexIdx), dst = tex(m.dstTexIdx);
      const uint32_t step = 1u << uint32_t(m.currPass);
      float v = src[uint2{x, y}];
      if (x >= step) v += float(src[uint2{x - step, y}]);
      dst[uint2{x, y}] = v;
      // The row's total waits in its spare column, away from what stage 2 rewrites.
      if (m.isLastPass && x == w - 1) dst[uint2{w, y}] = v;
      return;
    }
    case 2: {  // rows normalised in place
      if (x >= w || y >= h) return;
      auto map = tex(m.dstTexIdx);
      if (w == 1) map[uint2{w, y}] = float(map[uint2{0, y}]);
      const float total = map[uint2{w, y}];
      const float v = map[uint2{x, y}];
      map[uint2{x, y}] = total > 0.0f ? std::fmin(v / total, 1.0f) : float(x + 1) / float(w);
      return;
    }
    case 3: {  // the rows' totals summed down the spare columns
      if (y >= h) return;
      auto map = tex(m.dstTexIdx);
      const uint32_t k = uint32_t(m.currPass);
      const uint32_t from = k == 0 ? w : w + kImportanceScratchColumn + ((k - 1) & 1u);
      const uint32_t to = w + kImportanceScratchColumn + (k & 1u);
      const uint32_t step = 1u << k;
      float v = map[uint2{from, y}];
      if (y >= step) v += float(map[uint2{from, y - step}]);
      map[uint2{to, y}] = v;
      return;
    }
    case 4: {  // the marginal
      if (y >= h) return;
      auto map = tex(m.dstTexIdx);
      uint32_t passes = 0;
      while ((1u << passes) < h) ++passes;
      const uint32_t sums = passes == 0 ? w : w + kImportanceScratchColumn + ((passes - 1) & 1u);
      const float total = map[uint2{sums, h - 1}];
      const float row = map[uint2{w, y}];
      const float prefix = map[uint2{sums, y}];
      map[uint2{w + 1, y}] = total > 0.0f ? std::fmin(prefix / total, 1.0f) : float(y + 1) / float(h);
      map[uint2{w + 2, y}] = total > 0.0f ? row / total : 1.0f / float(h);
      if (y == h - 1) map[uint2{w + 1, h}] = total;
      return;
    }
    case 5: {  // the spare texels that carry nothing are cleared
      if (x >= kImportanceSpareColumns || y > h) return;
      auto map = tex(m.dstTexIdx);
      const bool kept = y < h ? x <= 2 : x == 1;
      if (!kept) map[uint2{w + x, y}] = 0.0f;
      return;
    }
    default:
      return;
  }
}

}  // namespace zedx::shaders
