/*
 * Converts scene light plug-ins into light records, both on first import and when a light is read
 * again. loadLight finds or allocates the record, reads the parameters that light types share,
 * resets the type-specific fields and lets the branch for the type code fill them. Afterwards it
 * moves excess colour into the intensity and brings the record's shape instance in line with the
 * new type. The texture and profile readers change colour and intensity in place, so they must run
 * after the shared parameters are read. Shapes, materials, groups and scene objects are created
 * through hooks_, while the profile and texture managers may be absent.
 */
#include "renderer/lights/light_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/asset_search_paths.h"
#include "foundation/log.h"
#include "renderer/lights/photometric_file_manager.h"
#include "renderer/lights/sun.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {

using ZUtils::ZethPlugin;

// Guards parameters that only some plug-in types have. A plug-in without a parameter description
// counts as declaring nothing.
bool declaresParam(ZethPlugin* plugin, const char* name) {
  const ZUtils::ZethParameterListDesc* desc = getParamListDesc(plugin);
  return desc && desc->findParamDef(name);
}

namespace {

// A null type name matches nothing, so callers can pass the result of getPluginTypeName straight
// in.
bool isType(const char* type, const char* name) {
  return type && std::strcmp(type, name) == 0;
}

bool flag(ZethPlugin* plugin, const char* name) {
  return getIntParam(plugin, name) != 0;
}

void setColor(float out[3], const Color& c) {
  out[0] = c.r, out[1] = c.g, out[2] = c.b;
}

// Several plug-in names share one code, for example LightMesh and LightOmni, so loadLight checks
// the name again before it reads parameters specific to one plug-in. An unknown name returns the
// current code, and that second check then keeps the branch from reading parameters the plug-in
// may not have.
int32_t typeCode(const char* type, int32_t current) {
  static const struct {
    const char* name;
    int32_t code;
  } kTypes[] = {{"LightOmni", kLightOmni},         {"LightMesh", kLightOmni},
                {"LightSpot", kLightSpot},         {"LightDirect", kLightDirect},
                {"MayaLightDirect", kLightDirect}, {"LightDirectModo", kLightDirect},
                {"LightOmniMax", kLightOmniMax},   {"LightSpotMax", kLightSpotMax},
                {"LightDirectMax", kLightDirectMax}, {"LightIES", kLightIES},
                {"LightIESMax", kLightIES},        {"LightRectangle", kLightRectangle},
                {"LightSphere", kLightSphere},     {"SunLight", kLightSun}};
  for (const auto& t : kTypes)
    if (isType(type, t.name)) return t.code;
  return current;
}

// Resets the fields that only a type branch writes, keeping the ones the Part names.
void resetTypeFields(Light& l) {
  // A light read again may have changed type, and a former spot must not keep its cone or barn
  // doors. When a type branch gains a new field, add it here too, unless its old value is meant to
  // survive a reload.
  Light d;
  initLightDefaults(d);
  l.areaShadows = d.areaShadows;
  l.shapeShadows = d.shapeShadows;
  l.areaSpeculars = d.areaSpeculars;
  l.shadowRadius = d.shadowRadius;
  l.texturePath = d.texturePath;
  l.textureSRGB = d.textureSRGB;
  l.sky = d.sky;
  l.decayType = d.decayType;
  l.decayStart = d.decayStart;
  l.shadowShape = d.shadowShape;
  l.shadowRadius1 = d.shadowRadius1;
  l.shadowRadius2 = d.shadowRadius2;
  l.overshoot = d.overshoot;
  l.hotspot = d.hotspot;
  l.fallsize = d.fallsize;
  l.shapeType = d.shapeType;
  l.rectAspect = d.rectAspect;
  l.falloffType = d.falloffType;
  l.decay = d.decay;
  l.coneAngle = d.coneAngle;
  l.penumbraAngle = d.penumbraAngle;
  l.dropOff = d.dropOff;
  l.barnDoor = d.barnDoor;
  l.barnDoorLeft = d.barnDoorLeft, l.barnDoorRight = d.barnDoorRight;
  l.barnDoorTop = d.barnDoorTop, l.barnDoorBottom = d.barnDoorBottom;
  l.useDecayRegions = d.useDecayRegions;
  l.startDistance1 = d.startDistance1, l.endDistance1 = d.endDistance1;
  l.startDistance2 = d.startDistance2, l.endDistance2 = d.endDistance2;
  l.startDistance3 = d.startDistance3, l.endDistance3 = d.endDistance3;
  l.iesFile = d.iesFile;
  l.iesPowerMode = d.iesPowerMode;
  l.iesOwnShape = d.iesOwnShape;
  l.iesShape = d.iesShape;
  l.iesWidth = d.iesWidth, l.iesLength = d.iesLength, l.iesHeight = d.iesHeight, l.iesDiameter = d.iesDiameter;
  l.invisible = d.invisible;
  l.affectReflections = d.affectReflections;
  l.noDecay = d.noDecay;
  l.doubleSided = d.doubleSided;
  l.uSize = d.uSize;
  l.vSize = d.vSize;
  l.directional = d.directional;
  l.ignoreLightNormals = d.ignoreLightNormals;
  l.hasTextureMaterial = d.hasTextureMaterial;
  l.radius = d.radius;
}

void readSpotParams(Light& l, ZethPlugin* p) {
  // Area shadows are switched on here without reading a flag; the radius read next gives their
  // size.
  l.areaShadows = true;
  l.shadowRadius = getFloatParam(p, "shadowRadius");
  l.areaSpeculars = flag(p, "areaSpeculars");
  l.falloffType = getIntParam(p, "falloffType");
  l.decay = getFloatParam(p, "decay");
  l.coneAngle = getFloatParam(p, "coneAngle");
  l.penumbraAngle = getFloatParam(p, "penumbraAngle");
  l.dropOff = getFloatParam(p, "dropOff");
  l.barnDoor = flag(p, "barnDoor");
  l.barnDoorLeft = getFloatParam(p, "barnDoorLeft");
  l.barnDoorRight = getFloatParam(p, "barnDoorRight");
  l.barnDoorTop = getFloatParam(p, "barnDoorTop");
  l.barnDoorBottom = getFloatParam(p, "barnDoorBottom");
  l.useDecayRegions = flag(p, "useDecayRegions");
  l.startDistance1 = getFloatParam(p, "startDistance1");
  l.endDistance1 = getFloatParam(p, "endDistance1");
  l.startDistance2 = getFloatParam(p, "startDistance2");
  l.endDistance2 = getFloatParam(p, "endDistance2");
  l.startDistance3 = getFloatParam(p, "startDistance3");
  l.endDistance3 = getFloatParam(p, "endDistance3");
}

ZUtils::Vector transformPoint(const ZUtils::Transform& t, const ZUtils::Vector& p) {
  return t.m * p + t.offs;
}

// The bounds are six floats, the minimum x, y, z followed by the maximum. They only ever widen, so
// the caller must initialise them; null means no bounds are wanted. For example, {0,0,0, 1,1,1}
// with the point (2, 0.5, -1) becomes {0,0,-1, 2,1,1}.
void growBounds(float* bounds, const ZUtils::Vector& p) {
  if (!bounds) return;
  const float v[3] = {p.x, p.y, p.z};
  for (int i = 0; i < 3; ++i) {
    bounds[i] = std::min(bounds[i], v[i]);
    bounds[3 + i] = std::max(bounds[3 + i], v[i]);
  }
}

}  // namespace

// Shared by mesh, rectangle and sphere lights, which is why the parameters that not all of them
// declare are checked first. A lightPortal of 2 marks a portal; loadLight has already turned away
// rectangles with the value 1.
void readShapeLightFlags(Light& l, ZethPlugin* p) {
  l.invisible = flag(p, "invisible");
  l.affectReflections = flag(p, "affectReflections");
  l.noDecay = declaresParam(p, "noDecay") && flag(p, "noDecay");
  l.doubleSided = declaresParam(p, "doubleSided") && flag(p, "doubleSided");
  l.portal = declaresParam(p, "lightPortal") && getIntParam(p, "lightPortal") == 2;
}

void readMaxSpotParams(Light& l, ZethPlugin* p) {
  l.overshoot = flag(p, "overshoot");
  l.hotspot = getFloatParam(p, "hotspot");
  l.fallsize = getFloatParam(p, "fallsize");
  l.shapeType = getIntParam(p, "shape_type");
  l.rectAspect = getFloatParam(p, "rect_aspect");
}

// Fills the sky settings except the sun's elevation and azimuth. loadLight derives those
// afterwards from the transform and the up vector stored here.
void readSkyParameters(Light& l, ZethPlugin* p) {
  LightParams& s = l.sky;
  s.turbidity = turbidityInRange(getFloatParam(p, "turbidity"));
  s.ozone = getFloatParam(p, "ozone");
  s.sizeMultiplier = getFloatParam(p, "size_multiplier");
  s.skyModel = getIntParam(p, "sky_model");
  s.horizIllum = getFloatParam(p, "horiz_illum");
  s.colorMode = getIntParam(p, "color_mode");
  const Color albedo = getColorParam(p, "ground_albedo");
  // Keeps each albedo channel within 0 to 1, whatever the scene holds: 1.3 becomes 1 and -0.2
  // becomes 0.
  s.groundAlbedo[0] = std::clamp(albedo.r, 0.0f, 1.0f);
  s.groundAlbedo[1] = std::clamp(albedo.g, 0.0f, 1.0f);
  s.groundAlbedo[2] = std::clamp(albedo.b, 0.0f, 1.0f);
  s.blendAngle = getFloatParam(p, "blend_angle");
  s.horizonOffset = getFloatParam(p, "horizon_offset");
  s.waterVapour = getFloatParam(p, "water_vapour");
  // A plug-in with neither a value nor a default gives (0, 0, 0), which has no frame.
  const ZUtils::Vector up = sanitizeUpVector(getVectorParam(p, "up_vector"));
  s.upVector[0] = up.x, s.upVector[1] = up.y, s.upVector[2] = up.z;
  l.invisible = flag(p, "invisible");
}

// Follows the projector_map chain from the light inwards until it reaches a bitmap, passing
// through gamma and output nodes. Output colours multiply the light colour as they are met, while
// gamma multipliers collect in a and reach the intensity only once a file path is known. Anything
// else in the chain is logged and ends the walk, and an unconnected input ends it silently.
void LightImporter::loadLightTextures(LightEx& record, ZethPlugin* plugin) {
  Light& l = record.entry.light;
  ZethPlugin* t = getPluginParam(plugin, "projector_map");
  if (!t) return;
  l.textureSRGB = 0;
  float a = 1.0f;
  std::vector<ZethPlugin*> passed;
  while (t) {
    // A chain that comes back to a texture it passed ends there.
    if (std::find(passed.begin(), passed.end(), t) != passed.end()) return;
    passed.push_back(t);
    const char* type = getPluginTypeName(t);
    if (isType(type, "TexBitmap")) {
      ZethPlugin* buffer = getPluginParam(t, "bitmap");
      if (!buffer) {
        logMessage("Missing bitmap buffer for light texture !");
        return;
      }
      const char* bufferType = getPluginTypeName(buffer);
      if (!isType(bufferType, "BitmapBuffer")) {
        logMessage("Unsupported bitmap buffer plug-in type (%s) for light texture ! ", bufferType ? bufferType : "");
        return;
      }
      l.texturePath = getStringParam(buffer, "file");
      // The lookup result replaces the scene's path, so an empty result is caught by the test
      // below and the texture is dropped. readIESLight differs here: it falls back to the scene
      // name.
      if (resolver_) l.texturePath = ZUtils::AssetSearchPaths::resolvePath(*resolver_, l.texturePath.text());
      if (l.texturePath.text()[0] == '\0') {
        logMessage("Missing file path in light texture bitmap buffer plug-in !");
        return;
      }
      // A gamma node nearer the light may already have marked the texture as sRGB, and then the
      // buffer's own settings are not consulted.
      if (l.textureSRGB == 0) {
        const int space = getIntParam(buffer, "color_space");
        const float gamma = getFloatParam(buffer, "gamma");
        // Colour space 2 counts as sRGB outright. Space 1 does so only when its gamma is within
        // 0.0001 of 0.4545454, which is about 1/2.2.
        if (space == 2 || (space == 1 && std::fabs(gamma - 0.4545454f) < 1e-4f)) l.textureSRGB = 1;
      }
      l.intensity *= a;
      const Color mult = getColorParam(t, "color_mult");
      l.color[0] *= mult.r, l.color[1] *= mult.g, l.color[2] *= mult.b;
      l.useTexture = true;
      // The path and flags are recorded even without a texture manager; only the handle is then
      // left empty.
      if (textures_) record.lightTexture = textures_->requestFile(l.texturePath.text(), resolver_);
      return;
    }
    if (isType(type, "TexMaxGamma")) {
      float c = getFloatParam(t, "multiplier");
      // Only the first node that marks the texture as sRGB has its multiplier converted to linear.
      // Gamma nodes further in find the flag set and contribute their multiplier unchanged.
      if (l.textureSRGB == 0) {
        const int space = getIntParam(t, "color_space");
        const float gamma = getFloatParam(t, "gamma");
        if (space == 2 || (space == 1 && std::fabs(gamma - 0.4545454f) < 1e-4f)) {
          l.textureSRGB = 1;
          // The conversion works on three channels, so the single multiplier is copied into all of
          // them and read back from the first.
          float cc[3] = {c, c, c};
          srgbToLinear(cc);
          c = cc[0];
        }
      }
      a *= c;
      t = getPluginParam(t, "input");
      continue;
    }
    if (isType(type, "TexOutput")) {
      const Color mult = getColorParam(t, "color_mult");
      l.color[0] *= mult.r, l.color[1] *= mult.g, l.color[2] *= mult.b;
      t = getPluginParam(t, "texmap");
      continue;
    }
    logMessage("Unsupported texture with type '%s' used as a light texture! Only bitmaps (TexBitmap) are supported !",
               type ? type : "");
    return;
  }
}

void LightImporter::readMaxLightParams(LightEx& record, ZethPlugin* p) {
  // Multiplies the light's colour and intensity in place, so loadLight must have read both before
  // this call.
  loadLightTextures(record, p);
  Light& l = record.entry.light;
  l.decayType = getIntParam(p, "decay_type");
  l.decayStart = getFloatParam(p, "decay_start");
  l.nearAttenuation = flag(p, "near_attenuation");
  l.nearAttenuationStart = getFloatParam(p, "near_attenuation_start");
  l.nearAttenuationEnd = getFloatParam(p, "near_attenuation_end");
  l.farAttenuation = flag(p, "far_attenuation");
  l.farAttenuationStart = getFloatParam(p, "far_attenuation_start");
  l.farAttenuationEnd = getFloatParam(p, "far_attenuation_end");
  l.shadowShape = getIntParam(p, "shadowShape");
  l.shadowRadius1 = getFloatParam(p, "shadowRadius1");
  l.shadowRadius2 = getFloatParam(p, "shadowRadius2");
  l.areaShadows = true;
  l.shadowRadius = getFloatParam(p, "shadowRadius");
  l.areaSpeculars = flag(p, "areaSpeculars");
}

// Expects the intensity to be 1 on entry, since it is either replaced by the power or the new
// maximum, or left as a neutral factor. The profile has to be loaded before its maximum candela
// can be queried further down.
void LightImporter::readIESLight(LightEx& record, ZethPlugin* p) {
  Light& l = record.entry.light;
  const ZUtils::RefString named = getStringParam(p, "ies_file");
  ZUtils::RefString resolved = named;
  if (resolver_ && named.text()[0]) resolved = ZUtils::AssetSearchPaths::resolvePath(*resolver_, named.text());
  // A file that is not found keeps its scene name, so that its error names it.
  l.iesFile = resolved.text()[0] ? resolved : named;
  // The path is already resolved, so no search folders are passed on.
  if (profiles_) record.iesProfile = profiles_->loadIESFile(l.iesFile.text(), nullptr);
  // Any non-zero value turns on area shadows, and 2 adds shadows that follow the shape.
  const int s = getIntParam(p, "soft_shadows");
  l.areaShadows = s != 0;
  l.shapeShadows = s == 2;
  l.areaSpeculars = flag(p, "area_speculars");
  const int shape = getIntParam(p, "ies_light_shape");
  l.iesWidth = std::fabs(getFloatParam(p, "ies_light_width"));
  l.iesLength = std::fabs(getFloatParam(p, "ies_light_length"));
  l.iesHeight = std::fabs(getFloatParam(p, "ies_light_height"));
  l.iesDiameter = std::fabs(getFloatParam(p, "ies_light_diameter"));
  // With -1 the light does not bring its own shape. The 0.1 fallback applies only when all four
  // sizes are practically zero; a width of 0.5 with the rest at 0 is kept as read.
  if (shape == -1) {
    l.iesOwnShape = false;
    l.iesShape = 1;
    if (l.iesWidth < 1e-12f && l.iesLength < 1e-12f && l.iesHeight < 1e-12f && l.iesDiameter < 1e-12f)
      l.iesWidth = l.iesLength = l.iesHeight = l.iesDiameter = 0.1f;
  } else {
    l.iesOwnShape = true;
    l.iesShape = shape;
  }
  const float power = getFloatParam(p, "power");
  const bool override = flag(p, "override_prescribed_power");
  const bool rescale = flag(p, "rescale_max_intensty");
  const float newMax = getFloatParam(p, "new_max_intensity");
  const float maxCandela = profiles_ ? profiles_->summary(record.iesProfile).maxCandela : 0.0f;
  // Mode 0 has neither power nor rescaling, 1 uses the light's power, 2 uses it as an override,
  // and 3 takes the new maximum as the intensity. Power wins when both are given.
  l.iesPowerMode = 0;
  if (power > 0.0f) {
    l.intensity = power;
    l.iesPowerMode = override ? 2 : 1;
  } else if (rescale) {
    l.intensity = newMax;
    l.iesPowerMode = 3;
  }
  // With both set, the power is scaled by the ratio of the maxima: power 100, new maximum 500 and
  // a profile maximum of 1000 give 50. The test for a positive maximum also avoids dividing by
  // zero when no profile is available.
  if (power > 0.0f && rescale && maxCandela > 0.0f) l.intensity *= newMax / maxCandela;
  // A black colour has no average to divide by; it stays black.
  const float average = (l.color[0] + l.color[1] + l.color[2]) * 0.33333334f;
  // Brings the average of the channels to 1, so the colour tints without changing the overall
  // level: (1, 0.5, 0) averages 0.5 and becomes (2, 1, 0). The filter colour is applied after this
  // and therefore does dim the light.
  if (average != 0.0f)
    for (float& c : l.color) c /= average;
  const Color filter = getColorParam(p, "filter_color");
  l.color[0] *= filter.r, l.color[1] *= filter.g, l.color[2] *= filter.b;
}

// The rect_tex parameter can be a connected texture or a plain colour. A plain colour, or a
// TexAColor connected without a named output, replaces the light colour and turns the texture off.
// Other connections go through a light material made by the hook.
void LightImporter::readRectangleLight(Light& l, LightEx& record, ZethPlugin* p) {
  readShapeLightFlags(l, p);
  l.isDisc = flag(p, "is_disc");
  l.uSize = getFloatParam(p, "u_size");
  l.vSize = getFloatParam(p, "v_size");
  l.directional = getFloatParam(p, "directional");
  l.ignoreLightNormals = flag(p, "ignoreLightNormals");
  l.useTexture = flag(p, "use_rect_tex");
  l.texResolution = getIntParam(p, "tex_resolution");
  const char* output = nullptr;
  if (ZethPlugin* tex = getPluginParam(p, "rect_tex", &output)) {
    if (!isType(getPluginTypeName(tex), "TexAColor") || output) {
      record.materialId = hooks_.createLightMaterial(p);
      if (record.materialId != kNoLightMaterial) l.hasTextureMaterial = true;
    } else {
      if (l.useTexture) setColor(l.color, getColorParam(tex, "texture"));
      l.useTexture = false;
    }
  } else {
    if (l.useTexture && declaresParam(p, "rect_tex")) setColor(l.color, getColorParam(p, "rect_tex"));
    l.useTexture = false;
  }
  // A disc keeps its own texture resolution only when it really uses a textured material;
  // otherwise it returns to the 512 that loadLight starts from.
  if (l.isDisc && !(l.useTexture && record.materialId != kNoLightMaterial)) l.texResolution = 512;
}

// A light that already has an instance keeps its index, so the shapeToLight entry stays valid, and
// instanceChanged is set only if the hook reports a difference. Otherwise a new instance is added
// and instancesChanged is set. The flags are only ever raised here; loadLight clears them first.
int32_t LightImporter::shapeInstanceFor(bool existing, int32_t current, LightShape shape, int32_t segments,
                                        bool* instanceChanged, bool* instancesChanged) {
  if (existing && current != -1) {
    if (hooks_.updateShapeInstance(current, shape, segments) && instanceChanged) *instanceChanged = true;
    return current;
  }
  if (instancesChanged) *instancesChanged = true;
  return hooks_.addShapeInstance(shape, segments);
}

// Element 0 of scene_name is the name, with the instance name as fallback, and element 1 is the
// path. With the root path "import", "scene/house/lamps/bulb" gives the group
// "import/house/lamps". A path without the prefix, or with no group such as "scene/bulb", leaves
// the light under the root object.
void LightImporter::resolveParentGroup(ZethPlugin* p, const LightImportContext& context, ZUtils::RefString& name,
                                       int32_t& parent) {
  name = getStringParam(p, "scene_name", 0);
  if (!name.text()[0]) name = ZUtils::RefString(p->getInstanceName() ? p->getInstanceName() : "");
  parent = context.rootObject;
  const ZUtils::RefString path = getStringParam(p, "scene_name", 1);
  const char* text = path.text();
  constexpr const char kPrefix[] = "scene/";
  constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
  if (std::strncmp(text, kPrefix, kPrefixLength) != 0) return;
  const char* rest = text + kPrefixLength;
  const char* last = std::strrchr(rest, '/');
  if (!last) return;
  std::string middle(rest, last - rest);
  const char* root = context.rootPath ? context.rootPath : "";
  std::string group = root[0] ? std::string(root) + "/" + middle : middle;
  if (group.empty()) return;
  parent = hooks_.getOrCreateGroup(group.c_str());
}

// An index of -1 asks for a new record; any other index must already exist. The refusals all come
// before the allocation, so a false result leaves no new or half-read record behind. Both change
// flags are optional and are cleared even when the light is refused.
bool LightImporter::loadLight(int32_t index, ZethPlugin* plugin, const LightImportContext& context,
                              bool* instanceChanged, bool* instancesChanged) {
  if (instanceChanged) *instanceChanged = false;
  if (instancesChanged) *instancesChanged = false;
  if (!plugin) return false;
  const char* type = getPluginTypeName(plugin);
  const char* instanceName = plugin->getInstanceName() ? plugin->getInstanceName() : "";
  if (isType(type, "LightDome")) return false;
  if (isType(type, "LightRectangle") && getIntParam(plugin, "lightPortal") == 1) {
    logMessage("Skipping unsupported non-simple portal light %s !", instanceName);
    return false;
  }
  const bool isNew = index == -1;
  if (isNew) {
    index = lights_.allocate();
  } else if (!lights_.find(index)) {
    return false;
  }
  LightEx& r = *lights_[index];
  if (!isNew) r.freeSunCachedData();
  // Held to the end, so a reload of the same profile or texture reuses the loaded one.
  const RefCountedID heldProfile = r.iesProfile;
  const TextureHandle heldTexture = r.lightTexture;

  r.name = ZUtils::RefString(instanceName);
  r.gpuIndex = -1;
  r.iesProfile.reset();
  r.lightTexture.reset();
  // Cleared so that the checks in readRectangleLight see only a material created during this load.
  r.materialId = kNoLightMaterial;
  Light& l = r.entry.light;
  l.texResolution = 512;
  r.dirty = true;

  const bool sun = isType(type, "SunLight");
  const bool ies = isType(type, "LightIES") || isType(type, "LightIESMax");
  l.type = typeCode(type, l.type);

  r.entry.enabled = flag(plugin, "enabled");
  r.transform = getTransformParam(plugin, "transform", &context.parentTransform);
  setColor(l.color, getColorParam(plugin, sun ? "filter_color" : "color"));
  l.intensity = ies ? 1.0f : getFloatParam(plugin, sun ? "intensity_multiplier" : "intensity");
  // Sun and IES lights do not read units; the 0 makes the colour normalisation below carry the
  // sun's excess into its intensity.
  l.units = sun || ies ? 0 : getIntParam(plugin, "units");
  l.diffuseContribution = getFloatParam(plugin, "diffuse_contribution");
  l.specularContribution = getFloatParam(plugin, "specular_contribution");
  // A contribution below 1e-6 switches the component off even if its flag is set.
  l.affectDiffuse = flag(plugin, "affectDiffuse") && l.diffuseContribution >= 1e-6f;
  l.affectSpecular = flag(plugin, "affectSpecular") && l.specularContribution >= 1e-6f;
  l.useGlobalLightLevel =
      !sun && declaresParam(plugin, "use_global_light_level") && flag(plugin, "use_global_light_level");
  l.shadows = flag(plugin, "shadows");
  l.shadowBias = getFloatParam(plugin, "shadowBias");

  resetTypeFields(l);
  // Stays -1 for types without geometry. Comparing it with the previous instance after the switch
  // shows whether a shape was gained, lost or kept.
  int32_t shape = -1;
  const int32_t current = r.shapeInstance;
  switch (l.type) {
    case kLightOmni:
      if (isType(type, "LightMesh"))
        readShapeLightFlags(l, plugin);
      else if (isType(type, "LightOmni"))
        l.areaSpeculars = flag(plugin, "areaSpeculars");
      break;
    case kLightSpot:
      if (isType(type, "LightSpot")) readSpotParams(l, plugin);
      break;
    case kLightOmniMax:
      readMaxLightParams(r, plugin);
      break;
    case kLightSpotMax:
    case kLightDirectMax:
      readMaxLightParams(r, plugin);
      readMaxSpotParams(l, plugin);
      break;
    case kLightIES:
      if (ies) readIESLight(r, plugin);
      break;
    case kLightRectangle:
      if (isType(type, "LightRectangle")) {
        readRectangleLight(l, r, plugin);
        shape = shapeInstanceFor(!isNew, current, LightShape::kRectangle, 1, instanceChanged, instancesChanged);
      }
      break;
    case kLightSphere:
      if (isType(type, "LightSphere")) {
        readShapeLightFlags(l, plugin);
        l.radius = getFloatParam(plugin, "radius");
        const int32_t segments = getIntParam(plugin, "sphere_segments");
        shape = shapeInstanceFor(!isNew, current, LightShape::kSphere, segments, instanceChanged, instancesChanged);
      }
      break;
    case kLightSun:
      if (sun) {
        readSkyParameters(l, plugin);
        // Has to follow readSkyParameters, which stores the corrected up vector used here.
        computeSunAngles(&l.sky.sunElevation, &l.sky.sunAzimuth, r.transform,
                         {l.sky.upVector[0], l.sky.upVector[1], l.sky.upVector[2]});
      }
      break;
    default:
      break;
  }

  // Colours brighter than 1 are scaled so that the largest channel is 1. With units 0, colour (4,
  // 2, 1) and intensity 10 become (1, 0.5, 0.25) and 40; with other units the intensity stays as
  // read.
  const float m = std::max({l.color[0], l.color[1], l.color[2]});
  if (m > 1.0f) {
    if (l.type == kLightIES && ies) {
      const float maxCandela = profiles_ ? profiles_->summary(r.iesProfile).maxCandela : 0.0f;
      // An IES light is rescaled only when its mode gives the intensity a meaning of its own, and
      // mode 3 also needs a known maximum. Otherwise its colour may stay above 1.
      if (l.iesPowerMode == 1 || l.iesPowerMode == 2 || (l.iesPowerMode == 3 && maxCandela > 0.0f)) {
        for (float& c : l.color) c /= m;
        l.intensity *= m;
      }
    } else {
      for (float& c : l.color) c /= m;
      if (sun || l.units == 0) l.intensity *= m;
    }
  }

  // Keeps shapeToLight and the record in step. If the light had a shape and still has one, the
  // index is unchanged and no branch applies. A lost shape is removed through the hook, and a
  // gained one was already reported by shapeInstanceFor.
  if (isNew) {
    r.shapeInstance = shape;
    if (shape != -1) lights_.shapeToLight.insert(shape, index);
  } else if (shape == -1 && current != -1) {
    hooks_.removeShapeInstance(current);
    lights_.shapeToLight.erase(current);
    r.shapeInstance = -1;
    if (instancesChanged) *instancesChanged = true;
  } else if (shape != -1 && current == -1) {
    lights_.shapeToLight.insert(shape, index);
    r.shapeInstance = shape;
  }

  if (context.animatedValues) {
    // Comes after the shape update because the animation is registered with the record's current
    // shape instance.
    if (AnimatedTransform* track = getAnimatedTransformParam(plugin, "transform", *context.animatedValues,
                                                             context.frames, &context.parentTransform))
      hooks_.addLightAnimation(index, r.shapeInstance, track);
  }

  const ZUtils::Vector pivot = transformPoint(context.parentTransform, getVectorParam(plugin, "pivot_offset"));
  // Naming, grouping and tracking happen once, when the light is created; a reload leaves its
  // scene object where it is.
  if (isNew) {
    if (!context.liveLinkUpdate) {
      ZUtils::RefString name;
      int32_t parent = -1;
      resolveParentGroup(plugin, context, name, parent);
      // Lights without a shape get an id counted down from -100, so index 0 gives -100 and index 5
      // gives -105. These stay distinct from each other and from the -1 that means no shape.
      const int32_t id = r.shapeInstance != -1 ? r.shapeInstance : -100 - index;
      r.entry.uid = hooks_.addObject(r.transform, pivot, name.text(), parent, id);
    } else if (context.liveLink) {
      // During a live link update no scene object is added; the dependency node stores the light's
      // index instead.
      DependencyNode* node = context.liveLink->getDependencyNode(plugin);
      node->kind = 1;
      node->value = index;
      r.entry.tracked = true;
    }
  }
  // Only lights without a shape instance add their position to the bounds here.
  if (r.shapeInstance == -1) growBounds(context.bounds, r.transform.offs);
  return true;
}

}  // namespace zedx
