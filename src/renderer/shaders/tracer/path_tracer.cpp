#include "renderer/shaders/tracer/path_tracer.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <bit>
#include <optional>

#include "renderer/shaders/brdf/fog.h"
#include "renderer/shaders/brdf/material_lookup.h"
#include "renderer/shaders/display_transform.h"
#include "renderer/shaders/graph/graph_noise.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/rt/rt_library.h"
#include "renderer/shaders/tracer/adaptive_sampling.h"
#include "renderer/shaders/tracer/ambient_occlusion.h"
#include "renderer/shaders/tracer/camera_lanes.h"
#include "renderer/shaders/tracer/global_fog.h"
#include "renderer/shaders/tracer/light_cache.h"
#include "renderer/shaders/tracer/pixel_sums.h"
#include "renderer/shaders/tracer/ray_offsets.h"
#include "renderer/shaders/tracer/sobol_numbers.h"
#include "renderer/shaders/tracer/run_outputs.h"
#include "renderer/shaders/tracer/surface_shading.h"
#include "renderer/shaders/tracer/tracer_environment.h"
#include "renderer/shaders/tracer/tracer_lights.h"
#include "renderer/shaders/tracer/tracer_maths.h"
#include "renderer/shaders/tracer/tracer_overlay.h"

namespace zedx::tracer {
namespace {

using shaders::ForwardPayload;
using shaders::HLSLIntersectionResult;
using shaders::ProgramKind;
using swd::float2;
using swd::float3;
using swd::float4;
using swd::uint2;

constexpr uint32_t kForwardRayType = 5;
constexpr int kMaxBounces = 15;

float3 toWorldNormal(const swd::HitContext& c, const float3& n) {
  // Normals go through the inverse transpose: the columns of the world-to-object rows.
  const float3 u = unitOr(n, float3{0, 0, 1});
  float3 w;
  for (int i = 0; i < 3; ++i)
    w[i] = c.WorldToObject3x4(0, i) * u.x + c.WorldToObject3x4(1, i) * u.y + c.WorldToObject3x4(2, i) * u.z;
  return unitOr(w, float3{0, 0, 1});
}

float3 facing(const float3& n, const float3& direction) { return swd::dot(n, direction) > 0.0f ? -n : n; }

void identity(const swd::HitContext& c, uint32_t& shaderLink, int32_t& faceMtlID) {
  const HLSLConstGeometryData* g = c.cbuffer<HLSLConstGeometryData>(kRegGeometryConstants, 1).data;
  auto instances = c.srv<swd::StructuredBuffer<HLSLInstanceData>>(kRegInstances);
  shaderLink = uint32_t(instances[c.InstanceID()].shaderLink);
  faceMtlID = 0;
  if (g) {
    faceMtlID = g->faceMtlID;
    if (g->faceMtlID < 0) faceMtlID = c.srv<swd::StructuredBuffer<int32_t>>(kRegFaceMaterialIds, 1)[c.PrimitiveIndex()];
  }
}

void storeResult(const swd::HitContext& c, const ForwardPayload& p, HLSLIntersectionResult& r, ProgramKind kind) {
  const HLSLConstGeometryData* g = c.cbuffer<HLSLConstGeometryData>(kRegGeometryConstants, 1).data;
  r.signature = shaders::signature(kind, kForwardRayType);
  r.t = c.RayTCurrent();
  r.instanceId = c.InstanceID();
  r.primitive = c.PrimitiveIndex();
  r.blasID = g ? g->blasID : -1;
  r.blasGeomID = g ? g->blasGeomID : -1;
  identity(c, r.shaderLink, r.faceMtlID);
  auto results = c.uav<swd::RWStructuredBuffer<HLSLIntersectionResult>>(kRegIntersectionResult);
  results.store(p.pathSlot, r);
}

// What a frame's paths see beyond the surfaces.
struct TracerFrame {
  const HLSLOptions& o;
  const TracerEnvironment& environment;
  const TracerLights& lights;
};

// How the ray being traced was drawn, for the weights of what it meets.
struct RayOrigin {
  bool camera = true;   // a camera ray: seen as it is
  bool delta = false;   // a delta lobe's: no light sample could have found it
  bool lit = false;     // its origin took light samples: what they find is weighed
  float brdfPdf = 0;    // the pdf of drawing it by a lobe the path could go on by
  // The path's weight for light this ray meets where it is weighed: the folded lobes'
  // value over brdfPdf, which the sampled lobe's weight stands for only when no lobe was
  // refused or mirrored. Fog and media on the way scale it as they scale the path's.
  float3 lightWeight{0, 0, 0};
  bool weighed() const { return !camera && !delta && lit; }
};

// Radiance along a ray that left the scene: the background for camera rays, else the
// environment and the unbounded lights' cones, weighed against their samples.
float3 escapedRadiance(const TracerFrame& f, const float3& origin, const float3& direction, const RayOrigin& r) {
  if (r.camera) {
    if (f.o.backgroundMode == 1) return f.o.backgroundColor.xyz() * f.o.backgroundIntensity;
    return f.environment.radiance(direction);
  }
  const float envWeight = r.weighed() ? f.lights.environmentWeight(origin, direction, r.brdfPdf) : 1.0f;
  return f.environment.radiance(direction) * envWeight +
         f.lights.escapeLight(origin, direction, r.brdfPdf, r.weighed());
}

// The hit as the light side sees it: its rays leave it lifted by `offset`, its pdfs are
// those of the lobes the path may still go on by.
HitSurface hitSurface(const ShadedHit& sh, float offset, LobeSet lobes) {
  return HitSurface{sh.position, sh.frame.n, sh.geomNormal, sh.wo, sh.model.diffuse, &sh.model, &sh.frame, offset,
                    lobes};
}

// Which lobe a bounce leaves by: what bounds the path's length.
enum class BounceKind { kNone, kReflection, kRefraction, kDiffuse };

struct BounceLimits {
  int total = 0, diffuse = 0, reflection = 0, refraction = 0;
};

BounceLimits bounceLimits(const HLSLOptions& o) {
  BounceLimits l;
  l.total = std::clamp(o.numTotalBounces, 0, kMaxBounces);
  // Without GI a hit still sees the environment through one diffuse bounce.
  l.diffuse = o.enableGI ? 1 + std::max(o.numGIBounces, 0) : 1;
  l.reflection = o.enableRefl ? std::max(o.numReflBounces, 0) : 0;
  l.refraction = o.enableRefr ? std::max(o.numRefrBounces, 0) : 0;
  return l;
}

struct BounceCounts {
  int total = 0, diffuse = 0, reflection = 0, refraction = 0;
  // Counts the bounce; false when a limit ends the path.
  bool take(BounceKind k, const BounceLimits& l) {
    if (total >= l.total) return false;
    int* n = k == BounceKind::kDiffuse ? &diffuse : k == BounceKind::kReflection ? &reflection : &refraction;
    const int limit = k == BounceKind::kDiffuse ? l.diffuse : k == BounceKind::kReflection ? l.reflection : l.refraction;
    if (*n >= limit) return false;
    ++*n;
    ++total;
    return true;
  }
  // The lobes take() would still let the path go on by.
  LobeSet continuing(const BounceLimits& l) const {
    const bool more = total < l.total;
    return {more && reflection < l.reflection, more && refraction < l.refraction, more && diffuse < l.diffuse};
  }
};

// The lobe sampleBRDF picks with the same first number.
BounceKind chosenLobe(const ShadedHit& sh, float u) {
  const LobeChoice p = chooseLobes(sh.model, swd::dot(sh.frame.n, sh.wo));
  if (u < p.refl) return BounceKind::kReflection;
  if (u < p.refl + p.refr) return BounceKind::kRefraction;
  return p.diff > 0.0f ? BounceKind::kDiffuse : BounceKind::kNone;
}

// A hit whose material reflects only diffusely: what leaves it does not depend on the
// direction it is seen from, so its cell's mean stands for it.
bool cacheableHit(const ShadedHit& sh) {
  const LobeChoice p = chooseLobes(sh.model, swd::dot(sh.frame.n, sh.wo));
  return p.diff > 0.0f && p.refl <= 0.0f && p.refr <= 0.0f;
}

// Adds the sample into the pixel's sums; answers the sums after it.
struct PixelSums {
  float4 sum;    // rgb, sample count
  float4 other;  // odd samples' rgb, sum of squared luminance
};

}  // namespace

uint32_t imageRow(const HLSLControlData& control, uint32_t r) {
  if (control.rowGroupSize <= 0 || control.rowStride <= 0) return r;
  const uint32_t stride = uint32_t(control.rowStride);
  return (r / stride) * uint32_t(control.rowGroupSize) + uint32_t(control.rowStrideOffset) + r % stride;
}

void closestHitForwardTriangle(swd::HitContext& c, ForwardPayload& p,
                               const swd::BuiltInTriangleIntersectionAttributes& a) {
  HLSLIntersectionResult r{};
  r.barycentrics = a.barycentrics;
  TriangleGeometry g;
  if (readTriangle(c, a.barycentrics, g)) {
    r.pad[0] = std::bit_cast<uint32_t>(g.hitUV.x);
    r.pad[1] = std::bit_cast<uint32_t>(g.hitUV.y);
    r.pad[2] = g.backSide ? kBackSideBit : 0u;
  }
  r.geomNormal = g.geomNormal;
  r.normal = g.normal;
  const HLSLOptions* options = c.cbuffer<HLSLOptions>(kRegOptions).data;
  if (options && options->enableBumpMapping) {
    // Bump needs the record: the link and face id storeResult reads as well.
    const HLSLControlData* control = c.cbuffer<HLSLControlData>(kRegControl).data;
    const ShadingBindings b(c, *options, control ? control->localResultsSizePerWarp : 0);
    uint32_t link = 0;
    int32_t face = 0;
    identity(c, link, face);
    const float3 bent = bumpedHitNormal(b, hitBRDF(b, link, face), g, c.InstanceID(), c.WorldRayDirection(), p.pathSlot);
    // A bent normal never turns away from the side the ray sees.
    r.normal = swd::dot(bent, g.geomNormal) > 0.0f ? bent : g.normal;
  }
  storeResult(c, p, r, ProgramKind::TriangleHit);
}

void anyHitForwardTriangle(swd::AnyHitContext& c, ForwardPayload& p,
                           const swd::BuiltInTriangleIntersectionAttributes& a) {
  if (forwardHitTransparent(c, a.barycentrics, p.pathSlot)) c.IgnoreHit();
}

void anyHitShadowTriangle(swd::AnyHitContext& c, shaders::ShadowPayload&,
                          const swd::BuiltInTriangleIntersectionAttributes& a) {
  if (shadowHitPasses(c, a.barycentrics)) c.IgnoreHit();
}

void closestHitForwardBox(swd::HitContext& c, ForwardPayload& p, const shaders::BoxAttributes& a) {
  HLSLIntersectionResult r{};
  r.geomNormal = facing(toWorldNormal(c, a.normal), c.WorldRayDirection());
  r.normal = r.geomNormal;
  storeResult(c, p, r, ProgramKind::BoxHit);
}

// What a forward ray's miss leaves in its slot's record.
void writeForwardMiss(HLSLIntersectionResult& r, float t) {
  // Written in place: a copy built on the stack costs the store forwarding of its words.
  r = HLSLIntersectionResult{};
  r.signature = shaders::signature(ProgramKind::Miss, kForwardRayType);
  r.t = t;
  r.blasID = r.blasGeomID = -1;
}

void missForward(swd::MissContext& c, ForwardPayload& p) {
  auto results = c.uav<swd::RWStructuredBuffer<HLSLIntersectionResult>>(kRegIntersectionResult);
  writeForwardMiss(results[p.pathSlot], c.RayTCurrent());
}

void updateOverlay(swd::RayGenContext& c) {
  // Dispatched only on the frames whose overlay is redrawn (`useOverlay` 2).
  const HLSLPerFrameData* frame = c.cbuffer<HLSLPerFrameData>(kRegPerFrame).data;
  const HLSLControlData* controlData = c.cbuffer<HLSLControlData>(kRegControl).data;
  const HLSLControlData control = controlData ? *controlData : HLSLControlData{};
  auto overlay = c.uav<swd::RWTexture2D<float4>>(kRegOverlay);
  const swd::uint3 i = c.DispatchRaysIndex();
  const uint2 pixel{i.x, imageRow(control, i.y)};
  float4 colour{0, 0, 0, 0};
  if (frame) colour = overlayColour(c, *frame, pixel);
  overlay[pixel] = colour;
}

namespace {

// The shortest run of walk positions a slot takes.
constexpr uint64_t kMinRun = 256;

// What the slots of one dispatch share, read from its bindings by a worker's first slot
// of the dispatch: a slot walks only a few pixels, and looking its thirty registers up
// and building its lights, environment and shading tables cost as much again.
struct DispatchSetup {
  static constexpr uint32_t kKeptSamples = 16;  // the Halton positions kept per sample
  uint64_t serial = 0;
  const swd::Bindings* bindings = nullptr;
  const swd::Bindings* local = nullptr;
  bool ready = false;  // a per-frame block was bound

  const HLSLPerFrameData* frame = nullptr;
  HLSLOptions o{};
  HLSLImageOptions image{};
  HLSLControlData control{};
  uint32_t firstSample = 0, width = 0, height = 0;
  // The slots' runs of walk positions (see pathTracing): every how many slots, how long.
  uint64_t stride = 1, run = 0;
  Modulo strideOf;

  swd::RaytracingAccelerationStructure scene;
  swd::RWStructuredBuffer<HLSLIntersectionResult> results;
  swd::RWTexture2D<float4> output, normalDepth, velocity, albedoOut, additional, checkerNormalDepth,
      checkerVelocity, checkerOutput, noise, aaOther;
  swd::RWStructuredBuffer<float4> aaSum;
  swd::StructuredBuffer<float3> lut;
  swd::RWStructuredBuffer<shaders::HLSLCounters> counters;

  // The two Halton dimensions of the pixel position: bases and digit permutations, and
  // the first samples' positions with the frame's offset added.
  uint32_t base[2] = {2, 3};
  const uint32_t* digits[2] = {nullptr, nullptr};
  uint32_t digitCount[2] = {0, 0};
  float shifted[kKeptSamples][2] = {};

  DisplayTransformParams display{};
  bool hardwareHalves = false;
  float exposureScale = 1.0f;
  bool chainInactive = true;
  uint32_t spf = 1;
  BounceLimits limits;
  float clampValue = INFINITY, epsilon = 0.001f;
  float3 camPos{0, 0, 0}, camForward{0, 0, 1};
  std::optional<CameraRaySetup> camera;
  std::optional<ShadingBindings> shading;
  std::optional<TracerEnvironment> environment;
  std::optional<TracerLights> lights;
  std::optional<LightCache> cache;
  std::optional<GlobalFog> fog;
  std::optional<PixelWalk> walk;
  // The outputs of a walk along the rows, written a span of pixels at a time.
  RunOutputs spans;
  // The camera rays of a span traced ahead of their paths, their hits and the pixels'
  // frames channel by channel.
  swd::RayDesc spanRays[RunOutputs::kPixels];
  shaders::HLSLIntersectionResult spanHits[RunOutputs::kPixels];
  SpanFrames spanFrames;
  enum SpanView : uint32_t {
    kSpanAASum,
    kSpanAAOther,
    kSpanOutput,
    kSpanChecker,
    kSpanNoise,
    kSpanNormalDepth,
    kSpanCheckerNormalDepth,
    kSpanVelocity,
    kSpanCheckerVelocity,
    kSpanAlbedo,
    kSpanAdditional
  };

  float haltonShift(uint32_t s, int dim) const {
    return scrambledRadicalInverse(s, base[dim], digits[dim], digitCount[dim]) + frame->mcSampleOffset;
  }
  void build(swd::RayGenContext& c);
};

void DispatchSetup::build(swd::RayGenContext& c) {
  serial = c.dispatchSerial();
  bindings = c.bindings;
  local = c.local;
  frame = c.cbuffer<HLSLPerFrameData>(kRegPerFrame).data;
  ready = frame != nullptr;
  if (!ready) return;
  const HLSLOptions* optionsData = c.cbuffer<HLSLOptions>(kRegOptions).data;
  const HLSLImageOptions* imageData = c.cbuffer<HLSLImageOptions>(kRegImageOptions).data;
  const HLSLControlData* controlData = c.cbuffer<HLSLControlData>(kRegControl).data;
  o = optionsData ? *optionsData : HLSLOptions{};
  image = imageData ? *imageData : HLSLImageOptions{};
  control = controlData ? *controlData : HLSLControlData{};

  firstSample = uint32_t(std::max(control.aaSampleIdx, 0));
  width = uint32_t(std::max(frame->cam.pxWidth, 0));
  height = uint32_t(std::max(frame->cam.pxHeight, 0));
  walk.emplace(c, image, control, width, firstSample);
  {
    const uint64_t positions = walk->count(), slots = std::max(c.DispatchRaysDimensions().x, 1u);
    const uint64_t units = std::clamp<uint64_t>((positions + kMinRun - 1) / kMinRun, 1, slots);
    stride = slots / units;
    run = (positions + units - 1) / units;
    strideOf = Modulo(uint32_t(stride));
  }

  scene = c.srv<swd::RaytracingAccelerationStructure>(kRegTlas);
  results = c.uav<swd::RWStructuredBuffer<HLSLIntersectionResult>>(kRegIntersectionResult);
  output = c.uav<swd::RWTexture2D<float4>>(kRegOutput);
  normalDepth = c.uav<swd::RWTexture2D<float4>>(kRegNormalDepthId);
  velocity = c.uav<swd::RWTexture2D<float4>>(kRegVelocity);
  albedoOut = c.uav<swd::RWTexture2D<float4>>(kRegAlbedo);
  additional = c.uav<swd::RWTexture2D<float4>>(kRegAdditional);
  checkerNormalDepth = c.uav<swd::RWTexture2D<float4>>(kRegCheckerNormalDepthId);
  checkerVelocity = c.uav<swd::RWTexture2D<float4>>(kRegCheckerVelocity);
  checkerOutput = c.uav<swd::RWTexture2D<float4>>(kRegCheckerOutput);
  noise = c.uav<swd::RWTexture2D<float4>>(kRegNoiseLevel);
  aaSum = c.uav<swd::RWStructuredBuffer<float4>>(kRegAASum);
  aaOther = c.uav<swd::RWTexture2D<float4>>(kRegAASqrDiff);
  auto primes = c.srv<swd::StructuredBuffer<int32_t>>(kRegHaltonPrimes);
  auto perm = c.srv<swd::StructuredBuffer<uint32_t>>(kRegHaltonPerm);
  lut = c.srv<swd::StructuredBuffer<float3>>(kRegLutData);
  shading.emplace(c, o, control.localResultsSizePerWarp);
  // Noise lookups read the table's prepared form; preparing it once per dispatch
  // costs a lock and a compare of the table.
  shading->useNoiseLattice(graph::prepareNoiseLattice(shading->graphs().noise));

  for (int k = 0; k < 2; ++k) {
    base[k] = k == 0 ? 2 : 3;
    digits[k] = nullptr;
    digitCount[k] = 0;
    if (primes.count > uint32_t(k) && primes[uint32_t(k)] >= 2) base[k] = uint32_t(primes[uint32_t(k)]);
    if (perm.count > uint32_t(k)) {
      const uint32_t at = perm[uint32_t(k)];
      if (uint64_t(at) + base[k] <= perm.count) {
        digits[k] = perm.data + at;
        digitCount[k] = base[k];
      }
    }
  }

  display = displayTransformParams(image);
  hardwareHalves = tracer::hardwareHalves();
  exposureScale = displayExposureScale(display);
  chainInactive = !image.storeDenoisingRenderElements && !image.denoiserBlending;
  spf = uint32_t(std::max(image.numAASamplesPerFrame, 1));
  for (uint32_t k = 0; k < std::min(spf, kKeptSamples); ++k)
    for (int dim = 0; dim < 2; ++dim) shifted[k][dim] = haltonShift(firstSample + k, dim);
  limits = bounceLimits(o);
  // The lights keep the environment's address: it is built first, in place.
  lights.reset();
  environment.emplace(c, o);
  lights.emplace(c, tracerLightSettings(*frame, o, control), &*environment);
  clampValue = o.shouldClampSecRayIntensity ? o.secRayIntensityClamp : INFINITY;
  epsilon = o.sceneEpsilon > 0.0f ? o.sceneEpsilon : 0.001f;
  camera.emplace(frame->cam);
  camPos = frame->cam.c2w_offs.xyz();
  camForward = frame->cam.c2w_z.xyz();
  cache.emplace(c, o, 0u);
  fog.emplace(o);
  // In the order the pixel stores them, so that views of one resource end as they would.
  spans.clearViews();
  spans.addBuffer(aaSum);
  spans.addTexture(aaOther);
  spans.addTexture(output, hardwareHalves);
  spans.addTexture(checkerOutput, hardwareHalves);
  for (const swd::TextureView* t :
       {&noise, &normalDepth, &checkerNormalDepth, &velocity, &checkerVelocity, &albedoOut, &additional})
    spans.addTexture(*t);
  counters = c.uav<swd::RWStructuredBuffer<shaders::HLSLCounters>>(shaders::kRegCounters);
}

// The last colour displayTransform took and gave, compared by bits.
struct DisplayMemo {
  uint64_t inXY = 0;
  uint32_t inZ = 0;
  float3 out{0, 0, 0};
  bool valid = false;
  template <class Entries>
  float3 transform(const float3& linear, const DisplayTransformParams& p, float scale, const Entries& entry) {
    static_assert(sizeof(float3) == 12);
    uint64_t xy;
    uint32_t z;
    std::memcpy(&xy, &linear.x, 8);
    std::memcpy(&z, &linear.z, 4);
    if (valid && xy == inXY && z == inZ) return out;
    out = displayTransformScaled(linear, p, scale, entry);
    inXY = xy;
    inZ = z;
    valid = true;
    return out;
  }
};

// The colour outputs are half floats: converted four lanes at once where the processor can.
void storeColour(const swd::RWTexture2D<float4>& t, const uint2& pixel, const float4& v, bool hardware) {
  if (hardware && t.format0 == DXGI_FORMAT_R16G16B16A16_FLOAT)
    if (uint8_t* p = const_cast<uint8_t*>(t.texel0(pixel.x, pixel.y)); p && storeHalf4Hardware(p, v)) return;
  t[pixel] = v;
}

// The worker's set-up for the dispatch c belongs to; built again for each new dispatch.
DispatchSetup& dispatchSetup(swd::RayGenContext& c) {
  thread_local DispatchSetup setup;
  const uint64_t serial = c.dispatchSerial();
  if (serial == 0 || setup.serial != serial || setup.bindings != c.bindings || setup.local != c.local)
    setup.build(c);
  return setup;
}

}  // namespace

void pathTracing(swd::RayGenContext& c) {
  DispatchSetup& ds = dispatchSetup(c);
  if (!ds.ready) return;
  const HLSLPerFrameData* frame = ds.frame;
  const HLSLOptions& o = ds.o;
  const HLSLImageOptions& image = ds.image;
  const uint32_t firstSample = ds.firstSample, width = ds.width, height = ds.height;
  const uint32_t slot = c.DispatchRaysIndex().x;
  const PixelWalk& walk = *ds.walk;
  // A slot takes a run of neighbouring walk positions: a worker's slots then write whole
  // lines of the outputs in turn, and their camera rays stay coherent. Runs are at least
  // kMinRun long and go to every stride-th slot, so that each worker's share of the
  // slots holds some: a slot's set-up and its counter updates (one cache line all
  // workers share) are then paid per run of pixels, not per pixel or two. The dispatch's
  // set-up holds the split; most slots of a small frame only test their place in it.
  if (ds.strideOf.of(slot)) return;
  const uint64_t positions = walk.count(), stride = ds.stride, run = ds.run;
  const uint64_t first = slot / stride * run;
  const uint64_t runEnd = std::min(positions, first + run);
  if (first >= runEnd) return;

  const swd::RaytracingAccelerationStructure& scene = ds.scene;
  const auto& results = ds.results;
  const auto& output = ds.output;
  const auto& normalDepth = ds.normalDepth;
  const auto& velocity = ds.velocity;
  const auto& albedoOut = ds.albedoOut;
  const auto& additional = ds.additional;
  const auto& checkerNormalDepth = ds.checkerNormalDepth;
  const auto& checkerVelocity = ds.checkerVelocity;
  const auto& checkerOutput = ds.checkerOutput;
  const auto& noise = ds.noise;
  const auto& aaSum = ds.aaSum;
  const auto& aaOther = ds.aaOther;
  const auto& lut = ds.lut;
  ShadingBindings& shading = *ds.shading;

  const DisplayTransformParams& display = ds.display;
  const auto lutEntry = [&](uint32_t i) { return lut[i]; };
  const bool chainInactive = ds.chainInactive;
  const uint32_t spf = ds.spf;
  const BounceLimits& limits = ds.limits;
  const TracerEnvironment& environment = *ds.environment;
  const TracerLights& lights = *ds.lights;
  const TracerFrame tf{o, environment, lights};
  const float clampValue = ds.clampValue;
  const float epsilon = ds.epsilon;
  AmbientOcclusion occlusion(c, scene, epsilon);
  shading.setOcclusion(&occlusion);
  const HLSLCameraData& cam = frame->cam;
  const CameraRaySetup& camera = *ds.camera;
  const float3 camPos = ds.camPos, camForward = ds.camForward;

  LightCache cache = ds.cache->forSlot(slot);
  const GlobalFog& fog = *ds.fog;
  const auto& counters = ds.counters;

  // The slot's record carries the opacity hash's inputs into the any-hit.
  auto trace = [&](const float3& origin, const float3& direction, uint2 pixel, uint32_t sample, int depth,
                   HLSLIntersectionResult& hit) {
    // Only the words the any-hit reads: the closest hit or the miss writes the rest.
    HLSLIntersectionResult& before = results[slot];
    before.pad[2] = (pixel.x & 0xFFFFu) | pixel.y << 16;
    before.pad[3] = sample << 4 | (uint32_t(depth) & 15u);
    ForwardPayload payload{slot};
    // Camera rays miss the shapes only bounces see (bits 1 and 3 alone: portals, invisible lights).
    const uint32_t mask = depth == 0 ? 0xF5u : 0xFFu;
    c.TraceRay(scene, swd::RAY_FLAG_NONE, mask, kForwardRayType, shaders::kHitGroupsPerGeometry,
               kForwardRayType, swd::RayDesc{origin, 0.0f, direction, kForwardRayLength}, payload);
    // A miss leaves nothing the path reads: only a hit's record is taken.
    const HLSLIntersectionResult& after = results[slot];
    const ProgramKind kind = shaders::signatureKind(after.signature);
    const bool found = kind == ProgramKind::TriangleHit || kind == ProgramKind::BoxHit;
    if (found) hit = after;
    return found;
  };

  // Neighbouring pixels of one colour (a plain background) transform once.
  DisplayMemo shownMemo, checkerMemo;

  // Counted once per slot: every slot adding each pixel's rays made the counters' line
  // bounce between the workers.
  uint32_t slotRays = 0, slotCacheEnds = 0;
  // Without the active lists the run goes along the device's rows: its column and row
  // are stepped, not divided out of the walk position at every pixel.
  uint32_t column = uint32_t(first % width), row = uint32_t(first / width);
  uint32_t rowY = imageRow(ds.control, row);

  // Sample k's camera ray through pixel (x, y), turned by the pixel's rotation.
  auto primaryRay = [&](uint32_t x, uint32_t y, uint32_t pixelIndex, uint32_t k, const float2& rotation) {
    const uint32_t s = firstSample + k;
    float shifted[2];
    for (int dim = 0; dim < 2; ++dim)
      shifted[dim] = k < DispatchSetup::kKeptSamples ? ds.shifted[k][dim] : ds.haltonShift(s, dim);
    // The lens numbers only where the camera has a lens to sample.
    const float2 lens = camera.lens ? float2{randomFloat(pixelIndex, s, 2), randomFloat(pixelIndex, s, 3)}
                                    : float2{0.5f, 0.5f};
    return pixelCameraRay(cam, camera, o.aaFilter, x, y, shifted, rotation, lens);
  };
  // Along the rows the first sample's camera rays are made a batch ahead of their traces,
  // in lanes where the processor has them (a pinhole camera): their divisions and square
  // roots then overlap, where one made just before its trace waits for them.
  constexpr uint32_t kBatch = 64;
  const bool lanes = cameraLanes() && !camera.lens;
  float2 batchRotation[kBatch];
  CameraRay batchRay[kBatch];
  // Along the rows the outputs go out a span of neighbouring pixels at a time.
  const bool staged = !walk.adaptive();
  RunOutputs& spans = ds.spans;

  // One pixel's frame: the sums of its samples and its G-buffer.
  struct PixelFrame {
    float3 sum{0, 0, 0}, odd{0, 0, 0}, additional{0, 0, 0};
    float lum2 = 0.0f;
    uint32_t oddCount = 0, rays = 0, cacheEnds = 0;
    float4 normalDepth{0, 0, 0, 0}, albedo{1, 1, 1, 1};
    float2 velocity{0, 0};
  };
  // How a path's camera ray goes: traced by the path, or traced already (its hit in `first`).
  enum class CameraTrace { kTrace, kHit };

  // Sample s of the pixel: its path into the pixel's frame; `gbuffer` for the frame's first
  // sample, whose camera hit fills the G-buffer.
  auto samplePath = [&](uint2 pixel, uint32_t pixelIndex, uint32_t s, bool gbuffer, const CameraRay& ray,
                        CameraTrace how, const HLSLIntersectionResult* first, PixelFrame& fr) {
    occlusion.beginSample(pixelIndex, s);
    float3 colour{0, 0, 0};
    HLSLIntersectionResult hit;
    float3 origin = ray.origin, direction = ray.direction;
    float3 weight{1, 1, 1};
    HitKind kind = HitKind::kCameraOrSpecular;
    BounceCounts counts;
    // The refracting medium the path is in (its BRDF), for fog over the distance through it.
    const HLSLBRDFData* medium = nullptr;
    float3 surface = origin;
    RayOrigin drawn;
    cache.beginPath();
    for (int depth = 0;; ++depth) {
      bool found = true;
      if (depth == 0 && how == CameraTrace::kHit) {
        hit = *first;
      } else {
        found = trace(origin, direction, pixel, s, depth, hit);
        ++fr.rays;
      }
      // Fog over the distance between the surfaces, not from the offset origin.
      if (medium) {
        const float3 through = mediumTransmittance(
            *medium, found ? swd::length(origin + direction * hit.t - surface) : 1e30f);
        weight = weight * through;
        drawn.lightWeight = drawn.lightWeight * through;
      }
      if (fog.active()) {
        const FogSegment f = fog.segment(origin, direction, found ? hit.t : INFINITY, depth == 0);
        colour = colour + weight * f.inscatter;
        weight = weight * f.transmittance;
        drawn.lightWeight = drawn.lightWeight * f.transmittance;
      }
      // What the ray meets of the lights: weighed against their samples, or as it is.
      const float3& lightWeight = drawn.weighed() ? drawn.lightWeight : weight;
      if (!found) {
        float3 add = lightWeight * escapedRadiance(tf, origin, direction, drawn);
        if (depth > 0)
          for (int ch = 0; ch < 3; ++ch) add[ch] = std::min(add[ch], clampValue);
        colour = colour + add;
        if (depth == 0) fr.additional = fr.additional + add;
        break;
      }
      if (lights.isEmitter(hit.shaderLink)) {
        // An emitter's shape: its light, and the path ends there.
        float3 add = lightWeight * lights.emitterHit(hit.shaderLink, origin, direction, hit.t, drawn.brdfPdf,
                                                     drawn.weighed());
        if (depth > 0)
          for (int ch = 0; ch < 3; ++ch) add[ch] = std::min(add[ch], clampValue);
        colour = colour + add;
        break;
      }
      const ShadedHit sh = shadeHit(shading, hit, origin, direction, kind, depth, slot);
      if (depth == 0 && gbuffer) {
        const float3 position = sh.position;
        const float2 oct = octEncodeNormal(hit.normal);
        fr.normalDepth = {oct.x, oct.y, swd::dot(position - camPos, camForward),
                          float(hit.instanceId) + 1.0f};
        const float3 albedo = sh.model.diffuse + sh.model.reflTint * sh.model.reflAmount;
        fr.albedo = {albedo.x, albedo.y, albedo.z, 1.0f};
        float2 before;
        if (projectToPixel(frame->camPrevFrame, position, before)) {
          float2 now;
          if (projectToPixel(cam, position, now)) fr.velocity = {before.x - now.x, before.y - now.y};
        }
      }
      if (cache.enabled() && (depth > 0 || o.filterPrimaryRays) && cacheableHit(sh)) {
        float3 cached;
        const uint32_t key = lightCacheKey(sh.position, sh.geomNormal, cache.cellSize());
        const uint32_t n = cache.lookup(key, cached);
        if (cache.endsAt(n, randomFloat(pixelIndex, s, 0x2000u + uint32_t(depth)))) {
          float3 add = weight * cached;
          if (depth > 0)
            for (int ch = 0; ch < 3; ++ch) add[ch] = std::min(add[ch], clampValue);
          colour = colour + add;
          ++fr.cacheEnds;
          break;
        }
        cache.addPending(key, weight, colour);
      }
      // Light samples where a diffuse bounce may still follow: the bounce that pairs with
      // them. They are weighed against the lobes the path may still go on by, and what
      // those lobes' rays find against them.
      float3 direct{0, 0, 0};
      const float offset = hitPointOffset(sh.position, origin);
      const HitSurface here = hitSurface(sh, offset, counts.continuing(limits));
      const bool lit = counts.total < limits.total && counts.diffuse < limits.diffuse && lights.active();
      if (lit) {
        const TracerLights::Random rnd{pixelIndex, s, 0x1000u + uint32_t(depth) * 0x10000u};
        direct = lights.directLight(c, scene, slot, here, rnd);
      }
      float3 add = weight * (sh.emission + direct);
      if (depth > 0)
        for (int ch = 0; ch < 3; ++ch) add[ch] = std::min(add[ch], clampValue);
      colour = colour + add;

      // The next direction, if the path may go on.
      // The lobe by a hash, the direction by the vertex's low-discrepancy pair.
      const float2 direction2 = sobolPair(pixelIndex, s, uint32_t(depth));
      const float3 u{randomFloat(pixelIndex, s, uint32_t(4 + 3 * depth)), direction2.x, direction2.y};
      const BounceKind next = chosenLobe(sh, u.x);
      if (next == BounceKind::kNone || !counts.take(next, limits)) break;
      const BRDFSample bs = sampleBRDF(sh.model, sh.frame, sh.wo, u);
      if (!bs.valid) break;
      const float3 before = weight;
      weight = weight * bs.weight;
      if (!(std::max({weight.x, weight.y, weight.z}) > 0.0f)) break;
      // Through the surface: into the medium from outside, out of it from inside. Only
      // refraction crosses; a reflected direction the shading normal bent below the
      // surface is mirrored about it, its weight kept (evalSurface sees the same lobe).
      float3 wi = bs.wi;
      bool through = swd::dot(wi, sh.geomNormal) < 0.0f;
      const bool mirrored = through && next != BounceKind::kRefraction;
      if (mirrored) {
        wi = mirrorAbout(wi, sh.geomNormal);
        through = false;
      }
      drawn = RayOrigin{false, bs.delta, lit, bs.pdf, weight};
      if (drawn.weighed() &&
          (mirrored || refusesLobe(sh.model, swd::dot(sh.frame.n, sh.wo), here.lobes) ||
           (!through && swd::dot(mirrorAbout(wi, sh.geomNormal), sh.frame.n) > 0.0f))) {
        // The folded, continuing lobes' value and pdf at wi, as the light samples weigh them.
        const SurfaceResponse r = evalSurface(here, wi);
        if (r.pdf > 0.0f) {
          drawn.brdfPdf = r.pdf;
          drawn.lightWeight = before * r.value * (1.0f / r.pdf);
        }
      }
      if (!bs.delta) kind = HitKind::kGlossyOrGI;
      if (through) medium = sh.inside ? nullptr : sh.brdf;
      surface = sh.position;
      origin = sh.position + (through ? -sh.geomNormal : sh.geomNormal) * offset;
      direction = wi;
    }
    // A sample that overflowed or lost its value adds black (the pixel's count still rises).
    colour = summedSample(colour);
    cache.endPath(colour);
    fr.sum = fr.sum + colour;
    const float l = luminance(colour);
    fr.lum2 += summedSquare(l);
    if (s & 1u) {
      fr.odd = fr.odd + colour;
      ++fr.oddCount;
    }
  };

  // The pixel's sums and outputs from its frame: into the span (i its place there) or
  // the views.
  const float sampleCount = float(spf), perSample = 1.0f / float(spf);
  const bool denoisingElements = image.storeDenoisingRenderElements != 0;
  auto finish = [&](uint2 pixel, uint32_t pixelIndex, bool traced, const PixelFrame& fr, int32_t spanAt)
      __attribute__((always_inline)) {
    // The sums restart with the first sample.
    PixelSums sums{};
    if (firstSample != 0) {
      sums.sum = aaSum.load(pixelIndex);
      sums.other = aaOther[pixel];
    }
    slotRays += fr.rays;
    slotCacheEnds += fr.cacheEnds;
    if (traced) {
      sums.sum = sums.sum + float4{fr.sum.x, fr.sum.y, fr.sum.z, sampleCount};
      sums.other = sums.other + float4{fr.odd.x, fr.odd.y, fr.odd.z, fr.lum2};
      if (spanAt < 0) {
        aaSum.store(pixelIndex, sums.sum);
        aaOther[pixel] = sums.other;
      }
    }

    const PixelOutputs po = pixelOutputs(sums.sum, sums.other);
    const float3& mean = po.mean;
    const float3 thisFrame = traced ? fr.sum * perSample : mean;
    const float3& oddMean = po.oddMean;
    const float relError = po.error;

    float3 shown = denoisingElements ? thisFrame : mean;
    float3 checker =
        denoisingElements ? (fr.oddCount ? fr.odd * (1.0f / float(fr.oddCount)) : thisFrame) : oddMean;
    if (chainInactive) {
      shown = shownMemo.transform(shown, display, ds.exposureScale, lutEntry);
      checker = checkerMemo.transform(checker, display, ds.exposureScale, lutEntry);
    }
    const float3 add = fr.additional * perSample;
    if (spanAt >= 0) {
      // Every pixel of a walk along the rows is traced.
      using S = DispatchSetup;
      const uint32_t i = uint32_t(spanAt);
      spans.store(S::kSpanAASum, i, sums.sum);
      spans.store(S::kSpanAAOther, i, sums.other);
      spans.store(S::kSpanOutput, i, float4{shown.x, shown.y, shown.z, 1.0f});
      spans.store(S::kSpanChecker, i, float4{checker.x, checker.y, checker.z, 1.0f});
      spans.store(S::kSpanNoise, i, float4{relError, 0, 0, 0});
      spans.store(S::kSpanNormalDepth, i, fr.normalDepth);
      spans.store(S::kSpanCheckerNormalDepth, i, fr.normalDepth);
      spans.store(S::kSpanVelocity, i, float4{fr.velocity.x, fr.velocity.y, 0, 0});
      spans.store(S::kSpanCheckerVelocity, i, float4{fr.velocity.x, fr.velocity.y, 0, 0});
      spans.store(S::kSpanAlbedo, i, fr.albedo);
      spans.store(S::kSpanAdditional, i, float4{add.x, add.y, add.z, 1.0f});
      return;
    }
    storeColour(output, pixel, float4{shown.x, shown.y, shown.z, 1.0f}, ds.hardwareHalves);
    storeColour(checkerOutput, pixel, float4{checker.x, checker.y, checker.z, 1.0f}, ds.hardwareHalves);
    noise[pixel] = float4{relError, 0, 0, 0};
    // A retired pixel keeps the G-buffer its last traced frame wrote into this set.
    if (!traced) return;
    normalDepth[pixel] = fr.normalDepth;
    checkerNormalDepth[pixel] = fr.normalDepth;
    velocity[pixel] = float4{fr.velocity.x, fr.velocity.y, 0, 0};
    checkerVelocity[pixel] = float4{fr.velocity.x, fr.velocity.y, 0, 0};
    albedoOut[pixel] = fr.albedo;
    additional[pixel] = float4{add.x, add.y, add.z, 1.0f};
  };

  // A span's first camera rays, along one row, into the batch.
  auto spanCameraRays = [&](uint32_t x, uint32_t y, uint32_t n) {
    if (lanes) {
      rowCameraRays(camera, o.aaFilter, ds.shifted[0], x, y, y * width + x, n, batchRotation, batchRay);
      return;
    }
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t index = y * width + x + j;
      batchRotation[j] = pixelRotation(index);
      batchRay[j] = primaryRay(x + j, y, index, 0, batchRotation[j]);
    }
  };
  auto beginSpan = [&](uint32_t x, uint32_t y, uint32_t pixelIndex) {
    spans.begin(x, y, pixelIndex);
    // The span's sums are read pixel by pixel after their paths: asked for now.
    if (firstSample != 0) {
      const uint32_t n = std::min(RunOutputs::kPixels, width - x);
      if (pixelIndex < aaSum.count)
        for (uint32_t k = 0; k < n * uint32_t(sizeof(float4)); k += 64)
          _mm_prefetch(reinterpret_cast<const char*>(aaSum.data + pixelIndex) + k, _MM_HINT_T0);
      if (const uint8_t* row = aaOther.texel0(x, y))
        for (uint32_t k = 0; k < n * aaOther.texelSize; k += 64)
          _mm_prefetch(reinterpret_cast<const char*>(row) + k, _MM_HINT_T0);
    }
  };

  // Along the rows with one sample a frame, a span's camera rays are traced first, one
  // after another, and only the pixels they hit go on to their paths: a miss (most of a
  // sky) takes its background in a few steps. The camera hits' shaders must not depend
  // on the paths traced between (bump graphs evaluate in the closest hit).
  const bool camerasFirst =
      staged && spf == 1 && !fog.active() && !(o.enableBumpMapping && o.useShadingGraphsForBumpAndNormalMaps);
  if (camerasFirst) {
    const bool cacheOn = cache.enabled();
    // The pixels' sums in lanes (the one-pixel finish for the denoising elements).
    const bool lanesFinish = pixelLanes() && !denoisingElements;
    const float3 background = o.backgroundColor.xyz() * o.backgroundIntensity;
    // A camera miss's colour when it does not depend on the direction.
    const bool uniformMiss = o.backgroundMode != 1 && environment.uniform();
    const float3 uniformEnvironment = uniformMiss ? environment.radiance(camForward) : float3{0, 0, 0};
    const float3* backgroundColour =
        o.backgroundMode == 1 ? &background : uniformMiss ? &uniformEnvironment : nullptr;
    HLSLIntersectionResult* hits = ds.spanHits;
    // A span's frames channel by channel, and those of its camera hits in full.
    SpanFrames& sf = ds.spanFrames;
    // Each made before its path: left unmade here.
    union HitFrames {
      HitFrames() {}
      PixelFrame at[RunOutputs::kPixels];
    } hitFrameStore;
    PixelFrame* hitFrames = hitFrameStore.at;
    uint32_t hitPixels[RunOutputs::kPixels];
    int8_t hitOf[RunOutputs::kPixels];
    LaneResults lanesOut;
    // The memos of the lanes' pixels (the memo only saves work: any state gives the same colours).
    DisplayMemo shownLanes, checkerLanes;
    float3 shownLaneColour, checkerLaneColour;
    const PixelFrame missFrame = [] {
      PixelFrame f;
      f.rays = 1;
      return f;
    }();
    for (uint64_t p = first; p < runEnd;) {
      const uint32_t x0 = column, y = rowY;
      const uint32_t n =
          uint32_t(std::min<uint64_t>({RunOutputs::kPixels, uint64_t(width - column), runEnd - p}));
      p += n;
      column += n;
      if (column == width) {
        column = 0;
        rowY = imageRow(ds.control, ++row);
      }
      if (y >= height) continue;
      // The camera rays as the traces take them.
      swd::RayDesc* rays = ds.spanRays;
      if (lanes) {
        rowCameraRays(camera, o.aaFilter, ds.shifted[0], x0, y, y * width + x0, n, batchRotation, rays);
      } else {
        spanCameraRays(x0, y, n);
        for (uint32_t i = 0; i < n; ++i)
          rays[i] = swd::RayDesc{batchRay[i].origin, 0.0f, batchRay[i].direction, kForwardRayLength};
      }
      beginSpan(x0, y, y * width + x0);
      const uint32_t s = firstSample;
      uint32_t hitCount = 0;
      // Each camera ray as trace() makes it: the slot's record carries the opacity hash's
      // inputs into the any-hit; a hit's record is taken. Nothing the camera rays' shaders
      // read comes from the pixels' other state (no bump graphs here): it is set after.
      static_assert(RunOutputs::kPixels <= 64, "a span's rays in one TraceRaysInside");
      // The rays outside the scene's box are the tracer's to miss: their records are
      // written as the miss shader would, when a later ray or the span's end needs them.
      ForwardPayload payload{slot};
      int32_t lastTraced = -1;
      auto before = [&](uint32_t i) {
        HLSLIntersectionResult& record = results[slot];
        if (int32_t(i) != lastTraced + 1) writeForwardMiss(record, rays[i - 1].TMax);
        lastTraced = int32_t(i);
        record.pad[2] = ((x0 + i) & 0xFFFFu) | y << 16;
        record.pad[3] = s << 4;
        payload = ForwardPayload{slot};
      };
      auto after = [&](uint32_t i) {
        const HLSLIntersectionResult& record = results[slot];
        const ProgramKind kind = shaders::signatureKind(record.signature);
        if (kind == ProgramKind::TriangleHit || kind == ProgramKind::BoxHit) {
          hits[i] = record;
          hitOf[i] = int8_t(hitCount);
          hitPixels[hitCount++] = i;
        } else {
          hitOf[i] = -1;
        }
      };
      // Camera rays miss the shapes only bounces see (as trace() at depth 0).
      uint64_t outside = c.TraceRaysInside(scene, swd::RAY_FLAG_NONE, 0xF5u, kForwardRayType,
                                           shaders::kHitGroupsPerGeometry, kForwardRayType, rays, n, payload,
                                           before, after);
      if (lastTraced != int32_t(n) - 1) writeForwardMiss(results[slot], rays[n - 1].TMax);
      for (; outside; outside &= outside - 1) hitOf[__builtin_ctzll(outside)] = -1;
      const bool odd = (s & 1u) != 0;
      if (backgroundColour && !cacheOn) {
        // One colour for every miss: its frame, as the loop below makes it, once.
        const float3 weight{1, 1, 1};
        const float3 add = weight * *backgroundColour;
        const float3 colour = summedSample(float3{0, 0, 0} + add);
        const float l = luminance(colour);
        float additional[3], sum[3], oddSum[3];
        for (int ch = 0; ch < 3; ++ch) {
          additional[ch] = 0.0f + add[ch];
          sum[ch] = 0.0f + colour[ch];
          oddSum[ch] = odd ? 0.0f + colour[ch] : 0.0f;
        }
        const float lum2 = 0.0f + summedSquare(l);
        for (uint32_t i = 0; i < n; ++i) {
          if (hitOf[i] >= 0) continue;
          for (int ch = 0; ch < 3; ++ch) {
            sf.additional[ch][i] = additional[ch];
            sf.sum[ch][i] = sum[ch];
            sf.odd[ch][i] = oddSum[ch];
          }
          sf.lum2[i] = lum2;
          sf.oddCount[i] = odd ? 1 : 0;
        }
      }
      for (uint32_t i = 0; i < n && !(backgroundColour && !cacheOn); ++i) {
        if (hitOf[i] >= 0) continue;
        // The path's miss at depth 0 into a cleared frame, step for step (the cache's calls do
        // nothing while it is off).
        if (cacheOn) cache.beginPath();
        float3 colour{0, 0, 0};
        const float3 weight{1, 1, 1};
        // escapedRadiance of a camera ray.
        const float3 add =
            weight * (backgroundColour ? *backgroundColour : environment.radiance(rays[i].Direction));
        colour = summedSample(colour + add);
        if (cacheOn) cache.endPath(colour);
        const float l = luminance(colour);
        for (int ch = 0; ch < 3; ++ch) {
          sf.additional[ch][i] = 0.0f + add[ch];
          sf.sum[ch][i] = 0.0f + colour[ch];
          sf.odd[ch][i] = odd ? 0.0f + colour[ch] : 0.0f;
        }
        sf.lum2[i] = 0.0f + summedSquare(l);
        sf.oddCount[i] = odd ? 1 : 0;
      }
      for (uint32_t k = 0; k < hitCount; ++k) {
        const uint32_t i = hitPixels[k];
        PixelFrame& fr = hitFrames[k];
        fr = PixelFrame{};
        fr.rays = 1;
        samplePath({x0 + i, y}, y * width + x0 + i, s, true, CameraRay{rays[i].Origin, rays[i].Direction},
                   CameraTrace::kHit, &hits[i], fr);
        for (int ch = 0; ch < 3; ++ch) {
          sf.additional[ch][i] = fr.additional[ch];
          sf.sum[ch][i] = fr.sum[ch];
          sf.odd[ch][i] = fr.odd[ch];
        }
        sf.lum2[i] = fr.lum2;
        sf.oddCount[i] = fr.oddCount;
      }
      // Pixel i's frame in full: its camera hit's, or a miss's cleared one with its sums.
      auto frameOf = [&](uint32_t i) {
        PixelFrame fr = hitOf[i] >= 0 ? hitFrames[hitOf[i]] : missFrame;
        for (int ch = 0; ch < 3; ++ch) {
          fr.additional[ch] = sf.additional[ch][i];
          fr.sum[ch] = sf.sum[ch][i];
          fr.odd[ch] = sf.odd[ch][i];
        }
        fr.lum2 = sf.lum2[i];
        fr.oddCount = sf.oddCount[i];
        return fr;
      };
      uint32_t i = 0;
      // Eight at a time in lanes where the processor has them.
      for (; lanesFinish && i + 8 <= n; i += 8) {
        const uint32_t index = y * width + x0 + i;
        const float4 *before = nullptr, *beforeOther = nullptr;
        if (firstSample != 0) {
          const uint8_t* row = aaOther.texel0(x0 + i, y);
          if (index + 8 > aaSum.count || !row || !aaOther.texel0(x0 + i + 7, y) ||
              aaOther.format0 != DXGI_FORMAT_R32G32B32A32_FLOAT)
            break;
          before = aaSum.data + index;
          beforeOther = reinterpret_cast<const float4*>(row);
        }
        if (!tracedPixelsInLanes(before, beforeOther, sf, i, sampleCount, perSample, lanesOut)) break;
        using S = DispatchSetup;
        for (uint32_t k = 0; k < 8; ++k) {
          const uint32_t at = i + k;
          const PixelFrame& fr = hitOf[at] >= 0 ? hitFrames[hitOf[at]] : missFrame;
          slotRays += fr.rays;
          slotCacheEnds += fr.cacheEnds;
          float3 shown{lanesOut.mean[0][k], lanesOut.mean[1][k], lanesOut.mean[2][k]};
          float3 checker{lanesOut.oddMean[0][k], lanesOut.oddMean[1][k], lanesOut.oddMean[2][k]};
          if (chainInactive) {
            // Eight pixels of one mean (a plain background) take the first one's colours.
            if (k == 0 || !lanesOut.oneMean) {
              shownLaneColour = shownLanes.transform(shown, display, ds.exposureScale, lutEntry);
              checkerLaneColour = checkerLanes.transform(checker, display, ds.exposureScale, lutEntry);
            }
            shown = shownLaneColour;
            checker = checkerLaneColour;
          }
          spans.store(S::kSpanAASum, at, lanesOut.sum[k]);
          spans.store(S::kSpanAAOther, at, lanesOut.other[k]);
          spans.store(S::kSpanOutput, at, float4{shown.x, shown.y, shown.z, 1.0f});
          spans.store(S::kSpanChecker, at, float4{checker.x, checker.y, checker.z, 1.0f});
          spans.store(S::kSpanNoise, at, float4{lanesOut.error[k], 0, 0, 0});
          spans.store(S::kSpanNormalDepth, at, fr.normalDepth);
          spans.store(S::kSpanCheckerNormalDepth, at, fr.normalDepth);
          spans.store(S::kSpanVelocity, at, float4{fr.velocity.x, fr.velocity.y, 0, 0});
          spans.store(S::kSpanCheckerVelocity, at, float4{fr.velocity.x, fr.velocity.y, 0, 0});
          spans.store(S::kSpanAlbedo, at, fr.albedo);
          spans.store(
              S::kSpanAdditional, at,
              float4{lanesOut.additional[0][k], lanesOut.additional[1][k], lanesOut.additional[2][k], 1.0f});
        }
      }
      for (; i < n; ++i) finish({x0 + i, y}, y * width + x0 + i, true, frameOf(i), int32_t(i));
      spans.flush(n);
    }
  }

  uint32_t spanX = 0, spanY = 0, spanCount = 0;
  for (uint64_t p = camerasFirst ? runEnd : first; p < runEnd; ++p) {
    int32_t primary = -1;  // the batch entry of the pixel's first camera ray
    if (!walk.adaptive()) {
      const uint32_t at = uint32_t((p - first) % kBatch);
      if (at == 0) {
        uint32_t bx = column, bRow = row, by = rowY;
        const uint32_t n = uint32_t(std::min<uint64_t>(kBatch, runEnd - p));
        // Row by row: the lanes take the pixels of one row.
        for (uint32_t i = 0; i < n;) {
          const uint32_t along = std::min(n - i, width - bx);
          if (by < height) {
            if (lanes) {
              rowCameraRays(camera, o.aaFilter, ds.shifted[0], bx, by, by * width + bx, along,
                            batchRotation + i, batchRay + i);
            } else {
              for (uint32_t j = 0; j < along; ++j) {
                const uint32_t index = by * width + bx + j;
                batchRotation[i + j] = pixelRotation(index);
                batchRay[i + j] = primaryRay(bx + j, by, index, 0, batchRotation[i + j]);
              }
            }
          }
          i += along;
          bx += along;
          if (bx == width) {
            bx = 0;
            by = imageRow(ds.control, ++bRow);
          }
        }
      }
      primary = int32_t(at);
    }
    uint32_t x = 0, y = 0;
    bool traced = true;
    if (!walk.adaptive()) {
      x = column;
      y = rowY;
      if (++column == width) {
        column = 0;
        rowY = imageRow(ds.control, ++row);
      }
    } else if (!walk.at(p, x, y, traced)) {
      continue;
    }
    if (x >= width || y >= height) continue;
    const uint2 pixel{x, y};
    const uint32_t pixelIndex = y * width + x;
    if (staged) {
      if (spanCount && (y != spanY || x != spanX + spanCount || spanCount == RunOutputs::kPixels)) {
        spans.flush(spanCount);
        spanCount = 0;
      }
      if (spanCount == 0) {
        spanX = x;
        spanY = y;
        beginSpan(x, y, pixelIndex);
      }
    }
    const float2 rotation = primary >= 0 ? batchRotation[primary] : pixelRotation(pixelIndex);
    PixelFrame fr;
    for (uint32_t k = 0; k < (traced ? spf : 0u); ++k) {
      const CameraRay ray =
          k == 0 && primary >= 0 ? batchRay[primary] : primaryRay(x, y, pixelIndex, k, rotation);
      samplePath(pixel, pixelIndex, firstSample + k, k == 0, ray, CameraTrace::kTrace, nullptr, fr);
    }
    finish(pixel, pixelIndex, traced, fr, staged ? int32_t(spanCount++) : -1);
  }
  if (staged) spans.flush(spanCount);
  if (counters.count) {
    if (slotRays) swd::InterlockedAdd(counters.data[0].words[kTracedRaysWord], slotRays);
    if (slotCacheEnds) swd::InterlockedAdd(counters.data[0].words[kCacheEndsWord], slotCacheEnds);
  }
  shading.setOcclusion(nullptr);  // the slot's, gone with it
}

}  // namespace zedx::tracer
