/*
 * Fills light records with the values a fresh light starts from, holds a turbidity to its range
 * and compares two sets of sky parameters. The defaults are layered: an entry is filled through
 * its light, and the light takes its sky part from defaultLightParams, which also supplies the
 * fallback turbidity. The structs have no member initializers, so a plain record's numbers and
 * flags are indeterminate until one of these functions has filled them.
 */
#include "foundation/light_state.h"

#include <cmath>

namespace zedx {

float turbidityInRange(float turbidity) {
  return std::isfinite(turbidity) ? std::fmin(std::fmax(turbidity, 2.0f), 20.0f) : defaultLightParams().turbidity;
}

LightParams defaultLightParams() {
  LightParams p;
  p.turbidity = 2.5f;
  p.ozone = 0.35f;
  p.sizeMultiplier = 1.0f;
  p.skyModel = 3;
  p.horizIllum = 25000.0f;
  p.colorMode = 0;
  p.groundAlbedo[0] = p.groundAlbedo[1] = p.groundAlbedo[2] = 0.2f;
  p.blendAngle = 5.7391706f;
  p.horizonOffset = 0.0f;
  p.waterVapour = 2.0f;
  p.upVector[0] = 0.0f, p.upVector[1] = 0.0f, p.upVector[2] = 1.0f;
  p.useSunAngles = false;
  p.sunElevation = 10.0f;
  p.sunAzimuth = 0.0f;
  return p;
}

Light& initLightDefaults(Light& l) {
  l.type = 0;
  l.color[0] = l.color[1] = l.color[2] = 1.0f;
  l.intensity = 1.0f;
  l.units = 0;
  l.affectDiffuse = true;
  l.affectSpecular = true;
  l.diffuseContribution = 1.0f;
  l.specularContribution = 1.0f;
  l.useGlobalLightLevel = true;
  l.shadows = true;
  l.shadowBias = 0.0f;
  l.areaShadows = false;
  l.shapeShadows = false;
  l.areaSpeculars = true;
  l.shadowRadius = 0.0f;
  l.useTexture = false;
  // Assigning releases the string the record held before, so the record must already be
  // constructed; raw memory would be taken for a string to release.
  l.texturePath = ZUtils::RefString("");
  l.textureSRGB = 1;
  l.sky = defaultLightParams();
  l.decayType = 0;
  l.decayStart = 1.0f;
  l.nearAttenuation = false;
  l.nearAttenuationStart = 0.0f;
  l.nearAttenuationEnd = 0.0f;
  l.farAttenuation = false;
  l.farAttenuationStart = 0.0f;
  l.farAttenuationEnd = 0.0f;
  l.shadowShape = 0;
  l.shadowRadius1 = 0.0f;
  l.shadowRadius2 = 0.0f;
  l.overshoot = false;
  l.hotspot = 0.0f;
  l.fallsize = 1.0f;
  l.shapeType = 0;
  l.rectAspect = 1.0f;
  l.falloffType = 0;
  l.decay = 2.0f;
  l.coneAngle = 1.0f;
  l.penumbraAngle = 0.0f;
  l.dropOff = 0.0f;
  l.barnDoor = false;
  l.barnDoorLeft = l.barnDoorRight = l.barnDoorTop = l.barnDoorBottom = 0.34906587f;
  l.useDecayRegions = false;
  l.startDistance1 = 1.0f, l.endDistance1 = 2.0f;
  l.startDistance2 = 3.0f, l.endDistance2 = 6.0f;
  l.startDistance3 = 8.0f, l.endDistance3 = 10.0f;
  l.iesFile = ZUtils::RefString("");
  l.iesPowerMode = 0;
  l.iesOwnShape = false;
  l.iesShape = 0;
  l.iesWidth = l.iesLength = l.iesHeight = l.iesDiameter = 0.0f;
  l.invisible = false;
  l.affectReflections = true;
  l.noDecay = false;
  l.doubleSided = false;
  l.portal = false;
  l.isDisc = false;
  l.uSize = 1.0f;
  l.vSize = 1.0f;
  l.directional = 0.0f;
  l.ignoreLightNormals = true;
  l.hasTextureMaterial = false;
  l.texResolution = 512;
  l.radius = 1.0f;
  return l;
}

LightEntry& initLightEntry(LightEntry& entry) {
  initLightDefaults(entry.light);
  entry.uid = -1;
  entry.enabled = true;
  entry.tracked = false;
  entry.deleted = false;
  return entry;
}

// Compares exactly, without a tolerance. A memcmp would also read the padding after useSunAngles,
// which may differ between equal records. A NaN makes two records unequal, though a record always
// equals itself through the address test. A field added to the struct has to be added here, or
// changes to it go unnoticed.
bool LightParams::equals(const LightParams& a, const LightParams& b) {
  if (&a == &b) return true;
  return a.turbidity == b.turbidity && a.ozone == b.ozone && a.sizeMultiplier == b.sizeMultiplier &&
         a.skyModel == b.skyModel && a.horizIllum == b.horizIllum && a.colorMode == b.colorMode &&
         a.groundAlbedo[0] == b.groundAlbedo[0] && a.groundAlbedo[1] == b.groundAlbedo[1] &&
         a.groundAlbedo[2] == b.groundAlbedo[2] && a.blendAngle == b.blendAngle &&
         a.horizonOffset == b.horizonOffset && a.waterVapour == b.waterVapour &&
         a.upVector[0] == b.upVector[0] && a.upVector[1] == b.upVector[1] && a.upVector[2] == b.upVector[2] &&
         a.useSunAngles == b.useSunAngles && a.sunElevation == b.sunElevation && a.sunAzimuth == b.sunAzimuth;
}

}  // namespace zedx
