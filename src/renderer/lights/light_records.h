#pragma once

// The editable state of one light (`zedx::Light`), the entry that adds its identity
// and on/off state, and the scene's record of a light (`zedx::LightEx`) with what the
// renderer attaches to it. `LightTable` holds the scene's records with their free
// list, the map from shape instance to light and the groups of identical lights the
// lights panel shows.

#include <cstdint>
#include <vector>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "renderer/lights/photometric_file_manager.h"
#include "renderer/lights/sun_cached_data.h"
#include "renderer/textures/texture_handle.h"
#include "zeth/math_types.h"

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


constexpr uint32_t kNoLightMaterial = 0x7FFFFFFF;

struct LightEx {
  LightEntry entry;
  ZUtils::RefString name;
  int32_t shapeInstance = -1;
  ZUtils::Transform transform;
  int32_t gpuIndex = -1;
  RefCountedID iesProfile;
  TextureHandle lightTexture;
  uint32_t materialId = kNoLightMaterial;
  SunCachedData* sunCachedData = nullptr;
  bool dirty = true;

  LightEx() { initLightEntry(entry); }
  ~LightEx() { freeSunCachedData(); }
  LightEx(const LightEx&) = delete;
  LightEx& operator=(const LightEx&) = delete;

  void freeSunCachedData() {
    delete sunCachedData;
    sunCachedData = nullptr;
  }
  SunCachedData* ensureSunCachedData() {
    if (!sunCachedData) sunCachedData = new SunCachedData();
    return sunCachedData;
  }
};

bool lightRecordsEqual(const LightEntry& a, const LightEntry& b);

using LightGroups = std::vector<std::vector<int32_t>>;

// The scene's light records: pointers that never move, reused last-freed-first.
class LightTable {
 public:
  LightTable() = default;
  ~LightTable() { clear(); }
  LightTable(const LightTable&) = delete;
  LightTable& operator=(const LightTable&) = delete;

  int32_t allocate();
  // Back to a fresh record, releasing what it holds; the shape instance is the caller's.
  static void reset(LightEx& record);
  // Resets a live record, frees its index and forgets its shape instance; false for an
  // index out of range or already deleted.
  bool remove(int32_t index);
  void clear();

  int32_t count() const { return records_.count(); }
  LightEx* operator[](int32_t index) const { return records_[index]; }
  LightEx* find(int32_t index) const {
    return index >= 0 && index < records_.count() ? records_[index] : nullptr;
  }
  int32_t liveCount() const { return liveCount_; }
  int32_t nextUnused() const { return nextUnused_; }
  int32_t highestIndex() const { return highest_; }
  const ZE::Table<int32_t>& freeList() const { return freeList_; }

  // Shape instance id to light index.
  ZUtils::HashMap<int32_t, int32_t> shapeToLight{10, 0.8f, 0.25f};
  LightGroups groups;

 private:
  ZE::Table<LightEx*> records_;
  ZE::Table<int32_t> freeList_;
  int32_t liveCount_ = 0;
  int32_t nextUnused_ = 0;
  int32_t highest_ = -1;
};

void buildLightGroups(LightGroups& groups, const LightTable& table);

void srgbToLinear(float color[3]);
// "%.2lf%s" of the value with a decimal or binary suffix; the formatter's result.
int formatQuantity(char* buffer, int size, int64_t value, bool decimal);
bool strEqual(const char* a, const char* b);

}  // namespace zedx
