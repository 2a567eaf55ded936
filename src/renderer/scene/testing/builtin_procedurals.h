#pragma once
// The built-in "procedurals" scene: one unit plane per procedural texture type, in a grid
// at z 0, each with a diffuse material whose colour is that texture, parsed from an
// embedded .zescene text and converted by the material manager (so it renders through
// its shading graph; needs the descriptor library in the scene's plug-in manager). Lit by
// the environment alone; nothing shadows a plane.
//   "procedurals"          looks down on the whole grid
//   "procedurals-<Type>"   the same planes, looking down on <Type>'s plane, which
//                          exactly fills a square view (e.g. "procedurals-TexChecker")
#include <string>
#include <vector>

#include "renderer/gpu/view_params.h"

namespace zedx::testing {

struct BuiltinObject;

// The texture types in plane order.
const std::vector<std::string>& proceduralTypes();
bool isProceduralsScene(const std::string& name);
std::vector<BuiltinObject> proceduralsObjects();
void proceduralsCamera(ViewParams& view, const std::string& name);
// The embedded scene text of plane `index`'s material, the instance named
// proceduralMaterialName(index); empty for another scene or index.
std::string proceduralMaterialText(const std::string& scene, int index);
std::string proceduralMaterialName(int index);

}  // namespace zedx::testing
