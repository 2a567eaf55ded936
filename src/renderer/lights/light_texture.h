#pragma once

// Light textures of rectangle and disc lights: one square texture per light-texture key
// and shape, rendered on the GPU from the key's BRDF emission, each with an importance
// map. The sets live in the scene's map by key; a bake brings every set to the
// resolution its lights want and releases what no light wants any more.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "renderer/lights/gpu_lights.h"
#include "renderer/textures/texture_handle.h"

struct HLSLControlData;

namespace zedx {

class LightTable;
struct LightEx;

enum LightTextureShape : int { kLightTextureRectangle = 0, kLightTextureDisc = 1 };

struct LightTextureSet {
  struct Shape {
    TextureHandle texture;
    TextureHandle importanceMap;
    int32_t resolution = 0;  // 0: none
    int32_t wanted = 0;
  };
  int32_t key = 0;
  Shape shapes[2];  // rectangle, then disc

  void release();
};

using LightTextureMap = ZUtils::HashMap<int32_t, LightTextureSet>;

// The GPU records' view of the baked sets: a key's texture, map and resolution by shape.
class LightTextureLookup final : public BakedLightTextures {
 public:
  explicit LightTextureLookup(LightTextureMap& sets) : sets_(sets) {}
  bool find(uint32_t key, bool disc, BakedLightTexture& out) override;

 private:
  LightTextureMap& sets_;
};

// The key a light's texture is shared under: its material for a textured light, else
// the no-texture key.
int32_t lightTextureKey(const LightEx& light);
// Whether the bake makes a texture for the light, and of which shape.
bool wantsLightTexture(const LightEx& light, LightTextureShape* shape);

// What the bake needs of the scene and its devices.
class LightTextureBakeHost {
 public:
  virtual ~LightTextureBakeHost() = default;
  virtual bool lightTexturesEnabled() = 0;
  // An R × R four-channel float texture the GPU may write, on every device.
  virtual TextureHandle createLightTexture(int32_t resolution) = 0;
  // Renders the key's emission into the texture (control blocks, the output override, the
  // dispatch of the bake entry, the transition to generic read, the wait).
  virtual void renderLightTexture(const TextureHandle& texture, int32_t key, bool disc, int32_t resolution) = 0;
  // Descriptor heaps and shader tables after new textures; false stops the bake.
  virtual bool rebuildAfterBake() = 0;
  virtual TextureHandle buildImportanceMap(const TextureHandle& texture, int32_t resolution) = 0;
  virtual void refreshGPULights() = 0;
  virtual void markLightsChanged() = 0;
};

// The control block of one bake: `bakeLightTex` and the device's local-results size,
// every other field zero.
void fillLightTextureControl(HLSLControlData& control, int32_t key, bool disc, int32_t resolution,
                             int32_t localResultsSizePerWarp);

// Brings the sets to the lights' resolutions; answers whether any texture was rendered.
bool bakeLightTextures(LightTextureMap& sets, const LightTable& lights, LightTextureBakeHost& host,
                       bool updateGPULights);

}  // namespace zedx
