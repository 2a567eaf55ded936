#pragma once
// The environment as the path tracer sees it: the radiance of a ray that leaves the scene
// (colour, latitude–longitude image or baked sky, `envMode`) and, with
// `envUseImportanceSampling` and a bound map, directions drawn from the importance map of
// the image or sky with their solid-angle pdf. The bindings are resolved once per dispatch.

#include <swd/raytracing.h>
#include <swd/shader.h>

#include "renderer/shaders/brdf/texture_table_source.h"
#include "renderer/shaders/environment/environment.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/texture_fetch.h"

namespace zedx::tracer {

class TracerEnvironment {
 public:
  TracerEnvironment(const swd::ShaderContext& c, const HLSLOptions& o);
  TracerEnvironment(const TracerEnvironment&) = delete;
  TracerEnvironment& operator=(const TracerEnvironment&) = delete;

  swd::float3 radiance(const swd::float3& dir) const { return environmentRadiance(options_, dir, source_); }
  // Whether radiance is one colour whatever the direction (no image or sky loaded).
  bool uniform() const {
    return (options_.envMode != kEnvImage && options_.envMode != kEnvSky) || !source_.loaded(options_.envTexID);
  }
  // Whether the light side spends a sample on the environment.
  bool sampled() const { return sampled_; }
  EnvSample sample(float u1, float u2) const { return sampleEnvironment(options_, map_, u1, u2); }
  float pdf(const swd::float3& dir) const { return sampled_ ? environmentPdf(options_, map_, dir) : 0.0f; }
  const EnvironmentOptions& options() const { return options_; }
  const ImportanceMapView& map() const { return map_; }

 private:
  EnvironmentOptions options_;
  TextureTable table_;
  TableTextureSource source_;
  ImportanceMapView map_;
  bool sampled_ = false;
};

// The importance map held by a view of the texture table (R32_FLOAT, at least W + 32 by
// H + 4 texels); an empty view (null texels) when the slot does not hold one.
ImportanceMapView importanceMapOf(const TextureTable& table, int32_t slot, int32_t width, int32_t height);

}  // namespace zedx::tracer

namespace zedx::tracer {

inline constexpr uint32_t kRegDebugData = 8;  // b

// Entry 6: clears the counter entry 5 hands texels out with.
void bakeClearCounters(swd::RayGenContext& c);
// Entry 5: every slot takes texels from the counter until the R × R texels of the
// control block's `bakeLightTex` are written into the output.
void bakeLightTexture(swd::RayGenContext& c);
// Entry 9: the environment's importance map over the image (its sampling density, or
// with `showDiff` how far it strays from the luminance); entry 10: `numSamples` samples
// drawn from it, each marking its pixel.
void debugDrawEnvironmentImportanceMap(swd::RayGenContext& c);
void debugDrawEnvironmentImportanceSamples(swd::RayGenContext& c);

}  // namespace zedx::tracer
