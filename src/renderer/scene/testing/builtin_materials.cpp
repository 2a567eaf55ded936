#include "renderer/scene/testing/builtin_materials.h"

#include "renderer/scene/testing/builtin_importer.h"

namespace zedx::testing {
namespace {

constexpr float kFogMult = 2.0f;  // the slab is 1 / kFogMult thick

void set(HLSLTextureData& t, float r, float g, float b) { t.color = {r, g, b}; }
void set(HLSLTextureData& t, float v) { t.color = {v, 0, 0}; }

}  // namespace

bool isMaterialScene(const std::string& name) { return !materialSceneObjects(name).empty(); }

std::vector<BuiltinObject> materialSceneObjects(const std::string& name) {
  using B = BuiltinObject;
  if (name == "furnace" || name == "furnace-glass" || name == "furnace-coat")
    return {{"sphere", B::kSphere, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}}};
  if (name == "closed-box" || name == "closed-box-direct")
    return {{"box", B::kBox, {0, 0, 0}, {2, 2, 2}, {0.5f, 0.5f, 0.5f}}};
  if (name == "fog-slab") return {{"slab", B::kBox, {0, 0, 0}, {2, 2, 0.5f / kFogMult}, {0, 0, 0}}};
  if (name == "opacity") return {{"floor", B::kPlane, {0, 0, 0}, {4, 4, 0}, {0, 0, 0}}};
  return {};
}

void materialSceneCamera(ViewParams& view, const std::string& name) {
  // Looking straight down at the object from z 3 (inside the box: from its centre), with
  // a field of view the object fills.
  view.axisX = {1, 0, 0};
  view.axisY = {0, 1, 0};
  view.axisZ = {0, 0, 1};
  view.position = {0, 0, name.rfind("closed-box", 0) == 0 ? 0.0f : 3.0f};
  // The slab's rays run nearly straight down, so each crosses it over its thickness.
  view.fov = name.rfind("closed-box", 0) == 0 ? 90.0f : name == "fog-slab" ? 2.0f : 20.0f;
  view.changed = 1;
}

int32_t materialSceneBRDF(HLSLBRDFData& r, const std::string& scene, const BuiltinObject& object) {
  set(r.opacity, 1);
  set(r.diffuseColor, object.color.r, object.color.g, object.color.b);
  int32_t flags = 0;
  if (scene == "furnace-glass") {
    set(r.diffuseColor, 0, 0, 0);
    HLSLBRDFReflData& l = r.refl1;
    l.enabled = 1;
    l.brdfType = 4;
    l.fresnelType = 1;
    l.lockIOR = 1;
    set(l.color, 1, 1, 1);
    set(l.glossiness, 1);
    r.hasRefr = 1;
    set(r.refractionColor, 1, 1, 1);
    set(r.refractIOR, 1.5f);
    set(r.refractionGlossiness, 1);
  } else if (scene == "furnace-coat") {
    HLSLBRDFReflData& l = r.refl1;
    l.enabled = 1;
    l.brdfType = 4;
    l.fresnelType = 1;
    set(l.color, 1, 1, 1);
    set(l.glossiness, 1);
    set(l.fresnelIOR, 1.5f);
  } else if (scene == "closed-box" || scene == "closed-box-direct") {
    set(r.emissiveColor, 1, 1, 1);
    r.emissionAffectsGI = scene == "closed-box" ? 1 : 0;
  } else if (scene == "fog-slab") {
    r.hasRefr = 1;
    set(r.refractionColor, 1, 1, 1);
    set(r.refractIOR, 1);
    set(r.refractionGlossiness, 1);
    r.hasFog = 1;
    r.fogColor = {0.5f, 0.5f, 0.5f};
    r.fogMult = kFogMult;
    r.fogBias = 2.5f;
  } else if (scene == "opacity") {
    set(r.emissiveColor, 1, 1, 1);
    set(r.opacity, 0.3f);
    flags = 1;
  }
  return flags;
}

}  // namespace zedx::testing
