#pragma once
// The scene's light records as the scene and its edits use them: a light's parameters,
// its tree object and state flags, the IES profile and texture it holds, its world
// transform, the instance of its shape mesh and the update flags the frame reads.

#include <cstdint>

#include "foundation/ref_string.h"
#include "renderer/lights/ies_profile_cache.h"
#include "renderer/textures/texture_handle.h"
#include "zeth/math_types.h"

namespace zedx {

// The parameters compared to decide whether a sun's dependent record must update.
struct LightParams {
  float size = 1.0f;
  float turbidity = 3.0f;
  float ozone = 0.35f;
  float intensity = 1.0f;
  static bool equals(const LightParams& a, const LightParams& b) {
    return a.size == b.size && a.turbidity == b.turbidity && a.ozone == b.ozone && a.intensity == b.intensity;
  }
};

// Light kinds: 0 point, 1 spot, 2 direct, 3 to 5 the host's point, spot and direct, 6 IES,
// 7 rectangle, 8 sphere, 9 dome, 10 sun.
struct Light {
  int32_t type = 0;
  ZUtils::Color color{1, 1, 1};
  float intensity = 1.0f;
  ZUtils::RefString ies_file;
  ZUtils::RefString texFile;
  bool use_rect_tex = false;
  bool is_disc = false;
  int32_t tex_resolution = 512;
  LightParams params;
};

// Copies a light field by field, its names as shared references.
void assignLight(Light& target, const Light& source);

// A record that depends on a light (a sun's sky) and updates with it.
struct LinkedLightObject {
  uint8_t updateFlag = 0;
  uint8_t secondUpdateFlag = 0;
};

// What the edits hand over: the light, its object id and three state flags (the third
// marks a deleted light).
struct LightEntry {
  Light light;
  int32_t objectId = -1;
  uint8_t state[3] = {0, 0, 0};
};

struct LightRecord {
  Light light;
  int32_t objectId = -1;
  uint8_t state[3] = {0, 0, 0};
  IESProfileHandle ies;
  TextureHandle texture;
  ZUtils::Transform transform;
  int32_t instanceId = -1;
  uint8_t updateFlag = 0;
  LinkedLightObject* linked = nullptr;

  bool deleted() const { return state[2] != 0; }
};

}  // namespace zedx
