/*
 * Fills a sun light's record values from its cached sky data. The update runs first, so the model,
 * frame and colour copied afterwards belong to the same state of the light.
 */
#include "renderer/lights/sun_light_source.h"

#include "renderer/lights/sun_cached_data.h"

namespace zedx {
namespace {

ZUtils::Vector vec(const ZUtils::Vector3f& v) { return {v.x, v.y, v.z}; }

}  // namespace

void SkySunLightSource::sunLightValues(LightEx& light, const EnvParams& env, float photometricScale,
                                       SunLightValues& out) {
  SunCachedData* cached = light.ensureSunCachedData();
  cached->update(light, env, photometricScale, colorSpace_);
  if (!cached->model) {
    defaultSunLightValues(light, out);
    return;
  }
  const SunSkyModel& m = *cached->model;
  const float model[3] = {m.sunColor.x, m.sunColor.y, m.sunColor.z};
  // The two colours have different sources: model comes from the model's sunColor, while corrected
  // is its sunRadiance after the environment's correction.
  const float corrected[3] = {cached->sunColor.x, cached->sunColor.y, cached->sunColor.z};
  for (int i = 0; i < 3; ++i) {
    out.sunColor[i] = model[i];
    out.correctedColor[i] = corrected[i];
  }
  out.cosRadius = m.cosSunRadius;
  out.tangent = vec(cached->sunTangent);
  out.bitangent = vec(cached->sunBitangent);
  out.direction = vec(cached->sunDirection);
  out.transform = cached->transform;
}

}  // namespace zedx
