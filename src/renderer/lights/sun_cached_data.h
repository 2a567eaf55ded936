#pragma once

// What a sun light keeps for its sky: the parameters, the sky model, the baked sky texture
// and the sun's frame and colour. The changed flag makes the next use recompute and bake;
// the quiet flag (a move) keeps that bake out of the log.

#include <cstdint>

#include "foundation/thread_manager.h"
#include "renderer/lights/sky_model.h"
#include "renderer/textures/texture_handle.h"
#include "zeth/math_types.h"

namespace zedx {

struct LightEx;
struct EnvParams;
class TextureManager;
class ColorCorrector;

// The sky texture: 768 × 768 RGB floats; row r looks at zenith angle (1 − r / 768)π,
// column c at azimuth 2π(1 − c / 768).
inline constexpr int kSkyTextureSize = 768;
inline constexpr uint32_t kSkyTextureRowPitch = kSkyTextureSize * 3 * 4;  // 9,216 bytes
ZUtils::Vector3f skyTexelDirection(int row, int column);

// Fills out (768 × 768 × 3 floats) from radiance(direction) row by row on the pool
// (threads 0: its default), each row on one worker.
template <class Radiance>
void bakeSkyTexels(ZUtils::ThreadManager* pool, int threads, float* out, const Radiance& radiance);
// The sun sky's texels: the model with flags 3, then the correction unless it is neutral.
void bakeSkyTexels(ZUtils::ThreadManager* pool, int threads, float* out, const SunSkyModel& model,
                   const ColorCorrector* corrector);

struct SunCachedData {
  SunCachedData() = default;
  ~SunCachedData();
  SunCachedData(const SunCachedData&) = delete;
  SunCachedData& operator=(const SunCachedData&) = delete;

  // Recomputes everything when the changed flag is set, else does nothing.
  void update(const LightEx& light, const EnvParams& env, float photometricScale, int colorSpace);
  // Updates, bakes when there is no sky texture, and answers its slot (-1 on failure).
  int getSkyTexture(TextureManager& textures, ZUtils::ThreadManager& threads, LightEx& light,
                    const EnvParams& env, float photometricScale, int colorSpace);
  void releaseSkyTexture() { skyTexture.reset(); }

  SunSkyParams params;
  SunSkyModel* model = nullptr;
  ZUtils::Vector3f sunTangent, sunBitangent, sunDirection;
  TextureHandle skyTexture;
  ZUtils::Transform transform;
  ZUtils::Vector3f sunColor;
  bool changed = true;
  bool quiet = false;
  // Bakes so far, for the per-frame update's tests.
  int bakeCount = 0;
};

}  // namespace zedx

#include "renderer/lights/sun_cached_data_impl.h"
