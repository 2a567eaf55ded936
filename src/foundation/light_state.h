#pragma once

// The editable state of one light (`zedx::Light`) and the entry that adds its identity and
// on/off state, without the renderer: the lights panel, the settings' light actions and
// the scene share them. A record is a value; its two paths are shared strings, so copies
// share them (counts raised) and destruction releases them.

#include <cstdint>
#include <vector>

#include "foundation/ref_string.h"

namespace zedx {

using MovableUID = int32_t;

// Sun and sky parameters of a sun light.
struct LightParams {
  float turbidity;
  float ozone;
  float sizeMultiplier;
  int32_t skyModel;
  float horizIllum;
  int32_t colorMode;
  float groundAlbedo[3];
  float blendAngle;  // degrees
  float horizonOffset;
  float waterVapour;
  float upVector[3];
  bool useSunAngles;
  float sunElevation;  // degrees
  float sunAzimuth;    // degrees

  static bool equals(const LightParams& a, const LightParams& b);
};

struct Light {
  int32_t type;
  float color[3];
  float intensity;
  int32_t units;
  bool affectDiffuse;
  bool affectSpecular;
  float diffuseContribution;
  float specularContribution;
  bool useGlobalLightLevel;
  bool shadows;
  float shadowBias;
  bool areaShadows;
  bool shapeShadows;
  bool areaSpeculars;
  float shadowRadius;
  bool useTexture;
  ZUtils::RefString texturePath;
  int32_t textureSRGB;
  LightParams sky;
  int32_t decayType;
  float decayStart;
  bool nearAttenuation;
  float nearAttenuationStart;
  float nearAttenuationEnd;
  bool farAttenuation;
  float farAttenuationStart;
  float farAttenuationEnd;
  int32_t shadowShape;
  float shadowRadius1;
  float shadowRadius2;
  bool overshoot;
  float hotspot;
  float fallsize;
  int32_t shapeType;
  float rectAspect;
  int32_t falloffType;
  float decay;
  float coneAngle;
  float penumbraAngle;
  float dropOff;
  bool barnDoor;
  float barnDoorLeft, barnDoorRight, barnDoorTop, barnDoorBottom;
  bool useDecayRegions;
  float startDistance1, endDistance1, startDistance2, endDistance2, startDistance3, endDistance3;
  ZUtils::RefString iesFile;
  int32_t iesPowerMode;
  bool iesOwnShape;
  int32_t iesShape;
  float iesWidth, iesLength, iesHeight, iesDiameter;
  bool invisible;
  bool affectReflections;
  bool noDecay;
  bool doubleSided;
  bool portal;
  bool isDisc;
  float uSize;
  float vSize;
  float directional;
  bool ignoreLightNormals;
  bool hasTextureMaterial;
  int32_t texResolution;
  float radius;
};

// Light type codes.
enum LightType : int32_t {
  kLightOmni = 0,
  kLightSpot = 1,
  kLightDirect = 2,
  kLightOmniMax = 3,
  kLightSpotMax = 4,
  kLightDirectMax = 5,
  kLightIES = 6,
  kLightRectangle = 7,
  kLightSphere = 8,
  kLightDome = 9,
  kLightSun = 10,
};

struct LightEntry {
  Light light;
  MovableUID uid;
  bool enabled;
  bool tracked;
  bool deleted;
};

Light& initLightDefaults(Light& light);
LightEntry& initLightEntry(LightEntry& entry);
// The sun-and-sky fields alone, as a light's defaults have them.
LightParams defaultLightParams();
// A turbidity held to the sun plug-in's declared 2..20 (the sun spectrum and the Preetham
// sky have no range of their own); one not finite is the default's.
float turbidityInRange(float turbidity);

// Groups of identical lights (light indices), as the lights panel shows them.
using LightGroups = std::vector<std::vector<int32_t>>;

}  // namespace zedx
