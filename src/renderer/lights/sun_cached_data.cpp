/*
 * Turns a sun light's settings into sky model parameters, a sun frame and colour, and a baked sky
 * texture. The update step does its work when the changed flag is set or the colour space differs,
 * and it drops the old texture. That empty handle is what tells getSkyTexture to bake, so it calls
 * update first and then looks at the handle. Baking evaluates the model per texel and applies the
 * environment's colour correction before the upload.
 */
#include "renderer/lights/sun_cached_data.h"

#include <cmath>
#include <vector>

#include "foundation/exception_msg.h"
#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/lights/environment.h"
#include "renderer/lights/light_records.h"
#include "renderer/lights/sun.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {
namespace {

using ZUtils::Vector3f;

Vector3f fromVector(const ZUtils::Vector& v) { return {v.x, v.y, v.z}; }

// The negated test also sends a NaN length to the fallback.
Vector3f normalizedOr(Vector3f v, Vector3f fallback) {
  const float length = std::sqrt(ZUtils::dot(v, v));
  if (!(length > 0.0f) || !std::isfinite(length)) return fallback;
  return v * (1.0f / length);
}

}  // namespace

// Row 0 has theta = π, straight down, and the last row stops one step short of straight up. Row
// 384, column 576 gives theta = π/2 and phi = π/2, so the direction is (0, 1, 0).
Vector3f skyTexelDirection(int row, int column) {
  constexpr double kPi = 3.14159265358979323846;
  const double theta = (1.0 - double(row) / kSkyTextureSize) * kPi;
  const double phi = 2.0 * kPi * (1.0 - double(column) / kSkyTextureSize);
  const double s = std::sin(theta);
  return {float(std::cos(phi) * s), float(std::sin(phi) * s), float(std::cos(theta))};
}

void bakeSkyTexels(ZUtils::ThreadManager* pool, int threads, float* out, const SunSkyModel& model,
                   const ColorCorrector* corrector) {
  const bool correct = corrector && !corrector->identity();
  // Four arguments select the template overload with the row loop. The lambda runs on several
  // workers at once, so it must keep its working values local.
  bakeSkyTexels(pool, threads, out, [&](const Vector3f& dir) {
    Vector3f v = model.radiance(dir, kSkyNoSunDisc | kSkyGroundBlend);
    if (correct) {
      const float in[3] = {v.x, v.y, v.z};
      float o[3];
      corrector->apply(in, o);
      v = {o[0], o[1], o[2]};
    }
    return v;
  });
}

SunCachedData::~SunCachedData() {
  skyTexture.reset();
  deleteSunSkyModel(model);
}

// A new env or photometricScale alone does not cause a recompute; whoever changes them must set
// the changed flag.
void SunCachedData::update(const LightEx& light, const EnvParams& env, float photometricScale, int colorSpace) {
  // Another colour space is another sky, as a changed light is.
  if (!changed && !(model && params.colorSpace != colorSpace)) return;
  changed = false;
  skyTexture.reset();
  const Light& l = light.entry.light;
  const LightParams& sky = l.sky;
  const ZUtils::Vector upGiven = sanitizeUpVector({sky.upVector[0], sky.upVector[1], sky.upVector[2]});
  transform = light.transform;
  if (sky.useSunAngles) {
    // The angles are measured against the up vector at its given length, not the normalised
    // params.up.
    const SunFrame f = sunDirectionFromAngles(sky.sunElevation, sky.sunAzimuth, upGiven);
    transform.m.v[0] = f.u;
    transform.m.v[1] = f.v;
    transform.m.v[2] = f.up;
  }
  params.reset();
  params.up = normalizedOr(fromVector(upGiven), {0, 0, 1});
  // Needs params.up from the line above as its fallback: a sun without a usable direction stands
  // overhead.
  params.sunDirection = normalizedOr(fromVector(transform.m.v[2]), params.up);
  params.turbidity = turbidityInRange(sky.turbidity);  // edits held as the import holds them
  params.sizeMultiplier = sky.sizeMultiplier;
  params.intensityMultiplier = l.intensity;
  params.ozone = sky.ozone;
  params.waterVapour = sky.waterVapour;
  params.horizIllum = sky.horizIllum;
  params.skyModel = sky.skyModel;
  params.filterColor = {l.color[0], l.color[1], l.color[2]};
  params.groundAlbedo = {sky.groundAlbedo[0], sky.groundAlbedo[1], sky.groundAlbedo[2]};
  // cos(90° - a) is sin(a), so a blend angle of 30 degrees gives 0.5.
  params.blendSine = std::cos((90.0f - sky.blendAngle) * 3.14159265f / 180.0f);
  params.horizonOffset = sky.horizonOffset;
  params.colorMode = sky.colorMode;
  params.photometricScale = photometricScale;
  params.colorSpace = colorSpace;
  // The model is allocated once and initialised again on later updates, so pointers to it stay
  // valid until the destructor.
  if (!model) model = new SunSkyModel;
  model->init(params);
  const Vector3f s = model->sunDirection();
  // The same axis choice as generalFirstAxis in sun.cpp; the larger of g and h keeps the root away
  // from zero.
  const float g = s.x * s.x + s.z * s.z, h = s.x * s.x + s.y * s.y;
  if (g > h)
    sunTangent = Vector3f{-s.z, 0, s.x} * (1.0f / std::sqrt(g));
  else if (h > 0)
    sunTangent = Vector3f{s.y, -s.x, 0} * (1.0f / std::sqrt(h));
  else
    sunTangent = {1, 0, 0};
  sunBitangent = ZUtils::cross(s, sunTangent);
  sunDirection = s;
  sunColor = model->sunRadiance;
  // The correction goes into the copy in sunColor; model->sunRadiance stays uncorrected.
  const ColorCorrector corrector(env);
  if (!corrector.identity()) {
    const float in[3] = {sunColor.x, sunColor.y, sunColor.z};
    float out[3];
    corrector.apply(in, out);
    sunColor = {out[0], out[1], out[2]};
  }
}

int SunCachedData::getSkyTexture(TextureManager& textures, ZUtils::ThreadManager& threads, LightEx& light,
                                 const EnvParams& env, float photometricScale, int colorSpace) {
  update(light, env, photometricScale, colorSpace);
  if (skyTexture.valid()) return skyTexture.slot();
  ZUtils::Stopwatch clock;
  const bool wasQuiet = quiet;
  // The flag covers one bake: it is cleared before the texture is created, so even a failed
  // creation uses it up.
  quiet = false;
  skyTexture = textures.createFromData(kSkyTextureSize, kSkyTextureSize, 3, false, nullptr, false);
  // The handle stays invalid, so the next call tries again although changed is already clear.
  if (!skyTexture.valid()) return -1;
  const ColorCorrector corrector(env);
  std::vector<float> texels(size_t(kSkyTextureSize) * kSkyTextureSize * 3);
  try {
    // The fallback starts over and writes each texel again, so rows left half done by the pool do
    // not matter.
    bakeSkyTexels(&threads, 0, texels.data(), *model, &corrector);
  } catch (const ZUtils::ExceptionMsg&) {
    // The pool could not run the rows: bake them here.
    bakeSkyTexels(nullptr, 1, texels.data(), *model, &corrector);
  }
  // The size is in bytes: 768 * 768 * 3 floats * 4 = 7,077,888, or 768 rows of the row pitch.
  textures.updateData(TextureHandle(skyTexture), texels.data(), texels.size() * 4, kSkyTextureRowPitch);
  ++bakeCount;
  if (!wasQuiet)
    logMessage("%s took %d milliseconds to execute.", "Baking sky texture",
               int(clock.elapsed(ZUtils::kMilliseconds)));
  return skyTexture.slot();
}

}  // namespace zedx
