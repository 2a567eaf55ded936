#include "renderer/shaders/rt/query_programs.h"

#include <swd/raytracing.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/pixel_ray.h"
#include "renderer/shaders/rt/importance_rows.h"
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

swd::RaytracingAccelerationStructure sceneOf(swd::RayGenContext& c, const HLSLControlData& control) {
  return c.srv<swd::RaytracingAccelerationStructure>(
      (control.intersectionFlags & kFindGizmos) ? kRegTlasGizmos : kRegTlas);
}

Traced trace(swd::RayGenContext& c, const swd::RaytracingAccelerationStructure& scene, const float3& origin,
             const float3& direction, uint32_t request) {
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

float3 xyz(const swd::float4& v) {
  return {v.x, v.y, v.z};
}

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
    results.store(index, record(trace(c, sceneOf(c, control), origin, direction, kWantNormal), direction));
    return;
  }

  const uint32_t x = uint32_t(control.findClosestHitPixelX) + i.x,
                 y = uint32_t(control.findClosestHitPixelY) + i.y;
  const PixelRay r = pixelRay(frame->cam, x, y);
  if (control.intersectionFlags & kFindIds) {
    const Traced t = trace(c, sceneOf(c, control), r.origin, r.direction, kSkipMeshIds);
    auto ids = c.uav<swd::RWStructuredBuffer<int32_t>>(kRegClosestHitIds);
    ids.store(index, t.hit ? int32_t(t.payload.instanceId) : -1);
    return;
  }
  if (index >= kClosestHitResults) return;
  auto results = c.uav<swd::RWStructuredBuffer<HLSLClosestHitResult>>(kRegClosestHitResult);
  results.store(index,
                record(trace(c, sceneOf(c, control), r.origin, r.direction, kWantNormal), r.direction));
}

void rayGenFindDistRows(swd::RayGenContext& c, uint32_t count) {
  const HLSLPerFrameData* frame = c.cbuffer<HLSLPerFrameData>(kRegPerFrame).data;
  const HLSLControlData* controlData = c.cbuffer<HLSLControlData>(kRegControl).data;
  if (!frame || !controlData) return;
  const HLSLControlData& control = *controlData;
  const uint32_t x0 = c.launchIndex.x;
  if (!(control.intersectionFlags & kFindIds)) {
    // At most 32 records: nothing to gain over the per-index form.
    for (uint32_t k = 0; k < count; ++k) {
      c.launchIndex.x = x0 + k;
      rayGenFindDist(c);
    }
    return;
  }
  // The id mode over a run of a row: the bindings, the camera's tangent and the row's v
  // once, each pixel's ray as pixelRay makes it.
  const swd::RaytracingAccelerationStructure scene = sceneOf(c, control);
  auto ids = c.uav<swd::RWStructuredBuffer<int32_t>>(kRegClosestHitIds);
  const HLSLCameraData& camera = frame->cam;
  const float scale = lastPixelRayScale(camera);
  const uint32_t y = uint32_t(control.findClosestHitPixelY) + c.launchIndex.y;
  const float v = pixelRayRow(camera, y, scale);
  const uint32_t row = c.launchIndex.y * c.launchSize.x;
  // The rays of a batch first, then their traces: the square roots and divisions of
  // neighbouring pixels overlap instead of each waiting behind a trace.
  constexpr uint32_t kBatch = 32;
  PixelRay rays[kBatch];
  for (uint32_t k0 = 0; k0 < count; k0 += kBatch) {
    const uint32_t n = std::min(kBatch, count - k0);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t x = uint32_t(control.findClosestHitPixelX) + x0 + k0 + k;
      rays[k] = pixelRayAt(camera, pixelRayColumn(camera, x, scale), v);
    }
    for (uint32_t k = 0; k < n; ++k) {
      c.launchIndex.x = x0 + k0 + k;
      const Traced t = trace(c, scene, rays[k].origin, rays[k].direction, kSkipMeshIds);
      ids.store(row + x0 + k0 + k, t.hit ? int32_t(t.payload.instanceId) : -1);
    }
  }
}

namespace {

// How many doubling passes a scan over n values takes: k = 0, 1, ... while 2^k < n.
uint32_t scanPasses(uint32_t n) {
  uint32_t passes = 0;
  while ((uint64_t(1) << passes) < n) ++passes;
  return passes;
}

// A luminance that takes part in a texel's weight: the finite and positive ones.
inline float usable(float l) {
  return std::isfinite(l) && l > 0.0f ? l : 0.0f;
}
inline float luminance(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// Grid row yy's float RGBA texels where the grid is the source's own size and the
// source holds float colour (the common environment), else null.
const float* directTexels(const TextureTable& textures, const swd::SamplerState& sampler, int32_t slot,
                          uint32_t w, uint32_t h, uint32_t yy) {
  const uint32_t info = textures.info(slot);
  if (!(info & kTexInfoLoaded) || !(info & 2u) || !textures.s_textures || !sampler.desc) return nullptr;
  swd::Texture2D<swd::float4> view(&textures.s_textures[slot]);
  if (view.width0 != w || view.height0 != h || !view.base0 || view.format0 != DXGI_FORMAT_R32G32B32A32_FLOAT)
    return nullptr;
  return reinterpret_cast<const float*>(view.base0 + uint64_t(yy) * view.pitch0);
}

// Usable luminances of grid row yy into `out`. A grid the size of the source reads its
// texels (a bilinear lookup at a texel's centre is that texel); any other samples the
// source at the grid's centres.
void luminanceRow(const TextureTable& textures, const swd::SamplerState& sampler, int32_t slot, uint32_t w,
                  uint32_t h, uint32_t yy, float* out) {
  if (const float* texels = directTexels(textures, sampler, slot, w, h, yy)) {
    luminanceOfTexels(texels, w, out);
    return;
  }
  const uint32_t info = textures.info(slot);
  const bool loaded = (info & kTexInfoLoaded) != 0 && textures.s_textures && sampler.desc;
  swd::Texture2D<swd::float4> view(loaded ? &textures.s_textures[slot] : nullptr);
  const bool direct = loaded && view.width0 == w && view.height0 == h && view.base0;
  for (uint32_t x = 0; x < w; ++x) {
    swd::float4 texel{0.0f, 0.0f, 0.0f, 0.0f};
    if (direct)
      texel = expandTexel(swd::detail::loadAs<swd::float4>(view.format0, view.texel0(x, yy)), info);
    else if (loaded)
      texel = textures.fetch(slot, sampler,
                             swd::float2{(float(x) + 0.5f) / float(w), (float(yy) + 0.5f) / float(h)});
    out[x] = usable(luminance(texel.x, texel.y, texel.z));
  }
}

// Per worker, reused from row to row: the column maxima, weights and sums of one row,
// and the luminance of the last source rows read in this dispatch (a worker's rows come
// in runs, so that each source row is read about once instead of three times).
struct RowScratch {
  std::vector<float> columnMax, weight;
  std::vector<double> prefix;
  // A row asks for three: the least recently used of four is never one it holds.
  static constexpr int kKept = 4;
  struct Kept {
    uint64_t serial = 0, used = 0;
    uint32_t row = 0;
    std::vector<float> luminance;
  } kept[kKept];
  uint64_t clock = 0;

  const float* row(uint64_t serial, uint32_t yy, uint32_t w, const TextureTable& textures,
                   const swd::SamplerState& sampler, int32_t slot, uint32_t h) {
    ++clock;
    Kept* oldest = &kept[0];
    for (Kept& k : kept) {
      if (k.serial == serial && serial != 0 && k.row == yy && k.luminance.size() == w) {
        k.used = clock;
        return k.luminance.data();
      }
      if (k.used < oldest->used) oldest = &k;
    }
    Kept& k = *oldest;
    k.used = clock;
    k.luminance.resize(w);
    luminanceRow(textures, sampler, slot, w, h, yy, k.luminance.data());
    k.serial = serial;
    k.row = yy;
    return k.luminance.data();
  }
};

// The texture a pass writes, row by row: plain float rows where the view is an
// R32_FLOAT texture with the spare columns, else texel by texel through the view.
struct MapTexels {
  swd::RWTexture2D<float> view;
  bool raw;
  MapTexels(swd::RayGenContext& c, uint32_t index, uint32_t w, uint32_t h)
      : view(c.uav<swd::RWTexture2D<float>>(kRegSummedArea + (index & 1u))),
        raw(view.format0 == DXGI_FORMAT_R32_FLOAT && view.base0 &&
            view.width0 >= w + kImportanceSpareColumns && view.height0 >= h + kImportanceSpareRows) {}
  // Row y's texels, or null where they go through the view.
  float* row(uint32_t y) const {
    return raw ? reinterpret_cast<float*>(const_cast<uint8_t*>(view.base0) + uint64_t(y) * view.pitch0)
               : nullptr;
  }
  float get(uint32_t x, uint32_t y) const { return raw ? row(y)[x] : float(view[uint2{x, y}]); }
  void set(uint32_t x, uint32_t y, float v) const {
    if (raw)
      row(y)[x] = v;
    else
      view[uint2{x, y}] = v;
  }
};

// Stage 0 for one row, in one sweep: each texel's weight is the brightest of it and its
// eight neighbours (columns wrap, rows clamp), so that a bilinear lookup between a bright
// texel and a dim one never falls where the map is dim, as the environment's sampling
// requires; then the row's inclusive sums, normalised, and its total in column W. They
// go where stage 1's doubling passes would have left them, so stages 1 and 2 find their
// work done.
void buildRow(swd::RayGenContext& c, const decltype(HLSLControlData::createImpMap)& m, uint32_t w, uint32_t h,
              uint32_t y) {
  thread_local RowScratch scratch;
  scratch.columnMax.resize(w);
  scratch.weight.resize(w);
  scratch.prefix.resize(w);
  float* columnMax = scratch.columnMax.data();
  float* weight = scratch.weight.data();
  double* prefix = scratch.prefix.data();
  const TextureTable textures(c);
  const swd::SamplerState sampler = c.sampler(0);
  // The bindings and the source stay put through a dispatch: its serial keys the rows kept.
  const uint64_t serial = c.dispatchSerial();
  const uint32_t rows[3] = {y > 0 ? y - 1 : 0, y, std::min(y + 1, h - 1)};
  const float* l0 = scratch.row(serial, rows[0], w, textures, sampler, m.texID, h);
  const float* l1 = scratch.row(serial, rows[1], w, textures, sampler, m.texID, h);
  const float* l2 = scratch.row(serial, rows[2], w, textures, sampler, m.texID, h);
  // In double: near the poles a float angle alone is off by ~1e-5 of the sine.
  const float sinTheta = m.currPass == 0 ? float(std::sin(M_PI * (double(y) + 0.5) / double(h))) : 1.0f;
  // The next row's call reads source row y + 2: its texels come in while this row's
  // sums are taken.
  const float* ahead = y + 2 < h ? directTexels(textures, sampler, m.texID, w, h, y + 2) : nullptr;
  const double sum = rowWeightSums(l0, l1, l2, w, sinTheta, columnMax, weight, prefix, ahead);
  const MapTexels map(c, scanPasses(w), w, h);
  float* out = map.row(y);
  // The normalised row goes straight into the map's row where it can.
  float* row = out ? out : weight;
  if (sum > 0.0) {
    // Nothing reads the rows before the passes are over: they are written around the
    // caches, without reading their lines first or pushing out the source rows.
    normalisedRow(prefix, w, 1.0 / sum, row, row == out);
  } else {
    for (uint32_t x = 0; x < w; ++x) row[x] = float(x + 1) / float(w);
  }
  if (!out)
    for (uint32_t x = 0; x < w; ++x) map.set(x, y, weight[x]);
  // The row's total, then its spare columns cleared: stage 4 fills W + 1 and W + 2, and
  // clears what stage 3 leaves in the scratch column.
  map.set(w, y, float(sum));
  if (out)
    std::fill(out + w + 1, out + w + kImportanceSpareColumns, 0.0f);
  else
    for (uint32_t x = w + 1; x < w + kImportanceSpareColumns; ++x) map.set(x, y, 0.0f);
}

// The marginal over the rows' totals (column W), in one thread and two sweeps down the
// column: the totals summed in double, each partial sum rounded to float; then each row's
// normalised partial sum and probability, and the total below the rows.
void marginal(const MapTexels& map, uint32_t w, uint32_t h) {
  thread_local std::vector<float> totals, partial;
  totals.resize(h);
  partial.resize(h);
  double sum = 0.0;
  for (uint32_t y = 0; y < h; ++y) {
    if (map.raw && y + 24 < h) __builtin_prefetch(map.row(y + 24) + w, 1);
    totals[y] = map.get(w, y);
    partial[y] = float(sum += double(totals[y]));
  }
  const float total = partial[h - 1];
  for (uint32_t y = 0; y < h; ++y) {
    map.set(w + 1, y, total > 0.0f ? std::fmin(partial[y] / total, 1.0f) : float(y + 1) / float(h));
    map.set(w + 2, y, total > 0.0f ? totals[y] / total : 1.0f / float(h));
  }
  map.set(w + 1, h, total);
}

}  // namespace

void importanceMapWorkRows(swd::RayGenContext& c, uint32_t* first, uint32_t* end) {
  *first = *end = 0;
  const HLSLControlData* controlData = c.cbuffer<HLSLControlData>(kRegControl).data;
  if (!controlData) return;
  const auto& m = controlData->createImpMap;
  if (m.resX <= 0 || m.resY <= 0) return;
  const uint32_t h = uint32_t(m.resY);
  switch (m.stage) {
    case 0:
      *end = h;
      return;
    case 3:
      if (m.isLastPass) *end = 1;
      return;
    case 4:
      if (scanPasses(h) == 0) *end = 1;
      return;
    case 5:
      *first = h;
      *end = h + 1;
      return;
    default:
      return;
  }
}

// The work of threads (0, y) to (0, y + rows - 1).
void importanceMapRows(swd::RayGenContext& c, uint32_t y, uint32_t rows) {
  const HLSLControlData* controlData = c.cbuffer<HLSLControlData>(kRegControl).data;
  if (!controlData) return;
  const auto& m = controlData->createImpMap;
  if (m.resX <= 0 || m.resY <= 0) return;
  const uint32_t w = uint32_t(m.resX), h = uint32_t(m.resY);
  const uint32_t end = y + rows;
  switch (m.stage) {
    case 0:  // weights, row sums and the normalised rows
      for (; y < std::min(end, h); ++y) buildRow(c, m, w, h, y);
      return;
    case 1:  // row prefix sums: made by stage 0
    case 2:  // rows normalised: made by stage 0
      return;
    case 3:  // the marginal, by the last pass
      if (y == 0 && m.isLastPass) marginal(MapTexels(c, uint32_t(m.dstTexIdx), w, h), w, h);
      return;
    case 4:  // the marginal when stage 3 has no pass (one row)
      if (y == 0 && scanPasses(h) == 0) marginal(MapTexels(c, uint32_t(m.dstTexIdx), w, h), w, h);
      return;
    case 5: {  // what carries nothing below the rows is cleared
      if (!(y <= h && h < end)) return;
      const MapTexels map(c, uint32_t(m.dstTexIdx), w, h);
      // Row H keeps only the total at W + 1; the spare rows below it hold nothing.
      const float total = map.get(w + 1, h);
      const uint32_t wide = w + kImportanceSpareColumns;
      for (uint32_t row = h; row < h + kImportanceSpareRows; ++row) {
        if (float* texels = map.row(row))
          std::fill(texels, texels + wide, 0.0f);
        else
          for (uint32_t x = 0; x < wide; ++x) map.set(x, row, 0.0f);
      }
      map.set(w + 1, h, total);
      return;
    }
    default:
      return;
  }
}

}  // namespace zedx::shaders
