/*
 * Works out which lights need a baked texture and brings the cached sets to the sizes they ask
 * for. `bakeLightTextures` gathers the wanted resolution per key and shape, then releases, creates
 * and renders where it differs from the present one. Importance maps follow once the host has
 * rebuilt for the new textures, and last the lights are refreshed or marked. A set nobody wants
 * stays in the map with resolution 0, and the lookup then reports -1 for its slots.
 */
#include "renderer/lights/light_texture.h"

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/lights/light_records.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx {

void LightTextureSet::release() {
  for (Shape& s : shapes) {
    s.texture.reset();
    s.importanceMap.reset();
  }
}

// False leaves `out` untouched. True means only that the key has a set: the slots may still be -1
// for a shape without a texture or map.
bool LightTextureLookup::find(uint32_t key, bool disc, BakedLightTexture& out) {
  if (!sets_.contains(int32_t(key))) return false;
  const LightTextureSet::Shape& s = sets_.find(int32_t(key)).value().shapes[disc ? kLightTextureDisc : kLightTextureRectangle];
  out.texID = s.texture.valid() ? s.texture.slot() : -1;
  out.impMapTexID = s.importanceMap.valid() ? s.importanceMap.slot() : -1;
  out.resolution = s.resolution;
  return true;
}

// Both conditions count: a light with material 7 but `useTexture` off falls under the no-texture
// key. That key, 0x7FFFFFFF, is the largest `int32_t`, so the cast keeps its value.
int32_t lightTextureKey(const LightEx& light) {
  const bool textured = light.entry.light.useTexture && light.materialId != kNoLightMaterial;
  return textured ? int32_t(light.materialId) : int32_t(kNoLightMaterial);
}

// `shape` is written only when the answer is true.
bool wantsLightTexture(const LightEx& light, LightTextureShape* shape) {
  const LightEntry& e = light.entry;
  if (e.deleted || !e.enabled || e.light.type != kLightRectangle) return false;
  if (!e.light.isDisc && lightTextureKey(light) == int32_t(kNoLightMaterial)) return false;
  *shape = e.light.isDisc ? kLightTextureDisc : kLightTextureRectangle;
  return true;
}

void fillLightTextureControl(HLSLControlData& control, int32_t key, bool disc, int32_t resolution,
                             int32_t localResultsSizePerWarp) {
  control = HLSLControlData{};
  control.localResultsSizePerWarp = localResultsSizePerWarp;
  control.bakeLightTex.brdfID = key;
  control.bakeLightTex.isDisc = disc ? 1 : 0;
  control.bakeLightTex.outResX = resolution;
  control.bakeLightTex.outResY = resolution;
}

bool bakeLightTextures(LightTextureMap& sets, const LightTable& lights, LightTextureBakeHost& host,
                       bool updateGPULights) {
  // Wants are rebuilt from zero on each call, so a shape whose lights are gone ends at 0 and is
  // released below.
  for (auto it = sets.begin(); it != sets.end(); ++it)
    for (LightTextureSet::Shape& s : it.value().shapes) s.wanted = 0;
  if (host.lightTexturesEnabled() && lights.count() > 0) {
    for (int32_t i = 0; i < lights.count(); ++i) {
      const LightEx* light = lights[i];
      LightTextureShape shape;
      if (!light || !wantsLightTexture(*light, &shape)) continue;
      const int32_t key = lightTextureKey(*light);
      LightTextureSet& set = sets.findOrInsert(key);
      set.key = key;
      LightTextureSet::Shape& s = set.shapes[shape];
      // Lights sharing key and shape share one texture, sized for the most demanding: 256 and 1024
      // give 1024.
      s.wanted = std::max(s.wanted, light->entry.light.texResolution);
    }
  }
  bool differ = false;
  for (auto it = sets.begin(); it != sets.end(); ++it)
    for (const LightTextureSet::Shape& s : it.value().shapes) differ |= s.resolution != s.wanted;
  if (!differ || sets.empty()) return false;

  static const char kLabel[] = "Baking light textures and creating importance maps for them";
  ZUtils::Stopwatch clock;
  bool baked = false;
  for (auto it = sets.begin(); it != sets.end(); ++it) {
    LightTextureSet& set = it.value();
    for (int shape = 0; shape < 2; ++shape) {
      LightTextureSet::Shape& s = set.shapes[shape];
      if (s.resolution == s.wanted) continue;
      s.texture.reset();
      s.importanceMap.reset();
      // Cleared before creation is tried. If that fails, 0 still differs from `wanted`, and the
      // next call tries again.
      s.resolution = 0;
      if (s.wanted <= 0) continue;
      s.texture = host.createLightTexture(s.wanted);
      if (!s.texture.valid()) continue;
      s.resolution = s.wanted;
      host.renderLightTexture(s.texture, set.key, shape == kLightTextureDisc, s.resolution);
      baked = true;
    }
  }
  if (baked) {
    // The answer is still true, since textures were rendered, but the maps, the light update and
    // the log line are skipped.
    if (!host.rebuildAfterBake()) return baked;
    for (auto it = sets.begin(); it != sets.end(); ++it)
      for (LightTextureSet::Shape& s : it.value().shapes)
        if (s.texture.valid() && !s.importanceMap.valid() && s.resolution > 0)
          s.importanceMap = host.buildImportanceMap(s.texture, s.resolution);
  }
  // Also reached when textures were only released, because the lights' records may still name the
  // old slots.
  if (updateGPULights)
    host.refreshGPULights();
  else
    host.markLightsChanged();
  logMessage("%s took %d milliseconds to execute.", kLabel, int(clock.elapsed(ZUtils::kMilliseconds)));
  return baked;
}

}  // namespace zedx
