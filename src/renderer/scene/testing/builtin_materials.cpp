#include "renderer/scene/testing/builtin_materials.h"

#include "renderer/materials/material_manager.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "renderer/textures/texture_manager.h"

namespace zedx::testing {
namespace {

constexpr float kFogMult = 2.0f;  // the slab is 1 / kFogMult thick

void set(HLSLTextureData& t, float r, float g, float b) { t.color = {r, g, b}; }
void set(HLSLTextureData& t, float v) { t.color = {v, 0, 0}; }

// The textured plane's bitmap: quadrants of distinct values, so a render shows which
// way up and round it lies. Rows bottom first, as the texture manager stores them.
constexpr uint32_t kQuadrantSize = 4;
void quadrantTexels(std::vector<float>& texels, uint32_t rowFloats) {
  const uint32_t n = 2 * kQuadrantSize;
  texels.assign(size_t(rowFloats) * n, 0.0f);
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const bool top = y >= kQuadrantSize, right = x >= kQuadrantSize;
      const float v = top ? (right ? kTexturedPlaneQuadrants[1] : kTexturedPlaneQuadrants[0])
                          : (right ? kTexturedPlaneQuadrants[3] : kTexturedPlaneQuadrants[2]);
      for (int k = 0; k < 3; ++k) texels[size_t(y) * rowFloats + x * 4 + k] = v;
      texels[size_t(y) * rowFloats + x * 4 + 3] = 1.0f;
    }
}

// A float texture of the quadrants in a new slot, held by the BRDF's side record; -1
// when the manager refuses it.
int32_t quadrantTexture(Scene& scene, int32_t brdf) {
  TextureManager* textures = scene.textureManager;
  MaterialSideRecord* side = scene.materials ? scene.materials->brdfSide(brdf) : nullptr;
  if (!textures || !side) return -1;
  const uint32_t n = 2 * kQuadrantSize;
  TextureHandle handle = textures->createFromData(n, n, 4, false, nullptr, false);
  if (handle.slot() < 0) return -1;
  const uint32_t pitch = 256;  // 8 texels of 16 bytes, padded
  std::vector<float> texels;
  quadrantTexels(texels, pitch / 4);
  textures->updateData(handle, texels.data(), texels.size() * 4, pitch);
  const int32_t slot = handle.slot();
  side->textures.append(std::move(handle));
  return slot;
}

}  // namespace

bool isMaterialScene(const std::string& name) {
  for (const char* n : {"furnace", "furnace-glass", "furnace-coat", "closed-box", "closed-box-direct", "fog-slab",
                        "opacity", "textured-plane", "textured-plane-file", "bench-materials", "dirt-corner"})
    if (name == n) return true;
  return false;
}

std::vector<BuiltinObject> materialSceneObjects(const std::string& name) {
  using B = BuiltinObject;
  if (name == "furnace" || name == "furnace-glass" || name == "furnace-coat")
    return {{"sphere", B::kSphere, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}}};
  if (name == "closed-box" || name == "closed-box-direct")
    return {{"box", B::kBox, {0, 0, 0}, {2, 2, 2}, {0.5f, 0.5f, 0.5f}}};
  if (name == "fog-slab") return {{"slab", B::kBox, {0, 0, 0}, {2, 2, 0.5f / kFogMult}, {0, 0, 0}}};
  if (name == "opacity") return {{"floor", B::kPlane, {0, 0, 0}, {4, 4, 0}, {0, 0, 0}}};
  if (name == "textured-plane" || name == "textured-plane-file") return {{"floor", B::kPlane, {0, 0, 0}, {1, 1, 0}, {0, 0, 0}}};
  if (name == "dirt-corner")
    return {{"floor", B::kPlane, {0, 0, 0}, {4, 4, 0}, {0, 0, 0}},
            {"wall", B::kBox, {kDirtCornerWallX + 0.5f, 0, 1}, {0.5f, 4, 1}, {0, 0, 0}}};
  return {};
}

void materialSceneCamera(ViewParams& view, const std::string& name) {
  // Looking straight down at the object from z 3 (inside the box: from its centre), with
  // a field of view the object fills.
  view.axisX = {1, 0, 0};
  view.axisY = {0, 1, 0};
  view.axisZ = {0, 0, 1};
  // The textured plane (2 x 2) exactly fills a 20 degree view from z 1 / tan(10 degrees).
  view.position = {0, 0, name.rfind("closed-box", 0) == 0 ? 0.0f : name.rfind("textured-plane", 0) == 0 ? 5.67128f : 3.0f};
  // The slab's rays run nearly straight down, so each crosses it over its thickness.
  view.fov = name.rfind("closed-box", 0) == 0 ? 90.0f : name == "fog-slab" ? 2.0f : 20.0f;
  view.changed = 1;
}

const char* materialSceneText(const std::string& name) {
  if (name == "dirt-corner")
    return "TexDirt dirt { }\n"
           "BRDFLight material { color = dirt; colorMultiplier = 1; }\n";
  if (name != "textured-plane-file") return nullptr;
  return "BitmapBuffer buf { file = \"" PROSKET_BUILTIN_DATA_DIR "/images/seeds/png_jpeg_bmp_tga/colour.jpg\"; "
         "color_space = 0; }\n"
         "UVWGenChannel ch { uvw_channel = 1; }\n"
         "TexBitmap bmp { bitmap = buf; uvwgen = ch; }\n"
         "BRDFDiffuse material { color_tex = bmp; color_tex_mult = 1; }\n";
}

int32_t materialSceneBRDF(Scene& owner, int32_t brdf, const std::string& scene, const BuiltinObject& object,
                          int index) {
  HLSLBRDFData& r = owner.materials->brdf(brdf);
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
  } else if (scene == "textured-plane" || scene == "bench-materials") {
    // Textured GGX on the bench: a rough coat over the bitmap.
    set(r.diffuseColor, 1, 1, 1);
    r.diffuseColor.textureID = quadrantTexture(owner, brdf);
    r.diffuseColor.texMult = 1;
    if (scene == "bench-materials") {
      r.diffuseColor.repeatUV = {8, 4};
      HLSLBRDFReflData& l = r.refl1;
      l.enabled = 1;
      l.brdfType = 4;
      l.fresnelType = 1;
      set(l.color, 1, 1, 1);
      set(l.glossiness, 0.7f);
      set(l.fresnelIOR, 1.5f);
    }
  } else if (scene == "opacity") {
    set(r.emissiveColor, 1, 1, 1);
    set(r.opacity, 0.3f);
    flags = 1;
  }
  return flags;
}

}  // namespace zedx::testing
