#pragma once
// Lights for the built-in "lights" scene (a large diffuse plane at z 0): light records as
// the light import leaves them, with the unit meshes and instances of emitting shapes.
#include <string>
#include <vector>

#include "renderer/scene/scene.h"

namespace zedx::testing {

struct BuiltinLight {
  int32_t type = kLightOmni;
  ZUtils::Vector position{0, 0, 1};
  // The light's axes: a rectangle emits along z; a spot looks down -z.
  ZUtils::Vector axisX{1, 0, 0}, axisY{0, 1, 0}, axisZ{0, 0, 1};
  float color[3] = {1, 1, 1};
  float intensity = 1;
  float radius = 0.5f;               // sphere
  float uSize = 0.5f, vSize = 0.5f;  // rectangle half sizes
  bool disc = false;
  bool portal = false;  // rectangle: an opening to the environment
  int32_t texResolution = 32;  // of a disc's baked texture
  bool withShape = true;  // rectangles and spheres
  float coneAngle = 1.0f, penumbraAngle = 0.0f;  // spot, radians
  float shadowRadius = 0;                        // directional
  int32_t skyModel = 3;                          // sun
  std::string iesFile;                           // IES: the profile, read by the scene's cache
};

// The plane of the "lights" scene: half size and colour.
inline constexpr float kLightsPlaneHalfSize = 200.0f;
inline constexpr float kLightsPlaneAlbedo = 0.5f;

void addBuiltinLights(Scene& scene, SceneImportContext& context, const std::vector<BuiltinLight>& lights);

}  // namespace zedx::testing
