#include "renderer/shaders/tracer/path_tracer.h"

#include <algorithm>
#include <cmath>

#include "renderer/shaders/brdf/material_lookup.h"
#include "renderer/shaders/display_transform.h"
#include "renderer/shaders/hlsl_records.h"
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
constexpr uint32_t kGizmoRayType = 4;
constexpr int kMaxBounces = 15;

float3 toWorldNormal(const swd::HitContext& c, const float3& n) {
  // Normals go through the inverse transpose: the columns of the world-to-object rows.
  float3 w;
  for (int i = 0; i < 3; ++i)
    w[i] = c.WorldToObject3x4(0, i) * n.x + c.WorldToObject3x4(1, i) * n.y + c.WorldToObject3x4(2, i) * n.z;
  const float l = swd::dot(w, w);
  return l > 0.0f ? w * (1.0f / std::sqrt(l)) : float3{0, 0, 1};
}

float3 facing(const float3& n, const float3& direction) { return swd::dot(n, direction) > 0.0f ? -n : n; }

void storeResult(const swd::HitContext& c, const ForwardPayload& p, HLSLIntersectionResult& r, ProgramKind kind) {
  const HLSLConstGeometryData* g = c.cbuffer<HLSLConstGeometryData>(kRegGeometryConstants, 1).data;
  r.signature = shaders::signature(kind, kForwardRayType);
  r.t = c.RayTCurrent();
  r.instanceId = c.InstanceID();
  r.primitive = c.PrimitiveIndex();
  r.blasID = g ? g->blasID : -1;
  r.blasGeomID = g ? g->blasGeomID : -1;
  auto instances = c.srv<swd::StructuredBuffer<HLSLInstanceData>>(kRegInstances);
  r.shaderLink = uint32_t(instances[c.InstanceID()].shaderLink);
  r.faceMtlID = 0;
  if (g) {
    r.faceMtlID = g->faceMtlID;
    if (g->faceMtlID < 0) r.faceMtlID = c.srv<swd::StructuredBuffer<int32_t>>(kRegFaceMaterialIds, 1)[c.PrimitiveIndex()];
  }
  auto results = c.uav<swd::RWStructuredBuffer<HLSLIntersectionResult>>(kRegIntersectionResult);
  results.store(p.pathSlot, r);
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
  const HLSLConstGeometryData* g = c.cbuffer<HLSLConstGeometryData>(kRegGeometryConstants, 1).data;
  const float3 direction = c.WorldRayDirection();
  r.barycentrics = a.barycentrics;
  float3 geom{0, 0, 1}, shading{0, 0, 1};
  if (g && g->numFloatsPerVertex >= 3) {
    auto vertices = c.srv<swd::StructuredBuffer<float>>(kRegVertices, 1);
    auto triangles = c.srv<swd::StructuredBuffer<uint32_t>>(kRegTriangles, 1);
    const uint32_t stride = uint32_t(g->numFloatsPerVertex);
    uint32_t v[3];
    float3 q[3];
    for (uint32_t k = 0; k < 3; ++k) {
      v[k] = triangles[c.PrimitiveIndex() * 3 + k] * stride;
      q[k] = {vertices[v[k]], vertices[v[k] + 1], vertices[v[k] + 2]};
    }
    const float3 n = swd::cross(q[1] - q[0], q[2] - q[0]);
    geom = toWorldNormal(c, swd::dot(n, n) > 0.0f ? n : float3{0, 0, 1});
    shading = geom;
    if (g->hasNormals && stride >= 6) {
      const float w0 = 1.0f - a.barycentrics.x - a.barycentrics.y;
      float3 s{0, 0, 0};
      const float w[3] = {w0, a.barycentrics.x, a.barycentrics.y};
      for (int k = 0; k < 3; ++k)
        s = s + float3{vertices[v[k] + 3], vertices[v[k] + 4], vertices[v[k] + 5]} * w[k];
      if (swd::dot(s, s) > 0.0f) shading = toWorldNormal(c, s);
    }
  }
  r.geomNormal = facing(geom, direction);
  // The shading normal turns with the surface's side the ray sees.
  r.normal = swd::dot(shading, r.geomNormal) >= 0.0f ? shading : -shading;
  storeResult(c, p, r, ProgramKind::TriangleHit);
}

void closestHitForwardBox(swd::HitContext& c, ForwardPayload& p, const shaders::BoxAttributes& a) {
  HLSLIntersectionResult r{};
  r.geomNormal = facing(toWorldNormal(c, a.normal), c.WorldRayDirection());
  r.normal = r.geomNormal;
  storeResult(c, p, r, ProgramKind::BoxHit);
}

void missForward(swd::MissContext& c, ForwardPayload& p) {
  auto results = c.uav<swd::RWStructuredBuffer<HLSLIntersectionResult>>(kRegIntersectionResult);
  HLSLIntersectionResult r{};
  r.signature = shaders::signature(ProgramKind::Miss, kForwardRayType);
  r.t = c.RayTCurrent();
  r.blasID = r.blasGeomID = -1;
  results.store(p.pathSlot, r);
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

void pathTracing(swd::RayGenContext& c) {
  const HLSLPerFrameData* frame = c.cbuffer<HLSLPerFrameData>(kRegPerFrame).data;
  if (!frame) return;
  const HLSLOptions defaultsOff{};
  const HLSLImageOptions imageOff{};
  const HLSLOptions* optionsData = c.cbuffer<HLSLOptions>(kRegOptions).data;
  const HLSLImageOptions* imageData = c.cbuffer<HLSLImageOptions>(kRegImageOptions).data;
  const HLSLControlData* controlData = c.cbuffer<HLSLControlData>(kRegControl).data;
  const HLSLOptions& o = optionsData ? *optionsData : defaultsOff;
  const HLSLImageOptions& image = imageData ? *imageData : imageOff;
  const HLSLControlData control = controlData ? *controlData : HLSLControlData{};

  auto scene = c.srv<swd::RaytracingAccelerationStructure>(kRegTlas);
  auto results = c.uav<swd::RWStructuredBuffer<HLSLIntersectionResult>>(kRegIntersectionResult);
  auto output = c.uav<swd::RWTexture2D<float4>>(kRegOutput);
  auto normalDepth = c.uav<swd::RWTexture2D<float4>>(kRegNormalDepthId);
  auto velocity = c.uav<swd::RWTexture2D<float4>>(kRegVelocity);
  auto albedoOut = c.uav<swd::RWTexture2D<float4>>(kRegAlbedo);
  auto additional = c.uav<swd::RWTexture2D<float4>>(kRegAdditional);
  auto checkerNormalDepth = c.uav<swd::RWTexture2D<float4>>(kRegCheckerNormalDepthId);
  auto checkerVelocity = c.uav<swd::RWTexture2D<float4>>(kRegCheckerVelocity);
  auto checkerOutput = c.uav<swd::RWTexture2D<float4>>(kRegCheckerOutput);
  auto noise = c.uav<swd::RWTexture2D<float4>>(kRegNoiseLevel);
  auto aaSum = c.uav<swd::RWStructuredBuffer<float4>>(kRegAASum);
  auto aaOther = c.uav<swd::RWTexture2D<float4>>(kRegAASqrDiff);
  auto primes = c.srv<swd::StructuredBuffer<int32_t>>(kRegHaltonPrimes);
  auto perm = c.srv<swd::StructuredBuffer<uint32_t>>(kRegHaltonPerm);
  auto lut = c.srv<swd::StructuredBuffer<float3>>(kRegLutData);
  auto mtls = c.srv<swd::StructuredBuffer<HLSLMaterialData>>(kRegMaterials);
  auto brdfs = c.srv<swd::StructuredBuffer<HLSLBRDFData>>(kRegBRDFs);
  const MaterialTables tables{mtls.data, mtls.count, brdfs.data, brdfs.count};

  // The two Halton dimensions of the pixel position: bases and digit permutations.
  uint32_t base[2] = {2, 3};
  const uint32_t* digits[2] = {nullptr, nullptr};
  uint32_t digitCount[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    if (primes.count > uint32_t(k) && primes[uint32_t(k)] >= 2) base[k] = uint32_t(primes[uint32_t(k)]);
    if (perm.count > uint32_t(k)) {
      const uint32_t at = perm[uint32_t(k)];
      if (uint64_t(at) + base[k] <= perm.count) {
        digits[k] = perm.data + at;
        digitCount[k] = base[k];
      }
    }
  }

  const DisplayTransformParams display = displayTransformParams(image);
  const auto lutEntry = [&](uint32_t i) { return lut[i]; };
  const bool chainInactive = !image.storeDenoisingRenderElements && !image.denoiserBlending;
  const uint32_t spf = uint32_t(std::max(image.numAASamplesPerFrame, 1));
  const uint32_t firstSample = uint32_t(std::max(control.aaSampleIdx, 0));
  const int totalBounces = std::clamp(o.numTotalBounces, 0, kMaxBounces);
  const int bounces =
      o.enableGI ? std::min(1 + std::max(o.numGIBounces, 0), totalBounces) : std::min(1, totalBounces);
  const float3 env = o.envColor.xyz() * o.envIntensity;
  const float3 background =
      o.backgroundMode == 1 ? o.backgroundColor.xyz() * o.backgroundIntensity : env;
  const float clampValue = o.shouldClampSecRayIntensity ? o.secRayIntensityClamp : INFINITY;
  const float epsilon = o.sceneEpsilon > 0.0f ? o.sceneEpsilon : 0.001f;
  const HLSLCameraData& cam = frame->cam;
  const float3 camPos = cam.c2w_offs.xyz(), camForward = cam.c2w_z.xyz();

  const uint32_t width = uint32_t(std::max(cam.pxWidth, 0));
  const uint32_t height = uint32_t(std::max(cam.pxHeight, 0));
  const uint64_t pixels = uint64_t(width) * uint32_t(std::max(control.rowTotalForDevice, 0));
  const uint32_t slots = c.DispatchRaysDimensions().x;
  const uint32_t slot = c.DispatchRaysIndex().x;

  auto trace = [&](const float3& origin, const float3& direction, HLSLIntersectionResult& hit) {
    ForwardPayload payload{slot};
    c.TraceRay(scene, swd::RAY_FLAG_NONE, 0xFF, kForwardRayType, shaders::kHitGroupsPerGeometry, kForwardRayType,
               swd::RayDesc{origin, 0.0f, direction, 1e30f}, payload);
    hit = results.load(slot);
    const ProgramKind kind = shaders::signatureKind(hit.signature);
    return kind == ProgramKind::TriangleHit || kind == ProgramKind::BoxHit;
  };
  auto albedoOf = [&](const HLSLIntersectionResult& hit) {
    return lookupBRDF(tables, hit.shaderLink, hit.faceMtlID).diffuseColor.color;
  };
  auto offsetOrigin = [&](const float3& p, const float3& n) {
    const float s = std::max({1.0f, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    return p + n * (epsilon * s);
  };

  for (uint64_t p = slot; p < pixels; p += slots) {
    const uint32_t x = uint32_t(p % width), y = imageRow(control, uint32_t(p / width));
    if (y >= height) continue;
    const uint2 pixel{x, y};
    const uint32_t pixelIndex = y * width + x;
    const float rotation[2] = {randomFloat(pixelIndex, 0xFFFFFFFFu, 0), randomFloat(pixelIndex, 0xFFFFFFFFu, 1)};

    float3 frameSum{0, 0, 0}, frameOdd{0, 0, 0}, frameAdditional{0, 0, 0};
    float frameLum2 = 0.0f;
    uint32_t frameOddCount = 0;
    float4 gNormalDepth{0, 0, 0, 0}, gAlbedo{1, 1, 1, 1};
    float2 gVelocity{0, 0};
    for (uint32_t k = 0; k < spf; ++k) {
      const uint32_t s = firstSample + k;
      float2 u;
      for (int dim = 0; dim < 2; ++dim)
        u[dim] = wrap01(scrambledRadicalInverse(s, base[dim], digits[dim], digitCount[dim]) + frame->mcSampleOffset +
                        rotation[dim]);
      const float2 offset = filterOffset(o.aaFilter, u);
      const float2 lens{randomFloat(pixelIndex, s, 2), randomFloat(pixelIndex, s, 3)};
      const CameraRay ray = cameraRay(cam, float(x) + 0.5f + offset.x, float(y) + 0.5f + offset.y, lens);

      float3 colour{0, 0, 0};
      HLSLIntersectionResult hit;
      if (!trace(ray.origin, ray.direction, hit)) {
        colour = background;
        frameAdditional = frameAdditional + background;
        if (k == 0) gAlbedo = {1, 1, 1, 1};
      } else {
        float3 position = ray.origin + ray.direction * hit.t;
        float3 albedo = albedoOf(hit);
        if (k == 0) {
          const float2 oct = octEncodeNormal(hit.normal);
          gNormalDepth = {oct.x, oct.y, swd::dot(position - camPos, camForward), float(hit.instanceId) + 1.0f};
          gAlbedo = {albedo.x, albedo.y, albedo.z, 1.0f};
          float2 before;
          if (projectToPixel(frame->camPrevFrame, position, before)) {
            float2 now;
            if (projectToPixel(cam, position, now)) gVelocity = {before.x - now.x, before.y - now.y};
          }
        }
        float3 weight = albedo;
        float3 normal = hit.normal, geomNormal = hit.geomNormal;
        for (int b = 0; b < bounces; ++b) {
          const float2 v{randomFloat(pixelIndex, s, uint32_t(4 + 2 * b)), randomFloat(pixelIndex, s, uint32_t(5 + 2 * b))};
          float3 direction = cosineDirection(normal, v);
          if (swd::dot(direction, geomNormal) <= 0.0f) direction = cosineDirection(geomNormal, v);
          if (!trace(offsetOrigin(position, geomNormal), direction, hit)) {
            float3 add = weight * env;
            for (int ch = 0; ch < 3; ++ch) add[ch] = std::min(add[ch], clampValue);
            colour = colour + add;
            break;
          }
          position = offsetOrigin(position, geomNormal) + direction * hit.t;
          normal = hit.normal;
          geomNormal = hit.geomNormal;
          weight = weight * albedoOf(hit);
          if (std::max({weight.x, weight.y, weight.z}) <= 0.0f) break;
        }
      }
      frameSum = frameSum + colour;
      const float l = luminance(colour);
      frameLum2 += l * l;
      if (s & 1u) {
        frameOdd = frameOdd + colour;
        ++frameOddCount;
      }
    }

    // The sums restart with the first sample.
    PixelSums sums{};
    if (firstSample != 0) {
      sums.sum = aaSum.load(pixelIndex);
      sums.other = aaOther[pixel];
    }
    sums.sum = sums.sum + float4{frameSum.x, frameSum.y, frameSum.z, float(spf)};
    sums.other = sums.other + float4{frameOdd.x, frameOdd.y, frameOdd.z, frameLum2};
    aaSum.store(pixelIndex, sums.sum);
    aaOther[pixel] = sums.other;

    const float n = std::max(sums.sum.w, 1.0f);
    const float3 mean = sums.sum.xyz() * (1.0f / n);
    const float3 thisFrame = frameSum * (1.0f / float(spf));
    const uint32_t oddTotal = uint32_t(n) / 2;
    const float3 oddMean = oddTotal ? sums.other.xyz() * (1.0f / float(oddTotal)) : mean;
    const float meanLum = luminance(mean);
    const float variance = std::max(sums.other.w / n - meanLum * meanLum, 0.0f);
    const float relError = std::sqrt(variance / n) / std::max(meanLum, 1e-4f);

    float3 shown = image.storeDenoisingRenderElements ? thisFrame : mean;
    float3 checker = image.storeDenoisingRenderElements ? (frameOddCount ? frameOdd * (1.0f / float(frameOddCount)) : thisFrame)
                                                        : oddMean;
    if (chainInactive) {
      shown = displayTransform(shown, display, lutEntry);
      checker = displayTransform(checker, display, lutEntry);
    }
    output[pixel] = float4{shown.x, shown.y, shown.z, 1.0f};
    checkerOutput[pixel] = float4{checker.x, checker.y, checker.z, 1.0f};
    normalDepth[pixel] = gNormalDepth;
    checkerNormalDepth[pixel] = gNormalDepth;
    velocity[pixel] = float4{gVelocity.x, gVelocity.y, 0, 0};
    checkerVelocity[pixel] = float4{gVelocity.x, gVelocity.y, 0, 0};
    albedoOut[pixel] = gAlbedo;
    const float3 add = frameAdditional * (1.0f / float(spf));
    additional[pixel] = float4{add.x, add.y, add.z, 1.0f};
    noise[pixel] = float4{relError, 0, 0, 0};
  }
}

}  // namespace zedx::tracer
