/*
 * Resolves the environment's texture and importance map from the texture table, and holds the ray
 * generation programs that bake a light's texture and draw the importance map for debugging. Both
 * the environment class and the debug programs take their map from importanceMapOf, where null
 * texels mean that there is nothing to sample. The bake programs share one counter: it has to be
 * zero before the bake starts, because every invocation draws its next texel from it.
 */
#include "renderer/shaders/tracer/tracer_environment.h"

#include <algorithm>
#include <cmath>

#include "renderer/shaders/brdf/material_lookup.h"
#include "renderer/shaders/brdf/surface_inputs.h"
#include "renderer/shaders/environment/light_bake.h"
#include "renderer/shaders/rt/rt_library.h"
#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/tracer/path_tracer.h"

namespace zedx::tracer {

// The view points straight into the texture's memory and owns nothing, so it is valid only while
// that texture stays bound. Each failed check returns the view still empty, and callers test its
// texels for null.
ImportanceMapView importanceMapOf(const TextureTable& table, int32_t slot, int32_t width, int32_t height) {
  ImportanceMapView view;
  if (width <= 0 || height <= 0 || !table.loaded(slot) || !table.s_textures) return view;
  const swd::Texture2D<float> texture(&table.s_textures[slot]);
  if (texture.format0 != DXGI_FORMAT_R32_FLOAT || !texture.base0) return view;
  if (texture.width0 < uint32_t(width) + kImportanceMapExtraColumns ||
      texture.height0 < uint32_t(height) + kImportanceMapExtraRows || texture.pitch0 % sizeof(float) != 0)
    return view;
  view.texels = reinterpret_cast<const float*>(texture.base0);
  view.width = width;
  view.height = height;
  // The pitch is in bytes and the stride in floats: a pitch of 4352 gives 1088. Rows may be
  // padded, so stepping down the map has to use the stride and not the width.
  view.stride = int(texture.pitch0 / sizeof(float));
  return view;
}

// The texture source is built from the table, so the class must keep the table declared before it.
// Without a usable map sampled_ stays false, and pdf() then answers 0 for all directions.
TracerEnvironment::TracerEnvironment(const swd::ShaderContext& c, const HLSLOptions& o)
    : options_(EnvironmentOptions::from(o)), table_(c), source_(table_, c.sampler(0)) {
  const bool textured = options_.envMode == kEnvImage || options_.envMode == kEnvSky;
  if (options_.envUseImportanceSampling && textured && table_.loaded(options_.envTexID)) {
    map_ = importanceMapOf(table_, options_.envImpMapTexID, options_.envImpMapResX, options_.envImpMapResY);
    // A black environment has nothing to sample.
    sampled_ = map_.texels && map_.total() > 0.0f && std::isfinite(map_.total());
  }
}

}  // namespace zedx::tracer

namespace zedx::tracer {
namespace {

const HLSLOptions* optionsOf(const swd::ShaderContext& c) { return c.cbuffer<HLSLOptions>(kRegOptions).data; }

// The environment's map as the options bind it, with the options themselves.
struct BoundEnvironmentMap {
  EnvironmentOptions options;
  ImportanceMapView map;
};
// Ignores both the environment mode and the importance sampling switch, so the debug views can
// show a bound map that the tracer itself is not using.
bool boundEnvironmentMap(const swd::ShaderContext& c, const TextureTable& table, BoundEnvironmentMap& out) {
  const HLSLOptions* o = optionsOf(c);
  if (!o) return false;
  out.options = EnvironmentOptions::from(*o);
  out.map = importanceMapOf(table, o->envImpMapTexID, o->envImpMapResX, o->envImpMapResY);
  return out.map.texels && out.map.total() > 0.0f;
}

}  // namespace

void bakeClearCounters(swd::RayGenContext& c) {
  auto counters = c.uav<swd::RWStructuredBuffer<shaders::HLSLCounters>>(shaders::kRegCounters);
  if (counters.count) counters.store(0, shaders::HLSLCounters{});
}

void bakeLightTexture(swd::RayGenContext& c) {
  const HLSLControlData* control = c.cbuffer<HLSLControlData>(kRegControl).data;
  auto counters = c.uav<swd::RWStructuredBuffer<shaders::HLSLCounters>>(shaders::kRegCounters);
  auto output = c.uav<swd::RWTexture2D<swd::float4>>(kRegOutput);
  if (!control || !counters.count) return;
  const auto& bake = control->bakeLightTex;
  // Only a square is baked, as wide as the smaller side: a 512 by 256 request fills 256 by 256
  // texels and leaves the rest untouched.
  const int resolution = std::min(bake.outResX, bake.outResY);
  if (resolution <= 0) return;
  const TextureTable table(c);
  const TableTextureSource textures(table, c.sampler(0));
  auto mtls = c.srv<swd::StructuredBuffer<HLSLMaterialData>>(kRegMaterials);
  auto brdfs = c.srv<swd::StructuredBuffer<HLSLBRDFData>>(kRegBRDFs);
  const MaterialTables tables{mtls.data, mtls.count, brdfs.data, brdfs.count};
  // The no-texture key (and a key naming no BRDF) emits white: the light's colour does the rest.
  const int32_t brdf = lookupMaterialId(tables, bake.brdfID, -1);
  const bool known = brdf >= 0 && uint32_t(brdf) < brdfs.count;
  const auto emission = [&](swd::float2 uv) {
    return known ? brdfEmission(brdfs.data[brdf], uv, &textures) : swd::float3{1.0f, 1.0f, 1.0f};
  };
  uint32_t& counter = counters.data[0].words[0];
  const uint32_t total = uint32_t(resolution) * uint32_t(resolution);
  // The add returns the value before it, so no two invocations get the same texel. Each one stops
  // on its first index past the end: with 4 invocations and 65536 texels the counter finishes at
  // 65540.
  for (uint32_t i = swd::InterlockedAdd(counter, 1u); i < total; i = swd::InterlockedAdd(counter, 1u)) {
    // Row by row: at resolution 256, index 1000 is x 232, y 3.
    const int x = int(i % uint32_t(resolution)), y = int(i / uint32_t(resolution));
    output[swd::uint2{uint32_t(x), uint32_t(y)}] = bakeLightTexel(x, y, resolution, bake.isDisc != 0, emission);
  }
}

void debugDrawEnvironmentImportanceMap(swd::RayGenContext& c) {
  const HLSLDebugData* debug = c.cbuffer<HLSLDebugData>(kRegDebugData).data;
  auto output = c.uav<swd::RWTexture2D<swd::float4>>(kRegOutput);
  const swd::uint3 i = c.DispatchRaysIndex(), n = c.DispatchRaysDimensions();
  const TextureTable table(c);
  BoundEnvironmentMap bound;
  swd::float3 v{0, 0, 0};
  if (boundEnvironmentMap(c, table, bound)) {
    const ImportanceMapView& map = bound.map;
    const swd::float2 uv{(i.x + 0.5f) / n.x, (i.y + 0.5f) / n.y};
    const float density = importanceMapPdfUV(map, uv);
    v = {density, density, density};
    if (debug && debug->envImp.showDiff) {
      const TableTextureSource textures(table, c.sampler(0));
      const swd::float4 t = textures.fetch(bound.options.envTexID, uv);
      // The map's total is the luminance summed with sin θ, whose mean over the rows is 2 / π.
      const float mean = map.total() / (float(map.width) * float(map.height) * 0.63661977f);
      const float lum = texelLuminance({t.x, t.y, t.z});
      // Density and luminance over its mean share a scale on which 1 is average. A density of 1.5
      // against 0.6 / 0.5 = 1.2 differs by 0.3, which a multiplier of 2 shows as 0.6.
      const float d = std::fabs(density - (mean > 0 ? lum / mean : 0.0f)) * debug->envImp.diffMultiplier;
      v = {d, d, d};
    }
  }
  // Written even when no map is bound, which leaves the pixel black instead of stale.
  output[swd::uint2{i.x, i.y}] = {v.x, v.y, v.z, 1.0f};
}

// Each invocation draws the one sample numbered by its x index, so the dispatch must be at least
// numSamples wide to show them all.
void debugDrawEnvironmentImportanceSamples(swd::RayGenContext& c) {
  const HLSLDebugData* debug = c.cbuffer<HLSLDebugData>(kRegDebugData).data;
  const HLSLPerFrameData* frame = c.cbuffer<HLSLPerFrameData>(kRegPerFrame).data;
  auto output = c.uav<swd::RWTexture2D<swd::float4>>(kRegOutput);
  const TextureTable table(c);
  BoundEnvironmentMap bound;
  if (!debug || !frame || !boundEnvironmentMap(c, table, bound)) return;
  const int w = frame->cam.pxWidth, h = frame->cam.pxHeight;
  const int count = std::max(debug->envImp.numSamples, 1);
  const int sample = int(c.DispatchRaysIndex().x);
  if (w <= 0 || h <= 0 || sample >= count) return;
  int px, py;
  debugImportanceSamplePixel(bound.map, sample, count, w, h, &px, &py);
  output[swd::uint2{uint32_t(px), uint32_t(py)}] = {1.0f, 0.0f, 0.0f, 1.0f};
}

}  // namespace zedx::tracer
