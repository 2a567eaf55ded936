#pragma once
// Built-in scenes whose expected images are known in closed form, for the tracer's
// material checks (each lit by the environment alone; the camera sees nothing else):
//   "furnace"          white diffuse sphere: the environment's value
//   "furnace-glass"    smooth glass sphere, IOR 1.5, white refraction: the same
//   "furnace-coat"     white diffuse under a smooth white coat, Fresnel at IOR 1.5: the same
//   "closed-box"       camera inside a box of diffuse 0.5 emitting 1: 1 + 0.5 + ... per bounce
//   "closed-box-direct" the same with `emissionAffectsGI` 0: the emission alone
//   "fog-slab"         a slab of refraction IOR 1 with fog (colour 0.5, thickness
//                      1 / fogMult, bias 2.5): the fog colour times the environment
//   "opacity"          an emitting white plane of opacity 0.3 before a black background: 0.3
//   "textured-plane"   a diffuse plane filling the view, its colour a bitmap of four
//                      quadrants (kTexturedPlaneQuadrants, top left first): their mean
//   "bench-materials"  the "bench" spheres, alternately textured GGX over diffuse and glass
//   "textured-plane-file" the textured plane's geometry and view with its material
//                      parsed from an embedded .zescene text (a bitmap file of data/)
//                      and converted by the material manager: a folded record and a
//                      graph of the same texture, for renders with graphs on and off.
//                      Needs the descriptor library in the scene's plug-in manager.
//   "dirt-corner"      a floor with a wall beyond the view's right edge (its face at
//                      x = kDirtCornerWallX), emitting a dirt texture (TexDirt into
//                      BRDFLight, from an embedded text): the ambient occlusion of the
//                      floor's points. Needs the descriptor library as above.
// The records are the manager's defaults with the fields of each material set.
#include <string>
#include <vector>

#include "renderer/gpu/view_params.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx {
class Scene;
}

namespace zedx::testing {

struct BuiltinObject;

inline constexpr float kTexturedPlaneQuadrants[4] = {0.9f, 0.6f, 0.3f, 0.1f};
inline constexpr float kDirtCornerWallX = 0.6f;

bool isMaterialScene(const std::string& name);
std::vector<BuiltinObject> materialSceneObjects(const std::string& name);
void materialSceneCamera(ViewParams& view, const std::string& name);
// The embedded scene text of a material scene whose material is converted by the
// manager from its instance "material"; null for the others.
const char* materialSceneText(const std::string& name);

// Sets the record of the scene's index-th object (BRDF slot brdf, textures in its side
// record); answers the side flags the material needs (1: not opaque).
int32_t materialSceneBRDF(Scene& owner, int32_t brdf, const std::string& scene, const BuiltinObject& object,
                          int index);

}  // namespace zedx::testing
