#include "renderer/shaders/tracer/tracer_environment.h"

#include <cmath>

namespace zedx::tracer {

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
  view.stride = int(texture.pitch0 / sizeof(float));
  return view;
}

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
